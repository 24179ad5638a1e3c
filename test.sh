#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test under Wine, each test
# program on a display and in a prefix of its own (scripts/run-test.sh); lists the checks
# that skipped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/test-prefixes.sh"
rm -rf "$build/test-run/skips"
cd "$build"
status=0
ctest --output-on-failure -j "${HALVEX_TEST_JOBS:-$(nproc)}" "$@" || status=$?
"$root/scripts/skip-summary.sh" "$build/test-run"
exit "$status"
