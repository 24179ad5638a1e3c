// The 3DNow! and 3DNow! extension FIR families. No processor made in the last decade runs
// 3DNow!, so these are portable code that computes what those forms compute: two two-wide
// single-precision accumulators over alternate tap pairs, added lane-wise and then across,
// and integer outputs converted toward zero (still saturated). They keep the selection of
// the kernel tables honest on the processors that report the extension.
#include <initializer_list>

#include "dsp/fir_kernel_loops.h"

namespace {

struct Float2 {
  float lo = 0.0f, hi = 0.0f;
};

inline void MulAdd(Float2& acc, const float* c, const float* h) {
  acc.lo = acc.lo + c[0] * h[0];
  acc.hi = acc.hi + c[1] * h[1];
}

struct ThreeDNowFamily {
  using Acc = float;
  using Rounding = RoundTowardZero;
  static float Dot(const float* c, const float* h, int32_t n) {
    Float2 a, b;
    for (int32_t i = 0; i < n; i += 4) {
      MulAdd(a, c + i, h + i);
      MulAdd(b, c + i + 2, h + i + 2);
    }
    const float lo = a.lo + b.lo, hi = a.hi + b.hi;
    return lo + hi;
  }
  // Pairs (channel 1, channel 2): one accumulator per alternate tap position.
  static void Dot2(const float* c, const float* h, int32_t n, float& y1, float& y2) {
    Float2 a, b;
    for (int32_t i = 0; i < 2 * n; i += 4) {
      MulAdd(a, c + i, h + i);
      MulAdd(b, c + i + 2, h + i + 2);
    }
    y1 = a.lo + b.lo;
    y2 = a.hi + b.hi;
  }
};

// The extension family has kernels of its own for the pairs with an int16 side; they
// compute the same sums, so they share the arithmetic under a type of their own.
struct ThreeDNowExtFamily : ThreeDNowFamily {};

}  // namespace

void FillFIRKernels3DNow(FIRKernel table[21]) { FillFamily<ThreeDNowFamily, 1>(table); }

void FillFIRKernels3DNowExt(FIRKernel table[21]) {
  FillFamily<ThreeDNowFamily, 1>(table);
  FIRKernel ext[21];
  FillFamily<ThreeDNowExtFamily, 1>(ext);
  for (uint32_t pair : {kFIRInt16ToInt16, kFIRInt16ToFloat, kFIRFloatToInt16})
    for (uint32_t mode = 0; mode < 3; ++mode)
      table[FIRKernelIndex(pair, mode)] = ext[FIRKernelIndex(pair, mode)];
}

void FillFIR2CHKernels3DNow(FIRKernel table[21]) { FillFloatToFloat<ThreeDNowFamily, 2>(table); }
