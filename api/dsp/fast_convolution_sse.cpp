// The four-lane form: one 128-bit vector holds the same point of four chunks.
#include <xmmintrin.h>

#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

// Has the size of __m128, so one value of the shared templates is one register of four chunks.
typedef float lanes4 __attribute__((vector_size(16)));

namespace {

// Samples i .. i + 3 of a chunk with `have` inputs as two vectors, zeros past its end.
inline void load_row(const float (*x)[2], uint32_t have, uint32_t i, __m128* a, __m128* b) {
  // Loading four samples at once is allowed only while all of them belong to the chunk, as memory
  // past its inputs may not be the caller's.
  if (i + 4 <= have) {
    *a = _mm_loadu_ps(&x[i][0]);
    *b = _mm_loadu_ps(&x[i][0] + 4);
    return;
  }
  // Starts as zeros, so samples the loop does not reach act as the chunk's zero padding.
  alignas(16) float t[8] = {};
  for (uint32_t k = i; k < have && k < i + 4; ++k) {
    t[2 * (k - i)] = x[k][0];
    t[2 * (k - i) + 1] = x[k][1];
  }
  *a = _mm_load_ps(t);
  *b = _mm_load_ps(t + 4);
}

struct transposes4 {
  static void gather(float* fr, float* fi, const float (*const* src)[2], const uint32_t* have,
                     uint32_t F) {
    for (uint32_t i = 0; i < F; i += 4) {
      __m128 re[4], im[4];
      for (unsigned l = 0; l < 4; ++l) {
        __m128 a, b;
        load_row(src[l], have[l], i, &a, &b);
        // 0x88 takes the even floats and 0xDD the odd ones. With a single 128-bit half the points
        // stay in order 0 1 2 3, so the stores need no reordering table.
        re[l] = _mm_shuffle_ps(a, b, 0x88);
        im[l] = _mm_shuffle_ps(a, b, 0xDD);
      }
      // Turns lane rows into point columns in place: re[c] then holds point i + c of all four
      // chunks, the layout the butterflies work on.
      _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
      _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
      for (unsigned c = 0; c < 4; ++c) {
        _mm_storeu_ps(fr + size_t(i + c) * 4, re[c]);
        _mm_storeu_ps(fi + size_t(i + c) * 4, im[c]);
      }
    }
  }

  static void scatter(float (*const* dst)[2], const uint32_t* count, const float* fr,
                      const float* fi, uint32_t first) {
    uint32_t most = 0;
    for (unsigned l = 0; l < 4; ++l) most = count[l] > most ? count[l] : most;
    uint32_t i = 0;
    // Stops at the last whole group of the longest lane, which keeps the loads below point F.
    for (; i + 4 <= most; i += 4) {
      __m128 re[4], im[4];
      for (unsigned c = 0; c < 4; ++c) {
        re[c] = _mm_loadu_ps(fr + size_t(first + i + c) * 4);
        im[c] = _mm_loadu_ps(fi + size_t(first + i + c) * 4);
      }
      _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
      _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
      for (unsigned l = 0; l < 4; ++l) {
        // Shorter or idle lanes have nothing left here, and their output must stay untouched.
        if (count[l] <= i) continue;
        const __m128 a = _mm_unpacklo_ps(re[l], im[l]), b = _mm_unpackhi_ps(re[l], im[l]);
        float* row = &dst[l][i][0];
        if (count[l] >= i + 4) {
          _mm_storeu_ps(row, a);
          _mm_storeu_ps(row + 4, b);
        } else {
          // With count 6 and i = 4, only the first four floats of t, two samples, reach the
          // output.
          alignas(16) float t[8];
          _mm_store_ps(t, a);
          _mm_store_ps(t + 4, b);
          for (uint32_t k = 0; k < 2 * (count[l] - i); ++k) row[k] = t[k];
        }
      }
    }
    // Finishes the up to three points per lane that the groups of four left.
    for (unsigned l = 0; l < 4; ++l)
      for (uint32_t k = i; k < count[l]; ++k) {
        dst[l][k][0] = fr[size_t(first + k) * 4 + l];
        dst[l][k][1] = fi[size_t(first + k) * 4 + l];
      }
  }
};

}  // namespace

// Needs a plan designed with four lanes, whose work area holds 8 F floats.
void run_sse(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes4, 4, transposes4>(p, out, in, n);
}

}  // namespace fast_convolution_forms
