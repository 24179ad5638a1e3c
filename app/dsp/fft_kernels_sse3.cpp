// SSE3 forms of the complex FFT and of Power.
#include <pmmintrin.h>

#include "dsp/fft_complex_sse.h"

namespace {

void ComplexFFTSSE3Impl(float* A, const float* w, uint32_t count) {
  ComplexFFTVector(A, w, count);
}

void ConjugateComplexFFTSSE3Impl(float* A, const float* w, uint32_t count) {
  ConjugateComplexFFTVector(A, w, count);
}

// Handles four complex values a step with no scalar tail, so count must be a multiple of four;
// neither pointer needs alignment.
void PowerSSE3Impl(float* out, const float* in, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 4) {
    const __m128 r0 = _mm_loadu_ps(in + 2 * i), r1 = _mm_loadu_ps(in + 2 * i + 4);
    // Adding neighbours of the squares keeps the order without a shuffle: 3+4i gives 9 + 16 = 25
    // in its own lane.
    _mm_storeu_ps(out + i, _mm_hadd_ps(_mm_mul_ps(r0, r0), _mm_mul_ps(r1, r1)));
  }
}

}  // namespace

// Function addresses are constants, so these pointers are set before any dynamic initializer runs.
void (*const ComplexFFT_SSE3)(float*, const float*, uint32_t) = ComplexFFTSSE3Impl;
void (*const Power_SSE3)(float*, const float*, uint32_t) = PowerSSE3Impl;
void (*const ConjugateComplexFFT_SSE3)(float*, const float*, uint32_t) = ConjugateComplexFFTSSE3Impl;
