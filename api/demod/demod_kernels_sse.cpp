// The SSE forms of the demodulator kernels: 128-bit registers, shuffles for the complex
// kernels; a partial last step goes through the portable form.
#include <xmmintrin.h>

#include "demod/demod_kernels.h"
#include "demod/demod_kernels_reduce.h"
#include "demod/demod_loops.h"

namespace demod_kernels {

// The aligned loads and stores fault unless in and out lie on 16-byte boundaries. The vector loop
// covers n rounded down to a multiple of 32 and the generic form takes the rest: n = 70 gives 64
// samples here and 6 there.
void mono_to_stereo_sse(float (*out)[2], const float* in, uint64_t n) {
  const uint64_t whole = n & ~uint64_t(31);
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 x = _mm_load_ps(in + i);
    // For x = (x0, x1, x2, x3) the low unpack gives x0 x0 x1 x1 and the high one x2 x2 x3 x3, so a
    // sample lands in both channels of its own frame.
    _mm_store_ps(o + 2 * i, _mm_unpacklo_ps(x, x));
    _mm_store_ps(o + 2 * i + 4, _mm_unpackhi_ps(x, x));
  }
  mono_to_stereo_generic(out + whole, in + whole, n - whole);
}

void magnitude_minmax_sse(float* out, const float (*in)[2], uint64_t n, float* min,
                          float* max) {
  const uint64_t whole = n & ~uint64_t(7);
  // Without a full step lo and hi would still hold their infinite seeds, so a block under 8
  // samples, the empty one included, goes entirely to the generic form.
  if (whole == 0) {
    magnitude_minmax_generic(out, in, n, min, max);
    return;
  }
  const float* p = in[0];
  __m128 lo = _mm_set1_ps(__builtin_inff()), hi = _mm_set1_ps(-__builtin_inff());
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 a = _mm_load_ps(p + 2 * i), b = _mm_load_ps(p + 2 * i + 4);
    // Lanes 0 and 2 of a and b hold the real parts, lanes 1 and 3 the imaginary parts; both
    // results come out in sample order.
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    _mm_store_ps(out + i, m);
    // The operand order matters: the instruction returns its second operand when either is NaN, so
    // a NaN magnitude leaves lo and hi as they were.
    lo = _mm_min_ps(m, lo);
    hi = _mm_max_ps(m, hi);
  }
  magnitude_minmax_tail(out, in, whole, n, horizontal_min(lo), horizontal_max(hi), min, max);
}

namespace {
template <bool minus>
inline void re_im_sse(float (*out)[2], const float (*in)[2], uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  const float* p = in[0];
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 a = _mm_load_ps(p + 2 * i), b = _mm_load_ps(p + 2 * i + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    // A sample (3, 1) gives 2 with minus and 4 without, the same in both channels.
    const __m128 v = minus ? _mm_sub_ps(re, im) : _mm_add_ps(re, im);
    _mm_store_ps(o + 2 * i, _mm_unpacklo_ps(v, v));
    _mm_store_ps(o + 2 * i + 4, _mm_unpackhi_ps(v, v));
  }
  if (minus) re_minus_im_generic(out + whole, in + whole, n - whole);
  else re_plus_im_generic(out + whole, in + whole, n - whole);
}

// op 0: a - b on both channels, 1: a + b on both, 2: (a - b, a + b).
template <int op>
inline void sideband_sse(float (*out)[2], const float* a, const float* b, uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  float* o = out[0];
  // Sign bit in the left lanes: a + (-b) there, a + b on the right.
  const __m128 left_sign = _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f);
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 x = _mm_load_ps(a + i), y = _mm_load_ps(b + i);
    if (op == 2) {
      const __m128 xl = _mm_unpacklo_ps(x, x), xh = _mm_unpackhi_ps(x, x);
      // _mm_set_ps names the highest lane first, so the -0.0f values sit in lanes 0 and 2, the
      // left channel. XOR flips the sign of y there and leaves lanes 1 and 3 alone: a = 3, b = 1
      // gives 3 + (-1) = 2 on the left and 4 on the right.
      const __m128 yl = _mm_xor_ps(_mm_unpacklo_ps(y, y), left_sign);
      const __m128 yh = _mm_xor_ps(_mm_unpackhi_ps(y, y), left_sign);
      _mm_store_ps(o + 2 * i, _mm_add_ps(xl, yl));
      _mm_store_ps(o + 2 * i + 4, _mm_add_ps(xh, yh));
    } else {
      const __m128 v = op == 0 ? _mm_sub_ps(x, y) : _mm_add_ps(x, y);
      _mm_store_ps(o + 2 * i, _mm_unpacklo_ps(v, v));
      _mm_store_ps(o + 2 * i + 4, _mm_unpackhi_ps(v, v));
    }
  }
  if (op == 0) sideband_difference_generic(out + whole, a + whole, b + whole, n - whole);
  else if (op == 1) sideband_sum_generic(out + whole, a + whole, b + whole, n - whole);
  else sideband_pair_generic(out + whole, a + whole, b + whole, n - whole);
}
}  // namespace

void re_minus_im_sse(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_sse<true>(out, in, n);
}

void re_plus_im_sse(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_sse<false>(out, in, n);
}

void sideband_difference_sse(float (*out)[2], const float* a, const float* b, uint64_t n) {
  sideband_sse<0>(out, a, b, n);
}

void sideband_sum_sse(float (*out)[2], const float* a, const float* b, uint64_t n) {
  sideband_sse<1>(out, a, b, n);
}

void sideband_pair_sse(float (*out)[2], const float* a, const float* b, uint64_t n) {
  sideband_sse<2>(out, a, b, n);
}

// Both output planes need 16-byte alignment of their own, as does in.
void deinterleave_sse(float* re_out, float* im_out, const float (*in)[2], uint64_t n) {
  const uint64_t whole = n & ~uint64_t(15);
  const float* p = in[0];
  for (uint64_t i = 0; i < whole; i += 4) {
    const __m128 a = _mm_load_ps(p + 2 * i), b = _mm_load_ps(p + 2 * i + 4);
    _mm_store_ps(re_out + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(im_out + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  deinterleave_generic(re_out + whole, im_out + whole, in + whole, n - whole);
}

// A step's phase depends on the sample before it, so the loop stays scalar. The false argument
// picks the single-precision power threshold; a sample below it leaves e and lambda unchanged.
void carrier_pll_sse(demod_loop_state* loop, float (*io)[2], uint64_t n) {
  carrier_pll_loop<false>(loop, io, n);
}

void pilot_pll_sse(demod_loop_state* loop, float (*out)[2], const float (*pilot)[2],
                   const float (*sub)[2], const float* sum, uint64_t n) {
  pilot_pll_loop<false>(loop, out, pilot, sub, sum, n);
}

}  // namespace demod_kernels
