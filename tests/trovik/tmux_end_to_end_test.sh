#!/bin/sh
# trovik in a real terminal: tmux runs it in an 80x25 pane, keys go in with send-keys and
# the pane and the key log are read back. Skipped (77) when tmux is not installed.
. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
trovik=$(absolute "$1")

case_prefix=trovik-e2e
dump_case() {
  echo "--- pane:"
  pane
  show_tails 20 key.log
}
key_log_has_lines() { [ "$(wc -l < "$work/key.log" 2>/dev/null || echo 0)" -ge "$1" ]; }
help_closed() { ! pane_has "[TROVIK Help]"; }

new_case "send, help and exit in a real terminal"
# A complete configuration, so no calibration box: message 1 is E, factor 1, LPT1. LF line
# ends, so the file trovik writes back (CR LF) shows that it was written.
{
  echo E
  for _ in 2 3 4 5 6 7 8 9 10 11; do echo; done
  printf '30\n1\n0\n0\n0\n255\n0\n'
} > "$work/trovik.cfg"

start_tmux "env TERM=tmux-256color LANG=C.UTF-8 TROVIK_KEY_LOG='$work/key.log' TROVIK_LPT1=none \
  TROVIK_SOUND=off '$trovik'; echo \$? > '$work/exit-code'" "$work"

wait_for_text "[TROVIK v. 1.1.4]"
wait_for_text "Fn=Send Msg. Sh+Fn=Ch. Msg."
wait_for_text "=Ch. Speed ^P=Ch. LPT ^S=Sound    Alt+H=Help"
# The window's top-left corner is at column 2, row 8 when no position is given.
title_row=$(pane | grep -nF "[TROVIK v. 1.1.4]" | cut -d: -f1)
[ "$title_row" = 8 ] || fail "title on row $title_row, not 8"

# F1 keys message 1: the port is made ready (9), then the key goes down (1), on LPT1's
# control register.
t send-keys -t f:main F1
wait_until "the key log to get E's six writes" key_log_has_lines 6
first=$(head -n 2 "$work/key.log" | awk '{ printf "%s %s;", $2, $3 }')
[ "$first" = "0x37a 9;0x37a 1;" ] || fail "first writes were: $first"

t send-keys -t f:main M-h
wait_for_text "[TROVIK Help]"
wait_for_text "[Press any key]"
t send-keys -t f:main x
wait_until "the help frame to close" help_closed
wait_for_text "[TROVIK v. 1.1.4]"

t send-keys -t f:main Escape
wait_for_text "ver. 1.1.4"
wait_until "trovik to end after Esc" exit_code_written
[ "$(cat "$work/exit-code")" = 0 ] || fail "exit code $(cat "$work/exit-code")"

lines=$(tr -cd '\n' < "$work/trovik.cfg" | wc -c)
crs=$(tr -cd '\r' < "$work/trovik.cfg" | wc -c)
[ "$lines" = 18 ] && [ "$crs" = 18 ] || fail "trovik.cfg was not written back (lines $lines, CRs $crs)"
end_case
echo "ok"
