#include "dsp/vector_ops.h"

#include <cmath>

#include "dsp/cpu_features.h"

vector_ops_table vector_ops = {};

namespace vector_forms {

namespace {
// The in-place conversions read and write one buffer through two types.
typedef float __attribute__((may_alias)) float_a;
typedef int32_t __attribute__((may_alias)) int32_a;
typedef int16_t __attribute__((may_alias)) int16_a;
}  // namespace

void accumulate_scalar(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < 2 * n; ++i) dst[i] = dst[i] + src[i];
}

void clamp_scalar(float* p, size_t n, float lo, float hi) {
  for (size_t i = 0; i < 2 * n; ++i) {
    const float x = p[i];
    if (!(x >= lo)) p[i] = lo;  // below lo, or not a number
    else if (x > hi) p[i] = hi;
  }
}

// Truncates toward zero; products beyond the int32 range saturate (NaN gives INT32_MIN, as
// the vector forms' conversion does).
void float_to_int32_scalar(int32_t* out, const float* in, size_t n, float scale) {
  const float_a* src = in;
  int32_a* dst = out;
  for (size_t i = 0; i < 2 * n; ++i) {
    const float x = src[i] * scale;
    dst[i] = x >= 2147483648.0f ? INT32_MAX : x >= -2147483648.0f ? int32_t(x) : INT32_MIN;
  }
}

// From the last record to the first, so that out may be the same buffer as in.
void unpack_int24_iq_scalar(int32_t* out, const uint8_t* in, size_t n) {
  int32_a* dst = out;
  for (size_t k = n; k-- > 0;) {
    const uint8_t* r = in + 6 * k;
    const uint32_t i = uint32_t(r[0]) << 8 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 24;
    const uint32_t q = uint32_t(r[3]) << 8 | uint32_t(r[4]) << 16 | uint32_t(r[5]) << 24;
    dst[2 * k] = int32_t(i);
    dst[2 * k + 1] = int32_t(q);
  }
}

void magnitude_scalar(float* out, const float* in, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const float i = in[2 * k], q = in[2 * k + 1];
    const float ii = i * i, qq = q * q;
    out[k] = std::sqrt(ii + qq);
  }
}

void scale_scalar(float* p, size_t n, float gain) {
  if (gain == 1.0f || gain != gain) return;
  for (size_t i = 0; i < 2 * n; ++i) p[i] = p[i] * gain;
}

void int32_to_float_scalar(float* out, const int32_t* in, size_t n) {
  const int32_a* src = in;
  float_a* dst = out;
  for (size_t i = 0; i < 2 * n; ++i) dst[i] = float(src[i]);
}

// From the end toward the start, so that out may start where in starts.
void int16_iq_to_float_scalar(float* out, const int16_t* in, size_t n) {
  const int16_a* src = in;
  float_a* dst = out;
  for (size_t i = 2 * n; i-- > 0;) dst[i] = float(int32_t(uint32_t(uint16_t(src[i])) << 16));
}

}  // namespace vector_forms

void select_vector_ops() {
  using namespace vector_forms;
  const uint8_t f = cpu_features;
  vector_ops_table t = {accumulate_scalar, clamp_scalar,     float_to_int32_scalar,
                        unpack_int24_iq_scalar, magnitude_scalar, scale_scalar,
                        int32_to_float_scalar,  int16_iq_to_float_scalar};
  if (f & (cpu_avx2 | cpu_avx)) {
    t = {accumulate_avx, clamp_avx,     float_to_int32_avx, unpack_int24_iq_scalar,
         magnitude_avx,  scale_avx,     int32_to_float_avx, int16_iq_to_float_avx};
  } else if (f & (cpu_sse3 | cpu_sse2)) {
    t = {accumulate_sse, clamp_sse, float_to_int32_sse, unpack_int24_iq_scalar,
         (f & cpu_sse3) ? magnitude_sse3 : magnitude_sse, scale_sse, int32_to_float_sse,
         int16_iq_to_float_sse};
  } else if (f & cpu_sse) {
    t.accumulate = accumulate_sse;
    t.clamp = clamp_sse;
    t.magnitude = magnitude_sse;
    t.scale = scale_sse;
  }
  vector_ops = t;
}

void init_vector_ops() {
  detect_cpu_features();
  select_vector_ops();
}
