// The SSE forms of the discriminator (4 samples per step) and the level meter (8 per step),
// with shuffles where the SSE3 forms add horizontally.
#include "dsp/fm_level_kernels.h"
#include "dsp/fm_level_kernels_lanes.h"

void fm_discriminator_sse(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain) {
  const __m128 g = _mm_set1_ps(gain);
  fm_lanes::for_each_step<4>(in, n, last, [&](size_t k, const float* x, const float* p) {
    // x moves 32 bytes per step and so stays aligned; p lies one sample (8 bytes) behind it or in
    // a local array, hence the unaligned loads.
    const __m128 x0 = _mm_load_ps(x), x1 = _mm_load_ps(x + 4);
    const __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4);
    // x0 holds I0 Q0 I1 Q1 and x1 holds I2 Q2 I3 Q3; the even floats give I0 to I3, the odd ones
    // Q0 to Q3.
    const __m128 xi = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 xq = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 pi = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 pq = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 re = _mm_add_ps(_mm_mul_ps(pi, xi), _mm_mul_ps(pq, xq));
    const __m128 im = _mm_sub_ps(_mm_mul_ps(pi, xq), _mm_mul_ps(pq, xi));
    _mm_store_ps(out + k, _mm_mul_ps(fm_lanes::atan2<fm_lanes::lanes4>(im, re), g));
  });
}

void level_meter_sse(void*, const float (*in)[2], size_t n, float* peak, float* rms) {
  const float* x = &in[0][0];
  __m128 sum = _mm_setzero_ps(), largest = _mm_setzero_ps();
  for (size_t k = 0; k + 8 <= n; k += 8) {
    for (int h = 0; h < 2; ++h) {
      // Each half h covers four samples, 8 floats: at k = 8, h = 1 the loads start at floats 24
      // and 28.
      const __m128 a = _mm_load_ps(x + 2 * k + 8 * h), b = _mm_load_ps(x + 2 * k + 8 * h + 4);
      const __m128 aa = _mm_mul_ps(a, a), bb = _mm_mul_ps(b, b);
      const __m128 m = _mm_add_ps(_mm_shuffle_ps(aa, bb, _MM_SHUFFLE(2, 0, 2, 0)),
                                  _mm_shuffle_ps(aa, bb, _MM_SHUFFLE(3, 1, 3, 1)));
      sum = _mm_add_ps(sum, m);
      largest = _mm_max_ps(largest, m);
    }
  }
  fm_lanes::finish_levels4(sum, largest, n, peak, rms);
}
