// The dot products of the AVX and AVX-with-FMA3 families: the same product vectors,
// partial sums and order, over an operation policy that either rounds each product and
// each addition (avx) or fuses the addition of a product into one rounding (avx_fma3).
// Included by those two units only, each compiled for its instruction set; internal
// linkage keeps their copies apart.
#pragma once
#include <immintrin.h>

#include "dsp/fir_kernel_loops.h"

namespace {
namespace avx_dot {

template <bool aligned>
FIR_INLINE __m256 load8(const float* p) {
  if constexpr (aligned)
    return _mm256_load_ps(p);
  else
    return _mm256_loadu_ps(p);
}

// (F0 + F2) + (F1 + F3) of a folded real sum.
FIR_INLINE float real_result(__m128 F) {
  const __m128 halves = _mm_add_ps(F, _mm_movehl_ps(F, F));
  return _mm_cvtss_f32(_mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1)));
}

// I = F0 + F2, Q = F1 + F3 of a folded complex sum, stored as one sample.
FIR_INLINE void store_complex_result(__m128 F, float* out) {
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(F, _mm_movehl_ps(F, F)));
}

FIR_INLINE __m128 fold(__m256 T) {
  return _mm_add_ps(_mm256_castps256_ps128(T), _mm256_extractf128_ps(T, 1));
}

// Which partial sum product v of n goes to.
template <bool complex_order, bool two_sums>
constexpr unsigned sum_of(unsigned v) {
  if (two_sums) return v % 2;
  if (!complex_order) return v % 3;
  return v < 3 ? v : (v + 2) % 3;
}

// The fixed-taps dot: n product vectors into the partial sums, each sum started with its
// first product and continued with Ops::acc in increasing v; then T = (S0 + S1) + S2 over
// the sums present, folded. `held` product vectors take their coefficients from c[].
template <class Ops, unsigned n, bool complex_order, bool two_sums, bool ax, unsigned held>
FIR_INLINE __m128 fixed_fold(const float* x, const float* h, const __m256* c) {
  __m256 S[3];
#pragma GCC unroll 24
  for (unsigned v = 0; v < n; ++v) {
    const unsigned k = sum_of<complex_order, two_sums>(v);
    const __m256 xv = load8<ax>(x + 8 * v);
    const __m256 cv = v < held ? c[v] : _mm256_loadu_ps(h + 8 * v);
    const bool first = two_sums ? v < 2 : v < 3;
    S[k] = first ? _mm256_mul_ps(xv, cv) : Ops::acc(S[k], xv, cv);
  }
  constexpr unsigned sums = two_sums ? (n < 2 ? n : 2) : (n < 3 ? n : 3);
  __m256 T = S[0];
  if constexpr (sums >= 2) T = _mm256_add_ps(T, S[1]);
  if constexpr (sums >= 3) T = _mm256_add_ps(T, S[2]);
  return fold(T);
}

template <class Ops, unsigned taps, bool ax>
FIR_INLINE float real_fixed(const float* x, const float* h) {
  constexpr unsigned n = taps / 8;
  __m128 F;
  if constexpr (n == 0) {
    F = Ops::only4(_mm_loadu_ps(x), _mm_loadu_ps(h));
  } else {
    F = fixed_fold<Ops, n, false, false, ax, 0>(x, h, nullptr);
    if constexpr (taps % 8 == 4) F = Ops::acc4(F, _mm_loadu_ps(x + taps - 4), _mm_loadu_ps(h + taps - 4));
  }
  return real_result(F);
}

