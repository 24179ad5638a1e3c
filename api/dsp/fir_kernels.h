// The FIR kernel grid: for each family (generic, sse, avx, avx_fma3) one kernel per
// signal (real, complex), mode (resample, decimate, filter) and taps case (general for
// taps per phase above 96, then 96, 92, ..., 8, then 4), named
// fir_kernels::<family>::<signal>_<mode>_<taps>, and two selectors per family.
//
// Contract of every kernel (filter f, out, in, count):
//  - The window of step j is in[j .. j+T-1], oldest sample first, T = f->taps_per_phase;
//    tap k of the branch in use multiplies in[j+k]. Reads stay within in[0 .. count+T-2].
//  - filter (L, M < 2): out[j] = dot(window j, branch 0) for j < count; returns count.
//  - decimate (L < 2, M >= 2): e = phase; while e < count: out[n++] = dot(window e,
//    branch 0), e += M; phase = e - count; returns n.
//  - resample (L >= 2): d = phase; per step j: d += T L; while d > 0: out[n++] =
//    dot(window j, branch d/T - 1), d -= T M; phase = d; returns n (counted in 32 bits).
//  - Outputs are stored in order from out[0], each after its window was read, so out may
//    be in, or before it, except when resampling with L > M.
//  - Only phase is written in the record; a kernel allocates nothing and cannot fail.
//  - The 4 case computes the first four taps of each branch, whatever T is; the general
//    kernels take the taps in whole groups of 4.
// Families differ only in the order of the additions of one dot product (and the fused
// multiply-add of avx_fma3); each order is fixed and documented beside its family.
#pragma once
#include <cstdint>

#include "dsp/fir_filter.h"

namespace fir_kernels {

enum : unsigned { mode_resample = 0, mode_decimate = 1, mode_filter = 2, mode_count = 3 };
inline constexpr unsigned taps_case_count = 25;

// Index of the taps case: 0 general (above 96), 1 .. 23 for 96 down to 8, 24 the 4 case
// (4 and every value that is neither above 96 nor a multiple of 4 from 8 up).
constexpr unsigned taps_case_of(uint64_t t) {
  if (t > 96) return 0;
  if (t >= 8 && t % 4 == 0) return unsigned((96 - t) / 4 + 1);
  return 24;
}

// Resample when L > 1 whatever M is, else decimate when M > 1, else filter.
constexpr unsigned mode_of(uint64_t L, uint64_t M) {
  return L > 1 ? mode_resample : M > 1 ? mode_decimate : mode_filter;
}

using real_kernel = fir_kernel_fn<float>;
using complex_kernel = fir_kernel_fn<float[2]>;

}  // namespace fir_kernels

// X(name, taps): taps 0 stands for the general case.
#define FIR_KERNEL_TAPS_96_TO_28(X)                                                        \
  X(96, 96) X(92, 92) X(88, 88) X(84, 84) X(80, 80) X(76, 76) X(72, 72) X(68, 68) X(64, 64) \
  X(60, 60) X(56, 56) X(52, 52) X(48, 48) X(44, 44) X(40, 40) X(36, 36) X(32, 32) X(28, 28)
#define FIR_KERNEL_TAPS_CASES(X) \
  X(general, 0) FIR_KERNEL_TAPS_96_TO_28(X) X(24, 24) X(20, 20) X(16, 16) X(12, 12) X(8, 8) X(4, 4)

#define FIR_KERNEL_DECLARE_REAL(mode, name, taps) \
  uint64_t real_##mode##_##name(fir_filter<float>*, float*, const float*, uint64_t);
#define FIR_KERNEL_DECLARE_COMPLEX(mode, name, taps)                                 \
  uint64_t complex_##mode##_##name(fir_filter<float[2]>*, float (*)[2], const float (*)[2], \
                                   uint64_t);
#define FIR_KERNEL_DECLARE_CASE(name, taps)             \
  FIR_KERNEL_DECLARE_REAL(resample, name, taps)         \
  FIR_KERNEL_DECLARE_REAL(decimate, name, taps)         \
  FIR_KERNEL_DECLARE_REAL(filter, name, taps)           \
  FIR_KERNEL_DECLARE_COMPLEX(resample, name, taps)      \
  FIR_KERNEL_DECLARE_COMPLEX(decimate, name, taps)      \
  FIR_KERNEL_DECLARE_COMPLEX(filter, name, taps)

#define FIR_KERNEL_DECLARE_real FIR_KERNEL_DECLARE_REAL
#define FIR_KERNEL_DECLARE_complex FIR_KERNEL_DECLARE_COMPLEX
// One cell (signal, mode, taps case) of a grid list.
#define FIR_KERNEL_DECLARE_CELL(signal, mode, name, taps) FIR_KERNEL_DECLARE_##signal(mode, name, taps)
#define FIR_KERNEL_NO_CELL(signal, mode, name, taps)

// The first 19 cells of a row (general, then 96 down to 28) as C(signal, mode, name, taps).
#define FIR_KERNEL_ROW_HEAD(C, s, m)                                                     \
  C(s, m, general, 0) C(s, m, 96, 96) C(s, m, 92, 92) C(s, m, 88, 88) C(s, m, 84, 84)    \
  C(s, m, 80, 80) C(s, m, 76, 76) C(s, m, 72, 72) C(s, m, 68, 68) C(s, m, 64, 64)        \
  C(s, m, 60, 60) C(s, m, 56, 56) C(s, m, 52, 52) C(s, m, 48, 48) C(s, m, 44, 44)        \
  C(s, m, 40, 40) C(s, m, 36, 36) C(s, m, 32, 32) C(s, m, 28, 28)

#define FIR_KERNEL_DECLARE_SELECTORS                                   \
  fir_kernel_fn<float> select_real(const fir_filter<float>* filter);   \
  fir_kernel_fn<float[2]> select_complex(const fir_filter<float[2]>* filter);

// The portable family: scalar single-precision products, each rounded, summed in groups of
// four consecutive taps (((p0 + p1) + p2) + p3), the groups added in tap order to a
// running sum; a complex output is two such sums, over I and over Q.
namespace fir_kernels::generic {
FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DECLARE_CASE)
FIR_KERNEL_DECLARE_SELECTORS
}  // namespace fir_kernels::generic
