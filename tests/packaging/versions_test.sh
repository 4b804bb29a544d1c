#!/bin/sh
# Each program says one version everywhere: the build's (CMake), --version, the man page's
# header and the newest entry of NEWS for it.
set -eu
src=$1
fail() { echo "FAIL: $*"; exit 1; }
shift
while [ $# -ge 3 ]; do
  name=$1 version=$2 program=$3
  shift 3
  [ "$("$program" --version)" = "$name $version" ] || fail "$name --version: $("$program" --version)"
  th=$(grep '^\.TH ' "$src/man/$name.1")
  case "$th" in *"\"$name $version\""*) ;; *) fail "$name.1 says $th" ;; esac
  news=$(grep -m1 "^$name [0-9]" "$src/NEWS")
  case "$news" in "$name $version"*) ;; *) fail "NEWS's newest $name entry is: $news" ;; esac
  echo "ok: $name $version in CMake, --version, $name.1 and NEWS"
done
