// Sample-format conversions of the signal analysis library: a kernel table that InitDsp
// fills like the others. Each entry is (output, input, count); for the entries that read
// or write pairs the count is a number of pairs.
#pragma once
#include <cstdint>

using ConvertKernel = void (*)(void* out, const void* in, uint32_t count);

enum : uint32_t {
  kConvertCopy32 = 0,          // 32-bit words, copied
  kConvertFirstOf32Pairs,      // first word of every pair
  kConvertSecondOf32Pairs,     // second word of every pair
  kConvertInt32ToFloat,        // x * 2^-31
  kConvertInt32PairsToComplex, // (I, Q) * 2^-31
  kConvertFirstInt32ToFloat,   // first of each pair * 2^-31
  kConvertSecondInt32ToFloat,  // second of each pair * 2^-31
  kConvertInt16ToFloat,        // x * 2^-15
  kConvertInt16PairsToComplex, // (I, Q) * 2^-15
  kConvertInt16PairsToMono,    // (left + right) * 0.5 * 2^-15
  kConvertFirstInt16ToFloat,   // first of each pair * 2^-15
  kConvertSecondInt16ToFloat,  // second of each pair * 2^-15
  kConvertFloatToInt16,        // x * 32767, nearest, limited to -32768..32767
  kConvertComplexToInt16Pairs, // each part as kConvertFloatToInt16
  kConvertKernelCount
};

extern ConvertKernel ConvertKernels[kConvertKernelCount];
void InitConvertKernels(uint32_t flags);

// The forms: every entry portable, and SSE forms of the two pair-to-complex entries, which
// work from the last pair to the first so that they may widen in place.
extern const ConvertKernel ConvertKernelsScalar[kConvertKernelCount];
void ConvertInt32PairsToComplexSSE(void* out, const void* in, uint32_t count);
void ConvertInt16PairsToComplexSSE(void* out, const void* in, uint32_t count);
