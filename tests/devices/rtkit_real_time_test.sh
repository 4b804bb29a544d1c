#!/bin/sh
# trovik as a desktop user (nobody: RLIMIT_RTPRIO 0, no CAP_SYS_NICE) gets its real-time class
# from rtkit: on a private system bus (dbus-daemon on a socket of our own) with the real
# rtkit-daemon and a stand-in for polkit that says yes to rtkit's action, as polkit does for the
# active desktop session. --ports says "SCHED_RR priority 10 (rtkit)"; in a tmux pane the
# keying thread is under SCHED_RR while F1's message is sent and under the fair class before and
# after, with RLIMIT_RTTIME lowered to what rtkit requires; the side tone's thread (where
# PulseAudio is installed) is under SCHED_RR. Without a bus, --ports names the
# fair class, and so does a bus without rtkit. The bus: scripts/private_rtkit.sh. Skipped (77)
# where dbus-daemon, rtkit-daemon, tmux or setpriv is missing, where we are not root
# (rtkit-daemon must start as root), or where rtkit-daemon or a real-time class cannot run here.
. "$(dirname "$0")/../test_lib.sh"
. "$(dirname "$0")/../../scripts/private_rtkit.sh"
for tool in tmux setpriv prlimit chrt; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
id nobody >/dev/null 2>&1 || skip "no user nobody"
# Where not even root gets a real-time class (a container's cgroup without real-time time),
# rtkit cannot grant one either.
chrt -f 1 true 2>/dev/null || skip "this machine grants no real-time class, not even to root"
built_trovik=$(absolute "$1")
authority=$(absolute "$2")

case_prefix=rtkit
pulse_pid=""
stop_case() {
  [ -z "$pulse_pid" ] || kill "$pulse_pid" 2>/dev/null || true
  pulse_pid=""
  stop_private_rtkit
}
dump_case() {
  show_tails 20 bus.out authority.out rtkit.out ports.out home/key.log
  echo "--- pane:"
  pane
}
# trovik's directory: nobody writes the key log here. The binary is copied beside it: the
# build directory may lie inside a directory only root can enter (a clone in mktemp -d).
make_home() {
  home=$work/home
  mkdir "$home"
  chown nobody "$home"
  cp "$built_trovik" "$work/trovik"
  trovik=$work/trovik
}
# The --ports checks open no sound: the side tone's class has a case of its own.
as_user() {
  prlimit --rtprio=0:0 setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$home" TROVIK_SOUND=off "$@"
}

new_case "a private system bus with rtkit"
start_private_bus "$work" || skip "$private_rtkit_error"
make_home
no_rtkit="Keying timing: the fair class.* (no real-time class: RLIMIT_RTPRIO is 0, no CAP_SYS_NICE, no rtkit)"

# A bus without rtkit: the fair class.
as_user "$trovik" --ports > "$work/ports.out" 2>&1 || fail "trovik --ports as nobody failed"
grep -qx "$no_rtkit" "$work/ports.out" || fail "--ports as nobody on a bus without rtkit: $(grep Keying "$work/ports.out")"

start_private_rtkit "$work" "$authority" || skip "$private_rtkit_error"

as_user "$trovik" --ports > "$work/ports.out" 2>&1 || fail "trovik --ports as nobody failed"
grep -qx "Keying timing: SCHED_RR priority 10 (rtkit) while sending, else the fair class.*" "$work/ports.out" ||
  fail "--ports as nobody with rtkit: $(grep Keying "$work/ports.out")"
grep -q "acquire-real-time yes" "$work/authority.out" || fail "rtkit did not ask polkit"

# The thread's policy as the scheduler sees it: 0 SCHED_OTHER (the fair class), 2 SCHED_RR.
policy_of() { awk '$1 == "policy" { print $3 }' "/proc/$1/sched" 2>/dev/null; }
releases() { cat "$home/key.log" 2>/dev/null | grep -c ' 8$' || true; }
# "TEST" at 30 wpm: about 1.3 s of keying.
printf 'TEST\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n30\r\n1\r\n0\r\n1\r\n0\r\n255\r\n0\r\n' > "$home/trovik.cfg"
start_tmux "echo \$\$ > $work/pid; exec prlimit --rtprio=0:0 setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME=$home TERM=tmux-256color LANG=C.UTF-8 DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS TROVIK_LPT1=none \
  TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off TROVIK_KEY_LOG=$home/key.log '$trovik'" "$home"
wait_for_text "Alt+H=Help"
pid=$(cat "$work/pid")
[ "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")" = 65534 ] || fail "trovik does not run as nobody"
[ "$(policy_of "$pid")" = 0 ] || fail "before the send the keying thread is under policy $(policy_of "$pid"), not the fair class"
# rtkit's requirement: the hard limit no higher than RTTimeUSecMax (200 ms).
grep -Eq "^Max realtime timeout +200000 +200000 +us" "/proc/$pid/limits" ||
  fail "RLIMIT_RTTIME is not what rtkit accepts: $(grep 'realtime timeout' "/proc/$pid/limits")"
