// SSE FIR kernels. One channel: one four-wide accumulator, lanes added as
// (0 + 2) + (1 + 3). Two channels: two four-wide accumulators over alternate tap pairs,
// added together and then high half to low half.
#include <xmmintrin.h>

#include "dsp/fir_kernel_loops.h"

namespace {

struct SSEFamily {
  using Acc = float;
  using Rounding = RoundNearest;
  static float Dot(const float* c, const float* h, int32_t n) {
    if (n <= 8) {
      // Short sums (interpolating branches of a few taps): the same lanes in scalar code, so
      // that no wide load has to wait for the sample just stored into the history.
      float l0 = c[0] * h[0], l1 = c[1] * h[1], l2 = c[2] * h[2], l3 = c[3] * h[3];
      if (n == 8) {
        l0 = l0 + c[4] * h[4];
        l1 = l1 + c[5] * h[5];
        l2 = l2 + c[6] * h[6];
        l3 = l3 + c[7] * h[7];
      }
      return (l0 + l2) + (l1 + l3);
    }
    __m128 acc = _mm_setzero_ps();
    for (int32_t i = 0; i < n; i += 4)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(c + i), _mm_load_ps(h + i)));
    const __m128 t = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1))));
  }
  static void Dot2(const float* c, const float* h, int32_t n, float& y1, float& y2) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    for (int32_t i = 0; i < 2 * n; i += 8) {
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(c + i), _mm_load_ps(h + i)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(c + i + 4), _mm_load_ps(h + i + 4)));
    }
    const __m128 s = _mm_add_ps(a0, a1);
    const __m128 r = _mm_add_ps(s, _mm_movehl_ps(s, s));
    y1 = _mm_cvtss_f32(r);
    y2 = _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
  }
};

}  // namespace

void FillFIRKernelsSSE(FIRKernel table[21]) { FillFamily<SSEFamily, 1>(table); }
void FillFIR2CHKernelsSSE(FIRKernel table[21]) { FillFloatToFloat<SSEFamily, 2>(table); }
