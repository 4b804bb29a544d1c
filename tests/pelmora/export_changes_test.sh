#!/bin/sh
# An export that another program shrinks or grows while pelmora reads it.
#
# The split takes size div 42 lines, the size measured when it opens the export, and stops
# early when the export ends before that many complete lines were read: short lines make
# fewer complete lines than size div 42 anyway, so an end there is not an error. So:
# - shrunk: the run ends normally (status 0) with the complete lines pelmora could still read:
#   those before the new end, or, when the cut lies in what it had already read, those it had
#   read. A line cut in two is dropped, like any short line.
# - grown: the run ends normally with exactly the lines the export held when the split opened
#   it; nothing appended is taken, not even the rest of a torn last line.
# Either way the 36 files are those of a clean run on the part of the export that was taken,
# and pelmora itself changes nothing in the export.
#
# pelmora stops itself once its split has created the first bucket file (so it has sized the
# export), its position in the export is read from /proc, the export is changed, and it goes
# on.
#
#   sh export_changes_test.sh PELMORA GEN_EXPORT BUILD_KIND STOP_SHIM
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")

# Batches of 5 lines, chunks of 3: the split writes the 36 files every 5 lines, and with
# 40,000 lines it is long enough to be caught while it reads (8000 took only milliseconds
# once the files stayed open). Frequencies in bands only, so that the reference run with
# ample memory gives the same files.
budget=PELMORA_FREE_MEMORY=240
LINES=40000

# One export line of a call sign bucket 0 never gets from the generator.
grown_line() { printf '%-10s%-6s%-6s%-5s%-13s\r\n' 01-Jan-24 1200 14.200 CW "0GROW$1"; }

# The changes; each sets taken_bytes, the size of the part of the original export whose
# complete lines the run must take. pos is pelmora's position in the export, size its size.
beyond_read() { echo $((((pos + 41) / 42 + 500) * 42)); }
cut_at_a_line_end() {
  taken_bytes=$(beyond_read)
  truncate -s "$taken_bytes" "$export"
}
cut_inside_a_line() {
  taken_bytes=$(($(beyond_read) + 20))
  truncate -s "$taken_bytes" "$export"
}
cut_to_nothing() {
  taken_bytes=$pos
  truncate -s 0 "$export"
}
append_lines() {
  taken_bytes=$size
  i=0
  while [ "$i" -lt 1000 ]; do grown_line "$i"; i=$((i + 1)); done >> "$export"
}
complete_the_torn_line_and_append() {
  taken_bytes=$size
  grown_line X | tail -c 12 >> "$export"
  append_lines
}

# name | the export's end before the change (whole lines, or a torn line of 30 bytes) | change
while IFS='|' read -r name ending change <&3; do
  new_case "$name"
  export=$work/disk/EXPORT.TXT
  generate_export "$export" "$LINES" 3 --bands-only
  [ "$ending" = whole ] || grown_line T | head -c 30 >> "$export"
  cp "$export" "$work/res/original"

  start_pelmora_stopping_at 0.TXT "$export" "$budget"
  fd=$(open_fd_of "$pid" "$export")
  [ -n "$fd" ] || fail "pelmora was not caught in its split"
  pos=$(fd_position "$pid" "$fd")
  size=$(stat -c %s "$export")
  [ "$pos" -lt $((size - 600 * 42)) ] || fail "pelmora was caught too late in its split (at $pos of $size bytes)"
  $change
  cp "$export" "$work/res/changed"
  go_on
  finish_pelmora
  expect_clean_end
  cmp -s "$export" "$work/res/changed" || fail "pelmora changed the export"

  mkdir "$work/res/ref"
  head -c "$taken_bytes" "$work/res/original" > "$work/res/ref/EXPORT.TXT"
  run_pelmora "$work/res/ref/EXPORT.TXT"
  [ "$status" -eq 0 ] || fail "the reference run failed with $status"
  expect_same_lookup_files "$work/disk/EXPORT" "$work/res/ref/EXPORT"
  echo "ok: caught at byte $pos; took $(lookup_lines "$work/disk/EXPORT") lines, as a clean run on $taken_bytes bytes does"
done 3<<'EOF'
shrunk to a line end beyond what pelmora has read|whole|cut_at_a_line_end
shrunk inside a line beyond what pelmora has read|whole|cut_inside_a_line
shrunk to nothing, below what pelmora has read|whole|cut_to_nothing
grown by whole lines|whole|append_lines
grown after a torn last line, which the growth completes|torn|complete_the_torn_line_and_append
EOF
echo "PASS"
