#!/bin/sh
# The output directory swapped for a symbolic link in the middle of a run, once during the
# split and once during an external sort: the directory is renamed away and a link to another
# directory takes its name. Every file operation of the run goes through the directory it
# opened at the start, so the run must end normally in the renamed directory, with the files
# of a clean run, and write nothing through the link.
#
# pelmora stops itself right after a given file appears, the swap is made while it is
# stopped, then it goes on.
#
#   sh directory_swap_test.sh PELMORA GEN_EXPORT BUILD_KIND STOP_SHIM
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")

# 144 bytes give batches of 3 lines and chunks of 1, so both phases take long enough to be
# caught well before their end.
budget=PELMORA_FREE_MEMORY=144

# name | the file whose appearance starts the swap | the phase pelmora must be in
while IFS='|' read -r name trigger phase <&3; do
  new_case "$name"
  disk=$work/disk
  generate_export "$disk/EXPORT.TXT" 5000 4
  mkdir "$disk/elsewhere"

  start_pelmora_stopping_at "$trigger" "$disk/EXPORT.TXT" "$budget"
  expect_caught_in "$phase" "$disk/EXPORT.TXT"
  mv "$disk/EXPORT" "$disk/MOVED"
  ln -s elsewhere "$disk/EXPORT"
  go_on
  finish_pelmora
  expect_clean_end
  [ -z "$(ls -A "$disk/elsewhere")" ] || fail "written through the link: $(ls -A "$disk/elsewhere" | head -n 3)"

  mkdir "$work/res/ref"
  cp "$disk/EXPORT.TXT" "$work/res/ref/EXPORT.TXT"
  run_pelmora "$work/res/ref/EXPORT.TXT" "$budget"
  [ "$status" -eq 0 ] || fail "the reference run failed with $status"
  expect_same_lookup_files "$disk/MOVED" "$work/res/ref/EXPORT"
  echo "ok: the run ended in the directory it opened; nothing went through the link"
done 3<<'EOF'
during the split|0.TXT|split
during an external sort|temp1.txt|sort
EOF
echo "PASS"
