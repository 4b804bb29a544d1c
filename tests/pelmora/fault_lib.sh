# Shared by the pelmora fault scripts: a fresh directory per case, a private mount namespace,
# a background run that can be caught in a given phase, and the checks on what a run left.
# Sourced, not run.
#
# A fault "half way" is made while pelmora is stopped (SIGSTOP) at a point it has reached:
# it stops itself right after a given file appears (stop_shim.cpp, preloaded), or the
# script stops it once it has read far enough into the export. While it is stopped the script
# looks at its open files in /proc, makes the fault and lets it go on, so the outcome does not
# depend on how fast anything runs. Every wait has only a generous limit that turns a hang
# into a failure.

. "$(dirname "$0")/../test_lib.sh"

case_prefix=pelmora-fault
pid=""  # the pelmora running in the background, if any

stop_case() {
  [ -n "$pid" ] || return 0
  kill -s KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# A case's $work holds disk/ (where the export and its output directory go) and res/ (the
# run's standard output and error, and reference runs), which no check looks into.
case_started() { mkdir "$work/disk" "$work/res"; }
dump_case() { show_tails 5 res/stdout res/stderr; }

# A tmpfs on $1, or a skip when none can be mounted.
mount_tmpfs() {
  mounts_are_private || fail "the mount namespace is not private"
  mount -t tmpfs -o size=64m,mode=0755 tmpfs "$1" 2>/dev/null || skip "cannot mount a tmpfs here"
  case_mounts="$1 $case_mounts"
}

# 4096-byte pages in use on the file system of $1.
pages_used() { stat -f -c '%b %f' "$1" | { read -r total free; echo $((total - free)); }; }
# Pages a file of $1 bytes takes on a tmpfs.
pages_of() { echo $((($1 + 4095) / 4096)); }

# Shrinks the tmpfs on $1 so that exactly $2 more pages fit.
leave_room() {
  used=$(pages_used "$1")
  mount -o remount,size=$(((used + $2) * 4096)) "$1"
  [ "$(stat -f -c %f "$1")" -eq "$2" ] || fail "the tmpfs on $1 did not get $2 free pages"
}

# Writes $2 lines of the generator's export with seed $3 (and $4, say --bands-only) to $1.
generate_export() {
  "$gen_export" "$2" "$3" ${4:-} > "$1" || fail "gen_export $2 $3 failed"
}

# Starts pelmora in the background on export $1 with the environment settings $2 (say
# PELMORA_FREE_MEMORY=144, or nothing) and the options in $pelmora_options (say --page);
# sets pid. Headless: no terminal on either side.
start_pelmora() {
  env -u PELMORA_FREE_MEMORY $2 "$pelmora" ${pelmora_options:-} "$1" 1 1 < /dev/null > "$work/res/stdout" 2> "$work/res/stderr" &
  pid=$!
}

# The stop shim, the fourth argument of every pelmora fault script.
stop_shim=${4:+$(absolute "$4")}

# Starts pelmora as start_pelmora does on export $2 with settings $3, but it stops itself
# right after a file named $1 appears (created, or renamed to that name); returns once it is
# stopped. Fails when it ends without having made that file.
start_pelmora_stopping_at() {
  [ -n "$stop_shim" ] || fail "no stop shim given"
  start_pelmora "$2" "${3:-} LD_PRELOAD=$stop_shim STOP_SHIM_NAME=$1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  wait_until_stopped "$1 to appear"
}

# Waits until the background pelmora is stopped; fails at once when it ends instead.
wait_until_stopped() {
  i=0
  until process_stopped "$pid"; do
    process_ended "$pid" && fail "pelmora ended before $1"
    i=$((i + 1))
    [ "$i" -le 3000 ] || fail "gave up waiting for $1"
    sleep 0.01
  done
}

# Waits for the background pelmora to end; sets status.
finish_pelmora() {
  status=0
  wait "$pid" || status=$?
  pid=""
}

# Runs pelmora to its end on export $1 with settings $2; sets status.
run_pelmora() {
  start_pelmora "$1" "${2:-}"
  finish_pelmora
}

# Stops the background pelmora and waits until it is stopped; fails when it has ended.
stop_pelmora() {
  kill -s STOP "$pid"
  n=0
  until [ "$(process_state "$pid")" = T ]; do
    case $(process_state "$pid") in Z | X) fail "pelmora ended before it could be stopped" ;; esac
    n=$((n + 1))
    [ "$n" -lt 100000 ] || fail "pelmora did not stop"
  done
}

go_on() { kill -s CONT "$pid"; }

