// Throughput of the FIR kernels, run through the engine on blocks of 8,192 samples.
#include <cstdio>
#include <vector>

#include "bench.h"
#include "dsp/cpu_features.h"
#include "dsp/fast_convolution.h"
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

struct fast_form {
  fast_convolution_form run;
  uint32_t lanes;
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
    // The FM channel's decimations 3 and 4.
    run_case<float[2]>(fam, "complex decimate T=48 M=4", 48, 1, 4);
    run_case<float[2]>(fam, "complex resample T=40 L/M=3/5", 40, 3, 5);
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

// Each direct family and the fast form that the same processor gets.
fast_form fast_form_of(const family& fam) {
  if (fam.needs & cpu_avx) return {&fast_convolution_forms::run_avx, 8};
  if (fam.needs & cpu_sse) return {&fast_convolution_forms::run_sse, 4};
  return {&fast_convolution_forms::run_generic, 1};
}

// Nanoseconds per output of a single-rate complex filter of T taps run in place on one
// channel block of n samples with its history in front, as the channel chain runs it.
double direct_ns(const family& fam, uint32_t T, uint64_t n, std::vector<float>& buffer) {
  select_fir_kernel_complex = fam.complex;
  bench_shape shape(T, 1, 1);
  fir_filter<float[2]> f;
  f.attach_shape(&shape);
  f.design();
  auto* p = reinterpret_cast<float(*)[2]>(buffer.data());
  return 1e9 / double(n) * halvex_bench::best_seconds_per_call([&] { f.kernel(&f, p, p, n); }, 5, 0.02);
}

double fast_ns(const family& fam, uint32_t T, uint64_t n, std::vector<float>& buffer) {
  const fast_form ff = fast_form_of(fam);
  fast_convolution_run_form = ff.run;
  fast_convolution_lanes = ff.lanes;
  bench_shape shape(T, 1, 1);
  std::vector<float> c(T);
  shape.design(c.data());
  fast_convolution plan;
  plan.design(c.data(), T, n);
  auto* p = reinterpret_cast<float(*)[2]>(buffer.data());
  return 1e9 / double(n) * halvex_bench::best_seconds_per_call([&] { plan.run(p, p, n); }, 5, 0.02);
}

// Where the fast convolution starts to pay, per family, on the channel blocks of the two
// ranges (50 ms: 15,680 samples at 312,500/s, 1,280 at 25,000/s). The crossover is the
// first taps case from which every longer one runs faster as a fast convolution.
HALVEX_BENCH(fir_crossover) {
  const auto saved_complex = select_fir_kernel_complex;
  const auto saved_run = fast_convolution_run_form;
  const auto saved_lanes = fast_convolution_lanes;
  const uint32_t taps[] = {16, 24, 32, 40, 48, 56, 64, 72, 80, 96, 112, 128, 160, 192, 256, 384, 512};
  for (const auto& fam : families) {
    if ((cpu_features & fam.needs) != fam.needs) {
      std::printf("%-9s not supported here\n", fam.name);
      continue;
    }
    for (uint64_t n : {uint64_t(15680), uint64_t(1280)}) {
      std::vector<float> buffer(2 * (n + 1024));
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = float(int(i * 7919 % 2001) - 1000) * 1e-3f;
      std::printf("%-9s block %5llu:  taps  direct ns  fast ns  fast/direct\n", fam.name,
                  static_cast<unsigned long long>(n));
      uint32_t crossover = 0;
      for (uint32_t T : taps) {
        const double d = direct_ns(fam, T, n, buffer);
        const double q = fast_ns(fam, T, n, buffer);
        std::printf("%28u %10.1f %8.1f %8.2f\n", T, d, q, q / d);
        if (q >= d) crossover = 0;
        else if (!crossover) crossover = T;
      }
      std::printf("%-9s block %5llu: crossover %u taps\n", fam.name, static_cast<unsigned long long>(n),
                  crossover);
    }
  }
  select_fir_kernel_complex = saved_complex;
  fast_convolution_run_form = saved_run;
  fast_convolution_lanes = saved_lanes;
}

}  // namespace
