// Portable forms of the FFT kernels, the table and its selector.
#include <cmath>
#include <cstring>

#include "dsp/dsp_cpu.h"
#include "dsp/fft_kernels_common.h"

// Empty until InitFFTKernels runs; the process calls in fft_f32.cpp test ComplexFFT for null and
// refuse until then.
FFTKernelTable FFTKernels = {};

namespace {

// Takes bit-reversed values and leaves the sum with the + sign in natural order, in place. Radix-4
// passes run while 4 s <= N, with s growing by 4; the factors depend on the group alone and
// multiply the butterfly's outputs. N = 128 runs s = 1, 4 and 16 over 32, 8 and 2 groups and
// leaves s = 64 for the radix-2 stage.
void ComplexFFTScalar(float* A, const float* w, uint32_t count) {
  const uint32_t N = count / 2;
  uint32_t s = 1;
  for (; 4 * s <= N; s *= 4) {
    const uint32_t groups = N / (4 * s);
    for (uint32_t g = 0; g < groups; ++g) {
      const GroupTwiddles t = TwiddlesOfGroup(w, g);
      float* p = A + 2 * (4 * s * g);
      for (uint32_t q = 0; q < s; ++q, p += 2) {
        float* a = p;
        float* b = p + 2 * s;
        float* c = p + 4 * s;
        float* d = p + 6 * s;
        const float x0r = a[0] + b[0], x0i = a[1] + b[1];
        const float x1r = a[0] - b[0], x1i = a[1] - b[1];
        const float x2r = c[0] + d[0], x2i = c[1] + d[1];
        const float x3r = c[0] - d[0], x3i = c[1] - d[1];
        a[0] = x0r + x2r;
        a[1] = x0i + x2i;
        // The factors of group 0 are all 1, so its outputs are stored without the multiplications.
        if (g == 0) {
          c[0] = x0r - x2r;
          c[1] = x0i - x2i;
          b[0] = x1r - x3i;
          b[1] = x1i + x3r;
          d[0] = x1r + x3i;
          d[1] = x1i - x3r;
          continue;
        }
        const float y2r = x0r - x2r, y2i = x0i - x2i;
        const float y1r = x1r - x3i, y1i = x1i + x3r;  // x1 + i x3
        const float y3r = x1r + x3i, y3i = x1i - x3r;  // x1 - i x3
        c[0] = t.vr * y2r - t.vi * y2i;
        c[1] = t.vr * y2i + t.vi * y2r;
        b[0] = t.w1r * y1r - t.w1i * y1i;
        b[1] = t.w1r * y1i + t.w1i * y1r;
        d[0] = t.w3r * y3r - t.w3i * y3i;
        d[1] = t.w3r * y3i + t.w3i * y3r;
      }
    }
  }
  // The earlier passes have already applied their factors to their outputs, so this stage only
  // adds and subtracts. hi starts N floats in, which is N/2 complex values.
  if (s < N) {  // log2 N odd: one radix-2 stage over the halves
    float* lo = A;
    float* hi = A + N;
    for (uint32_t i = 0; i < N; i += 2) {
      const float ar = lo[i], ai = lo[i + 1], br = hi[i], bi = hi[i + 1];
      lo[i] = ar + br;
      lo[i + 1] = ai + bi;
      hi[i] = ar - br;
      hi[i + 1] = ai - bi;
    }
  }
}

void RealFFTScalar(float* z, float* scratch, const float* t, uint32_t M) {
  // Radix-2 decimation in time over the bit-reversed values, forward sign; the twiddle
  // e^(-2 pi i j / 2h) is pair j * M / h of the real twiddle table.
  for (uint32_t h = 1; h < M; h *= 2) {
    // For M = 64 and h = 2 the stride is 32, so j = 1 reads pair 32, which is e^(-2 pi i / 4) =
    // -i.
    const uint32_t stride = M / h;
    for (uint32_t start = 0; start < M; start += 2 * h) {
      for (uint32_t j = 0; j < h; ++j) {
        // The table stores the imaginary part before the real part, the reverse of the data in z.
        const float wr = t[2 * j * stride + 1], wi = t[2 * j * stride];
        float* u = z + 2 * (start + j);
        float* v = u + 2 * h;
        const float tr = wr * v[0] - wi * v[1];
        const float ti = wr * v[1] + wi * v[0];
        v[0] = u[0] - tr;
        v[1] = u[1] - ti;
        u[0] = u[0] + tr;
        u[1] = u[1] + ti;
      }
    }
  }
  RealFFTFinish(z, t, M);
}

// The integer forms need no conversion step of their own: window16 and window32 already contain
// 2^-15 and 2^-31, so a full-scale sample of -32768 becomes -h[n]. The float form uses the plain
// window.
void WindowRealInt16Scalar(TFFT_F32* f, const int16_t* in) {
  WindowRealPortable(f, in, f->window16);
}
void WindowRealInt32Scalar(TFFT_F32* f, const int32_t* in) {
  WindowRealPortable(f, in, f->window32);
}
void WindowRealFloatScalar(TFFT_F32* f, const float* in) {
  WindowRealPortable(f, in, f->windowFloat);
}
void WindowComplexInt16Scalar(TFFT_F32* f, const int16_t* in) {
  WindowComplexPortable(f, in, f->window16);
}
void WindowComplexInt32Scalar(TFFT_F32* f, const int32_t* in) {
  WindowComplexPortable(f, in, f->window32);
}
void WindowComplexFloatScalar(TFFT_F32* f, const float* in) {
  WindowComplexPortable(f, in, f->windowFloat);
}

void PowerToDbScalar(float* out, const float* in, uint32_t count, float floor) {
  for (uint32_t i = 0; i < count; ++i) {
    const float re = in[2 * i], im = in[2 * i + 1];
    out[i] = PowerToDbValue(re * re + im * im, floor);
  }
}

void PowerToDbInt16Scalar(int16_t* out, const float* in, uint32_t count, float floor) {
  // Rounding the floor first makes the lower limit a whole number of dB, which the int16 output
  // holds exactly.
  const float f = std::nearbyint(floor);
  for (uint32_t i = 0; i < count; ++i) {
    const float re = in[2 * i], im = in[2 * i + 1];
    out[i] = int16_t(std::nearbyint(PowerToDbValue(re * re + im * im, f)));
  }
}

}  // namespace

