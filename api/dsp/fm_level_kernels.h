// The FM discriminator and the level meter of the DDC2 processing thread, each reached
// through a process-wide pointer chosen once at load by select_fm_level_kernels.
//
// Caller contract of the vector forms: n a multiple of 16, buffers 32-byte aligned, out and
// in of the discriminator separate buffers.
#pragma once
#include <cstddef>

// out[k] = gain * arg(in[k] * conj(in[k-1])), with in[-1] = *last on entry; *last = in[n-1]
// on return, so consecutive blocks join without a seam.
using fm_discriminator_fn = void (*)(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain);
// peak = the largest |in[k]|, rms = sqrt(mean |in[k]|^2). context is the caller's, unread.
using level_meter_fn = void (*)(void* context, const float (*in)[2], size_t n, float* peak, float* rms);

extern fm_discriminator_fn fm_discriminator_kernel;
extern level_meter_fn level_meter_kernel;

// Stores the forms for cpu_features (AVX, else SSE3, else SSE, else portable) in both pointers.
void select_fm_level_kernels();

// The portable forms take theta from atan2f; the vector forms from one branch-free
// single-precision arctangent, identical to each other bit for bit and to atan2f within a
// few units in the last place.
void fm_discriminator_generic(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain);
void fm_discriminator_sse(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain);
void fm_discriminator_sse3(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain);
void fm_discriminator_avx(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain);

// Peaks agree to the bit in all forms; RMS values up to the rounding of their sum orders.
void level_meter_generic(void* context, const float (*in)[2], size_t n, float* peak, float* rms);
void level_meter_sse(void* context, const float (*in)[2], size_t n, float* peak, float* rms);
void level_meter_sse3(void* context, const float (*in)[2], size_t n, float* peak, float* rms);
void level_meter_avx(void* context, const float (*in)[2], size_t n, float* peak, float* rms);
