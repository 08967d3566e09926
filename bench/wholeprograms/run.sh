#!/usr/bin/env bash
# Whole Debian i386 programs natively (a chroot of the cached debootstrap root), through zembrel
# (its import) and through qemu-i386 (Debian's qemu-user, on the debootstrap root): process start
# of a static and of a dynamic hello, a 200-process shell loop, sha256sum of 64 MiB, a Python 3
# integer loop, a Python 3 json and re workload, and a Wine console program when a Wine image is
# built by tools/make-guest-image and names one (skipped with a message otherwise). Prints
# the median wall time of each, the ratios, and whether the targets are met: process start within
# 3x of qemu-i386, compute within 20x of native. Not run in CI; needs root (chroot) and the root
# from tools/make-test-root.
# usage: bench/wholeprograms/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target zembrel >/dev/null
exec python3 "$here/wholeprograms.py" "$here/../../tools/make-test-root" "$build/tools/zembrel/zembrel" "$runs"
