# Sourced: a Wine prefix of the project's own inside the build folder, one wineserver for
# the shell, and a display for windowed programs. (CTest runs each test program on a
# display and in a prefix of its own, scripts/run-test.sh; this is for running one by hand.)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# The processor as the host sees it: a test that leaves out a processor form this processor
# has fails instead of skipping it (tests/support/processor_forms.h).
HALVEX_HOST_CPU_FLAGS=$(awk -F': ' '/^flags/ { print $2; exit }' /proc/cpuinfo)
export HALVEX_HOST_CPU_FLAGS
# No Mono or Gecko installer: prefix creation must never wait on a network.
export WINEDLLOVERRIDES="mscoree,mshtml="
source "$root/scripts/wine-common.sh"
if [ -z "${DISPLAY:-}" ]; then
  halvex_display_up || return 1
fi
# The shell's prefix is a copy of the tests' template, made once.
"$root/scripts/test-prefixes.sh" || return 1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  halvex_prefix_copy "$build/wineprefix-template" "$WINEPREFIX" || return 1
fi
halvex_prefix_fonts "$WINEPREFIX"
# Persistent for the shell; one already running for this prefix (an earlier shell that
# sourced this file) serves as well.
wineserver -p 2>/dev/null || true
# Start the prefix's services now, detached from our output: started by the first program,
# they would inherit its pipes and keep a caller waiting for them to close.
wine wineboot </dev/null >/dev/null 2>&1 || true
halvex_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${HALVEX_XVFB_PID:-}" ]; then kill "$HALVEX_XVFB_PID" 2>/dev/null || true; fi
}
