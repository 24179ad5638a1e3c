// SSE3 FIR kernels: one four-wide accumulator, lanes added as (0 + 1) + (2 + 3).
#include <pmmintrin.h>

#include "dsp/fir_kernel_loops.h"

namespace {

struct SSE3Family {
  using Acc = float;
  using Rounding = RoundNearest;
  static float Dot(const float* c, const float* h, int32_t n) {
    __m128 acc = _mm_setzero_ps();
    for (int32_t i = 0; i < n; i += 4)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(c + i), _mm_load_ps(h + i)));
    const __m128 t = _mm_hadd_ps(acc, acc);
    return _mm_cvtss_f32(_mm_hadd_ps(t, t));
  }
};

}  // namespace

void FillFIRKernelsSSE3(FIRKernel table[21]) { FillFamily<SSE3Family, 1>(table); }
