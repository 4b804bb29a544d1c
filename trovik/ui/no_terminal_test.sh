#!/bin/sh
# Without a terminal trovik says so in one line on standard error, exits with 2 and
# touches nothing, not even trovik.cfg.
set -eu
trovik=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
"$trovik" < /dev/null > out 2> err || status=$?
[ "$status" = 2 ] || { echo "exit status $status, not 2"; exit 1; }
[ ! -e trovik.cfg ] || { echo "trovik.cfg was created"; exit 1; }
[ ! -s out ] || { echo "wrote to standard output:"; cat out; exit 1; }
[ "$(wc -l < err)" = 1 ] || { echo "standard error was not one line:"; cat err; exit 1; }
echo "ok: $(cat err)"

# On a terminal whose type is unknown: the same, and no device is opened either (the key log
# would be created by the first open).
if command -v script > /dev/null; then
  rm -f out err
  status=0
  TERM=no-such-terminal TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off \
    TROVIK_KEY_LOG="$work/key.log" script -qec "\"$trovik\" 2> \"$work/err\"" /dev/null > out < /dev/null || status=$?
  [ "$status" = 2 ] || { echo "unknown TERM: exit status $status, not 2"; cat out; exit 1; }
  [ ! -e "$work/key.log" ] || { echo "unknown TERM: the key log was opened"; exit 1; }
  [ ! -e trovik.cfg ] || { echo "unknown TERM: trovik.cfg was created"; exit 1; }
  grep -q "unknown" "$work/err" || { echo "unknown TERM: no reason given:"; cat "$work/err"; exit 1; }
  echo "ok: $(cat "$work/err")"
fi
