#!/usr/bin/env bash
# Runs one test program under Wine as CTest runs every one: on an Xvfb display of its own,
# in a Wine prefix of its own copied from a template (scripts/test-prefixes.sh), with its
# own wineserver. Window programs so run side by side: real input of one never reaches
# another, and no two share a registry. Afterwards the server and the display end, the
# prefix goes, and the checks the program skipped are listed in <work>/skips/<test>.txt
# for the run's summary (scripts/skip-summary.sh).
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
export WINEDEBUG=${WINEDEBUG:--all}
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
watchdog=$!
disown "$watchdog"

"$wine" "$@" --gtest_output="xml:Z:$dir/results.xml"
rc=$?

if [ -f "$dir/results.xml" ]; then
  python3 - "$dir/results.xml" "$name" >"$work/skips/$name.txt" <<'PY'
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
for case in tree.iter("testcase"):
    for skipped in case.findall("skipped"):
        lines = [l.strip() for l in (skipped.text or skipped.get("message", "")).splitlines()]
        # The first line is the place, then "Skipped", then the reason.
        why = " ".join(l for l in lines[1:] if l and l != "Skipped") or "no reason given"
        print(f"{sys.argv[2]} {case.get('classname')}.{case.get('name')}: {why}")
PY
  [ -s "$work/skips/$name.txt" ] || rm -f "$work/skips/$name.txt"
fi
kill -9 "$watchdog" 2>/dev/null
teardown
exit "$rc"
