#!/usr/bin/env bash
# Keying precision of the real program as a user runs it, beside a peer keyer.
#
# trovik runs in an 80x25 pane of a private tmux server and sends its F1 message at 20, 35
# and 55 wpm, keying a "serial adapter" (a pseudo-terminal bound over /dev/ttyS0 in a private
# mount namespace, so the real one is never touched) through TROVIK_LPT1, with the key log on. Debian's cwdaemon keys the same
# text at the same speed on the same device. Both programs' modem-line calls are time-stamped
# by one LD_PRELOAD shim (scripts/modem_stamp_shim.cpp). Every interval is scored against the
# program's own unit (trovik: its speed table, 1250/wpm ms; cwdaemon: 1200/wpm ms): median
# and p99 of |interval - ideal|, and the whole send's length error. Then trovik idles for a
# while and its CPU is read.
#
# Conditions: quiet; busy (one busy loop per CPU); build (a real parallel build: a copy of this
# source tree built with `cmake --build -j$(nproc)` from clean, over and over, in its own
# session as a build in another terminal is); pinned (a busy loop on trovik's CPU); all four
# without a real-time class (CAP_SYS_NICE dropped, RLIMIT_RTPRIO 0, no system bus for rtkit);
# quiet-awake: quiet, trovik with TROVIK_CPU_AWAKE=1 (idle CPUs kept polling while it sends;
# root may), no peer beside it;
# pinned-rt: the same busy loop, a real-time class allowed (`ulimit -r 10` where the limit
# can be raised, else root's CAP_SYS_NICE); pinned-rtkit: the same busy loop, no RLIMIT_RTPRIO
# or CAP_SYS_NICE, the real-time class granted by the real rtkit-daemon on a private system bus
# (scripts/private_rtkit.sh; where rtkit-daemon and dbus-daemon are installed and we are root);
# build-rtkit: the parallel build, the real-time class from rtkit as on a desktop, no peer.
# Then, where PulseAudio is installed, the side tone at 35 wpm, quiet, busy, and busy-nort
# (busy, trovik without a real-time class): a private server (real-time, as a desktop's is
# through rtkit) with a null sink, recorded with a real-time parec while trovik sends 21
# times, every tone edge matched with the key's DTR edge (mark and space lengths, latency,
# first marks, the largest sample step for clicks, the times the server found the stream
# dry) and the whole decoded by multimon-ng's morse decoder after sox slows the audio; then
# 4 sends with the server restarted after the second.
#
#   scripts/bench_keying.sh [--quick | --quick-tone] [build-dir]     (default build-dir: build)
#   BENCH_REPS=n   sends per speed and condition (default 2)
#   BENCH_CONDITIONS="pinned-rt pinned-rtkit"   the keying conditions to run (default all:
#                  quiet quiet-awake busy build pinned pinned-rt pinned-rtkit build-rtkit)
#   BENCH_PEER=off   no cwdaemon beside trovik
#   BENCH_ONLY=tone   the side tone only; BENCH_TONE_SENDS=n sends for it (default 21)
#   BENCH_TONE_CONDITIONS="busy-nort restart"   the side tone's cases to run (default all four:
#                  quiet busy busy-nort restart)
#   BENCH_TONE_SERVER=pipewire   the side tone on a private PipeWire and its PulseAudio server
#                  (pipewire-pulse, WirePlumber) instead of PulseAudio; =both for one, then the other;
#                  =none for no side tone
#   --quick        one speed (55 wpm), one send, quiet only, no peer, no tone: proves the
#                  script works (CI)
#   --quick-tone   one send's side tone at 35 wpm on BENCH_TONE_SERVER, quiet, no keying runs:
#                  fails unless every key edge is heard; exits 77 where that server cannot run
# Record `uptime` with every figure: other programs on the machine show in the p99. steal% is
# the share of all CPUs' time the host took during the run (in a virtual machine).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
args=("$@")
quick=0
quick_tone=0
case ${1:-} in
  --quick) quick=1; shift ;;
  --quick-tone) quick_tone=1; shift ;;
