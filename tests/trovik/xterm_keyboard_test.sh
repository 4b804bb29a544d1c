#!/bin/sh
# Alt and accented letters in a real xterm in a UTF-8 locale, keys typed through the X server
# (Xvfb and xdotool). xterm sends Alt+T as "ô" (8-bit meta turned into UTF-8) unless asked for
# the Esc form, and "ô" is also what the key of that letter types: trovik must ask, take î
# è â as letters without an action, and give xterm its own setting back when it ends.
# Skipped (77) without xterm, Xvfb or xdotool.
. "$(dirname "$0")/../test_lib.sh"
for tool in xterm Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
trovik=$(absolute "$1")

case_prefix=trovik-xterm
xvfb_pid=""
xterm_pid=""
# Each server is waited for: one still shutting down removes its socket, and the next case's
# server, given the same display number, would then be unreachable.
stop_case() {
  [ -z "$xterm_pid" ] || { kill "$xterm_pid" 2>/dev/null; wait "$xterm_pid" 2>/dev/null; } || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  xterm_pid=""
  xvfb_pid=""
}
dump_case() {
  show_tails 5 exit-code after-exit xterm.err
  echo "--- trovik: $(trovik_pid) $(cat "/proc/$(trovik_pid)/wchan" 2>/dev/null)"
}

# A display of our own: Xvfb picks a free number and writes it to the descriptor.
start_display() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3> "$work/display" 2> "$work/xvfb.err" &
  xvfb_pid=$!
  wait_until "Xvfb to start" test -s "$work/display"
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
  wait_until "the display to answer" xdotool getdisplaygeometry
}

# trovik's window is drawn and its key loop rests in poll: keys typed now reach the loop (the
# ones typed earlier are discarded at start-up, as on the PC).
trovik_pid() { children_of "$(cat "$work/sh.pid" 2>/dev/null)" | head -n 1; }
trovik_waits_for_keys() {
  p=$(trovik_pid)
  [ -n "$p" ] && grep -q poll "/proc/$p/wchan" 2>/dev/null
}
# xterm starts its program before its window shows; keys sent before then go nowhere.
xterm_window_shown() { xdotool search --onlyvisible --class xterm >/dev/null 2>&1; }
after_exit_written() { [ -s "$work/after-exit" ]; }

# $1 what the keys are; the rest: xdotool commands, each as command:argument. Then Esc and,
# once trovik has ended, Alt+T to the shell.
run_trovik_with() {
  new_case "xterm, UTF-8: $1"
  shift
  {
    printf 'E\r\n'
    for _ in 2 3 4 5 6 7 8 9 10 11; do printf '\r\n'; done
    printf '40\r\n1\r\n0\r\n41\r\n0\r\n255\r\n0\r\n'
  } > "$work/trovik.cfg"
  start_display
  # After trovik, the shell records the bytes of the next key: xterm's Alt back as it was.
  LANG=C.UTF-8 xterm -geometry 80x25+0+0 -e sh -c "echo \$\$ > '$work/sh.pid'; cd '$work';
    env TERM=xterm-256color TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off \
      TROVIK_KEY_LOG='$work/key.log' '$trovik'; echo \$? > '$work/exit-code';
    stty raw -echo; dd bs=1 count=2 2>/dev/null | od -An -tx1 > '$work/after-exit'" \
    2> "$work/xterm.err" &
  xterm_pid=$!
  wait_until "xterm's window to show" xterm_window_shown
  wait_until "trovik to wait for keys" trovik_waits_for_keys
  xdotool mousemove 50 50  # no window manager: the keys go to the window under the pointer
  for k in "$@"; do
    xdotool "${k%%:*}" "${k#*:}"
    sleep 0.2  # one key at a time, as typed
  done
  # The about box ends by itself after 2.5 s (a key at once after Esc would make it Alt).
  xdotool key Escape
  wait_until "trovik to end" exit_code_written
  [ "$(cat "$work/exit-code")" = 0 ] || fail "exit status $(cat "$work/exit-code")"
  xdotool key alt+t
  wait_until "the shell to read a key" after_exit_written
}
line_of_config() { sed -n "${1}p" "$work/trovik.cfg" | tr -d '\r'; }

run_trovik_with "î è â are letters, Alt+T works" type:î type:è type:â key:alt+t
[ "$(line_of_config 15)" = 41 ] || fail "an accented letter changed the serial number to $(line_of_config 15)"
[ "$(line_of_config 16)" = 0 ] || fail "an accented letter changed the beacon interval"
[ "$(line_of_config 18)" = 255 ] || fail "Alt+T did not turn T for 0 on"
[ "$(tr -d ' \n' < "$work/after-exit")" = c3b4 ] ||
  fail "xterm's Alt was not put back: Alt+T gives $(cat "$work/after-exit") after trovik, not c3 b4"
echo "ok: î è â without an action, Alt+T toggled, xterm's own Alt back after exit"

run_trovik_with "Alt+N" key:alt+n
[ "$(line_of_config 15)" = 0 ] || fail "Alt+N did not reset the serial number"
echo "ok: Alt+N reset the serial number"
end_case
echo "ok"
