#!/bin/sh
# pelmora on a terminal where it draws no window: one that cannot position the cursor
# (TERM=dumb), where it says why in one line on standard error, and a real one (TERM=xterm)
# with --batch, where it says nothing. Either way it waits for no key, writes nothing to the
# terminal and builds the 36 files (exit 0), so `pelmora --batch log && rsync ...` runs from
# an interactive shell. Skipped (77) without script(1).
set -eu
pelmora=$1
export_file=$2
command -v script >/dev/null 2>&1 || { echo "script is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$export_file" "$work/EXPORT.TXT"
cd "$work"
# TERM|options|what standard error holds ("" for nothing)
while IFS='|' read -r term options said <&3; do
  rm -rf EXPORT out err
  # timeout: a pelmora that waited for a key would wait for ever on this terminal.
  TERM=$term timeout 60 script -qec "\"$pelmora\" $options \"$work/EXPORT.TXT\" 10 5 2> err; echo EXIT=\$?" /dev/null \
    > out < /dev/null || { echo "FAIL: TERM=$term $options: pelmora did not end (waiting for a key?)"; exit 1; }
  grep -q "EXIT=0" out || { echo "FAIL: TERM=$term $options: not exit 0:"; cat out err; exit 1; }
  [ "$(tr -d '\r' < out)" = "EXIT=0" ] || { echo "FAIL: TERM=$term $options: wrote to the terminal:"; od -c out | head; exit 1; }
  if [ -n "$said" ]; then
    [ "$(wc -l < err)" = 1 ] && grep -q "$said" err ||
      { echo "FAIL: TERM=$term $options: standard error is not the one line:"; cat err; exit 1; }
  else
    [ ! -s err ] || { echo "FAIL: TERM=$term $options: standard error is not empty:"; cat err; exit 1; }
  fi
  [ "$(ls EXPORT | wc -l)" = 36 ] || { echo "FAIL: TERM=$term $options: $(ls EXPORT | wc -l) lookup files, not 36"; exit 1; }
  echo "ok: TERM=$term $options: no window, no wait${said:+: $(cat err)}"
done 3<<'CASES'
dumb||cannot position the cursor
xterm|--batch|
CASES
