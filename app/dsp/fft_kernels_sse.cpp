// SSE forms of the FFT kernels. The program is built for SSE2 as its baseline, so the
// integer conversions here use SSE2 instructions as every other unit may.
#include <emmintrin.h>

#include "dsp/fft_complex_sse.h"

namespace {

void ComplexFFTSSE(float* A, const float* w, uint32_t count) { ComplexFFTVector(A, w, count); }

// Radix-2 decimation in time, two butterflies per register; the twiddle of butterfly j of
// span h is pair j * M / h of the real twiddle table, stored as (-sin, cos).
void RealFFTSSE(float* z, float* scratch, const float* t, uint32_t M) {
  const __m128 sign = SignMaskEven();
  // Span 1: [u, v] -> [u + v, u - v].
  const __m128 negHigh = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000), int(0x80000000), 0, 0));
  for (uint32_t i = 0; i < 2 * M; i += 4) {
    const __m128 r = _mm_load_ps(z + i);
    const __m128 lo = _mm_movelh_ps(r, r), hi = _mm_movehl_ps(r, r);
    _mm_store_ps(z + i, _mm_add_ps(lo, _mm_xor_ps(hi, negHigh)));
  }
  for (uint32_t h = 2; h < M; h *= 2) {
    const uint32_t stride = M / h;
    for (uint32_t start = 0; start < M; start += 2 * h) {
      float* u = z + 2 * start;
      float* v = u + 2 * h;
      for (uint32_t j = 0; j < h; j += 2) {
        const float* t0 = t + 2 * j * stride;
        const float* t1 = t0 + 2 * stride;
        // (-sin, cos) of both butterflies -> re = cos, im = -sin per lane pair
        const __m128 tw = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), (const __m64*)t0), (const __m64*)t1);
        const __m128 wre = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 wim = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 a = _mm_load_ps(u + 2 * j);
        const __m128 b = ComplexMul(_mm_load_ps(v + 2 * j), wre, wim, sign);
        _mm_store_ps(u + 2 * j, _mm_add_ps(a, b));
        _mm_store_ps(v + 2 * j, _mm_sub_ps(a, b));
      }
    }
  }
  RealFFTFinish(z, t, M);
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

template <class T>
void WindowComplexSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size;
  const uint32_t* rev = f->complexBitReversal;
  float* buf = f->work;
  for (uint32_t n = 0; n < N; n += 4) {
    const __m128 hv = WindowAt(h, N, n);
    __m128 lo, hi;
    LoadComplex4(in + 2 * n, lo, hi);
    ScatterComplex(buf, rev, n, _mm_mul_ps(lo, _mm_unpacklo_ps(hv, hv)),
                   _mm_mul_ps(hi, _mm_unpackhi_ps(hv, hv)));
  }
}

template <class T>
void WindowRealSSE(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size;
  const uint32_t* rev = f->realBitReversal;
  float* buf = f->work;
  for (uint32_t n = 0; n < N; n += 4) {
    const __m128 v = _mm_mul_ps(LoadReal4(in + n), WindowAt(h, N, n));
    _mm_storel_pi((__m64*)(buf + rev[n / 2]), v);
    _mm_storeh_pi((__m64*)(buf + rev[n / 2 + 1]), v);
  }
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
