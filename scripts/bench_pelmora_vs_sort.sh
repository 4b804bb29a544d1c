#!/usr/bin/env bash
# pelmora side by side with the same job done by awk and GNU sort (scripts/sort_peer.sh), on
# realistic and on skewed exports (90% of the call signs start with K), both without
# frequencies outside every band so that the peer can give the same files; every run's 36
# files are compared with the peer's (cmp). Prints medians of RUNS runs, the ratios to the
# peer and to a `cp` of the export, the time per line against the smallest size, and pelmora's
# peak resident memory; then the machine's load.
#
#   scripts/bench_pelmora_vs_sort.sh [BUILD_DIR [LINES...]]
#       (default: build, 1000000 4000000 16000000; RUNS=3)
#
# Goals: pelmora at most 0.15 x the peer, at most 8 x cp at 16M lines, time per line at 16M
# within 1.3 x that at 1M, peak memory under 16 MB. Exit 1 when the files differ; goals
# missed are only printed (a tiny size proves the script, not the speed).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

build=${1:-build}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(1000000 4000000 16000000)
runs=${RUNS:-3}
pelmora=$build/pelmora
gen=$build/gen_export
for tool in "$pelmora" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (build first; /usr/bin/time is Debian's 'time')" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-vs-sort-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(uptime)"
printf '%-9s %-9s %9s %9s %7s %8s %7s %9s %8s\n' lines kind pelmora_s peer_s /peer cp_s /cp per_line peak_MB
status=0
declare -A first_per_line
for lines in "${sizes[@]}"; do
  for kind in realistic skewed; do
    flag=""
    [ "$kind" = skewed ] && flag=--skewed
    export_file=$work/EXPORT.TXT
    "$gen" "$lines" 1 --bands-only $flag >"$export_file"
    pel=() peer=() cpt=() peak=0
    for ((r = 0; r < runs; r++)); do
      rm -rf "$work/EXPORT" "$work/PEER" "$work/copy"
      start=$(now)
      cp "$export_file" "$work/copy"
      cpt+=("$(since "$start")")
      rm -f "$work/copy"
      start=$(now)
      /usr/bin/time -f %M -o "$work/rss" "$pelmora" "$export_file" 1 1 </dev/null >/dev/null
      pel+=("$(since "$start")")
      kb=$(tail -n 1 "$work/rss")
      ((kb > peak)) && peak=$kb
      start=$(now)
      "$here/scripts/sort_peer.sh" "$export_file" "$work/PEER"
      peer+=("$(since "$start")")
      if ! diff -r -q "$work/EXPORT" "$work/PEER" >/dev/null; then
        echo "FILES DIFFER: $lines lines, $kind"
        diff -r -q "$work/EXPORT" "$work/PEER" | head -n 5
        status=1
      fi
    done
    p=$(median "${pel[@]}") q=$(median "${peer[@]}") c=$(median "${cpt[@]}")
    per_line=$(awk -v t="$p" -v n="$lines" 'BEGIN { printf "%.6g", t / n }')
    [ -n "${first_per_line[$kind]:-}" ] || first_per_line[$kind]=$per_line
    awk -v n="$lines" -v k="$kind" -v p="$p" -v q="$q" -v c="$c" -v pl="$per_line" \
        -v pl0="${first_per_line[$kind]}" -v kb="$peak" 'BEGIN {
      printf "%-9d %-9s %9.3f %9.3f %7.3f %8.3f %7.2f %9.2f %8.1f\n", n, k, p, q, p / q, c, p / c, pl / pl0, kb / 1024
      if (p / q > 0.15) printf "  goal missed: %.3f x the peer (goal 0.15)\n", p / q
      if (n >= 16000000 && p / c > 8) printf "  goal missed: %.2f x cp (goal 8)\n", p / c
      if (pl / pl0 > 1.3) printf "  goal missed: time per line %.2f x the smallest size (goal 1.3)\n", pl / pl0
      if (kb >= 16 * 1024) printf "  goal missed: peak %.1f MB (goal under 16)\n", kb / 1024
    }'
  done
done
echo "(per_line: time per line against the first size; medians of $runs runs)"
echo "load after: $(uptime)"
exit $status
