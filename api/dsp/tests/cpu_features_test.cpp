/*
 * Turns a CPUID report and the operating system's register state into one byte of feature flags,
 * checked first on hand-made reports and then on the running machine, whose byte is recorded and
 * printed.
 */
#include <gtest/gtest.h>

#include "dsp/cpu_features.h"

namespace {

constexpr uint32_t edx_mmx_sse_sse2 = (1u << 23) | (1u << 25) | (1u << 26);
constexpr uint32_t ecx_sse3_ssse3 = (1u << 0) | (1u << 9);
// XSAVE, OSXSAVE and AVX. The row without bit 27 expects no AVX, FMA or AVX2 even though xcr0 is
// 6.
constexpr uint32_t ecx_avx_os = (1u << 26) | (1u << 27) | (1u << 28);
constexpr uint32_t ecx_fma = 1u << 12;

TEST(CpuFeatures, ByteFollowsTheReportAndTheOperatingSystemState) {
  struct Case {
    const char* what;
    // An xcr0 of 6 has the SSE and AVX state bits; 2 has only the SSE one, which drops the AVX,
    // AVX2 and FMA flags.
    cpuid_report report;
    uint8_t expected;
  } cases[] = {
      {"no standard leaves", {0, ~0u, ~0u, ~0ull, ~0u}, 0},
      {"sse2 only", {1, 0, edx_mmx_sse_sse2, 0, 0}, cpu_mmx | cpu_sse | cpu_sse2},
      {"sse3 and ssse3", {1, ecx_sse3_ssse3, edx_mmx_sse_sse2, 0, 0},
       cpu_mmx | cpu_sse | cpu_sse2 | cpu_sse3 | cpu_ssse3},
      {"avx fma avx2 all enabled", {7, ecx_avx_os | ecx_fma, edx_mmx_sse_sse2, 6, 1u << 5},
       cpu_mmx | cpu_sse | cpu_sse2 | cpu_avx | cpu_avx2 | cpu_fma3},
      {"os has not enabled avx state", {7, ecx_avx_os | ecx_fma, edx_mmx_sse_sse2, 2, 1u << 5},
       cpu_mmx | cpu_sse | cpu_sse2},
      {"avx without osxsave", {7, (1u << 28) | (1u << 26) | ecx_fma, 0, 6, 1u << 5}, 0},
      {"avx2 reported but leaf 7 out of range", {6, ecx_avx_os, 0, 6, 1u << 5}, cpu_avx},
      {"fma without avx", {7, ecx_fma, 0, 6, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_features_from(c.report), c.expected) << c.what;
  }
}

TEST(CpuFeatures, ThisMachineHasWhatTheTestsOfEveryFormNeed) {
  // The forced-feature tests run each form only where it can run; this one says which.
  detect_cpu_features();
  const uint8_t f = cpu_features;
  EXPECT_TRUE(f & cpu_sse2);
  RecordProperty("cpu_features", f);
  std::printf("cpu_features = 0x%02X\n", f);
}

}  // namespace
