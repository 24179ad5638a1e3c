// The AVX family: eight lanes, every product and every addition rounded on its own.
#include "dsp/kernels/fir_kernels_avx_dot.h"
#include "dsp/kernels/fir_kernels_vector.h"

namespace fir_kernels::avx {
namespace {

struct rounded_ops {
  static FIR_INLINE __m256 acc(__m256 s, __m256 x, __m256 c) { return _mm256_add_ps(s, _mm256_mul_ps(x, c)); }
  static FIR_INLINE __m128 acc4(__m128 s, __m128 x, __m128 c) { return _mm_add_ps(s, _mm_mul_ps(x, c)); }
  // The 4-tap case: the one 4-lane product.
  static FIR_INLINE __m128 only4(__m128 x, __m128 c) { return _mm_mul_ps(x, c); }
  // Complex decimators of 24 taps and fewer hold their whole branch.
  static constexpr unsigned held_vectors(unsigned taps) { return taps <= 24 ? taps / 4 : 0; }
};

FIR_AVX_DOT_MEMBER_TEMPLATES(rounded_ops)

}  // namespace

FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DEFINE_CASE)

}  // namespace fir_kernels::avx
