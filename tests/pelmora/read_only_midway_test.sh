#!/bin/sh
# pelmora's output directory and read-only mounts. Permission bits do not stop root, so the
# directory gets a read-only bind mount of itself in a private mount namespace.
#
# Made before the run, every creation in it fails with EROFS (030), for root too: the run must
# end in the I/O error stop with 030 at its first file, leave the export byte for byte as it
# was, and touch nothing outside its output directory.
#
# Made half way through a run (once during the split, once during an external sort), the
# mount only changes what the directory's path names: pelmora works through the directory it
# opened at the start, so it must go on there undisturbed and end with the same lookup files
# as a clean run. (The I/O error stop for a directory that turns read-only midway is shown by
# the unit tests over the in-memory file system, for every kind of operation.)
#
# pelmora stops itself right after a given file appears, the mount is made while it is
# stopped, then it goes on.
#
#   sh read_only_midway_test.sh PELMORA GEN_EXPORT BUILD_KIND STOP_SHIM
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
in_private_mount_namespace "$@"
mounts_are_private || fail "the mount namespace is not private"

# 144 bytes give batches of 3 lines and chunks of 1, so both phases take long enough to be
# caught well before their end.
budget=PELMORA_FREE_MEMORY=144

read_only_mount() {
  mount --bind "$1" "$1"
  case_mounts="$1 $case_mounts"
  mount -o remount,bind,ro "$1"
}

new_case "read-only before the run"
disk=$work/disk
out=$disk/EXPORT
generate_export "$disk/EXPORT.TXT" 2000 9
mkdir -p "$out/sub"
echo "kept" > "$out/sub/NOTE.TXT"
snapshot_before EXPORT
read_only_mount "$out"
run_pelmora "$disk/EXPORT.TXT" "$budget"
expect_io_error_stop 30 "create $out/0.TXT."
expect_untouched_outside EXPORT

# name | the file whose appearance starts the fault | the phase pelmora must be in
while IFS='|' read -r name trigger phase <&3; do
  new_case "$name"
  disk=$work/disk
  out=$disk/EXPORT
  generate_export "$disk/EXPORT.TXT" 20000 9
  echo "a file beside the export" > "$disk/OTHER.DAT"
  mkdir -p "$out/sub"
  echo "kept" > "$out/sub/NOTE.TXT"
  snapshot_before EXPORT

  start_pelmora_stopping_at "$trigger" "$disk/EXPORT.TXT" "$budget"
  expect_caught_in "$phase" "$disk/EXPORT.TXT"
  read_only_mount "$out"
  go_on
  finish_pelmora
  expect_clean_end
  expect_untouched_outside EXPORT

  mkdir "$work/res/ref"
  cp "$disk/EXPORT.TXT" "$work/res/ref/EXPORT.TXT"
  run_pelmora "$work/res/ref/EXPORT.TXT" "$budget"
  [ "$status" -eq 0 ] || fail "the reference run failed with $status"
  # The same 36 files, and beside them only what was there before (sub).
  expect_all_buckets "$out"
  [ "$(ls -A "$out" | wc -l)" -eq 37 ] || fail "$out holds more: $(ls -A "$out" | tr '\n' ' ')"
  for c in $BUCKET_NAMES; do cmp -s "$out/$c.TXT" "$work/res/ref/EXPORT/$c.TXT" || fail "$c.TXT differs"; done
  echo "ok: the mount over the path did not reach the run"
done 3<<'EOF'
during the split|0.TXT|split
during an external sort|temp1.txt|sort
EOF
echo "PASS"
