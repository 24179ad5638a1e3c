# Sourced: a Wine prefix of the project's own inside the build folder, one wineserver for
# the whole run, and a display for windowed tests.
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
if [ -z "${DISPLAY:-}" ]; then
  # A display of this run's own: several runs share this machine, and two that picked the
  # same free number at once would type into each other's windows. The server takes the
  # number under its lock file and names it once it accepts connections.
  halvex_display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$halvex_display_file" \
    </dev/null >/dev/null 2>&1 &
  HALVEX_XVFB_PID=$!
  # Prefixed names: a script that sources this file keeps its own variables.
  halvex_display=""
  for halvex_wait in $(seq 600); do
    halvex_display=$(sed -n '1{/^[0-9][0-9]*$/p}' "$halvex_display_file")
    [ -n "$halvex_display" ] && break
    kill -0 "$HALVEX_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$halvex_display_file"
  if [ -z "$halvex_display" ]; then
    echo "wine-env.sh: Xvfb gave no display" >&2
    kill "$HALVEX_XVFB_PID" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=":$halvex_display"
fi
# Readies a prefix and starts its server for the run: $1 the prefix, then settings of the
# environment its processes run with (given to env, so this shell keeps its own locale).
halvex_prefix_up() (
  prefix=$1
  shift
  run=(env WINEPREFIX="$prefix" "$@")
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    "${run[@]}" wineboot -i >/dev/null 2>&1 || true
    "${run[@]}" wineserver -w
  fi
  # Persistent for the run; one already running for this prefix (an earlier shell that
  # sourced this file) serves as well.
  "${run[@]}" wineserver -p 2>/dev/null || true
  # Start the prefix's services now, detached from our output: started by the first test,
  # they would inherit CTest's pipes and keep it waiting for them to close.
  "${run[@]}" wine wineboot </dev/null >/dev/null 2>&1 || true
  # A crashing test must fail, not hang: with a display Wine's debugger shows its crash
  # dialog and keeps the process suspended until someone clicks. Without it the debugger
  # prints the backtrace into the test's output and the process ends.
  if ! grep -q '"ShowCrashDialog"=dword:00000000' "$prefix/user.reg" 2>/dev/null; then
    "${run[@]}" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 || true
  fi
  # No window manager runs on the test display: windows are Wine's own (it draws their
  # frames) instead of waiting two seconds for a manager at every hide.
  if ! grep -q '"Managed"="N"' "$prefix/user.reg" 2>/dev/null; then
    "${run[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
      </dev/null >/dev/null 2>&1 || true
  fi
)
# A process started under another locale rewrites the prefix's user locale (HKCU\Control
# Panel\International) for every process started after it: tests under a foreign locale
# get a prefix of their own (cmake/halvex_test.cmake names it).
HALVEX_LOCALE_PREFIX="$build/wineprefix-ja"
halvex_prefix_up "$WINEPREFIX" &
halvex_prefix_pid=$!
halvex_prefix_up "$HALVEX_LOCALE_PREFIX" LC_ALL=ja_JP.UTF-8 &
wait "$halvex_prefix_pid" $!
halvex_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$HALVEX_LOCALE_PREFIX" wineserver -k >/dev/null 2>&1 || true
  if [ -n "${HALVEX_XVFB_PID:-}" ]; then kill "$HALVEX_XVFB_PID" 2>/dev/null || true; fi
}
