// Native side-by-side benchmark: the library's FIR kernels (built here with the host
// compiler, every family the processor runs) against liquid-dsp (firdecim_crcf,
// firfilt_crcf, rresamp_crcf) and VOLK (volk_32fc_32f_dot_prod_32fc per output), on the
// same taps and blocks of 8,192 input samples. Prints one RESULT line per measurement:
//   RESULT <case> <implementation> <input Msamples/s> <Mtaps/s>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include <liquid/liquid.h>
#include <volk/volk.h>

#include "../../../bench/bench.h"
#include "dsp/cpu_features.h"
#include "dsp/fir_filter.h"
#include "dsp/kernels/fir_kernels_vector.h"

// Times each case of a table through several filter implementations in turn, with taps and input
// from the same two generators so that the rates compare. main picks the cases; ours, volk and
// liquid each set up their buffers and filter outside the timed lambda, then hand the best seconds
// per call and the sample counts to report. The add defined here drops its arguments and returns
// 0, so registering a benchmark through it does nothing.
int halvex_bench::add(const char*, bench_fn) { return 0; }

namespace {

using cf = std::complex<float>;
constexpr uint64_t block = 8192;

// T is the taps per output, so a case has T * L taps in all; L outputs are made for every M
// inputs.
struct bench_case {
  const char* name;
  uint32_t T, L, M;
};
const bench_case cases[] = {
    {"decimate_T20_M5", 20, 1, 5},  {"decimate_T24_M6", 24, 1, 6},  {"decimate_T40_M4", 40, 1, 4},
    {"decimate_T48_M2", 48, 1, 2},  {"filter_T128", 128, 1, 1},     {"filter_T512", 512, 1, 1},
    {"resample_T48_48/25", 48, 48, 25}, {"filter_T48", 48, 1, 1},   {"filter_T96", 96, 1, 1},
};

// The product wraps modulo 2^32 and the shift leaves 24 bits, which a float holds exactly, so the
// taps repeat from run to run and lie between 0 and about 0.168; h[1] is about 0.104.
std::vector<float> prototype(uint32_t n) {
  std::vector<float> h(n);
  for (uint32_t i = 0; i < n; ++i) h[i] = float((i * 2654435761u) >> 8) * 1e-8f;
  return h;
}

// Both parts lie from -1 to 1 in steps of 0.001: sample 1 is about (0.916, -0.323).
std::vector<cf> input_block(uint64_t n) {
  std::vector<cf> x(n);
  for (uint64_t i = 0; i < n; ++i) x[i] = cf(float(int(i * 7919 % 2001) - 1000) * 1e-3f, float(int(i * 104729 % 2001) - 1000) * 1e-3f);
  return x;
}

void report(const bench_case& c, const char* impl, double seconds, uint64_t inputs, uint64_t outputs) {
  std::printf("RESULT %s %s %.2f %.1f\n", c.name, impl, double(inputs) / seconds * 1e-6,
              double(outputs) * c.T / seconds * 1e-6);
}

class fixed_shape : public fir_shape_generator {
 public:
  explicit fixed_shape(const bench_case& c) : h(prototype(c.T * c.L)) {
    N = c.T * c.L;
    L = c.L;
    M = c.M;
  }
  void design(float* taps) override {
    for (uint32_t i = 0; i < N; ++i) taps[i] = h[i];
  }
  std::vector<float> h;
};

void ours(const bench_case& c, const char* name, fir_kernel_selector_fn<float[2]> select) {
  select_fir_kernel_complex = select;
  // Declared before f, so it outlives the filter that is given its address.
  fixed_shape shape(c);
  fir_filter<float[2]> f;
  f.attach_shape(&shape);
  f.design();
  const auto x = input_block(block);
  std::vector<cf> y(block * c.L / c.M + 2);
  uint64_t outputs = 0;
  const double s = halvex_bench::best_seconds_per_call([&] {
    outputs = f.process(reinterpret_cast<float(*)[2]>(y.data()), reinterpret_cast<const float(*)[2]>(x.data()), block);
  });
  report(c, name, s, block, outputs);
}

// VOLK's dot product per output over the same windows and branches as the kernels. Its
// dispatcher picks the aligned form for pointers it does not fully check (and faults), so
// the unaligned form is called directly; the buffers are VOLK-aligned all the same.
template <class T>
struct volk_buffer {
  explicit volk_buffer(size_t n) : p(static_cast<T*>(volk_malloc(n * sizeof(T), volk_get_alignment()))) {}
  ~volk_buffer() { volk_free(p); }
  T& operator[](size_t i) { return p[i]; }
  T* data() { return p; }
  T* p;
};

void volk(const bench_case& c) {
  const auto h = prototype(c.T * c.L);
  volk_buffer<float> branches(h.size());  // polyphase order, as the engine stores it
  for (uint32_t p = 0; p < c.L; ++p)
    for (uint32_t j = 0; j < c.T; ++j) branches[p * c.T + j] = h[p + j * c.L];
  // The last window can start at sample 8191 and reads T samples, hence the T extra.
  const auto xv = input_block(block + c.T);
  volk_buffer<cf> x(xv.size());
  for (size_t i = 0; i < xv.size(); ++i) x[i] = xv[i];
  volk_buffer<cf> y(block * c.L / c.M + 2);
  uint64_t outputs = 0;
  // Lives outside the lambda, so each timed call resumes at the branch where the one before
  // stopped.
  int64_t phase = 0;
  const double s = halvex_bench::best_seconds_per_call([&] {
    uint64_t n = 0;
    if (c.L == 1) {
      for (uint64_t e = 0; e < block; e += c.M, ++n)
        volk_32fc_32f_dot_prod_32fc_u(&y[n], &x[e], branches.data(), c.T);
    } else {
      for (uint64_t j = 0; j < block; ++j) {
        // With T = 48, L = 48 and M = 25 the first input lifts phase to 2304; its two outputs read
        // offsets 2256 and 1056 (branches 47 and 22), and the -96 left over carries into the next
        // input.
        phase += int64_t(c.T) * c.L;
        for (; phase > 0; phase -= int64_t(c.T) * c.M, ++n)
          volk_32fc_32f_dot_prod_32fc_u(&y[n], &x[j], &branches[phase - c.T], c.T);
      }
    }
    outputs = n;
  });
  report(c, "volk", s, block, outputs);
}

void liquid(const bench_case& c) {
  auto h = prototype(c.T * c.L);
  const auto x = input_block(block);
  std::vector<cf> y(block * c.L / c.M + 2);
  auto* xin = const_cast<cf*>(x.data());
  double s;
  uint64_t outputs;
  if (c.L > 1) {
    // Filter semi-length m: 2 m L taps in all.
    rresamp_crcf q = rresamp_crcf_create(c.L, c.M, c.T / 2, h.data());
    // Only whole groups of M inputs are run: 8192 / 25 gives 327, so the rates count 8175 inputs
    // and 15696 outputs.
    const unsigned n = unsigned(block / c.M);
    s = halvex_bench::best_seconds_per_call([&] { rresamp_crcf_execute_block(q, xin, n, y.data()); });
    rresamp_crcf_destroy(q);
    outputs = uint64_t(n) * c.L;
    report(c, "liquid", s, uint64_t(n) * c.M, outputs);
    return;
  }
  if (c.M > 1) {
    firdecim_crcf q = firdecim_crcf_create(c.M, h.data(), c.T);
    const unsigned n = unsigned(block / c.M);
    s = halvex_bench::best_seconds_per_call([&] { firdecim_crcf_execute_block(q, xin, n, y.data()); });
    firdecim_crcf_destroy(q);
    report(c, "liquid", s, uint64_t(n) * c.M, n);
    return;
  }
  firfilt_crcf q = firfilt_crcf_create(h.data(), c.T);
  s = halvex_bench::best_seconds_per_call([&] { firfilt_crcf_execute_block(q, xin, unsigned(block), y.data()); });
  firfilt_crcf_destroy(q);
  report(c, "liquid", s, block, block);
}

}  // namespace

int main(int argc, char** argv) {
  detect_cpu_features();
  std::printf("cpu_features 0x%02X; VOLK machine %s\n", cpu_features, volk_get_machine());
  for (const auto& c : cases) {
    // An argument keeps the cases whose name contains it: decimate_T2 runs the 20- and 24-tap
    // decimators.
    if (argc > 1 && std::string(c.name).find(argv[1]) == std::string::npos) continue;
    ours(c, "generic", &fir_kernels::generic::select_complex);
    if (cpu_features & cpu_sse) ours(c, "sse", &fir_kernels::sse::select_complex);
    if (cpu_features & cpu_avx) ours(c, "avx", &fir_kernels::avx::select_complex);
    // Both bits must be set, since this family's table also holds AVX members; a bare nonzero test
    // would pass with one.
    if ((cpu_features & (cpu_avx | cpu_fma3)) == (cpu_avx | cpu_fma3))
      ours(c, "avx_fma3", &fir_kernels::avx_fma3::select_complex);
    volk(c);
    liquid(c);
    std::fflush(stdout);
  }
  return 0;
}
