#!/bin/sh
# Both programs on terminals without an alternate screen (TERM=linux, vt100), run from an
# interactive shell in tmux: the user's lines above stay, and at the end what the program drew
# is cleared, the shell's next prompt is on a fresh line right below it, and nothing of the
# program's colours is left. Also after a resize during the run. On vt100 (no colour) the
# status line is reverse video and the window is not. Skipped (77) without tmux.
. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
trovik=$(absolute "$1")
pelmora=$(absolute "$2")
sample=$(absolute "$3")

case_prefix=no-alternate-screen
dump_case() {
  echo "--- pane:"
  pane
}

# The last pane row (1-based) that is not blank.
last_text_row() { pane | awk 'NF { n = NR } END { print n + 0 }'; }
shell_waits() { [ "$(pane | awk 'NF { l = $0 } END { print l }')" = '$' ]; }

# term | program | resize during the run (yes/no) | what shows the program is drawn
while IFS='|' read -r term program resize drawn <&3; do
  new_case "$program on TERM=$term, resized: $resize"
  printf 'E\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n40\r\n1\r\n0\r\n41\r\n0\r\n255\r\n0\r\n' > "$work/trovik.cfg"
  cp "$sample" "$work/EXPORT.TXT"
  start_tmux "env -i PATH='$PATH' HOME='$work' HISTFILE=/dev/null PS1='$ ' TERM=$term LANG=C.UTF-8 \
    TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off bash --norc --noprofile -i" "$work"
  wait_until "the shell" shell_waits
  for i in 1 2 3; do t send-keys -t f:main "echo line$i" Enter; done
  wait_for_text "line3"
  case $program in
    trovik) t send-keys -t f:main -l "'$trovik'" ;;
    pelmora) t send-keys -t f:main -l "'$pelmora' '$work/EXPORT.TXT' 10 10" ;;
  esac
  t send-keys -t f:main Enter
  wait_for_text "$drawn"
  if [ "$resize" = yes ]; then
    t resize-window -t f:main -x 60 -y 20
    wait_for_text "Terminal is 60x20"
    t resize-window -t f:main -x 80 -y 25
    wait_until "the note to go" sh -c "! tmux -S '$sock' capture-pane -p -t f:main | grep -q 'Terminal is'"
  else
    for i in 1 2 3; do pane_has "line$i" || fail "the user's line$i was cleared when $program started"; done
  fi
  if [ "$term" = vt100 ] && [ "$program" = trovik ]; then
    # No colour: the status line (row 17) is reverse video, the window's rows are not.
    esc=$(printf '\033')
    t capture-pane -p -e -t f:main | sed -n 17p | grep -q "${esc}\[[0-9;]*7m" || fail "the status line is not reverse video"
    t capture-pane -p -e -t f:main | sed -n 9p | grep -q "${esc}\[[0-9;]*7m" && fail "the window is reverse video like the status line"
  fi
  drawn_to=$(last_text_row)
  case $program in
    trovik) t send-keys -t f:main Escape ;;
    pelmora) t send-keys -t f:main x ;;
  esac
  wait_until "the shell's prompt" shell_waits
  [ "$(last_text_row)" = $((drawn_to + 1)) ] ||
    fail "the next prompt is on row $(last_text_row), not on the fresh line $((drawn_to + 1)) below what $program drew"
  if pane | grep -q 'TROVIK\|Pelmora\|Files created\|[┌│└╔║╚]'; then fail "$program left its window"; fi
  if [ "$resize" = no ]; then
    for i in 1 2 3; do pane_has "line$i" || fail "the user's line$i was cleared"; done
  fi
  if t capture-pane -p -e -t f:main | grep -q "$(printf '\033')\[[0-9;]*[34][0-7]m"; then
    fail "colours of $program are left on the screen"
  fi
  echo "ok: $program, TERM=$term, resized $resize: cleared, prompt on row $((drawn_to + 1)) below it"
done 3<<'EOF'
linux|trovik|no|[TROVIK v. 1.1.4]
vt100|trovik|no|[TROVIK v. 1.1.4]
linux|trovik|yes|[TROVIK v. 1.1.4]
linux|pelmora|no|Press any key
vt100|pelmora|no|Press any key
EOF
end_case
echo "ok"
