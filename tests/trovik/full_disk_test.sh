#!/bin/sh
# trovik leaving with Esc on a full disk: trovik.cfg lives on a small tmpfs (in a private
# mount namespace, so nothing outside this test sees it) that is filled up first, once with
# data and once with files. The save must fail without harming the old trovik.cfg, and trovik
# must still end normally and say why in one line.
. "$(dirname "$0")/fault_lib.sh"
trovik=$(absolute "$1")
expected_key_writes=$(absolute "$2")
in_private_mount_namespace "$@"
mounts_are_private || skip "the mount namespace still shares mounts with the host"

fill_with_data() {
  dd if=/dev/zero of="$1/filler" bs=4096 2>/dev/null || true
  # Whatever a page or two still takes, a last byte-sized file soaks up.
  while printf x >> "$1/filler" 2>/dev/null; do :; done
}
fill_with_files() {
  i=0
  while touch "$1/f$i" 2>/dev/null; do i=$((i + 1)); done
}

# name | tmpfs options | how it is filled | the save's first failing step
while IFS='|' read -r name options filler step <&3; do
  new_case "$name"
  disk="$work/disk"
  mkdir "$disk"
  mount -t tmpfs -o "$options" trovik-fault "$disk" 2>/dev/null || skip "cannot mount a tmpfs here"
  case_mounts="$disk"

  # LF line ends and serial number 41: any successful save would change the file.
  printf '>\n\n\n\n\n\n\n\n\n\n\n40\n1\n0\n41\n0\n255\n0\n' > "$disk/trovik.cfg"
  cp "$disk/trovik.cfg" "$work/trovik.cfg.before"
  "$filler" "$disk"
  if { printf x > "$disk/probe"; } 2>/dev/null && [ -s "$disk/probe" ]; then
    fail "the disk is not full"
  fi
  rm -f "$disk/probe"
  ls "$disk" > "$work/files.before"

  start_tmux "env $(trovik_env) '$trovik' 2> '$work/stderr'; echo \$? > '$work/exit-code'" "$disk"
  wait_for_text "[TROVIK v. 1.1.4]"
  # The message raises the serial number, so trovik has something new to save.
  t send-keys -t f:main F1
  "$expected_key_writes" 41 0 ">" > "$work/expected.writes"
  wait_until "the message to be sent" key_log_is "$work/expected.writes"
  leave_with_esc

  cmp -s "$disk/trovik.cfg" "$work/trovik.cfg.before" || fail "the old trovik.cfg was changed"
  ls "$disk" | cmp -s - "$work/files.before" || fail "the save left files behind"
  [ "$(wc -l < "$work/stderr")" = 1 ] || fail "stderr is not one line"
  grep -qx "trovik: cannot $step .*: No space left on device" "$work/stderr" ||
    fail "stderr does not say the save failed for lack of space: $(cat "$work/stderr")"
  echo "ok: $(cat "$work/stderr")"
done 3<<'EOF'
no space left for data|size=64k,mode=0755|fill_with_data|write
no inodes left|size=1m,nr_inodes=64,mode=0755|fill_with_files|create
EOF
end_case
echo "ok"