// General real dot: blocks of 32 taps (S0 takes products 0 and 3 of the block, S1 1, S2 2),
// then groups of 8 into S0, all from zero; a last group of 4 is a plain product and add.
template <class Ops, bool ax>
FIR_INLINE float real_general(const float* x, const float* h, uint64_t t) {
  __m256 S0 = _mm256_setzero_ps(), S1 = _mm256_setzero_ps(), S2 = _mm256_setzero_ps();
  uint64_t k = 0;
  for (; k + 32 <= t; k += 32) {
    S0 = Ops::acc(S0, load8<ax>(x + k), _mm256_loadu_ps(h + k));
    S1 = Ops::acc(S1, load8<ax>(x + k + 8), _mm256_loadu_ps(h + k + 8));
    S2 = Ops::acc(S2, load8<ax>(x + k + 16), _mm256_loadu_ps(h + k + 16));
    S0 = Ops::acc(S0, load8<ax>(x + k + 24), _mm256_loadu_ps(h + k + 24));
  }
  for (; k + 8 <= t; k += 8) S0 = Ops::acc(S0, load8<ax>(x + k), _mm256_loadu_ps(h + k));
  __m128 F = fold(_mm256_add_ps(_mm256_add_ps(S0, S1), S2));
  if (k + 4 <= t) F = _mm_add_ps(F, _mm_mul_ps(_mm_loadu_ps(x + k), _mm_loadu_ps(h + k)));
  return real_result(F);
}

// General complex dot: blocks of 32 taps (8 products: S0 takes 0, 3, 6; S1 1, 4, 7; S2 2,
// 5), then groups of 8 taps (first product to S0, second to S1), then a last group of 4
// into S0, all from zero.
template <class Ops, bool ax>
FIR_INLINE void complex_general(const float* x, const float* h, uint64_t t, float* out) {
  __m256 S0 = _mm256_setzero_ps(), S1 = _mm256_setzero_ps(), S2 = _mm256_setzero_ps();
  uint64_t k = 0;  // in taps; two floats per tap
  for (; k + 32 <= t; k += 32) {
    const float* xb = x + 2 * k;
    const float* hb = h + 2 * k;
    S0 = Ops::acc(S0, load8<ax>(xb), _mm256_loadu_ps(hb));
    S1 = Ops::acc(S1, load8<ax>(xb + 8), _mm256_loadu_ps(hb + 8));
    S2 = Ops::acc(S2, load8<ax>(xb + 16), _mm256_loadu_ps(hb + 16));
    S0 = Ops::acc(S0, load8<ax>(xb + 24), _mm256_loadu_ps(hb + 24));
    S1 = Ops::acc(S1, load8<ax>(xb + 32), _mm256_loadu_ps(hb + 32));
    S2 = Ops::acc(S2, load8<ax>(xb + 40), _mm256_loadu_ps(hb + 40));
    S0 = Ops::acc(S0, load8<ax>(xb + 48), _mm256_loadu_ps(hb + 48));
    S1 = Ops::acc(S1, load8<ax>(xb + 56), _mm256_loadu_ps(hb + 56));
  }
  for (; k + 8 <= t; k += 8) {
    S0 = Ops::acc(S0, load8<ax>(x + 2 * k), _mm256_loadu_ps(h + 2 * k));
    S1 = Ops::acc(S1, load8<ax>(x + 2 * k + 8), _mm256_loadu_ps(h + 2 * k + 8));
  }
  if (k + 4 <= t) S0 = Ops::acc(S0, load8<ax>(x + 2 * k), _mm256_loadu_ps(h + 2 * k));
  store_complex_result(fold(_mm256_add_ps(_mm256_add_ps(S0, S1), S2)), out);
}

