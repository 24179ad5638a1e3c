// The FM channel's front end (25 MS/s, boxcar cascade of 4 x 6 taps, decimation by 6)
// three ways: the mixer's shift then the real-tap decimator (the old path), the mixing
// decimator, and the mixing decimator with the second boxcar stage (4 x 2) joined to it. Each on one span kept in
// the cache, and on a pool of four wideband blocks of 50 ms walked span by span, as the
// channel's mixer thread reads them. Figures: ns per input sample and the share of a core
// one channel needs at 25 MS/s.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bench.h"
#include "dsp/complex_oscilator.h"
#include "dsp/fir_filter.h"
#include "dsp/mixing_decimator.h"
#include "dsp/vector_ops.h"

namespace {

constexpr uint64_t span = 16384;
constexpr uint64_t block = 1250048;
constexpr unsigned pool = 4;
constexpr double rate = 25e6;
constexpr double f = -0.1234567;

template <class T>
T* aligned(uint64_t count) {
  return static_cast<T*>(::operator new(size_t(count) * sizeof(T), std::align_val_t(32)));
}
template <class T>
void release(T* p) {
  ::operator delete(p, std::align_val_t(32));
}

void report(const char* what, const char* where, double seconds, uint64_t samples) {
  const double ns = seconds / double(samples) * 1e9;
  std::printf("%-34s %-5s %6.3f ns/sample  %6.4f of a core at 25 MS/s\n", what, where, ns,
              ns * 1e-9 * rate);
}

}  // namespace

HALVEX_BENCH(channel_front_end) {
  select_vector_ops();
  fir_kernel_table_init();
  fir_shape<6> boxcar;
  boxcar.set_boxcar(6, 4);
  boxcar.set_gain(1.0 / 2147483648.0);
  fir_filter<float[2]> stage;
  stage.attach_shape(&boxcar);
  if (!stage.design()) return;
  const uint64_t T = stage.taps_per_phase;
  std::vector<float> taps(T);
  for (uint64_t k = 0; k < T; ++k) taps[k] = stage.coefficients[2 * k];
  mixing_decimator fused;
  if (!fused.design(taps.data(), uint32_t(T), uint32_t(stage.M), f)) return;
  // The channel's front end: the second boxcar stage (K 4, M 2) joined to the first.
  fir_shape<6> second_shape;
  second_shape.set_boxcar(2, 4);
  fir_filter<float[2]> second;
  second.attach_shape(&second_shape);
  if (!second.design()) return;
  std::vector<float> second_taps(second.taps_per_phase);
  for (size_t k = 0; k < second_taps.size(); ++k) second_taps[k] = second.coefficients[2 * k];
  decimator_row row;
  std::unique_ptr<float[]> row_taps;
  if (!row.start(taps.data(), uint32_t(T), uint32_t(stage.M)) ||
      !row.add(second_taps.data(), uint32_t(second_taps.size()), uint32_t(second.M)) ||
      !row.rounded(row_taps))
    return;
  mixing_decimator joined;
  if (!joined.design(row_taps.get(), row.T, row.M, f, row.reach)) return;
  std::unique_ptr<complex_oscilator::oscilator> mixer;
  make_complex_oscilator(mixer);
  mixer->set_frequency(f, false);

  // The pool: blocks of 16-bit noise converted as the DDC1 hands them over.
  std::vector<float(*)[2]> floats(pool);
  uint32_t seed = 1;
  for (unsigned b = 0; b < pool; ++b) {
    floats[b] = aligned<float[2]>(block);
    for (uint64_t i = 0; i < block; ++i)
      for (unsigned q = 0; q < 2; ++q) {
        seed = seed * 1664525u + 1013904223u;
        const int16_t v = int16_t(seed >> 16);
        floats[b][i][q] = float(int32_t(uint32_t(uint16_t(v)) << 16));
      }
  }
  auto* work = aligned<float[2]>(T + span);
  auto* out = aligned<float[2]>(span);
  memset(work, 0, size_t(T + span) * 8);

  auto old_path = [&](const float(*in)[2], uint64_t n) {
    memcpy(work, work + n, size_t(T) * 8);
    mixer->shift(work + T, in, size_t(n));
    stage.kernel(&stage, work, work, n);
  };
  // One pass of a whole block (cold) or the same span over and over (hot).
  auto walk = [&](auto&& run, bool hot, unsigned& next) {
    const unsigned b = next++ % pool;
    for (uint64_t at = 0; at + span <= block; at += span) run(b, hot ? 0 : at);
  };
  const uint64_t walked = block / span * span;
  for (bool hot : {true, false}) {
    const char* where = hot ? "hot" : "cold";
    unsigned next = 0;
    report("shift, then decimator (old)", where,
           halvex_bench::best_seconds_per_call([&] {
             walk([&](unsigned b, uint64_t at) { old_path(floats[b] + at, span); }, hot, next);
           }),
           walked);
    report("mixing decimator, float input", where,
           halvex_bench::best_seconds_per_call([&] {
             walk([&](unsigned b, uint64_t at) { fused.process(out, floats[b] + at, span); }, hot,
                  next);
           }),
           walked);
    report("mixing decimator, two stages in one", where,
           halvex_bench::best_seconds_per_call([&] {
             walk([&](unsigned b, uint64_t at) { joined.process(out, floats[b] + at, span); }, hot,
                  next);
           }),
           walked);
  }
  for (unsigned b = 0; b < pool; ++b) {
    release(floats[b]);
  }
  release(work);
  release(out);
}
