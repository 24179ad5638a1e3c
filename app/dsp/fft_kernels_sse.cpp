// SSE forms of the FFT kernels. The program is built for SSE2 as its baseline, so the
// integer conversions here use SSE2 instructions as every other unit may.
#include <emmintrin.h>

#include "dsp/fft_complex_sse.h"

namespace {

void ComplexFFTSSE(float* A, const float* w, uint32_t count) { ComplexFFTVector(A, w, count); }
void ConjugateComplexFFTSSE(float* A, const float* w, uint32_t count) {
  ConjugateComplexFFTVector(A, w, count);
}

// The M-point transform of the packed values runs through the vector kernel with the sign -
// and the pass twiddles kept behind the real twiddle table; then Y is formed from Z two bins
// at a time.
void RealFFTSSE(float* z, float*, const float* t, uint32_t M) {
  VectorFFT<-1>(z, RealPassTwiddles(t, 2 * M), M);
  const __m128 signOdd = SignOdd();
  // Y[0] and Y[M/2] first, then pairs k, k+1 with M-k, M-k-1.
  const float z0r = z[0], z0i = z[1];
  z[0] = z0r + z0i;
  z[1] = 0.0f;
  z[M] = 2.0f * z[M];
  z[M + 1] = 2.0f * z[M + 1];
  uint32_t k = 1;
  for (; k + 1 <= M / 2 - 1; k += 2) {
    float* pa = z + 2 * k;
    float* ps = z + 2 * (M - k - 1);
    const __m128 a = _mm_loadu_ps(pa);
    __m128 s = _mm_loadu_ps(ps);
    s = _mm_movelh_ps(_mm_movehl_ps(s, s), s);  // [Z[M-k], Z[M-k-1]]
    const __m128 plus = _mm_add_ps(a, s), minus = _mm_sub_ps(a, s);
    const __m128 cd = _mm_loadu_ps(t + 2 * k);  // [c_k, d_k, c_k+1, d_k+1]
    const __m128 dc = SwapReIm(cd);
    const __m128 sumIm = _mm_shuffle_ps(plus, plus, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 diffRe = _mm_shuffle_ps(minus, minus, _MM_SHUFFLE(2, 2, 0, 0));
    // [P, Q] = [sumIm d + diffRe c, sumIm c - diffRe d]
    const __m128 pq = _mm_add_ps(_mm_mul_ps(sumIm, dc), _mm_xor_ps(_mm_mul_ps(diffRe, cd), signOdd));
    const __m128 tmp = _mm_shuffle_ps(plus, minus, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 base = _mm_shuffle_ps(tmp, tmp, _MM_SHUFFLE(3, 1, 2, 0));  // [sumRe, diffIm]
    const __m128 yk = _mm_add_ps(base, pq);
    const __m128 ym = _mm_xor_ps(_mm_sub_ps(base, pq), signOdd);  // [sumRe - P, Q - diffIm]
    _mm_storeu_ps(pa, yk);
    _mm_storeu_ps(ps, _mm_movelh_ps(_mm_movehl_ps(ym, ym), ym));
  }
  for (; k < M / 2; ++k) {
    float* a = z + 2 * k;
    float* s = z + 2 * (M - k);
    const float ar = a[0], ai = a[1], sr = s[0], si = s[1];
    const float c = t[2 * k], d = t[2 * k + 1];
    const float sumIm = ai + si, diffRe = ar - sr, sumRe = ar + sr, diffIm = ai - si;
    const float P = sumIm * d + diffRe * c, Q = sumIm * c - diffRe * d;
    a[0] = sumRe + P;
    a[1] = diffIm + Q;
    s[0] = sumRe - P;
    s[1] = Q - diffIm;
  }
}

inline __m128 Reversed(__m128 r) { return _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)); }

// Loads four complex samples as two registers of floats.
inline void LoadComplex4(const float* in, __m128& lo, __m128& hi) {
  lo = _mm_loadu_ps(in);
  hi = _mm_loadu_ps(in + 4);
}
inline void LoadComplex4(const int32_t* in, __m128& lo, __m128& hi) {
  lo = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)in));
  hi = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)(in + 4)));
}
inline void LoadComplex4(const int16_t* in, __m128& lo, __m128& hi) {
  const __m128i x = _mm_loadu_si128((const __m128i*)in);
  lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
  hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
}
inline __m128 LoadReal4(const float* in) { return _mm_loadu_ps(in); }
inline __m128 LoadReal4(const int32_t* in) {
  return _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)in));
}
inline __m128 LoadReal4(const int16_t* in) {
  const __m128i x = _mm_loadl_epi64((const __m128i*)in);
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
}

