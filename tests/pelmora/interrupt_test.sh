#!/bin/sh
# Stopping pelmora: SIGINT, SIGTERM and SIGHUP, in the middle of a large external merge and
# during the split, and Ctrl+C typed in its window on a real terminal (tmux), where the
# terminal in raw mode delivers it as a key, not a signal. Each must end the run with
# 128 + the signal number (130 for Ctrl+C), remove the run files temp1.txt to temp3.txt (and
# the search page index's calls.tmp1, calls.tmp2 and calls.idx.tmp), leave
# nothing but the 36 files' names in the output directory, never touch the export, and give
# the terminal back.
#
# Every case freezes pelmora (SIGSTOP) at a point it has reached: it stops itself right after
# a run file or a bucket file appears (stop_shim.cpp), or the script stops it once it has
# read far enough. The signal (or the key) is sent while it is frozen, so it lands at that
# point whatever the speed; the time from letting it go on to its end is printed (a figure,
# not a check).
#
#   sh interrupt_test.sh PELMORA GEN_EXPORT BUILD_KIND STOP_SHIM
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"

# 144 bytes give chunks of one line: a bucket of thousands of lines is thousands of runs,
# merged through temp2.txt in passes and then into temp3.txt.
budget=PELMORA_FREE_MEMORY=144
lines=20000

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Fails unless directory $1 holds only names of lookup files (some may be missing).
expect_only_lookup_names() {
  for f in "$1"/* "$1"/.[!.]*; do
    [ -e "$f" ] || continue
    case ${f##*/} in [0-9A-Z].TXT) ;; *) fail "$1 holds ${f##*/}" ;; esac
  done
}

# name | signal | its number | the file whose appearance freezes pelmora | phase | lines |
#   memory setting (- for none: chunks of 8000 lines, buckets sorted on several threads)
while IFS='|' read -r name sig number trigger phase case_lines case_budget <&3; do
  new_case "$name"
  disk=$work/disk
  generate_export "$disk/EXPORT.TXT" "$case_lines" 5
  cp "$disk/EXPORT.TXT" "$work/res/original"
  [ "$case_budget" != - ] || case_budget=""

  start_pelmora_stopping_at "$trigger" "$disk/EXPORT.TXT" "$case_budget"
  expect_caught_in "$phase" "$disk/EXPORT.TXT"
  kill -s "$sig" "$pid"
  start=$(now_ms)
  go_on
  finish_pelmora
  took=$(($(now_ms) - start))
  [ "$status" -eq "$number" ] || fail "exit status $status, expected $number"
  [ ! -s "$work/res/stdout" ] || fail "unexpected standard output: $(head -n 2 "$work/res/stdout")"
  for temp in temp1.txt temp2.txt temp3.txt; do
    [ ! -e "$disk/EXPORT/$temp" ] || fail "$temp was left behind"
  done
  expect_only_lookup_names "$disk/EXPORT"
  cmp -s "$disk/EXPORT.TXT" "$work/res/original" || fail "the export changed"
  echo "ok: SIG$sig at $trigger ended the run in $took ms with $status"
done 3<<'EOF'
SIGINT in the middle of a merge|INT|130|temp3.txt|merge|20000|PELMORA_FREE_MEMORY=144
SIGTERM in a merge pass through temp2|TERM|143|temp2.txt|merge|20000|PELMORA_FREE_MEMORY=144
SIGHUP during the split|HUP|129|0.TXT|split|20000|PELMORA_FREE_MEMORY=144
SIGINT while a bucket is merged on several threads|INT|130|temp3.txt|merge|400000|-
EOF

# With --page, in a merge pass of the index's prefixed forms: about 200 of them sorted two at a
# time are a hundred runs, merged in passes from calls.tmp1 into calls.tmp2 while calls.idx.tmp
# waits for them. The stop removes all three; the lookup files were done before.
new_case "SIGTERM in a merge pass of the search page's index"
disk=$work/disk
generate_export "$disk/EXPORT.TXT" 20000 5
pelmora_options=--page start_pelmora_stopping_at calls.tmp2 "$disk/EXPORT.TXT" "$budget"
for temp in calls.tmp1 calls.idx.tmp; do
  [ -e "$disk/EXPORT/$temp" ] || fail "$temp was not there when calls.tmp2 appeared"
