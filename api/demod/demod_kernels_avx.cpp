// The AVX forms of the demodulator kernels: 256-bit registers without AVX2 or FMA3; the
// loops are the portable arithmetic in the AVX encoding. A partial last step goes through
// the portable form.
#include <immintrin.h>

#include "demod/demod_kernels.h"
#include "demod/demod_kernels_reduce.h"
#include "demod/demod_loops.h"

namespace demod_kernels {

namespace {
// Four complex samples each from p and p + 8 regrouped as samples 0 1 | 4 5 and 2 3 | 6 7,
// so that an in-lane horizontal operation leaves 0 1 2 3 | 4 5 6 7.
inline void load_regrouped(const float* p, __m256* lo, __m256* hi) {
  // Aligned loads, which fault unless p is on a 32-byte boundary. a holds samples 0 1 | 2 3 and b
  // holds 4 5 | 6 7; selector 0x20 joins the two low lanes and 0x31 the two high ones.
  const __m256 a = _mm256_load_ps(p), b = _mm256_load_ps(p + 8);
  *lo = _mm256_permute2f128_ps(a, b, 0x20);
  *hi = _mm256_permute2f128_ps(a, b, 0x31);
}

// v0..v7 as the pairs (v0, v0) .. (v7, v7) at o.
inline void store_doubled(float* o, __m256 v) {
  // Unpacking works within each lane, so l holds the pairs 0 1 | 4 5 and h holds 2 3 | 6 7. The
  // lane permutes below put them back in order.
  const __m256 l = _mm256_unpacklo_ps(v, v), h = _mm256_unpackhi_ps(v, v);
  _mm256_store_ps(o, _mm256_permute2f128_ps(l, h, 0x20));
  _mm256_store_ps(o + 8, _mm256_permute2f128_ps(l, h, 0x31));
}
}  // namespace

// Goes upward, so unlike the portable form it needs out and in to be separate: the first store
// would already cover in[8] to in[15] of a shared buffer.
void mono_to_stereo_avx(float (*out)[2], const float* in, uint64_t n) {
  // Rounded down to a multiple of 32: n = 70 sends 64 samples through the registers and 6 through
  // the portable form.
  const uint64_t whole = n & ~uint64_t(31);
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 8) store_doubled(o + 2 * i, _mm256_load_ps(in + i));
  mono_to_stereo_generic(out + whole, in + whole, n - whole);
}

void magnitude_minmax_avx(float* out, const float (*in)[2], uint64_t n, float* min,
                          float* max) {
  const uint64_t whole = n & ~uint64_t(15);
  // Without a whole step lo and hi would still be infinite. The portable form starts from a real
  // sample instead, and covers n = 0.
  if (whole == 0) {
    magnitude_minmax_generic(out, in, n, min, max);
    return;
  }
  const float* p = in[0];
  // Infinities of the opposite sign, so the first finite magnitudes replace them in every element.
  __m256 lo = _mm256_set1_ps(__builtin_inff()), hi = _mm256_set1_ps(-__builtin_inff());
  for (uint64_t i = 0; i < whole; i += 8) {
    __m256 x, y;
    load_regrouped(p + 2 * i, &x, &y);
    // The horizontal add turns the squares into re * re + im * im. Thanks to the regrouped input
    // the sums come out as samples 0 to 7 in order, ready to store.
    const __m256 m = _mm256_sqrt_ps(_mm256_hadd_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
    _mm256_store_ps(out + i, m);
    // The operand order matters: when m is NaN the instruction returns its second operand, so the
    // running extreme is kept, as with the portable comparison.
    lo = _mm256_min_ps(m, lo);
    hi = _mm256_max_ps(m, hi);
  }
  // Folds the upper lane onto the lower one, leaving four candidates for the horizontal step.
  const __m128 l4 = _mm_min_ps(_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1));
  const __m128 h4 = _mm_max_ps(_mm256_castps256_ps128(hi), _mm256_extractf128_ps(hi, 1));
  magnitude_minmax_tail(out, in, whole, n, horizontal_min(l4), horizontal_max(h4), min, max);
}

