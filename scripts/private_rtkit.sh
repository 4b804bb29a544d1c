# A private system bus with the real rtkit-daemon on it, for the rtkit test and the keying
# bench; sourced, not run. The bus is a dbus-daemon on a socket in a directory of ours; polkit's
# answer comes from build/test_polkit_authority (yes to rtkit's action, as polkit says to a
# process of the active desktop session, which a container does not have). Needs root:
# rtkit-daemon starts as root, then drops to its own user and chroots to /proc.
#
#   start_private_bus DIR        sets DBUS_SYSTEM_BUS_ADDRESS (exported)
#   start_private_rtkit DIR AUTHORITY
#   stop_private_rtkit           ends what the two started
# Each returns 1 with the reason in private_rtkit_error where it cannot start here.

private_rtkit_pids=""
private_rtkit_error=""

# Polls `$2...` every 0.1 s for up to 10 s, giving up early when process $1 has ended.
private_rtkit_wait() {
  _pid=$1
  shift
  _i=0
  until "$@"; do
    kill -0 "$_pid" 2>/dev/null || return 1
    _i=$((_i + 1))
    [ "$_i" -le 100 ] || return 1
    sleep 0.1
  done
}

start_private_bus() {
  command -v dbus-daemon >/dev/null 2>&1 || { private_rtkit_error="dbus-daemon is not installed"; return 1; }
  chmod 755 "$1"  # every user reaches the socket
  cat > "$1/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$1/bus.conf" --nofork --nosyslog > "$1/bus.out" 2>&1 &
  private_rtkit_pids="$! $private_rtkit_pids"
  private_rtkit_wait "$!" test -S "$1/bus" ||
    { private_rtkit_error="dbus-daemon does not run here: $(tail -n 2 "$1/bus.out")"; return 1; }
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$1/bus
  export DBUS_SYSTEM_BUS_ADDRESS
}

private_rtkit_running() { grep -q "Running" "$1/rtkit.out" 2>/dev/null; }

start_private_rtkit() {
  _daemon=""
  for _p in /usr/libexec/rtkit-daemon /usr/lib/rtkit/rtkit-daemon; do [ -x "$_p" ] && _daemon=$_p; done
  [ -n "$_daemon" ] || { private_rtkit_error="rtkit-daemon is not installed"; return 1; }
  [ "$(id -u)" = 0 ] || { private_rtkit_error="rtkit-daemon must start as root"; return 1; }
  [ -x "$2" ] || { private_rtkit_error="no $2: build first"; return 1; }
  "$2" > "$1/authority.out" 2>&1 &
  private_rtkit_pids="$! $private_rtkit_pids"
  # Its own resource limits would hold every rtkit-daemon of the machine (all run as user
  # rtkit) to 3 threads in all, so a second one, as when two test runs meet, could not start;
  # and they would allow its log no file.
  "$_daemon" --stderr --no-limit-resources > "$1/rtkit.out" 2>&1 &
  private_rtkit_pids="$! $private_rtkit_pids"
  private_rtkit_wait "$!" private_rtkit_running "$1" ||
    { private_rtkit_error="rtkit-daemon does not run here: $(tail -n 3 "$1/rtkit.out")"; return 1; }
}

stop_private_rtkit() {
  for _p in $private_rtkit_pids; do kill "$_p" 2>/dev/null || true; done
  for _p in $private_rtkit_pids; do wait "$_p" 2>/dev/null || true; done
  private_rtkit_pids=""
}
