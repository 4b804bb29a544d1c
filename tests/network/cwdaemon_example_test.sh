#!/bin/sh
# The example client of Debian's cwdaemon package (example.pl) completes against
# trovik --serve: five PTT-on, h-reply and word rounds, every reply right, then the exit
# request ends trovik with 0. The script's port is fixed at 6789, so both run in a network
# namespace of their own, where nothing else can hold that port.
set -u
trovik=$1
example=""
for f in /usr/share/cwdaemon/example.pl /usr/share/doc/cwdaemon/examples/example.pl \
         /usr/share/doc/cwdaemon/example.pl; do
  [ -r "$f" ] && { example=$f; break; }
done
if [ -z "$example" ]; then
  gz=$(find /usr/share/doc/cwdaemon /usr/share/cwdaemon -name 'example.pl.gz' 2>/dev/null | head -n 1)
  [ -n "$gz" ] && example=$gz
fi
[ -n "$example" ] || { echo "SKIP: cwdaemon's example.pl is not installed"; exit 77; }
command -v perl > /dev/null || { echo "SKIP: no perl"; exit 77; }
unshare -n true 2> /dev/null || { echo "SKIP: cannot make a network namespace (needs root)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$example" in
  *.gz) gzip -dc "$example" > "$work/example.pl" ;;
  *) cp "$example" "$work/example.pl" ;;
esac
# trovik.cfg: 55 wpm, calibration factor 1, LPT1, side tone off.
printf '\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n55\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n' > "$work/trovik.cfg"

cat > "$work/run.sh" << 'EOS'
set -u
ip link set lo up
cd "$WORK"
TROVIK_LPT1=none TROVIK_SOUND=off TROVIK_VERBOSE=1 TROVIK_KEY_LOG="$WORK/key.log" \
  "$TROVIK" --serve 127.0.0.1:6789 < /dev/null 2> "$WORK/trovik.err" &
pid=$!
i=0
while ! grep -q "listening on" "$WORK/trovik.err" 2> /dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && { echo "trovik did not start"; kill $pid; exit 1; }
  sleep 0.05
done
timeout 120 perl "$WORK/example.pl" > "$WORK/example.out" 2>&1
echo "example.pl: $?" > "$WORK/status"
i=0
while kill -0 $pid 2> /dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && { kill $pid; break; }
  sleep 0.05
done
wait $pid
echo "trovik: $?" >> "$WORK/status"
EOS
WORK=$work TROVIK=$trovik unshare -n sh "$work/run.sh"
cat "$work/status"
fail() { echo "FAIL: $1"; echo "--- example.pl said:"; cat "$work/example.out"; echo "--- trovik said:"; cat "$work/trovik.err"; exit 1; }
grep -q "^example.pl: 0$" "$work/status" || fail "example.pl did not complete"
grep -q "^trovik: 0$" "$work/status" || fail "trovik did not end with 0 on the exit request"
correct=$(grep -c "Correct reply" "$work/example.out")
[ "$correct" = 5 ] || fail "$correct correct replies of 5"
! grep -q -i "wrong\|malformed" "$work/example.out" || fail "a wrong or malformed reply"
grep -q "0x37a 1" "$work/key.log" || fail "nothing was keyed"
echo "ok: example.pl completed, 5 correct replies; trovik ended with 0"