// The complex dot of W windows at once: window w reads x + w * xs against the branch at
// h + w * hs (in floats). Each window keeps its own sums in exactly the order of its single
// form (complex_general, or fixed_fold with three sums), so the outputs are the same bits;
// the windows share loads where their addresses coincide (xs or hs 0, or windows four
// samples apart, whose input vectors are the same one product later) and fill the
// pipeline with independent chains, which the order of one window alone cannot.
template <class Ops, bool ax, unsigned W>
FIR_INLINE void complex_general_windows(const float* x, int64_t xs, const float* h, int64_t hs,
                                        uint64_t t, float* out, uint64_t out_stride) {
  __m256 S0[W], S1[W], S2[W];
#pragma GCC unroll 4
  for (unsigned w = 0; w < W; ++w) S0[w] = S1[w] = S2[w] = _mm256_setzero_ps();
  uint64_t k = 0;
  for (; k + 32 <= t; k += 32) {
#pragma GCC unroll 8
    for (unsigned v = 0; v < 8; ++v) {
#pragma GCC unroll 4
      for (unsigned w = 0; w < W; ++w) {
        const __m256 c = _mm256_loadu_ps(h + w * hs + 2 * k + 8 * v);
        const __m256 xv = load8<ax>(x + w * xs + 2 * k + 8 * v);
        __m256* S = v % 3 == 0 ? S0 : v % 3 == 1 ? S1 : S2;
        S[w] = Ops::acc(S[w], xv, c);
      }
    }
  }
  for (; k + 8 <= t; k += 8) {
#pragma GCC unroll 4
    for (unsigned w = 0; w < W; ++w) {
      S0[w] = Ops::acc(S0[w], load8<ax>(x + w * xs + 2 * k), _mm256_loadu_ps(h + w * hs + 2 * k));
      S1[w] = Ops::acc(S1[w], load8<ax>(x + w * xs + 2 * k + 8), _mm256_loadu_ps(h + w * hs + 2 * k + 8));
    }
  }
  if (k + 4 <= t) {
#pragma GCC unroll 4
    for (unsigned w = 0; w < W; ++w)
      S0[w] = Ops::acc(S0[w], load8<ax>(x + w * xs + 2 * k), _mm256_loadu_ps(h + w * hs + 2 * k));
  }
  __m128 F[W];
#pragma GCC unroll 4
  for (unsigned w = 0; w < W; ++w) F[w] = fold(_mm256_add_ps(_mm256_add_ps(S0[w], S1[w]), S2[w]));
#pragma GCC unroll 4
  for (unsigned w = 0; w < W; ++w) store_complex_result(F[w], out + w * out_stride);
}

template <class Ops, unsigned n, bool ax, unsigned W>
FIR_INLINE void complex_fixed_windows(const float* x, int64_t xs, const float* h, int64_t hs,
                                      float* out, uint64_t out_stride) {
  __m256 S[3][W];
#pragma GCC unroll 24
  for (unsigned v = 0; v < n; ++v) {
    const unsigned k = sum_of<true, false>(v);
#pragma GCC unroll 4
    for (unsigned w = 0; w < W; ++w) {
      const __m256 c = _mm256_loadu_ps(h + w * hs + 8 * v);
      const __m256 xv = load8<ax>(x + w * xs + 8 * v);
      S[k][w] = v < 3 ? _mm256_mul_ps(xv, c) : Ops::acc(S[k][w], xv, c);
    }
  }
  constexpr unsigned sums = n < 3 ? n : 3;
  __m128 F[W];
#pragma GCC unroll 4
  for (unsigned w = 0; w < W; ++w) {
    __m256 T = S[0][w];
    if constexpr (sums >= 2) T = _mm256_add_ps(T, S[1][w]);
    if constexpr (sums >= 3) T = _mm256_add_ps(T, S[2][w]);
    F[w] = fold(T);
  }
#pragma GCC unroll 4
  for (unsigned w = 0; w < W; ++w) store_complex_result(F[w], out + w * out_stride);
}

template <class Ops, unsigned taps, bool ax, unsigned W>
FIR_INLINE void complex_windows(const float* x, int64_t xs, const float* h, int64_t hs,
                                uint64_t t, float* out, uint64_t out_stride) {
  if constexpr (taps == 0)
    complex_general_windows<Ops, ax, W>(x, xs, h, hs, t, out, out_stride);
  else
    complex_fixed_windows<Ops, taps / 4, ax, W>(x, xs, h, hs, out, out_stride);
}

// Windows per group of the multi-window complex members: as many as the vector registers
// hold sums for (three per window, plus a coefficient and an input vector).
// The fixed-taps form holds one more shared input vector live per window (its loads are
// shared over the whole unrolled dot, not one block of it), so it takes one window fewer.
#if defined(__x86_64__)
constexpr unsigned general_windows = 4;
#else
constexpr unsigned general_windows = 2;
#endif
template <unsigned taps>
constexpr unsigned windows_per_group = taps == 0 ? general_windows : general_windows - 1;

// Decimating complex members of these taps add even and odd products in two sums.
template <unsigned taps>
constexpr bool two_sum_decimator = taps == 20 || taps == 24 || taps == 28;

