#!/bin/sh
# pelmora's memory bound on an ADIF file: 1,000,000 QSO records (over 100 MB, CR LF, a free
# header, fields a logger adds, UTF-8 in a comment) read under the same 32 MB address-space
# limit as the export's run (ulimit -v 32768). The ADIF file is the generator's export written
# as ADIF, so its 36 files must be byte for byte those of the export itself.
#
#   sh adif_memory_bound_test.sh PELMORA GEN_EXPORT [sanitized]
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
[ "${3:-}" != sanitized ] || skip "pelmora is built with AddressSanitizer, which needs terabytes of address space"

RECORDS=1000000
LIMIT_KB=32768

new_case "$RECORDS ADIF records under ulimit -v $LIMIT_KB"
export=$work/disk/EXPORT.TXT
adif=$work/disk/LOG.ADI
generate_export "$export" "$RECORDS" 11 --bands-only
# Each 42-byte line as one record (a free header, fields a logger adds, UTF-8 in a comment).
sh "$(dirname "$0")/../../scripts/export_to_adif.sh" "$export" > "$adif" || fail "the ADIF file could not be written"

status=0
(
  ulimit -v "$LIMIT_KB"
  grep -q "^Max address space *$((LIMIT_KB * 1024)) " /proc/self/limits || exit 90
  exec "$pelmora" "$adif" 1 1 < /dev/null > "$work/res/stdout" 2> "$work/res/stderr"
) || status=$?
[ "$status" -ne 90 ] || fail "ulimit -v did not set the address-space limit"
expect_clean_end
[ ! -s "$work/res/stderr" ] || fail "pelmora said: $(head -c 300 "$work/res/stderr")"
"$pelmora" "$export" 1 1 < /dev/null > "$work/res/stdout" 2> "$work/res/stderr" || fail "the export's run failed"
expect_all_buckets "$work/disk/LOG"
expect_same_lookup_files "$work/disk/LOG" "$work/disk/EXPORT"
echo "ok: $RECORDS ADIF records gave the export's 36 files under a $LIMIT_KB KB address-space limit"
echo "PASS"
