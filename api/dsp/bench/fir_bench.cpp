// Throughput of the FIR kernels, run through the engine on blocks of 8,192 samples.
#include <cstdio>
#include <vector>

#include "bench.h"
#include "dsp/cpu_features.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_kernels.h"
#include "dsp/kernels/fir_kernels_vector.h"

namespace {

struct family {
  const char* name;
  fir_kernel_selector_fn<float> real;
  fir_kernel_selector_fn<float[2]> complex;
  uint8_t needs;  // cpu_features bits the family runs on
};

const family families[] = {
    {"generic", &fir_kernels::generic::select_real, &fir_kernels::generic::select_complex, 0},
    {"sse", &fir_kernels::sse::select_real, &fir_kernels::sse::select_complex, cpu_sse},
    {"avx", &fir_kernels::avx::select_real, &fir_kernels::avx::select_complex, cpu_avx},
    {"avx_fma3", &fir_kernels::avx_fma3::select_real, &fir_kernels::avx_fma3::select_complex,
     cpu_avx | cpu_fma3},
};

// A shape handing out fixed taps.
class bench_shape : public fir_shape_generator {
 public:
  bench_shape(uint32_t n, uint32_t l, uint32_t m) {
    N = n;
    L = l;
    M = m;
  }
  void design(float* taps) override {
    for (uint32_t i = 0; i < N; ++i) taps[i] = float((i * 2654435761u) >> 8) * 1e-8f;
  }
};

constexpr uint64_t block = 8192;
constexpr double fm_range_rate = 25e6;  // complex samples/s of the FM range

template <class S>
void run_case(const family& fam, const char* what, uint32_t T, uint32_t L, uint32_t M) {
  constexpr unsigned F = sizeof(S) / sizeof(float);
  select_fir_kernel_real = fam.real;
  select_fir_kernel_complex = fam.complex;
  bench_shape shape(T * L, L, M);
  fir_filter<S> f;
  f.attach_shape(&shape);
  f.design();
  std::vector<float> in(block * F), out((block * L / M + 2) * F);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(int(i * 7919 % 2001) - 1000) * 1e-3f;
  uint64_t outputs = 0;
  const double s = halvex_bench::best_seconds_per_call([&] {
    outputs = f.process(reinterpret_cast<S*>(out.data()), reinterpret_cast<const S*>(in.data()), block);
  });
  const double rate = double(block) / s;
  const double taps_rate = double(outputs) * T / s;
  std::printf("%-9s %-32s %8.2f Msamples/s in %8.1f Mtaps/s  %6.2f x 25 Msps\n", fam.name, what,
              rate * 1e-6, taps_rate * 1e-6, rate / fm_range_rate);
}

HALVEX_BENCH(fir_kernels) {
  const auto saved_real = select_fir_kernel_real;
  const auto saved_complex = select_fir_kernel_complex;
  for (const auto& fam : families) {
    if ((cpu_features & fam.needs) != fam.needs) {
      std::printf("%-9s not supported here\n", fam.name);
      continue;
    }
    run_case<float[2]>(fam, "complex decimate T=20 M=5", 20, 1, 5);
    run_case<float[2]>(fam, "complex decimate T=24 M=6", 24, 1, 6);
    run_case<float[2]>(fam, "complex decimate T=40 M=4", 40, 1, 4);
    run_case<float[2]>(fam, "complex decimate T=48 M=2", 48, 1, 2);
    run_case<float[2]>(fam, "complex filter T=128", 128, 1, 1);
    run_case<float[2]>(fam, "complex filter T=512", 512, 1, 1);
    run_case<float[2]>(fam, "complex resample T=48 L/M=48/25", 48, 48, 25);
    run_case<float>(fam, "real filter T=128", 128, 1, 1);
    run_case<float>(fam, "real filter T=512", 512, 1, 1);
    run_case<float>(fam, "real decimate T=96 M=2", 96, 1, 2);
  }
  select_fir_kernel_real = saved_real;
  select_fir_kernel_complex = saved_complex;
}

}  // namespace
