#!/bin/sh
# A fixed-width export written as ADIF on standard output: a free header, then each 42-byte
# line as one record, the fields in the order many loggers write them, CR LF, and a comment
# holding UTF-8 (its length counted in bytes, as ADIF does). The same QSOs give the same
# lookup files either way; the benchmark and the ADIF memory test use it.
#
#   scripts/export_to_adif.sh EXPORT > LOG.ADI
LC_ALL=C awk -v crlf="$(printf '\r')" '
  function f(name, value) { return "<" name ":" length(value) ">" value " " }
  function trim(s) { sub(/ +$/, "", s); return s }
  BEGIN {
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
    for (i = 1; i <= 12; i++) month[names[i]] = sprintf("%02d", i)
    printf "Generated from a fixed-width export\r\n<ADIF_VER:5>3.1.4 <PROGRAMID:7>gen_adi <EOH>\r\n"
  }
  {
    sub(crlf "$", "")
    yy = substr($0, 8, 2) + 0
    date = (yy < 55 ? 2000 + yy : 1900 + yy) month[substr($0, 4, 3)] substr($0, 1, 2)
    printf "%s%s%s%s%s%s%s\r\n<EOR>\r\n", f("CALL", trim(substr($0, 28, 13))), f("QSO_DATE", date),
      f("TIME_ON", trim(substr($0, 11, 6))), f("FREQ", trim(substr($0, 17, 6))),
      f("MODE", trim(substr($0, 23, 5))), f("RST_SENT", "599"), f("COMMENT", "73 de Jörg")
  }' "$1"
