# Shared by both programs' fault libraries (sourced after each defines skip): a private mount
# namespace for the mounts a fault needs, so they vanish with it even when a script is killed.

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
