// The AVX forms of the discriminator (8 samples per step) and the level meter (16 per step).
#include "dsp/fm_level_kernels.h"
#include "dsp/fm_level_kernels_lanes.h"

namespace {
// The I and the Q of samples 0-7 from the pairs of samples 0-3 and 4-7.
inline void deinterleave(__m256 x0, __m256 x1, __m256& i, __m256& q) {
  const __m256 a = _mm256_permute2f128_ps(x0, x1, 0x20);  // samples 0 1 | 4 5
  const __m256 b = _mm256_permute2f128_ps(x0, x1, 0x31);  // samples 2 3 | 6 7
  i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  q = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
}  // namespace

void fm_discriminator_avx(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain) {
  const __m256 g = _mm256_set1_ps(gain);
  fm_lanes::for_each_step<8>(in, n, last, [&](size_t k, const float* x, const float* p) {
    __m256 xi, xq, pi, pq;
    deinterleave(_mm256_loadu_ps(x), _mm256_loadu_ps(x + 8), xi, xq);
    deinterleave(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), pi, pq);
    const __m256 re = _mm256_add_ps(_mm256_mul_ps(pi, xi), _mm256_mul_ps(pq, xq));
    const __m256 im = _mm256_sub_ps(_mm256_mul_ps(pi, xq), _mm256_mul_ps(pq, xi));
    _mm256_store_ps(out + k, _mm256_mul_ps(fm_lanes::atan2<fm_lanes::lanes8>(im, re), g));
  });
}

void level_meter_avx(void*, const float (*in)[2], size_t n, float* peak, float* rms) {
  const float* x = &in[0][0];
  __m256 sum = _mm256_setzero_ps(), largest = _mm256_setzero_ps();
  for (size_t k = 0; k + 16 <= n; k += 16) {
    for (int h = 0; h < 2; ++h) {
      const __m256 x0 = _mm256_loadu_ps(x + 2 * k + 16 * h), x1 = _mm256_loadu_ps(x + 2 * k + 16 * h + 8);
      const __m256 a = _mm256_mul_ps(x0, x0), b = _mm256_mul_ps(x1, x1);
      // The in-lane add of these leaves the eight samples' sums in order.
      const __m256 m = _mm256_hadd_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
      sum = _mm256_add_ps(sum, m);
      largest = _mm256_max_ps(largest, m);
    }
  }
  float s[8], l[8];
  _mm256_storeu_ps(s, sum);
  _mm256_storeu_ps(l, largest);
  const float total = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
  fm_lanes::store_levels(fm_lanes::largest(l, 8), total, n, peak, rms);
}
