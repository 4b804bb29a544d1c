#!/bin/sh
# Where the cursor is in a real terminal: hidden while the timer is measured behind "Please
# hold on" and while the beacon is sent behind its box (nothing is typed there; before, it sat
# at the top left), and in the keyboard field when idle. Skipped (77) without tmux.
. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
trovik=$(absolute "$1")

case_prefix=trovik-cursor
dump_case() {
  echo "--- pane (cursor $(cursor)):"
  pane
}
cursor() { t display -p -t f:main '#{cursor_flag} #{cursor_x},#{cursor_y}'; }

# Samples the cursor while the pane shows $1; a sample counts only when the text was there both
# before and after it. Fails on a visible cursor; needs at least one sample.
cursor_hidden_while() {
  seen=0
  i=0
  while [ "$i" -lt 200 ]; do
    i=$((i + 1))
    pane_has "$1" || { [ "$seen" -gt 0 ] && return 0; sleep 0.01; continue; }
    c=$(cursor)
    pane_has "$1" || continue
    [ "${c%% *}" = 0 ] || fail "the cursor is shown ($c) while the pane shows \"$1\""
    seen=$((seen + 1))
  done
  [ "$seen" -gt 0 ] || fail "never saw \"$1\""
}
idle_cursor_in_keyboard_field() { [ "$(cursor)" = "1 49,13" ]; }

new_case "calibration, idle and beacon send"
# No trovik.cfg: the timer is measured first.
start_tmux "env TERM=tmux-256color LANG=C.UTF-8 TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none \
  TROVIK_SOUND=off '$trovik'; echo \$? > '$work/exit-code'" "$work"
cursor_hidden_while "Please hold on"
wait_for_text "[TROVIK v. 1.1.4]"
wait_until "the cursor in the keyboard field (column 50, row 14)" idle_cursor_in_keyboard_field
echo "ok: hidden during the calibration, then in the keyboard field"
t send-keys -t f:main Escape
wait_until "trovik to end" exit_code_written

new_case "beacon send"
{
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf '\r\n'; done
  printf '0000000000 0000000000\r\n40\r\n1\r\n0\r\n41\r\n0\r\n255\r\n0\r\n'
} > "$work/trovik.cfg"
start_tmux "env TERM=tmux-256color LANG=C.UTF-8 TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none \
  TROVIK_SOUND=off '$trovik'; echo \$? > '$work/exit-code'" "$work"
wait_for_text "[TROVIK v. 1.1.4]"
wait_until "the cursor in the keyboard field" idle_cursor_in_keyboard_field
t send-keys -t f:main Tab
cursor_hidden_while " BEACON "
wait_until "the cursor back in the keyboard field" idle_cursor_in_keyboard_field
echo "ok: hidden during the beacon send, then back in the keyboard field"
t send-keys -t f:main Escape
wait_until "trovik to end" exit_code_written
end_case
echo "ok"
