#!/bin/sh
# The Debian packages of the build: made by cpack, one per program with its own version and the
# dependencies dpkg-shlibdeps found in the binary, free of lintian errors, unpacked into a scratch
# root and run from there: --version, and man -l of the page; trovik's systemd unit with its
# own user, state directory and groups. Skipped (77) without dpkg-deb or dpkg-shlibdeps.
set -eu
build=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null ||
  { echo "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed: skipped"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --build "$build" --target deb > "$root/cpack.log" 2>&1 || { cat "$root/cpack.log"; fail "cpack failed"; }
while [ $# -ge 2 ]; do
  name=$1 version=$2
  shift 2
  deb="$build/packages/${name}_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no $deb: $(ls "$build/packages")"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: package $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version $(dpkg-deb -f "$deb" Version)"
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$depends" in *libc6*libncursesw6*) ;; *) fail "$name: Depends, from the binary, is: $depends" ;; esac
  if command -v lintian > /dev/null; then
    lintian --no-tag-display-limit "$deb" > "$root/lintian" 2>/dev/null || true
    ! grep -q '^E: ' "$root/lintian" || { cat "$root/lintian"; fail "lintian errors in $name"; }
    echo "ok: lintian: no errors in $name ($(grep -c '^W: ' "$root/lintian") warnings)"
  else
    echo "lintian is not installed: its check of $name is left out"
  fi
  dpkg -x "$deb" "$root/$name"
  [ "$("$root/$name/usr/bin/$name" --version)" = "$name $version" ] || fail "$name --version from the scratch root"
  page=$(man -l "$root/$name/usr/share/man/man1/$name.1.gz" 2> "$root/man.err" | col -b) || fail "man -l $name.1.gz: $(cat "$root/man.err")"
  case "$page" in *"$name $version"*) ;; *) fail "the man page does not name $name $version" ;; esac
  echo "ok: $name $version: Depends: $depends; --version and man -l from the scratch root"
done
unit="$root/trovik/usr/lib/systemd/system/trovik.service"
if [ -d "$root/trovik" ]; then
  for line in "ExecStart=/usr/bin/trovik --serve 127.0.0.1:6789" "DynamicUser=yes" "StateDirectory=trovik" \
              "WorkingDirectory=/var/lib/trovik" "SupplementaryGroups=lp dialout audio"; do
    grep -qx "$line" "$unit" || fail "trovik.service has no line $line"
  done
  echo "ok: trovik.service: its own user, /var/lib/trovik, the groups lp, dialout and audio"
fi
