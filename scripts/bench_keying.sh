#!/usr/bin/env bash
# Keying precision and CPU cost on the real clock. For 20, 35 and 55 wpm, keys a 40-character
# message with every LPT set to none and the key log on, and prints the median and the 99th
# percentile of |key interval - ideal| and the CPU used per second of sending. Then runs trovik
# idle in tmux for 10 s and prints the CPU it used. Targets on the reference machine:
# p99 <= 0.1 ms and CPU <= 10% at 55 wpm. A busy machine shows in the p99: run it quiet.
#
#   scripts/bench_keying.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/trovik-build/morse/keying_bench
trovik=$build/trovik
[ -x "$bench" ] || { echo "no $bench: build first (cmake --build $build)"; exit 1; }

work=$(mktemp -d)
sock="trovik-bench-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for wpm in 20 35 55; do
  rm -f "$work/key.log"
  # The log on tmpfs where there is one, so the disk is not what is measured.
  log=$work/key.log
  [ -d /dev/shm ] && log=/dev/shm/trovik-bench-$$.log && rm -f "$log"
  TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off TROVIK_KEY_LOG=$log "$bench" "$wpm"
  rm -f "$log"
done

if [ ! -x "$trovik" ] || ! command -v tmux >/dev/null 2>&1; then
  echo "idle key loop: skipped (needs $trovik and tmux)"
  exit 0
fi
# A complete configuration, so no calibration box at start.
{
  echo E
  for _ in 2 3 4 5 6 7 8 9 10 11; do echo; done
  printf '30\n1\n0\n0\n0\n255\n0\n'
} > "$work/trovik.cfg"
unset TMUX
tmux -L "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 -c "$work" \
  "sh -c 'echo \$\$ > \"$work/pid\"; exec env TERM=tmux-256color LANG=C.UTF-8 TROVIK_LPT1=none \
   TROVIK_SOUND=off \"$(realpath "$trovik")\"'"
for _ in $(seq 100); do
  [ -s "$work/pid" ] && tmux -L "$sock" capture-pane -p -t bench | grep -qF "TROVIK" && break
  sleep 0.1
done
pid=$(cat "$work/pid")
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep 10
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN { printf "idle key loop: %.2f s CPU in 10 s (%.1f%% of one core)\n", d / hz, 10 * d / hz }'
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
