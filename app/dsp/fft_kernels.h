// The FFT kernel table: the arithmetic of TFFT_F32, filled once by InitDsp for the
// processor at hand.
#pragma once
#include <cstdint>
#include <cstring>

#include "dsp/fft_tables.h"

class TFFT_F32;

struct FFTKernelTable {
  // In-place real FFT of M = N/2 packed complex values in bit-reversed order.
  void (*RealFFT)(float* buffer, float* scratch, const float* realTwiddles, uint32_t M);
  // In-place complex FFT (sign +) of bit-reversed values; count is 2N floats.
  void (*ComplexFFT)(float* buffer, const float* twiddles, uint32_t count);
  void (*WindowRealInt16)(TFFT_F32* fft, const int16_t* in);
  void (*WindowRealInt32)(TFFT_F32* fft, const int32_t* in);
  void (*WindowRealFloat)(TFFT_F32* fft, const float* in);
  void (*WindowRealDouble)(TFFT_F32* fft, const double* in);
  void (*WindowComplexInt16)(TFFT_F32* fft, const int16_t* in);
  void (*WindowComplexInt32)(TFFT_F32* fft, const int32_t* in);
  void (*WindowComplexFloat)(TFFT_F32* fft, const float* in);
  void (*WindowComplexDouble)(TFFT_F32* fft, const double* in);
  // out[i] = dB of complex value i, limited to [floor, 0].
  void (*PowerToDb)(float* out, const float* in, uint32_t count, float floor);
  void (*PowerToDbInt16)(int16_t* out, const float* in, uint32_t count, float floor);
  void (*Power)(float* out, const float* in, uint32_t count);
  void (*CopyComplex)(float* out, const float* in, uint32_t count);
};
static_assert(sizeof(FFTKernelTable) == 14 * sizeof(void*), "14 entries in a fixed order");

extern FFTKernelTable FFTKernels;
void InitFFTKernels(uint32_t flags);

// Entries with one form (and the scalar Power of the SSE table), shared by every table.
namespace fft_portable {
void WindowRealDoubleAny(TFFT_F32* f, const double* in);
void WindowComplexDoubleAny(TFFT_F32* f, const double* in);
void PowerScalar(float* out, const float* in, uint32_t count);
void CopyComplexAny(float* out, const float* in, uint32_t count);
}  // namespace fft_portable

// The forms, for the selector and for the tests that walk every form.
extern const FFTKernelTable FFTKernelsScalar;
extern const FFTKernelTable FFTKernelsSSE;
// SSE3 forms of ComplexFFT and Power only.
extern void (*const ComplexFFT_SSE3)(float* buffer, const float* twiddles, uint32_t count);
extern void (*const Power_SSE3)(float* out, const float* in, uint32_t count);

// ComplexFFT of the conjugated values, in one go: a forward spectrum by the + transform
// without a pass that negates the imaginary parts first. Chosen by InitFFTKernels with the
// table, from the same form as its ComplexFFT; each form gives what negating the imaginary
// parts and then its ComplexFFT gives, bit for bit.
extern void (*ConjugateComplexFFT)(float* buffer, const float* twiddles, uint32_t count);
extern void (*const ConjugateComplexFFT_Scalar)(float* buffer, const float* twiddles, uint32_t count);
extern void (*const ConjugateComplexFFT_SSE)(float* buffer, const float* twiddles, uint32_t count);
extern void (*const ConjugateComplexFFT_SSE3)(float* buffer, const float* twiddles, uint32_t count);

// 10 log10(2) in single precision.
constexpr float kDbPerOctave = 3.01029995663981195f;

// The dB value of one power, exactly as every form computes it: the exponent and the top
// nine mantissa bits through the log2 table (never above the exact value, at most
// 0.0085 dB below it), limited to [floor, 0]. Zero and denormal powers land near -382 dB and
// so on the floor. Internal linkage: processor-form units compile it with their own flags.
static inline float PowerToDbValue(float p, float floor) {
  uint32_t b;
  std::memcpy(&b, &p, 4);
  const int32_t e = int32_t(b >> 23);
  const uint32_t m = (b >> 14) & 511u;
  float d = kDbPerOctave * (float(e - 127) + Log2Table[m]);
  d = d < 0.0f ? d : 0.0f;
  d = d > floor ? d : floor;
  return d;
}