// Placement in bit-reversed order, in tiles of 8 x 8 values. With b = log2 V, value
// n = t 2^(b-3) + m 8 + l goes to rev(n) = rev3(l) 2^(b-3) + rev(m) 8 + rev3(t), so the 64
// values of one m fill eight whole rows of the buffer. Visiting m in bit-reversed order lets
// every row continue where the previous tile left it: the stores run through memory in order
// and only the reads jump (stores to scattered lines stall a large block on the store queue).
// Rows t and t + 4, values n and n + V/2, land side by side and share a 16-byte store.
struct Tiles {
  uint32_t offsets[32];  // rev of t 2^(b-3) + l for t < 4: the part that m does not change
  const uint32_t* rev;
  Tiles(uint32_t V, const uint32_t* table) : rev(table) {
    const uint32_t rowShift = Log2Of(V) - 3;
    for (uint32_t t = 0; t < 4; ++t)
      for (uint32_t l = 0; l < 8; ++l) offsets[8 * t + l] = rev[(t << rowShift) | l];
  }
  // The middle bits of tile rm in visiting order: rev(rm 8) = rev(rm) 8, times 2 in the table.
  uint32_t Middle(uint32_t rm) const { return rev[rm << 3] >> 4; }
  float* Rows(float* buf, uint32_t m) const { return buf + rev[m << 3]; }
};

// Four pairs of neighbours, values n .. n+3 in lo (0, 1) and hi (2, 3) and their partners;
// out + at[l] is where value n + l goes, and its partner follows it.
inline void StorePairs(float* out, const uint32_t* at, __m128 lo, __m128 hi, __m128 lo2, __m128 hi2) {
  _mm_store_ps(out + at[0], _mm_movelh_ps(lo, lo2));
  _mm_store_ps(out + at[1], _mm_movehl_ps(lo2, lo));
  _mm_store_ps(out + at[2], _mm_movelh_ps(hi, hi2));
  _mm_store_ps(out + at[3], _mm_movehl_ps(hi2, hi));
}

// Walks the tiles of V values in visiting order and calls row(x, w, wb, out, at) for each row
// t < 4 of a tile: x the input of its first value (input values per tile row: xRow), w the
// window from there forwards and wb its partner's window from N/2 - 4 - n backwards (window
// values per tile row: wRow, per tile: wTile). The pointers step from row to row, so the loop
// keeps them in registers.
template <class T, class Row>
inline void WalkTiles(uint32_t V, const uint32_t* rev, float* buf, const T* in, const float* h,
                      uint32_t half, uint32_t xRow, uint32_t wRow, uint32_t wTile, Row row) {
  const Tiles tiles(V, rev);
  for (uint32_t rm = 0; rm < V / 64; ++rm) {
    const uint32_t m = tiles.Middle(rm);
    float* out = tiles.Rows(buf, m);
    const T* x = in + 16 * m;
    const float* w = h + wTile * m;
    const float* wb = h + (half - 4 - wTile * m);
    const uint32_t* at = tiles.offsets;
    for (uint32_t t = 0; t < 4; ++t, x += xRow, w += wRow, wb -= wRow, at += 8) row(x, w, wb, out, at);
  }
}

// Complex windowing: value n < N/2 takes h[n], its partner n + N/2 takes h[N/2 - 1 - n].
template <class T>
void WindowComplexSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size;
  if (N < 64) return WindowComplexPortable(f, in, h);
  WalkTiles(N, f->complexBitReversal, f->work, in, h, N / 2, N / 4, N / 8, 8,
            [N](const T* x, const float* w, const float* wb, float* out, const uint32_t* at) {
              for (uint32_t l = 0; l < 8; l += 4) {
                const __m128 h0 = Held(_mm_load_ps(w + l)), h1 = Reversed(_mm_loadu_ps(wb - l));
                __m128 lo, hi, lo2, hi2;
                LoadComplex4(x + 2 * l, lo, hi);
                LoadComplex4(x + 2 * l + N, lo2, hi2);
                StorePairs(out, at + l, _mm_mul_ps(lo, _mm_unpacklo_ps(h0, h0)),
                           _mm_mul_ps(hi, _mm_unpackhi_ps(h0, h0)), _mm_mul_ps(lo2, _mm_unpacklo_ps(h1, h1)),
                           _mm_mul_ps(hi2, _mm_unpackhi_ps(h1, h1)));
              }
            });
}

// Real windowing: packed value k holds samples 2k and 2k+1; its partner k + N/4 the samples
// from 2k + N/2, whose window values run backwards from h[N/2 - 1 - 2k].
template <class T>
void WindowRealSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size, half = N / 2;
  if (N < 128) return WindowRealPortable(f, in, h);
  WalkTiles(half, f->realBitReversal, f->work, in, h, half, N / 8, N / 8, 16,
            [half](const T* x, const float* w, const float* wb, float* out, const uint32_t* at) {
              for (uint32_t l = 0; l < 16; l += 8) {
                const __m128 lo = _mm_mul_ps(LoadReal4(x + l), _mm_load_ps(w + l));
                const __m128 hi = _mm_mul_ps(LoadReal4(x + l + 4), _mm_load_ps(w + l + 4));
                const __m128 lo2 = _mm_mul_ps(LoadReal4(x + l + half), Reversed(_mm_loadu_ps(wb - l)));
                const __m128 hi2 = _mm_mul_ps(LoadReal4(x + l + half + 4), Reversed(_mm_loadu_ps(wb - l - 4)));
                StorePairs(out, at + l / 2, lo, hi, lo2, hi2);
              }
            });
}

