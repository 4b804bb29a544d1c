#!/bin/sh
# Where the shell's prompt comes back after either program ran in a terminal that was resized
# meanwhile (tmux, an interactive shell low in the pane, a screenful of output above it): on a
# fresh line right below the command that started the program, the command and the output
# above it untouched. Tried at the start's size again and at another size than at the start
# (80x24, down to 60x20, up to 80x25: tmux then takes a line back from its history, and the
# cursor saved at the start points one row too high, at the command line). Skipped (77)
# without tmux.
. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
trovik=$(absolute "$1")
pelmora=$(absolute "$2")
sample=$(absolute "$3")

case_prefix=cursor-after-resize
dump_case() {
  echo "--- the terminal's size (rows cols) at the start: $(cat "$work/size-at-start" 2>/dev/null)," \
    "at the end: $(cat "$work/size-at-end" 2>/dev/null)"
  echo "--- pane (cursor at $(cursor)):"
  pane
}
cursor() { t display -p -t f:main '#{cursor_x},#{cursor_y}'; }
size_is() { [ "$(t display -p -t f:main '#{pane_width}x#{pane_height}')" = "$1" ]; }
# The last line of the pane that is not blank, and the one above it.
last_line() { pane | awk 'NF { l = $0 } END { print l }'; }
line_above_last() { pane | awk 'NF { p = l; l = $0 } END { print p }'; }
shell_waits() { [ "$(last_line)" = '$' ]; }
# The prompt is written: the cursor is right after it.
prompt_shown() { [ "$(cursor | cut -d, -f1)" = 2 ]; }

# program | terminal type | size at the start | the sizes it is resized to, in order
while IFS='|' read -r program term start sizes <&3; do
  new_case "$program, TERM=$term, from $start through $sizes"
  printf 'E\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n40\r\n1\r\n0\r\n41\r\n0\r\n255\r\n0\r\n' > "$work/trovik.cfg"
  cp "$sample" "$work/EXPORT.TXT"
  # A short command line, whatever the length of the build's path. tmux hands a new size on
  # to the pane's terminal up to 250 ms after its own pane has it (it sends at most one resize
  # per 250 ms): the program must start at the size the pane shows, or its start size is stale.
  rows_cols="${start#*x} ${start%x*}"
  {
    echo '#!/bin/sh'
    echo "until [ \"\$(stty size)\" = '$rows_cols' ]; do sleep 0.05; done"
    echo "stty size > '$work/size-at-start'"
    case $program in
      trovik) printf '"%s"\n' "$trovik" ;;
      pelmora) printf '"%s" ./EXPORT.TXT 10 10\n' "$pelmora" ;;
    esac
    echo "code=\$?; stty size > '$work/size-at-end'; echo \$code > '$work/exit-code'"
  } > "$work/run"
  chmod +x "$work/run"
  start_tmux "env -i PATH='$PATH' HOME='$work' HISTFILE=/dev/null PS1='$ ' TERM=$term LANG=C.UTF-8 \
    TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off bash --norc --noprofile -i" "$work"
  t resize-window -t f:main -x "${start%x*}" -y "${start#*x}"
  wait_until "the pane to be $start" size_is "$start"
  wait_until "the shell" shell_waits
  # More lines than the pane holds: the prompt is on the bottom row, the rest in tmux's history.
  t send-keys -t f:main "seq 40" Enter
  wait_until "the output of seq" sh -c "tmux -S '$sock' capture-pane -p -t f:main | grep -qx 40"
  wait_until "the shell" shell_waits
  t send-keys -t f:main "./run" Enter
  case $program in
    trovik) wait_for_text "[TROVIK v. 1.1.4]" ;;
    pelmora) wait_for_text "Press any key" ;;
  esac
  for size in $sizes; do
    t resize-window -t f:main -x "${size%x*}" -y "${size#*x}"
    wait_until "the pane to be $size" size_is "$size"
    case $size in
      80x25) wait_until "the note to go" sh -c "! tmux -S '$sock' capture-pane -p -t f:main | grep -q 'Terminal is'" ;;
      *) wait_for_text "Terminal is $size" ;;
    esac
  done
  case $program in
    trovik) t send-keys -t f:main Escape ;;
    pelmora) t send-keys -t f:main x ;;
  esac
  wait_until "$program to end" exit_code_written
  [ "$(cat "$work/exit-code")" = 0 ] || fail "$program ended with $(cat "$work/exit-code")"
  wait_until "the shell's prompt" prompt_shown
  [ "$(line_above_last)" = '$ ./run' ] ||
    fail "the prompt is not on the line below the command: above it is \"$(line_above_last)\""
  pane | grep -B1 -x '\$ ./run' | head -n 1 | grep -qx 40 || fail "the output above the command was overwritten"
  [ "$(cursor)" = "2,$(pane | awk 'NF { n = NR } END { print n - 1 }')" ] || fail "the cursor is at $(cursor), not after the prompt"
  echo "ok: $program, TERM=$term, $start through $sizes: the prompt right below the command"
done 3<<'EOF'
trovik|tmux-256color|80x24|60x20 80x25
pelmora|tmux-256color|80x24|60x20 80x25
trovik|screen|80x24|80x25
trovik|tmux-256color|80x25|60x20 80x25
pelmora|xterm-256color|80x25|60x20 80x25
EOF
end_case
echo "ok"
