// The SSE3 forms of four demodulator kernels: horizontal add and subtract for the complex
// kernels, add-subtract for the sideband pair.
#include <pmmintrin.h>

#include "demod/demod_kernels.h"
#include "demod/demod_kernels_reduce.h"

namespace demod_kernels {

void magnitude_minmax_sse3(float* out, const float (*in)[2], uint64_t n, float* min,
                           float* max) {
  // n = 13 gives 8 samples to the vector loop and 5 to the tail; below 8 the running extremes
  // would stay infinite, hence the early return.
  const uint64_t whole = n & ~uint64_t(7);
  if (whole == 0) {
    magnitude_minmax_generic(out, in, n, min, max);
    return;
  }
  const float* p = in[0];
  __m128 lo = _mm_set1_ps(__builtin_inff()), hi = _mm_set1_ps(-__builtin_inff());
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 a = _mm_load_ps(p + 2 * i), b = _mm_load_ps(p + 2 * i + 4);
    // Horizontal add sums neighbouring lanes into (a0 + a1, a2 + a3, b0 + b1, b2 + b3). On squared
    // interleaved samples that is I^2 + Q^2 for four samples, already in order, so no shuffle is
    // needed before the root.
    const __m128 m = _mm_sqrt_ps(_mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
    _mm_store_ps(out + i, m);
    lo = _mm_min_ps(m, lo);
    hi = _mm_max_ps(m, hi);
  }
  magnitude_minmax_tail(out, in, whole, n, horizontal_min(lo), horizontal_max(hi), min, max);
}

namespace {
template <bool minus>
inline void re_im_sse3(float (*out)[2], const float (*in)[2], uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  const float* p = in[0];
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 a = _mm_load_ps(p + 2 * i), b = _mm_load_ps(p + 2 * i + 4);
    // Horizontal subtract takes the odd lane from the even one, which is I - Q; with its operands
    // in the order a, b the four results keep the sample order.
    const __m128 v = minus ? _mm_hsub_ps(a, b) : _mm_hadd_ps(a, b);
    _mm_store_ps(o + 2 * i, _mm_unpacklo_ps(v, v));
    _mm_store_ps(o + 2 * i + 4, _mm_unpackhi_ps(v, v));
  }
  if (minus) re_minus_im_generic(out + whole, in + whole, n - whole);
  else re_plus_im_generic(out + whole, in + whole, n - whole);
}
}  // namespace

void re_minus_im_sse3(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_sse3<true>(out, in, n);
}

void re_plus_im_sse3(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_sse3<false>(out, in, n);
}

void sideband_pair_sse3(float (*out)[2], const float* a, const float* b, uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 x = _mm_load_ps(a + i), y = _mm_load_ps(b + i);
    // Add-subtract subtracts in lanes 0 and 2 and adds in lanes 1 and 3. With both inputs doubled,
    // that is a - b on the left and a + b on the right, without a sign mask.
    _mm_store_ps(o + 2 * i, _mm_addsub_ps(_mm_unpacklo_ps(x, x), _mm_unpacklo_ps(y, y)));
    _mm_store_ps(o + 2 * i + 4, _mm_addsub_ps(_mm_unpackhi_ps(x, x), _mm_unpackhi_ps(y, y)));
  }
  sideband_pair_generic(out + whole, a + whole, b + whole, n - whole);
}

}  // namespace demod_kernels
