#!/usr/bin/env bash
# Performance run: Halvex.exe on the demo receiver for a measured stretch (default 60 s)
# with all 24 channels on and expanded, every display at its rate, audio out and 24 RTP
# streams to 127.0.0.1. Prints the process's CPU time in cores, the UI thread's and the
# busiest threads', the RTP packets received and the count of "Audio buffer dropped.".
# Runs in a Wine prefix of its own (build/perf) on a display of its own; the audio goes to
# ALSA's file device, into /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$root/build
"$root/scripts/setup.sh"
if [ ! -f "$build/i686/build.ninja" ]; then
  cmake -S "$root" -B "$build/i686" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build/i686" -j8 --target Halvex program_run
bin=$build/i686/bin
export HALVEX_BUILD_DIR=$build/perf
mkdir -p "$HALVEX_BUILD_DIR"
# (sets root and build for its own prefix)
source "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'halvex_wine_stop; rm -rf "$work"' EXIT
# Sound through ALSA's file device: what is played is written and thrown away.
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  format "raw"\n}\n' >"$work/.asoundrc"
# A fresh start: no settings of an earlier run.
wine reg delete 'HKCU\Software\Corvalen' /f >/dev/null 2>&1 || true
log=$work/debug.log
out=$work/run.out
HOME=$work WINEDEBUG=-all,warn+debugstr wine "$bin/program_run.exe" "Z:${bin//\//\\}\\Halvex.exe" "$seconds" \
  >"$out" 2>"$log" &
driver=$!

# The program's Unix process: the one whose command line names this build's Halvex.exe.
program_pid() {
  local p first
  for p in /proc/[0-9]*; do
    first=$(tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -n 1) || continue
    if [[ ${first//\\//} == *"$bin/Halvex.exe" ]]; then
      echo "${p#/proc/}"
      return
    fi
  done
}
# Ticks of user and system time: of the process ($1) or of each of its threads ("tid ticks name").
process_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null || echo 0) $(tr ' ' _ <"$t/comm" 2>/dev/null)"
  done
}
wait_line() {
  while ! grep -q "^$1" "$out" 2>/dev/null; do
    kill -0 "$driver" 2>/dev/null || { echo "program_run ended early:" >&2; cat "$out" "$log" >&2; exit 1; }
    sleep 0.5
  done
}

wait_line measure
mkdir -p "$root/build/screenshots"
/usr/bin/import -window root "$root/build/screenshots/perf_run.png" || true
pid=$(program_pid)
[ -n "$pid" ] || { echo "no Halvex.exe process found" >&2; exit 1; }
p0=$(process_ticks "$pid")
thread_ticks "$pid" >"$work/t0"
t0=$(date +%s.%N)
wait_line done
p1=$(process_ticks "$pid")
thread_ticks "$pid" >"$work/t1"
t1=$(date +%s.%N)
wait "$driver" || true
hz=$(getconf CLK_TCK)
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
printf 'measured %.1f s; load average %s\n' "$wall" "$(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$p0" -v b="$p1" -v hz="$hz" -v wall="$wall" 'BEGIN { printf "process: %.2f cores\n", (b - a) / hz / wall }'
# The UI thread is the process's first (its main window's) thread.
join "$work/t0" "$work/t1" -j 1 2>/dev/null | awk -v hz="$hz" -v wall="$wall" -v main="$pid" '
  { share = ($4 - $2) / hz / wall; name = $3 }
  $1 == main { printf "UI thread (%s): %.2f core\n", $1, share }
  { printf "%.3f %s %s\n", share, $1, name > "/dev/stderr" }' 2>"$work/threads"
echo "busiest threads (core, tid, name):"
sort -rn "$work/threads" | head -8 | sed 's/^/  /'
cat "$out"
printf '"Audio buffer dropped.": %s\n' "$(grep -c 'Audio buffer dropped' "$log" || true)"
