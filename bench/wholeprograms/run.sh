#!/usr/bin/env bash
# Whole Debian i386 programs natively (a chroot of the cached debootstrap root), through zembrel
# (its import) and through qemu-i386 (Debian's qemu-user, on the debootstrap root): process start
# of a static and of a dynamic hello, a 200-process shell loop, sha256sum of 64 MiB, a Python 3
# integer loop, a Python 3 json and re workload, and the Wine console hello of
# bench/enginepath/winehello.py when the Wine image of tools/make-guest-image is built (skipped with
# a message otherwise; its qemu-i386 column only with WINE_QEMU_RUNS=N, for such a run takes
# minutes). Prints the median wall time of each, the ratios, and whether the targets are met:
# process start within 3x of qemu-i386, compute within 20x of native. Not run in CI; needs root
# (chroot) and the root from tools/make-test-root.
# usage: bench/wholeprograms/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target zembrel >/dev/null
# The hello needs the i686 MinGW compiler; without it the Wine row says so.
cmake --build "$build" --target guest_wine_hello >/dev/null 2>&1 || true
exec python3 "$here/wholeprograms.py" "$(cd "$here/../.." && pwd)" "$build" "$runs"
