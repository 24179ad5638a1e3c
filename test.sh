#!/usr/bin/env bash
# Installs what is missing, builds both targets with every benchmark (while the test
# prefixes are made) and runs every test under Wine, each test program on a display and in
# a prefix of its own (scripts/run-test.sh); lists the checks that skipped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
# The template prefixes (wineboot, mostly waiting) are made while the trees build.
mkdir -p "$build"
"$root/scripts/test-prefixes.sh" >"$build/test-prefixes.log" 2>&1 &
prefixes=$!
built=0
HALVEX_BUILD_BENCHES=1 "$root/scripts/build.sh" || built=$?
made=0
wait "$prefixes" || made=$?
[ "$built" = 0 ] || exit "$built"
if [ "$made" != 0 ]; then
  cat "$build/test-prefixes.log" >&2
  exit "$made"
fi
rm -rf "$build/test-run/skips"
cd "$build"
# CTest starts the tests it knows to be long first; a fresh tree knows none and starts them
# in the order of the list files, which left a minute-long stress test for the end. Seeded
# from a measured run (scripts/test-costs.txt); each run keeps its own figures afterwards.
if [ ! -f Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p Testing/Temporary
  cp "$root/scripts/test-costs.txt" Testing/Temporary/CTestCostData.txt
fi
status=0
ctest --output-on-failure -j "${HALVEX_TEST_JOBS:-$(nproc)}" "$@" || status=$?
"$root/scripts/skip-summary.sh" "$build/test-run"
exit "$status"
