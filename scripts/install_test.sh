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
"$prefix/bin/pelmora" --version | grep -q '^pelmora 1\.2\.0$'
"$prefix/bin/trovik" --version | grep -q '^trovik 1\.1\.4$'
"$prefix/bin/pelmora" --help | grep -q 'PELMORA_FREE_MEMORY'
"$prefix/bin/trovik" --help | grep -q 'TROVIK_KEY_LOG'
if command -v man > /dev/null; then
  MANPATH="$prefix/share/man" man -P cat pelmora 2> /dev/null | grep -q 'EXIT STATUS'
  MANPATH="$prefix/share/man" man -P cat trovik 2> /dev/null | grep -q 'ENVIRONMENT'
fi
echo "installed and checked in $prefix"
