#include "dsp/fft_f32.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "dsp/dsp_window.h"
#include "dsp/fft_kernels.h"
#include "dsp/fft_tables.h"

TFFT_F32::TFFT_F32() { TFFT_F32_SetSize(this, 128); }

TFFT_F32::~TFFT_F32() { Free(); }

void TFFT_F32::Free() {
  TFFTTableCache& cache = TFFTTableCache::Instance();
  if (complexBitReversal) cache.ReleaseComplexBitReversal(size);
  if (twiddles) cache.ReleaseTwiddles(size);
  if (realBitReversal) cache.ReleaseRealBitReversal(size);
  if (realTwiddles) cache.ReleaseRealTwiddles(size);
  complexBitReversal = nullptr;
  twiddles = nullptr;
  realBitReversal = nullptr;
  realTwiddles = nullptr;
  std::free(realScratch);
  realScratch = nullptr;
  std::free(block);
  block = nullptr;
  work = nullptr;
  window16 = window32 = windowFloat = nullptr;
}

void TFFT_F32::ComputeWindow() {
  if (!block) return;
  const uint32_t half = halfSize;
  // The double values are computed in the work buffer (N complex floats hold N doubles), so
  // the window never needs memory of its own; the buffer is cleared again afterwards.
  double* h = reinterpret_cast<double*>(work);
  if (windowType == kWindowRectangular) {
    for (uint32_t n = 0; n < half; ++n) h[n] = 1.0 / size;
  } else {
    MakeWindow(windowParams, windowType, h, size, kWindowFirstHalf);
    double sum = 0.0;
    for (uint32_t n = 0; n < half; ++n) sum += h[n];
    const double scale = 0.5 / sum;
    for (uint32_t n = 0; n < half; ++n) h[n] *= scale;
  }
  for (uint32_t n = 0; n < half; ++n) {
    windowFloat[n] = float(h[n]);
    window32[n] = float(h[n] * (1.0 / 2147483648.0));
    window16[n] = float(h[n] * (1.0 / 32768.0));
  }
  std::memset(work, 0, size_t(size) * 8);
}

bool TFFT_F32::PrepareRealTables() {
  if (realBitReversal) return true;
  TFFTTableCache& cache = TFFTTableCache::Instance();
  realBitReversal = cache.GetRealBitReversal(size);
  if (!realBitReversal) return false;
  realScratch = static_cast<float*>(std::malloc(size_t(size) * 4));
  realTwiddles = realScratch ? cache.GetRealTwiddles(size) : nullptr;
  if (!realTwiddles) {
    std::free(realScratch);
    realScratch = nullptr;
    cache.ReleaseRealBitReversal(size);
    realBitReversal = nullptr;
    return false;
  }
  return true;
}

int32_t TFFT_F32_SetSize(TFFT_F32* fft, uint32_t N) {
  if (N == fft->size && fft->block) {
    SetLastError(0);
    return 1;
  }
  if (N < 16 || (N & (N - 1)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  fft->Free();
  fft->size = N;
  fft->halfSize = N / 2;
  // Work buffer (8 N bytes) and three window tables (4 N/2 bytes each), 15 bytes of slack for
  // the alignment; a size whose block exceeds the address range fails like any allocation.
  const uint64_t bytes = uint64_t(N) * 8 + uint64_t(N / 2) * 12 + 15;
  void* block = bytes <= SIZE_MAX ? std::malloc(size_t(bytes)) : nullptr;
  if (!block) {
    fft->size = 0;
    fft->halfSize = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  fft->block = block;
  fft->work = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  fft->windowFloat = fft->work + 2 * size_t(N);
  fft->window32 = fft->windowFloat + N / 2;
  fft->window16 = fft->window32 + N / 2;
  std::memset(fft->work, 0, size_t(N) * 8);
  fft->ComputeWindow();
  SetLastError(0);
  return 1;
}

int32_t TFFT_F32_SetWindow(TFFT_F32* fft, uint32_t type) {
  if (type >= kWindowTypeCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  fft->windowType = type;
  fft->ComputeWindow();
  SetLastError(0);
  return 1;
}

int32_t TFFT_F32_SetFloor(TFFT_F32* fft, int32_t db) {
  if (db != fft->floorInt) {
    if (db > -1) db = -1;
    if (db < -320) db = -320;
    fft->floorInt = db;
    fft->floor = float(db);
  }
  SetLastError(0);
  return 1;
}

namespace {

// Obtains the complex tables on first use; false (holding nothing) when the cache fails.
bool PrepareComplexTables(TFFT_F32* fft) {
  if (fft->complexBitReversal) return true;
  TFFTTableCache& cache = TFFTTableCache::Instance();
  fft->complexBitReversal = cache.GetComplexBitReversal(fft->size);
  if (!fft->complexBitReversal) return false;
  fft->twiddles = cache.GetTwiddles(fft->size);
  if (!fft->twiddles) {
    cache.ReleaseComplexBitReversal(fft->size);
    fft->complexBitReversal = nullptr;
    return false;
  }
  return true;
}

// A spectrum left without a size by a failed size change, or used before InitDsp, refuses.
bool Usable(const TFFT_F32* fft) {
  return fft->size != 0 && fft->block && FFTKernels.ComplexFFT && ConjugateComplexFFT;
}

// Forward transform by the + kernel: conjugate (within the transform's first pass),
// transform, and (for the power alone, which a conjugate does not change) no second
// conjugation. Then the two halves in swapped order.
void FinishComplex(TFFT_F32* fft, float* out) {
  const uint32_t N = fft->size, half = fft->halfSize;
  ConjugateComplexFFT(fft->work, fft->twiddles, 2 * N);
  FFTKernels.PowerToDb(out, fft->work + N, half, fft->floor);
  FFTKernels.PowerToDb(out + half, fft->work, half, fft->floor);
}

}  // namespace

int32_t TFFT_F32_ProcessComplexFloat(TFFT_F32* fft, float* out, const float* in) {
  if (!Usable(fft) || !PrepareComplexTables(fft)) return 0;
  FFTKernels.WindowComplexFloat(fft, in);
  FinishComplex(fft, out);
  return 1;
}

int32_t TFFT_F32_ProcessComplexInt16(TFFT_F32* fft, float* out, const int16_t* in) {
  if (!Usable(fft) || !PrepareComplexTables(fft)) return 0;
  FFTKernels.WindowComplexInt16(fft, in);
  FinishComplex(fft, out);
  return 1;
}

int32_t TFFT_F32_ProcessComplexInt32(TFFT_F32* fft, float* out, const int32_t* in) {
  if (!Usable(fft) || !PrepareComplexTables(fft)) return 0;
  FFTKernels.WindowComplexInt32(fft, in);
  FinishComplex(fft, out);
  return 1;
}

int32_t TFFT_F32_ProcessRealFloat(TFFT_F32* fft, float* out, const float* in) {
  if (!Usable(fft) || !fft->PrepareRealTables()) return 0;
  FFTKernels.WindowRealFloat(fft, in);
  FFTKernels.RealFFT(fft->work, fft->realScratch, fft->realTwiddles, fft->halfSize);
  FFTKernels.PowerToDb(out, fft->work, fft->halfSize, fft->floor);
  return 1;
}