done
kill -s TERM "$pid"
go_on
finish_pelmora
[ "$status" -eq 143 ] || fail "exit status $status, expected 143"
expect_only_lookup_names "$disk/EXPORT"
[ "$(ls "$disk/EXPORT" | wc -l)" -eq 36 ] || fail "not all 36 lookup files are there"
echo "ok: SIGTERM in the index's merge removed its run files"

new_case "SIGINT during the search for the first CR of a sparse gigabyte"
disk=$work/disk
truncate -s 1G "$disk/EXPORT.TXT" || skip "cannot make a sparse file here"
generate_export "$work/res/lines" 100 5
cat "$work/res/lines" >> "$disk/EXPORT.TXT"
start_pelmora "$disk/EXPORT.TXT" ""
# Frozen once it has read past the first 64 MB of zeros, far from the first CR.
fd=""
wait_until "pelmora's export open" sh -c "ls -l /proc/$pid/fd 2>/dev/null | grep -q EXPORT.TXT"
fd=$(open_fd_of "$pid" "$disk/EXPORT.TXT")
wait_until "64 MB read" sh -c "[ \$(awk '\$1 == \"pos:\" { print \$2 }' /proc/$pid/fdinfo/$fd) -gt 67108864 ]"
stop_pelmora
pos=$(fd_position "$pid" "$fd")
kill -s INT "$pid"
start=$(now_ms)
go_on
finish_pelmora
took=$(($(now_ms) - start))
[ "$status" -eq 130 ] || fail "exit status $status, expected 130"
expect_only_lookup_names "$disk/EXPORT"
echo "ok: SIGINT at byte $pos of the zeros ended the run in $took ms with 130"

new_case "Ctrl+C in the window on a terminal"
disk=$work/disk
# Ten times the lines: the whole run of $lines takes a fraction of a second, too short for
# the wait below to see a run file while it exists.
generate_export "$disk/EXPORT.TXT" $((lines * 10)) 5
cp "$disk/EXPORT.TXT" "$work/res/original"
start_tmux "env $budget LD_PRELOAD=$stop_shim STOP_SHIM_NAME=temp1.txt ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 $pelmora $disk/EXPORT.TXT 17 6; echo \$? > $work/exit-code; exec sleep 600" "$work"
wait_for_text "Pelmora (Light)"
# The pane's shell runs pelmora as its one child; frozen once its first run file appears,
# it gets the key while frozen (raw mode: the byte waits in the terminal's input), then goes
# on once the byte is there.
shell_pid=$(t display-message -p -t f:main '#{pane_pid}')
wait_until "pelmora in the pane" sh -c "ps -o pid= --ppid $shell_pid | grep -q ."
pid=$(ps -o pid= --ppid "$shell_pid" | tr -d ' ')
wait_until_stopped "temp1.txt to appear"
pane_tty=$(t display-message -p -t f:main '#{pane_tty}')
t send-keys -t f:main C-c
wait_until "Ctrl+C in the terminal's input" input_waiting "$pane_tty"
start=$(now_ms)
go_on
pid=""
wait_until "pelmora's exit code" exit_code_written
took=$(($(now_ms) - start))
code=$(cat "$work/exit-code")
[ "$code" -eq 130 ] || fail "exit status $code, expected 130"
for temp in temp1.txt temp2.txt temp3.txt; do
  [ ! -e "$disk/EXPORT/$temp" ] || fail "$temp was left behind"
done
expect_only_lookup_names "$disk/EXPORT"
cmp -s "$disk/EXPORT.TXT" "$work/res/original" || fail "the export changed"
# The terminal is given back: the window is gone from the screen, and the pane's terminal is
# out of raw mode and its alternate screen.
! pane_has "Pelmora (Light)" || fail "the window is still on the screen: $(pane | head -n 8)"
[ "$(t display-message -p -t f:main '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on"
echo "ok: Ctrl+C ended the run within $took ms (polled every 0.1 s) with 130"
echo "PASS"
