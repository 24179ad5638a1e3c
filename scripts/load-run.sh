#!/usr/bin/env bash
# Real time on a busy machine: the demo receiver at the program's full load through the plain
# exports of the 64-bit HalvexAPI.dll (demo_load_bench) while BUSY shell loops (default 90)
# keep the machine's cores busy, for SECONDS (default 120) after 5 s of settling. Prints
# each range's wideband rate and its channels' audio rates as fractions of their nominal
# rates (1.000 keeps real time; the demo drops a backlog of a second or more), and the load
# average before and after. The busy loops run in a session of their own, as another
# program's would (with the kernel's autogroups, a session shares the processors with the
# others as one; TOGETHER=1 starts them in this script's session, where each loop competes
# with each of the library's threads). They end with the run.
#
#   [TOGETHER=1] scripts/load-run.sh [busy] [seconds] [bits: 64 or 32]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
busy=${1:-90}
seconds=${2:-120}
bits=${3:-64}
arch=x86_64
[ "$bits" = 32 ] && arch=i686
build=$root/build
"$root/scripts/setup.sh"
if [ ! -f "$build/$arch/build.ninja" ]; then
  cmake -S "$root" -B "$build/$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build/$arch" -j"${HALVEX_BUILD_JOBS:-6}" --target HalvexAPI demo_load_bench
bin=$build/$arch/bin
export HALVEX_BUILD_DIR=$build/load
mkdir -p "$HALVEX_BUILD_DIR"
# (sets root and build for its own prefix)
source "$root/scripts/wine-env.sh"
loops=() group=
stop_all() {
  for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done
  # The session's loops by its process group.
  if [ -n "$group" ]; then kill -- "-$group" 2>/dev/null || true; fi
  halvex_wine_stop
}
trap stop_all EXIT
if [ "${TOGETHER:-0}" = 1 ]; then
  for _ in $(seq 1 "$busy"); do
    ( while :; do :; done ) &
    loops+=($!)
  done
else
  setsid bash -c 'for _ in $(seq 1 "$1"); do (while :; do :; done) & done; wait' busy "$busy" \
    </dev/null >/dev/null 2>&1 &
  group=$!
fi
printf '%s busy loops on %s processors; load average %s\n' "$busy" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$bin" && wine ./demo_load_bench.exe "$seconds" 5)
printf 'load average at the end %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
