// Throughput of the demodulator per mode, and of the FM stereo decoder's stages one by one:
// channel samples per second and CPU seconds per second of signal, on one thread, at the
// default settings and the processor forms the load routine would choose.
//
//   demodulator_bench [name-part ...]
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "demod/demod_kernels.h"
#include "demod/demodulator.h"
#include "dsp/complex_oscilator.h"
#include "dsp/cpu_features.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_shape.h"
#include "dsp/vector_ops.h"

namespace {

constexpr double pi = 3.141592653589793;

// Adds up the kernel and user time of the calling thread, so work on other threads is not counted.
// Only differences between two readings have a meaning.
double thread_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto ticks = [](const FILETIME& f) {
    // FILETIME holds a count of 100 ns in two 32-bit halves. The high half is widened before the
    // shift, because shifting a 32-bit value by 32 is undefined.
    return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;
}

// The counter has an arbitrary zero point, so callers subtract two readings.
double wall_seconds() {
  LARGE_INTEGER v, f;
  QueryPerformanceCounter(&v);
  QueryPerformanceFrequency(&f);
  return double(v.QuadPart) / double(f.QuadPart);
}

struct timing {
  double wall, cpu;  // seconds per call, the best of the runs
};

// Best of `runs` runs of at least min_time each: other work on the machine only slows a run.
timing best_per_call(const std::function<void()>& body, int runs = 5, double min_time = 0.4) {
  // Starts far above real times, so the first run replaces both values.
  timing best{1e30, 1e30};
  for (int r = 0; r < runs; ++r) {
    long calls = 0;
    const double w0 = wall_seconds(), c0 = thread_cpu_seconds();
    double w;
    // The body runs before the clock is checked, so calls is at least 1 in the divisions below. A
    // body longer than min_time runs once per run.
    do {
      body();
      ++calls;
      w = wall_seconds() - w0;
    } while (w < min_time);
    const double c = thread_cpu_seconds() - c0;
    // The two minima are kept apart and may come from different runs.
    if (w / double(calls) < best.wall) best.wall = w / double(calls);
    if (c / double(calls) < best.cpu) best.cpu = c / double(calls);
  }
  return best;
}

void report(const char* name, double samples_per_call, double rate, const timing& t) {
  const double throughput = samples_per_call / t.wall;
  std::printf("%-34s %12.3f Msamples/s  %8.4f s CPU and %8.4f s wall per s of signal  (x%.0f real time)\n",
              name, throughput * 1e-6, t.cpu * rate / samples_per_call,
              t.wall * rate / samples_per_call, throughput / rate);
}

// Counts the audio frames and drops them, so that no output device adds to the measured time.
struct null_sink : demodulator_audio_sink {
  uint64_t frames = 0;
  void push_audio(const float (*)[2], uint64_t count) override { frames += count; }
};

// Owns a zeroed array on a 32-byte boundary, which the aligned AVX loads and stores need. Element
// constructors do not run, so T has to be a plain type for which zero bytes are a valid value.
// Copying is deleted because two owners would free the same memory.
template <class T>
struct aligned {
  T* p;
  explicit aligned(size_t n) : p(static_cast<T*>(_aligned_malloc(n * sizeof(T) + 32, 32))) {
    std::memset(static_cast<void*>(p), 0, n * sizeof(T));
  }
  ~aligned() { _aligned_free(p); }
  aligned(const aligned&) = delete;
  aligned& operator=(const aligned&) = delete;
};

// One second of channel blocks of n samples, with the discriminator values a channel of
// 200 kHz bandwidth would give.
struct signal {
  // Whole blocks only: 312,500 / 2048 gives 152 blocks, or 311,296 samples. The callers report n *
  // blocks samples rather than a full second, so the rounding does not distort the figures. n has
  // to lie between 1 and the rate.
  uint64_t n, blocks;
  aligned<float> iq, disc;
  signal(uint32_t rate, uint64_t n_, bool fm)
      : n(n_), blocks(rate / n_), iq(2 * n_ * (rate / n_)), disc(n_ * (rate / n_)) {
    double phase = 0.0;
    // The rate cancels out against the one in dphi: disc becomes 0.75 * mpx / pi, at most about
    // 0.24 at full deviation.
    const double gain = double(rate) / (pi * 200000.0) / pi;
    for (uint64_t i = 0; i < n * blocks; ++i) {
      const double t = double(i) / rate;
      if (fm) {
        // The subcarrier is taken as twice this pilot phase, not from an oscillator of its own, so
        // the two stay locked together.
        const double theta = 2.0 * pi * 19000.0 * t;
        const double L = std::sin(2.0 * pi * 1000.0 * t);
        // A tone in the left channel alone, so sum and difference are both L. The weights 0.45,
        // 0.45 and 0.1 add up to 1, which bounds the deviation at 75 kHz.
        const double mpx = 0.45 * L + 0.45 * L * std::cos(2.0 * theta) + 0.1 * std::cos(theta);
        const double dphi = 2.0 * pi * 75000.0 * mpx / rate;
        // Wrapping keeps the accumulated phase small, so its precision does not fall as the signal
        // goes on.
        phase = std::fmod(phase + dphi, 2.0 * pi);
        iq.p[2 * i] = float(0.5 * std::cos(phase));
        iq.p[2 * i + 1] = float(0.5 * std::sin(phase));
        disc.p[i] = float(gain * dphi);
      } else {
        // A carrier at zero frequency with a fixed phase of 0.7 rad, its amplitude moving between
        // 0.4375 and 0.5625.
        const double env = 0.5 * (1.0 + 0.125 * std::cos(2.0 * pi * 1000.0 * t));
        iq.p[2 * i] = float(env * std::cos(0.7));
        iq.p[2 * i + 1] = float(env * std::sin(0.7));
        disc.p[i] = 0.0f;
      }
    }
  }
};

// Times whole passes over the prepared signal in one mode. The rate alone picks the signal: above
// 100 kHz it is FM, otherwise AM. The demodulator lives through all runs, so its state carries on
// from pass to pass.
void bench_mode(const char* name, uint32_t rate, uint32_t mode, uint64_t n) {
  const bool fm = rate > 100000;
  const signal s(rate, n, fm);
  null_sink sink;
  demodulator d(&sink, rate);
  d.set_mode(mode);
  if (d.prepare(n) != 0) {
    std::printf("%s: prepare failed\n", name);
    return;
  }
  aligned<float> block(2 * n), scratch(n);
  const timing t = best_per_call([&] {
    // The copies lie inside the timed body, so the reported time includes them.
    for (uint64_t b = 0; b < s.blocks; ++b) {
      // The channel hands over a fresh block each time (modes 1, 4 and 8 write into it).
      std::memcpy(block.p, s.iq.p + 2 * n * b, size_t(2 * n) * sizeof(float));
      std::memcpy(scratch.p, s.disc.p + n * b, size_t(n) * sizeof(float));
      d.process(reinterpret_cast<float (*)[2]>(block.p), scratch.p, n);
    }
  });
  report(name, double(n * s.blocks), rate, t);
}

// The FM stereo decoder's stages at their sizes, one by one, per second of channel signal
// (312,500 samples, 156,250 at the decoder rate, 48,000 audio pairs).
void bench_fm_stages() {
  // Each stage is reported against the same n * blocks channel samples, even where it works at the
  // lower rate. Their CPU seconds per second of signal can therefore be added up and set against
  // the whole fm stereo mode.
  const uint64_t n = 2048, nd = 1024, blocks = 312500 / n;
  const double rate = 312500.0;
  // Complex buffers take two floats per element. The 256, 128 and 160 extra pairs at the front are
  // room for earlier samples, and the mixers and the pilot loop write behind them.
  aligned<float> x(n + 64), xd(nd + 64), pilot(2 * (256 + nd)), sub(2 * (128 + nd)),
      pairs(2 * (160 + nd)), audio(2 * 400);
  for (uint64_t i = 0; i < n; ++i) x.p[i] = float(std::sin(0.37 * double(i)));
  for (uint64_t i = 0; i < nd; ++i) xd.p[i] = x.p[2 * i];

  fir_resampler<float> decimator;
  decimator.set_decimation(312500, 96, 64843.75, 0, 2);
  report("  fm: 96-tap decimator", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b) decimator.engine.process(xd.p, x.p, n);
         }));

  std::unique_ptr<complex_oscilator::oscilator> osc;
  make_complex_oscilator(osc);
  // In cycles per sample: 19,000 / 156,250 = 0.1216.
  osc->set_frequency(19000.0 / 156250.0, true);
  report("  fm: pilot and subcarrier mixers", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b) {
             osc->mix_real(reinterpret_cast<float (*)[2]>(pilot.p) + 256, xd.p, nd);
             osc->mix_real(reinterpret_cast<float (*)[2]>(sub.p) + 128, xd.p, nd);
           }
         }));

  fir_shape<0> pilot_shape;
  pilot_shape.set_length(256);
  pilot_shape.set_window_type(10);
  pilot_shape.set_input_rate(156250.0);
  pilot_shape.set_cutoff(250.0);
  fir_filter<float[2]> pilot_filter;
  pilot_filter.attach_shape(&pilot_shape);
  // Designed before the timing starts, so the figure covers filtering alone.
  pilot_filter.design();
  auto* pp = reinterpret_cast<float (*)[2]>(pilot.p);
  report("  fm: 256-tap pilot filter", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b) pilot_filter.kernel(&pilot_filter, pp, pp, nd);
         }));

  // Phase, frequency and lock indicator start at zero, so the loop begins unlocked.
  demod_loop_state loop{};
  // The decay per sample is exp(-8.04e-5), a smoothing time of about 12,400 samples or 80 ms.
  loop.c = float(std::exp(-12.566370614359172 / 156250.0));
  loop.alpha = 1.0f - loop.c;
  loop.Kp_u = 960.0f / 156250.0f;
  loop.Kp_l = 480.0f / 156250.0f;
  // A quarter of the squared proportional gain, the critically damped choice for a second-order
  // loop. The unlocked Kp is twice the locked one, so the unlocked Ki is four times as large.
  loop.Ki_u = loop.Kp_u * loop.Kp_u * 0.25f;
  loop.Ki_l = loop.Kp_l * loop.Kp_l * 0.25f;
  // About 0.0201 rad per sample, which is 500 Hz at 156,250 samples per second, to either side.
  loop.w_max = float(3141.592653589793 / 156250.0);
  loop.w_min = -loop.w_max;
  // Puts a constant level in the real parts, so the loop is timed on a steady pilot.
  for (uint64_t i = 0; i < 256 + nd; ++i) pp[i][0] = 0.05f;
  report("  fm: pilot loop", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b)
             pilot_pll_kernel(&loop, reinterpret_cast<float (*)[2]>(pairs.p) + 160, pp,
                              reinterpret_cast<const float (*)[2]>(sub.p), xd.p, nd);
         }));

  fir_resampler<float[2]> stereo;
  // 156,250 * 192 / 625 = 48,000. The prototype has 160 taps for each of the 192 phases. A block
  // of 1024 pairs gives 1024 * 192 / 625 = 314.6 on average, so 315 at most, and audio has room
  // for 400.
  stereo.set_rational(156250, 160 * 192, 19920.0, 192, 625);
  stereo.engine.design();
  report("  fm: stereo resampler 160 taps", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b)
             stereo.engine.kernel(&stereo.engine, reinterpret_cast<float (*)[2]>(audio.p),
                                  reinterpret_cast<float (*)[2]>(pairs.p), nd);
         }));

  fir_shape<7> deemphasis_shape;
  deemphasis_shape.set_length(256);
  std::vector<float> table(128, 0.5f);
  deemphasis_shape.set_magnitude(table.data());
  fir_filter<float[2]> deemphasis;
  deemphasis.attach_shape(&deemphasis_shape);
  auto* ap = reinterpret_cast<float (*)[2]>(audio.p);
  // 48,000 pairs per second of signal in blocks of 315.
  report("  fm: 256-tap de-emphasis", double(n * blocks), rate, best_per_call([&] {
           for (uint64_t b = 0; b < blocks; ++b) deemphasis.process(ap, ap, 315);
         }));
}

}  // namespace

