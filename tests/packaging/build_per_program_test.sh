#!/bin/sh
# Each program built alone, in a scratch build directory, with no test and so no GTest:
# pelmora with CMake's own search for ncurses (pkg-config left out), linking nothing but
# ncurses and the C and C++ runtimes; trovik without its optional libraries (libpulse,
# libsystemd), linking libcw but neither of them. Each then answers --version.
set -eu
src=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=4
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '; }

cmake -S "$src" -B "$work/pelmora" -DCMAKE_BUILD_TYPE=Release -DTROVIK=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "pelmora alone does not configure"; }
cmake --build "$work/pelmora" -j"$jobs" --target pelmora > "$work/log" 2>&1 || { tail -30 "$work/log"; fail "pelmora alone does not build"; }
libs=$(needed "$work/pelmora/pelmora")
for lib in $libs; do
  case "$lib" in libncursesw.so.*|libtinfo.so.*|libstdc++.so.*|libm.so.*|libgcc_s.so.*|libc.so.*) ;;
    *) fail "pelmora alone links $lib ($libs)" ;;
  esac
done
"$work/pelmora/pelmora" --version > /dev/null || fail "pelmora alone: --version"
[ ! -e "$work/pelmora/trovik" ] || fail "trovik was built with -DTROVIK=OFF"
echo "ok: pelmora alone: $libs"

cmake -S "$src" -B "$work/trovik" -DCMAKE_BUILD_TYPE=Release -DPELMORA=OFF -DBUILD_TESTING=OFF \
  -DWITH_PULSEAUDIO=OFF -DWITH_SYSTEMD=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "trovik alone does not configure"; }
cmake --build "$work/trovik" -j"$jobs" --target trovik > "$work/log" 2>&1 || { tail -30 "$work/log"; fail "trovik alone does not build"; }
libs=$(needed "$work/trovik/trovik")
case " $libs" in *" libcw.so"*) ;; *) fail "trovik does not link libcw: $libs" ;; esac
case "$libs" in *libpulse*|*libsystemd*) fail "trovik without the optional libraries links $libs" ;; esac
"$work/trovik/trovik" --version > /dev/null || fail "trovik alone: --version"
TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off "$work/trovik/trovik" --ports > "$work/ports" ||
  fail "trovik without the optional libraries: --ports"
grep -q '^Keying timing:' "$work/ports" || fail "--ports: $(cat "$work/ports")"
echo "ok: trovik without libpulse and libsystemd: $libs"