esac
build=${1:-build}
[ -d "$build" ] || { echo "no build directory $build: build first"; exit 1; }
trovik=$(cd "$build" && pwd)/trovik
[ -x "$trovik" ] || { echo "no $trovik: build first (cmake --build $build)"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: needs python3"; exit 77; }

# The adapter's name is bound over /dev/ttyS0 only in a mount namespace of our own.
if [ "${BENCH_NAMESPACE:-}" != 1 ] && unshare -m --propagation private true 2>/dev/null; then
  BENCH_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "${args[@]}"
fi

reps=${BENCH_REPS:-2}
speeds="20 35 55"
conditions=${BENCH_CONDITIONS:-quiet quiet-awake busy build pinned pinned-rt pinned-rtkit build-rtkit}
idle_seconds=10
if [ "$quick" = 1 ]; then
  reps=1
  speeds=55
  conditions=quiet
  idle_seconds=2
fi
message="CQ TEST DE DL1ABC 5NN K"
score="python3 $root/scripts/score_keying.py"

work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-bench.XXXXXX")
sock=$work/tmux.sock
load_pids=""
cwd_pid=""
pulse_pid=""
pipewire_pids=""
. "$root/scripts/private_rtkit.sh"
rtkit_bus=""
build_group=""
stop_load() {
  for p in $load_pids; do kill "$p" 2>/dev/null || true; done
  for p in $load_pids; do wait "$p" 2>/dev/null || true; done
  load_pids=""
  # The build loop's session leader wrote its id: the compilers under it go with it.
  if [ -n "$build_group" ]; then
    kill -- -"$build_group" 2>/dev/null || true
    local i
    for i in $(seq 100); do kill -0 -- -"$build_group" 2>/dev/null || break; sleep 0.1; done
    build_group=""
  fi
}
cleanup() {
  stop_load
  stop_private_rtkit
  [ -n "$cwd_pid" ] && kill "$cwd_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$pipewire_pids" ] && pipewire_down
  tmux -S "$sock" kill-server 2>/dev/null || true
  umount /dev/ttyS0 2>/dev/null || true
  if [ -n "${BENCH_KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
unset TMUX
t() { tmux -S "$sock" "$@"; }
now_ns() { date +%s%N; }

c++ -O2 -shared -fPIC -o "$work/stamp.so" "$root/scripts/modem_stamp_shim.cpp" -ldl

cat > "$work/tmux.conf" <<'EOF'
set -g status off
set -g default-terminal tmux-256color
set -s exit-empty off
set -s escape-time 10
EOF
t -f "$work/tmux.conf" new-session -d -s b -n adapter -x 80 -y 25 -c "$work" "exec sleep 100000"
pty=$(t display -p -t b:adapter '#{pane_tty}')
device=none
# Only once the bind is seen to be the pty: the real /dev/ttyS0 is the kernel console here.
if [ "${BENCH_NAMESPACE:-}" = 1 ] && [ -c /dev/ttyS0 ] && mount --bind "$pty" /dev/ttyS0 2>/dev/null &&
   [ "$(stat -Lc %t:%T /dev/ttyS0)" = "$(stat -Lc %t:%T "$pty")" ]; then
  device=/dev/ttyS0
else
  echo "note: no private mount namespace: trovik keys no serial line, no peer (key log only)"
fi

# trovik's unit from its speed table (count x ticks at 1,193,182 counts per second), and
# cwdaemon's.
trovik_unit() {
  case $1 in
    20) echo "74572 1193.182" ;;
    35) echo "42612 1193.182" ;;
    55) echo "27117 1193.182" ;;
  esac | awk '{ printf "%.6f", $1 / $2 }'
}
cwdaemon_unit() { awk -v w="$1" 'BEGIN { printf "%.6f", 1200 / w }'; }

write_config() {
  {
    printf '%s\r\n' "$message"
    for _ in 2 3 4 5 6 7 8 9 10 11; do printf '\r\n'; done
    printf '%s\r\n1\r\n0\r\n1\r\n0\r\n255\r\n0\r\n' "$1"
  } > "$work/trovik.cfg"
}

