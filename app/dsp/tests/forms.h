// The processor forms that the tests walk: each entry refills the kernel tables as InitDsp
// would for those flags (the forced-feature seam); the scope puts the detected forms back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/dsp_cpu.h"
#include "dsp/fft_kernels.h"
#include "dsp/fir_f32.h"

namespace app_dsp_test {

struct Form {
  const char* name;
  uint32_t flags;
};

// Every FFT form: scalar, SSE (with the SSE complex FFT and the scalar Power), SSE3.
inline std::vector<Form> FFTForms() {
  return {{"scalar", 0}, {"sse", kCpuSSE}, {"sse3", kCpuSSE | kCpuSSE3}};
}
// Every one-channel family; the 3DNow! ones are portable and run anywhere.
inline std::vector<Form> FIRForms() {
  return {{"scalar", 0},         {"sse", kCpuSSE},           {"sse3", kCpuSSE3},
          {"3dnow", kCpu3DNow},  {"3dnow-ext", kCpu3DNowExt}};
}
// Every form of the two-channel float -> float entries.
inline std::vector<Form> FIR2CHForms() {
  return {{"scalar", 0}, {"sse", kCpuSSE}, {"3dnow", kCpu3DNow}};
}

class FormScope {
 public:
  explicit FormScope(uint32_t flags) {
    InitFFTKernels(flags);
    InitFIRKernels(flags);
    InitFIR2CHKernels(flags);
  }
  ~FormScope() {
    InitFFTKernels(DspCpuFeatures);
    InitFIRKernels(DspCpuFeatures);
    InitFIR2CHKernels(DspCpuFeatures);
  }
  FormScope(const FormScope&) = delete;
  FormScope& operator=(const FormScope&) = delete;
};

// Forms that round integer outputs toward zero.
inline bool TruncatesIntegers(uint32_t flags) {
  return (flags & (kCpu3DNow | kCpu3DNowExt)) != 0;
}

}  // namespace app_dsp_test
