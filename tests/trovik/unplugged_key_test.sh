#!/bin/sh
# A USB serial key interface unplugged while trovik sends: from then on every modem-line call
# fails, and trovik must neither stop nor crash. The adapter is a pseudo-terminal (the pane
# of a second tmux window) under a /dev/serial/by-id name in a /dev of this test's own, in a
# private mount namespace. A pty has no modem lines, so unplug_shim lends it some until its
# master side closes; then the kernel hangs the tty up and answers EIO, as after an unplug.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
expected_key_writes=$(absolute "$2")
shim=$(absolute "$3")
in_private_mount_namespace "$@"
mounts_are_private || skip "the mount namespace still shares mounts with the host"

# Only nodes made here, on a tmpfs over /dev that only this namespace sees, with a pty
# instance of its own.
make_private_dev() {
  mount -t tmpfs -o mode=0755,size=1m trovik-fault-dev /dev 2>/dev/null || skip "cannot mount a tmpfs over /dev here"
  mknod -m 666 /dev/null c 1 3
  mknod -m 666 /dev/zero c 1 5
  mknod -m 666 /dev/full c 1 7
  mknod -m 666 /dev/random c 1 8
  mknod -m 666 /dev/urandom c 1 9
  mknod -m 666 /dev/tty c 5 0
  mkdir /dev/pts /dev/shm /dev/serial /dev/serial/by-id
  chmod 1777 /dev/shm
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts 2>/dev/null ||
    skip "cannot mount a private devpts here"
  ln -s pts/ptmx /dev/ptmx
  ln -s /proc/self/fd /dev/fd
  ln -s /proc/self/fd/0 /dev/stdin
  ln -s /proc/self/fd/1 /dev/stdout
  ln -s /proc/self/fd/2 /dev/stderr
}

message="CQ TEST > PARIS PARIS PARIS"
adapter=/dev/serial/by-id/usb-Trovik_Fault_Adapter-if00-port0

modem_calls_ok() { [ "$(grep -c "^TIOCMBIS DTR ok" "$work/modem.log" 2>/dev/null)" -ge "$1" ]; }
modem_call_failed() { grep -q " EIO " "$work/modem.log" 2>/dev/null; }
trovik_ports() { env TROVIK_LPT1="$adapter" TROVIK_SOUND=off "$@" "$trovik" --ports | grep '^LPT1'; }

make_private_dev
new_case "serial adapter unplugged during a send"
write_config "$work/trovik.cfg" "$message" 41
write_config "$work/expected.cfg" "$message" 42
"$expected_key_writes" 41 0 "$message" > "$work/expected.writes"
"$expected_key_writes" 42 0 "E" >> "$work/expected.writes"

start_tmux "exec sleep 1000" "$work" adapter
pty=$(t display -p -t f:adapter '#{pane_tty}')
ln -s "$pty" "$adapter"

# The pty as it is: opened, refused for lack of modem lines, so LPT1 keys nothing at all.
trovik_ports | grep -qF "opens, but has no modem control lines: Inappropriate ioctl for device, keys nothing" ||
  fail "a pty was not refused as a key line: $(trovik_ports)"
preload="LD_PRELOAD='$shim' UNPLUG_SHIM_DEVICE='$pty' UNPLUG_SHIM_LOG='$work/modem.log'"
# A sanitizer runtime would otherwise insist on being loaded before the shim.
preload="$preload ASAN_OPTIONS='${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0'"
[ "$(eval "trovik_ports $preload" | sed 's/.*: //')" = opens ] || fail "the adapter does not open: $(eval "trovik_ports $preload")"
rm -f "$work/modem.log"

t new-window -d -t f -n main -c "$work" \
  "env $(trovik_env) TROVIK_LPT1='$adapter' $preload '$trovik' 2> '$work/stderr'; echo \$? > '$work/exit-code'"
wait_for_text "Alt+H=Help"
t send-keys -t f:main F1
wait_until "the key to go down on the adapter a few times" modem_calls_ok 3

# Unplugged: the tty is hung up and udev takes the name away.
t kill-window -t f:adapter
rm "$adapter"
key_log_ends_released && fail "the message ended before the adapter was unplugged: make it longer"
wait_until "a modem-line call to fail" modem_call_failed
wait_until "the send to end" key_log_ends_released
# Still keying: a typed letter goes out as well.
t send-keys -t f:main e
wait_until "the message and the E to be sent in full" key_log_is "$work/expected.writes"

leave_with_esc
[ ! -s "$work/stderr" ] || fail "trovik wrote to stderr: $(cat "$work/stderr")"
cmp -s "$work/trovik.cfg" "$work/expected.cfg" || fail "trovik.cfg was not saved"

# The adapter saw its lines dropped at the open, the key go up and down until the unplug, and
# after it nothing but the kernel's EIO.
head -n 1 "$work/modem.log" | grep -qx "TIOCMBIC DTR RTS ok dtr=0 rts=0" || fail "the lines were not dropped at the open"
awk '/ ok / { if (failed) exit 1; next } / EIO / { failed = 1; next } { exit 1 }' "$work/modem.log" ||
  fail "the modem-line calls are not successes up to the unplug and EIO after it"
echo "ok: $(grep -c ' ok ' "$work/modem.log") modem-line calls before the unplug," \
  "$(grep -c ' EIO ' "$work/modem.log") failing with EIO after it; all $(key_log_lines) key writes made"
end_case
echo "ok"
