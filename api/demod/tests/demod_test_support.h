// Helpers of the demodulator's tests: the forced feature byte that refills the demodulator's
// kernels too, so every processor form runs on this machine, and tone measurement in double
// precision. Aligned buffers and the feature query come from the primitives' tests.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <new>
#include <vector>

#include "demod/demod_kernels.h"
#include "dsp/cpu_features.h"
#include "dsp/fir_filter.h"
#include "dsp/vector_ops.h"
#include "primitives_test_support.h"
#include "support/misaligned_stack.h"

namespace demod_test {

inline constexpr double pi = std::numbers::pi;

using primitives_test::aligned_vector;
using primitives_test::machine_features;

struct pair {
  float v[2];
};
using pairs = aligned_vector<pair>;

inline float (*as_pairs(pairs& p))[2] { return reinterpret_cast<float (*)[2]>(p.data()); }
inline const float (*as_pairs(const pairs& p))[2] {
  return reinterpret_cast<const float (*)[2]>(p.data());
}

// Every table that reads cpu_features, refilled.
inline void refill_tables() {
  select_vector_ops();
  fir_kernel_table_init();
  select_demodulator_kernels();
}

// Sets cpu_features and refills the tables; restores both when it goes.
class forced_features {
 public:
  explicit forced_features(uint8_t f) : saved_(cpu_features) {
    cpu_features = f;
    refill_tables();
  }
  ~forced_features() {
    cpu_features = saved_;
    refill_tables();
  }
  forced_features(const forced_features&) = delete;
  forced_features& operator=(const forced_features&) = delete;

 private:
  uint8_t saved_;
};

using primitives_test::form;
inline const form all_forms[] = {{"generic", 0},
                                 {"sse", primitives_test::sse_to_sse2},
                                 {"sse3", primitives_test::up_to_sse3},
                                 {"avx", primitives_test::up_to_avx}};

// Runs fn with the form's feature byte; AVX forms once per stack offset within 32 bytes.
// False (nothing run, the form's skip reported) when this machine lacks the form's sets.
inline bool run_in_form(const form& f, const std::function<void()>& fn) {
  if (!primitives_test::form_available(f)) return false;
  forced_features forced(f.features);
  if (f.features & cpu_avx) halvex_test::run_on_misaligned_stack(fn);
  else fn();
  return true;
}

// Amplitude and phase of the tone at f (cycles per sample) in x[first .. first + count),
// by a Blackman-Harris windowed correlation in double precision, so that other tones and
// DC more than a few bins away leak in below -90 dB.
struct tone {
  double amplitude;
  double phase;  // at sample `first`
};
inline tone measure_tone(const std::function<double(size_t)>& x, size_t first, size_t count,
                         double f) {
  double re = 0.0, im = 0.0, wsum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double t = 2.0 * pi * double(i) / double(count - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    const double a = 2.0 * pi * f * double(i);
    re += w * x(first + i) * std::cos(a);
    im -= w * x(first + i) * std::sin(a);
    wsum += w;
  }
  return {2.0 * std::hypot(re, im) / wsum, std::atan2(im, re)};
}

inline double mean(const std::function<double(size_t)>& x, size_t first, size_t count) {
  double s = 0.0;
  for (size_t i = 0; i < count; ++i) s += x(first + i);
  return s / double(count);
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace demod_test
