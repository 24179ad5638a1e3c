// The four-lane form: one 128-bit vector holds the same point of four chunks.
#include <xmmintrin.h>

#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

typedef float lanes4 __attribute__((vector_size(16)));

namespace {

struct transposes4 {
  static constexpr bool whole_passes = true;

  // Chunk l starts at x + S l; its F points go to lane l of fr and fi.
  static void gather(float* fr, float* fi, const float (*x)[2], uint32_t S, uint32_t F) {
    for (uint32_t i = 0; i < F; i += 4) {
      __m128 re[4], im[4];
      for (unsigned l = 0; l < 4; ++l) {
        const float* row = &x[size_t(S) * l + i][0];
        const __m128 a = _mm_loadu_ps(row), b = _mm_loadu_ps(row + 4);
        re[l] = _mm_shuffle_ps(a, b, 0x88);
        im[l] = _mm_shuffle_ps(a, b, 0xDD);
      }
      _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
      _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
      for (unsigned c = 0; c < 4; ++c) {
        _mm_storeu_ps(fr + size_t(i + c) * 4, re[c]);
        _mm_storeu_ps(fi + size_t(i + c) * 4, im[c]);
      }
    }
  }

  // Lane l's points first .. first + S - 1 to y + S l.
  static void scatter(float (*y)[2], const float* fr, const float* fi, uint32_t S, uint32_t first,
                      uint32_t) {
    uint32_t i = 0;
    for (; i + 4 <= S; i += 4) {
      __m128 re[4], im[4];
      for (unsigned c = 0; c < 4; ++c) {
        re[c] = _mm_loadu_ps(fr + size_t(first + i + c) * 4);
        im[c] = _mm_loadu_ps(fi + size_t(first + i + c) * 4);
      }
      _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
      _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
      for (unsigned l = 0; l < 4; ++l) {
        float* row = &y[size_t(S) * l + i][0];
        _mm_storeu_ps(row, _mm_unpacklo_ps(re[l], im[l]));
        _mm_storeu_ps(row + 4, _mm_unpackhi_ps(re[l], im[l]));
      }
    }
    for (; i < S; ++i)
      for (unsigned l = 0; l < 4; ++l) {
        y[size_t(S) * l + i][0] = fr[size_t(first + i) * 4 + l];
        y[size_t(S) * l + i][1] = fi[size_t(first + i) * 4 + l];
      }
  }
};

}  // namespace

void run_sse(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes4, 4, transposes4>(p, out, in, n);
}

}  // namespace fast_convolution_forms
