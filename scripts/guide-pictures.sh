#!/usr/bin/env bash
# Makes the user's guide's pictures, app/help/images/*.png, from the running program: the
# demo receiver at its defaults, in a fresh Wine prefix on a display of its own, each screen
# opened by real input (app/help/pictures/guide_pictures.cpp drives it). Run it whenever
# the screens change, look at each picture, and build: the help file takes them in.
# Usage: scripts/guide-pictures.sh [folder]   (the pictures' folder, app/help/images by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/app/help/images}")
"$root/scripts/setup.sh"
if [ ! -f "$build/i686/build.ninja" ]; then
  cmake -S "$root" -B "$build/i686" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build/i686" -j "${HALVEX_BUILD_JOBS:-$(nproc)}" --target Halvex guide_pictures
bin="$build/i686/bin"

source "$root/scripts/wine-common.sh"
export WINEDEBUG=-all
# No Mono or Gecko installer: prefix creation must never wait on a network.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names the user's folder after USER, and the recorder shows its default file there:
# a name that is nobody's machine in particular.
export USER=user LOGNAME=user
work=$(mktemp -d "${TMPDIR:-/tmp}/halvex-guide.XXXXXX")
export WINEPREFIX="$work/prefix"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${HALVEX_XVFB_PID:-}" ]; then kill "$HALVEX_XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY
halvex_display_up
halvex_prefix_new "$WINEPREFIX"

# The program folder as a user has it: the program, its libraries, Defs and the guide.
program="$WINEPREFIX/drive_c/Program Files/Halvex"
mkdir -p "$program" "$out"
cp "$bin/Halvex.exe" "$bin/HalvexAPI.dll" "$bin/mlvwave.dll" "$bin/Halvex.chm" "$program/"
cp -r "$bin/Defs" "$program/"

export HALVEX_GUIDE_PROGRAM='C:\Program Files\Halvex\' HALVEX_GUIDE_OUT="$out"
# Every wait inside is bounded; this bounds the whole run as well.
timeout 600 wine "$bin/guide_pictures.exe"
ls -l "$out"/*.png
