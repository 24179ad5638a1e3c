#!/usr/bin/env bash
# The program folder as a user receives it: scripts/package.sh packs the zip from the two
# build trees as they are; it is unpacked into an empty folder of a fresh Wine prefix, and
# package_test.exe starts Halvex.exe from there. Wine's output of the whole run is searched
# for crashes, which fail the test whatever the exit codes say.
#   package_test.sh <source root> <build folder holding i686 and x86_64> <package_test.exe>
set -uo pipefail
root=$1
build=$2
test_exe=$3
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
export WINEDEBUG=-all,err+heap
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
folder=$WINEPREFIX/drive_c/Halvex
mkdir "$folder"
unzip -q "$zip" -d "$folder" || { echo "unzip failed"; exit 1; }

log=$work/wine.log
HALVEX_PACKAGE_DIR='C:\Halvex\' wine "$test_exe" 2>&1 | tee "$log"
code=${PIPESTATUS[0]}
wineserver -k >/dev/null 2>&1
if grep -E -n "Unhandled exception|Unhandled page fault|unhandled exception|err:heap|Backtrace:" "$log"; then
  echo "package_test.sh: Wine reported a crash or a heap error (above)"
  exit 1
fi
rm -rf "$WINEPREFIX"
exit "$code"
