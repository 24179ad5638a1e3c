// Power spectrum in dB of one block of samples: windowed (window normalised to unit sum),
// single-precision FFT, 10 log10 of the power per bin clamped between a floor and 0 dB.
#pragma once
#include <cstdint>

class TFFT_F32 {
 public:
  TFFT_F32();
  virtual ~TFFT_F32();
  TFFT_F32(const TFFT_F32&) = delete;
  TFFT_F32& operator=(const TFFT_F32&) = delete;

  void Free();
  void ComputeWindow();
  bool PrepareRealTables();

  uint32_t size = 0;        // N: a power of two, at least 16; 0 after a failed size change
  uint32_t halfSize = 0;    // N/2
  uint32_t windowType = 4;  // Blackman
  void* block = nullptr;    // work buffer and window tables
  float* work = nullptr;    // N complex values at the 16-byte aligned start of the block
  float* realScratch = nullptr;
  const float* realTwiddles = nullptr;
  const uint32_t* realBitReversal = nullptr;
  const uint32_t* complexBitReversal = nullptr;
  float* window16 = nullptr;     // h[n] * 2^-15, N/2 values
  float* window32 = nullptr;     // h[n] * 2^-31
  float* windowFloat = nullptr;  // h[n]
  float floor = -140.0f;
  const float* twiddles = nullptr;
  int32_t floorInt = -140;
  double windowParams[2] = {0.16, 0.4};
};

// All return 1 on success and 0 on failure. The setters set the thread's last-error code
// (0, 87 invalid parameter, 8 not enough memory); the process operations leave it alone.
int32_t TFFT_F32_SetSize(TFFT_F32* fft, uint32_t N);
int32_t TFFT_F32_SetWindow(TFFT_F32* fft, uint32_t type);
int32_t TFFT_F32_SetFloor(TFFT_F32* fft, int32_t db);
// N complex samples (2N values, re before im) in; N dB values out, from -fs/2 up to
// fs/2 - fs/N (out[N/2] is the centre). out may be in. Full scale is 1.0, 2^15, 2^31.
int32_t TFFT_F32_ProcessComplexFloat(TFFT_F32* fft, float* out, const float* in);
int32_t TFFT_F32_ProcessComplexInt16(TFFT_F32* fft, float* out, const int16_t* in);
int32_t TFFT_F32_ProcessComplexInt32(TFFT_F32* fft, float* out, const int32_t* in);
// N real samples in; N/2 dB values out from DC up to fs/2 - fs/N. out may be in.
int32_t TFFT_F32_ProcessRealFloat(TFFT_F32* fft, float* out, const float* in);
