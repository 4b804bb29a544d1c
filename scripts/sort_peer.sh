#!/usr/bin/env bash
# The same job as pelmora done with awk and GNU sort, for benchmarks: EXPORT into DIR's 36
# lookup files. It knows only the exports tools/gen_export writes with --bands-only (complete
# lines, frequencies in a band, call signs starting with a digit or a capital letter), for
# which the lookup files are the lines sorted stably by the sort key.
#
#   scripts/sort_peer.sh EXPORT DIR
set -euo pipefail
export LC_ALL=C
export_file=$1
dir=$2
mkdir -p "$dir"
for c in 0 1 2 3 4 5 6 7 8 9 A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
  : >"$dir/$c.TXT"
done

# Decorates every line with its sort key in text form (call sign, mode code, MHz, kHz, year,
# month, day, time, all fixed width so that bytewise order is the key's) and its line number,
# then the normalised line, then the frequency and mode fields as exported (a file of one
# line keeps them).
awk -v RS='\r\n' '
BEGIN {
  split("1 1 1.8 800;3 3 3.5 500;6 7 7.0 0;9 11 10 0;13 15 14 0;17 19 18 0;20 22 21 0;" \
        "23 25 24 0;27 29 28 0;49 51 50 0;144 148 144 0;200 250 220 0;420 450 432 0;" \
        "850 950 902 0;1250 1350 1296 0;2200 2400 2304 0;5700 5800 5760 0;10400 10500 10450 0",
        rows, ";")
  for (r in rows) {
    split(rows[r], f, " ")
    for (m = f[1]; m <= f[2]; m++) { band_text[m] = f[3]; band_khz[m] = f[4]; band_mhz[m] = int(f[3]) }
  }
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
  for (i = 1; i <= 12; i++) month[names[i]] = i
  code[" SSB  "] = 1; code["RTTY  "] = 2; code["  CW  "] = 3; code["  FM  "] = 4
  code["SSTV  "] = 5; code["PSK3  "] = 6
}
length($0) == 40 {
  # Field conversions memoised: an export repeats its dates, times, frequencies and modes.
  date = substr($0, 1, 10); time = substr($0, 11, 6); freq = substr($0, 17, 6); mode = substr($0, 23, 5)
  if (!(date in dk)) {
    yy = substr(date, 8, 2) + 0
    dk[date] = sprintf("%04d%02d%02d", yy < 55 ? yy + 2000 : yy + 1900, month[substr(date, 4, 3)], substr(date, 1, 2) + 0)
  }
  if (!(time in tk)) tk[time] = sprintf("%05d", time + 0)
  if (!(freq in fk)) {
    m = int(freq)
    fk[freq] = sprintf("%05d%03d", band_mhz[m], band_khz[m]); ft[freq] = sprintf("%5s  ", band_text[m])
  }
  if (!(mode in mk)) {
    t = mode; sub(/ +$/, "", t)
    t = (length(t) > 4 ? substr(t, length(t) - 3) : sprintf("%4s", t)) "  "
    mk[mode] = (t in code) ? code[t] : 7; mt[mode] = t
  }
  call = substr($0, 28, 13)
  # The line number after the key keeps equal keys in export order under a plain sort.
  print call mk[mode] fk[freq] dk[date] tk[time] sprintf("%09d", NR) "\t" date "  " time ft[freq] mt[mode] call "\t" freq " " mode " "
}' "$export_file" |
  sort -S 1G --parallel=8 |
  awk -F '\t' -v dir="$dir/" '
function flush() {
  if (n == 1) print substr(one, 1, 18) raw substr(one, 32) "\r" > file
  close(file)
}
{
  c = substr($1, 1, 1)
  if (c != bucket) {
    if (bucket != "") flush()
    bucket = c; file = dir c ".TXT"; n = 0
  }
  if (++n == 1) { one = $2; raw = $3 } else {
    if (n == 2) print one "\r" > file
    print $2 "\r" > file
  }
}
END { if (bucket != "") flush() }'
