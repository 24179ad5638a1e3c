// The FFT of the vector forms, shared by the SSE and SSE3 units (each compiles its own copy
// with its own flags; internal linkage keeps them apart). Bit-reversed values in, natural
// order out, like the portable kernel, but by decimation in time: the first pass needs no
// factors and every later pass reads its factors in the order of its loop from the pass
// twiddles of the table (fft_tables.h), so no pass computes or gathers a twiddle. The SSE3
// copy forms x1 + i x3 with ADDSUBPS; both copies compute the same values.
#pragma once
#include <emmintrin.h>
#if defined(__SSE3__)
#include <pmmintrin.h>
#endif

#include "dsp/fft_kernels_common.h"

namespace {

// A loaded value kept in a register. Without it GCC reads the same memory again for each use
// (folding the load into every instruction that needs the value), and loads are what these
// passes run short of first: two 16-byte loads a cycle against four arithmetic operations.
inline __m128 Held(__m128 x) {
  __asm__("" : "+x"(x));
  return x;
}
inline __m128 LoadHeld(const float* p) { return Held(_mm_load_ps(p)); }

inline __m128 SignEven() { return _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000), 0, int(0x80000000))); }
inline __m128 SignOdd() { return _mm_castsi128_ps(_mm_set_epi32(int(0x80000000), 0, int(0x80000000), 0)); }

// [x0, x1] -> [x0.im, x0.re, x1.im, x1.re]; PSHUFD leaves x in place, so no copy or reload.
inline __m128 SwapReIm(__m128 x) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(2, 3, 0, 1)));
}

// Two complex values times their factors, t as laid out in the pass twiddles: the real parts,
// then the imaginary parts signed (-im, im) so that one add completes the product.
inline __m128 TimesFactors(__m128 x, const float* t) {
  return _mm_add_ps(_mm_mul_ps(x, _mm_load_ps(t)), _mm_mul_ps(SwapReIm(x), _mm_load_ps(t + 4)));
}

// Radix-4 butterfly over the quarters a, b, c, d (b and c already times their factors;
// the quarters hold the parts 0, 2, 1, 3 of the bit-reversed input): the outputs at offsets
// 0, 1, 2, 3 quarters are x0 + x2, x1 + j x3, x0 - x2, x1 - j x3 with j = Sign i.
template <int Sign>
inline void Radix4(__m128& a, __m128& b, __m128& c, __m128& d) {
  const __m128 x0 = _mm_add_ps(a, b), x1 = _mm_sub_ps(a, b);
  const __m128 x2 = _mm_add_ps(c, d), x3 = _mm_sub_ps(c, d);
  a = _mm_add_ps(x0, x2);
  c = _mm_sub_ps(x0, x2);
  const __m128 s3 = SwapReIm(x3);
#if defined(__SSE3__)
  if (Sign > 0) {
    b = _mm_addsub_ps(x1, s3);  // (x1.re - x3.im, x1.im + x3.re)
    d = _mm_sub_ps(x1, _mm_xor_ps(s3, SignEven()));
    return;
  }
#endif
  const __m128 jx3 = _mm_xor_ps(s3, Sign > 0 ? SignEven() : SignOdd());
  b = _mm_add_ps(x1, jx3);
  d = _mm_sub_ps(x1, jx3);
}

// The first pass's loads; Conjugate flips the sign of every imaginary part on the way in,
// which costs the transform of a conjugated block one XOR per register instead of a pass.
template <bool Conjugate>
inline __m128 LoadFirst(const float* p) {
  if (Conjugate) return Held(_mm_xor_ps(_mm_load_ps(p), SignOdd()));
  return LoadHeld(p);
}

// log2 n even: radix 4 over every four neighbours, two groups a step, transposed so that
// each register holds the same quarter of both groups.
template <int Sign, bool Conjugate = false>
void FirstPassRadix4(float* A, uint32_t n) {
  for (float* p = A; p < A + 2 * n; p += 16) {
    const __m128 r0 = LoadFirst<Conjugate>(p), r1 = LoadFirst<Conjugate>(p + 4);
    const __m128 r2 = LoadFirst<Conjugate>(p + 8), r3 = LoadFirst<Conjugate>(p + 12);
    __m128 a = _mm_movelh_ps(r0, r2), b = _mm_movehl_ps(r2, r0);
    __m128 c = _mm_movelh_ps(r1, r3), d = _mm_movehl_ps(r3, r1);
    Radix4<Sign>(a, b, c, d);
    _mm_store_ps(p, _mm_movelh_ps(a, b));
    _mm_store_ps(p + 4, _mm_movelh_ps(c, d));
    _mm_store_ps(p + 8, _mm_movehl_ps(b, a));
    _mm_store_ps(p + 12, _mm_movehl_ps(d, c));
  }
}

// Sign i x.
template <int Sign>
inline __m128 TimesJ(__m128 x) {
  return _mm_xor_ps(SwapReIm(x), Sign > 0 ? SignEven() : SignOdd());
}

