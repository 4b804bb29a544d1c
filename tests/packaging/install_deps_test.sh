#!/bin/sh
# scripts/install-deps over stand-ins for apt-get, dpkg-query, systemctl and update-rc.d, in a
# scratch root: while apt-get installs, policy-rc.d refuses every service start (and is gone
# afterwards, unless one was there before, which stays as it was); the units and System V
# links that installing enabled are disabled again, those enabled before stay; the reduced
# modes ask for their few packages only, without recommends.
set -eu
src=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/root/usr/sbin" "$work/root/etc/rc2.d"
# dpkg-query: nothing is installed but cmake.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
[ "$last" = cmake ] && printf 'install ok installed' && exit 0
exit 1
STUB
# apt-get: records its call and whether policy-rc.d would refuse a start; "installs" nginx
# (a system unit and a start link) and pipewire's user socket.
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
[ "$1" = update ] && exit 0
echo "$*" > "$WORK/apt-args"
policy="$INSTALL_DEPS_ROOT/usr/sbin/policy-rc.d"
if [ -x "$policy" ]; then "$policy" nginx start; echo "policy $?" > "$WORK/policy-during"; fi
echo "system nginx.service" >> "$WORK/enabled"
echo "user pipewire.socket" >> "$WORK/enabled"
ln -s ../init.d/nginx "$INSTALL_DEPS_ROOT/etc/rc2.d/S01nginx"
STUB
# systemctl: the enabled units from a file; disable removes one and is recorded.
cat > "$work/bin/systemctl" <<'STUB'
#!/bin/sh
scope=system
[ "$1" = --global ] && scope=user && shift
case "$1" in
  list-unit-files) grep "^$scope " "$WORK/enabled" | awk '{print $2 " enabled enabled"}' ;;
  disable) for unit; do :; done
           echo "$scope $unit" >> "$WORK/disabled"
           grep -vx "$scope $unit" "$WORK/enabled" > "$WORK/e" || true; mv "$WORK/e" "$WORK/enabled" ;;
esac
STUB
printf '#!/bin/sh\necho "$*" >> "$WORK/update-rc.d"\n' > "$work/bin/update-rc.d"
chmod +x "$work/bin/"*
run() { env PATH="$work/bin:$PATH" WORK="$work" INSTALL_DEPS_ROOT="$work/root" bash "$src/scripts/install-deps" "$@" > "$work/out" 2>&1; }

# Enabled before: an existing unit and start link stay.
printf 'system ssh.service\nuser dirmngr.socket\n' > "$work/enabled"
ln -s ../init.d/rsync "$work/root/etc/rc2.d/S01rsync"
run || fail "install-deps: $(cat "$work/out")"
[ "$(cat "$work/policy-during")" = "policy 101" ] || fail "policy-rc.d did not refuse starts while installing"
[ ! -e "$work/root/usr/sbin/policy-rc.d" ] || fail "policy-rc.d was left behind"
[ "$(sort "$work/disabled" | tr '\n' ' ')" = "system nginx.service user pipewire.socket " ] ||
  fail "disabled: $(cat "$work/disabled")"
[ "$(cat "$work/update-rc.d")" = "nginx disable" ] || fail "update-rc.d: $(cat "$work/update-rc.d")"
grep -q "^system ssh.service" "$work/enabled" && grep -q "^user dirmngr.socket" "$work/enabled" ||
  fail "a unit enabled before was disabled"
case "$(cat "$work/apt-args")" in *cmake*) fail "cmake, installed already, was asked for" ;; esac
case "$(cat "$work/apt-args")" in *--no-install-recommends*) fail "the full install left recommends out" ;; esac
echo "ok: full install: starts refused while installing, nginx.service, pipewire.socket and S01nginx disabled again"

# A policy-rc.d that was there stays as it was; --pelmora-only asks for two packages.
rm -f "$work/disabled" "$work/update-rc.d" "$work/root/etc/rc2.d/S01nginx"
printf '#!/bin/sh\nexit 101\n# the container'"'"'s own\n' > "$work/root/usr/sbin/policy-rc.d"
chmod 755 "$work/root/usr/sbin/policy-rc.d"
cp "$work/root/usr/sbin/policy-rc.d" "$work/own-policy"
run --pelmora-only || fail "install-deps --pelmora-only: $(cat "$work/out")"
cmp -s "$work/own-policy" "$work/root/usr/sbin/policy-rc.d" || fail "the policy-rc.d that was there was changed"
[ "$(cat "$work/apt-args")" = "install -y -qq --no-install-recommends build-essential libncurses-dev" ] ||
  fail "--pelmora-only asked apt-get for: $(cat "$work/apt-args")"
echo "ok: --pelmora-only: $(cat "$work/apt-args"); the policy-rc.d that was there kept"

[ "$(bash "$src/scripts/install-deps" --print --build-only | tr '\n' ' ')" = \
  "build-essential cmake libncurses-dev pkg-config libcw-dev libpulse-dev libsystemd-dev " ] || fail "--print --build-only"
status=0
bash "$src/scripts/install-deps" --nonsense > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "an unknown option: exit $status"
echo "ok: --build-only's packages; an unknown option refused"
