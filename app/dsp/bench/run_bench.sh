#!/usr/bin/env bash
# Benchmark of the application's signal analysis library: app_dsp_bench under Wine (every
# processor form) against the peers FFTW and liquid-dsp, built natively with the host
# compiler from Debian's packages (benchmark peers only, never test dependencies).
# Each program runs several times and the best figure of each line counts, since other
# work shares the machine. Usage: app/dsp/bench/run_bench.sh [runs] [--spectra]
# (--spectra: the spectrum figures and their stages only, without the FIR filters).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
runs=${1:-3}
only=${2:-}
out="$build/app_dsp_bench"
mkdir -p "$out"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in libfftw3-dev libliquid-dev g++; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

g++ -O2 -std=c++20 -o "$out/peers_bench" "$root/app/dsp/bench/peers/peers_bench.cpp" -lfftw3f -lliquid -lm
"$root/scripts/build.sh" >/dev/null
cmake --build "$build/i686" --target app_dsp_bench >/dev/null

source "$root/scripts/wine-env.sh"
trap halvex_wine_stop EXIT
: > "$out/ours.txt"
: > "$out/peers.txt"
for _ in $(seq "$runs"); do
  (cd "$build/i686/bin" && wine app_dsp_bench.exe $only) >> "$out/ours.txt"
  "$out/peers_bench" $only >> "$out/peers.txt"
done

python3 - "$out/ours.txt" "$out/peers.txt" "$only" <<'PY'
import sys
def best(path):
    r = {}
    for line in open(path):
        f = line.split()
        if not f or f[0] != "RESULT":
            continue
        key, value = tuple(f[1:-1]), f[-1]
        if key[0] == "load":
            r[key] = min(r.get(key, 1e30), float(value.rstrip("%")))
        else:
            r[key] = min(r.get(key, 1e30), float(value))
    return r
ours, peers = best(sys.argv[1]), best(sys.argv[2])
print("TFFT_F32 (window, FFT, dB) in microseconds per block, best of the runs")
print(f"{'input':15} {'N':>6} {'scalar':>9} {'sse':>9} {'sse3':>9} {'FFTW':>9} {'sse3/FFTW':>10}")
for inp in ["complex-int16", "complex-int32", "complex-float", "real-float"]:
    N = 1024
    while N <= 32768:
        row = [ours.get(("fft", inp, str(N), f), float("nan")) for f in ("scalar", "sse", "sse3")]
        p = peers.get(("fft", inp, str(N), "fftw"), float("nan"))
        print(f"{inp:15} {N:6} {row[0]:9.2f} {row[1]:9.2f} {row[2]:9.2f} {p:9.2f} {row[2] / p:10.2f}")
        N *= 2
print()
print("Stages of one complex-float block with the selected forms, microseconds (FFTW alongside)")
stages = ["window", "fft", "db", "rest", "total"]
print(f"{'N':>6} " + " ".join(f"{s:>8}" for s in stages) + " " +
      " ".join(f"{'fftw-' + s:>11}" for s in stages[:3]))
N = 1024
while N <= 32768:
    row = [ours.get(("stage", "complex-float", str(N), s), float("nan")) for s in stages]
    p = [peers.get(("stage", "complex-float", str(N), s), float("nan")) for s in stages[:3]]
    print(f"{N:6} " + " ".join(f"{v:8.2f}" for v in row) + " " + " ".join(f"{v:11.2f}" for v in p))
    N *= 2
print("Stages of one real-float block with the selected forms, microseconds")
print(f"{'N':>6} " + " ".join(f"{s:>8}" for s in stages))
N = 1024
while N <= 32768:
    row = [ours.get(("stage", "real-float", str(N), s), float("nan")) for s in stages]
    print(f"{N:6} " + " ".join(f"{v:8.2f}" for v in row))
    N *= 2
if sys.argv[3:] == ["--spectra"]:
    sys.exit(0)
print()
print("FIR float -> float in nanoseconds per input frame, best of the runs")
for ch, forms, sel in (("1ch", ["scalar", "sse", "sse3", "3dnow", "3dnow-ext"], "sse3"),
                       ("2ch", ["scalar", "sse", "3dnow"], "sse")):
    print(f"{'mode':14} {'taps':>5} {ch:>4} " + " ".join(f"{f:>9}" for f in forms) +
          f" {'liquid':>9} {sel + '/liquid':>12}")
    for mode in ["plain", "decim6", "interp6", "resamp147_160"]:
        for taps in ["256", "1024", "8000"]:
            row = [ours.get(("fir", mode, taps, ch, f), float("nan")) for f in forms]
            p = peers.get(("fir", mode, taps, ch, "liquid"), float("nan"))
            s = ours.get(("fir", mode, taps, ch, sel), float("nan"))
            print(f"{mode:14} {taps:>5} {ch:>4} " + " ".join(f"{v:9.2f}" for v in row) +
                  f" {p:9.2f} {s / p:12.2f}")
print()
print("Application load with the selected forms (share of one core):")
for k in ("spectra", "rtp-resamplers", "total"):
    print(f"  {k:15} {ours.get(('load', k), float('nan')):.2f}%")
PY
