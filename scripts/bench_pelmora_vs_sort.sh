#!/usr/bin/env bash
# pelmora's speed, memory and disk in one table, every figure measured in this one run:
# - exports of LINES lines, realistic and skewed (90% of the call signs start with K), both
#   without frequencies outside every band so that the peer can give the same files: pelmora
#   beside a `cp` of the export (page cache warm for both) and beside the same job done by awk
#   and GNU sort (scripts/sort_peer.sh), whose 36 files are compared with pelmora's (cmp);
# - the same QSOs written as ADIF at ADIF_LINES records, against the export's own time;
# - a HUGE_LINES export made on the fly and deleted afterwards (no peer there: it would take
#   many minutes), realistic and skewed.
# Each row: medians of RUNS runs, pelmora's time per line against 1M lines (or the first
# size; 16M lines for larger sizes), its peak resident memory, the disk it needed beyond the finished files (the output
# directory's peak size less its final size, sampled every few milliseconds) against the
# largest lookup file, and the machine's load when the row was measured.
#
#   scripts/bench_pelmora_vs_sort.sh [BUILD_DIR [LINES...]]
#       default: build, 10000 100000 1000000 4000000 16000000, ADIF_LINES="1000000 16000000",
#       HUGE_LINES=100000000. With LINES given, ADIF_LINES and HUGE_LINES default to none.
#       RUNS=3. TMPDIR decides the disk (a huge run needs about 14 GB there).
#
# Goals: at most 0.15 x the peer; at most 8 x cp at 16M lines and above; time per line at
# every size at most that at 1M; ADIF at most 1.5 x the export's time; peak memory under
# 16 MB; extra disk at most the largest lookup file. Exit 1 when files differ; goals missed
# are only printed (a tiny size proves the script, not the speed).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

