#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets there.
set -euo pipefail
build=$1
pelmora_version=$2
trovik_version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/pelmora bin/trovik share/man/man1/pelmora.1.gz share/man/man1/trovik.1.gz \
         share/doc/pelmora/changelog.gz share/doc/trovik/copyright lib/systemd/system/trovik.service; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
# Whole outputs are captured first: grep -q leaving early would break the pipe.
expect() {  # expect PATTERN COMMAND...
  local pattern=$1 out
  shift
  out=$("$@" 2> /dev/null) || { echo "failed: $*"; exit 1; }
  grep -q -- "$pattern" <<< "$out" || { echo "no '$pattern' in the output of: $*"; exit 1; }
}
expect "^pelmora $pelmora_version\$" "$prefix/bin/pelmora" --version
expect "^trovik $trovik_version\$" "$prefix/bin/trovik" --version
# The unit runs the program where it was installed.
grep -qx "ExecStart=$prefix/bin/trovik --serve 127.0.0.1:6789" "$prefix/lib/systemd/system/trovik.service" ||
  { echo "the unit does not start $prefix/bin/trovik"; exit 1; }
expect 'PELMORA_FREE_MEMORY' "$prefix/bin/pelmora" --help
expect 'TROVIK_KEY_LOG' "$prefix/bin/trovik" --help
if command -v man > /dev/null; then
  expect 'EXIT STATUS' env MANPATH="$prefix/share/man" man -P cat pelmora
  expect 'ENVIRONMENT' env MANPATH="$prefix/share/man" man -P cat trovik
fi
echo "installed and checked in $prefix"
