// The demodulator's per-sample work: eight element-wise kernels between complex, real and
// stereo buffers, and two phase-locked loops (the channel's carrier, the FM pilot). Each
// kernel is a process-wide pointer filled once at load by select_demodulator_kernels with
// the fastest form the processor runs; every form computes the same values.
//
// Caller contract of the vector forms: buffers aligned to 16 (SSE) or 32 bytes (AVX), n a
// multiple of the step (the demodulator passes its channel block, a multiple of 64). The
// forms finish a partial step with scalar code, so any n is handled, and n = 0 writes
// nothing (magnitude_minmax then reports 0 as both extremes). Outputs never overlap inputs,
// except the carrier loop's, which works in place.
#pragma once
#include <cstdint>

// The state that the carrier loop (modes 1 and 4) and the pilot loop (mode 8) carry from
// block to block; one demodulator runs at most one of them.
struct demod_loop_state {
  float phi;     // phase, radians
  float lambda;  // lock indicator: cos(2 theta) smoothed; locked at 0.1 and above
  float alpha;   // lock-indicator gain, 1 - c
  float c;       // lock-indicator decay
  float e;       // last phase error
  float w;       // loop frequency, radians per sample
  float Kp_u, Ki_u;  // gains while unlocked
  float Kp_l, Ki_l;  // gains while locked
  float w_min, w_max;
};

using mono_to_stereo_fn = void (*)(float (*out)[2], const float* in, uint64_t n);
using magnitude_minmax_fn = void (*)(float* out, const float (*in)[2], uint64_t n, float* min,
                                     float* max);
using complex_to_stereo_fn = void (*)(float (*out)[2], const float (*in)[2], uint64_t n);
using sideband_fn = void (*)(float (*out)[2], const float* a, const float* b, uint64_t n);
using deinterleave_fn = void (*)(float* re_out, float* im_out, const float (*in)[2], uint64_t n);
using carrier_pll_fn = void (*)(demod_loop_state* loop, float (*io)[2], uint64_t n);
using pilot_pll_fn = void (*)(demod_loop_state* loop, float (*out)[2], const float (*pilot)[2],
                              const float (*sub)[2], const float* sum, uint64_t n);

// out[i] = (in[i], in[i])
extern mono_to_stereo_fn mono_to_stereo_kernel;
// out[i] = |in[i]|; *min, *max = the smallest and largest out[i]
extern magnitude_minmax_fn magnitude_minmax_kernel;
// v = re - im (or re + im); out[i] = (v, v)
extern complex_to_stereo_fn re_minus_im_kernel;
extern complex_to_stereo_fn re_plus_im_kernel;
// (a - b, a - b), (a + b, a + b), (a - b, a + b)
extern sideband_fn sideband_difference_kernel;
extern sideband_fn sideband_sum_kernel;
extern sideband_fn sideband_pair_kernel;
extern deinterleave_fn deinterleave_kernel;
// Turns io by -phi sample by sample while the loop locks phi to the carrier's phase.
extern carrier_pll_fn carrier_pll_kernel;
// The same loop on the pilot; out[i] = (sum[i], 2 Re{sub[i] e^(-j 2 phi)}).
extern pilot_pll_fn pilot_pll_kernel;

// Fills the ten pointers from cpu_features: AVX, else SSE (with the SSE3 forms of four
// kernels when SSE3 is there), else the portable forms. Run at load after the feature
// byte; tests that force the byte run it again.
void select_demodulator_kernels();

#define DEMOD_KERNEL_FORMS(form)                                                               \
  void mono_to_stereo_##form(float (*out)[2], const float* in, uint64_t n);                    \
  void magnitude_minmax_##form(float* out, const float (*in)[2], uint64_t n, float* min,       \
                               float* max);                                                    \
  void re_minus_im_##form(float (*out)[2], const float (*in)[2], uint64_t n);                  \
  void re_plus_im_##form(float (*out)[2], const float (*in)[2], uint64_t n);                   \
  void sideband_difference_##form(float (*out)[2], const float* a, const float* b, uint64_t n); \
  void sideband_sum_##form(float (*out)[2], const float* a, const float* b, uint64_t n);       \
  void sideband_pair_##form(float (*out)[2], const float* a, const float* b, uint64_t n);      \
  void deinterleave_##form(float* re_out, float* im_out, const float (*in)[2], uint64_t n);    \
  void carrier_pll_##form(demod_loop_state* loop, float (*io)[2], uint64_t n);                 \
  void pilot_pll_##form(demod_loop_state* loop, float (*out)[2], const float (*pilot)[2],      \
                        const float (*sub)[2], const float* sum, uint64_t n);

// The forms by instruction set. Samples per step: mono_to_stereo 32 (SSE, AVX);
// magnitude_minmax, re_minus_im, re_plus_im 8 (SSE, SSE3) and 16 (AVX); the sideband
// kernels 8; deinterleave 16; the loops one sample in every form.
namespace demod_kernels {
DEMOD_KERNEL_FORMS(generic)
DEMOD_KERNEL_FORMS(sse)
DEMOD_KERNEL_FORMS(avx)
void magnitude_minmax_sse3(float* out, const float (*in)[2], uint64_t n, float* min, float* max);
void re_minus_im_sse3(float (*out)[2], const float (*in)[2], uint64_t n);
void re_plus_im_sse3(float (*out)[2], const float (*in)[2], uint64_t n);
void sideband_pair_sse3(float (*out)[2], const float* a, const float* b, uint64_t n);
// The vector magnitude_minmax forms end here: the samples from `whole` to n in the portable
// form, their extremes merged with lo and hi of the whole steps.
void magnitude_minmax_tail(float* out, const float (*in)[2], uint64_t whole, uint64_t n,
                           float lo, float hi, float* min, float* max);
}  // namespace demod_kernels

#undef DEMOD_KERNEL_FORMS
