#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PKGS=(cmake ninja-build
      g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
      wine wine64 wine32:i386 xvfb xauth
      lzma-dev gcc libc6-dev googletest sox python3 imagemagick ghostscript ffmpeg)
# The driver's tests built natively under the sanitizers (their runtimes come with g++).
PKGS+=(g++ libasan8 libubsan1 libtsan2)
# Modifier keys held on the X server's keyboard for the display tests.
PKGS+=(xdotool)
# The program folder packed as one zip (scripts/package.sh) and unpacked by its test.
PKGS+=(zip unzip)
# A face with Arial's metrics, which Wine takes where the program asks for Arial: the
# labels are laid out for it.
PKGS+=(fonts-liberation)
# Wine's own fonts, left out with its recommends: Marlett draws the symbols of every
# window's caption buttons, which otherwise show the letters "0", "1" and "r".
PKGS+=(fonts-wine)
# The help file's compiler (chmcmd) and a second reader of the compiled file.
PKGS+=(fp-utils libchm-bin)
# The benchmark peers, whose native programs ./test.sh builds (tests/peer_benches), and the
# host's debugger, which prints a stuck native test's stacks (tests/support/test_watch.cpp).
PKGS+=(libliquid-dev libvolk2-dev libfftw3-dev gdb)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif [ "${need_update:-0}" = 1 ]; then
  $SUDO apt-get update -qq
fi
