// The block routines of the data threads, filled once while the library loads with the
// fastest form the processor runs. n counts pairs (I/Q samples or stereo frames): every
// routine touches 2n values, magnitude writes n. Contract: n a multiple of 32, buffers
// aligned to 32 bytes. In place is allowed for the four conversions; clamp and scale work
// in place; accumulate and magnitude take separate buffers.
#pragma once
#include <cstddef>
#include <cstdint>

struct vector_ops_table {
  void (*accumulate)(float* dst, const float* src, size_t n);
  void (*clamp)(float* p, size_t n, float lo, float hi);
  void (*float_to_int32)(int32_t* out, const float* in, size_t n, float scale);
  void (*unpack_int24_iq)(int32_t* out, const uint8_t* in, size_t n);
  void (*magnitude)(float* out, const float* in, size_t n);
  void (*scale)(float* p, size_t n, float gain);
  void (*int32_to_float)(float* out, const int32_t* in, size_t n);
  void (*int16_iq_to_float)(float* out, const int16_t* in, size_t n);
};

extern vector_ops_table vector_ops;

// Detects the processor (detect_cpu_features) and fills vector_ops.
void init_vector_ops();
// Fills vector_ops from the present cpu_features (tests that force the byte call this).
void select_vector_ops();

// The forms, by instruction set. Step sizes in pairs: scalar 8 (conversions 4, magnitude
// and int24 unpacking 1), SSE 16, AVX 32 (int16 conversion 16).
namespace vector_forms {
void accumulate_scalar(float* dst, const float* src, size_t n);
void clamp_scalar(float* p, size_t n, float lo, float hi);
void float_to_int32_scalar(int32_t* out, const float* in, size_t n, float scale);
void unpack_int24_iq_scalar(int32_t* out, const uint8_t* in, size_t n);
void magnitude_scalar(float* out, const float* in, size_t n);
void scale_scalar(float* p, size_t n, float gain);
void int32_to_float_scalar(float* out, const int32_t* in, size_t n);
void int16_iq_to_float_scalar(float* out, const int16_t* in, size_t n);

void accumulate_sse(float* dst, const float* src, size_t n);
void clamp_sse(float* p, size_t n, float lo, float hi);
void float_to_int32_sse(int32_t* out, const float* in, size_t n, float scale);
void magnitude_sse(float* out, const float* in, size_t n);
void magnitude_sse3(float* out, const float* in, size_t n);
void scale_sse(float* p, size_t n, float gain);
void int32_to_float_sse(float* out, const int32_t* in, size_t n);
void int16_iq_to_float_sse(float* out, const int16_t* in, size_t n);

void accumulate_avx(float* dst, const float* src, size_t n);
void clamp_avx(float* p, size_t n, float lo, float hi);
void float_to_int32_avx(int32_t* out, const float* in, size_t n, float scale);
void magnitude_avx(float* out, const float* in, size_t n);
void scale_avx(float* p, size_t n, float gain);
void int32_to_float_avx(float* out, const int32_t* in, size_t n);
void int16_iq_to_float_avx(float* out, const int16_t* in, size_t n);
}  // namespace vector_forms
