// Shared pieces of the FFT kernel forms. Included by each form's unit; everything here has
// internal linkage so that units compiled with different instruction sets never share code.
#pragma once
#include <cstdint>

#include "dsp/fft_f32.h"
#include "dsp/fft_kernels.h"

namespace {

// Radix-4 group twiddles: W1 = pair g, V = W1^2 (pair g/2, times i for odd g), W3 = W1^3.
struct GroupTwiddles {
  float w1r, w1i, vr, vi, w3r, w3i;
};

inline GroupTwiddles TwiddlesOfGroup(const float* w, uint32_t g) {
  GroupTwiddles t;
  t.w1r = w[2 * g];
  t.w1i = w[2 * g + 1];
  const float w2r = w[2 * (g / 2)], w2i = w[2 * (g / 2) + 1];
  if (g & 1) {
    t.vr = -w2i;
    t.vi = w2r;
  } else {
    t.vr = w2r;
    t.vi = w2i;
  }
  t.w3r = t.w1r - 2.0f * t.vi * t.w1i;
  t.w3i = 2.0f * t.vi * t.w1r - t.w1i;
  return t;
}

// Complex windowing with reordering: value n lands at the float offset rev[n], scaled by
// h[n] in the first half and by h[N-1-n] in the second.
template <class T>
void WindowComplexPortable(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size, half = N / 2;
  const uint32_t* rev = f->complexBitReversal;
  float* buf = f->work;
  for (uint32_t n = 0; n < half; ++n) {
    const float hn = h[n];
    buf[rev[n]] = float(in[2 * n]) * hn;
    buf[rev[n] + 1] = float(in[2 * n + 1]) * hn;
  }
  for (uint32_t n = half; n < N; ++n) {
    const float hn = h[N - 1 - n];
    buf[rev[n]] = float(in[2 * n]) * hn;
    buf[rev[n] + 1] = float(in[2 * n + 1]) * hn;
  }
}

// Real windowing and packing: samples 2k and 2k+1 become complex value k at rev[k].
template <class T>
void WindowRealPortable(TFFT_F32* f, const T* in, const float* h) {
  const uint32_t N = f->size, half = N / 2;
  const uint32_t* rev = f->realBitReversal;
  float* buf = f->work;
  for (uint32_t k = 0; k < half; ++k) {
    const uint32_t n0 = 2 * k, n1 = 2 * k + 1;
    const float w0 = n0 < half ? h[n0] : h[N - 1 - n0];
    const float w1 = n1 < half ? h[n1] : h[N - 1 - n1];
    buf[rev[k]] = float(in[n0]) * w0;
    buf[rev[k] + 1] = float(in[n1]) * w1;
  }
}

// Double samples are scaled in double and rounded once.
inline void WindowComplexDoublePortable(TFFT_F32* f, const double* in) {
  const uint32_t N = f->size, half = N / 2;
  const uint32_t* rev = f->complexBitReversal;
  const float* h = f->windowFloat;
  float* buf = f->work;
  for (uint32_t n = 0; n < N; ++n) {
    const double hn = n < half ? h[n] : h[N - 1 - n];
    buf[rev[n]] = float(in[2 * n] * hn);
    buf[rev[n] + 1] = float(in[2 * n + 1] * hn);
  }
}

inline void WindowRealDoublePortable(TFFT_F32* f, const double* in) {
  const uint32_t N = f->size, half = N / 2;
  const uint32_t* rev = f->realBitReversal;
  const float* h = f->windowFloat;
  float* buf = f->work;
  for (uint32_t k = 0; k < half; ++k) {
    const uint32_t n0 = 2 * k, n1 = 2 * k + 1;
    const double w0 = n0 < half ? h[n0] : h[N - 1 - n0];
    const double w1 = n1 < half ? h[n1] : h[N - 1 - n1];
    buf[rev[k]] = float(in[n0] * w0);
    buf[rev[k] + 1] = float(in[n1] * w1);
  }
}

// Last step of the real FFT: from Z, the M-point FFT of the packed values, to Y (Y[0] = X[0],
// Y[k] = 2 X[k], Y[M/2] = 2 conj X[M/2]), in place, a pair of bins at a time.
inline void RealFFTFinish(float* z, const float* t, uint32_t M) {
  const float z0r = z[0], z0i = z[1];
  z[0] = z0r + z0i;
  z[1] = 0.0f;
  for (uint32_t k = 1; k < M / 2; ++k) {
    float* a = z + 2 * k;
    float* s = z + 2 * (M - k);
    const float c = t[2 * k], d = t[2 * k + 1];
    const float sum_im = a[1] + s[1], diff_re = a[0] - s[0];
    const float sum_re = a[0] + s[0], diff_im = a[1] - s[1];
    const float P = sum_im * d + diff_re * c;
    const float Q = sum_im * c - diff_re * d;
    a[0] = sum_re + P;
    a[1] = diff_im + Q;
    s[0] = sum_re - P;
    s[1] = Q - diff_im;
  }
  z[M] = 2.0f * z[M];
  z[M + 1] = 2.0f * z[M + 1];
}

}  // namespace
