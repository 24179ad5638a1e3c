// The AVX forms of the block routines: 256-bit registers without AVX2 or FMA3 instructions,
// 32 pairs (64 values) per step (the int16 conversion 16), unaligned loads.
#include <immintrin.h>

#include "dsp/vector_ops.h"

namespace vector_forms {

void accumulate_avx(float* dst, const float* src, size_t n) {
  for (size_t s = 0; s < n / 32; ++s, dst += 64, src += 64)
    for (int j = 0; j < 64; j += 8)
      _mm256_store_ps(dst + j, _mm256_add_ps(_mm256_loadu_ps(dst + j), _mm256_loadu_ps(src + j)));
}

void clamp_avx(float* p, size_t n, float lo, float hi) {
  const __m256 l = _mm256_set1_ps(lo), h = _mm256_set1_ps(hi);
  for (size_t s = 0; s < n / 32; ++s, p += 64)
    for (int j = 0; j < 64; j += 8)
      _mm256_store_ps(p + j, _mm256_max_ps(_mm256_min_ps(_mm256_loadu_ps(p + j), h), l));
}

void float_to_int32_avx(int32_t* out, const float* in, size_t n, float scale) {
  const __m256 k = _mm256_set1_ps(scale), top = _mm256_set1_ps(2147483648.0f);
  for (size_t s = 0; s < n / 32; ++s, out += 64, in += 64) {
    for (int j = 0; j < 64; j += 8) {
      const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(in + j), k);
      // The conversion gives INT32_MIN for 2^31 and above; flipping its bits there gives INT32_MAX.
      const __m256 over = _mm256_cmp_ps(x, top, _CMP_GE_OQ);
      const __m256 v = _mm256_xor_ps(_mm256_castsi256_ps(_mm256_cvtps_epi32(x)), over);
      _mm256_store_ps(reinterpret_cast<float*>(out + j), v);
    }
  }
}

void magnitude_avx(float* out, const float* in, size_t n) {
  for (size_t s = 0; s < n / 32; ++s, out += 32, in += 64) {
    for (int j = 0; j < 4; ++j) {
      const __m256 x0 = _mm256_loadu_ps(in + 16 * j), x1 = _mm256_loadu_ps(in + 16 * j + 8);
      const __m256 a = _mm256_mul_ps(x0, x0), b = _mm256_mul_ps(x1, x1);
      // Samples 0 1 | 4 5 and 2 3 | 6 7, so that the in-lane add leaves 0 1 2 3 | 4 5 6 7.
      const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
      _mm256_store_ps(out + 8 * j, _mm256_sqrt_ps(_mm256_hadd_ps(lo, hi)));
    }
  }
}

// Always multiplies: at a gain of 1 the block stays as it is all the same.
void scale_avx(float* p, size_t n, float gain) {
  const __m256 g = _mm256_set1_ps(gain);
  for (size_t s = 0; s < n / 32; ++s, p += 64)
    for (int j = 0; j < 64; j += 8) _mm256_store_ps(p + j, _mm256_mul_ps(_mm256_loadu_ps(p + j), g));
}

void int32_to_float_avx(float* out, const int32_t* in, size_t n) {
  for (size_t s = 0; s < n / 32; ++s, out += 64, in += 64) {
    for (int j = 0; j < 64; j += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
      _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(v));
    }
  }
}

// From the last step to the first, each step read whole before it is written.
void int16_iq_to_float_avx(float* out, const int16_t* in, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (size_t s = n / 16; s-- > 0;) {
    const __m128i* src = reinterpret_cast<const __m128i*>(in + 32 * s);
    float* dst = out + 32 * s;
    __m128i v[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm_loadu_si128(src + j);
    for (int j = 0; j < 4; ++j) {
      const __m256i w = _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(zero, v[j])),
                                                _mm_unpackhi_epi16(zero, v[j]), 1);
      _mm256_storeu_ps(dst + 8 * j, _mm256_cvtepi32_ps(w));
    }
  }
}

}  // namespace vector_forms
