// Selectors of the vector families: the grid rule over each family's cell table.
#include "dsp/fir_kernel_loops.h"
#include "dsp/kernels/fir_kernels_vector.h"

namespace fir_kernels::sse {
// Maps a filter's L, M and taps per phase to a kernel function. The SSE and AVX selectors come
// from a shared macro; the FMA3 family spells out its own, because some of its cells point at AVX
// members.
FIR_KERNEL_DEFINE_SELECTORS
}  // namespace fir_kernels::sse

namespace fir_kernels::avx {
FIR_KERNEL_DEFINE_SELECTORS
}  // namespace fir_kernels::avx

namespace fir_kernels::avx_fma3 {
namespace {
#define FIR_AVX_FMA3_OWN_CELL(signal, mode, name, taps) &fir_kernels::avx_fma3::signal##_##mode##_##name,
#define FIR_AVX_FMA3_AVX_CELL(signal, mode, name, taps) &fir_kernels::avx::signal##_##mode##_##name,
// One row of taps_case_count cells per mode, the order the selectors index by; a grid with too few
// cells would leave null pointers at the end.
constexpr real_kernel real_cells[mode_count * taps_case_count] = {
    FIR_AVX_FMA3_REAL_GRID(FIR_AVX_FMA3_OWN_CELL, FIR_AVX_FMA3_AVX_CELL)};
constexpr complex_kernel complex_cells[mode_count * taps_case_count] = {
    FIR_AVX_FMA3_COMPLEX_GRID(FIR_AVX_FMA3_OWN_CELL, FIR_AVX_FMA3_AVX_CELL)};
#undef FIR_AVX_FMA3_OWN_CELL
#undef FIR_AVX_FMA3_AVX_CELL
}  // namespace

fir_kernel_fn<float> select_real(const fir_filter<float>* f) {
  return real_cells[mode_of(f->L, f->M) * taps_case_count + taps_case_of(f->taps_per_phase)];
}

fir_kernel_fn<float[2]> select_complex(const fir_filter<float[2]>* f) {
  return complex_cells[mode_of(f->L, f->M) * taps_case_count + taps_case_of(f->taps_per_phase)];
}
}  // namespace fir_kernels::avx_fma3
