// The eight-lane form: one 256-bit vector holds the same point of eight chunks.
#include <immintrin.h>

#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

typedef float lanes8 __attribute__((vector_size(32)));

namespace {

// Rows to columns: r[k] becomes the k-th value of every former row.
inline void transpose8(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

struct transposes8 {
  static constexpr bool whole_passes = true;

  // Chunk l starts at x + S l; its F points go to lane l of fr and fi.
  static void gather(float* fr, float* fi, const float (*x)[2], uint32_t S, uint32_t F) {
    // Splitting a row of eight samples into real and imaginary parts leaves the points in
    // the order 0 1 4 5 2 3 6 7.
    static const uint32_t point[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (uint32_t i = 0; i < F; i += 8) {
      __m256 re[8], im[8];
      for (unsigned l = 0; l < 8; ++l) {
        const float* row = &x[size_t(S) * l + i][0];
        const __m256 a = _mm256_loadu_ps(row), b = _mm256_loadu_ps(row + 8);
        re[l] = _mm256_shuffle_ps(a, b, 0x88);
        im[l] = _mm256_shuffle_ps(a, b, 0xDD);
      }
      transpose8(re);
      transpose8(im);
      for (unsigned c = 0; c < 8; ++c) {
        _mm256_storeu_ps(fr + size_t(i + point[c]) * 8, re[c]);
        _mm256_storeu_ps(fi + size_t(i + point[c]) * 8, im[c]);
      }
    }
  }

  // Lane l's points first .. first + S - 1 to y + S l.
  static void scatter(float (*y)[2], const float* fr, const float* fi, uint32_t S, uint32_t first,
                      uint32_t) {
    uint32_t i = 0;
    for (; i + 8 <= S; i += 8) {
      __m256 re[8], im[8];
      for (unsigned c = 0; c < 8; ++c) {
        re[c] = _mm256_loadu_ps(fr + size_t(first + i + c) * 8);
        im[c] = _mm256_loadu_ps(fi + size_t(first + i + c) * 8);
      }
      transpose8(re);
      transpose8(im);
      for (unsigned l = 0; l < 8; ++l) {
        const __m256 lo = _mm256_unpacklo_ps(re[l], im[l]), hi = _mm256_unpackhi_ps(re[l], im[l]);
        float* row = &y[size_t(S) * l + i][0];
        _mm256_storeu_ps(row, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(row + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
      }
    }
    for (; i < S; ++i)
      for (unsigned l = 0; l < 8; ++l) {
        y[size_t(S) * l + i][0] = fr[size_t(first + i) * 8 + l];
        y[size_t(S) * l + i][1] = fi[size_t(first + i) * 8 + l];
      }
  }
};

}  // namespace

void run_avx(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes8, 8, transposes8>(p, out, in, n);
}

}  // namespace fast_convolution_forms
