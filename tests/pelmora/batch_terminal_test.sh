#!/bin/sh
# pelmora --batch on a real terminal (TERM=xterm under script(1)): nothing is drawn, no key is
# waited for, the 36 files are built (exit 0) and nothing at all reaches the terminal, so
# `pelmora --batch log && rsync ...` runs from an interactive shell too. Skipped (77) without
# script(1).
set -eu
pelmora=$1
export_file=$2
command -v script >/dev/null 2>&1 || { echo "script is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$export_file" "$work/EXPORT.TXT"
cd "$work"
# timeout: a pelmora that waited for a key would wait for ever on this terminal.
TERM=xterm timeout 60 script -qec "\"$pelmora\" EXPORT.TXT --batch 2> err; echo EXIT=\$?" /dev/null \
  > out < /dev/null || { echo "FAIL: pelmora did not end (waiting for a key?)"; exit 1; }
grep -q "EXIT=0" out || { echo "FAIL: not exit 0:"; cat out err; exit 1; }
[ "$(tr -d '\r' < out)" = "EXIT=0" ] || { echo "FAIL: wrote to the terminal:"; od -c out | head; exit 1; }
[ ! -s err ] || { echo "FAIL: standard error is not empty:"; cat err; exit 1; }
[ "$(ls EXPORT | wc -l)" = 36 ] || { echo "FAIL: $(ls EXPORT | wc -l) lookup files, not 36"; exit 1; }
echo "ok: --batch on a terminal drew nothing and waited for nothing"
