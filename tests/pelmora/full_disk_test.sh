#!/bin/sh
# pelmora on a disk that fills up: the export and its output directory on a small tmpfs in a
# private mount namespace, with room left for only part of what the run writes. Once during
# the split (the bucket files do not fit) and once during the sort (they fit, the run files of
# an external sort do not). Each run must end in the I/O error stop with error 028 (ENOSPC)
# at a write of the phase's files, leave the export byte for byte as it was, and touch
# nothing outside its output directory.
#
#   sh full_disk_test.sh PELMORA GEN_EXPORT
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
in_private_mount_namespace "$@"

# Sets bucket_pages: the pages the 36 bucket files of the test export take, from a run on an
# ordinary disk. The split writes as many bytes to each file as its sorted form holds.
count_bucket_pages() {
  mkdir "$work/res/ref"
  cp "$work/disk/EXPORT.TXT" "$work/res/ref/EXPORT.TXT"
  run_pelmora "$work/res/ref/EXPORT.TXT"
  [ "$status" -eq 0 ] || fail "the reference run failed with $status"
  bucket_pages=0
  for c in $BUCKET_NAMES; do
    bucket_pages=$((bucket_pages + $(pages_of "$(stat -c %s "$work/res/ref/EXPORT/$c.TXT")")))
  done
}

# name | PELMORA_FREE_MEMORY | free pages: a share of the bucket files' pages ("half") or all
#   of them and a few more ("all+N") | where the write fails (shell pattern after "write DIR/")
while IFS='|' read -r name budget room where <&3; do
  new_case "$name"
  disk=$work/disk
  mount_tmpfs "$disk"
  generate_export "$disk/EXPORT.TXT" 20000 5
  # Things of the user's that must stay: beside the export, and kept inside the output
  # directory (hidden, in a subdirectory).
  echo "a file beside the export" > "$disk/OTHER.DAT"
  mkdir -p "$disk/EXPORT/sub"
  echo "kept" > "$disk/EXPORT/sub/NOTE.TXT"
  echo "kept" > "$disk/EXPORT/.hidden"
  echo "an old lookup file" > "$disk/EXPORT/K.TXT"

  count_bucket_pages
  case $room in
    half) free=$((bucket_pages / 2)) ;;
    all+*) free=$((bucket_pages + ${room#all+})) ;;
  esac
  # K.TXT is a plain file the run deletes first: its page is free again.
  leave_room "$disk" $((free - 1))
  snapshot_before EXPORT

  run_pelmora "$disk/EXPORT.TXT" "$budget"
  expect_io_error_stop 28 "write $disk/EXPORT/$where."
  [ "$(stat -f -c %f "$disk")" -eq 0 ] || fail "the disk is not full after the run"
  expect_untouched_outside EXPORT
  case $where in temp*) expect_all_buckets "$disk/EXPORT" ;; esac  # the split had finished
done 3<<'EOF'
the bucket files fill the disk during the split||half|[0-9A-Z].TXT
the same with the split in batches of 100 lines|PELMORA_FREE_MEMORY=4800|half|[0-9A-Z].TXT
the run files fill the disk during an external sort|PELMORA_FREE_MEMORY=7400|all+4|temp[123].txt
EOF
echo "PASS"
