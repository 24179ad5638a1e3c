// The mode loops shared by every kernel family around the family's own dot product.
// Internal linkage throughout: each family's translation unit, built for its instruction
// set, keeps its own copy, so no out-of-line copy built for AVX can serve another unit.
#pragma once
#include <cstdint>

#include "dsp/fir_filter.h"

#define FIR_INLINE __attribute__((always_inline)) inline

namespace {
namespace fir_loops {

template <class S>
struct floats_per;
template <>
struct floats_per<float> {
  static constexpr unsigned value = 1;
};
template <>
struct floats_per<float[2]> {
  static constexpr unsigned value = 2;
};

// A dot is called as dot(window, branch, out): it reads the whole window and branch,
// then writes one output sample.

template <class S, class Dot>
FIR_INLINE uint64_t filter(S* out, const S* in, uint64_t count, const float* branch, Dot dot) {
  constexpr unsigned F = floats_per<S>::value;
  float* o = reinterpret_cast<float*>(out);
  const float* x = reinterpret_cast<const float*>(in);
  for (uint64_t i = 0; i < count; ++i) dot(x + i * F, branch, o + i * F);
  return count;
}

template <class S, class Dot>
FIR_INLINE uint64_t decimate(fir_filter<S>* f, S* out, const S* in, uint64_t count, Dot dot) {
  constexpr unsigned F = floats_per<S>::value;
  float* o = reinterpret_cast<float*>(out);
  const float* x = reinterpret_cast<const float*>(in);
  const float* branch = f->coefficients;
  const uint64_t m = f->M;
  uint64_t e = uint64_t(f->phase);
  uint64_t n = 0;
  for (; e < count; e += m, ++n) dot(x + e * F, branch, o + n * F);
  f->phase = int64_t(e - count);
  return n;
}

// True when the first window starts on an `align`-byte boundary and every later one does
// too: the decimating members' condition for their aligned-input copy.
template <class S>
FIR_INLINE bool decimation_aligned(const fir_filter<S>* f, const S* in, uintptr_t align) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(in + uint64_t(f->phase));
  return first % align == 0 && (f->M * sizeof(S)) % align == 0;
}

template <class S, class Dot>
FIR_INLINE uint64_t resample(fir_filter<S>* f, S* out, const S* in, uint64_t count, Dot dot) {
  constexpr unsigned F = floats_per<S>::value;
  float* o = reinterpret_cast<float*>(out);
  const float* x = reinterpret_cast<const float*>(in);
  const int64_t t = int64_t(f->taps_per_phase);
  const int64_t up = t * int64_t(f->L);
  const int64_t down = t * int64_t(f->M);
  const float* coefficients = f->coefficients;
  int64_t d = f->phase;
  uint32_t n = 0;
  for (uint64_t j = 0; j < count; ++j) {
    d += up;
    for (; d > 0; d -= down, ++n) dot(x + j * F, coefficients + (d - t) * F, o + uint64_t(n) * F);
  }
  f->phase = d;
  return n;
}

}  // namespace fir_loops
}  // namespace

// Defines the six members of one taps case from three templates over (sample, taps):
// resample_member, decimate_member and filter_member, taps 0 meaning general.
#define FIR_KERNEL_DEFINE_REAL(mode, name, taps)                                             \
  uint64_t real_##mode##_##name(fir_filter<float>* f, float* out, const float* in,          \
                                uint64_t count) {                                            \
    return mode##_member<float, taps>(f, out, in, count);                                    \
  }
#define FIR_KERNEL_DEFINE_COMPLEX(mode, name, taps)                                          \
  uint64_t complex_##mode##_##name(fir_filter<float[2]>* f, float (*out)[2],                \
                                   const float (*in)[2], uint64_t count) {                   \
    return mode##_member<float[2], taps>(f, out, in, count);                                 \
  }
#define FIR_KERNEL_DEFINE_real FIR_KERNEL_DEFINE_REAL
#define FIR_KERNEL_DEFINE_complex FIR_KERNEL_DEFINE_COMPLEX
#define FIR_KERNEL_DEFINE_CELL(signal, mode, name, taps) FIR_KERNEL_DEFINE_##signal(mode, name, taps)
#define FIR_KERNEL_DEFINE_CASE(name, taps)       \
  FIR_KERNEL_DEFINE_REAL(resample, name, taps)   \
  FIR_KERNEL_DEFINE_REAL(decimate, name, taps)   \
  FIR_KERNEL_DEFINE_REAL(filter, name, taps)     \
  FIR_KERNEL_DEFINE_COMPLEX(resample, name, taps) \
  FIR_KERNEL_DEFINE_COMPLEX(decimate, name, taps) \
  FIR_KERNEL_DEFINE_COMPLEX(filter, name, taps)

// One row of a family's cell table: the members of one signal and mode, in taps-case order.
#define FIR_KERNEL_CELL_real_resample(name, taps) &real_resample_##name,
#define FIR_KERNEL_CELL_real_decimate(name, taps) &real_decimate_##name,
#define FIR_KERNEL_CELL_real_filter(name, taps) &real_filter_##name,
#define FIR_KERNEL_CELL_complex_resample(name, taps) &complex_resample_##name,
#define FIR_KERNEL_CELL_complex_decimate(name, taps) &complex_decimate_##name,
#define FIR_KERNEL_CELL_complex_filter(name, taps) &complex_filter_##name,
#define FIR_KERNEL_CELL_ROW(signal, mode) {FIR_KERNEL_TAPS_CASES(FIR_KERNEL_CELL_##signal##_##mode)}

// The two selectors of a family whose members all live in its own namespace.
#define FIR_KERNEL_DEFINE_SELECTORS                                                         \
  namespace {                                                                               \
  constexpr fir_kernels::real_kernel real_cells[fir_kernels::mode_count]                    \
                                               [fir_kernels::taps_case_count] = {           \
      FIR_KERNEL_CELL_ROW(real, resample), FIR_KERNEL_CELL_ROW(real, decimate),             \
      FIR_KERNEL_CELL_ROW(real, filter)};                                                   \
  constexpr fir_kernels::complex_kernel complex_cells[fir_kernels::mode_count]              \
                                                     [fir_kernels::taps_case_count] = {     \
      FIR_KERNEL_CELL_ROW(complex, resample), FIR_KERNEL_CELL_ROW(complex, decimate),       \
      FIR_KERNEL_CELL_ROW(complex, filter)};                                                \
  }                                                                                         \
  fir_kernel_fn<float> select_real(const fir_filter<float>* f) {                            \
    return real_cells[fir_kernels::mode_of(f->L, f->M)]                                     \
                     [fir_kernels::taps_case_of(f->taps_per_phase)];                        \
  }                                                                                         \
  fir_kernel_fn<float[2]> select_complex(const fir_filter<float[2]>* f) {                   \
    return complex_cells[fir_kernels::mode_of(f->L, f->M)]                                  \
                        [fir_kernels::taps_case_of(f->taps_per_phase)];                     \
  }
