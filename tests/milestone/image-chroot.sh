#!/bin/sh
# Runs a command as root in a chroot of a cached Debian root without changing the cache: the root
# is the lower layer of an overlay of this run, with /proc mounted and the host folder DRIVE at
# /mnt/drive_d, which Wine's prefix maps as drive D: (as the emulator's -mount_drive does).
# Waits for Wine's server of the run to end, then answers the command's exit status.
#
#   image-chroot.sh ROOT DRIVE COMMAND [ARGUMENT...]
set -eu
root=$1
drive=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
# A mount namespace of its own: everything mounted here goes when the command and Wine are done.
unshare --mount --fork sh -euc '
    root=$1 drive=$2 scratch=$3
    shift 3
    merged=$scratch/merged
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$merged"
    mount -t proc proc "$merged/proc"
    mkdir -p "$merged/mnt/drive_d"
    mount --bind "$drive" "$merged/mnt/drive_d"
    if [ -d "$merged/home/username/.wine/dosdevices" ]; then
        ln -sfn /mnt/drive_d "$merged/home/username/.wine/dosdevices/d:"
    fi
    status=0
    chroot "$merged" "$@" || status=$?
    if [ -x "$merged/usr/bin/wineserver" ]; then
        chroot "$merged" env HOME=/home/username /usr/bin/wineserver --wait
    fi
    exit "$status"
' sh "$root" "$drive" "$scratch" "$@"
