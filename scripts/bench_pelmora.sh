#!/usr/bin/env bash
# Benchmark of pelmora: generates realistic exports of 100,000 and 1,000,000 lines, runs
# pelmora on each without a terminal (nothing drawn, no wait for a key), and again with
# --page, and prints lines per second, MB/s and peak resident memory, beside the same figures
# for a plain `cat` of the export. Best of RUNS runs; each pelmora run starts without an
# output directory.
#
#   scripts/bench_pelmora.sh [BUILD_DIR]     (default: build; needs pelmora and gen_export)
#
# Targets: 1,000,000 lines in under 0.5 s end to end, peak memory under 16 MB at any size.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-3}
pelmora=$build/pelmora
gen=$build/gen_export
for tool in "$pelmora" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (build first; /usr/bin/time is Debian's 'time')" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs "$@" once; sets elapsed (seconds) and peak (KB).
measure() {
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" </dev/null >/dev/null
  end=$EPOCHREALTIME
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  peak=$(tail -n 1 "$work/rss")
}

less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Best time and the largest peak of $runs runs of "$@".
best_of() {
  best=""
  worst_peak=0
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/EXPORT"
    measure "$@"
    if [ -z "$best" ] || less "$elapsed" "$best"; then best=$elapsed; fi
    if ((peak > worst_peak)); then worst_peak=$peak; fi
  done
}

report() {  # name lines bytes
  awk -v name="$1" -v lines="$2" -v bytes="$3" -v t="$best" -v kb="$worst_peak" 'BEGIN {
    printf "%-8s %8d lines  %7.3f s  %11.0f lines/s  %8.1f MB/s  peak %5.1f MB\n",
           name, lines, t, lines / t, bytes / 1e6 / t, kb / 1024 }'
}

status=0
for lines in 100000 1000000; do
  "$gen" "$lines" 1 >"$work/EXPORT.TXT"
  bytes=$(stat -c %s "$work/EXPORT.TXT")
  best_of cat "$work/EXPORT.TXT"
  report cat "$lines" "$bytes"
  best_of "$pelmora" "$work/EXPORT.TXT" 1 1
  report pelmora "$lines" "$bytes"
  if ((lines == 1000000)) && ! less "$best" 0.5; then
    echo "  target missed: 1,000,000 lines took ${best} s (target under 0.5 s)"
    status=1
  fi
  if ((worst_peak >= 16 * 1024)); then
    echo "  target missed: peak ${worst_peak} KB (target under 16 MB)"
    status=1
  fi
  # The same with the search page and its index, which reads the lookup files once more.
  best_of "$pelmora" --page "$work/EXPORT.TXT" 1 1
  report --page "$lines" "$bytes"
  if ((worst_peak >= 16 * 1024)); then
    echo "  target missed: --page peak ${worst_peak} KB (target under 16 MB)"
    status=1
  fi
done
exit $status
