#!/usr/bin/env bash
# The program folder as a user receives it: scripts/package.sh packs the zip from the two
# build trees as they are; it is unpacked into an empty folder of a fresh Wine prefix, and
# package_test.exe starts Halvex.exe from there. The verdict is scripts/run-gtest.py's, as
# for every test program: a crash in Wine's output of the whole run, a results file short of
# a case or an abort fails whatever the exit codes say; the skipped checks reach the run's
# summary.
#   package_test.sh <source root> <build folder holding i686 and x86_64> <package_test.exe> <test name>
set -uo pipefail
root=$1
build=$2
test_exe=$3
name=${4:-package_test}
work=$build/package_test
rm -rf "$work"
mkdir -p "$work"
zip=$work/Halvex.zip
HALVEX_BUILD_DIR=$build "$root/scripts/package.sh" --no-build "$zip" || { echo "packing failed"; exit 1; }
unzip -l "$zip"

# A display of the test's own, as every test program has (scripts/run-test.sh).
source "$root/scripts/wine-common.sh"
unset DISPLAY
halvex_display_up || exit 1
trap 'kill "$HALVEX_XVFB_PID" 2>/dev/null' EXIT
export WINEPREFIX=$work/prefix
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all,err+heap,err+seh,err+ntdll
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
folder=$WINEPREFIX/drive_c/Halvex
mkdir "$folder"
unzip -q "$zip" -d "$folder" || { echo "unzip failed"; exit 1; }

mkdir -p "$build/test-run/skips"
limit=0
[ -n "${HALVEX_TEST_TIMEOUT:-}" ] && limit=$((HALVEX_TEST_TIMEOUT - 10))
HALVEX_PACKAGE_DIR='C:\Halvex\' /usr/bin/python3 "$root/scripts/run-gtest.py" --work "$work" --xml-prefix Z: \
  --limit "$limit" --name "$name" --skips "$build/test-run/skips/$name.txt" -- wine "$test_exe"
code=$?
wineserver -k >/dev/null 2>&1
[ "$code" = 0 ] && rm -rf "$WINEPREFIX"
exit "$code"
