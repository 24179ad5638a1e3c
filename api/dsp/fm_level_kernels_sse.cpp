// The SSE forms of the discriminator (4 samples per step) and the level meter (8 per step),
// with shuffles where the SSE3 forms add horizontally.
#include "dsp/fm_level_kernels.h"
#include "dsp/fm_level_kernels_lanes.h"

void fm_discriminator_sse(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain) {
  if (n == 0) return;
  const float* x = &in[0][0];
  float first[8];  // the carried sample, then in[0..2]: the predecessors of the first step
  first[0] = (*last)[0];
  first[1] = (*last)[1];
  (*last)[0] = in[n - 1][0];
  (*last)[1] = in[n - 1][1];
  const __m128 g = _mm_set1_ps(gain);
  for (size_t k = 0; k + 4 <= n; k += 4) {
    if (k == 0)
      for (int i = 0; i < 6; ++i) first[2 + i] = x[i];
    const float* p = k ? x + 2 * k - 2 : first;
    const __m128 x0 = _mm_load_ps(x + 2 * k), x1 = _mm_load_ps(x + 2 * k + 4);
    const __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4);
    const __m128 xi = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 xq = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 pi = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 pq = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 re = _mm_add_ps(_mm_mul_ps(pi, xi), _mm_mul_ps(pq, xq));
    const __m128 im = _mm_sub_ps(_mm_mul_ps(pi, xq), _mm_mul_ps(pq, xi));
    _mm_store_ps(out + k, _mm_mul_ps(fm_lanes::atan2<fm_lanes::lanes4>(im, re), g));
  }
}

void level_meter_sse(void*, const float (*in)[2], size_t n, float* peak, float* rms) {
  const float* x = &in[0][0];
  __m128 sum = _mm_setzero_ps(), largest = _mm_setzero_ps();
  for (size_t k = 0; k + 8 <= n; k += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128 a = _mm_load_ps(x + 2 * k + 8 * h), b = _mm_load_ps(x + 2 * k + 8 * h + 4);
      const __m128 aa = _mm_mul_ps(a, a), bb = _mm_mul_ps(b, b);
      const __m128 m = _mm_add_ps(_mm_shuffle_ps(aa, bb, _MM_SHUFFLE(2, 0, 2, 0)),
                                  _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(3, 1, 3, 1)));
      sum = _mm_add_ps(sum, m);
      largest = _mm_max_ps(largest, m);
    }
  }
  float s[4], l[4];
  _mm_storeu_ps(s, sum);
  _mm_storeu_ps(l, largest);
  const float total = (s[0] + s[2]) + (s[1] + s[3]);
  const float top = fm_lanes::largest(l, 4);
  _mm_store_ss(peak, _mm_sqrt_ss(_mm_set_ss(top)));
  _mm_store_ss(rms, _mm_sqrt_ss(_mm_set_ss(total / float(uint32_t(n)))));
}
