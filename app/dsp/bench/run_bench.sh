#!/usr/bin/env bash
# Benchmark of the application's signal analysis library: app_dsp_bench under Wine (every
# processor form) against the peers FFTW and liquid-dsp, built natively with the host
# compiler from Debian's packages (benchmark peers only, never test dependencies).
# The two sides run in turns, in alternating order, `runs` times. The spectrum comparison
# divides each run's figure by the peer's figure of the same round and reports the median
# of those ratios with their spread (lowest to highest), so that a slow moment of the
# shared machine moves one round, not the result; the other tables keep the best figure of
# each line. Usage: app/dsp/bench/run_bench.sh [runs] [--spectra] (runs: 7 by default;
# --spectra: the spectrum figures and their stages only, without the FIR filters).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
runs=${1:-7}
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

cmake -B "$build/peer-benches" -G Ninja -S "$root/tests/peer_benches" >/dev/null
cmake --build "$build/peer-benches" --target peers_bench >/dev/null
"$root/scripts/build.sh" >/dev/null
cmake --build "$build/i686" --target app_dsp_bench >/dev/null

source "$root/scripts/wine-env.sh"
trap halvex_wine_stop EXIT
# One file per round and side: ours-<round>.txt, peers-<round>.txt.
rm -f "$out"/ours-*.txt "$out"/peers-*.txt
ours() { (cd "$build/i686/bin" && wine app_dsp_bench.exe $only) > "$out/ours-$1.txt"; }
peers() { "$build/peer-benches/peers_bench" $only > "$out/peers-$1.txt"; }
for round in $(seq "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then ours "$round"; peers "$round"; else peers "$round"; ours "$round"; fi
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$runs" "$only" <<'PY'
import statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
def read(path):
    r = {}
    for line in open(path):
        f = line.split()
        if not f or f[0] != "RESULT":
            continue
        key, value = tuple(f[1:-1]), f[-1]
        r[key] = min(r.get(key, 1e30), float(value.rstrip("%")))
    return r
rounds = [(read(f"{out}/ours-{i}.txt"), read(f"{out}/peers-{i}.txt")) for i in range(1, runs + 1)]
def best(side):
    r = {}
    for pair in rounds:
        for k, v in pair[side].items():
            r[k] = min(r.get(k, 1e30), v)
    return r
ours, peers = best(0), best(1)
print(f"TFFT_F32 (window, FFT, dB) in microseconds per block: median of {runs} rounds, each side")
print("run in turns; sse3/FFTW is the median of the rounds' ratios, lowest and highest beside it")
print(f"{'input':15} {'N':>6} {'scalar':>9} {'sse':>9} {'sse3':>9} {'FFTW':>9} {'sse3/FFTW':>10} {'spread':>12}")
worst = 0.0
for inp in ["complex-int16", "complex-int32", "complex-float", "real-float"]:
    N = 1024
    while N <= 32768:
        def median(side, key):
            v = [pair[side][key] for pair in rounds if key in pair[side]]
            return statistics.median(v) if v else float("nan")
        row = [median(0, ("fft", inp, str(N), f)) for f in ("scalar", "sse", "sse3")]
        p = median(1, ("fft", inp, str(N), "fftw"))
        ratios = [pair[0][("fft", inp, str(N), "sse3")] / pair[1][("fft", inp, str(N), "fftw")]
                  for pair in rounds
                  if ("fft", inp, str(N), "sse3") in pair[0] and ("fft", inp, str(N), "fftw") in pair[1]]
        r = statistics.median(ratios) if ratios else float("nan")
        worst = max(worst, r)
        spread = f"{min(ratios):.2f}-{max(ratios):.2f}" if ratios else "-"
        print(f"{inp:15} {N:6} {row[0]:9.2f} {row[1]:9.2f} {row[2]:9.2f} {p:9.2f} {r:10.2f} {spread:>12}")
        N *= 2
print(f"worst median ratio: {worst:.2f}")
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
print("FIR float -> float in nanoseconds per input frame, best of the rounds")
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
