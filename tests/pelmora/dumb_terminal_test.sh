#!/bin/sh
# pelmora on a terminal that cannot position the cursor (TERM=dumb): it runs as it does
# without a terminal, no window and no key to wait for, says why in one line on standard
# error, writes nothing to the terminal and builds the 36 files (exit 0). Skipped (77)
# without script(1).
set -eu
pelmora=$1
export_file=$2
command -v script >/dev/null 2>&1 || { echo "script is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$export_file" "$work/EXPORT.TXT"
cd "$work"
# timeout: a pelmora that waited for a key would wait for ever on this terminal.
TERM=dumb timeout 60 script -qec "\"$pelmora\" \"$work/EXPORT.TXT\" 10 5 2> err; echo EXIT=\$?" /dev/null \
  > out < /dev/null || { echo "FAIL: pelmora did not end (waiting for a key?)"; exit 1; }
grep -q "EXIT=0" out || { echo "FAIL: not exit 0:"; cat out err; exit 1; }
[ "$(tr -d '\r' < out)" = "EXIT=0" ] || { echo "FAIL: wrote to the terminal:"; od -c out | head; exit 1; }
[ "$(wc -l < err)" = 1 ] && grep -q "cannot position the cursor" err ||
  { echo "FAIL: standard error is not the one line:"; cat err; exit 1; }
[ "$(ls EXPORT | wc -l)" = 36 ] || { echo "FAIL: $(ls EXPORT | wc -l) lookup files, not 36"; exit 1; }
echo "ok: $(cat err)"
