// SSE forms of the two pair-to-complex conversions (integer conversion by SSE2, the
// program's baseline). Two pairs per step from the last to the first, so that the output may
// be the input array widened in place.
#include <emmintrin.h>

#include "dsp/convert_kernels.h"

void ConvertInt32PairsToComplexSSE(void* outv, const void* inv, uint32_t count) {
  float* out = static_cast<float*>(outv);
  const int32_t* in = static_cast<const int32_t*>(inv);
  const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
  uint32_t k = count;
  if (k & 1) {
    --k;
    out[2 * k] = float(in[2 * k]) * (1.0f / 2147483648.0f);
    out[2 * k + 1] = float(in[2 * k + 1]) * (1.0f / 2147483648.0f);
  }
  while (k >= 2) {
    k -= 2;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    _mm_storeu_ps(out + 2 * k, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
  }
}

void ConvertInt16PairsToComplexSSE(void* outv, const void* inv, uint32_t count) {
  float* out = static_cast<float*>(outv);
  const int16_t* in = static_cast<const int16_t*>(inv);
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  uint32_t k = count;
  if (k & 1) {
    --k;
    const float a = float(in[2 * k]), b = float(in[2 * k + 1]);
    out[2 * k] = a * (1.0f / 32768.0f);
    out[2 * k + 1] = b * (1.0f / 32768.0f);
  }
  while (k >= 2) {
    k -= 2;
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * k));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    _mm_storeu_ps(out + 2 * k, _mm_mul_ps(_mm_cvtepi32_ps(wide), scale));
  }
}
