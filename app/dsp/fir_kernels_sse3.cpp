// SSE3 FIR kernels: one four-wide accumulator, lanes added as (0 + 1) + (2 + 3).
#include <pmmintrin.h>

#include "dsp/fir_kernel_loops.h"

namespace {

struct SSE3Family {
  using Acc = float;
  using Rounding = RoundNearest;
  static float Dot(const float* c, const float* h, int32_t n) {
    if (n <= 8) {
      // Short sums: the same lanes in scalar code (see the SSE family).
      float l0 = c[0] * h[0], l1 = c[1] * h[1], l2 = c[2] * h[2], l3 = c[3] * h[3];
      if (n == 8) {
        l0 = l0 + c[4] * h[4];
        l1 = l1 + c[5] * h[5];
        l2 = l2 + c[6] * h[6];
        l3 = l3 + c[7] * h[7];
      }
      return (l0 + l1) + (l2 + l3);
    }
    __m128 acc = _mm_setzero_ps();
    for (int32_t i = 0; i < n; i += 4)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(c + i), _mm_load_ps(h + i)));
    const __m128 t = _mm_hadd_ps(acc, acc);
    return _mm_cvtss_f32(_mm_hadd_ps(t, t));
  }
};

}  // namespace

void FillFIRKernelsSSE3(FIRKernel table[21]) { FillFamily<SSE3Family, 1>(table); }
