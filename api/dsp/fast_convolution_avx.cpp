// The eight-lane form: one 256-bit vector holds the same point of eight chunks.
#include <immintrin.h>

#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

// The vector type gives the shared templates elementwise + - * and lets a float twiddle multiply
// all eight lanes.
typedef float lanes8 __attribute__((vector_size(32)));

namespace {

// Rows to columns: r[k] becomes the k-th value of every former row.
inline void transpose8(__m256* r) {
  // With rows a to h, t0 is a0 b0 a1 b1 | a4 b4 a5 b5: unpacking works within each 128-bit half.
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  // Joins pairs into fours, still per half: u0 is a0 b0 c0 d0 | a4 b4 c4 d4.
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  // 0x20 pairs the low halves (columns 0 to 3), 0x31 the high ones (columns 4 to 7).
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Samples i .. i + 7 of a chunk with `have` inputs as two vectors, zeros past its end.
inline void load_row(const float (*x)[2], uint32_t have, uint32_t i, __m256* a, __m256* b) {
  // The full load is taken only when all eight samples belong to the chunk; the last chunk may end
  // where the caller's input ends.
  if (i + 8 <= have) {
    *a = _mm256_loadu_ps(&x[i][0]);
    *b = _mm256_loadu_ps(&x[i][0] + 8);
    return;
  }
  // From i >= have on, the loop reads nothing and the row is all zeros, which also covers idle
  // lanes.
  alignas(32) float t[16] = {};
  for (uint32_t k = i; k < have && k < i + 8; ++k) {
    t[2 * (k - i)] = x[k][0];
    t[2 * (k - i) + 1] = x[k][1];
  }
  *a = _mm256_load_ps(t);
  *b = _mm256_load_ps(t + 8);
}

struct transposes8 {
  static void gather(float* fr, float* fi, const float (*const* src)[2], const uint32_t* have,
                     uint32_t F) {
    // Splitting a row of eight samples into real and imaginary parts leaves the points in
    // the order 0 1 4 5 2 3 6 7.
    static const uint32_t point[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    // F is a power of two from 16 up, so groups of eight cover it exactly.
    for (uint32_t i = 0; i < F; i += 8) {
      __m256 re[8], im[8];
      for (unsigned l = 0; l < 8; ++l) {
        __m256 a, b;
        load_row(src[l], have[l], i, &a, &b);
        re[l] = _mm256_shuffle_ps(a, b, 0x88);
        im[l] = _mm256_shuffle_ps(a, b, 0xDD);
      }
      transpose8(re);
      transpose8(im);
      for (unsigned c = 0; c < 8; ++c) {
        // Column 2 holds point 4, for example, so it goes to i + 4; fixing the order in the
        // address saves a permute per row.
        _mm256_storeu_ps(fr + size_t(i + point[c]) * 8, re[c]);
        _mm256_storeu_ps(fi + size_t(i + point[c]) * 8, im[c]);
      }
    }
  }

  static void scatter(float (*const* dst)[2], const uint32_t* count, const float* fr,
                      const float* fi, uint32_t first) {
    // The longest lane sets the vector loop. Since first + most is at most T - 1 + step = F, its
    // loads stay inside the work area.
    uint32_t most = 0;
    for (unsigned l = 0; l < 8; ++l) most = count[l] > most ? count[l] : most;
    uint32_t i = 0;
    for (; i + 8 <= most; i += 8) {
      __m256 re[8], im[8];
      for (unsigned c = 0; c < 8; ++c) {
        re[c] = _mm256_loadu_ps(fr + size_t(first + i + c) * 8);
        im[c] = _mm256_loadu_ps(fi + size_t(first + i + c) * 8);
      }
      transpose8(re);
      transpose8(im);
      for (unsigned l = 0; l < 8; ++l) {
        if (count[l] <= i) continue;
        // Interleaving again works per half: lo holds samples 0 1 | 4 5 and hi 2 3 | 6 7, so the
        // permutes restore 0 to 3 and 4 to 7.
        const __m256 lo = _mm256_unpacklo_ps(re[l], im[l]), hi = _mm256_unpackhi_ps(re[l], im[l]);
        const __m256 a = _mm256_permute2f128_ps(lo, hi, 0x20), b = _mm256_permute2f128_ps(lo, hi, 0x31);
        float* row = &dst[l][i][0];
        if (count[l] >= i + 8) {
          _mm256_storeu_ps(row, a);
          _mm256_storeu_ps(row + 8, b);
        } else {
          // A lane ending inside this group goes through a buffer, so nothing past its count is
          // written. With count 10 and i = 8, four floats are copied.
          alignas(32) float t[16];
          _mm256_store_ps(t, a);
          _mm256_store_ps(t + 8, b);
          for (uint32_t k = 0; k < 2 * (count[l] - i); ++k) row[k] = t[k];
        }
      }
    }
    // Fewer than eight points per lane remain: a step of 193 leaves one after 192.
    for (unsigned l = 0; l < 8; ++l)
      for (uint32_t k = i; k < count[l]; ++k) {
        dst[l][k][0] = fr[size_t(first + k) * 8 + l];
        dst[l][k][1] = fi[size_t(first + k) * 8 + l];
      }
  }
};

}  // namespace

// The plan must have been designed for eight lanes, as the pass does not check p.lanes against the
// size of the work area.
void run_avx(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes8, 8, transposes8>(p, out, in, n);
}

}  // namespace fast_convolution_forms
