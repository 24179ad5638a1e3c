// The portable FIR kernel family: the reference every vector family is measured against.
#include "dsp/fir_kernels.h"
#include "dsp/fir_kernel_loops.h"

namespace fir_kernels::generic {
namespace {

// Sum of one group of four consecutive taps, left to right, for one lane (I or Q) of a
// sample of F floats. Complex taps are stored twice; only the first copy is read.
template <unsigned F>
FIR_INLINE float group_sum(const float* x, const float* h, unsigned lane) {
  return ((x[lane] * h[0] + x[F + lane] * h[F]) + x[2 * F + lane] * h[2 * F]) +
         x[3 * F + lane] * h[3 * F];
}

// One output: the group sums added in tap order to a running sum that starts with the
// first group; the general case (taps 0) starts it at zero and runs t / 4 groups.
template <unsigned F, unsigned taps>
FIR_INLINE void dot(const float* x, const float* h, float* out, uint64_t t) {
  float s[F];
  for (unsigned lane = 0; lane < F; ++lane) {
    if constexpr (taps == 0) {
      float acc = 0.0f;
      const uint64_t groups = t / 4;
      for (uint64_t g = 0; g < groups; ++g) acc = acc + group_sum<F>(x + 4 * F * g, h + 4 * F * g, lane);
      s[lane] = acc;
    } else {
      float acc = group_sum<F>(x, h, lane);
#pragma GCC unroll 24
      for (unsigned g = 1; g < taps / 4; ++g) acc = acc + group_sum<F>(x + 4 * F * g, h + 4 * F * g, lane);
      s[lane] = acc;
    }
  }
  for (unsigned lane = 0; lane < F; ++lane) out[lane] = s[lane];
}

template <class S, unsigned taps>
struct window_dot {
  uint64_t t;
  FIR_INLINE void operator()(const float* x, const float* h, float* out) const {
    dot<fir_loops::floats_per<S>::value, taps>(x, h, out, t);
  }
};

template <class S, unsigned taps>
uint64_t resample_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  return fir_loops::resample(f, out, in, count, window_dot<S, taps>{f->taps_per_phase});
}

template <class S, unsigned taps>
uint64_t decimate_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  return fir_loops::decimate(f, out, in, count, window_dot<S, taps>{f->taps_per_phase});
}

// The small real filters (16 taps and fewer) and complex ones (8 and fewer) take four
// windows per pass: the same sums, with four independent chains in flight.
template <class S, unsigned taps>
constexpr bool four_windows_per_pass =
    taps != 0 && (fir_loops::floats_per<S>::value == 1 ? taps <= 16 : taps <= 8);

template <class S, unsigned taps>
uint64_t filter_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  const window_dot<S, taps> d{f->N};
  if constexpr (four_windows_per_pass<S, taps>) {
    constexpr unsigned F = fir_loops::floats_per<S>::value;
    float* o = reinterpret_cast<float*>(out);
    const float* x = reinterpret_cast<const float*>(in);
    const float* h = f->coefficients;
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
      float r[4][F];
      for (unsigned w = 0; w < 4; ++w) d(x + (i + w) * F, h, r[w]);
      for (unsigned w = 0; w < 4; ++w)
        for (unsigned lane = 0; lane < F; ++lane) o[(i + w) * F + lane] = r[w][lane];
    }
    for (; i < count; ++i) d(x + i * F, h, o + i * F);
    return count;
  } else {
    return fir_loops::filter(out, in, count, f->coefficients, d);
  }
}

}  // namespace

FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DEFINE_CASE)
FIR_KERNEL_DEFINE_SELECTORS

}  // namespace fir_kernels::generic