# Time the host took from this machine's CPUs (a virtual machine's steal time), in ticks of
# /proc/stat: a stall no program inside can avoid shows here, not only in the p99.
steal_ticks() { awk '/^cpu / { print $9 }' /proc/stat; }
# Percent of all CPUs' time stolen between ticks $1 and $2 over $3 ns.
steal_percent() { awk -v d=$(($2 - $1)) -v w="$3" -v hz="$(getconf CLK_TCK)" -v n="$(nproc)" 'BEGIN { printf "%.2f", 100 * d / hz / (w / 1e9) / n }'; }
# CPU time of every thread of process $1 in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
releases() { cat "$work/key.log" 2>/dev/null | grep -c ' 8$' || true; }
wait_until() {
  local i=0
  until "$@"; do
    i=$((i + 1))
    [ "$i" -le 1200 ] || { echo "gave up waiting for: $*"; t display -p -t b:main "#{pane_start_command}"; ls -l $work; exit 1; }
    sleep 0.05
  done
}
pane_ready() { t capture-pane -p -t b:main 2>/dev/null | grep -qF "Alt+H=Help"; }
sends_done() { [ "$(releases)" -ge "$1" ]; }
# The recorder hears the sink once its first chunk is in: trovik starts only then, or its
# first mark could fall before the recording does and go unscored.
recording() { [ -s "$work/tone.base" ]; }

start_load() {
  case $1 in
    busy)
      for _ in $(seq "$(nproc)"); do
        bash -c 'while :; do :; done' &
        load_pids="$load_pids $!"
      done
      ;;
    build*)
      rm -f "$work/build-load/group"
      setsid bash -c 'echo $$ > "$1/group"; while :; do
          cmake --build "$1/tree" --target clean > /dev/null 2>&1
          cmake --build "$1/tree" -j"$(nproc)" > /dev/null 2>&1; done' build-load "$work/build-load" &
      wait_until test -s "$work/build-load/group"
      build_group=$(cat "$work/build-load/group")
      sleep 3  # past the clean, the compilers running
      ;;
    pinned*)
      taskset -c "$cpu" bash -c 'while :; do :; done' &
      load_pids="$load_pids $!"
      ;;
  esac
}
# The build condition's tree: this source without build directories, configured once.
prepare_build_load() {
  mkdir -p "$work/build-load/src"
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/build-load/src" -xf -
  cmake -S "$work/build-load/src" -B "$work/build-load/tree" -DCMAKE_BUILD_TYPE=Release > "$work/build-load/configure.log" 2>&1
}
cpu=$(($(nproc) - 1))

results=$work/results
: > "$results"

# Runs trovik at speed $1 under condition $2; appends its scores to $results.
bench_trovik() {
  local wpm=$1 cond=$2 rt=0 pin="" caps="" bus=unix:path=$work/no-bus
  # A real-time class only where the condition allows one: elsewhere trovik runs as a user
  # without RLIMIT_RTPRIO, CAP_SYS_NICE or rtkit does (root keeps that capability unless
  # dropped).
  case $cond in *-rtkit) bus=$rtkit_bus ;; esac
  if [ "$cond" = pinned-rt ]; then
    rt=10
  elif command -v setpriv >/dev/null; then
    caps="setpriv --bounding-set=-sys_nice"
  fi
  case $cond in pinned*) pin="taskset -c $cpu" ;; esac
  local awake=""
  [ "$cond" = quiet-awake ] && awake="TROVIK_CPU_AWAKE=1"
  rm -f "$work/key.log" "$work/stamps.trovik" "$work/pid"
  write_config "$wpm"
  local preload=""
  # A sanitizer build would otherwise insist on its runtime coming before the shim.
  [ "$device" != none ] && preload="LD_PRELOAD=$work/stamp.so STAMP_SHIM_DEVICE=$device STAMP_SHIM_LOG=$work/stamps.trovik \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  t new-window -d -t b -n main -c "$work" \
    "sh -c 'echo \$\$ > $work/pid; ulimit -r $rt 2>/dev/null; exec $pin $caps env TERM=tmux-256color LANG=C.UTF-8 \
     TROVIK_LPT1=$device TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=${BENCH_SOUND:-off} $awake \
     TROVIK_KEY_LOG=$work/key.log DBUS_SYSTEM_BUS_ADDRESS=$bus $preload $trovik'"
  wait_until pane_ready
  sleep 0.5  # the terminal set-up done, so the first key is read as F1
  local pid
  pid=$(cat "$work/pid")
  if [ "$wpm" = "${speeds%% *}" ] && [ "$cond" = quiet ]; then
    t send-keys -t b:main F1
    wait_until sends_done 1
    sleep 0.5
    local c0 c1
    c0=$(cpu_ns "$pid")
    sleep "$idle_seconds"
    c1=$(cpu_ns "$pid")
    echo "idle cpu $(awk -v c=$((c1 - c0)) -v s="$idle_seconds" 'BEGIN { printf "%.3f", 100 * c / (s * 1e9) }')" >> "$results"
    : > "$work/key.log"  # truncated, not removed: trovik keeps it open
    [ -f "$work/stamps.trovik" ] && : > "$work/stamps.trovik"
  fi
  start_load "$cond"
  sleep 0.3
  local c0 t0 c1 t1 s0 s1 r
  c0=$(cpu_ns "$pid")
  s0=$(steal_ticks)
  t0=$(now_ns)
  for r in $(seq "$reps"); do
    # A pause between sends, so the stamps split into sends (more than 15 units).
    [ "$r" -gt 1 ] && sleep 1.2
    t send-keys -t b:main F1
    wait_until sends_done "$r"
  done
  c1=$(cpu_ns "$pid")
  s1=$(steal_ticks)
  t1=$(now_ns)
  stop_load
  [ -n "${BENCH_KEEP:-}" ] && { t display -p -t b:main "#{pane_start_command}"; cat "$work/key.log"; }
  t kill-window -t b:main
  local unit
  unit=$(trovik_unit "$wpm")
  echo "trovik $cond $wpm keylog $($score keylog "$work/key.log" "$unit") $(awk -v c=$((c1 - c0)) -v w=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * c / w }') $(steal_percent "$s0" "$s1" $((t1 - t0)))" >> "$results"
  if [ -s "$work/stamps.trovik" ]; then
    echo "trovik $cond $wpm shim $($score edges "$work/stamps.trovik" "$unit") - -" >> "$results"
  fi
}

