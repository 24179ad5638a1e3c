# Sourced by the scripts that run Wine: a display and a prefix copy of the caller's own.
#
# halvex_display_up starts an Xvfb display of the caller's own and exports DISPLAY and
# HALVEX_XVFB_PID. Several runs and test programs share this machine; two that picked
# the same free number at once would type into each other's windows, so the server takes
# the number under its lock file and names it once it accepts connections.
halvex_display_up() {
  local file display="" i
  file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$file" </dev/null >/dev/null 2>&1 &
  HALVEX_XVFB_PID=$!
  for i in $(seq 600); do
    display=$(sed -n '1{/^[0-9][0-9]*$/p}' "$file")
    [ -n "$display" ] && break
    kill -0 "$HALVEX_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$file"
  if [ -z "$display" ]; then
    echo "wine-common.sh: Xvfb gave no display" >&2
    kill "$HALVEX_XVFB_PID" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=":$display" HALVEX_XVFB_PID
}

# halvex_prefix_copy <template> <prefix>: a prefix of its own from a template. Its programs
# and libraries (over a gigabyte) are links to the template's, since Wine only maps them;
# everything else (the registry, ini files) is a copy its programs may write.
halvex_prefix_copy() {
  cp -al "$1" "$2" &&
  (cd "$1" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o \
     -iname '*.sys' -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.tlb' -o \
     -iname '*.ax' -o -iname '*.ds' -o -iname '*.vxd' -o -iname '*.nls' -o -iname '*.com' -o \
     -iname '*.mod' -o -iname '*.msstyles' \) -print0 |
     xargs -0 cp -a --parents --remove-destination -t "$2") &&
  rm -f "$2/.halvex-template"
}

# halvex_prefix_fonts <prefix>: Wine's own Marlett (fonts-wine) in the prefix's Fonts
# folder. Wine draws every caption button's symbol from Marlett, but Debian's Wine reads
# no font from its own fonts folder, only the prefix's and the system's: without the link
# the buttons show the letters "0", "1" and "r".
halvex_prefix_fonts() {
  local marlett=/usr/share/wine/fonts/marlett.ttf
  [ -f "$marlett" ] || return 0
  mkdir -p "$1/drive_c/windows/Fonts" && ln -sf "$marlett" "$1/drive_c/windows/Fonts/marlett.ttf"
}

# halvex_prefix_new <prefix> [VAR=value ...]: a new prefix for programs on a display without
# a window manager, its processes run with those settings of the environment added.
halvex_prefix_new() (
  prefix=$1
  shift
  rm -rf "$prefix"
  mkdir -p "$prefix"
  run=(env WINEPREFIX="$prefix" "$@")
  "${run[@]}" wineboot -i </dev/null >/dev/null 2>&1 || true
  # A crashing test must fail, not hang: with a display Wine's debugger shows its crash
  # dialog and keeps the process suspended until someone clicks. Without it the debugger
  # prints the backtrace into the test's output and the process ends.
  "${run[@]}" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
  # No window manager runs on a test display: windows are Wine's own (it draws their
  # frames) instead of waiting two seconds for a manager at every hide.
  "${run[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  # The registry is on disk once the server has ended.
  "${run[@]}" wineserver -w
  halvex_prefix_fonts "$prefix"
)
