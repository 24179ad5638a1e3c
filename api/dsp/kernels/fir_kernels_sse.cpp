// The SSE family: four lanes, two partial sums per output.
#include <xmmintrin.h>

#include "dsp/fir_kernel_loops.h"
#include "dsp/kernels/fir_kernels_vector.h"

namespace fir_kernels::sse {
namespace {

template <bool aligned>
FIR_INLINE __m128 load(const float* p) {
  if constexpr (aligned)
    return _mm_load_ps(p);
  else
    return _mm_loadu_ps(p);
}

// The window's groups: g = 0 .. groups-1, each four floats of input against four floats of
// coefficients (four real taps, or two complex taps stored twice). Even groups go to A,
// odd ones to B, each in increasing g; `taps` 0 runs `groups` known at run time, in
// blocks of eight groups, then pairs, then a last group into A.
template <unsigned fixed_groups, bool ax, bool ah>
FIR_INLINE __m128 group_sums(const float* x, const float* h, uint64_t groups) {
  __m128 A = _mm_setzero_ps(), B = _mm_setzero_ps();
  if constexpr (fixed_groups > 0) {
#pragma GCC unroll 48
    for (unsigned g = 0; g < fixed_groups; ++g) {
      const __m128 P = _mm_mul_ps(load<ah>(h + 4 * g), load<ax>(x + 4 * g));
      if (g % 2 == 0)
        A = _mm_add_ps(A, P);
      else
        B = _mm_add_ps(B, P);
    }
  } else {
    uint64_t g = 0;
    for (; g + 8 <= groups; g += 8) {
#pragma GCC unroll 8
      for (unsigned i = 0; i < 8; i += 2) {
        A = _mm_add_ps(A, _mm_mul_ps(load<ah>(h + 4 * (g + i)), load<ax>(x + 4 * (g + i))));
        B = _mm_add_ps(B, _mm_mul_ps(load<ah>(h + 4 * (g + i + 1)), load<ax>(x + 4 * (g + i + 1))));
      }
    }
    for (; g + 2 <= groups; g += 2) {
      A = _mm_add_ps(A, _mm_mul_ps(load<ah>(h + 4 * g), load<ax>(x + 4 * g)));
      B = _mm_add_ps(B, _mm_mul_ps(load<ah>(h + 4 * (g + 1)), load<ax>(x + 4 * (g + 1))));
    }
    if (g < groups) A = _mm_add_ps(A, _mm_mul_ps(load<ah>(h + 4 * g), load<ax>(x + 4 * g)));
  }
  return _mm_add_ps(A, B);
}

// Groups of one window: T/4 real or T/2 complex; the 4 case computes four taps.
template <class S, unsigned taps>
constexpr unsigned groups_of = fir_loops::floats_per<S>::value == 1 ? taps / 4 : taps / 2;

template <class S, unsigned taps, bool ax, bool ah>
struct window_dot {
  uint64_t t;  // taps at run time, for the general case
  FIR_INLINE void operator()(const float* x, const float* h, float* out) const {
    const uint64_t run_groups = fir_loops::floats_per<S>::value == 1 ? t / 4 : (t / 4) * 2;
    const __m128 S4 = group_sums<groups_of<S, taps>, ax, ah>(x, h, run_groups);
    const __m128 halves = _mm_add_ps(S4, _mm_movehl_ps(S4, S4));  // S0 + S2, S1 + S3
    if constexpr (fir_loops::floats_per<S>::value == 1)
      _mm_store_ss(out, _mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1)));
    else
      _mm_storel_pi(reinterpret_cast<__m64*>(out), halves);  // I, Q
  }
};

// The complex decimators of 20 taps and fewer keep their branch in registers for the call.
template <unsigned groups, bool ax>
struct held_branch_dot {
  __m128 c[groups];
  explicit held_branch_dot(const float* h) {
#pragma GCC unroll 10
    for (unsigned g = 0; g < groups; ++g) c[g] = _mm_load_ps(h + 4 * g);
  }
  FIR_INLINE void operator()(const float* x, const float*, float* out) const {
    __m128 A = _mm_setzero_ps(), B = _mm_setzero_ps();
#pragma GCC unroll 10
    for (unsigned g = 0; g < groups; ++g) {
      const __m128 P = _mm_mul_ps(c[g], load<ax>(x + 4 * g));
      if (g % 2 == 0)
        A = _mm_add_ps(A, P);
      else
        B = _mm_add_ps(B, P);
    }
    const __m128 S4 = _mm_add_ps(A, B);
    _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(S4, _mm_movehl_ps(S4, S4)));
  }
};

template <class S, unsigned taps>
constexpr bool holds_branch = fir_loops::floats_per<S>::value == 2 && taps != 0 && taps <= 20;

template <class S, unsigned taps>
uint64_t resample_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  return fir_loops::resample(f, out, in, count, window_dot<S, taps, false, false>{f->taps_per_phase});
}

template <class S, unsigned taps>
uint64_t decimate_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  const bool aligned = fir_loops::decimation_aligned(f, in, 16);
  if constexpr (holds_branch<S, taps>) {
    constexpr unsigned g = groups_of<S, taps>;
    if (aligned) return fir_loops::decimate(f, out, in, count, held_branch_dot<g, true>(f->coefficients));
    return fir_loops::decimate(f, out, in, count, held_branch_dot<g, false>(f->coefficients));
  } else {
    if (aligned) return fir_loops::decimate(f, out, in, count, window_dot<S, taps, true, true>{f->taps_per_phase});
    return fir_loops::decimate(f, out, in, count, window_dot<S, taps, false, true>{f->taps_per_phase});
  }
}

template <class S, unsigned taps>
uint64_t filter_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
  return fir_loops::filter(out, in, count, f->coefficients, window_dot<S, taps, false, true>{f->N});
}

}  // namespace

FIR_KERNEL_TAPS_CASES(FIR_KERNEL_DEFINE_CASE)

}  // namespace fir_kernels::sse