stamps_size() { stat -c %s "$work/stamps.cwd" 2>/dev/null || echo 0; }
stamps_grew() { [ "$(stamps_size)" -gt "$1" ]; }
# Runs cwdaemon at speed $1 under condition $2, keying the message $reps times.
bench_cwdaemon() {
  local wpm=$1 cond=$2 port="" try
  rm -f "$work/stamps.cwd"
  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    LD_PRELOAD=$work/stamp.so STAMP_SHIM_DEVICE=$device STAMP_SHIM_LOG=$work/stamps.cwd \
      cwdaemon -n -d "${device#/dev/}" -x n -p "$port" -s "$wpm" -y n > "$work/cwd.out" 2>&1 &
    cwd_pid=$!
    sleep 0.5
    kill -0 "$cwd_pid" 2>/dev/null && break
    cwd_pid=""
  done
  [ -n "$cwd_pid" ] || { echo "cwdaemon does not start: $(tail -n 3 "$work/cwd.out")"; return 0; }
  start_load "$cond"
  sleep 0.3
  local c0 t0 c1 t1 s0 s1 r size quiet_for idle_needed
  c0=$(cpu_ns "$cwd_pid")
  s0=$(steal_ticks)
  t0=$(now_ns)
  # Done when the log has grown and then stood still for 30 units (longer than any gap).
  idle_needed=$(awk -v w="$wpm" 'BEGIN { printf "%d", 30 * 1200 / w / 50 + 1 }')
  for r in $(seq "$reps"); do
    size=$(stamps_size)
    printf '%s' "$message" > "/dev/udp/127.0.0.1/$port"
    wait_until stamps_grew "$size"
    quiet_for=0
    while [ "$quiet_for" -lt "$idle_needed" ]; do
      size=$(stamps_size)
      sleep 0.05
      if [ "$(stamps_size)" = "$size" ]; then quiet_for=$((quiet_for + 1)); else quiet_for=0; fi
    done
  done
  c1=$(cpu_ns "$cwd_pid")
  s1=$(steal_ticks)
  t1=$(now_ns)
  stop_load
  kill "$cwd_pid" 2>/dev/null || true
  wait "$cwd_pid" 2>/dev/null || true
  cwd_pid=""
  echo "cwdaemon $cond $wpm shim $($score edges "$work/stamps.cwd" "$(cwdaemon_unit "$wpm")") $(awk -v c=$((c1 - c0)) -v w=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * c / w }') $(steal_percent "$s0" "$s1" $((t1 - t0)))" >> "$results"
}