namespace {
// One body for both signs. The sign is a template argument, so the choice is made at compile time
// and not in the loop.
template <bool minus>
inline void re_im_avx(float (*out)[2], const float (*in)[2], uint64_t n) {
  const uint64_t whole = n & ~uint64_t(15);
  const float* p = in[0];
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 8) {
    // Loaded without regrouping, because the doubling below happens to undo the lane order. This
    // saves the permutes that store_doubled needs.
    const __m256 a = _mm256_load_ps(p + 2 * i), b = _mm256_load_ps(p + 2 * i + 8);
    // Samples 0 1 4 5 | 2 3 6 7: doubling in lane gives pairs 0..3, then 4..7.
    const __m256 v = minus ? _mm256_hsub_ps(a, b) : _mm256_hadd_ps(a, b);
    _mm256_store_ps(o + 2 * i, _mm256_unpacklo_ps(v, v));
    _mm256_store_ps(o + 2 * i + 8, _mm256_unpackhi_ps(v, v));
  }
  if (minus) re_minus_im_generic(out + whole, in + whole, n - whole);
  else re_plus_im_generic(out + whole, in + whole, n - whole);
}

// The inputs are real and already in order, so the result needs the full store_doubled. A step is
// 8 samples: n = 21 leaves 5 for the portable form.
template <bool minus>
inline void sideband_single_avx(float (*out)[2], const float* a, const float* b, uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 8) {
    const __m256 x = _mm256_load_ps(a + i), y = _mm256_load_ps(b + i);
    store_doubled(o + 2 * i, minus ? _mm256_sub_ps(x, y) : _mm256_add_ps(x, y));
  }
  if (minus) sideband_difference_generic(out + whole, a + whole, b + whole, n - whole);
  else sideband_sum_generic(out + whole, a + whole, b + whole, n - whole);
}
}  // namespace

void re_minus_im_avx(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_avx<true>(out, in, n);
}

void re_plus_im_avx(float (*out)[2], const float (*in)[2], uint64_t n) {
  re_im_avx<false>(out, in, n);
}

void sideband_difference_avx(float (*out)[2], const float* a, const float* b, uint64_t n) {
  sideband_single_avx<true>(out, a, b, n);
}

void sideband_sum_avx(float (*out)[2], const float* a, const float* b, uint64_t n) {
  sideband_single_avx<false>(out, a, b, n);
}

void sideband_pair_avx(float (*out)[2], const float* a, const float* b, uint64_t n) {
  const uint64_t whole = n & ~uint64_t(7);
  float* o = out[0];
  for (uint64_t i = 0; i < whole; i += 8) {
    const __m256 x = _mm256_load_ps(a + i), y = _mm256_load_ps(b + i);
    // In lane: pairs 0 1 | 4 5 from the low halves, 2 3 | 6 7 from the high ones.
    const __m256 l = _mm256_addsub_ps(_mm256_unpacklo_ps(x, x), _mm256_unpacklo_ps(y, y));
    // addsub subtracts in the even elements and adds in the odd ones. With each input value
    // doubled, neighbouring elements become a - b and a + b of the same sample.
    const __m256 h = _mm256_addsub_ps(_mm256_unpackhi_ps(x, x), _mm256_unpackhi_ps(y, y));
    _mm256_store_ps(o + 2 * i, _mm256_permute2f128_ps(l, h, 0x20));
    _mm256_store_ps(o + 2 * i + 8, _mm256_permute2f128_ps(l, h, 0x31));
  }
  sideband_pair_generic(out + whole, a + whole, b + whole, n - whole);
}

void deinterleave_avx(float* re_out, float* im_out, const float (*in)[2], uint64_t n) {
  const uint64_t whole = n & ~uint64_t(15);
  const float* p = in[0];
  for (uint64_t i = 0; i < whole; i += 8) {
    __m256 x, y;
    load_regrouped(p + 2 * i, &x, &y);
    // Within each lane this takes elements 0 and 2 of x, then of y, which are the real parts; the
    // next line takes 1 and 3, the imaginary parts. The regrouped load makes both come out in
    // sample order.
    _mm256_store_ps(re_out + i, _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_store_ps(im_out + i, _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  deinterleave_generic(re_out + whole, im_out + whole, in + whole, n - whole);
}

// Each sample depends on the phase left by the one before, so the loop goes sample by sample and
// has no whole steps or tail.
void carrier_pll_avx(demod_loop_state* loop, float (*io)[2], uint64_t n) {
  carrier_pll_loop<false>(loop, io, n);
}

// Shares its template with the portable form in the same way, and takes any n.
void pilot_pll_avx(demod_loop_state* loop, float (*out)[2], const float (*pilot)[2],
                   const float (*sub)[2], const float* sum, uint64_t n) {
  pilot_pll_loop<false>(loop, out, pilot, sub, sum, n);
}

}  // namespace demod_kernels
