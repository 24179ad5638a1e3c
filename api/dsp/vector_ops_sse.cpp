// The SSE forms of the block routines: 16 pairs (32 values) per step, 16-byte aligned
// accesses. The conversions use SSE2 instructions and are chosen only where SSE2 exists.
#include <immintrin.h>

#include "dsp/vector_ops.h"

namespace vector_forms {

void accumulate_sse(float* dst, const float* src, size_t n) {
  for (size_t s = 0; s < n / 16; ++s, dst += 32, src += 32)
    for (int j = 0; j < 32; j += 4)
      _mm_store_ps(dst + j, _mm_add_ps(_mm_load_ps(dst + j), _mm_load_ps(src + j)));
}

// min then max: a value that is not a number becomes hi.
void clamp_sse(float* p, size_t n, float lo, float hi) {
  const __m128 l = _mm_set1_ps(lo), h = _mm_set1_ps(hi);
  for (size_t s = 0; s < n / 16; ++s, p += 32)
    for (int j = 0; j < 32; j += 4) _mm_store_ps(p + j, _mm_max_ps(_mm_min_ps(_mm_load_ps(p + j), h), l));
}

// Rounds to nearest; the conversion gives INT32_MIN for 2^31 and above, which the mask of
// those products turns into INT32_MAX.
void float_to_int32_sse(int32_t* out, const float* in, size_t n, float scale) {
  const __m128 k = _mm_set1_ps(scale), top = _mm_set1_ps(2147483648.0f);
  for (size_t s = 0; s < n / 16; ++s, out += 32, in += 32) {
    for (int j = 0; j < 32; j += 4) {
      const __m128 x = _mm_mul_ps(_mm_load_ps(in + j), k);
      const __m128i v = _mm_xor_si128(_mm_cvtps_epi32(x), _mm_castps_si128(_mm_cmpge_ps(x, top)));
      _mm_store_si128(reinterpret_cast<__m128i*>(out + j), v);
    }
  }
}

void magnitude_sse(float* out, const float* in, size_t n) {
  for (size_t s = 0; s < n / 16; ++s, out += 16, in += 32) {
    for (int j = 0; j < 4; ++j) {
      const __m128 a = _mm_load_ps(in + 8 * j), b = _mm_load_ps(in + 8 * j + 4);
      const __m128 aa = _mm_mul_ps(a, a), bb = _mm_mul_ps(b, b);
      const __m128 ii = _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 qq = _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(3, 1, 3, 1));
      _mm_store_ps(out + 4 * j, _mm_sqrt_ps(_mm_add_ps(ii, qq)));
    }
  }
}

// A gain of exactly 1 (or not a number) leaves the block as it is.
void scale_sse(float* p, size_t n, float gain) {
  if (gain == 1.0f || gain != gain) return;
  const __m128 g = _mm_set1_ps(gain);
  for (size_t s = 0; s < n / 16; ++s, p += 32)
    for (int j = 0; j < 32; j += 4) _mm_store_ps(p + j, _mm_mul_ps(_mm_load_ps(p + j), g));
}

void int32_to_float_sse(float* out, const int32_t* in, size_t n) {
  for (size_t s = 0; s < n / 16; ++s, out += 32, in += 32) {
    for (int j = 0; j < 32; j += 4) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(in + j));
      _mm_store_ps(out + j, _mm_cvtepi32_ps(v));
    }
  }
}

// From the last step to the first, each step read whole before it is written, so that out
// may start where in starts.
void int16_iq_to_float_sse(float* out, const int16_t* in, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (size_t s = n / 16; s-- > 0;) {
    const __m128i* src = reinterpret_cast<const __m128i*>(in + 32 * s);
    float* dst = out + 32 * s;
    const __m128i v0 = _mm_load_si128(src), v1 = _mm_load_si128(src + 1);
    const __m128i v2 = _mm_load_si128(src + 2), v3 = _mm_load_si128(src + 3);
    const __m128i v[4] = {v0, v1, v2, v3};
    for (int j = 0; j < 4; ++j) {
      // The 16-bit value in the upper half of a 32-bit integer: x * 65536.
      _mm_store_ps(dst + 8 * j, _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, v[j])));
      _mm_store_ps(dst + 8 * j + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, v[j])));
    }
  }
}

}  // namespace vector_forms