template <class Ops, class S, unsigned taps, bool ax, bool two_sums>
struct window_dot {
  uint64_t t;
  FIR_INLINE void operator()(const float* x, const float* h, float* out) const {
    if constexpr (fir_loops::floats_per<S>::value == 1) {
      if constexpr (taps == 0)
        *out = real_general<Ops, ax>(x, h, t);
      else
        *out = real_fixed<Ops, taps, ax>(x, h);
    } else {
      if constexpr (taps == 0)
        complex_general<Ops, ax>(x, h, t, out);
      else
        store_complex_result(fixed_fold<Ops, taps / 4, true, two_sums, ax, 0>(x, h, nullptr), out);
    }
  }
};

// A complex decimator that keeps the first `held` coefficient vectors of its branch in
// registers for the whole call.
template <class Ops, unsigned taps, bool ax, unsigned held>
struct held_branch_dot {
  __m256 c[held];
  explicit held_branch_dot(const float* h) {
#pragma GCC unroll 8
    for (unsigned v = 0; v < held; ++v) c[v] = _mm256_load_ps(h + 8 * v);
  }
  FIR_INLINE void operator()(const float* x, const float* h, float* out) const {
    store_complex_result(fixed_fold<Ops, taps / 4, true, two_sum_decimator<taps>, ax, held>(x, h, c), out);
  }
};

// The members of one family, over its policy. Ops::held_vectors(taps) says how many
// coefficient vectors a complex decimator of that size keeps in registers.
// P groups of W windows, the windows of a group four samples apart: the P W consecutive
// outputs of filtering (P = 4) or of decimating by M = 4 / P, from the window at x. The
// outputs land in held[] in order.
template <class Ops, unsigned taps, bool ax, unsigned W, unsigned P>
FIR_INLINE void complex_window_block(const float* x, const float* h, uint64_t t, float* held) {
  constexpr unsigned M = 4 / P;
  // One group at a time: interleaved, the groups' sums would not fit the registers.
#pragma GCC unroll 1
  for (unsigned r = 0; r < P; ++r) complex_windows<Ops, taps, ax, W>(x + 2 * M * r, 8, h, 0, t, held + 2 * r, 2 * P);
}

// Runs the outputs at windows e, e + M, ... below count in blocks of P W (M = 4 / P), the
// rest one at a time; the outputs of a block are stored once all its windows are read, so
// the output may lie over the input.
template <class Ops, unsigned taps, bool ax, unsigned P, class Dot>
FIR_INLINE uint64_t complex_blocks(float* o, const float* x, uint64_t e, uint64_t count,
                                   const float* h, uint64_t t, uint64_t& n, Dot dot) {
  constexpr unsigned W = windows_per_group<taps>, M = 4 / P;
  for (; e + M * (P * W - 1) < count; e += M * P * W, n += P * W) {
    float held[2 * P * W];
    complex_window_block<Ops, taps, ax, W, P>(x + 2 * e, h, t, held);
    for (unsigned k = 0; k < 2 * P * W; ++k) o[2 * n + k] = held[k];
  }
  for (; e < count; e += M, ++n) dot(x + 2 * e, h, o + 2 * n);
  return e;
}

// The members of one family, over its policy. Ops::held_vectors(taps) says how many
// coefficient vectors a complex decimator of that size keeps in registers.
template <class Ops>
struct members {
  template <class S, unsigned taps>
  static uint64_t resample(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
    const window_dot<Ops, S, taps, false, false> dot{f->taps_per_phase};
    if constexpr (fir_loops::floats_per<S>::value == 2 && general_windows >= 4) {
      // Two outputs of one step read the same window: they run together on its loads.
      float* o = reinterpret_cast<float*>(out);
      const float* x = reinterpret_cast<const float*>(in);
      const int64_t t = int64_t(f->taps_per_phase);
      const int64_t up = t * int64_t(f->L), down = t * int64_t(f->M);
      const float* coefficients = f->coefficients;
      int64_t d = f->phase;
      uint32_t n = 0;
      for (uint64_t j = 0; j < count; ++j) {
        d += up;
        for (; d > down; d -= 2 * down, n += 2)
          complex_windows<Ops, taps, false, 2>(x + 2 * j, 0, coefficients + 2 * (d - t), -2 * down,
                                               uint64_t(t), o + 2 * uint64_t(n), 2);
        if (d > 0) {
          dot(x + 2 * j, coefficients + 2 * (d - t), o + 2 * uint64_t(n));
          ++n;
          d -= down;
        }
      }
      f->phase = d;
      return n;
    } else {
      return fir_loops::resample(f, out, in, count, dot);
    }
  }

