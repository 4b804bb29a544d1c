# Shared by the whole-program test scripts of both programs (the fault scripts and trovik's tmux
# end-to-end test): skip and fail, a fresh directory per case, polling with a deadline, process
# states from /proc, a private tmux server and a private mount namespace. Sourced, not run.
#
# After sourcing, a script may set case_prefix (how its case directories are named) and define
# what its cases add: case_started (after new_case made $work), stop_case (before end_case
# removes $work: end what the case started) and dump_case (what fail shows of a case). Every wait here has a generous deadline that only turns a hang
# into a failure; nothing here measures how fast a program is.

set -eu
unset TMUX  # our own tmux server, even when the tests themselves run inside tmux

skip() {
  echo "SKIP: $*"
  exit 77
}

case_started() { :; }
stop_case() { :; }
dump_case() { :; }

fail() {
  echo "FAIL: $*"
  [ -z "$work" ] || dump_case
  exit 1
}

# Shows the last $1 lines of each of the files named after it that the case has in $work.
show_tails() {
  n=$1
  shift
  for f in "$@"; do
    [ -f "$work/$f" ] || continue
    echo "--- $f:"
    tail -n "$n" "$work/$f"
  done
}

# The programs are run from other directories: make their paths absolute.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

work=""
sock=""
case_mounts=""  # mount points to take down before the directory goes

end_case() {
  [ -n "$work" ] || return 0
  stop_case
  [ ! -S "$sock" ] || t kill-server 2>/dev/null || true
  for m in $case_mounts; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  case_mounts=""
  # A pane's processes may still be on their way out and writing.
  i=0
  until rm -rf --one-file-system "$work" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 50 ] || { rm -rf --one-file-system "$work"; break; }
    sleep 0.1
  done
  work=""
}
trap end_case EXIT
trap 'exit 1' INT TERM HUP

case_prefix=test  # how a case's directory is named: say pelmora-fault

# Starts case $1 in a new directory $work.
new_case() {
  end_case
  echo "--- $1"
  work=$(mktemp -d "${TMPDIR:-/tmp}/$case_prefix.XXXXXX")
  sock="$work/tmux.sock"
  case_started
}

# Polls a shell condition every 0.1 s for up to 30 s.
wait_until() {
  what=$1
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ "$i" -le 300 ] || fail "gave up waiting for: $what"
    sleep 0.1
  done
}

# The state letter of process $1 from /proc (R, S, D, T, Z, ...), or X once it is gone. Read
# past the name in parentheses, which may hold blanks.
process_state() {
  s=X
  { read -r s < "/proc/$1/stat"; } 2>/dev/null || true
  s=${s##*) }
  echo "${s%% *}"
}
# Holds when process $1 has ended (gone, or a zombie nobody reaped yet).
process_ended() { case $(process_state "$1") in Z | X) return 0 ;; *) return 1 ;; esac; }
process_stopped() { [ "$(process_state "$1")" = T ]; }
sleeping_in_syscall() { [ "$(process_state "$1")" = S ]; }
# Pids whose parent is $1.
# cat, not awk, reads the files: awk gives up at the first process that ended meanwhile.
children_of() { cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$1" '$4 == p { print $1 }'; }

# The case's own tmux server, on a socket in $work.
t() { tmux -S "$sock" "$@"; }

# Starts the case's tmux server, session f, with one 80x25 window $3 (default main, the
# target f:main of the helpers below) running the shell command $1 in directory $2.
start_tmux() {
  cat > "$work/tmux.conf" <<'EOF'
set -g status off
set -g default-terminal tmux-256color
set -s exit-empty off
set -s escape-time 10
EOF
  t -f "$work/tmux.conf" new-session -d -s f -n "${3:-main}" -x 80 -y 25 -c "$2" "$1"
}

pane() { t capture-pane -p -t f:main 2>/dev/null || true; }
pane_has() { pane | grep -qF -- "$1"; }
wait_for_text() { wait_until "the pane to show: $1" pane_has "$1"; }
# The pane commands end with `echo $? > $work/exit-code`.
exit_code_written() { [ -s "$work/exit-code" ]; }

# Re-runs the calling script in a private mount namespace, or skips when none can be made.
in_private_mount_namespace() {
  [ "${FAULT_NAMESPACE:-}" = 1 ] && return 0
  command -v unshare >/dev/null 2>&1 || skip "unshare is not installed"
  unshare -m --propagation private true 2>/dev/null ||
    skip "no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)"
  FAULT_NAMESPACE=1 exec unshare -m --propagation private sh "$0" "$@"
}

# Mounts belong to this namespace only: refuse to go on when any could reach the host.
mounts_are_private() {
  ! awk '$5 == "/" || $5 == "/dev" || $5 == "/tmp" { print }' /proc/self/mountinfo | grep -q 'shared:'
}
