#!/bin/sh
# trovik ended by a signal in the middle of a long message: by SIGTERM, by SIGHUP, and by its
# terminal going away (tmux closes the pane; the shell passes the hangup on as SIGHUP). Each
# time the key line's last write must be the release, trovik.cfg must hold the serial number
# the message raised, and the shell must get its terminal back as it left it.
#
# The side tone cannot be heard or read back here (TROVIK_SOUND off or null); what is checked
# is the key line, which the tone follows.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
expected_key_writes=$(absolute "$2")

# Mostly dashes, so the key is down most of the time.
message="CQ TEST > 0000000000 0000000000 0000000000"
sleep_nr=$(sleep_syscall_number)

# The shell types this; the sh in between keeps trovik's status for when the shell itself is
# gone, and its pid leads to trovik's.
run_line() {
  printf '%s' "stty -g > modes.before; echo MARK-BEFORE; sh -c 'trap \"\" HUP; echo \$\$ > wrapper.pid;" \
    " \"\$0\"; s=\$?; echo \$s > exit-code; exit \$s' '$trovik'; echo DONE=\$?; stty -g > modes.after"
}

modes_after_written() { [ -s "$work/modes.after" ]; }
alternate_screen() { t display -p -t f:main '#{alternate_on}'; }

# name | how trovik is ended | TROVIK_SOUND | exit status
while IFS='|' read -r name how sound status <&3; do
  new_case "$name"
  write_config "$work/trovik.cfg" "$message" 41
  write_config "$work/expected.cfg" "$message" 42
  "$expected_key_writes" 41 0 "$message" > "$work/expected.writes"

  start_tmux "env -i PATH='$PATH' HOME='$work' HISTFILE=/dev/null PS1='$ ' $(trovik_env "$sound") bash --norc --noprofile -i" "$work"
  wait_for_text '$'
  t send-keys -t f:main -l "$(run_line)"
  t send-keys -t f:main Enter
  wait_for_text "[TROVIK v. 1.1.4]"
  [ "$(alternate_screen)" = 1 ] || fail "trovik did not take the alternate screen"

  t send-keys -t f:main F1
  wait_until "the send to be well under way" key_log_has_lines 15
  pid=$(children_of "$(cat "$work/wrapper.pid")")
  [ -n "$pid" ] || fail "no trovik process under the wrapper"
  shell_pid=$(t display -p -t f:main '#{pane_pid}')
  # Caught with the key down, so the release must be the very next write.
  stop_while_key_down "$pid" "$sleep_nr"
  key_log_values > "$work/writes.at-signal"
  echo "0x37a 8" >> "$work/writes.at-signal"
  case $how in
    hangup)
      t kill-pane -t f:main
      # The shell passes the hangup on before it goes; only then may trovik run on.
      wait_until "the shell to end" process_ended "$shell_pid"
      ;;
    *) kill -s "$how" "$pid" ;;
  esac
  # The kernel may have woken it already: a stopped process left without its shell gets
  # SIGHUP and SIGCONT.
  kill -s CONT "$pid" 2>/dev/null || true
  wait_until "trovik to end" process_ended "$pid"
  wait_until "the exit status" exit_code_written
  [ "$(cat "$work/exit-code")" = "$status" ] || fail "exit status $(cat "$work/exit-code"), not $status"

  key_log_is "$work/writes.at-signal" || fail "the write after the key went down was not the release alone"
  key_log_is_cut_short_of "$work/expected.writes" ||
    fail "the key log is not the message's first writes followed by one release"
  cmp -s "$work/trovik.cfg" "$work/expected.cfg" || fail "trovik.cfg does not hold the raised serial number"
  ls "$work" | grep -q '^trovik\.cfg\.' && fail "a temporary configuration file was left behind"

  if [ "$how" != hangup ]; then
    wait_for_text "DONE=$status"
    wait_until "the shell to run its next command" modes_after_written
    cmp -s "$work/modes.before" "$work/modes.after" || fail "the terminal modes were not put back"
    [ "$(alternate_screen)" = 0 ] || fail "the pane is still in the alternate screen"
    pane_has MARK-BEFORE || fail "the shell's screen did not come back"
    pane_has "[TROVIK" && fail "trovik's window is still on the shell's screen"
  fi
  echo "ok: status $status; released (8) right after key down, write $(key_log_lines) of $(wc -l < "$work/expected.writes")"
done 3<<'EOF'
SIGTERM during a send|TERM|off|143
SIGHUP during a send|HUP|null|129
terminal closed during a send|hangup|null|129
EOF
end_case
echo "ok"