namespace fft_portable {

void WindowRealDoubleAny(TFFT_F32* f, const double* in) { WindowRealDoublePortable(f, in); }

void WindowComplexDoubleAny(TFFT_F32* f, const double* in) {
  WindowComplexDoublePortable(f, in);
}

void PowerScalar(float* out, const float* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float re = in[2 * i], im = in[2 * i + 1];
    out[i] = re * re + im * im;
  }
}

// memmove permits out and in to overlap; a complex value takes 8 bytes.
void CopyComplexAny(float* out, const float* in, uint32_t count) {
  std::memmove(out, in, size_t(count) * 8);
}

}  // namespace fft_portable

using namespace fft_portable;

// The order must follow the members of FFTKernelTable. Some entries share a signature, such as
// PowerScalar and CopyComplexAny, so swapping them would still compile.
const FFTKernelTable FFTKernelsScalar = {
    RealFFTScalar,           ComplexFFTScalar,         WindowRealInt16Scalar,
    WindowRealInt32Scalar,   WindowRealFloatScalar,    WindowRealDoubleAny,
    WindowComplexInt16Scalar, WindowComplexInt32Scalar, WindowComplexFloatScalar,
    WindowComplexDoubleAny,  PowerToDbScalar,          PowerToDbInt16Scalar,
    PowerScalar,             CopyComplexAny,
};

namespace {

// The + transform of conjugated input is the conjugate of the forward transform, so it has the
// same power per bin. The call goes to the scalar table directly and does not depend on which
// kernels were selected.
void ConjugateComplexFFTScalarImpl(float* A, const float* w, uint32_t count) {
  for (uint32_t i = 1; i < count; i += 2) A[i] = -A[i];
  FFTKernelsScalar.ComplexFFT(A, w, count);
}

}  // namespace

void (*const ConjugateComplexFFT_Scalar)(float*, const float*, uint32_t) = ConjugateComplexFFTScalarImpl;
// Kept beside the table rather than in it, so it has to be selected together with FFTKernels; it
// is null until then.
void (*ConjugateComplexFFT)(float*, const float*, uint32_t) = nullptr;

// Copies a whole table first and then replaces single entries, so the SSE3 assignments must come
// after the copy.
void InitFFTKernels(uint32_t flags) {
  if (flags & kCpuSSE) {
    FFTKernels = FFTKernelsSSE;
    ConjugateComplexFFT = ConjugateComplexFFT_SSE;
    // Nested on purpose: SSE3 replaces only two table entries and the conjugate form, and the rest
    // stay SSE. Flags of 0x8 without 0x2 therefore select the scalar table.
    if (flags & kCpuSSE3) {
      FFTKernels.ComplexFFT = ComplexFFT_SSE3;
      FFTKernels.Power = Power_SSE3;
      ConjugateComplexFFT = ConjugateComplexFFT_SSE3;
    }
  } else {
    FFTKernels = FFTKernelsScalar;
    ConjugateComplexFFT = ConjugateComplexFFT_Scalar;
  }
}
