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

# On a terminal whose type is unknown, and on one that cannot position the cursor (TERM=dumb):
# the same, nothing written to the terminal, and no device opened either (the key log would be
# created by the first open).
if command -v script > /dev/null; then
  while IFS='|' read -r term reason <&3; do
    rm -f out err "$work/err" "$work/key.log"
    status=0
    TERM=$term TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off \
      TROVIK_KEY_LOG="$work/key.log" script -qec "\"$trovik\" 2> \"$work/err\"" /dev/null > out < /dev/null || status=$?
    [ "$status" = 2 ] || { echo "TERM=$term: exit status $status, not 2"; cat out; exit 1; }
    [ ! -e "$work/key.log" ] || { echo "TERM=$term: the key log was opened"; exit 1; }
    [ ! -e trovik.cfg ] || { echo "TERM=$term: trovik.cfg was created"; exit 1; }
    [ ! -s out ] || { echo "TERM=$term: wrote to the terminal:"; od -c out | head; exit 1; }
    [ "$(wc -l < "$work/err")" = 1 ] || { echo "TERM=$term: standard error was not one line:"; cat "$work/err"; exit 1; }
    grep -q "$reason" "$work/err" || { echo "TERM=$term: not the reason \"$reason\":"; cat "$work/err"; exit 1; }
    echo "ok: TERM=$term: $(cat "$work/err")"
  done 3<<'EOF'
no-such-terminal|the terminal type in TERM is unknown
dumb|the terminal cannot position the cursor
EOF
fi
