#!/usr/bin/env bash
# How soon trovik --serve answers, beside the real cwdaemon: the side-by-side run of
# tests/network/cwdaemon_compare_test.py with its goal, every reply within 20 ms of what it
# answers (a text's end of keying, an abort request). Exits 1 when a reply is later; prints
# the machine's load, which shows in the lags.
#
#   scripts/bench_reply_lag.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "load before: $(uptime)"
status=0
python3 tests/network/cwdaemon_compare_test.py "$build/trovik" --limit-ms "${LIMIT_MS:-20}" || status=$?
echo "load after: $(uptime)"
exit "$status"
