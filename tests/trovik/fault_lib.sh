# Shared by the trovik fault scripts, over tests/test_lib.sh: the configuration file, trovik's
# environment, the key log checks and catching trovik in a unit wait. Sourced, not run.

. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"

case_prefix=trovik-fault
dump_case() {
  echo "--- pane:"
  pane
  show_tails 20 key.log stderr exit-code modem.log
}

# The configuration trovik reads: message 1, the serial number, 40 wpm, factor 1 (no
# calibration box), LPT1, beacon off, sound on, T for zero off. CR LF as trovik writes it.
write_config() {
  {
    printf '%s\r\n' "$2"
    for _ in 2 3 4 5 6 7 8 9 10 11; do printf '\r\n'; done
    printf '40\r\n1\r\n0\r\n%s\r\n0\r\n255\r\n0\r\n' "$3"
  } > "$1"
}

# The environment every trovik run gets: its own terminal type and key log, no port.
trovik_env() {
  echo "TERM=tmux-256color LANG=C.UTF-8 TROVIK_SOUND=${1:-off} TROVIK_LPT1=none TROVIK_LPT2=none" \
       "TROVIK_LPT3=none TROVIK_KEY_LOG='$work/key.log'"
}

key_log_lines() { wc -l < "$work/key.log" 2>/dev/null || echo 0; }
key_log_has_lines() { [ "$(key_log_lines)" -ge "$1" ]; }
# The register and value of every logged write, as expected_key_writes prints them.
key_log_values() { awk '{ print $2, $3 }' "$work/key.log"; }
key_log_ends_released() { [ "$(key_log_values | tail -n 1)" = "0x37a 8" ]; }

# Holds when the key log is exactly the writes in file $1.
key_log_is() { key_log_values | cmp -s - "$1"; }

# Holds when the key log is a proper prefix of the writes in $1 followed by the release:
# the send was cut short, and released once.
key_log_is_cut_short_of() {
  n=$(key_log_lines)
  [ "$n" -ge 3 ] && [ "$n" -lt "$(wc -l < "$1")" ] && key_log_ends_released || return 1
  head -n $((n - 1)) "$1" > "$work/expected.prefix"
  key_log_values | head -n $((n - 1)) | cmp -s - "$work/expected.prefix"
}

# Leaves trovik with Esc and a key for the about box (which waits for one or a few seconds;
# the save comes before it); fails unless trovik ends with status 0.
leave_with_esc() {
  t send-keys -t f:main Escape
  wait_for_text "ver. 1.1.4"
  t send-keys -t f:main x
  wait_until "trovik to end" exit_code_written
  [ "$(cat "$work/exit-code")" = 0 ] || fail "exit status $(cat "$work/exit-code"), not 0"
}

# The system call number the system's own sleep waits in (clock_nanosleep, whose number
# depends on the machine), read the way stopped_in_sleep reads trovik's.
sleep_syscall_number() {
  sleep 30 &
  sleeper=$!
  wait_until "a sleeping process" sleeping_in_syscall "$sleeper"
  kill -s STOP "$sleeper"
  wait_until "the sleeper to stop" process_stopped "$sleeper"
  cut -d' ' -f1 "/proc/$sleeper/syscall"
  kill "$sleeper"
  kill -s CONT "$sleeper"
  wait "$sleeper" 2>/dev/null || true
}

# Stops process $1 inside a sleep of the keying engine's unit wait while the key is down: the
# key log is written at the start of every sleep, so it is complete up to that moment. Tries
# again a little later until it gets there. $2 is sleep_syscall_number.
stop_while_key_down() {
  tries=0
  while :; do
    kill -s STOP "$1"
    wait_until "trovik to stop" process_stopped "$1"
    if [ "$(cut -d' ' -f1 "/proc/$1/syscall")" = "$2" ] && [ "$(key_log_values | tail -n 1)" = "0x37a 1" ]; then
      return 0
    fi
    kill -s CONT "$1"
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "never caught trovik waiting with the key down"
    sleep 0.03
  done
}
