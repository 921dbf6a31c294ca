#!/usr/bin/env bash
# Runs a command as root of a scratch root: the running system seen through
# an overlay whose writes go to a tmpfs, so that packages install there as on
# a machine of its own while nothing reaches the real system. The folder
# FILES is copied to /zelmari-test in that root, where the command starts.
# Needs root (through sudo for others: an overlay of / cannot be mounted in
# a user namespace); the mounts live in a mount namespace of their own where
# the system allows one, and are undone on exit.
#   scratch_root.sh WORK FILES COMMAND...      (WORK: an empty scratch folder)
set -euo pipefail
work=$1 files=$2
shift 2

if [ "$(id -u)" -ne 0 ]; then
    exec sudo bash "$0" "$work" "$files" "$@"
fi
if [ -z "${ZELMARI_SCRATCH_ROOT_INNER:-}" ]; then
    export ZELMARI_SCRATCH_ROOT_INNER=1
    if unshare -m --propagation private true 2>/dev/null; then
        exec unshare -m --propagation private bash "$0" "$work" "$files" "$@"
    fi
    # In a chroot, / is no mount point to make private: mount here, and rely
    # on the trap below.
fi

merged=$work/merged
mkdir -p "$work/rw" "$merged"
cleanup() {
    for m in "$merged/dev" "$merged/proc" "$merged" "$work/rw"; do
        umount -l "$m" 2>/dev/null || true
    done
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 zelmari-scratch "$work/rw"
mkdir "$work/rw/upper" "$work/rw/work"
mount -t overlay zelmari-scratch -o "lowerdir=/,upperdir=$work/rw/upper,workdir=$work/rw/work" "$merged"
mount --rbind /proc "$merged/proc"
mount --rbind /dev "$merged/dev"
rm -rf "$merged/zelmari-test"
cp -r "$files" "$merged/zelmari-test"
chroot "$merged" /bin/sh -c 'cd /zelmari-test && exec "$@"' sh "$@"
