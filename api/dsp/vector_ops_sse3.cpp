// The SSE3 form of the magnitude: the two squares added by a horizontal add.
#include <immintrin.h>

#include "dsp/vector_ops.h"

namespace vector_forms {

void magnitude_sse3(float* out, const float* in, size_t n) {
  for (size_t s = 0; s < n / 16; ++s, out += 16, in += 32) {
    for (int j = 0; j < 4; ++j) {
      const __m128 a = _mm_load_ps(in + 8 * j), b = _mm_load_ps(in + 8 * j + 4);
      _mm_store_ps(out + 4 * j, _mm_sqrt_ps(_mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b))));
    }
  }
}

}  // namespace vector_forms
