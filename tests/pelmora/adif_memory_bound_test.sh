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
# Each 42-byte line as one record; the fields in the order many loggers write them.
LC_ALL=C awk -v crlf="$(printf '\r')" '
  function f(name, value) { return "<" name ":" length(value) ">" value " " }
  function trim(s) { sub(/ +$/, "", s); return s }
  BEGIN {
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
    for (i = 1; i <= 12; i++) month[names[i]] = sprintf("%02d", i)
    printf "Generated for the memory test\r\n<ADIF_VER:5>3.1.4 <PROGRAMID:7>gen_adi <EOH>\r\n"
  }
  {
    sub(crlf "$", "")
    yy = substr($0, 8, 2) + 0
    date = (yy < 55 ? 2000 + yy : 1900 + yy) month[substr($0, 4, 3)] substr($0, 1, 2)
    printf "%s%s%s%s%s%s%s\r\n<EOR>\r\n", f("CALL", trim(substr($0, 28, 13))), f("QSO_DATE", date),
      f("TIME_ON", trim(substr($0, 11, 6))), f("FREQ", trim(substr($0, 17, 6))),
      f("MODE", trim(substr($0, 23, 5))), f("RST_SENT", "599"), f("COMMENT", "73 de Jörg")
  }' "$export" > "$adif" || fail "the ADIF file could not be written"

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
