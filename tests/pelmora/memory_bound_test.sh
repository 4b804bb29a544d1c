#!/bin/sh
# pelmora's memory bound: a 2,000,000-line export sorted under a 32 MB address-space limit
# (ulimit -v 32768). With memory treated as large every batch and chunk holds 8000 lines, so
# the largest buckets (about 300,000 lines) go through the external sort; the run must still
# end normally with the 36 files, each holding its bucket's lines in call-sign order.
#
# Under AddressSanitizer the limit cannot be applied: its shadow memory alone reserves
# terabytes of address space, so the build with SANITIZE=ON skips this run.
#
#   sh memory_bound_test.sh PELMORA GEN_EXPORT [sanitized]
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
[ "${3:-}" != sanitized ] || skip "pelmora is built with AddressSanitizer, which needs terabytes of address space"

LINES=2000000
LIMIT_KB=32768

new_case "$LINES lines under ulimit -v $LIMIT_KB"
export=$work/disk/EXPORT.TXT
generate_export "$export" "$LINES" 7

status=0
(
  ulimit -v "$LIMIT_KB"
  # The limit is in force for what runs here, pelmora included.
  grep -q "^Max address space *$((LIMIT_KB * 1024)) " /proc/self/limits || exit 90
  exec "$pelmora" "$export" 1 1 < /dev/null > "$work/res/stdout" 2> "$work/res/stderr"
) || status=$?
[ "$status" -ne 90 ] || fail "ulimit -v did not set the address-space limit"
expect_clean_end
out=$work/disk/EXPORT
expect_all_buckets "$out"
[ "$(ls -A "$out" | wc -l)" -eq 36 ] || fail "run files are left: $(ls -A "$out" | tr '\n' ' ')"

# Lines per bucket from the export (the call sign's first character, the 28th), against the
# files; and every file in call-sign order (the call sign is characters 32 to 44).
LC_ALL=C awk '{ n[substr($0, 28, 1)]++ } END { for (c in n) print c, n[c] }' "$export" | sort > "$work/res/expected"
for c in $BUCKET_NAMES; do
  echo "$c $(($(stat -c %s "$out/$c.TXT") / 46))"
done | awk '$2 > 0' | sort > "$work/res/actual"
diff "$work/res/expected" "$work/res/actual" > /dev/null ||
  fail "lines per bucket differ from the export's: $(diff "$work/res/expected" "$work/res/actual" | head -n 4)"
[ "$(lookup_lines "$out")" -eq "$LINES" ] || fail "the files hold $(lookup_lines "$out") lines, not $LINES"
for c in $BUCKET_NAMES; do
  cut -c32-44 "$out/$c.TXT" | LC_ALL=C sort -c 2> /dev/null || fail "$c.TXT is not in call-sign order"
done
echo "ok: $LINES lines in the 36 files under a $LIMIT_KB KB address-space limit"

# Far less memory than a run needs: wherever the limit falls, the run ends in the I/O error
# stop with 203 (heap exhausted), never in an abort. A limit too small even to load the
# program (the loader's 127) says nothing about pelmora and is passed over.
new_case "limits too small for a run"
small=$work/disk/SMALL.TXT
generate_export "$small" 20000 3
stopped=0
for kb in 5500 6000 6500 7000 7500 8000 9000; do
  status=0
  ( ulimit -v "$kb"; exec "$pelmora" "$small" 1 1 < /dev/null > "$work/res/stdout" 2> "$work/res/stderr" ) || status=$?
  case $status in
    0 | 127) ;;
    203) grep -q '^Runtime error 203 at ' "$work/res/stdout" || fail "exit 203 without its line at $kb KB"
         stopped=$((stopped + 1)) ;;
    *) fail "under ulimit -v $kb pelmora ended with status $status: $(head -c 300 "$work/res/stderr")" ;;
  esac
done
[ "$stopped" -gt 0 ] || echo "note: no limit tried here made an allocation fail"
echo "ok: allocation failures end in the I/O error stop 203"
echo "PASS"
