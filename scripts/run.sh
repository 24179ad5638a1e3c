#!/usr/bin/env bash
# Installs what is missing, builds Halvex.exe with its libraries and starts it under Wine
# (on a virtual display when there is none). Without a card the receiver selection offers
# "Run in demo mode". Extra arguments go to the program ("/l", "/ll").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${HALVEX_BUILD_DIR:-$root/build}
if [ ! -f "$build/i686/build.ninja" ]; then
  cmake -S "$root" -B "$build/i686" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build/i686" --target Halvex
source "$root/scripts/wine-env.sh"
trap halvex_wine_stop EXIT
cd "$build/i686/bin"
wine Halvex.exe "$@"
