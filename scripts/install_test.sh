#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/pelmora bin/trovik share/man/man1/pelmora.1 share/man/man1/trovik.1; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
# Whole outputs are captured first: grep -q leaving early would break the pipe.
expect() {  # expect PATTERN COMMAND...
  local pattern=$1 out
  shift
  out=$("$@" 2> /dev/null) || { echo "failed: $*"; exit 1; }
  grep -q -- "$pattern" <<< "$out" || { echo "no '$pattern' in the output of: $*"; exit 1; }
}
expect '^pelmora 1\.2\.0$' "$prefix/bin/pelmora" --version
expect '^trovik 1\.1\.4$' "$prefix/bin/trovik" --version
expect 'PELMORA_FREE_MEMORY' "$prefix/bin/pelmora" --help
expect 'TROVIK_KEY_LOG' "$prefix/bin/trovik" --help
if command -v man > /dev/null; then
  expect 'EXIT STATUS' env MANPATH="$prefix/share/man" man -P cat pelmora
  expect 'ENVIRONMENT' env MANPATH="$prefix/share/man" man -P cat trovik
fi
echo "installed and checked in $prefix"
