// Processor feature detection of the signal analysis library and the one start-up call
// that fills its kernel tables.
#pragma once
#include <cstdint>

// Feature flags as GetCpuFeatures reports them, one bit per extension.
enum : uint32_t {
  kCpuMMX = 0x1,
  kCpuSSE = 0x2,
  kCpuSSE2 = 0x4,
  kCpuSSE3 = 0x8,
  kCpuSSSE3 = 0x10,
  kCpuSSE41 = 0x20,
  kCpuSSE42 = 0x40,     // "GenuineIntel" only
  kCpuAVX = 0x80,       // "GenuineIntel" only
  kCpu3DNow = 0x100,
  kCpuMMXExt = 0x200,   // "AuthenticAMD" and "CyrixInstead" only
  kCpu3DNowExt = 0x400,
  kCpuSSE4A = 0x800,    // "AuthenticAMD" only
  kCpuXOP = 0x1000,     // "AuthenticAMD" only
};

// What the CPUID functions 0, 1, 0x80000000 and 0x80000001 returned.
struct CpuidValues {
  uint32_t maxStandard;   // function 0, EAX
  char vendor[12];        // function 0, EBX EDX ECX
  uint32_t leaf1Ecx, leaf1Edx;
  uint32_t extEcx, extEdx;  // function 0x80000001; 0 when the processor has no such function
};

// The unconfirmed flags for what CPUID returned; pure, so every vendor can be tested here.
uint32_t CpuFeaturesFromCpuid(const CpuidValues& v);
// Clears every set bit whose test fails.
uint32_t ConfirmCpuFeatures(uint32_t flags, bool (*test)(uint32_t flag));
CpuidValues ReadCpuid();

bool IsCpuidSupported();
// Executes one instruction of the extension; false when it raised an exception. Flags other
// than bits 0..4 return true without a test.
bool TestCpuFeature(uint32_t flag);
// Confirmed feature flags of this processor; 0 when it cannot execute CPUID.
uint32_t GetCpuFeatures();

// Runs probe on the calling thread and returns false when it raised any exception (an
// illegal instruction, an access violation, ...), true when it returned. Registers that
// probe leaves changed at the fault are restored from the call.
bool RunGuarded(void (*probe)());

// Detects the processor once at start-up, computes the shared log2 table and fills every
// kernel table. Runs before any other thread uses the library.
void InitDsp();
// Flags that the last InitDsp selected by.
extern uint32_t DspCpuFeatures;
