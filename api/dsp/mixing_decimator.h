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
// Decimators in a row (the boxcar stages of a channel) run as one: cascade_taps gives the
// taps of the whole row, and design's reach keeps the row's delay, so the outputs are the
// row's within float rounding, at a fraction of the work and without the passes between.
//
// Processor forms: the portable one and AVX with FMA3, picked when the taps are set.
#pragma once
#include <cstdint>
#include <memory>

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
  // sample): history zero, the mixer's phase 0 at the first input sample. Output n's window
  // starts `reach` samples before input n M (0 stands for T, fir_filter's phase 0); a
  // reach beyond T makes the first outputs silence. False when memory runs out or T < 4,
  // M < 1 or a reach below T.
  bool design(const float* taps, uint32_t T, uint32_t M, double f, uint32_t reach = 0);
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
  uint32_t silent = 0;  // outputs of silence still due before the first window
  float (*history)[2] = nullptr;  // 2T samples: the last T inputs, then room for T more
  mixing_decimator_kernel kernel = nullptr;

 private:
  void release();
  void set_taps();
  // exp(j 2 pi (cycle + f phase)): the rotation of the next window.
  void next_rotation(double& re, double& im) const;
};

// The taps of decimators in a row as one decimator: output n of the row is
// sum_r taps[r] x[n M - reach + r]. Start with one stage (its T taps and M, reach T), then
// add each next stage, which decimates the row's outputs by its own M with its T taps and
// a history of T zeros (fir_filter's decimate contract at phase 0). Sums in double; zero
// taps at both ends are dropped and the length padded with zeros to a multiple of 4.
struct decimator_row {
  std::unique_ptr<double[]> taps;
  uint32_t T = 0;
  uint32_t M = 1;
  uint32_t reach = 0;

  // False when memory runs out or T is 0.
  bool start(const float* first, uint32_t T, uint32_t M);
  bool add(const float* next, uint32_t T, uint32_t M);
  // The taps rounded to float, T of them.
  bool rounded(std::unique_ptr<float[]>& out) const;
};

namespace mixing_decimator_forms {
uint64_t portable(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im);
// T a multiple of 4.
uint64_t avx_fma3(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im);
}  // namespace mixing_decimator_forms