sleep 0.5  # the terminal set-up done, so the first key is read as F1
t send-keys -t f:main F1
seen=""  # the policies in the order they came, each change once
last=""
during=""
i=0
while [ "$(releases)" -lt 1 ]; do
  p=$(policy_of "$pid")
  [ "$p" = "$last" ] || seen="$seen $p"
  last=$p
  [ "$p" = 2 ] && [ -z "$during" ] && during="$(chrt -p "$pid" | tr '\n' ' ')/ $(grep -E '^(policy|prio) ' "/proc/$pid/sched" | tr -s ' \n' ' ')"
  i=$((i + 1))
  [ "$i" -le 3000 ] || fail "the send did not end"
  sleep 0.01
done
echo "during the send: policies seen:$seen; $during"
[ -n "$during" ] || fail "the keying thread was never under SCHED_RR while sending (policies seen:$seen)"
case "$seen" in " 2" | " 0 2" | " 2 0" | " 0 2 0") ;; *) fail "the class changed within the send: policies$seen" ;; esac
echo "$during" | grep -q "SCHED_RR|SCHED_RESET_ON_FORK" || fail "not SCHED_RR reset on fork: $during"
echo "$during" | grep -q "priority: 10" || fail "not priority 10: $during"
after_send() { [ "$(policy_of "$pid")" = 0 ]; }
wait_until "the fair class after the send" after_send
echo "after the send: $(chrt -p "$pid" | tr '\n' ' ')"
[ "$(grep -c "Successfully made thread $pid of process $pid .* RT at priority 10" "$work/rtkit.out")" -ge 2 ] ||
  fail "rtkit did not grant the start-up probe and the send"
t send-keys -t f:main Escape
wait_until "trovik to end" process_ended "$pid"

# The side tone's feed thread, where PulseAudio is installed: on a private server, with trovik
# as root without CAP_SYS_NICE and with RLIMIT_RTPRIO 0 (nobody could not reach root's server).
if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -m 700 "$work/xdg"
  env -u DBUS_SYSTEM_BUS_ADDRESS XDG_RUNTIME_DIR="$work/xdg" pulseaudio -D --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=v" --log-target=file:"$work/pulse.log" ||
    fail "no private PulseAudio server"
  wait_until "the sound server" test -s "$work/xdg/pulse/pid"
  pulse_pid=$(cat "$work/xdg/pulse/pid")
  # A session of its own: the first one ended with its trovik.
  t new-session -d -s tone -x 80 -y 25 -c "$home" "echo \$\$ > $work/tone.pid; exec prlimit --rtprio=0:0 setpriv --bounding-set=-sys_nice \
    env HOME=$home XDG_RUNTIME_DIR=$work/xdg TERM=tmux-256color LANG=C.UTF-8 DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS \
    TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none '$trovik'"
  wait_until "trovik with the side tone" test -s "$work/tone.pid"
  tone_pid=$(cat "$work/tone.pid")
  # Every thread but the keying one (which is idle, in the fair class) that rtkit made SCHED_RR.
  rr_threads() {
    for task in /proc/"$tone_pid"/task/*; do
      [ "${task##*/}" != "$tone_pid" ] && [ "$(policy_of "$tone_pid/task/${task##*/}")" = 2 ] && echo "${task##*/}"
    done
    true
  }
  feed_is_rr() { [ -n "$(rr_threads)" ]; }
  wait_until "the side tone's thread under SCHED_RR" feed_is_rr
  echo "side tone's thread: $(chrt -p "$(rr_threads | head -n 1)" | head -n 1)"
  [ "$(policy_of "$tone_pid")" = 0 ] || fail "the idle keying thread is not in the fair class"
  t kill-session -t tone
  wait_until "trovik with the side tone to end" process_ended "$tone_pid"
fi

new_case "rtkit answering late"
# rtkit acts on a request even after the asker gave up waiting: the start-up request waits
# long enough for a slow polkit, so --ports tells the truth and no grant comes unannounced.
start_private_bus "$work" || skip "$private_rtkit_error"
make_home
TEST_POLKIT_DELAY_MS=500
export TEST_POLKIT_DELAY_MS
start_private_rtkit "$work" "$authority" || skip "$private_rtkit_error"
unset TEST_POLKIT_DELAY_MS
as_user "$trovik" --ports > "$work/ports.out" 2>&1 || fail "trovik --ports as nobody failed"
grep -qx "Keying timing: SCHED_RR priority 10 (rtkit) while sending, else the fair class.*" "$work/ports.out" ||
  fail "--ports as nobody with a slow rtkit: $(grep Keying "$work/ports.out")"

new_case "no system bus"
chmod 755 "$work"
make_home
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus
as_user "$trovik" --ports > "$work/ports.out" 2>&1 || fail "trovik --ports as nobody failed"
grep -qx "$no_rtkit" "$work/ports.out" || fail "--ports without a bus: $(grep Keying "$work/ports.out")"
# Root, where the kernel allows a real-time class itself: rtkit is not asked.
HOME=$home TROVIK_SOUND=off "$trovik" --ports > "$work/ports.out" 2>&1 || fail "trovik --ports as root failed"
grep -qx "Keying timing: SCHED_FIFO priority 10 (CAP_SYS_NICE) while sending, else the fair class.*" "$work/ports.out" ||
  fail "--ports as root: $(grep Keying "$work/ports.out")"
echo "PASS"
