// The complex FFT in vector form, shared by the SSE and SSE3 units (each compiles its own
// copy with its own flags; internal linkage keeps them apart). The SSE3 copy multiplies
// with ADDSUBPS, the SSE copy with a sign mask; both compute the same values.
#pragma once
#include <xmmintrin.h>
#if defined(__SSE3__)
#include <pmmintrin.h>
#endif

#include "dsp/fft_kernels_common.h"

namespace {

inline __m128 SignMaskEven() { return _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000), 0, int(0x80000000))); }

// [x0, x1] -> [x0.im, x0.re, x1.im, x1.re]
inline __m128 SwapReIm(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }

// x times a twiddle held as re = [wr, wr, wr, wr] (or per lane pair) and im = [wi, ...].
inline __m128 ComplexMul(__m128 x, __m128 re, __m128 im, __m128 signEven) {
#if defined(__SSE3__)
  (void)signEven;
  return _mm_addsub_ps(_mm_mul_ps(x, re), _mm_mul_ps(SwapReIm(x), im));
#else
  return _mm_add_ps(_mm_mul_ps(x, re), _mm_xor_ps(_mm_mul_ps(SwapReIm(x), im), signEven));
#endif
}

// i x for both complex values of a register.
inline __m128 TimesI(__m128 x, __m128 signEven) { return _mm_xor_ps(SwapReIm(x), signEven); }

inline void Radix4(__m128& a, __m128& b, __m128& c, __m128& d, __m128 signEven) {
  const __m128 x0 = _mm_add_ps(a, b), x1 = _mm_sub_ps(a, b);
  const __m128 x2 = _mm_add_ps(c, d), x3 = _mm_sub_ps(c, d);
  const __m128 ix3 = TimesI(x3, signEven);
  a = _mm_add_ps(x0, x2);
  c = _mm_sub_ps(x0, x2);
  b = _mm_add_ps(x1, ix3);
  d = _mm_sub_ps(x1, ix3);
}

void ComplexFFTVector(float* A, const float* w, uint32_t count) {
  const uint32_t N = count / 2;
  const __m128 sign = SignMaskEven();
  // Span 1: each group is four neighbours with twiddles of its own; two groups at a time,
  // transposed so that each register holds the same position of both groups.
  {
    const uint32_t groups = N / 4;
    for (uint32_t g = 0; g < groups; g += 2) {
      float* p = A + 8 * g;
      const __m128 r0 = _mm_load_ps(p), r1 = _mm_load_ps(p + 4);
      const __m128 r2 = _mm_load_ps(p + 8), r3 = _mm_load_ps(p + 12);
      __m128 a = _mm_movelh_ps(r0, r2), b = _mm_movehl_ps(r2, r0);
      __m128 c = _mm_movelh_ps(r1, r3), d = _mm_movehl_ps(r3, r1);
      Radix4(a, b, c, d, sign);
      // W1 of groups g, g+1 are neighbouring pairs; V = W2 for g (even) and i W2 for g+1.
      const __m128 w1 = _mm_loadu_ps(w + 2 * g);
      const float w2r = w[g], w2i = w[g + 1];  // pair g/2
      const __m128 v = _mm_setr_ps(w2r, w2i, -w2i, w2r);
      const __m128 vre = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 vim = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
      // W3 = (W1.re - 2 V.im W1.im, 2 V.im W1.re - W1.im)
      const __m128 twovi = _mm_add_ps(vim, vim);
      const __m128 w1neg = _mm_xor_ps(w1, _mm_castsi128_ps(_mm_set_epi32(int(0x80000000), 0, int(0x80000000), 0)));
      const __m128 w3 = _mm_add_ps(w1neg, _mm_xor_ps(_mm_mul_ps(twovi, SwapReIm(w1)), sign));
      const __m128 w1re = _mm_shuffle_ps(w1, w1, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 w1im = _mm_shuffle_ps(w1, w1, _MM_SHUFFLE(3, 3, 1, 1));
      const __m128 w3re = _mm_shuffle_ps(w3, w3, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 w3im = _mm_shuffle_ps(w3, w3, _MM_SHUFFLE(3, 3, 1, 1));
      b = ComplexMul(b, w1re, w1im, sign);
      c = ComplexMul(c, vre, vim, sign);
      d = ComplexMul(d, w3re, w3im, sign);
      _mm_store_ps(p, _mm_movelh_ps(a, b));
      _mm_store_ps(p + 4, _mm_movelh_ps(c, d));
      _mm_store_ps(p + 8, _mm_movehl_ps(b, a));
      _mm_store_ps(p + 12, _mm_movehl_ps(d, c));
    }
  }
  uint32_t s = 4;
  for (; 4 * s <= N; s *= 4) {
    const uint32_t groups = N / (4 * s);
    for (uint32_t g = 0; g < groups; ++g) {
      float* p = A + 2 * (4 * s * g);
      float* const end = p + 2 * s;
      if (g == 0) {
        for (; p < end; p += 4) {
          __m128 a = _mm_load_ps(p), b = _mm_load_ps(p + 2 * s);
          __m128 c = _mm_load_ps(p + 4 * s), d = _mm_load_ps(p + 6 * s);
          Radix4(a, b, c, d, sign);
          _mm_store_ps(p, a);
          _mm_store_ps(p + 2 * s, b);
          _mm_store_ps(p + 4 * s, c);
          _mm_store_ps(p + 6 * s, d);
        }
        continue;
      }
      const GroupTwiddles t = TwiddlesOfGroup(w, g);
      const __m128 w1re = _mm_set1_ps(t.w1r), w1im = _mm_set1_ps(t.w1i);
      const __m128 vre = _mm_set1_ps(t.vr), vim = _mm_set1_ps(t.vi);
      const __m128 w3re = _mm_set1_ps(t.w3r), w3im = _mm_set1_ps(t.w3i);
      for (; p < end; p += 4) {
        __m128 a = _mm_load_ps(p), b = _mm_load_ps(p + 2 * s);
        __m128 c = _mm_load_ps(p + 4 * s), d = _mm_load_ps(p + 6 * s);
        Radix4(a, b, c, d, sign);
        _mm_store_ps(p, a);
        _mm_store_ps(p + 2 * s, ComplexMul(b, w1re, w1im, sign));
        _mm_store_ps(p + 4 * s, ComplexMul(c, vre, vim, sign));
        _mm_store_ps(p + 6 * s, ComplexMul(d, w3re, w3im, sign));
      }
    }
  }
  if (s < N) {  // log2 N odd: one radix-2 stage over the halves
    float* lo = A;
    float* hi = A + N;
    for (uint32_t i = 0; i < N; i += 4) {
      const __m128 a = _mm_load_ps(lo + i), b = _mm_load_ps(hi + i);
      _mm_store_ps(lo + i, _mm_add_ps(a, b));
      _mm_store_ps(hi + i, _mm_sub_ps(a, b));
    }
  }
}

}  // namespace
