// The portable forms of the demodulator kernels (the reference of every other form) and the
// selector that fills the kernel pointers.
#include "demod/demod_kernels.h"

#include "demod/demod_loops.h"
#include "dsp/cpu_features.h"

// The pointers start at the portable forms, which are constant initializers. A call made before
// the selector has run, even from another static initializer, therefore works on every processor.
mono_to_stereo_fn mono_to_stereo_kernel = demod_kernels::mono_to_stereo_generic;
magnitude_minmax_fn magnitude_minmax_kernel = demod_kernels::magnitude_minmax_generic;
complex_to_stereo_fn re_minus_im_kernel = demod_kernels::re_minus_im_generic;
complex_to_stereo_fn re_plus_im_kernel = demod_kernels::re_plus_im_generic;
sideband_fn sideband_difference_kernel = demod_kernels::sideband_difference_generic;
sideband_fn sideband_sum_kernel = demod_kernels::sideband_sum_generic;
sideband_fn sideband_pair_kernel = demod_kernels::sideband_pair_generic;
deinterleave_fn deinterleave_kernel = demod_kernels::deinterleave_generic;
carrier_pll_fn carrier_pll_kernel = demod_kernels::carrier_pll_generic;
pilot_pll_fn pilot_pll_kernel = demod_kernels::pilot_pll_generic;

// Each branch sets all ten pointers, so a second run with other feature bits leaves none from the
// first. The writes are plain stores without a lock, so no other thread should be inside or
// calling a kernel meanwhile.
void select_demodulator_kernels() {
  using namespace demod_kernels;
  // AVX is tested first because such processors report SSE as well and would otherwise end in the
  // slower branch.
  if (cpu_features & cpu_avx) {
    mono_to_stereo_kernel = mono_to_stereo_avx;
    magnitude_minmax_kernel = magnitude_minmax_avx;
    re_minus_im_kernel = re_minus_im_avx;
    re_plus_im_kernel = re_plus_im_avx;
    sideband_difference_kernel = sideband_difference_avx;
    sideband_sum_kernel = sideband_sum_avx;
    sideband_pair_kernel = sideband_pair_avx;
    deinterleave_kernel = deinterleave_avx;
    carrier_pll_kernel = carrier_pll_avx;
    pilot_pll_kernel = pilot_pll_avx;
  } else if (cpu_features & cpu_sse) {
    // Only consulted below SSE. A kernel without an SSE3 form takes the plain SSE one in either
    // case.
    const bool sse3 = (cpu_features & cpu_sse3) != 0;
    mono_to_stereo_kernel = mono_to_stereo_sse;
    magnitude_minmax_kernel = sse3 ? magnitude_minmax_sse3 : magnitude_minmax_sse;
    re_minus_im_kernel = sse3 ? re_minus_im_sse3 : re_minus_im_sse;
    re_plus_im_kernel = sse3 ? re_plus_im_sse3 : re_plus_im_sse;
    sideband_difference_kernel = sideband_difference_sse;
    sideband_sum_kernel = sideband_sum_sse;
    sideband_pair_kernel = sse3 ? sideband_pair_sse3 : sideband_pair_sse;
    deinterleave_kernel = deinterleave_sse;
    carrier_pll_kernel = carrier_pll_sse;
    pilot_pll_kernel = pilot_pll_sse;
  } else {
    mono_to_stereo_kernel = mono_to_stereo_generic;
    magnitude_minmax_kernel = magnitude_minmax_generic;
    re_minus_im_kernel = re_minus_im_generic;
    re_plus_im_kernel = re_plus_im_generic;
    sideband_difference_kernel = sideband_difference_generic;
    sideband_sum_kernel = sideband_sum_generic;
    sideband_pair_kernel = sideband_pair_generic;
    deinterleave_kernel = deinterleave_generic;
    carrier_pll_kernel = carrier_pll_generic;
    pilot_pll_kernel = pilot_pll_generic;
  }
}