  template <class S, unsigned taps>
  static uint64_t decimate(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
    const bool aligned = fir_loops::decimation_aligned(f, in, 32);
    constexpr bool is_complex = fir_loops::floats_per<S>::value == 2;
    constexpr unsigned held = is_complex && taps != 0 ? Ops::held_vectors(taps) : 0;
    constexpr bool two = is_complex && two_sum_decimator<taps>;
    if constexpr (held > 0) {
      if (aligned) return fir_loops::decimate(f, out, in, count, held_branch_dot<Ops, taps, true, held>(f->coefficients));
      return fir_loops::decimate(f, out, in, count, held_branch_dot<Ops, taps, false, held>(f->coefficients));
    } else if constexpr (is_complex && !two) {
      // Decimating by 2 or 4 puts every second or every output four samples after another.
      const uint64_t m = f->M;
      if (m == 2 || m == 4) {
        float* o = reinterpret_cast<float*>(out);
        const float* x = reinterpret_cast<const float*>(in);
        const float* h = f->coefficients;
        const uint64_t t = f->taps_per_phase;
        uint64_t n = 0, e;
        if (m == 2)
          e = complex_blocks<Ops, taps, false, 2>(o, x, uint64_t(f->phase), count, h, t, n,
                                                  window_dot<Ops, S, taps, false, false>{t});
        else if (aligned)
          e = complex_blocks<Ops, taps, true, 1>(o, x, uint64_t(f->phase), count, h, t, n,
                                                 window_dot<Ops, S, taps, true, false>{t});
        else
          e = complex_blocks<Ops, taps, false, 1>(o, x, uint64_t(f->phase), count, h, t, n,
                                                  window_dot<Ops, S, taps, false, false>{t});
        f->phase = int64_t(e - count);
        return n;
      }
    }
    if (aligned) return fir_loops::decimate(f, out, in, count, window_dot<Ops, S, taps, true, two>{f->taps_per_phase});
    return fir_loops::decimate(f, out, in, count, window_dot<Ops, S, taps, false, two>{f->taps_per_phase});
  }

  template <class S, unsigned taps>
  static uint64_t filter(fir_filter<S>* f, S* out, const S* in, uint64_t count) {
    const window_dot<Ops, S, taps, false, false> dot{f->N};
    if constexpr (fir_loops::floats_per<S>::value == 2) {
      uint64_t n = 0;
      complex_blocks<Ops, taps, false, 4>(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(in), 0,
                                          count, f->coefficients, f->N, n, dot);
      return count;
    } else {
      return fir_loops::filter(out, in, count, f->coefficients, dot);
    }
  }
};

}  // namespace avx_dot
}  // namespace

// The three member templates that FIR_KERNEL_DEFINE_CASE expects, over a family's policy.
#define FIR_AVX_DOT_MEMBER_TEMPLATES(Ops)                                              \
  template <class S, unsigned taps>                                                   \
  uint64_t resample_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {  \
    return avx_dot::members<Ops>::resample<S, taps>(f, out, in, count);               \
  }                                                                                   \
  template <class S, unsigned taps>                                                   \
  uint64_t decimate_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {  \
    return avx_dot::members<Ops>::decimate<S, taps>(f, out, in, count);               \
  }                                                                                   \
  template <class S, unsigned taps>                                                   \
  uint64_t filter_member(fir_filter<S>* f, S* out, const S* in, uint64_t count) {    \
    return avx_dot::members<Ops>::filter<S, taps>(f, out, in, count);                 \
  }
