#!/usr/bin/env bash
# Benchmark of the vectorised FIR kernels against liquid-dsp and VOLK, built natively with
# the host compiler from Debian's packages (benchmark peers only, never test
# dependencies). The kernels are built natively too, so that ours and the peers run side
# by side in one process; the Wine figures of both targets follow. Each program runs
# several times and the best figure of each line counts, since other work shares the
# machine. Usage: api/dsp/kernels/bench/run_peer_bench.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
runs=${1:-5}
out="$build/fir_peer_bench"
mkdir -p "$out"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in libliquid-dev libvolk2-dev g++; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The peer program with the library built natively by its own rules (tests/peer_benches).
cmake -B "$build/peer-benches" -G Ninja -S "$root/tests/peer_benches" >/dev/null
cmake --build "$build/peer-benches" --target peer_bench >/dev/null

"$root/scripts/build.sh" >/dev/null
for arch in i686 x86_64; do cmake --build "$build/$arch" --target dsp_bench >/dev/null; done

source "$root/scripts/wine-env.sh"
trap halvex_wine_stop EXIT
: > "$out/native.txt"
: > "$out/wine-i686.txt"
: > "$out/wine-x86_64.txt"
for _ in $(seq "$runs"); do
  "$build/peer-benches/peer_bench" >> "$out/native.txt"
  for arch in i686 x86_64; do
    (cd "$build/$arch/bin" && wine dsp_bench.exe fir_kernels) >> "$out/wine-$arch.txt"
  done
done

python3 - "$out" <<'PY'
import sys, re
out = sys.argv[1]
best = {}
for line in open(f"{out}/native.txt"):
    f = line.split()
    if f and f[0] == "RESULT":
        key = (f[1], f[2])
        best[key] = max(best.get(key, (0, 0)), (float(f[3]), float(f[4])))
impls = ["generic", "sse", "avx", "avx_fma3", "volk", "liquid"]
cases = list(dict.fromkeys(k[0] for k in best))
print("Native, one process: Mtaps/s (best of the runs)")
print(f"{'case':20}" + "".join(f"{i:>10}" for i in impls) + f"{'fma/volk':>10}{'fma/liquid':>11}")
for c in cases:
    row = [best.get((c, i), (float('nan'), float('nan')))[1] for i in impls]
    print(f"{c:20}" + "".join(f"{v:10.1f}" for v in row) + f"{row[3] / row[4]:10.2f}{row[3] / row[5]:11.2f}")
for arch in ("i686", "x86_64"):
    wb = {}
    for line in open(f"{out}/wine-{arch}.txt"):
        m = re.match(r"(\S+)\s+(.+?)\s+([\d.]+) Msamples/s in\s+([\d.]+) Mtaps/s", line)
        if m:
            key = (m.group(1), m.group(2))
            wb[key] = max(wb.get(key, (0, 0)), (float(m.group(3)), float(m.group(4))))
    print(f"\nUnder Wine, {arch}: Msamples/s in / Mtaps/s (best of the runs)")
    for (fam, what), (ms, mt) in wb.items():
        print(f"  {fam:9} {what:32} {ms:9.2f} {mt:9.1f}")
PY
