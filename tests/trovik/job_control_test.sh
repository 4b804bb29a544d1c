#!/bin/sh
# SIGTSTP in the middle of a long message, to a trovik run from an interactive shell (its
# screen is raw, so Ctrl+Z there is a key; the stop comes as kill -TSTP or a job-control
# tool sends it): the key line is released before trovik stops, the shell gets its prompt and its terminal back; after fg the
# screen is trovik's again, the message is not taken up again, typed keys still send, and Esc
# leaves as always.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
expected_key_writes=$(absolute "$2")

message="CQ TEST > 0000000000 0000000000 0000000000"
alternate_screen() { t display -p -t f:main '#{alternate_on}'; }
key_log_last() { key_log_values | tail -n 1; }
key_log_grew_past() { [ "$(key_log_lines)" -gt "$1" ] && key_log_ends_released; }

new_case "SIGTSTP during a send, then fg"
write_config "$work/trovik.cfg" "$message" 41
start_tmux "env -i PATH='$PATH' HOME='$work' HISTFILE=/dev/null PS1='$ ' $(trovik_env) bash --norc --noprofile -i" "$work"
wait_for_text '$'
t send-keys -t f:main -l "'$trovik'; echo \$? > exit-code"
t send-keys -t f:main Enter
wait_for_text "[TROVIK v. 1.1.4]"

t send-keys -t f:main F1
wait_until "the send to be well under way" key_log_has_lines 15
pid=$(children_of "$(t display -p -t f:main '#{pane_pid}')")
[ -n "$pid" ] || fail "no trovik process under the shell"
kill -s TSTP "$pid"
wait_for_text "Stopped"
[ "$(key_log_last)" = "0x37a 8" ] || fail "stopped with the key line at $(key_log_last)"
[ "$(alternate_screen)" = 0 ] || fail "the shell did not get its screen back"
stopped_lines=$(key_log_lines)

# The shell went on with the command line at the stop; fg's own status is trovik's in the end.
rm -f "$work/exit-code"
t send-keys -t f:main -l "fg; echo \$? > exit-code"
t send-keys -t f:main Enter
wait_for_text "[TROVIK v. 1.1.4]"
[ "$(alternate_screen)" = 1 ] || fail "trovik did not take its screen again after fg"
# Abandoned, the message writes its release once; taken up again it would key on.
t send-keys -t f:main e
wait_until "the typed E to be sent" key_log_grew_past "$stopped_lines"
key_log_values | tail -n +"$((stopped_lines + 1))" > "$work/after.writes"
"$expected_key_writes" 41 0 "E" > "$work/e.writes"
{ echo "0x37a 8"; cat "$work/e.writes"; } > "$work/expected.after"
cmp -s "$work/after.writes" "$work/expected.after" ||
  fail "after fg: $(tr '\n' ' ' < "$work/after.writes"), not the release and the E"
leave_with_esc
end_case
echo "ok: SIGTSTP releases the key before the stop; after fg the message is abandoned and the keyer works on"
