/*
 * Turns what the processor reports into a one-byte feature mask. read_cpuid_report gathers the raw
 * registers, cpu_features_from maps them to bits without touching the hardware, and
 * detect_cpu_features joins the two and stores the result in the shared cpu_features.
 */
#include "dsp/cpu_features.h"

#include <cpuid.h>

uint8_t cpu_features = 0;

uint8_t cpu_features_from(const cpuid_report& r) {
  uint8_t f = 0;
  if (r.max_leaf == 0) return 0;
  if (r.leaf1_edx & (1u << 23)) f |= cpu_mmx;
  if (r.leaf1_edx & (1u << 25)) f |= cpu_sse;
  if (r.leaf1_edx & (1u << 26)) f |= cpu_sse2;
  if (r.leaf1_ecx & (1u << 0)) f |= cpu_sse3;
  if (r.leaf1_ecx & (1u << 9)) f |= cpu_ssse3;
  const uint32_t xsave_osxsave_avx = (1u << 26) | (1u << 27) | (1u << 28);
  // XCR0 bits 1 and 2 show that the operating system saves the XMM and YMM registers: 7 passes, 3
  // does not. FMA3 and AVX2 depend on the same test because they use those registers too.
  if ((r.leaf1_ecx & xsave_osxsave_avx) == xsave_osxsave_avx && (r.xcr0 & 6) == 6) {
    f |= cpu_avx;
    if (r.leaf1_ecx & (1u << 12)) f |= cpu_fma3;
  }
  if (r.max_leaf >= 7 && (f & cpu_avx) && (r.leaf7_ebx & (1u << 5))) f |= cpu_avx2;
  return f;
}

cpuid_report read_cpuid_report() {
  // Zeroed so that a leaf or register that is not read counts as having no features.
  cpuid_report r{};
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  r.max_leaf = a;
  if (r.max_leaf == 0) return r;
  __cpuid_count(1, 0, a, b, c, d);
  r.leaf1_ecx = c;
  r.leaf1_edx = d;
  const uint32_t xsave_osxsave_avx = (1u << 26) | (1u << 27) | (1u << 28);
  if ((c & xsave_osxsave_avx) == xsave_osxsave_avx) {
    uint32_t lo, hi;
    // XGETBV by its encoding: the instruction needs no -mxsave and runs only when OSXSAVE is set.
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    r.xcr0 = (uint64_t(hi) << 32) | lo;
  }
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    r.leaf7_ebx = b;
  }
  return r;
}

void detect_cpu_features() { cpu_features = cpu_features_from(read_cpuid_report()); }