build=${1:-build}
shift || true
sizes=("$@")
if ((${#sizes[@]})); then
  adif_sizes=(${ADIF_LINES:-})
  huge_sizes=(${HUGE_LINES:-})
else
  sizes=(10000 100000 1000000 4000000 16000000)
  adif_sizes=(${ADIF_LINES-1000000 16000000})
  huge_sizes=(${HUGE_LINES-100000000})
fi
runs=${RUNS:-3}
pelmora=$build/pelmora
gen=$build/gen_export
for tool in "$pelmora" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (build first; /usr/bin/time is Debian's 'time')" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-XXXXXX")
sampler=""
trap '[ -z "$sampler" ] || kill "$sampler" 2>/dev/null; rm -rf "$work"' EXIT

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { awk '{ print $1 }' /proc/loadavg; }

# The output directory's size in bytes, every few milliseconds, its peak kept in $2.
sample_size() {
  local dir=$1 out=$2 peak=0 size
  while :; do
    size=$(du -sb "$dir" 2>/dev/null | cut -f1) || size=0
    ((size > peak)) && { peak=$size; echo "$peak" >"$out"; }
    sleep 0.005
  done
}

# One pelmora run on $1 into $2; adds to pel (seconds), peak (KB) and extra (bytes).
run_pelmora() {
  local file=$1 dir=$2 start kb final top
  rm -rf "$dir"
  echo 0 >"$work/top"
  sample_size "$dir" "$work/top" &
  sampler=$!
  start=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$pelmora" "$file" 1 1 </dev/null >/dev/null
  pel+=("$(since "$start")")
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  sampler=""
  kb=$(tail -n 1 "$work/rss")
  ((kb > peak)) && peak=$kb
  final=$(du -sb "$dir" | cut -f1)
  top=$(cat "$work/top")
  ((top - final > extra)) && extra=$((top - final))
  largest=$(find "$dir" -type f -printf '%s\n' | sort -n | tail -n 1)
}

rows=()
status=0
base_per_line=""
# kind lines pel peer cp per_line peak extra largest load [adif_s export_s]
add_row() { rows+=("$*"); }

measure_export() {  # lines kind with_peer
  local lines=$1 kind=$2 with_peer=$3 flag="" r
  [ "$kind" = skewed ] && flag=--skewed
  export_file=$work/EXPORT.TXT
  "$gen" "$lines" 1 --bands-only $flag >"$export_file"
  pel=() peer=() cpt=() peak=0 extra=0 largest=0
  local at_load
  at_load=$(load)
  for ((r = 0; r < runs; r++)); do
    start=$(now)
    cp "$export_file" "$work/copy"
    cpt+=("$(since "$start")")
    rm -f "$work/copy"
    run_pelmora "$export_file" "$work/EXPORT"
    if [ "$with_peer" = yes ]; then
      rm -rf "$work/PEER"
      start=$(now)
      "$here/scripts/sort_peer.sh" "$export_file" "$work/PEER"
      peer+=("$(since "$start")")
      if ! diff -r -q "$work/EXPORT" "$work/PEER" >/dev/null; then
        echo "FILES DIFFER: $lines lines, $kind"
        diff -r -q "$work/EXPORT" "$work/PEER" | head -n 5
        status=1
      fi
    fi
  done
  p=$(median "${pel[@]}") c=$(median "${cpt[@]}") q=-
  [ "$with_peer" = yes ] && q=$(median "${peer[@]}")
  per_line=$(awk -v t="$p" -v n="$lines" 'BEGIN { printf "%.6g", t / n }')
  add_row "$kind $lines $p $q $c $per_line $peak $extra $largest $at_load-$(load)"
}

measure_adif() {  # lines
  local lines=$1 r
  export_file=$work/EXPORT.TXT
  "$gen" "$lines" 1 --bands-only >"$export_file"
  sh "$here/scripts/export_to_adif.sh" "$export_file" >"$work/LOG.ADI"
  local at_load
  at_load=$(load)
  pel=() peak=0 extra=0 largest=0
  for ((r = 0; r < runs; r++)); do run_pelmora "$export_file" "$work/EXPORT"; done
  local e
  e=$(median "${pel[@]}")
  pel=()
  for ((r = 0; r < runs; r++)); do run_pelmora "$work/LOG.ADI" "$work/LOG"; done
  a=$(median "${pel[@]}")
  if ! diff -r -q "$work/EXPORT" "$work/LOG" >/dev/null; then
    echo "FILES DIFFER: $lines ADIF records against the export"
    status=1
  fi
  per_line=$(awk -v t="$a" -v n="$lines" 'BEGIN { printf "%.6g", t / n }')
  add_row "adif $lines $a - - $per_line $peak $extra $largest $at_load-$(load) $e"
  rm -f "$work/LOG.ADI"
  rm -rf "$work/LOG"
}

echo "load before: $(uptime)"
for lines in "${sizes[@]}"; do
  for kind in realistic skewed; do measure_export "$lines" "$kind" yes; done
done
for lines in "${adif_sizes[@]}"; do measure_adif "$lines"; done
for lines in "${huge_sizes[@]}"; do
  for kind in realistic skewed; do measure_export "$lines" "$kind" no; done
done
rm -rf "$work/EXPORT" "$work/PEER" "$work/EXPORT.TXT"

# Time per line against 1M lines of the same kind, or against the first size measured.
printf '%s\n' "${rows[@]}" | awk -v runs="$runs" '
  { kind[NR] = $1; n[NR] = $2; p[NR] = $3; q[NR] = $4; c[NR] = $5; pl[NR] = $6; kb[NR] = $7
    extra[NR] = $8; big[NR] = $9; ld[NR] = $10; e[NR] = $11
    if ($1 != "adif" && (!($1 in ref) || $2 == 1000000)) ref[$1] = $6
    if ($1 != "adif" && $2 == 16000000) ref16[$1] = $6 }
  END {
    printf "%-9s %10s %8s %8s %7s %7s %6s %8s %7s %8s %7s %9s  %s\n", "kind", "lines", "pelmora", "peer",
           "/peer", "cp", "/cp", "/export", "line/ref", "peak_MB", "extraMB", "/largest", "load"
    for (i = 1; i <= NR; i++) {
      r = kind[i] == "adif" ? "realistic" : kind[i]
      base = (n[i] > 16000000 && (r in ref16)) ? ref16[r] : ref[r]
      per = base > 0 ? pl[i] / base : 0
      peer = q[i] == "-" ? "-" : sprintf("%.3f", q[i]); by_peer = q[i] == "-" ? "-" : sprintf("%.3f", p[i] / q[i])
      cp = c[i] == "-" ? "-" : sprintf("%.3f", c[i]); by_cp = c[i] == "-" ? "-" : sprintf("%.2f", p[i] / c[i])
      by_export = kind[i] == "adif" ? sprintf("%.2f", p[i] / e[i]) : "-"
      printf "%-9s %10d %8.3f %8s %7s %7s %6s %8s %7.2f %8.1f %7.1f %9.2f  %s\n", kind[i], n[i], p[i], peer, by_peer,
             cp, by_cp, by_export, per, kb[i] / 1024, extra[i] / 1e6, (big[i] > 0 ? extra[i] / big[i] : 0), ld[i]
      what = kind[i] " " n[i]
      if (q[i] != "-" && p[i] / q[i] > 0.15) printf "  goal missed (%s): %.3f x the peer (goal 0.15)\n", what, p[i] / q[i]
      if (c[i] != "-" && n[i] >= 16000000 && p[i] / c[i] > 8) printf "  goal missed (%s): %.2f x cp (goal 8)\n", what, p[i] / c[i]
      if (kind[i] != "adif" && per > 1.005) printf "  goal missed (%s): time per line %.2f x %s (goal 1)\n", what, per, (n[i] > 16000000 ? "16M" : "1M")
      if (kind[i] == "adif" && p[i] / e[i] > 1.5) printf "  goal missed (%s): %.2f x the export (goal 1.5)\n", what, p[i] / e[i]
      if (kb[i] >= 16 * 1024) printf "  goal missed (%s): peak %.1f MB (goal under 16)\n", what, kb[i] / 1024
      if (big[i] > 0 && extra[i] > big[i]) printf "  goal missed (%s): extra disk %.2f x the largest file (goal 1)\n", what, extra[i] / big[i]
    }
    printf "(seconds, medians of %d runs; /export: ADIF against the same QSOs as an export; line/ref: time per line\n", runs
    print " against 1M lines of the same kind (16M above 16M); extraMB: disk beyond the finished files, /largest: against the"
    print " largest lookup file; load: the 1-minute load average before-after the row)"
  }'
echo "load after: $(uptime)"
exit $status
