#!/usr/bin/env bash
# Start-up bench: Halvex.exe on the demo receiver in a Wine prefix of its own (build/startup)
# with no stored settings, twice: as it starts for a new user, and with all 24 channels on.
# Prints the time from the click on "Run in demo mode" to the first complete paint of the
# receiver, the number of windows made, and the time File > Exit takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/setup.sh"
if [ ! -f "$build/i686/build.ninja" ]; then
  cmake -S "$root" -B "$build/i686" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build/i686" -j8 --target Halvex startup_bench
bin=$build/i686/bin
export HALVEX_BUILD_DIR=$build/startup
mkdir -p "$HALVEX_BUILD_DIR"
source "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'halvex_wine_stop; rm -rf "$work"' EXIT
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  format "raw"\n}\n' >"$work/.asoundrc"
printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
for channels in 0 24; do
  wine reg delete 'HKCU\Software\Corvalen' /f >/dev/null 2>&1 || true
  echo "-- $channels channels on"
  HOME=$work wine "$bin/startup_bench.exe" "Z:${bin//\//\\}\\Halvex.exe" "$channels"
done
