/*
 * The tests compare the entries of the convert tables with formulas written out here, check that
 * the SSE pair entries can widen a buffer onto itself, and check which entries the CPU flags
 * select. ConvertKernels is a global table that InitConvertKernels rewrites, so the selection test
 * ends by initialising it again from DspCpuFeatures for whatever test runs next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/convert_kernels.h"
#include "dsp/dsp_cpu.h"
#include "forms.h"

namespace {

TEST(ConvertKernels, EveryEntryConvertsAsItsFormatSays) {
  std::mt19937 rng(21);
  const uint32_t n = 11;  // pairs; not a multiple of four, so the tails run too
  std::vector<int32_t> i32(2 * n);
  std::vector<int16_t> i16(2 * n);
  std::vector<float> f(2 * n);
  for (uint32_t k = 0; k < 2 * n; ++k) {
    // The cast takes the full 32 random bits, so negative values occur as well as positive ones.
    i32[k] = int32_t(rng());
    i16[k] = int16_t(rng());
    // The range goes past full scale on purpose, so the conversion to int16 meets values that have
    // to saturate.
    f[k] = std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng);
  }
  f[1] = 2.0f;
  f[2] = -2.0f;
  for (const ConvertKernel* table :
       std::initializer_list<const ConvertKernel*>{ConvertKernelsScalar, ConvertKernels}) {
    std::vector<uint32_t> u(2 * n);
    std::vector<float> o(2 * n);
    std::vector<int16_t> s(2 * n);
    table[kConvertCopy32](u.data(), i32.data(), 2 * n);
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(int32_t(u[k]), i32[k]);
    table[kConvertFirstOf32Pairs](u.data(), i32.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(int32_t(u[k]), i32[2 * k]);
    table[kConvertSecondOf32Pairs](u.data(), i32.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(int32_t(u[k]), i32[2 * k + 1]);
    table[kConvertInt32ToFloat](o.data(), i32.data(), 2 * n);
    // Exact equality is valid here: the int-to-float conversion is the one rounding step, and
    // scaling by a power of two adds none.
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(o[k], float(i32[k]) * 0x1p-31f);
    table[kConvertInt32PairsToComplex](o.data(), i32.data(), n);
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(o[k], float(i32[k]) * 0x1p-31f);
    table[kConvertFirstInt32ToFloat](o.data(), i32.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(o[k], float(i32[2 * k]) * 0x1p-31f);
    table[kConvertSecondInt32ToFloat](o.data(), i32.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(o[k], float(i32[2 * k + 1]) * 0x1p-31f);
    table[kConvertInt16ToFloat](o.data(), i16.data(), 2 * n);
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(o[k], i16[k] / 32768.0f);
    table[kConvertInt16PairsToComplex](o.data(), i16.data(), n);
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(o[k], i16[k] / 32768.0f);
    table[kConvertInt16PairsToMono](o.data(), i16.data(), n);
    for (uint32_t k = 0; k < n; ++k)
      EXPECT_EQ(o[k], (float(i16[2 * k]) + float(i16[2 * k + 1])) * 0.5f / 32768.0f);
    table[kConvertFirstInt16ToFloat](o.data(), i16.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(o[k], i16[2 * k] / 32768.0f);
    table[kConvertSecondInt16ToFloat](o.data(), i16.data(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(o[k], i16[2 * k + 1] / 32768.0f);
    table[kConvertFloatToInt16](s.data(), f.data(), 2 * n);
    EXPECT_EQ(s[1], 32767);
    EXPECT_EQ(s[2], -32768);
    for (uint32_t k = 3; k < 2 * n; ++k) {
      const double y = std::clamp(double(f[k]) * 32767.0, -32768.0, 32767.0);
      // The expected value repeats the conversion in single precision, clamping before rounding.
      // For example 1.2 becomes 39320.4, which clamps to 32767. The comparison with y below bounds
      // the same result in double.
      EXPECT_EQ(s[k], int16_t(std::nearbyint(std::clamp(f[k] * 32767.0f, -32768.0f, 32767.0f))))
          << k;
      EXPECT_LE(std::fabs(s[k] - y), 0.5) << k;
    }
    std::vector<int16_t> s2(2 * n);
    table[kConvertComplexToInt16Pairs](s2.data(), f.data(), n);
    // n counts pairs here and single values in the call before it, so both calls cover the same 2
    // * n samples and must agree in full.
    EXPECT_EQ(s2, s);
  }
}

TEST(ConvertKernels, VectorPairEntriesWidenInPlace) {
  if (!app_dsp_test::FormAvailable({"sse", kCpuSSE})) return;
  const uint32_t n = 9;
  std::vector<float> buf(2 * n);
  // The 36 bytes of int16 input occupy the front half of the 72-byte float buffer. Pair k is read
  // at byte 4k and written at byte 8k, so a plain front-to-back loop would overwrite pair 1 while
  // storing pair 0.
  auto* i16 = reinterpret_cast<int16_t*>(buf.data());
  for (uint32_t k = 0; k < 2 * n; ++k) i16[k] = int16_t(1000 * k - 7000);
  ConvertInt16PairsToComplexSSE(buf.data(), buf.data(), n);
  for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(buf[k], (1000.0f * k - 7000) / 32768.0f) << k;
  std::vector<int32_t> w(2 * n);
  for (uint32_t k = 0; k < 2 * n; ++k) w[k] = int32_t(k) * 100000 - 500000;
  ConvertInt32PairsToComplexSSE(w.data(), w.data(), n);
  for (uint32_t k = 0; k < 2 * n; ++k) {
    float v;
    // The converted floats lie in int32_t storage, so the bits are copied out instead of being
    // read through a float pointer.
    std::memcpy(&v, &w[k], 4);
    EXPECT_EQ(v, float(int32_t(k) * 100000 - 500000) * 0x1p-31f) << k;
  }
}

TEST(ConvertKernels, SelectionFollowsSSE) {
  InitConvertKernels(0);
  EXPECT_EQ(ConvertKernels[kConvertInt16PairsToComplex], ConvertKernelsScalar[kConvertInt16PairsToComplex]);
  InitConvertKernels(kCpuSSE);
  EXPECT_EQ(ConvertKernels[kConvertInt16PairsToComplex], &ConvertInt16PairsToComplexSSE);
  EXPECT_EQ(ConvertKernels[kConvertInt32PairsToComplex], &ConvertInt32PairsToComplexSSE);
  // The SSE flag leaves this entry at its scalar kernel.
  EXPECT_EQ(ConvertKernels[kConvertFloatToInt16], ConvertKernelsScalar[kConvertFloatToInt16]);
  InitConvertKernels(DspCpuFeatures);
}

}  // namespace
