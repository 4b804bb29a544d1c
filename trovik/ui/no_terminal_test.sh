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
