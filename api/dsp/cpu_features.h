// The processor feature byte: found once while the library loads, then read without
// locks by every processor-specific choice of the library.
#pragma once
#include <cstdint>

enum : uint8_t {
  cpu_mmx = 1u << 0,
  cpu_sse = 1u << 1,
  cpu_sse2 = 1u << 2,
  cpu_sse3 = 1u << 3,
  cpu_ssse3 = 1u << 4,
  cpu_avx = 1u << 5,
  cpu_avx2 = 1u << 6,
  cpu_fma3 = 1u << 7,
};

// Zero until detection. Tests may overwrite it (and refill the tables that read it) to run
// every processor form this machine can execute.
extern uint8_t cpu_features;

// What CPUID and XGETBV report, as the detection reads it.
struct cpuid_report {
  uint32_t max_leaf;     // leaf 0, EAX
  uint32_t leaf1_ecx;
  uint32_t leaf1_edx;
  uint64_t xcr0;         // read only when leaf 1 reports XSAVE, OSXSAVE and AVX
  uint32_t leaf7_ebx;    // read only when max_leaf >= 7
};

// The feature byte for a report; pure, so every branch can be tested on one machine.
uint8_t cpu_features_from(const cpuid_report& r);
cpuid_report read_cpuid_report();

// Writes cpu_features from this processor.
void detect_cpu_features();