# The side tone on a private PulseAudio server: a null sink, its monitor recorded with parec
# while trovik sends (keying the stamped adapter, so key and tone are on one clock), then the
# server restarted between two sends. The sink runs at trovik's rate: the recorder, there
# first, would hold it at its default 44.1 kHz and trovik's stream would be resampled.
pulse_up() {
  XDG_RUNTIME_DIR=$work/xdg pulseaudio -D --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=v rate=48000" --log-target=file:"$work/pulse.log" \
    --realtime=true --high-priority=true --log-level=debug --log-time=1 2>/dev/null || return 1
  local i
  for i in $(seq 50); do
    [ -s "$work/xdg/pulse/pid" ] && XDG_RUNTIME_DIR=$work/xdg pactl set-default-sink v 2>/dev/null && break
    sleep 0.1
  done
  pulse_pid=$(cat "$work/xdg/pulse/pid" 2>/dev/null || true)
  [ -n "$pulse_pid" ]
}
pulse_down() {
  [ -n "$pulse_pid" ] || return 0
  kill "$pulse_pid" 2>/dev/null || true
  local i
  for i in $(seq 50); do kill -0 "$pulse_pid" 2>/dev/null || break; sleep 0.1; done
  pulse_pid=""
}
# The same on a private PipeWire: the daemon, its session manager (WirePlumber, which links the
# streams; it wants a D-Bus session bus, so one of our own) and its PulseAudio server
# (pipewire-pulse), every one with its runtime, config and state under $work. The null sink is
# a node of the daemon's own, so it is there before the first client connects, as
# pulseaudio's --load makes it; the device monitors are off, so no real device is opened.
pipewire_config() {
  local c=$work/pw-home/.config
  mkdir -p "$c/pipewire/pipewire.conf.d" "$c/wireplumber/main.lua.d" "$c/wireplumber/bluetooth.lua.d"
  cat > "$c/pipewire/pipewire.conf.d/bench-null-sink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = v
      node.description = "bench null sink"
      media.class = Audio/Sink
      audio.position = [ MONO ]
      audio.rate = 48000
      monitor.channel-volumes = true
    }
  }
]
CONF
  printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    > "$c/wireplumber/main.lua.d/90-bench-no-devices.lua"
  printf 'bluez_monitor.enabled = false\n' > "$c/wireplumber/bluetooth.lua.d/90-bench-no-devices.lua"
}
pipewire_up() {
  [ -d "$work/pw-home" ] || pipewire_config
  local env="env -i PATH=$PATH HOME=$work/pw-home XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/pw-home/.config
    XDG_STATE_HOME=$work/pw-home/.state XDG_DATA_HOME=$work/pw-home/.data DBUS_SESSION_BUS_ADDRESS=unix:path=$work/xdg/bus"
  local i
  $env dbus-daemon --session --address="unix:path=$work/xdg/bus" --nofork --nopidfile >> "$work/pw-dbus.log" 2>&1 &
  pipewire_pids="$!"
  for i in $(seq 50); do [ -S "$work/xdg/bus" ] && break; sleep 0.1; done
  $env pipewire >> "$work/pipewire.log" 2>&1 &
  pipewire_pids="$! $pipewire_pids"
  for i in $(seq 50); do [ -S "$work/xdg/pipewire-0" ] && break; sleep 0.1; done
  $env wireplumber >> "$work/wireplumber.log" 2>&1 &
  pipewire_pids="$! $pipewire_pids"
  $env pipewire-pulse >> "$work/pipewire-pulse.log" 2>&1 &
  pipewire_pids="$! $pipewire_pids"
  # Up once the PulseAudio server answers and the session manager has made the sink the default.
  # Not asked before its socket is there: a client makes the server's directory if it is not,
  # and pipewire-pulse then fails to start, finding it made.
  for i in $(seq 100); do
    [ -S "$work/xdg/pulse/native" ] && XDG_RUNTIME_DIR=$work/xdg pactl get-default-sink 2>/dev/null | grep -qx v && return 0
    sleep 0.1
  done
  return 1
}
# Ends them in the order a user's session does: the PulseAudio server first, the bus last.
pipewire_down() {
  local p i
  for p in $pipewire_pids; do
    kill "$p" 2>/dev/null || true
    for i in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  pipewire_pids=""
}
# The recorder runs real-time where it may (as the server's own threads do), so a sample it
# misses is not taken for the player's; it asks a 10 ms latency, a player's sink would not
# run in shorter blocks for it.
record_tone() {
  local rt=""
  chrt -r 1 true 2>/dev/null && rt="chrt -r 20"
  XDG_RUNTIME_DIR=$work/xdg $rt $score record "$work/tone.raw" "$work/tone.base" \
    parec -d v.monitor --format=s16le --rate=48000 --channels=1 --latency-msec=10 &
}
# The times the player's stream ran dry, as the server's log tells them (one at the end of
# each send is the stream left to play silence when idle).
# PipeWire's pulse server does not log them.
underruns() {
  if [ "$tone_server" = pulse ]; then grep -ac "nderrun of 'side tone'" "$work/pulse.log" 2>/dev/null || true; else echo 0; fi
}
bench_tone() {
  local wpm=$1 cond=$2 sends=$3 restart=${4:-0}
  mkdir -p "$work/xdg"
  chmod 700 "$work/xdg"
  "${tone_server}_up" || { echo "tone: the $tone_server server does not start here"; "${tone_server}_down"; return 0; }
  rm -f "$work/key.log" "$work/stamps.trovik" "$work/pid" "$work/tone.raw" "$work/tone.base"
  write_config "$wpm"
  record_tone
  local rec_pid=$!
  wait_until recording
  # busy-nort: trovik without a real-time class, as a user without RLIMIT_RTPRIO or rtkit.
  local caps="" load=$cond
  if [ "$cond" = busy-nort ]; then
    load=busy
    command -v setpriv >/dev/null && caps="setpriv --bounding-set=-sys_nice"
  fi
  local dry=0
  t new-window -d -t b -n main -c "$work" \
    "sh -c 'echo \$\$ > $work/pid; ulimit -r 0 2>/dev/null; exec $caps env XDG_RUNTIME_DIR=$work/xdg TERM=tmux-256color LANG=C.UTF-8 \
     TROVIK_LPT1=$device TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=pulse ${BENCH_TONE_ENV:-} \
     TROVIK_KEY_LOG=$work/key.log LD_PRELOAD=$work/stamp.so STAMP_SHIM_DEVICE=$device \
     STAMP_SHIM_LOG=$work/stamps.trovik ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 $trovik'"
  wait_until pane_ready
  sleep 0.5
  start_load "$load"
  local r s0 t0
  s0=$(steal_ticks)
  t0=$(now_ns)
  for r in $(seq "$sends"); do
    [ "$r" -gt 1 ] && sleep 1.2
    if [ "$restart" = 1 ] && [ "$r" = $((sends / 2 + 1)) ]; then
      # The sound server goes and comes back between two sends: the tone must be back by the
      # next send. parec goes with it and is started again.
      kill "$rec_pid" 2>/dev/null || true
      wait "$rec_pid" 2>/dev/null || true
      dry=$(underruns)
      "${tone_server}_down"
      "${tone_server}_up" || { echo "tone: the $tone_server server does not come back"; break; }
      mv "$work/tone.raw" "$work/tone1.raw"
      mv "$work/tone.base" "$work/tone1.base"
      record_tone
      rec_pid=$!
      wait_until recording
      sleep 1
    fi
    t send-keys -t b:main F1
    wait_until sends_done "$r"
  done
  sleep 0.5
  local steal
  steal=$(steal_percent "$s0" "$(steal_ticks)" $(($(now_ns) - t0)))
  stop_load
  kill "$rec_pid" 2>/dev/null || true
  wait "$rec_pid" 2>/dev/null || true
  t kill-window -t b:main
  dry=$((dry + $(underruns)))
  "${tone_server}_down"
  local unit
  unit=$(trovik_unit "$wpm")
  # After a restart only the sends after it are in the recording.
  tone_counted=$sends
  [ "$restart" = 1 ] && tone_counted=$((sends - sends / 2))
  local label="tone $cond $wpm"
  [ "$restart" = 1 ] && label="tone restart $wpm"
  [ "$tone_server" = pipewire ] && label="tone pw-${label#tone }"
  echo "$label $($score tone "$work/tone.raw" "$work/tone.base" "$work/stamps.trovik" "$unit") $(decoded "$work/tone.raw") $tone_counted $dry $steal" >> "$results"
  if [ -n "${BENCH_KEEP_WORK:-}" ]; then
    cp "$work/tone.raw" "$work/${label// /-}.raw"
    cp "$work/tone.base" "$work/${label// /-}.base"
    cp "$work/stamps.trovik" "$work/${label// /-}.stamps"
  fi
}

