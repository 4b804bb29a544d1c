#!/bin/sh
# The terminal resized while trovik sends a long message: down to 60x20, 80x24, 40x25, 20x3 and
# 10x3, up to 200x50 and back to 80x25. The send must go on to its end untouched, trovik must say it
# needs 80x25 while the terminal is smaller, and the whole window must be back afterwards.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
expected_key_writes=$(absolute "$2")

message="CQ TEST > PARIS PARIS PARIS"

pane_alive() { [ "$(t display -p -t f:main '#{pane_dead}')" = 0 ]; }
pane_size_is() { [ "$(t display -p -t f:main '#{pane_width}x#{pane_height}')" = "$1" ]; }
pane_shows_idle_screen() { pane | cmp -s - "$work/screen.idle"; }
pane_shows_screen_after() { pane | cmp -s - "$work/screen.after"; }
pane_has_no_note() { ! pane_has "Terminal is"; }

new_case "resized during a send"
write_config "$work/trovik.cfg" "$message" 41
"$expected_key_writes" 41 0 "$message" > "$work/expected.writes"
start_tmux "env $(trovik_env) '$trovik'; echo \$? > '$work/exit-code'" "$work"
t set-option -t f remain-on-exit on
wait_for_text "Alt+H=Help"
pane > "$work/screen.idle"

t send-keys -t f:main F1
wait_until "the send to begin" key_log_has_lines 5

# size | what shows that trovik has drawn for that size | its text. tmux itself only cuts the
# old picture down (it keeps the rows around the cursor, which is in the keyboard line), so
# the note can only come from trovik.
while IFS='|' read -r size drawn text <&3; do
  t resize-window -t f:main -x "${size%x*}" -y "${size#*x}"
  wait_until "the pane to be $size" pane_size_is "$size"
  case $drawn in
    note)
      wait_for_text "$text"
      # The note's rows are as wide as the terminal: no piece of the window beside them.
      pane | tail -n 1 | grep -q '[─│┌┐└┘]' && fail "a piece of the window is left beside the note at $size"
      ;;
    window) wait_for_text "[TROVIK v. 1.1.4]"; wait_until "the note to go" pane_has_no_note ;;
    idle) wait_until "the whole window to come back" pane_shows_idle_screen ;;
  esac
  pane_alive || fail "trovik ended at $size"
  echo "ok: $size, $drawn shown"
done 3<<'EOF'
60x20|note|Terminal is 60x20: this program needs 80x25
80x24|note|Terminal is 80x24: this program needs 80x25. Please enlarge it.
40x25|note|80x25. Please enlarge it.
20x3|note|Enlarge it.
10x3|note| Terminal
200x50|window|
80x25|idle|
EOF

# Otherwise the sizes above were not tried during the send at all.
key_log_ends_released && fail "the message ended before the resizing did: make it longer"
wait_until "the send to end" key_log_ends_released
key_log_is "$work/expected.writes" || fail "the send was changed or cut short by the resizing"
# As before the send, with the serial number the message raised.
sed 's/Prog:  041/Prog:  042/' "$work/screen.idle" > "$work/screen.after"
wait_until "the idle window" pane_shows_screen_after

leave_with_esc
echo "ok: the send completed with all $(key_log_lines) writes"
end_case
echo "ok"
