#!/bin/sh
# trovik's refusals at start: an argument that looks like an option and is none (exit 2), and a
# TROVIK_SOUND it does not know (exit 1, the values listed), each one line on standard error
# with nothing opened (the key log would be created by the first open, trovik.cfg by a save);
# TROVIK_SOUND=none is the tone off, as the port variables' none is no device.
set -eu
trovik=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_KEY_LOG="$work/key.log"
fail() { echo "FAIL: $*"; exit 1; }
# sound|arguments|exit|the line's start
while IFS='|' read -r sound args code said <&3; do
  rm -f out err key.log
  status=0
  # shellcheck disable=SC2086
  TROVIK_SOUND=$sound "$trovik" $args < /dev/null > out 2> err || status=$?
  what="TROVIK_SOUND=$sound trovik $args"
  [ "$status" = "$code" ] || fail "$what: exit $status, not $code: $(cat err)"
  [ "$(wc -l < err)" = 1 ] || fail "$what: standard error is not one line: $(cat err)"
  case "$(cat err)" in "$said"*) ;; *) fail "$what: said $(cat err)" ;; esac
  [ ! -s out ] || fail "$what: wrote to standard output"
  [ ! -e key.log ] && [ ! -e trovik.cfg ] || fail "$what: opened a device or wrote trovik.cfg"
  echo "ok: $what: $(cat err)"
done 3<<'CASES'
off|--foo|2|trovik: unknown option "--foo" (trovik --help lists them)
off|3 5 --colour|2|trovik: unknown option "--colour"
off|--serve --quiet|2|trovik: unknown option "--quiet"
off|--ports --all|2|trovik: unknown option "--all"
beep||1|trovik: TROVIK_SOUND=beep is unknown: use one of auto, pulse, alsa, oss, console, null, off or none
NONE|--serve 127.0.0.1:0|1|trovik: TROVIK_SOUND=NONE is unknown: use one of
beep|--ports|1|trovik: TROVIK_SOUND=beep is unknown
CASES

TROVIK_SOUND=none "$trovik" --ports > out 2> err || fail "--ports with TROVIK_SOUND=none: $(cat err)"
grep -qx "Side tone: off" out || fail "TROVIK_SOUND=none: $(grep 'Side tone' out)"
echo "ok: TROVIK_SOUND=none: $(grep 'Side tone' out)"
