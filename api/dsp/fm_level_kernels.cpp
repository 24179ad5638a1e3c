/*
 * Portable scalar forms of the FM discriminator and the level meter, plus the selection that
 * points both kernel pointers at one instruction set's forms according to cpu_features.
 */
#include "dsp/fm_level_kernels.h"

#include <cmath>

#include "dsp/cpu_features.h"

// Starting at the portable forms, so a call made before the selection runs is still valid.
fm_discriminator_fn fm_discriminator_kernel = fm_discriminator_generic;
level_meter_fn level_meter_kernel = level_meter_generic;

void fm_discriminator_generic(float* out, const float (*in)[2], size_t n, float (*last)[2], float gain) {
  if (n == 0) return;
  float p_i = (*last)[0], p_q = (*last)[1];
  (*last)[0] = in[n - 1][0];
  (*last)[1] = in[n - 1][1];
  for (size_t k = 0; k < n; ++k) {
    const float xi = in[k][0], xq = in[k][1];
    // With the previous sample (1, 0) and this one (0, 1), re = 0 and im = 1, so out is gain *
    // pi/2.
    const float re = p_i * xi + p_q * xq;
    const float im = p_i * xq - p_q * xi;
    out[k] = std::atan2(im, re) * gain;
    p_i = xi;
    p_q = xq;
  }
}

void level_meter_generic(void*, const float (*in)[2], size_t n, float* peak, float* rms) {
  float largest = 0.0f, sum = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    // Squares are compared and the root is taken once at the end: (3, 4) gives 25, hence peak 5.
    const float m = in[k][0] * in[k][0] + in[k][1] * in[k][1];
    if (m > largest) largest = m;
    sum += m;
  }
  *peak = std::sqrt(largest);
  *rms = n ? std::sqrt(sum / float(n)) : 0.0f;  // an empty block has no level, not NaN
}

void select_fm_level_kernels() {
  const uint8_t f = cpu_features;
  if (f & cpu_avx) {
    fm_discriminator_kernel = fm_discriminator_avx;
    level_meter_kernel = level_meter_avx;
  } else if (f & cpu_sse3) {
    fm_discriminator_kernel = fm_discriminator_sse3;
    level_meter_kernel = level_meter_sse3;
  } else if (f & cpu_sse) {
    fm_discriminator_kernel = fm_discriminator_sse;
    level_meter_kernel = level_meter_sse;
  } else {
    fm_discriminator_kernel = fm_discriminator_generic;
    level_meter_kernel = level_meter_generic;
  }
}
