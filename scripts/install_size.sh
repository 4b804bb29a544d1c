#!/usr/bin/env bash
# What each mode of scripts/install-deps would put on a fresh Debian system: the packages it
# asks for and everything they depend on (with recommends where install-deps takes them), less
# the packages every Debian system has (priority required and important), summed by their
# Installed-Size. Asks only the local apt cache (apt-cache), installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

closure() {  # closure [--no-recommends] PACKAGE...
  apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances "$@" 2> /dev/null |
    grep -v '^[ <]' | sort -u
}
measure() {  # measure LABEL RECOMMENDS(yes|no) INSTALL-DEPS-OPTIONS...
  local label=$1 recommends=$2
  shift 2
  local asked
  mapfile -t asked < <(scripts/install-deps --print "$@")
  local flags=()
  [ "$recommends" = yes ] || flags=(--no-recommends)
  closure "${flags[@]}" "${asked[@]}" > /tmp/install_size.$$
  local count=0 kb=0
  while read -r package; do
    local info
    info=$(apt-cache show --no-all-versions "$package" 2> /dev/null) || continue
    case "$(sed -n 's/^Priority: //p' <<< "$info")" in required|important) continue ;; esac
    kb=$((kb + $(sed -n 's/^Installed-Size: //p' <<< "$info" | head -1)))
    count=$((count + 1))
  done < /tmp/install_size.$$
  rm -f /tmp/install_size.$$
  printf '%-36s %5d packages %9.1f MB\n' "$label" "$count" "$(echo "$kb / 1024" | bc -l)"
  echo "$kb"
}
full=$(measure "install-deps (everything, recommends)" yes | tee /dev/stderr | tail -1)
build=$(measure "install-deps --build-only" no --build-only | tee /dev/stderr | tail -1)
pelmora=$(measure "install-deps --pelmora-only" no --pelmora-only | tee /dev/stderr | tail -1)
printf 'pelmora only / everything: %.3f (%.1f MB of %.1f MB); build only / everything: %.3f\n' \
  "$(echo "$pelmora / $full" | bc -l)" "$(echo "$pelmora / 1024" | bc -l)" "$(echo "$full / 1024" | bc -l)" \
  "$(echo "$build / $full" | bc -l)"
