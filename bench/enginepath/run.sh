#!/usr/bin/env bash
# The engine path's figures, from the cached guest image (tools/make-guest-image) and the Windows
# stand-in engine host:
#  - through the provider with the real engine start (emulator, Wine, engine host): the cold start
#    to the first audio of the first request (emulator, Wine and the engine initialised), the time
#    to first audio of a second request on the warm engine, and the process's peak resident memory;
#  - the same Wine console hello (MinGW) from a fresh Wine session natively in a chroot of the
#    image, under zembrel from its zip image and under qemu-i386 (every i386 process of the run
#    through a static qemu-i386, registered in a binfmt_misc of the run's own user namespace).
# Prints medians over RUNS (qemu-i386: QEMU_RUNS, default 1, for it takes minutes). Not run in CI;
# needs root (chroot, namespaces), the image, the i686 MinGW compiler, and for the qemu row
# Debian's qemu-user-static (skipped with a message otherwise).
# usage: bench/enginepath/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-3}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target zembrel voxtane-engine-path-driver voxtane-windows-engine-host \
    voxtane-windows-engine-library guest_wine_hello >/dev/null
exec python3 "$here/enginepath.py" "$here/../.." "$build" "$runs" "${QEMU_RUNS:-1}"
