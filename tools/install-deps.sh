#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need. Idempotent: when
# every package is already there it only checks and returns.
set -euo pipefail

# Package changes need root: run them directly as root, else through sudo.
as_root() {
  if ((EUID == 0)); then
    "$@"
  else
    sudo "$@"
  fi
}

packages=(
  build-essential cmake ninja-build clang lld pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gcc-multilib g++-multilib
  libsdl2-dev zlib1g-dev libminizip-dev libsimde-dev libcapstone-dev libmpfr-dev libgmp-dev
  libglib2.0-dev libicu-dev libxml2-dev
  espeak-ng libespeak-ng-dev libsndfile1-dev libsamplerate0-dev sox
  libgtk-3-dev xvfb xdotool imagemagick dbus-daemon at-spi2-core libatspi2.0-dev
)

# The X server's tests hold its records against the real X headers (compiled for i386), its
# keysym names against the X library and its keymap against a virtual X server's.
packages+=(libx11-dev libxi-dev libxrandr-dev libxinerama-dev libxcursor-dev x11-xserver-utils)
# Its host tests capture the emulator's window (xwd, ImageMagick) and exchange the clipboard with
# it (xclip) on a virtual X server.
packages+=(x11-apps xclip)

# The whole-program tests build a Debian i386 root with debootstrap (tools/make-test-root).
packages+=(debootstrap)

# The Wine image (tools/make-guest-image) and the Windows stand-in engine host built with MinGW.
packages+=(gcc-mingw-w64-i686)

# The Internet-socket tests run in a network namespace of their own (unshare, ip).
packages+=(util-linux iproute2)

# The decoder's real-code test reads Debian's i386 C library and static busybox.
packages+=(libc6:i386 busybox-static:i386)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
