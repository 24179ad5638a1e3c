#!/usr/bin/env bash
# Configures and builds both target trees, build/i686 and build/x86_64, and the driver's
# host trees, build/host-asan and build/host-tsan. The four build side by side: one after
# the other, each tree's last links and its configure step leave most cores idle.
# Arguments go to the builds of the two target trees (a target name, say). With
# HALVEX_BUILD_BENCHES=1 (./test.sh sets it) the target trees build every benchmark too
# (target `benches`), and build/peer-benches the benchmark peers' native programs
# (tests/peer_benches): built, not run, so that none of them rots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
# HALVEX_BUILD_JOBS caps the jobs of each tree where the machine is shared.
jobs=${HALVEX_BUILD_JOBS:-$(nproc)}
mkdir -p "$build"

# $1 the tree, $2 the jobs it may run, then the arguments of its configure step; the
# build's arguments follow "--". Lines of its output start with the tree's name.
tree_up() (
  tree=$1 tree_jobs=$2
  shift 2
  configure=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  set -o pipefail
  {
    if [ ! -f "$build/$tree/build.ninja" ]; then
      cmake -B "$build/$tree" -G Ninja "${configure[@]}"
    fi
    cmake --build "$build/$tree" -j "$tree_jobs" "$@"
  } 2>&1 | sed -u "s|^|$tree: |"
)

targets=("$@")
if [ "${HALVEX_BUILD_BENCHES:-}" = 1 ] && [ $# -eq 0 ]; then
  targets=(--target all benches)
fi
pids=() names=()
for arch in i686 x86_64; do
  tree_up "$arch" "$jobs" -S "$root" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -- "${targets[@]}" &
  pids+=($!) names+=("$arch")
done
if [ "${HALVEX_BUILD_BENCHES:-}" = 1 ]; then
  tree_up peer-benches "$jobs" -S "$root/tests/peer_benches" &
  pids+=($!) names+=(peer-benches)
fi
# The driver's tests and stress test natively with the host compiler, under AddressSanitizer
# with UndefinedBehaviorSanitizer and under ThreadSanitizer. Few units, but slow ones under
# the sanitizers: they start with the others and take what the machine gives them.
for sanitizer in address thread; do
  tree="host-asan"
  [ "$sanitizer" = thread ] && tree="host-tsan"
  tree_up "$tree" "$jobs" -S "$root/driver/tests/host" -DHALVEX_SANITIZER=$sanitizer &
  pids+=($!) names+=("$tree")
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "build.sh: the build of ${failed[*]} failed" >&2
  exit 1
fi
# One CTest tree over both targets and the host builds, so one summary closes the run.
cat > "$build/CTestTestfile.cmake" <<CT
subdirs("i686" "x86_64" "host-asan" "host-tsan")
CT
