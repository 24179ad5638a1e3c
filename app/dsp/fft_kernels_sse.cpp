// SSE forms of the FFT kernels. The program is built for SSE2 as its baseline, so the
// integer conversions here use SSE2 instructions as every other unit may.
#include <emmintrin.h>

#include "dsp/fft_complex_sse.h"

namespace {

void ComplexFFTSSE(float* A, const float* w, uint32_t count) { ComplexFFTVector(A, w, count); }

// The M-point transform of the packed values runs through the radix-4 complex FFT (with the
// conjugates that turn its + sign into -): its twiddle pairs e^(2 pi i rev(p) / M) are the
// conjugates of every other real twiddle, collected into the scratch in bit-reversed order.
// Then Y is formed from Z two bins at a time.
void RealFFTSSE(float* z, float* scratch, const float* t, uint32_t M) {
  const uint32_t pairs = M / 4;
  for (uint32_t p = 0, r = 0; p < pairs; ++p) {
    scratch[2 * p] = t[4 * r + 1];
    scratch[2 * p + 1] = -t[4 * r];
    // r = rev(p + 1): a bit-reversed increment
    uint32_t bit = pairs >> 1;
    while (bit && (r & bit)) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
  const __m128 signOdd = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000), 0, int(0x80000000), 0));
  for (uint32_t i = 0; i < 2 * M; i += 4) _mm_store_ps(z + i, _mm_xor_ps(_mm_load_ps(z + i), signOdd));
  ComplexFFTVector(z, scratch, 2 * M);
  // z now holds conj(Z). Y[0] and Y[M/2] first, then pairs k, k+1 with M-k, M-k-1.
  const float z0r = z[0], z0i = -z[1];
  z[0] = z0r + z0i;
  z[1] = 0.0f;
  z[M] = 2.0f * z[M];
  z[M + 1] = -2.0f * z[M + 1];
  uint32_t k = 1;
  for (; k + 1 <= M / 2 - 1; k += 2) {
    float* pa = z + 2 * k;
    float* ps = z + 2 * (M - k - 1);
    const __m128 a = _mm_xor_ps(_mm_loadu_ps(pa), signOdd);
    __m128 s = _mm_xor_ps(_mm_loadu_ps(ps), signOdd);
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
    const float ar = a[0], ai = -a[1], sr = s[0], si = -s[1];
    const float c = t[2 * k], d = t[2 * k + 1];
    const float sumIm = ai + si, diffRe = ar - sr, sumRe = ar + sr, diffIm = ai - si;
    const float P = sumIm * d + diffRe * c, Q = sumIm * c - diffRe * d;
    a[0] = sumRe + P;
    a[1] = diffIm + Q;
    s[0] = sumRe - P;
    s[1] = Q - diffIm;
  }
}

// Four samples per step: the window values for n .. n+3, read backwards in the second half.
inline __m128 WindowAt(const float* h, uint32_t N, uint32_t n) {
  const uint32_t half = N / 2;
  if (n < half) return _mm_load_ps(h + n);
  const __m128 r = _mm_loadu_ps(h + (N - 4 - n));
  return _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
}

inline void ScatterComplex(float* buf, const uint32_t* rev, uint32_t n, __m128 s01, __m128 s23) {
  _mm_storel_pi((__m64*)(buf + rev[n]), s01);
  _mm_storeh_pi((__m64*)(buf + rev[n + 1]), s01);
  _mm_storel_pi((__m64*)(buf + rev[n + 2]), s23);
  _mm_storeh_pi((__m64*)(buf + rev[n + 3]), s23);
}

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

// Calls run(v) for every run of eight consecutive values v .. v+7 of a block of V values
// (V a power of two), in an order that keeps the bit-reversed stores cache friendly: for
// each value of the middle bits, the eight values of the top three bits. Their reversed
// positions then fill eight cache lines completely instead of touching a line per store
// at a power-of-two stride.
template <class Run>
inline void InTileOrder(uint32_t V, Run run) {
  const uint32_t bits = Log2Of(V);
  if (bits < 6) {
    for (uint32_t v = 0; v < V; v += 8) run(v);
    return;
  }
  const uint32_t middles = V >> 6, topShift = bits - 3;
  for (uint32_t m = 0; m < middles; ++m)
    for (uint32_t top = 0; top < 8; ++top) run((top << topShift) | (m << 3));
}

template <class T>
void WindowComplexSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size;
  const uint32_t* rev = f->complexBitReversal;
  float* buf = f->work;
  InTileOrder(N, [&](uint32_t n0) {
    for (uint32_t n = n0; n < n0 + 8; n += 4) {
      const __m128 hv = WindowAt(h, N, n);
      __m128 lo, hi;
      LoadComplex4(in + 2 * n, lo, hi);
      ScatterComplex(buf, rev, n, _mm_mul_ps(lo, _mm_unpacklo_ps(hv, hv)),
                     _mm_mul_ps(hi, _mm_unpackhi_ps(hv, hv)));
    }
  });
}

template <class T>
void WindowRealSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size;
  const uint32_t* rev = f->realBitReversal;
  float* buf = f->work;
  // Runs of eight packed values k, that is sixteen samples from n = 2 k.
  InTileOrder(N / 2, [&](uint32_t k0) {
    for (uint32_t n = 2 * k0; n < 2 * k0 + 16; n += 4) {
      const __m128 v = _mm_mul_ps(LoadReal4(in + n), WindowAt(h, N, n));
      _mm_storel_pi((__m64*)(buf + rev[n / 2]), v);
      _mm_storeh_pi((__m64*)(buf + rev[n / 2 + 1]), v);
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

// dB of four complex values: the exponent and the table index come from the bit pattern of
// the power, exactly as in PowerToDbValue.
inline __m128 DbOf4(const float* in, __m128 floor) {
  const __m128 r0 = _mm_loadu_ps(in), r1 = _mm_loadu_ps(in + 4);
  const __m128 re = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 im = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
  const __m128i bits = _mm_castps_si128(p);
  const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  alignas(16) uint32_t idx[4];
  _mm_store_si128((__m128i*)idx, _mm_and_si128(_mm_srli_epi32(bits, 14), _mm_set1_epi32(511)));
  const __m128 l = _mm_setr_ps(Log2Table[idx[0]], Log2Table[idx[1]], Log2Table[idx[2]], Log2Table[idx[3]]);
  __m128 d = _mm_mul_ps(_mm_set1_ps(kDbPerOctave), _mm_add_ps(e, l));
  d = _mm_min_ps(d, _mm_setzero_ps());
  return _mm_max_ps(d, floor);
}

void PowerToDbSSE(float* out, const float* in, uint32_t count, float floor) {
  const __m128 f = _mm_set1_ps(floor);
  uint32_t i = 0;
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