# How many times the exact message is in the recording, read by multimon-ng's morse decoder.
# Its speed range ends below this keyer's faster speeds, so sox first slows the audio (and the
# tone with it) to at most 20 wpm.
decoded() {
  command -v multimon-ng >/dev/null && command -v sox >/dev/null || { echo "-"; return 0; }
  local slow
  slow=$(awk -v w="$wpm" 'BEGIN { f = 20 / w; if (f > 1) f = 1; printf "%.4f", f }')
  sox -q -t raw -r 48000 -e signed -b 16 -c 1 "$1" -t raw -r 22050 -e signed -b 16 -c 1 "$work/slow.raw" speed "$slow" 2>/dev/null ||
    { echo "-"; return 0; }
  # The decoder drops some word gaps: the texts are compared without spaces.
  multimon-ng -q -t raw -a MORSE_CW "$work/slow.raw" 2>/dev/null | tr -d '\n ' > "$work/decoded.txt" || true
  grep -o "$(printf '%s' "$message" | tr -d ' ')" "$work/decoded.txt" | wc -l
}

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs, $(uname -r)"
echo "$("$trovik" --ports | grep -i 'timing\|idle cpus' || true)"
{ [ "${BENCH_ONLY:-}" = tone ] || [ "$quick_tone" = 1 ]; } && conditions=""
case " $conditions " in
  *"-rtkit "*)
    mkdir "$work/rtkit"
    if start_private_bus "$work/rtkit" && start_private_rtkit "$work/rtkit" "$(cd "$build" && pwd)/test_polkit_authority"; then
      rtkit_bus=$DBUS_SYSTEM_BUS_ADDRESS
      echo "rtkit: $(prlimit --rtprio=0:0 setpriv --bounding-set=-sys_nice "$trovik" --ports | grep -i 'timing' || true)"
    else
      echo "rtkit conditions skipped: $private_rtkit_error"
      conditions=$(echo "$conditions" | sed 's/[a-z]*-rtkit//g')
    fi
    unset DBUS_SYSTEM_BUS_ADDRESS  # the bus is for that condition's trovik only
    ;;
