/*
 * The tests cover the path from processor detection to kernel choice: running a probe under a
 * fault guard, turning cpuid registers into feature flags, clearing flags whose probe faults, and
 * filling the FIR and FFT tables from the flags. The tables are global, so the test that tries
 * artificial flags puts the detected selection back at its end. Some tests expect a machine with
 * SSSE3 and without 3DNow!.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "dsp/dsp_cpu.h"
#include "dsp/fft_kernels.h"
#include "dsp/fir_f32.h"
#include "support/test_watch.h"

extern "C" void app_dsp_test_illegal();
extern "C" void app_dsp_test_null_read();
extern "C" void app_dsp_test_clobber();
// The labels carry the leading underscore that 32-bit Windows puts before C names. The third
// routine overwrites ebx, esi, edi and ebp, which a callee must preserve, pushes two words and
// faults without a return path, so its caller can continue only if the guard restores both the
// registers and the stack pointer.
asm(R"(
    .text
    .globl _app_dsp_test_illegal
_app_dsp_test_illegal:
    ud2
    ret
    .globl _app_dsp_test_null_read
_app_dsp_test_null_read:
    xorl %eax, %eax
    movl (%eax), %eax
    ret
    .globl _app_dsp_test_clobber
_app_dsp_test_clobber:
    movl $0x11111111, %ebx
    movl $0x22222222, %esi
    movl $0x33333333, %edi
    movl $0x44444444, %ebp
    pushl $0
    pushl $0
    ud2
)");

namespace {

void Nothing() {}

TEST(CpuGuard, ReportsFaultsAndCompletions) {
  EXPECT_FALSE(RunGuarded(&app_dsp_test_illegal)) << "illegal instruction";
  EXPECT_FALSE(RunGuarded(&app_dsp_test_null_read)) << "access violation";
  EXPECT_TRUE(RunGuarded(&Nothing));
  // A fault after the probe changed the callee-saved registers and the stack: the caller's
  // locals survive and the guard can run again.
  volatile int sentinel = 12345;
  EXPECT_FALSE(RunGuarded(&app_dsp_test_clobber));
  EXPECT_EQ(sentinel, 12345);
  EXPECT_FALSE(RunGuarded(&app_dsp_test_illegal));
  // It starts as true so that the check after the join fails unless the thread really stored a
  // false result.
  bool other = true;
  std::thread t([&] { other = RunGuarded(&app_dsp_test_illegal); });
  halvex_test::Join(t, "the other thread");
  EXPECT_FALSE(other) << "another thread";
}

TEST(CpuGuard, TestInstructionsOfThisProcessorRun) {
  EXPECT_TRUE(IsCpuidSupported());
  for (uint32_t flag : {kCpuMMX, kCpuSSE, kCpuSSE2, kCpuSSE3, kCpuSSSE3}) {
    EXPECT_TRUE(TestCpuFeature(flag)) << flag;
  }
  EXPECT_TRUE(TestCpuFeature(kCpu3DNow)) << "no test for bits above 4";
  const uint32_t f = GetCpuFeatures();
  EXPECT_EQ(f & 0x1F, 0x1Fu) << "MMX..SSSE3 on this machine";
  // Flags occupy the low 13 bits, and nothing may be set above them.
  EXPECT_EQ(f & ~0x1FFFu, 0u);
  std::printf("GetCpuFeatures = 0x%04X\n", f);
}

// Builds register contents by hand, so the decoding can be tested for processors other than the
// one running. The vendor must have twelve characters, which are copied without the terminator,
// and maxStandard is 1 so that leaf 1 counts as present.
CpuidValues Values(const char* vendor, uint32_t ecx, uint32_t edx, uint32_t extEcx,
                   uint32_t extEdx) {
  CpuidValues v{};
  v.maxStandard = 1;
  std::memcpy(v.vendor, vendor, 12);
  v.leaf1Ecx = ecx;
  v.leaf1Edx = edx;
  v.extEcx = extEcx;
  v.extEdx = extEdx;
  return v;
}

TEST(CpuFeatures, BitsFollowTheVendor) {
  const uint32_t all = ~0u;
  struct Case {
    const char* vendor;
    uint32_t expected;
  } cases[] = {
      {"AuthenticAMD", 0x3F | kCpu3DNow | kCpu3DNowExt | kCpuMMXExt | kCpuSSE4A | kCpuXOP},
      {"GenuineIntel", 0x3F | kCpuSSE42 | kCpuAVX | kCpu3DNow | kCpu3DNowExt},
      {"CyrixInstead", 0x3F | kCpu3DNow | kCpu3DNowExt | kCpuMMXExt},
      {"SomeOtherCPU", 0x3F | kCpu3DNow | kCpu3DNowExt},
  };
  // With all register bits set, the result shows which features the decoder accepts from each
  // vendor. SSE4.2 and AVX, for example, are expected for GenuineIntel but not for AuthenticAMD.
  for (const auto& c : cases) {
    EXPECT_EQ(CpuFeaturesFromCpuid(Values(c.vendor, all, all, all, all)), c.expected) << c.vendor;
  }
  // Each bit from its own register bit.
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("AuthenticAMD", 0, 1u << 23, 0, 0)), kCpuMMX);
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("AuthenticAMD", 1u << 9, 0, 0, 0)), kCpuSSSE3);
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("AuthenticAMD", 0, 0, 0, 1u << 22)), kCpuMMXExt);
  // The extended MMX flag sits at a different position per vendor: bit 22 counts for AMD and means
  // nothing for Cyrix, where bit 24 is used.
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("CyrixInstead", 0, 0, 0, 1u << 22)), 0u);
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("CyrixInstead", 0, 0, 0, 1u << 24)), kCpuMMXExt);
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("AuthenticAMD", 0, 0, 1u << 11, 0)), kCpuXOP);
  EXPECT_EQ(CpuFeaturesFromCpuid(Values("GenuineIntel", 1u << 20, 0, 0, 0)), kCpuSSE42);
  CpuidValues none = Values("GenuineIntel", all, all, all, all);
  none.maxStandard = 0;
  EXPECT_EQ(CpuFeaturesFromCpuid(none), 0u) << "no standard function above 0";
}

// Takes the place of TestCpuFeature as the probe and reports a fault for SSE3 alone, so the
// clearing of a flag can be seen on a processor that has them all.
bool FaultsOnSSE3(uint32_t flag) { return flag != kCpuSSE3; }

TEST(CpuFeatures, AFaultingTestInstructionClearsItsBit) {
  // SSE3 is the 0x08 bit, so 0x1F loses it and becomes 0x17 while the other four flags stay.
  EXPECT_EQ(ConfirmCpuFeatures(0x1F, &FaultsOnSSE3), 0x17u);
  EXPECT_EQ(ConfirmCpuFeatures(0x1F, &TestCpuFeature), 0x1Fu);
}

// Compares the stored entries byte by byte, so two tables are equal when they hold the same
// kernels, not when their kernels merely compute the same results.
bool SameTable(const FIRKernel* a, const FIRKernel* b) {
  return std::memcmp(a, b, 21 * sizeof(FIRKernel)) == 0;
}

TEST(CpuSelection, TablesFollowTheFlags) {
  FIRKernel scalar[21], sse[21], sse3[21], now[21], nowExt[21];
  FillFIRKernelsScalar(scalar);
  FillFIRKernelsSSE(sse);
  FillFIRKernelsSSE3(sse3);
  FillFIRKernels3DNow(now);
  FillFIRKernels3DNowExt(nowExt);
  FIRKernel two[21], twoSSE[21], twoNow[21];
  FillFIR2CHKernelsScalar(two);
  // The vector fill for two channels replaces just the float-to-float entries. The table therefore
  // starts as a copy of the scalar one, and without the copy the other entries would be
  // uninitialised.
  std::memcpy(twoSSE, two, sizeof two);
  FillFIR2CHKernelsSSE(twoSSE);
  std::memcpy(twoNow, two, sizeof two);
  FillFIR2CHKernels3DNow(twoNow);
  EXPECT_FALSE(SameTable(scalar, sse));
  EXPECT_FALSE(SameTable(sse, sse3));
  // Both 3DNow! families do the same arithmetic, so the tables differ by function address alone.
  // This holds as long as the linker keeps the instantiations for the two family types apart.
  EXPECT_FALSE(SameTable(now, nowExt));
  EXPECT_FALSE(SameTable(two, twoSSE));

  // The rows fix the order of preference. For one channel it is extended 3DNow!, 3DNow!, SSE3,
  // SSE, then scalar. For two channels SSE comes before 3DNow!, and extended 3DNow! or SSE3 alone
  // leaves the scalar table. The SSE3 FFT entries need the SSE flag as well as the SSE3 flag.
  struct Case {
    uint32_t flags;
    const FIRKernel* one;
    const FIRKernel* two;
    const char* complexFFT;  // "scalar", "sse", "sse3"
    bool sse3Power;
  } cases[] = {
      {0, scalar, two, "scalar", false},
      {kCpuSSE, sse, twoSSE, "sse", false},
      {kCpuSSE | kCpuSSE3, sse3, twoSSE, "sse3", true},
      {kCpuSSE3, sse3, two, "scalar", false},
      {kCpuSSE | kCpu3DNow, now, twoSSE, "sse", false},
      {kCpu3DNow, now, twoNow, "scalar", false},
      {kCpu3DNowExt, nowExt, two, "scalar", false},
      {kCpu3DNowExt | kCpu3DNow | kCpuSSE | kCpuSSE3, nowExt, twoSSE, "sse3", true},
      {0x1FFF & ~(kCpuSSE | kCpuSSE3 | kCpu3DNow | kCpu3DNowExt), scalar, two, "scalar", false},
  };
  for (const auto& c : cases) {
    InitFIRKernels(c.flags);
    InitFIR2CHKernels(c.flags);
    InitFFTKernels(c.flags);
    EXPECT_TRUE(SameTable(FIRKernels, c.one)) << std::hex << c.flags;
    EXPECT_TRUE(SameTable(FIR2CHKernels, c.two)) << std::hex << c.flags;
    // The SSE flag alone decides the base table. SSE3 then replaces the complex FFT and the power
    // kernel on top of it.
    const FFTKernelTable& base = (c.flags & kCpuSSE) ? FFTKernelsSSE : FFTKernelsScalar;
    EXPECT_EQ(FFTKernels.WindowComplexFloat, base.WindowComplexFloat) << std::hex << c.flags;
    EXPECT_EQ(FFTKernels.PowerToDb, base.PowerToDb) << std::hex << c.flags;
    const auto expectedFFT = std::string(c.complexFFT) == "sse3"  ? ComplexFFT_SSE3
                             : std::string(c.complexFFT) == "sse" ? FFTKernelsSSE.ComplexFFT
                                                                  : FFTKernelsScalar.ComplexFFT;
    EXPECT_EQ(FFTKernels.ComplexFFT, expectedFFT) << std::hex << c.flags;
    EXPECT_EQ(FFTKernels.Power, c.sse3Power ? Power_SSE3 : FFTKernelsScalar.Power)
        << std::hex << c.flags;
  }
  // The loop leaves the tables at its last artificial flags, so the detected selection has to be
  // restored for later tests.
  InitFIRKernels(DspCpuFeatures);
  InitFIR2CHKernels(DspCpuFeatures);
  InitFFTKernels(DspCpuFeatures);
}

TEST(CpuSelection, InitDspSelectsByTheDetectedFlags) {
  InitDsp();
  EXPECT_EQ(DspCpuFeatures, GetCpuFeatures());
  FIRKernel sse3[21];
  FillFIRKernelsSSE3(sse3);
  EXPECT_TRUE(SameTable(FIRKernels, sse3)) << "this machine: SSE3, no 3DNow!";
  EXPECT_EQ(FFTKernels.ComplexFFT, ComplexFFT_SSE3);
}

}  // namespace
