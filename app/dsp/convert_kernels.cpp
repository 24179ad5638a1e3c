/*
 * Converts sample arrays between 16-bit, 32-bit and float formats, as single values or pairs,
 * through a global table of function pointers. Several scalar kernels give Each a lambda that
 * computes one output value, while the pair-to-complex kernels double the count and reuse a
 * single-value kernel. InitConvertKernels has to run before an entry is called, as the entries are
 * null until then.
 */
#include "dsp/convert_kernels.h"

#include <emmintrin.h>

#include "dsp/dsp_cpu.h"

ConvertKernel ConvertKernels[kConvertKernelCount] = {};

namespace {

// Maps -2^31 to exactly -1. The largest integer, 2147483647, rounds up to 2^31 as a float and so
// gives exactly 1.
constexpr float kScale31 = 1.0f / 2147483648.0f;
constexpr float kScale15 = 1.0f / 32768.0f;

// Straight loops of four values per step and a tail for the remainder.
template <class Out, class In, class F>
void Each(void* outv, const void* inv, uint32_t count, F f) {
  Out* out = static_cast<Out*>(outv);
  const In* in = static_cast<const In*>(inv);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    out[i] = f(in, i);
    out[i + 1] = f(in, i + 1);
    out[i + 2] = f(in, i + 2);
    out[i + 3] = f(in, i + 3);
  }
  for (; i < count; ++i) out[i] = f(in, i);
}

int16_t ToInt16(float x) {
  float y = x * 32767.0f;
  y = y < -32768.0f ? -32768.0f : (y > 32767.0f ? 32767.0f : y);
  return int16_t(_mm_cvtss_si32(_mm_set_ss(y)));
}

void Copy32(void* o, const void* i, uint32_t n) {
  Each<uint32_t, uint32_t>(o, i, n, [](const uint32_t* in, uint32_t k) { return in[k]; });
}
void FirstOf32Pairs(void* o, const void* i, uint32_t n) {
  Each<uint32_t, uint32_t>(o, i, n, [](const uint32_t* in, uint32_t k) { return in[2 * k]; });
}
void SecondOf32Pairs(void* o, const void* i, uint32_t n) {
  Each<uint32_t, uint32_t>(o, i, n, [](const uint32_t* in, uint32_t k) { return in[2 * k + 1]; });
}
void Int32ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int32_t>(o, i, n, [](const int32_t* in, uint32_t k) { return float(in[k]) * kScale31; });
}
void Int32PairsToComplex(void* o, const void* i, uint32_t n) {
  Int32ToFloat(o, i, 2 * n);
}
void FirstInt32ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int32_t>(o, i, n, [](const int32_t* in, uint32_t k) { return float(in[2 * k]) * kScale31; });
}
void SecondInt32ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int32_t>(o, i, n, [](const int32_t* in, uint32_t k) { return float(in[2 * k + 1]) * kScale31; });
}
void Int16ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int16_t>(o, i, n, [](const int16_t* in, uint32_t k) { return float(in[k]) * kScale15; });
}
void Int16PairsToComplex(void* o, const void* i, uint32_t n) { Int16ToFloat(o, i, 2 * n); }
void Int16PairsToMono(void* o, const void* i, uint32_t n) {
  Each<float, int16_t>(o, i, n, [](const int16_t* in, uint32_t k) {
    // The sum is formed in float, so two samples of 32767 add up to 65534 without overflow.
    return (float(in[2 * k]) + float(in[2 * k + 1])) * 0.5f * kScale15;
  });
}
void FirstInt16ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int16_t>(o, i, n, [](const int16_t* in, uint32_t k) { return float(in[2 * k]) * kScale15; });
}
void SecondInt16ToFloat(void* o, const void* i, uint32_t n) {
  Each<float, int16_t>(o, i, n, [](const int16_t* in, uint32_t k) { return float(in[2 * k + 1]) * kScale15; });
}
// One value at a time, from the last to the first.
void FloatToInt16(void* o, const void* i, uint32_t n) {
  int16_t* out = static_cast<int16_t*>(o);
  const float* in = static_cast<const float*>(i);
  // Going backwards, out must not share memory with in: out[3] would overwrite half of in[1]
  // before it is read.
  for (uint32_t k = n; k-- > 0;) out[k] = ToInt16(in[k]);
}
void ComplexToInt16Pairs(void* o, const void* i, uint32_t n) { FloatToInt16(o, i, 2 * n); }

}  // namespace

// The order has to match the enum in the header, since its constants index this table.
const ConvertKernel ConvertKernelsScalar[kConvertKernelCount] = {
    Copy32,           FirstOf32Pairs,      SecondOf32Pairs,    Int32ToFloat,
    Int32PairsToComplex, FirstInt32ToFloat, SecondInt32ToFloat, Int16ToFloat,
    Int16PairsToComplex, Int16PairsToMono,  FirstInt16ToFloat,  SecondInt16ToFloat,
    FloatToInt16,     ComplexToInt16Pairs,
};

void InitConvertKernels(uint32_t flags) {
  // Every entry is reset first, so a later call without kCpuSSE returns to the scalar forms.
  for (uint32_t e = 0; e < kConvertKernelCount; ++e) ConvertKernels[e] = ConvertKernelsScalar[e];
  if (flags & kCpuSSE) {
    ConvertKernels[kConvertInt32PairsToComplex] = ConvertInt32PairsToComplexSSE;
    ConvertKernels[kConvertInt16PairsToComplex] = ConvertInt16PairsToComplexSSE;
  }
}
