// The processor forms that the tests walk: each entry refills the kernel tables as InitDsp
// would for those flags (the forced-feature seam); the scope puts the detected forms back.
// A form this processor cannot run is left out of the walk and reported as the test's skip
// (support/processor_forms.h).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dsp/dsp_cpu.h"
#include "dsp/fft_kernels.h"
#include "dsp/fir_f32.h"
#include "support/processor_forms.h"

namespace app_dsp_test {

struct Form {
  const char* name;
  uint32_t flags;
};

// The flags whose instructions a form executes: the 3DNow! forms are portable code.
constexpr uint32_t kExecutedFlags = kCpuSSE | kCpuSSE2 | kCpuSSE3 | kCpuSSSE3;

inline bool RunsHere(uint32_t flags) {
  const uint32_t needs = flags & kExecutedFlags;
  return (DspCpuFeatures & needs) == needs;
}
// The instruction sets of a form's flags, as the host's processor flags name them.
inline std::string SetsOf(uint32_t flags) {
  std::string sets;
  for (auto [bit, name] : {std::pair{kCpuSSE, "sse"}, {kCpuSSE2, "sse2"}, {kCpuSSE3, "sse3"},
                           {kCpuSSSE3, "ssse3"}})
    if (flags & bit) sets += sets.empty() ? name : std::string(" ") + name;
  return sets;
}
// True when this processor runs the form; otherwise its skip is reported.
inline bool FormAvailable(const Form& f) {
  if (RunsHere(f.flags)) return true;
  halvex_test::report_form_left_out(f.name, SetsOf(f.flags));
  return false;
}
inline std::vector<Form> Available(const std::vector<Form>& table) {
  std::vector<Form> here;
  for (const Form& f : table)
    if (FormAvailable(f)) here.push_back(f);
  return here;
}
inline bool ListForms(const char* suite, const std::vector<Form>& table) {
  std::vector<halvex_test::listed_form> listed;
  for (const Form& f : table) {
    const uint32_t flags = f.flags;
    listed.push_back({f.name, [flags] { return RunsHere(flags); }, SetsOf(flags)});
  }
  return halvex_test::list_forms(suite, std::move(listed));
}

// Every FFT form: scalar, SSE (with the SSE complex FFT and the scalar Power), SSE3.
inline std::vector<Form> FFTFormTable() {
  return {{"scalar", 0}, {"sse", kCpuSSE}, {"sse3", kCpuSSE | kCpuSSE3}};
}
// Every one-channel family; the 3DNow! ones are portable and run anywhere.
inline std::vector<Form> FIRFormTable() {
  return {{"scalar", 0},         {"sse", kCpuSSE},           {"sse3", kCpuSSE3},
          {"3dnow", kCpu3DNow},  {"3dnow-ext", kCpu3DNowExt}};
}
// Every form of the two-channel float -> float entries.
inline std::vector<Form> FIR2CHFormTable() {
  return {{"scalar", 0}, {"sse", kCpuSSE}, {"3dnow", kCpu3DNow}};
}
// The forms of each table that run here, called inside the test that walks them.
inline std::vector<Form> FFTForms() { return Available(FFTFormTable()); }
inline std::vector<Form> FIRForms() { return Available(FIRFormTable()); }
inline std::vector<Form> FIR2CHForms() { return Available(FIR2CHFormTable()); }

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
