#!/usr/bin/env bash
# Runs one native test program (the driver's host trees) as run-test.sh runs one under Wine:
# with the verdict of scripts/run-gtest.py, the checks it skipped listed in
# <work>/skips/<test>.txt for the run's summary.
# Usage: run-native-test.sh <test name> <work folder> <program> [args]
set -u
name=$1 work=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work/skips"
dir=$(mktemp -d "$work/$name.XXXXXX")
rm -f "$work/skips/$name.txt"
# Just inside CTest's limit (HALVEX_TEST_TIMEOUT, set with each test): the program's own
# watchdog (tests/support/test_watch.cpp) ends a hung case well before.
limit=0
[ -n "${HALVEX_TEST_TIMEOUT:-}" ] && limit=$((HALVEX_TEST_TIMEOUT - 10))
/usr/bin/python3 "$root/scripts/run-gtest.py" --work "$dir" --limit "$limit" --name "$name" \
  --skips "$work/skips/$name.txt" -- "$@"
rc=$?
rm -rf "$dir"
exit "$rc"
