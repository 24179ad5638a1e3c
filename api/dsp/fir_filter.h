// The polyphase FIR engine: single-rate filtering, decimation by M and rational resampling
// by L/M, for real samples (fir_filter<float>) and complex I/Q samples (fir_filter<float[2]>).
// Taps come from a shape (fir_shape.h); every block runs through one kernel of the grid
// (fir_kernels.h) picked by the selector of the family chosen at library load.
#pragma once
#include <cstdint>

#include "dsp/fir_shape.h"

struct fast_convolution;

template <class T>
struct fir_filter;

// (filter, out, in, count) -> outputs written. The kernel reads in[0 .. count+T-2] and
// consumes count input steps; see fir_kernels.h for the contract.
template <class T>
using fir_kernel_fn = uint64_t (*)(fir_filter<T>* filter, T* out, const T* in, uint64_t count);
template <class T>
using fir_kernel_selector_fn = fir_kernel_fn<T> (*)(const fir_filter<T>* filter);

// The selectors of the kernel family in use. They hold the portable family until
// fir_kernel_table_init runs, which the library's load step does once before any engine
// designs.
extern fir_kernel_selector_fn<float> select_fir_kernel_real;
extern fir_kernel_selector_fn<float[2]> select_fir_kernel_complex;

// Chooses the kernel family from cpu_features (read after detect_cpu_features): AVX with
// FMA3, else AVX, else SSE, else the portable family; both selectors from the same family.
void fir_kernel_table_init();

template <class T>
struct fir_filter {
  fir_shape_generator* shape = nullptr;  // not owned
  // taps_per_phase x L taps in polyphase order, 32-byte aligned; a complex filter stores
  // each tap twice, (h, h), so one pair multiplies one (I, Q) sample.
  float* coefficients = nullptr;
  uint64_t N = 0;  // taps at the last design
  uint64_t L = 0;  // interpolation factor at the last design
  uint64_t M = 0;  // decimation factor at the last design
  T* history[2] = {nullptr, nullptr};  // two buffers of 2 T samples in one aligned block
  uint64_t current = 0;                // the buffer whose first T samples are the history
  uint64_t taps_per_phase = 0;         // N / L
  // Decimation: input steps to skip before the next output, [0, M). Resampling: the
  // branch accumulator in coefficient positions, (-T M, 0]. Zeroed at each kernel choice.
  int64_t phase = 0;
  fir_kernel_fn<T> kernel = nullptr;  // valid after the first successful design
  // Complex single-rate filters whose owner runs them on long blocks may set this before
  // the design: from fast_convolution_crossover taps on, and for calls of at least twice
  // the taps (fast_block), the kernel is then the fast convolution (fast_convolution.h),
  // equal to the direct form within float rounding.
  bool fast_allowed = false;
  uint64_t fast_block = 0;  // the outputs per kernel call the owner runs, 0 when unknown
  fast_convolution* fast = nullptr;  // the plan while the kernel is the fast one, owned

  fir_filter() = default;
  fir_filter(const fir_filter&) = delete;
  fir_filter& operator=(const fir_filter&) = delete;
  ~fir_filter();

  // Attaches a shape (marked dirty); a null shape detaches and frees the coefficients.
  void attach_shape(fir_shape_generator* s);
  // Brings taps, kernel and phase in line with a dirty shape. False when memory runs out
  // (the shape stays dirty) or the shape cannot be run: L or M is 0, or fewer than 4 taps
  // per phase.
  bool design();
  // Allocates and zeroes the history when there is none.
  bool alloc_history();
  // Filters n samples; out may equal in when L <= M. Returns the outputs written, at most
  // ceil(n L / M); 0 (the block dropped, state unchanged) when design or history fails.
  uint64_t process(T* out, const T* in, uint64_t n);
};

extern template struct fir_filter<float>;
extern template struct fir_filter<float[2]>;

// An engine with its own low-pass shape: the demodulator's decimation and its conversion
// to the audio rate. T = float[2] for I/Q or (sum, difference) pairs, float for the
// FM multiplex decimator.
template <class T>
struct fir_resampler {
  fir_filter<T> engine;
  fir_shape<0> shape;
  bool active = false;      // the owner's: whether the resampler is in the chain
  uint32_t input_rate = 0;  // last passed to a set-up call

  fir_resampler();
  fir_resampler(const fir_resampler&) = delete;
  fir_resampler& operator=(const fir_resampler&) = delete;

  // Low-pass of `taps` taps at `cutoff` Hz, resampling input_rate by l/m. False when taps
  // is not a multiple of the reduced l (the shape then stays at 1/1 with the new length,
  // rate and cut-off). A length below 4 is ignored.
  bool set_rational(uint32_t input_rate, uint32_t taps, double cutoff, uint32_t l, uint32_t m);
  // The same set-up as a decimator by m; the fourth argument is not read.
  bool set_decimation(uint32_t input_rate, uint32_t taps, double cutoff, uint32_t ignored,
                      uint32_t m);
};

extern template struct fir_resampler<float>;
extern template struct fir_resampler<float[2]>;
