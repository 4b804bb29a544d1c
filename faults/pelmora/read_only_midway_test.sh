#!/bin/sh
# pelmora's output directory made read-only half way through a run, once during the split and
# once during an external sort. Permission bits do not stop root, so the directory gets a
# read-only bind mount of itself in a private mount namespace: every later open for writing,
# creation, deletion and rename in it fails with EROFS (030), for root too, while the files
# pelmora already holds open stay writable. The run must end in the I/O error stop with 030 at
# the next such operation, leave the export byte for byte as it was, and touch nothing outside
# its output directory.
#
# pelmora is stopped when a file it creates appears, the mount is made while it is stopped,
# then it goes on: where exactly it was stopped decides only which operation fails next.
#
#   sh read_only_midway_test.sh PELMORA GEN_EXPORT
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
in_private_mount_namespace "$@"
mounts_are_private || fail "the mount namespace is not private"

# 144 bytes give batches of 3 lines and chunks of 1, so both phases take long enough to be
# caught well before their end.
budget=PELMORA_FREE_MEMORY=144

# name | the file whose appearance starts the fault | the phase pelmora must be in | the
#   places the error may name, shell patterns separated by ";"
while IFS='|' read -r name trigger phase places <&3; do
  new_case "$name"
  disk=$work/disk
  out=$disk/EXPORT
  generate_export "$disk/EXPORT.TXT" 20000 9
  echo "a file beside the export" > "$disk/OTHER.DAT"
  mkdir -p "$out/sub"
  echo "kept" > "$out/sub/NOTE.TXT"
  snapshot_before EXPORT

  start_pelmora "$disk/EXPORT.TXT" "$budget"
  wait_for_path "$out/$trigger"
  stop_pelmora
  export_fd=$(open_fd_of "$pid" "$disk/EXPORT.TXT")
  case $phase in
    split) [ -n "$export_fd" ] || fail "pelmora was not caught in its split" ;;
    sort) [ -z "$export_fd" ] || fail "pelmora was not caught in its sort" ;;
  esac
  mount --bind "$out" "$out"
  case_mounts="$out $case_mounts"
  mount -o remount,bind,ro "$out"
  go_on
  finish_pelmora

  # The places are patterns for expect_io_error_stop, separated by ";", not for the shell.
  set -f
  saved_ifs=$IFS
  IFS=';'
  # shellcheck disable=SC2046
  expect_io_error_stop 30 $(echo "$places" | sed "s|DIR|$out|g")
  IFS=$saved_ifs
  set +f
  expect_untouched_outside EXPORT
done 3<<'EOF'
during the split|0.TXT|split|open DIR/[0-9A-Z].TXT.;create DIR/[0-9A-Z].TXT.
during an external sort|temp1.txt|sort|create DIR/temp[123].txt.;delete DIR/temp[12].txt.;delete DIR/[0-9A-Z].TXT.;rename DIR/temp3.txt to DIR/temp1.txt.;rename DIR/temp3.txt to DIR/[0-9A-Z].TXT.;open DIR/[0-9A-Z].TXT.
EOF
echo "PASS"