# Fails unless the stopped pelmora is in phase $1 of its run on export $2: "split" while it
# holds the export open, "sort" or "merge" once it has closed it.
expect_caught_in() {
  export_fd=$(open_fd_of "$pid" "$2")
  case $1 in
    split) [ -n "$export_fd" ] || fail "pelmora was not caught in its split" ;;
    *) [ -z "$export_fd" ] || fail "pelmora was not caught in its sort" ;;
  esac
}

# True when the terminal $1 holds typed bytes no program has read yet.
input_waiting() {
  python3 -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
waiting = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
sys.exit(0 if waiting > 0 else 1)' "$1"
}

# The descriptor number under which process $1 holds file $2 open, or nothing.
open_fd_of() {
  for f in /proc/"$1"/fd/*; do
    if [ "$(readlink "$f" 2>/dev/null)" = "$2" ]; then
      echo "${f##*/}"
      return 0
    fi
  done
}

# The file offset of descriptor $2 of process $1.
fd_position() { awk '$1 == "pos:" { print $2 }' "/proc/$1/fdinfo/$2"; }

# Everything under $work but res/ and the output directory's plain files (its top-level
# regular files, not hidden), as "path type mode size mtime [sha256]" lines: the run may
# only make, change and delete those, and change the directory's own time.
snapshot() {
  (cd "$work" && find . -path ./res -prune -o -printf '%P %y %m %s %T@\n') | LC_ALL=C sort |
    grep -Ev "^disk/$1( d |/[^./][^/]* f )" |
    while read -r path type rest; do
      sum=""
      [ "$type" != f ] || sum=$(sha256sum < "$work/$path" | cut -c1-64)
      echo "$path $type $rest $sum"
    done
}

# Records the snapshot for output directory $1 before a run.
snapshot_before() { snapshot "$1" > "$work/res/before"; }

# Fails unless nothing but the plain files of output directory $1 changed since snapshot_before.
expect_untouched_outside() {
  snapshot "$1" > "$work/res/after"
  diff "$work/res/before" "$work/res/after" > "$work/res/diff" ||
    fail "the run touched things outside its output directory: $(head -n 6 "$work/res/diff")"
}

# Fails unless the run ended in the I/O error stop with error number $1 and one line
# "Runtime error NNN at PLACE." whose place is one of the shell patterns after it.
expect_io_error_stop() {
  number=$1
  shift
  [ "$status" -eq "$number" ] || fail "exit status $status, expected $number"
  [ ! -s "$work/res/stderr" ] || fail "unexpected standard error: $(head -n 2 "$work/res/stderr")"
  [ "$(wc -l < "$work/res/stdout")" -eq 1 ] || fail "standard output is not one line"
  line=$(cat "$work/res/stdout")
  prefix=$(printf 'Runtime error %03d at ' "$number")
  place=${line#"$prefix"}
  [ "$place" != "$line" ] || fail "not the I/O error stop $number: $line"
  for pattern in "$@"; do
    case $place in $pattern) echo "ok: $line"; return 0 ;; esac
  done
  fail "unexpected place: $line"
}

# Fails unless the run ended normally: status 0, nothing on either output.
expect_clean_end() {
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(head -n 1 "$work/res/stdout")"
  [ ! -s "$work/res/stdout" ] || fail "unexpected standard output: $(head -n 2 "$work/res/stdout")"
  [ ! -s "$work/res/stderr" ] || fail "unexpected standard error: $(head -n 2 "$work/res/stderr")"
}

BUCKET_NAMES="0 1 2 3 4 5 6 7 8 9 A B C D E F G H I J K L M N O P Q R S T U V W X Y Z"

# Fails unless directory $1 holds the 36 lookup files.
expect_all_buckets() {
  for c in $BUCKET_NAMES; do [ -f "$1/$c.TXT" ] || fail "$1/$c.TXT is missing"; done
}

# Fails unless directories $1 and $2 hold the same 36 lookup files and nothing else.
expect_same_lookup_files() {
  expect_all_buckets "$1"
  [ "$(ls -A "$1" | wc -l)" -eq 36 ] || fail "$1 holds more than the 36 files: $(ls -A "$1" | tr '\n' ' ')"
  for c in $BUCKET_NAMES; do cmp -s "$1/$c.TXT" "$2/$c.TXT" || fail "$1/$c.TXT differs from $2/$c.TXT"; done
}

# The number of 46-byte lines in the 36 files of directory $1.
lookup_lines() { cat "$1"/?.TXT | wc -c | { read -r bytes; echo $((bytes / 46)); }; }
