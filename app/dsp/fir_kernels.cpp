// Portable FIR kernels: one accumulator per channel in double precision (the working
// precision of the processor's floating-point unit), taps in groups of four from the
// highest index down.
#include "dsp/fir_kernel_loops.h"

// The reference form stays scalar: GCC 12's vectoriser also miscompiles the downward
// double-precision sum below (it doubled single taps).
#pragma GCC optimize("no-tree-vectorize")

namespace {

struct ScalarFamily {
  using Acc = double;
  using Rounding = RoundNearest;
  static double Dot(const float* c, const float* h, int32_t n) {
    double acc = 0.0;
    for (int32_t i = n - 4; i >= 0; i -= 4) {
      acc += double(c[i + 3]) * h[i + 3];
      acc += double(c[i + 2]) * h[i + 2];
      acc += double(c[i + 1]) * h[i + 1];
      acc += double(c[i]) * h[i];
    }
    return acc;
  }
  static void Dot2(const float* c, const float* h, int32_t n, double& y1, double& y2) {
    double a1 = 0.0, a2 = 0.0;
    for (int32_t i = n - 1; i >= 0; --i) {
      a1 += double(c[2 * i]) * h[2 * i];
      a2 += double(c[2 * i + 1]) * h[2 * i + 1];
    }
    y1 = a1;
    y2 = a2;
  }
};

}  // namespace

void FillFIRKernelsScalar(FIRKernel table[21]) { FillFamily<ScalarFamily, 1>(table); }
void FillFIR2CHKernelsScalar(FIRKernel table[21]) { FillFamily<ScalarFamily, 2>(table); }
