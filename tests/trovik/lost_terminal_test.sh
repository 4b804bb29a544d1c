#!/bin/sh
# trovik's terminal goes away and no hangup signal reaches it: the session leader is a shell
# that ignores SIGHUP, so when the pane closes the kernel tells only that shell. trovik must
# notice the lost terminal itself and leave as on SIGHUP (status 129, trovik.cfg saved, key
# released) instead of polling a dead terminal for ever.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")

new_case "terminal closed under a shell that ignores the hangup"
write_config "$work/trovik.cfg" "CQ >" 41
start_tmux "sh -c 'trap \"\" HUP; env $(trovik_env off) \"$trovik\"; echo \$? > \"$work/exit-code\"'" "$work"
wait_for_text "[TROVIK v. 1.1.4]"
t send-keys -t f:main '>'
wait_until "the serial number to be sent" key_log_ends_released
t kill-pane -t f:main
wait_until "trovik to leave" exit_code_written
[ "$(cat "$work/exit-code")" = 129 ] || fail "exit status $(cat "$work/exit-code"), not 129"
write_config "$work/expected.cfg" "CQ >" 42
cmp -s "$work/trovik.cfg" "$work/expected.cfg" || fail "trovik.cfg does not hold the raised serial number"
key_log_ends_released || fail "the key line was not left released"
echo "ok: status 129 and trovik.cfg saved after the terminal was lost"