// The 8-point transform of bit-reversed values, r[p] holding position p of two blocks side by
// side: three radix-2 stages with e^(Sign 2 pi i k / 8) = 1, (1 + j) h, j, (j - 1) h.
template <int Sign>
inline void Radix8Columns(__m128 r[8]) {
  const __m128 h = _mm_set1_ps(0.70710678118654752f);
  for (int p = 0; p < 8; p += 2) {
    const __m128 u = r[p], v = r[p + 1];
    r[p] = _mm_add_ps(u, v);
    r[p + 1] = _mm_sub_ps(u, v);
  }
  for (int b = 0; b < 8; b += 4) {
    const __m128 u0 = r[b], v0 = r[b + 2], u1 = r[b + 1], v1 = TimesJ<Sign>(r[b + 3]);
    r[b] = _mm_add_ps(u0, v0);
    r[b + 2] = _mm_sub_ps(u0, v0);
    r[b + 1] = _mm_add_ps(u1, v1);
    r[b + 3] = _mm_sub_ps(u1, v1);
  }
  const __m128 t[4] = {r[4], _mm_mul_ps(_mm_add_ps(r[5], TimesJ<Sign>(r[5])), h), TimesJ<Sign>(r[6]),
                       _mm_mul_ps(_mm_sub_ps(TimesJ<Sign>(r[7]), r[7]), h)};
  for (int k = 0; k < 4; ++k) {
    const __m128 u = r[k];
    r[k] = _mm_add_ps(u, t[k]);
    r[k + 4] = _mm_sub_ps(u, t[k]);
  }
}

// log2 n odd: the first three stages as 8-point transforms of every eight neighbours, two
// blocks a step, transposed so that each register holds one position of both blocks and every
// factor is the same across it (n = 8: the one block twice).
template <int Sign, bool Conjugate = false>
void FirstPassRadix8(float* A, uint32_t n) {
  for (float* p = A; p < A + 2 * n; p += 32) {
    float* q = n > 8 ? p + 16 : p;  // the second block
    __m128 r[8];
    for (int k = 0; k < 4; ++k) {
      const __m128 g = LoadFirst<Conjugate>(p + 4 * k), hb = LoadFirst<Conjugate>(q + 4 * k);
      r[2 * k] = _mm_movelh_ps(g, hb);
      r[2 * k + 1] = _mm_movehl_ps(hb, g);
    }
    Radix8Columns<Sign>(r);
    for (int k = 0; k < 4; ++k) {
      _mm_store_ps(q + 4 * k, _mm_movehl_ps(r[2 * k + 1], r[2 * k]));
      _mm_store_ps(p + 4 * k, _mm_movelh_ps(r[2 * k], r[2 * k + 1]));
    }
  }
}

// One radix-4 pass of span s over groups of 4 s values; t holds its factors, 24 floats per
// pair of offsets, the same for every group. Kept out of line: inlined into the pass loop it
// shares the few general registers of x86 with it and reloads its addresses from the stack.
template <int Sign>
__attribute__((noinline)) void TwiddledPass(float* A, uint32_t n, uint32_t s, const float* factors) {
  const uint32_t o = 2 * s;  // a quarter, in floats
  for (float* g = A; g < A + 2 * n; g += 4 * o) {
    const float* t = factors;
    for (float* p = g; p < g + o; p += 4, t += 24) {
      __m128 a = LoadHeld(p);
      __m128 b = TimesFactors(LoadHeld(p + o), t);
      __m128 c = TimesFactors(LoadHeld(p + 2 * o), t + 8);
      __m128 d = TimesFactors(LoadHeld(p + 3 * o), t + 16);
      Radix4<Sign>(a, b, c, d);
      _mm_store_ps(p, a);
      _mm_store_ps(p + o, b);
      _mm_store_ps(p + 2 * o, c);
      _mm_store_ps(p + 3 * o, d);
    }
  }
}

// In-place transform of n bit-reversed complex values (n a power of two, at least 8) into
// sum_m z[m] e^(Sign 2 pi i m k / n) in natural order; t: the pass twiddles of n and Sign.
template <int Sign, bool Conjugate = false>
void VectorFFT(float* A, const float* t, uint32_t n) {
  if (Log2Of(n) & 1)
    FirstPassRadix8<Sign, Conjugate>(A, n);
  else
    FirstPassRadix4<Sign, Conjugate>(A, n);
  for (uint32_t s = FirstPassTwiddledSpan(n); s <= n / 4; s *= 4) {
    TwiddledPass<Sign>(A, n, s, t);
    t += 12 * s;
  }
}

// The complex FFT entry: count is 2 N floats, w the twiddle table of N.
inline void ComplexFFTVector(float* A, const float* w, uint32_t count) {
  const uint32_t N = count / 2;
  VectorFFT<+1>(A, PassTwiddles(w, N), N);
}

// The same transform of the conjugated values.
inline void ConjugateComplexFFTVector(float* A, const float* w, uint32_t count) {
  const uint32_t N = count / 2;
  VectorFFT<+1, true>(A, PassTwiddles(w, N), N);
}

}  // namespace