namespace demod_kernels {

// Backwards, so that out may start where in does (the pairs then overwrite only values
// already read).
void mono_to_stereo_generic(float (*out)[2], const float* in, uint64_t n) {
  // The test comes before the decrement, so the unsigned index ends cleanly after 0 and n = 0 does
  // nothing. With a shared start and n = 3 the writes go to floats 4 and 5, then 2 and 3, then 0
  // and 1. Going upward, the first pair would overwrite in[1] before it was read.
  for (uint64_t i = n; i-- > 0;) {
    // Read before the two stores, since at i = 0 out[0][0] may be in[0] itself.
    const float v = in[i];
    out[i][0] = v;
    out[i][1] = v;
  }
}

void magnitude_minmax_generic(float* out, const float (*in)[2], uint64_t n, float* min,
                              float* max) {
  // There is no first sample to start the extremes from, so both are reported as 0.
  if (n == 0) {
    *min = *max = 0.0f;
    return;
  }
  // Both extremes start from sample 0, which the loop then computes again to store it. A NaN in a
  // later sample fails both comparisons and leaves the extremes alone, while one in sample 0 stays
  // in them.
  float lo = __builtin_sqrtf(in[0][0] * in[0][0] + in[0][1] * in[0][1]), hi = lo;
  uint64_t i = 0;
  // Groups of four, then the rest one by one: n = 6 takes samples 0 to 3 here and 4 and 5 below.
  // Writing i + 4 <= n avoids n - 4, which would wrap around for n below 4.
  for (; i + 4 <= n; i += 4) {
    for (unsigned j = 0; j < 4; ++j) {
      const float re = in[i + j][0], im = in[i + j][1];
      const float m = __builtin_sqrtf(re * re + im * im);
      out[i + j] = m;
      lo = m < lo ? m : lo;
      hi = m > hi ? m : hi;
    }
  }
  for (; i < n; ++i) {
    const float m = __builtin_sqrtf(in[i][0] * in[i][0] + in[i][1] * in[i][1]);
    out[i] = m;
    lo = m < lo ? m : lo;
    hi = m > hi ? m : hi;
  }
  *min = lo;
  *max = hi;
}

void magnitude_minmax_tail(float* out, const float (*in)[2], uint64_t whole, uint64_t n,
                           float lo, float hi, float* min, float* max) {
  // The check matters because the portable form reports 0 for an empty range, and merging that
  // would give a false minimum. With whole = 16 and n = 19 it covers samples 16 to 18; extremes of
  // 0.2 and 0.9 merged with 0.1 and 0.5 give 0.1 and 0.9.
  if (whole < n) {
    float tl, th;
    magnitude_minmax_generic(out + whole, in + whole, n - whole, &tl, &th);
    lo = tl < lo ? tl : lo;
    hi = th > hi ? th : hi;
  }
  *min = lo;
  *max = hi;
}

// Like the other portable forms, this also finishes the partial step of a vector form, which
// passes the remaining count even when it is 0.
void re_minus_im_generic(float (*out)[2], const float (*in)[2], uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const float v = in[i][0] - in[i][1];
    out[i][0] = v;
    out[i][1] = v;
  }
}

void re_plus_im_generic(float (*out)[2], const float (*in)[2], uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const float v = in[i][0] + in[i][1];
    out[i][0] = v;
    out[i][1] = v;
  }
}

void sideband_difference_generic(float (*out)[2], const float* a, const float* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const float v = a[i] - b[i];
    out[i][0] = v;
    out[i][1] = v;
  }
}

void sideband_sum_generic(float (*out)[2], const float* a, const float* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const float v = a[i] + b[i];
    out[i][0] = v;
    out[i][1] = v;
  }
}

// The difference goes to the first channel and the sum to the second: a = 0.75 and b = 0.25 give
// (0.5, 1.0).
void sideband_pair_generic(float (*out)[2], const float* a, const float* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    out[i][0] = a[i] - b[i];
    out[i][1] = a[i] + b[i];
  }
}

void deinterleave_generic(float* re_out, float* im_out, const float (*in)[2], uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    re_out[i] = in[i][0];
    im_out[i] = in[i][1];
  }
}

// The arithmetic is in a template shared with the AVX form, which passes false where this one
// passes true. A change to the loop therefore belongs in the template, so that the forms stay
// equal.
void carrier_pll_generic(demod_loop_state* loop, float (*io)[2], uint64_t n) {
  carrier_pll_loop<true>(loop, io, n);
}

void pilot_pll_generic(demod_loop_state* loop, float (*out)[2], const float (*pilot)[2],
                       const float (*sub)[2], const float* sum, uint64_t n) {
  pilot_pll_loop<true>(loop, out, pilot, sub, sum, n);
}

}  // namespace demod_kernels
