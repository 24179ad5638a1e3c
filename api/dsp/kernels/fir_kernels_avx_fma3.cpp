// The AVX-with-FMA3 family: the AVX order, with every addition of a product to a partial
// sum fused into one rounding. Cells whose AVX member it shares are not defined here.
#include "dsp/kernels/fir_kernels_avx_dot.h"
#include "dsp/kernels/fir_kernels_vector.h"

namespace fir_kernels::avx_fma3 {
namespace {

struct fused_ops {
  static FIR_INLINE __m256 acc(__m256 s, __m256 x, __m256 c) { return _mm256_fmadd_ps(x, c, s); }
  static FIR_INLINE __m128 acc4(__m128 s, __m128 x, __m128 c) { return _mm_fmadd_ps(x, c, s); }
  // The 4-tap case: the product fused into a zero sum.
  static FIR_INLINE __m128 only4(__m128 x, __m128 c) { return _mm_fmadd_ps(x, c, _mm_setzero_ps()); }
  // Complex decimators of 20 and 24 taps hold their branch, that of 28 taps its first
  // four vectors (those of 16 taps and fewer are the AVX members).
  static constexpr unsigned held_vectors(unsigned taps) {
    return taps <= 24 ? taps / 4 : taps == 28 ? 4 : 0;
  }
};

FIR_AVX_DOT_MEMBER_TEMPLATES(fused_ops)

}  // namespace

FIR_AVX_FMA3_REAL_GRID(FIR_KERNEL_DEFINE_CELL, FIR_KERNEL_NO_CELL)
FIR_AVX_FMA3_COMPLEX_GRID(FIR_KERNEL_DEFINE_CELL, FIR_KERNEL_NO_CELL)

}  // namespace fir_kernels::avx_fma3
