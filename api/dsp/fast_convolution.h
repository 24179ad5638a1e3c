// Fast convolution of complex samples with real taps: overlap-save over a split-format
// radix-2 FFT. It computes what the single-rate FIR kernels compute (fir_kernels.h: out[j] =
// sum of tap k times in[j+k], reading in[0 .. count+T-2]) with other roundings, at a cost
// that grows with log T instead of T; fir_filter picks it at design for long complex
// single-rate filters whose owner allows it.
//
// The forward transform is decimation in frequency (natural order in, bit-reversed out),
// the inverse decimation in time (bit-reversed in, natural out), so no reordering pass is
// needed: the taps' spectrum is kept in the same scrambled order. A form transforms `lanes`
// chunks at once, one per vector lane, so every butterfly is one vector operation whatever
// the stage; each lane does the portable form's arithmetic, so all forms give the same
// values.
#pragma once
#include <cstdint>

struct fast_convolution;
// One form: count outputs in passes of its number of chunks.
using fast_convolution_form = void (*)(const fast_convolution& plan, float (*out)[2],
                                       const float (*in)[2], uint64_t count);

struct fast_convolution {
  uint32_t taps = 0;      // T
  uint32_t size = 0;      // F, a power of two, at least 2 T
  uint32_t step = 0;      // outputs per chunk, F - T + 1
  uint32_t lanes = 0;     // chunks per pass of the form in use
  float* spectrum = nullptr;  // F real parts, then F imaginary: the taps' transform / F
  float* twiddles = nullptr;  // F / 2 cosines, then F / 2 negated sines of 2 pi k / F
  float* work = nullptr;      // 2 F values per lane
  void* block = nullptr;      // owns the three above
  fast_convolution_form form = nullptr;  // the form in use at design, for its lanes

  fast_convolution() = default;
  fast_convolution(const fast_convolution&) = delete;
  fast_convolution& operator=(const fast_convolution&) = delete;
  ~fast_convolution();

  // Plans for T taps (c[0 .. T-1], the kernels' tap order) with the form chosen for this
  // processor, sized for calls of `outputs_per_call` outputs (0: unknown). False when
  // memory runs out or T is 0 (the plan is then empty).
  bool design(const float* c, uint32_t T, uint64_t outputs_per_call = 0);
  // The kernels' contract for one branch: count outputs from in[0 .. count+T-2]; out may be
  // in or lie before it. Returns count.
  uint64_t run(float (*out)[2], const float (*in)[2], uint64_t count) const;
};

// The FFT size for T taps. For calls of `block` outputs in passes of `lanes` chunks: the
// power of two above T whose passes cost least (passes x F (log F + 1), the smaller size on
// a tie). For an unknown block: the one whose cost per output is least (F log F over
// F - T + 1), preferring the smaller of two within a tenth.
uint32_t fast_convolution_size(uint32_t T, uint64_t block = 0, uint32_t lanes = 1);

namespace fast_convolution_forms {
void run_generic(const fast_convolution&, float (*)[2], const float (*)[2], uint64_t);
void run_sse(const fast_convolution&, float (*)[2], const float (*)[2], uint64_t);
void run_avx(const fast_convolution&, float (*)[2], const float (*)[2], uint64_t);
}  // namespace fast_convolution_forms

// The form in use and its lane count; portable until fast_convolution_init runs (at library
// load, after detect_cpu_features). Tests may set them to walk every form.
extern fast_convolution_form fast_convolution_run_form;
extern uint32_t fast_convolution_lanes;
// Taps per phase from which fir_filter prefers this to its direct kernels, set with the
// direct family by fir_kernel_table_init (measured with dsp_bench fir_crossover).
extern uint32_t fast_convolution_crossover;
// Chooses the form from cpu_features; fir_kernel_table_init calls it.
void fast_convolution_init();
