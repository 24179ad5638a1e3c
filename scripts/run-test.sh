#!/usr/bin/env bash
# Runs one test program under Wine as CTest runs every one: on an Xvfb display of its own,
# in a Wine prefix of its own copied from a template (scripts/test-prefixes.sh), with its
# own wineserver. Window programs so run side by side: real input of one never reaches
# another, and no two share a registry. Afterwards the server and the display end, the
# prefix goes, and the checks the program skipped are listed in <work>/skips/<test>.txt
# for the run's summary (scripts/skip-summary.sh). The verdict is scripts/run-gtest.py's: a
# crash, a results file short of a case or an abort fails whatever Wine's exit code says.
# Usage: run-test.sh <test name> <template prefix> <work folder> <wine> <program> [args]
# With HALVEX_CAPTURE_HOME=1 the program gets a home folder of its own, named again in
# HALVEX_AUDIO_CAPTURE (Wine does not pass HOME on), whose ALSA configuration the tests
# write to record what Wine plays into a file.
set -u
name=$1 template=$2 work=$3 wine=$4
shift 4
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$template/.halvex-template" ]; then
  echo "run-test.sh: no template prefix $template (scripts/test-prefixes.sh makes it)" >&2
  exit 1
fi
mkdir -p "$work/skips"
dir=$(mktemp -d "$work/$name.XXXXXX")
rm -f "$work/skips/$name.txt"
source "$root/scripts/wine-common.sh"
halvex_prefix_copy "$template" "$dir/prefix" || exit 1
export WINEPREFIX="$dir/prefix"
# Names what the program keeps in shared folders (screenshots' working files): the processes
# of every prefix are numbered alike.
export HALVEX_TEST_ID=${dir##*/}
# Wine's reports of a crash, a heap error or a lock released by a thread that does not hold
# it stay on whatever else the caller's channels say: they fail the program.
export WINEDEBUG=${WINEDEBUG:--all},err+heap,err+seh,err+ntdll
export WINEDLLOVERRIDES="mscoree,mshtml="
# The processor as the host sees it: a test that leaves out a processor form this processor
# has fails instead of skipping it (tests/support/processor_forms.h).
if [ -z "${HALVEX_HOST_CPU_FLAGS:-}" ]; then
  HALVEX_HOST_CPU_FLAGS=$(awk -F': ' '/^flags/ { print $2; exit }' /proc/cpuinfo)
  export HALVEX_HOST_CPU_FLAGS
fi
if [ "${HALVEX_CAPTURE_HOME:-}" = 1 ]; then
  # fontconfig keeps its cache where it was.
  export XDG_CACHE_HOME=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}
  export HOME="$dir/home" HALVEX_AUDIO_CAPTURE="$dir/home"
  mkdir -p "$HOME"
fi
unset DISPLAY
halvex_display_up || exit 1

teardown() {
  WINEPREFIX="$dir/prefix" wineserver -k >/dev/null 2>&1
  kill "$HALVEX_XVFB_PID" 2>/dev/null
  rm -rf "$dir"
}
# CTest ends a program that overran its time by signal: the display and the server end too.
( trap '' INT TERM
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  teardown ) </dev/null >/dev/null 2>&1 &
guard=$!
disown "$guard"

# Just inside CTest's limit (HALVEX_TEST_TIMEOUT, set with each test): the program's own
# watchdog (tests/support/test_watch.cpp) ends a hung case well before.
limit=0
[ -n "${HALVEX_TEST_TIMEOUT:-}" ] && limit=$((HALVEX_TEST_TIMEOUT - 10))
/usr/bin/python3 "$root/scripts/run-gtest.py" --work "$dir" --xml-prefix Z: --limit "$limit" \
  --name "$name" --skips "$work/skips/$name.txt" -- "$wine" "$@"
rc=$?
kill -9 "$guard" 2>/dev/null
teardown
exit "$rc"