esac
case " $conditions " in
  *" build "* | *" build-rtkit "*)
    prepare_build_load || { echo "build load: the tree does not configure: $(tail -n 3 "$work/build-load/configure.log")"; exit 1; } ;;
esac
for cond in $conditions; do
  for wpm in $speeds; do
    bench_trovik "$wpm" "$cond"
    # cwdaemon only beside the runs where trovik runs as it does: no real-time class, CPUs let sleep.
    case $cond in quiet | busy | build) ;; *) continue ;; esac
    if [ "$quick" = 0 ] && [ "${BENCH_PEER:-on}" != off ] && [ "$device" != none ] && command -v cwdaemon >/dev/null; then
      bench_cwdaemon "$wpm" "$cond"
    fi
  done
done
echo "Load after keying: $(cut -d' ' -f1-3 /proc/loadavg)"
# Each rtkit condition's trovik asks at start and at each send: a refusal would show here.
[ -n "$rtkit_bus" ] && echo "rtkit granted $(grep -c 'Successfully made thread' "$work/rtkit/rtkit.out"), refused $(grep -ci 'denying\|refus' "$work/rtkit/rtkit.out")"
# One more than 20: the decoder learns the speed on the first letters it hears.
tone_sends=${BENCH_TONE_SENDS:-21}
case ${BENCH_TONE_SERVER:-pulse} in
  both) tone_servers="pulse pipewire" ;;
  pipewire) tone_servers=pipewire ;;
  none) tone_servers="" ;;
  *) tone_servers=pulse ;;