int main(int argc, char** argv) {
  // Detection comes first, because the kernel selection reads cpu_features. The pointers are in
  // place before a demodulator is built.
  detect_cpu_features();
  select_vector_ops();
  fir_kernel_table_init();
  select_demodulator_kernels();
  std::printf("cpu_features 0x%02X, %u-bit build\n", cpu_features, unsigned(sizeof(void*) * 8));
  struct entry {
    // Arguments are matched against this name, not against the shorter one in the result line.
    const char* name;
    std::function<void()> run;
  };
  const entry entries[] = {
      {"am envelope (mode 0, 25 kHz, N 2048)", [] { bench_mode("am envelope, N 2048", 25000, envelope, 2048); }},
      {"am envelope (mode 0, 25 kHz, N 256)", [] { bench_mode("am envelope, N 256", 25000, envelope, 256); }},
      {"am synchronous (mode 1)", [] { bench_mode("am synchronous, N 2048", 25000, synchronous, 2048); }},
      {"fm stereo (mode 8, 312.5 kHz, N 2048)", [] { bench_mode("fm stereo, N 2048", 312500, fm_stereo, 2048); }},
      {"fm stereo (mode 8, 312.5 kHz, N 64)", [] { bench_mode("fm stereo, N 64", 312500, fm_stereo, 64); }},
      {"fm mono (mode 7)", [] { bench_mode("fm mono, N 2048", 312500, fm_mono, 2048); }},
      {"fm stereo stages", bench_fm_stages},
  };
  for (const entry& e : entries) {
    bool wanted = argc < 2;
    // A case-sensitive substring match, and one matching argument is enough: "fm" runs the last
    // four entries. They run in table order, whatever the order of the arguments.
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strstr(e.name, argv[i]);
    if (!wanted) continue;
    e.run();
    // Shows each result at once when the output goes to a file or pipe.
    std::fflush(stdout);
  }
  return 0;
}
