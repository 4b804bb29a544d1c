#!/bin/sh
# The terminal window closed under trovik, run from an interactive shell: the kernel's hangup,
# the shell's hangup and trovik's own lost-terminal hangup arrive close together. Every try
# must keep the settings changed before (speed up twice: 40 -> 42), released key line, and no
# temporary configuration file. Tried idle and in the middle of a send, TRIES times each
# (default 20), each on a new private tmux server whose whole server is killed.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
tries=${TRIES:-20}

# Mostly dashes, so the send lasts; ">" raises the serial number 41 to 42 as it starts.
message="> 0000000000 0000000000 0000000000 0000000000"

speed_box_shows() { pane | grep -q "42"; }

# how: idle or send. Prints one line per try; fails at the first lost setting.
try_once() {
  how=$1
  n=$2
  new_case "terminal closed while $how, try $n"
  write_config "$work/trovik.cfg" "$message" 41
  case $how in
    idle) write_config "$work/expected.cfg" "$message" 41 ;;
    send) write_config "$work/expected.cfg" "$message" 42 ;;
  esac
  sed -i '12s/^40/42/' "$work/expected.cfg"

  start_tmux "env -i PATH='$PATH' HOME='$work' HISTFILE=/dev/null PS1='$ ' $(trovik_env off) bash --norc --noprofile -i" "$work"
  wait_for_text '$'
  shell_pid=$(t display -p -t f:main '#{pane_pid}')
  t send-keys -t f:main -l "'$trovik'"
  t send-keys -t f:main Enter
  wait_for_text "[TROVIK v. 1.1.4]"
  pid=$(children_of "$shell_pid")
  [ -n "$pid" ] || fail "no trovik process under the shell"

  t send-keys -t f:main Up
  t send-keys -t f:main Up
  wait_until "the speed box to show 42" speed_box_shows
  if [ "$how" = send ]; then
    t send-keys -t f:main F1
    wait_until "the send to be under way" key_log_has_lines 6
  fi
  t kill-server
  wait_until "trovik to end" process_ended "$pid"

  cmp -s "$work/trovik.cfg" "$work/expected.cfg" ||
    fail "trovik.cfg lost the settings: $(sed -n '12p;15p' "$work/trovik.cfg" | tr -d '\r' | tr '\n' ' ')"
  leftover=$(ls "$work" | grep '^trovik\.cfg\.' || true)
  [ -z "$leftover" ] || fail "temporary configuration file left behind: $leftover"
  if [ -s "$work/key.log" ]; then
    key_log_ends_released || fail "the key line was not left released"
  fi
}

# Each try in a subshell of its own, so a failed try is counted and the next one still runs.
failed=0
for how in idle send; do
  kept=0
  n=1
  while [ "$n" -le "$tries" ]; do
    if (trap end_case EXIT; try_once "$how" "$n"); then kept=$((kept + 1)); fi
    n=$((n + 1))
  done
  echo "$how: $kept/$tries closed terminals kept the settings, released the key line, left no temporary file"
  [ "$kept" = "$tries" ] || failed=1
done
[ "$failed" = 0 ] || { echo "FAIL"; exit 1; }
echo "ok"