esac
for tone_server in $tone_servers; do
  [ "$quick" = 0 ] && [ "$device" != none ] && command -v parec >/dev/null || break
  case $tone_server in
    pulse) command -v pulseaudio >/dev/null || continue ;;
    pipewire) command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null && command -v dbus-daemon >/dev/null ||
      { echo "tone: PipeWire skipped (needs pipewire, pipewire-pulse, wireplumber, dbus-daemon)"; continue; } ;;
  esac
  if [ "$quick_tone" = 1 ]; then
    bench_tone 35 quiet 1
    continue
  fi
  for cond in ${BENCH_TONE_CONDITIONS:-quiet busy busy-nort restart}; do
    wpm=35
    if [ "$cond" = restart ]; then bench_tone 35 quiet 4 1; else bench_tone "$wpm" "$cond" "$tone_sends"; fi
  done
  echo "Load after tone ($tone_server): $(cut -d' ' -f1-3 /proc/loadavg)"
done

# The table, then trovik/cwdaemon from the same shim.
echo
printf '%-9s %-12s %3s %-6s %9s %9s %9s %9s %5s %5s %6s %6s\n' program condition wpm source median_ms p99_ms max_ms len_err% n sends cpu% steal%
awk '$1 != "idle" && $1 != "tone" { printf "%-9s %-12s %3s %-6s %9s %9s %9s %9s %5s %5s %6s %6s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12 }' "$results"
awk '$1 == "idle" { printf "trovik idle: %s%% of one core\n", $3 }' "$results"
if grep -q '^tone' "$results"; then
  echo
  printf '%-9s %3s %10s %8s %8s %8s %8s %6s %5s %6s %8s %4s %6s  %s\n' tone wpm mark_p99 lat_med lat_p99d lat_min lat_max edges keys step decoded dry steal% first_mark_err_ms
  awk '$1 == "tone" { printf "%-9s %3s %10s %8s %8s %8s %8s %6s %5s %6s %8s %4s %6s  %s\n", $2, $3, $4, $5, $12, $6, $7, $9, $10, $11, $13 "/" $14, $15, $16, $8 }' "$results"
fi
awk '$4 == "shim" { key = $2 " " $3; if ($1 == "trovik") { tm[key] = $5; tp[key] = $6 } else { cm[key] = $5; cp[key] = $6 } }
     END { for (k in cm) if (k in tm && cm[k] > 0 && cp[k] > 0)
             printf "trovik/cwdaemon %s wpm: median %.3f, p99 %.3f\n", k, tm[k] / cm[k], tp[k] / cp[k] }' "$results" | sort
if [ "$quick_tone" = 1 ]; then
  grep -q '^tone' "$results" || { echo "SKIP: no side tone run here (needs $tone_servers, parec and a private mount namespace)"; exit 77; }
  # Heard: the tone's first mark begins within 100 ms of the key's, nothing sounds before it,
  # and there are at least as many 750 Hz marks as key marks. Every edge on time is not asked:
  # with every CPU busy PipeWire's pulse server drops whole quanta of the stream (silences
  # inside marks).
  awk '$1 == "tone" && $9 != $10 { print "note: " $9 " of " $10 " key edges heard on time (a busy machine?)" }' "$results"
  python3 - "$root/scripts" "$work" <<'PY' || { echo "the side tone was not heard"; exit 1; }
import sys
sys.path.insert(0, sys.argv[1])
import score_keying
work = sys.argv[2]
tone, _, _ = score_keying.tone_edges(work + "/tone.raw")
first = score_keying.sample_times(work + "/tone.base", [tone[0][0] * score_keying.RATE])[0] if tone else float("nan")
keys = [t / 1e3 for t in score_keying.dtr_edges(work + "/stamps.trovik")]
marks = sum(1 for _, rising in tone if rising)
late = first - keys[0] if keys else float("nan")
print("tone marks %d, key marks %d, first tone %.1f ms after the key" % (marks, len(keys) // 2, 1e3 * late))
sys.exit(0 if keys and tone and tone[0][1] and 0 <= late < 0.1 and marks >= len(keys) // 2 else 1)
PY
  exit 0
fi
# The quick run proves the script end to end: it must have scored a send.
awk '($4 == "keylog" && $10 >= 1) || $1 == "tone" { ok = 1 } END { exit ok ? 0 : 1 }' "$results" || { echo "no send was scored"; exit 1; }
