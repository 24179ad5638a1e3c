// A channel's mixer fused into its first decimator. Shifting every wideband sample and then
// keeping one output in M costs a full pass over the wideband stream per channel; here only
// the kept outputs are computed, from the unshifted input:
//
//   y(e) = sum_k c[k] x[e+k] exp(j 2 pi f (e+k)) = exp(j 2 pi f e) sum_k g[k] x[e+k],
//   g[k] = c[k] exp(j 2 pi f k),
//
// so the filter runs with complex taps g on the input as it comes, and the rotation is applied
// at the output rate. The outputs are those of the shift followed by the real-tap decimator
// (fir_filter's decimate contract, the same phase rule and history of T samples), within
// float rounding.
//
// Processor forms: the portable one and AVX with FMA3, picked when the taps are set.
#pragma once
#include <cstdint>

struct mixing_decimator;

// (decimator, out, in, count, re, im) -> outputs. The windows in[e .. e+T-1], e = phase,
// phase + M, ... below count; (re, im) is the rotation of the first window, each next one
// turns by `step`. Writes phase = e - count at the end.
using mixing_decimator_kernel = uint64_t (*)(mixing_decimator* d, float (*out)[2],
                                             const float (*in)[2], uint64_t count, double re,
                                             double im);

struct mixing_decimator {
  mixing_decimator() = default;
  mixing_decimator(const mixing_decimator&) = delete;
  mixing_decimator& operator=(const mixing_decimator&) = delete;
  ~mixing_decimator();

  // Takes the T real taps (tap k multiplies in[e+k], as fir_filter's kernels run them) and
  // the decimation M, picks the kernel, and restarts at frequency f (cycles per input
  // sample): history zero, phase 0, the mixer's phase 0 at the first input sample. False
  // when memory runs out or T < 4 or M < 1.
  bool design(const float* taps, uint32_t T, uint32_t M, double f);
  // A new mixer frequency; the mixer's phase runs on from where it is.
  void set_frequency(double f);
  // Decimates n input samples; returns the outputs written (out may not overlap in).
  uint64_t process(float (*out)[2], const float (*in)[2], uint64_t n);

  uint32_t T = 0;
  uint32_t M = 0;
  double frequency = 0.0;  // cycles per input sample
  // g as the kernels read it: (re, re) and (im, im) of each tap, 2T floats each, 32-byte
  // aligned; taps holds the real taps.
  float* taps = nullptr;
  float* g_re = nullptr;
  float* g_im = nullptr;
  float* g_im_signed = nullptr;  // (-im, im) of each tap
  double step_re = 1.0, step_im = 0.0;  // exp(j 2 pi f M)
  // Mixer phase (cycles, [0, 1)) of the oldest sample of the history.
  double cycle = 0.0;
  int64_t phase = 0;  // input steps to skip before the next output, [0, M)
  float (*history)[2] = nullptr;  // 2T samples: the last T inputs, then room for T more
  mixing_decimator_kernel kernel = nullptr;

 private:
  void release();
  void set_taps();
  // exp(j 2 pi (cycle + f phase)): the rotation of the next window.
  void next_rotation(double& re, double& im) const;
};

namespace mixing_decimator_forms {
uint64_t portable(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im);
// T a multiple of 4.
uint64_t avx_fma3(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im);
}  // namespace mixing_decimator_forms
