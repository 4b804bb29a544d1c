#!/bin/sh
# Keys as typed in a real UTF-8 terminal: accented letters (î è â Î É Â, whose code points
# are Alt+N, Alt+H, Alt+B ... with the eighth bit set) are characters without an action, in
# the key loop and in the line editor (which takes only what Morse can send), while
# Alt+letters (Esc first, as tmux sends them) keep working. Under three terminal types.
. "$(dirname "$0")/../test_lib.sh"
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
trovik=$(absolute "$1")

case_prefix=trovik-keys
dump_case() {
  echo "--- pane:"
  pane
}
help_closed() { ! pane_has "[TROVIK Help]"; }
line_of_config() { sed -n "${1}p" "$work/trovik.cfg" | tr -d '\r'; }

accented="îèâÎÉÂ"

for term in tmux-256color xterm-256color linux; do
  new_case "accented letters and Alt keys, TERM=$term"
  # Message 1 E, 40 wpm, factor 1 (no calibration), LPT1, serial 41, beacon off, T for 0 off.
  {
    printf 'E\r\n'
    for _ in 2 3 4 5 6 7 8 9 10 11; do printf '\r\n'; done
    printf '40\r\n1\r\n0\r\n41\r\n0\r\n255\r\n0\r\n'
  } > "$work/trovik.cfg"
  start_tmux "env TERM=$term LANG=C.UTF-8 TROVIK_KEY_LOG='$work/key.log' TROVIK_LPT1=none \
    TROVIK_SOUND=off '$trovik'; echo \$? > '$work/exit-code'" "$work"
  wait_for_text "[TROVIK v. 1.1.4]"
  wait_for_text "Prog:  041"

  # In the key loop: no action at all (Alt+H's help comes only from the real Alt+H after).
  t send-keys -t f:main -l "$accented"
  t send-keys -t f:main M-h
  wait_for_text "[TROVIK Help]"
  t send-keys -t f:main x
  wait_until "the help frame to close" help_closed
  pane_has "Prog:  041" || fail "an accented letter changed the serial number"
  pane_has "Beacon every: *OFF*" || fail "an accented letter changed the beacon interval"
  [ ! -s "$work/key.log" ] || fail "an accented letter was sent"

  # In the line editor (Ctrl+B, the beacon message): dropped whole, no stray byte of them.
  t send-keys -t f:main C-b
  wait_for_text "Beacon:"
  t send-keys -t f:main -l "C${accented}Q"
  t send-keys -t f:main Enter

  # Alt+T and Alt+N as Esc and the letter.
  t send-keys -t f:main M-t
  t send-keys -t f:main M-n
  wait_for_text "Prog:   00"

  t send-keys -t f:main Escape
  wait_for_text "ver. 1.1.4"
  t send-keys -t f:main x
  wait_until "trovik to end" exit_code_written
  [ "$(cat "$work/exit-code")" = 0 ] || fail "exit status $(cat "$work/exit-code")"
  [ "$(line_of_config 11)" = CQ ] || fail "the beacon message is $(line_of_config 11 | od -An -tx1), not CQ"
  [ "$(line_of_config 15)" = 0 ] || fail "Alt+N did not reset the serial number"
  [ "$(line_of_config 18)" = 255 ] || fail "Alt+T did not turn T for 0 on"
  echo "ok: TERM=$term: $accented without an action, Alt+H, Alt+T and Alt+N kept"
done
end_case
echo "ok"
