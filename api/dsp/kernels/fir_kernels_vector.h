// The vector families of the FIR kernel grid (see dsp/fir_kernels.h for the grid and the
// contract). Each computes the portable family's sums in its own fixed order:
//  - sse: 4 lanes, two partial sums A (even groups) and B (odd groups) started at zero;
//    real groups are 4 taps, complex groups 2 taps (I, Q, I, Q); S = A + B, then
//    real (S0 + S2) + (S1 + S3), complex I = S0 + S2, Q = S1 + S3.
//  - avx: 8 lanes; product vectors P_v of 8 real taps or 4 complex taps in up to three
//    partial sums, each started with its first product (real P_v -> S_(v mod 3); complex
//    P_0, P_1, P_2 -> S0, S1, S2, then P_v -> S2, S0, S1 for v mod 3 = 0, 1, 2; complex
//    decimation at 20 to 28 taps: even and odd products), T = (S0 + S1) + S2, the halves
//    folded, a real remainder of 4 taps added to the fold; general members run blocks of
//    32 taps from zero sums.
//  - avx_fma3: the avx order with every addition of a product fused (one rounding); 18
//    cells use the avx member itself.
#pragma once
#include "dsp/fir_kernels.h"

namespace fir_kernels::sse {
FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DECLARE_CASE)
FIR_KERNEL_DECLARE_SELECTORS
}  // namespace fir_kernels::sse

namespace fir_kernels::avx {
FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DECLARE_CASE)
FIR_KERNEL_DECLARE_SELECTORS
}  // namespace fir_kernels::avx

// The avx_fma3 grid, row by row: OWN cells are members of the family, AVX cells are
// served by the avx member of the same cell.
#define FIR_AVX_FMA3_REAL_GRID(OWN, AVX)                                                   \
  FIR_KERNEL_ROW_HEAD(OWN, real, resample)                                                 \
  AVX(real, resample, 24, 24) OWN(real, resample, 20, 20) AVX(real, resample, 16, 16)      \
  OWN(real, resample, 12, 12) AVX(real, resample, 8, 8) OWN(real, resample, 4, 4)          \
  FIR_KERNEL_ROW_HEAD(OWN, real, decimate)                                                 \
  AVX(real, decimate, 24, 24) OWN(real, decimate, 20, 20) OWN(real, decimate, 16, 16)      \
  OWN(real, decimate, 12, 12) AVX(real, decimate, 8, 8) OWN(real, decimate, 4, 4)          \
  FIR_KERNEL_ROW_HEAD(OWN, real, filter)                                                   \
  AVX(real, filter, 24, 24) OWN(real, filter, 20, 20) AVX(real, filter, 16, 16)            \
  OWN(real, filter, 12, 12) AVX(real, filter, 8, 8) OWN(real, filter, 4, 4)
#define FIR_AVX_FMA3_COMPLEX_GRID(OWN, AVX)                                                \
  FIR_KERNEL_ROW_HEAD(OWN, complex, resample)                                              \
  OWN(complex, resample, 24, 24) OWN(complex, resample, 20, 20)                            \
  OWN(complex, resample, 16, 16) AVX(complex, resample, 12, 12)                            \
  AVX(complex, resample, 8, 8) AVX(complex, resample, 4, 4)                                \
  FIR_KERNEL_ROW_HEAD(OWN, complex, decimate)                                              \
  OWN(complex, decimate, 24, 24) OWN(complex, decimate, 20, 20)                            \
  AVX(complex, decimate, 16, 16) AVX(complex, decimate, 12, 12)                            \
  AVX(complex, decimate, 8, 8) AVX(complex, decimate, 4, 4)                                \
  FIR_KERNEL_ROW_HEAD(OWN, complex, filter)                                                \
  OWN(complex, filter, 24, 24) OWN(complex, filter, 20, 20) OWN(complex, filter, 16, 16)   \
  AVX(complex, filter, 12, 12) AVX(complex, filter, 8, 8) AVX(complex, filter, 4, 4)

namespace fir_kernels::avx_fma3 {
FIR_AVX_FMA3_REAL_GRID(FIR_KERNEL_DECLARE_CELL, FIR_KERNEL_NO_CELL)
FIR_AVX_FMA3_COMPLEX_GRID(FIR_KERNEL_DECLARE_CELL, FIR_KERNEL_NO_CELL)
FIR_KERNEL_DECLARE_SELECTORS
}  // namespace fir_kernels::avx_fma3
