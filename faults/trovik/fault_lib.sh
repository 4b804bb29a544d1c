# Shared by the trovik fault scripts: a fresh directory and a private tmux server per case,
# polling helpers, the configuration file and the key log checks. Sourced, not run.
#
# Every wait below has a generous deadline that only turns a hang into a failure; nothing
# here measures how fast trovik is.

set -eu
unset TMUX  # our own server, even when the tests themselves run inside tmux

skip() {
  echo "SKIP: $*"
  exit 77
}

command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"

# The programs are run from other directories: make their paths absolute.
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }

work=""
sock=""
case_mounts=""  # mount points to take down before the directory goes

t() { tmux -S "$sock" "$@"; }

end_case() {
  [ -n "$work" ] || return 0
  t kill-server 2>/dev/null || true
  for m in $case_mounts; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  case_mounts=""
  # The panes' processes may still be on their way out and writing.
  i=0
  until rm -rf --one-file-system "$work" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 50 ] || { rm -rf --one-file-system "$work"; break; }
    sleep 0.1
  done
  work=""
}
trap end_case EXIT
trap 'exit 1' INT TERM HUP

# Starts a case: a new directory and the tmux configuration for its server.
new_case() {
  end_case
  echo "--- $1"
  work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-fault.XXXXXX")
  sock="$work/tmux.sock"
  cat > "$work/tmux.conf" <<'EOF'
set -g status off
set -g default-terminal tmux-256color
set -s exit-empty off
set -s escape-time 10
EOF
}

# Starts the server with one 80x25 window "main" running the shell command $1 in $2.
start_tmux() {
  t -f "$work/tmux.conf" new-session -d -s f -n main -x 80 -y 25 -c "$2" "$1"
}

pane() { t capture-pane -p -t f:main 2>/dev/null || true; }

fail() {
  echo "FAIL: $*"
  if [ -n "$work" ]; then
    echo "--- pane:"
    pane
    for f in key.log stderr exit-code modem.log; do
      [ -f "$work/$f" ] || continue
      echo "--- $f:"
      tail -n 20 "$work/$f"
    done
  fi
  exit 1
}

# Polls a shell condition every 0.1 s for up to 30 s.
wait_until() {
  what=$1
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ "$i" -le 300 ] || fail "gave up waiting for: $what"
    sleep 0.1
  done
}

pane_has() { pane | grep -qF -- "$1"; }
wait_for_text() { wait_until "the pane to show: $1" pane_has "$1"; }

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

# Pids whose parent is $1.
# cat, not awk, reads the files: awk gives up at the first process that ended meanwhile.
children_of() { cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$1" '$4 == p { print $1 }'; }

# Holds when process $1 has ended (gone, or a zombie nobody reaped yet).
process_ended() {
  [ -r "/proc/$1/stat" ] || return 0
  [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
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
sleeping_in_syscall() { [ "$(awk '{ print $3 }' "/proc/$1/stat")" = S ]; }
process_stopped() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = T ]; }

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

. "$(dirname "$0")/../private_namespace.sh"
