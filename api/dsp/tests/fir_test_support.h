// Helpers of the FIR tests: a shape that hands out given taps, measured frequency
// responses, random data, input buffers that end at a guard page, and the kernel modes
// written out plainly for reference runs.
#pragma once
#include <windows.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/fir_filter.h"
#include "dsp/fir_kernels.h"

namespace fir_test {

// Hands out fixed taps with the given L and M; N is the number of taps.
class tap_shape : public fir_shape_generator {
 public:
  tap_shape(std::vector<float> t, uint32_t l = 1, uint32_t m = 1) : taps(std::move(t)) {
    L = l;
    M = m;
    N = uint32_t(taps.size());
  }
  void design(float* out) override {
    for (uint32_t i = 0; i < N && i < taps.size(); ++i) out[i] = taps[i];
  }
  std::vector<float> taps;
};

// The response of the taps at frequency f (Hz) for the tap rate fs, by a DFT in double.
inline std::complex<double> response(const float* taps, size_t n, double f, double fs) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * 3.14159265358979323846 * f / fs;
  for (size_t k = 0; k < n; ++k) sum += double(taps[k]) * std::polar(1.0, w * double(k));
  return sum;
}

inline double gain_db(const std::vector<float>& taps, double f, double fs) {
  return 20.0 * std::log10(std::abs(response(taps.data(), taps.size(), f, fs)));
}

inline std::vector<float> random_floats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// A fault ends the test run at once with a line saying where, instead of waiting for a
// debugger.
inline LONG WINAPI report_fault(EXCEPTION_POINTERS* e) {
  std::fprintf(stderr, "fault 0x%08lX at %p reading %p\n", e->ExceptionRecord->ExceptionCode,
               e->ExceptionRecord->ExceptionAddress,
               e->ExceptionRecord->NumberParameters > 1
                   ? reinterpret_cast<void*>(e->ExceptionRecord->ExceptionInformation[1])
                   : nullptr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// `count` floats whose last one is followed directly by an inaccessible page, so a read
// past the end faults.
class guarded_floats {
 public:
  explicit guarded_floats(size_t count) : count_(count) {
    static const auto installed = SetUnhandledExceptionFilter(report_fault);
    (void)installed;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    const size_t bytes = count * sizeof(float);
    const size_t data_pages = (bytes + page - 1) / page;
    size_ = (data_pages + 1) * page;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!base_) throw std::runtime_error("VirtualAlloc");
    DWORD old;
    VirtualProtect(base_ + data_pages * page, page, PAGE_NOACCESS, &old);
    data_ = reinterpret_cast<float*>(base_ + data_pages * page - bytes);
  }
  ~guarded_floats() { VirtualFree(base_, 0, MEM_RELEASE); }
  guarded_floats(const guarded_floats&) = delete;
  guarded_floats& operator=(const guarded_floats&) = delete;
  float* data() { return data_; }
  size_t size() const { return count_; }

 private:
  size_t count_, size_ = 0;
  char* base_ = nullptr;
  float* data_ = nullptr;
};

// One output of a family's order: dot(window, branch, out, floats per sample, taps).
using dot_fn = void (*)(const float* x, const float* h, float* out, unsigned F, uint64_t t);

// The three modes as the kernel contract states them, over any dot product. Returns the
// outputs; phase is updated as the kernels update it.
struct reference_record {
  uint64_t L, M, T, N;
  int64_t phase;
  const float* coefficients;
};

template <class Dot>
std::vector<float> reference_run(reference_record& r, const float* in, uint64_t count,
                                 unsigned F, Dot dot) {
  std::vector<float> out;
  float o[2];
  const unsigned mode = fir_kernels::mode_of(r.L, r.M);
  if (mode == fir_kernels::mode_filter) {
    for (uint64_t i = 0; i < count; ++i) {
      dot(in + i * F, r.coefficients, o, F, r.N);
      out.insert(out.end(), o, o + F);
    }
  } else if (mode == fir_kernels::mode_decimate) {
    uint64_t e = uint64_t(r.phase);
    while (e < count) {
      dot(in + e * F, r.coefficients, o, F, r.T);
      out.insert(out.end(), o, o + F);
      e += r.M;
    }
    r.phase = int64_t(e - count);
  } else {
    int64_t d = r.phase;
    for (uint64_t j = 0; j < count; ++j) {
      d += int64_t(r.T * r.L);
      while (d > 0) {
        dot(in + j * F, r.coefficients + (d - int64_t(r.T)) * F, o, F, r.T);
        out.insert(out.end(), o, o + F);
        d -= int64_t(r.T * r.M);
      }
    }
    r.phase = d;
  }
  return out;
}

// The portable order: products rounded, groups of four left to right, groups added to a
// running sum that starts with the first group (with zero for taps above 96). The 4 case
// computes four taps whatever t is.
inline void portable_dot(const float* x, const float* h, float* out, unsigned F, uint64_t t) {
  const bool general = t > 96;
  const uint64_t groups = general ? t / 4 : (fir_kernels::taps_case_of(t) == 24 ? 1 : t / 4);
  for (unsigned lane = 0; lane < F; ++lane) {
    float s = 0.0f;
    for (uint64_t g = 0; g < groups; ++g) {
      float gsum = x[(4 * g) * F + lane] * h[(4 * g) * F];
      for (unsigned k = 1; k < 4; ++k) gsum = gsum + x[(4 * g + k) * F + lane] * h[(4 * g + k) * F];
      s = (g == 0 && !general) ? gsum : s + gsum;
    }
    out[lane] = s;
  }
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace fir_test
