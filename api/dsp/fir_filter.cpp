#include "dsp/fir_filter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "dsp/aligned_block.h"
#include "dsp/cpu_features.h"
#include "dsp/fast_convolution.h"
#include "dsp/fir_kernels.h"
#include "dsp/kernels/fir_kernels_vector.h"

fir_kernel_selector_fn<float> select_fir_kernel_real = &fir_kernels::generic::select_real;
fir_kernel_selector_fn<float[2]> select_fir_kernel_complex = &fir_kernels::generic::select_complex;

void fir_kernel_table_init() {
  // Where the fast convolution overtakes each family's direct kernels: dsp_bench's
  // fir_crossover on channel blocks of both ranges (1,280 and 15,680 samples), the larger
  // of the two, for the 32-bit and the 64-bit build (whose direct kernels have twice the
  // registers), with a margin: measured again after the fast convolution's vector
  // transposes and paired stages (32 to 40 taps on AVX and FMA3, both builds).
  constexpr bool wide = sizeof(void*) == 8;
  // AVX2 plays no part: the families use nothing beyond AVX and FMA3.
  if (cpu_features & cpu_avx) {
    if (cpu_features & cpu_fma3) {
      select_fir_kernel_real = &fir_kernels::avx_fma3::select_real;
      select_fir_kernel_complex = &fir_kernels::avx_fma3::select_complex;
      fast_convolution_crossover = wide ? 128 : 64;
    } else {
      select_fir_kernel_real = &fir_kernels::avx::select_real;
      select_fir_kernel_complex = &fir_kernels::avx::select_complex;
      fast_convolution_crossover = wide ? 64 : 48;
    }
  } else if (cpu_features & cpu_sse) {
    select_fir_kernel_real = &fir_kernels::sse::select_real;
    select_fir_kernel_complex = &fir_kernels::sse::select_complex;
    fast_convolution_crossover = 48;
  } else {
    select_fir_kernel_real = &fir_kernels::generic::select_real;
    select_fir_kernel_complex = &fir_kernels::generic::select_complex;
    fast_convolution_crossover = wide ? 72 : 40;
  }
  fast_convolution_init();
}

namespace {

template <class T>
constexpr unsigned floats_per_sample = std::is_same_v<T, float> ? 1 : 2;

template <class T>
fir_kernel_fn<T> select_kernel(const fir_filter<T>* f) {
  if constexpr (std::is_same_v<T, float>)
    return select_fir_kernel_real(f);
  else
    return select_fir_kernel_complex(f);
}

uint64_t fast_kernel(fir_filter<float[2]>* f, float (*out)[2], const float (*in)[2],
                     uint64_t count) {
  return f->fast->run(out, in, count);
}

// After the taps changed: the fast convolution where the filter allows it and its length
// makes it pay, else the direct kernel of the grid.
// The taps of a branch that the direct kernels use (fir_kernels.h): whole groups of 4 above
// 96, else all of a multiple of 4 from 8 up, else the first 4.
uint64_t taps_used(uint64_t t) {
  if (t > 96) return t / 4 * 4;
  return t >= 8 && t % 4 == 0 ? t : 4;
}

template <class T>
void choose_form(fir_filter<T>* f) {
  if constexpr (std::is_same_v<T, float[2]>) {
    // A call shorter than two filter lengths pays a whole transform for a few outputs.
    const uint64_t used = taps_used(f->taps_per_phase);
    const bool fast = f->fast_allowed && f->L == 1 && f->M == 1 && used >= fast_convolution_crossover &&
                      (f->fast_block == 0 || f->fast_block >= 2 * used);
    if (fast) {
      if (!f->fast) f->fast = new (std::nothrow) fast_convolution;
      if (f->fast) {
        float* c = static_cast<float*>(std::malloc(size_t(used) * sizeof(float)));
        const bool ok = c != nullptr;
        for (uint64_t k = 0; ok && k < used; ++k) c[k] = f->coefficients[2 * k];
        if (ok && f->fast->design(c, uint32_t(used), f->fast_block)) {
          std::free(c);
          f->kernel = &fast_kernel;
          return;
        }
        std::free(c);
      }
    }
    delete f->fast;
    f->fast = nullptr;
  }
  f->kernel = select_kernel(f);
}

}  // namespace

template <class T>
fir_filter<T>::~fir_filter() {
  delete fast;
  free_aligned_block(coefficients);
  free_aligned_block(history[0]);
}

template <class T>
void fir_filter<T>::attach_shape(fir_shape_generator* s) {
  shape = s;
  if (s) {
    s->dirty = true;
    return;
  }
  N = 0;
  L = 0;
  free_aligned_block(coefficients);
  coefficients = nullptr;
}

