#!/usr/bin/env bash
# What each mode of scripts/install-deps would put on a fresh Debian system: apt resolves the
# packages it asks for against an empty package database (with recommends for the full mode,
# as apt installs them by default, without them for the reduced ones, as install-deps asks),
# less the packages every Debian system has (priority required and important), summed by
# their Installed-Size. Only simulates (apt-get -s); installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
empty=$(mktemp)
trap 'rm -f "$empty"' EXIT

measure() {  # measure LABEL RECOMMENDS(true|false) INSTALL-DEPS-OPTIONS...
  local label=$1 recommends=$2
  shift 2
  local asked resolved
  mapfile -t asked < <(scripts/install-deps --print "$@")
  mapfile -t resolved < <(apt-get -s -o Dir::State::status="$empty" -o Debug::NoLocking=1 \
    -o APT::Install-Recommends="$recommends" install "${asked[@]}" 2> /dev/null | awk '/^Inst /{print $2}' | sort -u)
  apt-cache show --no-all-versions "${resolved[@]}" 2> /dev/null | awk -v label="$label" '
    /^Package: / { name = $2 }
    /^Priority: / { priority = $2 }
    /^Installed-Size: / { size = $2 }
    /^$/ { if (name != "" && !(name in seen) && priority != "required" && priority != "important") {
             seen[name] = 1; count++; kb += size }
           name = ""; priority = ""; size = 0 }
    END { printf "%-42s %5d packages %8.1f MB\n", label, count, kb / 1024 > "/dev/stderr"; print kb }'
}
full=$(measure "install-deps (everything, with recommends)" true)
build=$(measure "install-deps --build-only" false --build-only)
pelmora=$(measure "install-deps --pelmora-only" false --pelmora-only)
awk -v p="$pelmora" -v b="$build" -v f="$full" 'BEGIN {
  printf "pelmora only: %.1f MB, %.1f%% of everything (%.1f MB); build only: %.1f MB, %.1f%%\n",
         p / 1024, 100 * p / f, f / 1024, b / 1024, 100 * b / f }'
