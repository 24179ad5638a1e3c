// The SSE3 forms of the discriminator and the level meter: the same sums as the SSE forms,
// formed by horizontal adds and subtracts of the interleaved products.
#include "dsp/fm_level_kernels.h"
#include "dsp/fm_level_kernels_lanes.h"

void fm_discriminator_sse3(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain) {
  const __m128 g = _mm_set1_ps(gain);
  fm_lanes::for_each_step<4>(in, n, last, [&](size_t k, const float* x, const float* p) {
    const __m128 x0 = _mm_load_ps(x), x1 = _mm_load_ps(x + 4);
    const __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4);
    // (P.I X.I, P.Q X.Q) pairs add to Re; (P.I X.Q, P.Q X.I) pairs subtract to Im.
    const __m128 re = _mm_hadd_ps(_mm_mul_ps(p0, x0), _mm_mul_ps(p1, x1));
    const __m128 s0 = _mm_shuffle_ps(x0, x0, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 s1 = _mm_shuffle_ps(x1, x1, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 im = _mm_hsub_ps(_mm_mul_ps(p0, s0), _mm_mul_ps(p1, s1));
    _mm_store_ps(out + k, _mm_mul_ps(fm_lanes::atan2<fm_lanes::lanes4>(im, re), g));
  });
}

void level_meter_sse3(void*, const float (*in)[2], size_t n, float* peak, float* rms) {
  const float* x = &in[0][0];
  __m128 sum = _mm_setzero_ps(), largest = _mm_setzero_ps();
  for (size_t k = 0; k + 8 <= n; k += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128 a = _mm_load_ps(x + 2 * k + 8 * h), b = _mm_load_ps(x + 2 * k + 8 * h + 4);
      const __m128 m = _mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
      sum = _mm_add_ps(sum, m);
      largest = _mm_max_ps(largest, m);
    }
  }
  fm_lanes::finish_levels4(sum, largest, n, peak, rms);
}