template <class T>
bool fir_filter<T>::design() {
  if (!shape) return false;
  if (!shape->dirty) return true;
  const uint64_t shape_n = shape->N, shape_l = shape->L, shape_m = shape->M;
  // Below 4 taps per phase the 4-tap kernels would read past the branch and the input.
  if (shape_l == 0 || shape_m == 0 || shape_n / shape_l < 4) return false;
  constexpr unsigned F = floats_per_sample<T>;
  if (shape_n != N || shape_l != L) {
    free_aligned_block(coefficients);
    free_aligned_block(history[0]);
    coefficients = nullptr;
    history[0] = history[1] = nullptr;
    taps_per_phase = shape_n / shape_l;
    const size_t bytes = size_t(shape_n) * F * sizeof(float);
    coefficients = static_cast<float*>(aligned_block(bytes));
    if (!coefficients) {
      N = 0;  // forces this step again at the next design
      return false;
    }
    std::memset(coefficients, 0, bytes);
    current = 0;
    phase = 0;
    M = shape_m;
    L = shape_l;
    N = shape_n;
    kernel = select_kernel(this);
  } else if (shape_m != M) {
    phase = 0;
    M = shape_m;
    kernel = select_kernel(this);
  }
  // Zeroed, so that a design which leaves taps unwritten leaves silence, not garbage.
  float* taps = static_cast<float*>(std::calloc(size_t(N), sizeof(float)));
  if (!taps) return false;
  shape->design(taps);
  shape->dirty = false;
  const uint64_t t = taps_per_phase;
  for (uint64_t p = 0; p < L; ++p)
    for (uint64_t j = 0; j < t; ++j)
      for (unsigned c = 0; c < F; ++c) coefficients[(p * t + j) * F + c] = taps[p + j * L];
  std::free(taps);
  choose_form(this);
  return true;
}

template <class T>
bool fir_filter<T>::alloc_history() {
  if (history[0]) return true;
  const uint64_t t = taps_per_phase;
  T* block = static_cast<T*>(aligned_block(size_t(4 * t) * sizeof(T)));
  if (!block) return false;
  std::memset(block, 0, size_t(t) * sizeof(T));
  history[0] = block;
  history[1] = block + 2 * t;
  current = 0;
  return true;
}

template <class T>
uint64_t fir_filter<T>::process(T* out, const T* in, uint64_t n) {
  if (n == 0 || !shape) return 0;
  if (!design() || !alloc_history()) return 0;
  const uint64_t t = taps_per_phase;
  T* H = history[current];
  T* G = history[1 - current];
  uint64_t result;
  if (n <= t) {
    std::memcpy(H + t, in, size_t(n) * sizeof(T));
    std::memcpy(G, H + n, size_t(t) * sizeof(T));
    result = kernel(this, out, H, n);
  } else {
    std::memcpy(H + t, in, size_t(t) * sizeof(T));
    std::memcpy(G, in + (n - t), size_t(t) * sizeof(T));
    if (out != in) {
      const uint64_t r1 = kernel(this, out, H, t);
      result = r1 + kernel(this, out + r1, in, n - t);
    } else {
      // The first outputs go over the start of H, so none lands on input still unread.
      const uint64_t r1 = kernel(this, H, H, t);
      const uint64_t r2 = kernel(this, out, in, n - t);
      std::memmove(out + r1, out, size_t(r2) * sizeof(T));
      std::memcpy(out, H, size_t(r1) * sizeof(T));
      result = r1 + r2;
    }
  }
  current = 1 - current;
  return result;
}

template struct fir_filter<float>;
template struct fir_filter<float[2]>;

template <class T>
fir_resampler<T>::fir_resampler() {
  engine.attach_shape(&shape);
  shape.set_window_type(10);  // Blackman-Harris
}

template <class T>
bool fir_resampler<T>::set_rational(uint32_t rate, uint32_t taps, double cut, uint32_t l,
                                    uint32_t m) {
  input_rate = rate;
  shape.set_ratio(1, 1);
  shape.set_input_rate(double(rate));
  shape.set_length(taps);
  const bool result = shape.set_ratio(l, m);
  shape.set_cutoff(cut);
  return result;
}

template <class T>
bool fir_resampler<T>::set_decimation(uint32_t rate, uint32_t taps, double cut, uint32_t,
                                      uint32_t m) {
  return set_rational(rate, taps, cut, 1, m);
}

template struct fir_resampler<float>;
template struct fir_resampler<float[2]>;