void WindowRealInt16SSE(TFFT_F32* f, const int16_t* in) { WindowRealSSE(f, in, f->window16); }
void WindowRealInt32SSE(TFFT_F32* f, const int32_t* in) { WindowRealSSE(f, in, f->window32); }
void WindowRealFloatSSE(TFFT_F32* f, const float* in) { WindowRealSSE(f, in, f->windowFloat); }
void WindowComplexInt16SSE(TFFT_F32* f, const int16_t* in) {
  WindowComplexSSE(f, in, f->window16);
}
void WindowComplexInt32SSE(TFFT_F32* f, const int32_t* in) {
  WindowComplexSSE(f, in, f->window32);
}
void WindowComplexFloatSSE(TFFT_F32* f, const float* in) {
  WindowComplexSSE(f, in, f->windowFloat);
}

// The powers of four complex values.
inline __m128 PowerOf4(const float* in) {
  const __m128 r0 = Held(_mm_loadu_ps(in)), r1 = Held(_mm_loadu_ps(in + 4));
  const __m128 re = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 im = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
}

// The log2 table index of each power, its top nine mantissa bits.
inline __m128i TableIndices(__m128 p) {
  return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(p), 14), _mm_set1_epi32(511));
}

inline __m128 LookUp(const uint32_t* idx) {
  return _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(Log2Table + idx[0]), _mm_load_ss(Log2Table + idx[1])),
                       _mm_unpacklo_ps(_mm_load_ss(Log2Table + idx[2]), _mm_load_ss(Log2Table + idx[3])));
}

// dB of four powers from their bit patterns, exactly as in PowerToDbValue; l: the table values.
inline __m128 DbOfPowers(__m128 p, __m128 l, __m128 floor) {
  const __m128i bits = _mm_castps_si128(p);
  const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  __m128 d = _mm_mul_ps(_mm_set1_ps(kDbPerOctave), _mm_add_ps(e, l));
  d = _mm_min_ps(d, _mm_setzero_ps());
  return _mm_max_ps(d, floor);
}

inline __m128 DbOf4(const float* in, __m128 floor) {
  const __m128 p = PowerOf4(in);
  alignas(16) uint32_t idx[4];
  _mm_store_si128((__m128i*)idx, TableIndices(p));
  return DbOfPowers(p, LookUp(idx), floor);
}

void PowerToDbSSE(float* out, const float* in, uint32_t count, float floor) {
  const __m128 f = _mm_set1_ps(floor);
  uint32_t i = 0;
  // Eight values a step. The indices go through memory on purpose: general registers read
  // them there for the table loads, cheaper than moving lane by lane out of the register,
  // which is what the compiler does unless the barrier says the array may have changed.
  for (; i + 8 <= count; i += 8) {
    const __m128 p0 = PowerOf4(in + 2 * i), p1 = PowerOf4(in + 2 * i + 8);
    alignas(16) uint32_t idx[8];
    _mm_store_si128((__m128i*)idx, TableIndices(p0));
    _mm_store_si128((__m128i*)(idx + 4), TableIndices(p1));
    __asm__("" : "+m"(idx));
    _mm_storeu_ps(out + i, DbOfPowers(p0, LookUp(idx), f));
    _mm_storeu_ps(out + i + 4, DbOfPowers(p1, LookUp(idx + 4), f));
  }
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, DbOf4(in + 2 * i, f));
  for (; i < count; ++i) {
    const float re = in[2 * i], im = in[2 * i + 1];
    out[i] = PowerToDbValue(re * re + im * im, floor);
  }
}

void PowerToDbInt16SSE(int16_t* out, const float* in, uint32_t count, float floor) {
  const float fl = float(_mm_cvtss_si32(_mm_set_ss(floor)));
  const __m128 f = _mm_set1_ps(fl);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_cvtps_epi32(DbOf4(in + 2 * i, f));
    _mm_storel_epi64((__m128i*)(out + i), _mm_packs_epi32(v, v));
  }
  for (; i < count; ++i) {
    const float re = in[2 * i], im = in[2 * i + 1];
    out[i] = int16_t(_mm_cvtss_si32(_mm_set_ss(PowerToDbValue(re * re + im * im, fl))));
  }
}

}  // namespace

const FFTKernelTable FFTKernelsSSE = {
    RealFFTSSE,
    ComplexFFTSSE,
    WindowRealInt16SSE,
    WindowRealInt32SSE,
    WindowRealFloatSSE,
    fft_portable::WindowRealDoubleAny,
    WindowComplexInt16SSE,
    WindowComplexInt32SSE,
    WindowComplexFloatSSE,
    fft_portable::WindowComplexDoubleAny,
    PowerToDbSSE,
    PowerToDbInt16SSE,
    fft_portable::PowerScalar,  // Power has a scalar and an SSE3 form only
    fft_portable::CopyComplexAny,
};

void (*const ConjugateComplexFFT_SSE)(float*, const float*, uint32_t) = ConjugateComplexFFTSSE;
