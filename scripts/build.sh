#!/usr/bin/env bash
# Configures and builds both target trees: build/i686 and build/x86_64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
for arch in i686 x86_64; do
  if [ ! -f "$build/$arch/build.ninja" ]; then
    cmake -S "$root" -B "$build/$arch" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build/$arch" "$@"
done
# The driver's tests and stress test natively with the host compiler, under AddressSanitizer
# with UndefinedBehaviorSanitizer and under ThreadSanitizer.
host_trees=()
for sanitizer in address thread; do
  tree="host-asan"
  [ "$sanitizer" = thread ] && tree="host-tsan"
  if [ ! -f "$build/$tree/build.ninja" ]; then
    cmake -S "$root/driver/tests/host" -B "$build/$tree" -G Ninja -DHALVEX_SANITIZER=$sanitizer
  fi
  cmake --build "$build/$tree"
  host_trees+=("\"$tree\"")
done
# One CTest tree over both targets and the host builds, so one summary closes the run.
cat > "$build/CTestTestfile.cmake" <<CT
subdirs("i686" "x86_64" ${host_trees[*]})
CT
