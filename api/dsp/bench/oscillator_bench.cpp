// Throughput of the complex oscillator's variants on blocks of 8,192 samples.
#include <cstdio>
#include <memory>
#include <new>

#include "bench.h"
#include "dsp/complex_oscilator.h"
#include "dsp/cpu_features.h"

namespace {

struct variant {
  const char* name;
  uint8_t features;  // the byte that makes the factory pick it
};

// The factory tests the higher features first, so each byte leaves out the bits that would select
// a faster form: generic has no SSE3 bit and avx2 no FMA3 bit.
const variant variants[] = {
    {"generic", cpu_sse | cpu_sse2},
    {"sse3", cpu_sse | cpu_sse2 | cpu_sse3},
    {"avx", cpu_sse | cpu_sse2 | cpu_sse3 | cpu_avx},
    {"avx_fma3", cpu_sse | cpu_sse2 | cpu_sse3 | cpu_avx | cpu_fma3},
    {"avx2", cpu_sse | cpu_sse2 | cpu_sse3 | cpu_avx | cpu_avx2},
    {"avx2_fma3", cpu_sse | cpu_sse2 | cpu_sse3 | cpu_avx | cpu_avx2 | cpu_fma3},
};

template <typename T>
T* aligned(size_t count) {
  T* p = static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(32)));
  // Values run from -1 to 1 in steps of 0.001: for i = 1, 7919 % 2001 is 1916, which gives 0.916.
  for (size_t i = 0; i < count; ++i) p[i] = T(int(i * 7919 % 2001) - 1000) / T(1000);
  return p;
}

constexpr size_t block = 8192;
constexpr double fm_range_rate = 25e6;

void report(const char* name, const char* what, double seconds) {
  // One timed call handles one block, so 40.96 microseconds a call is 200 Msamples/s, or 8 times
  // the range's rate.
  const double rate = double(block) / seconds;
  std::printf("%-10s %-16s %8.1f Msamples/s  %6.2f x 25 Msps\n", name, what, rate * 1e-6, rate / fm_range_rate);
}

HALVEX_BENCH(oscillator) {
  const uint8_t machine = cpu_features;
  float* src = aligned<float>(2 * block);
  float* dst = aligned<float>(2 * block);
  auto* i16 = static_cast<int16_t*>(::operator new(4 * block, std::align_val_t(32)));
  for (size_t i = 0; i < 2 * block; ++i) i16[i] = int16_t(i % 61);
  for (const auto& v : variants) {
    if ((machine & v.features) != v.features) {
      std::printf("%-10s not supported here\n", v.name);
      continue;
    }
    // The factory reads the global byte, so it is narrowed for that call alone and then restored;
    // the loop's support check uses the saved copy.
    cpu_features = v.features;
    std::unique_ptr<complex_oscilator::oscilator> o;
    make_complex_oscilator(o);
    cpu_features = machine;
    // The frequency must not be zero: the generic form would then take its copy shortcuts and the
    // recurrence would not be timed.
    o->set_frequency(-0.0123456, true);
    auto* s = reinterpret_cast<const float(*)[2]>(src);
    auto* d = reinterpret_cast<float(*)[2]>(dst);
    report(v.name, "shift", halvex_bench::best_seconds_per_call([&] { o->shift(d, s, block); }));
    // Rotation keeps each sample's magnitude apart from rounding, so the repeated passes over dst
    // do not make its values grow.
    report(v.name, "shift_in_place", halvex_bench::best_seconds_per_call([&] { o->shift_in_place(d, block); }));
    report(v.name, "mix_real", halvex_bench::best_seconds_per_call([&] { o->mix_real(d, src, block); }));
    report(v.name, "add_tone_int16", halvex_bench::best_seconds_per_call([&] {
             o->add_tone_int16(reinterpret_cast<int16_t(*)[2]>(i16), block, 0.0009765625f);
           }));
  }
  ::operator delete(src, std::align_val_t(32));
  ::operator delete(dst, std::align_val_t(32));
  ::operator delete(i16, std::align_val_t(32));
}

}  // namespace
