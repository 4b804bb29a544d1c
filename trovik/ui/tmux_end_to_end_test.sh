#!/bin/sh
# trovik in a real terminal: tmux runs it in an 80x25 pane, keys go in with send-keys and
# the pane and the key log are read back. Skipped (77) when tmux is not installed.
set -eu
trovik=$1
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }

# Our own server on its own socket, even when the tests themselves run inside tmux.
unset TMUX
work=$(mktemp -d)
sock="trovik-e2e-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tmux -L "$sock" capture-pane -p -t e2e 2>/dev/null || true
  echo "--- key log:"
  cat "$work/key.log" 2>/dev/null || true
  exit 1
}

pane() { tmux -L "$sock" capture-pane -p -t e2e 2>/dev/null || true; }

# Waits up to 10 s for the pane to show a text.
wait_for() {
  i=0
  while ! pane | grep -qF -- "$1"; do
    i=$((i + 1))
    [ "$i" -le 100 ] || fail "the pane never showed: $1"
    sleep 0.1
  done
}

# A complete configuration, so no calibration box: message 1 is E, factor 1, LPT1. LF line
# ends, so the file trovik writes back (CR LF) shows that it was written.
{
  echo E
  for _ in 2 3 4 5 6 7 8 9 10 11; do echo; done
  printf '30\n1\n0\n0\n0\n255\n0\n'
} > "$work/trovik.cfg"

tmux -L "$sock" -f /dev/null new-session -d -s e2e -x 80 -y 25 -c "$work" \
  "env TERM=tmux-256color LANG=C.UTF-8 TROVIK_KEY_LOG='$work/key.log' TROVIK_LPT1=none \
   TROVIK_SOUND=off '$trovik'; echo \$? > '$work/exit-code'"
tmux -L "$sock" set-option -g status off >/dev/null 2>&1 || true

wait_for "[TROVIK v. 1.1.4]"
wait_for "Fn=Send Msg. Sh+Fn=Ch. Msg."
wait_for "=Ch. Speed ^P=Ch. LPT ^S=Sound    Alt+H=Help"
# The window's top-left corner is at column 2, row 8 when no position is given.
title_row=$(pane | grep -nF "[TROVIK v. 1.1.4]" | cut -d: -f1)
[ "$title_row" = 8 ] || fail "title on row $title_row, not 8"

# F1 keys message 1: the port is made ready (9), then the key goes down (1), on LPT1's
# control register.
tmux -L "$sock" send-keys -t e2e F1
i=0
while [ "$(wc -l < "$work/key.log" 2>/dev/null || echo 0)" -lt 6 ]; do
  i=$((i + 1))
  [ "$i" -le 100 ] || fail "the key log never got E's six writes"
  sleep 0.1
done
first=$(head -n 2 "$work/key.log" | awk '{ printf "%s %s;", $2, $3 }')
[ "$first" = "0x37a 9;0x37a 1;" ] || fail "first writes were: $first"

tmux -L "$sock" send-keys -t e2e M-h
wait_for "[TROVIK Help]"
wait_for "[Press any key]"
tmux -L "$sock" send-keys -t e2e x
i=0
while pane | grep -qF "[TROVIK Help]"; do
  i=$((i + 1))
  [ "$i" -le 100 ] || fail "the help frame did not close"
  sleep 0.1
done
wait_for "[TROVIK v. 1.1.4]"

tmux -L "$sock" send-keys -t e2e Escape
wait_for "ver. 1.1.4"
i=0
while [ ! -s "$work/exit-code" ]; do
  i=$((i + 1))
  [ "$i" -le 100 ] || fail "trovik did not end after Esc"
  sleep 0.1
done
[ "$(cat "$work/exit-code")" = 0 ] || fail "exit code $(cat "$work/exit-code")"

lines=$(tr -cd '\n' < "$work/trovik.cfg" | wc -c)
crs=$(tr -cd '\r' < "$work/trovik.cfg" | wc -c)
[ "$lines" = 18 ] && [ "$crs" = 18 ] || fail "trovik.cfg was not written back (lines $lines, CRs $crs)"
echo "ok"
