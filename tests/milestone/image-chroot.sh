#!/bin/sh
# Runs a command as root in a chroot of a cached Debian root without changing the cache: the root
# is the lower layer of an overlay of this run, with /proc mounted and the host folder DRIVE at
# /mnt/drive_d, which Wine's prefix maps as drive D: (as the emulator's -mount_drive does).
# Waits for Wine's server of the run to end, then answers the command's exit status.
#
# With --qemu QEMU (a static qemu-i386), every i386 program of the run goes through QEMU: the run
# gets a user namespace with a binfmt_misc of its own, so nothing outside it changes.
#
#   image-chroot.sh [--qemu QEMU] ROOT DRIVE COMMAND [ARGUMENT...]
set -eu
qemu=
if [ "$1" = --qemu ]; then
    qemu=$2
    shift 2
fi
root=$1
drive=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
if [ -n "$qemu" ]; then
    namespaces="--user --map-root-user --mount --pid --net"
else
    namespaces="--mount --net"
fi
# Namespaces of its own: everything mounted (and registered) here goes when the command and Wine
# are done. The network namespace keeps Wine off any X server the host runs (an abstract socket
# such as a test's Xvfb on :0), as the emulated run, which has no such socket, is.
unshare $namespaces --fork sh -euc '
    root=$1 drive=$2 scratch=$3 qemu=$4
    shift 4
    if [ -n "$qemu" ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        magic="\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
        mask="\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        printf "%s\n" ":i386:M::$magic:$mask:$qemu:F" >/proc/sys/fs/binfmt_misc/register
    fi
    merged=$scratch/merged
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$merged"
    mount -t proc proc "$merged/proc"
    # Device nodes of a mount made in a user namespace cannot be opened: the host'"'"'s go on top.
    for device in null zero random urandom; do
        mount --bind "/dev/$device" "$merged/dev/$device"
    done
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
' sh "$root" "$drive" "$scratch" "$qemu" "$@"
