// Multirate FIR filters of the application: one channel (TFIR_F32) and two interleaved
// channels (TFIR_F32_2CH), with their design in TFIRBase. Parameters are set through the
// TFIR_ functions, which take either filter first.
#pragma once
#include <cstdint>

enum : uint32_t {
  kFIRPassThrough = 0,
  kFIRLowPass,
  kFIRHighPass,
  kFIRBandPass,
  kFIRBandStop,
  kFIRHilbert,
  kFIRMovingAverage,
  kFIRFlatSpectrum,
  kFIRTypeCount
};

class TFIRBase {
 public:
  TFIRBase() = default;
  TFIRBase(const TFIRBase&) = delete;
  TFIRBase& operator=(const TFIRBase&) = delete;

  // Slot order: SetCoefficients, destructor, AllocateBuffers.
  virtual void SetCoefficients(const double* h, bool reset) = 0;
  virtual ~TFIRBase();
  virtual bool AllocateBuffers();

  bool SetRatio(uint32_t up, uint32_t down);
  void Design(bool reset);
  void DesignWindowed();
  void DesignFromSpectrum();
  void ComputeCosineTable();
  void ApplyRates();
  bool Resamples() const { return up != 1 || down != 1; }

  double* Taps() const { return workBlock; }
  double* Spectrum() const { return workBlock + length; }
  double* Magnitude() const { return workBlock + 2 * size_t(length); }
  double* Cosines() const { return workBlock + 3 * size_t(length); }
  double* Window() const { return workBlock + 4 * size_t(length); }

  uint32_t type = kFIRBandPass;
  uint32_t length = 128;  // N: a multiple of 4, at least 4
  double gain = 1.0;
  double effectiveGain = 1.0;  // gain * up when interpolating
  double inputRate = 32000.0;
  double outputRate = 32000.0;
  double designRate = 32000.0;  // input rate * up when interpolating
  double cutoffLow = 300.0;
  double cutoffHigh = 5000.0;
  uint32_t up = 1;
  uint32_t down = 1;
  int32_t decimationCounter = 0;
  double nyquist = 16000.0;  // half the lower of input and output rate
  uint32_t windowType = 10;  // Blackman-Harris
  int32_t lastError = 0;     // 0, 87 invalid parameter, 8 not enough memory
  double windowParams[2] = {0.16, 0.4};
  double* workBlock = nullptr;  // h, H, magnitude, cosines, window: N doubles each
  uint8_t cosineValid = 0;
};

class TFIRFilter;
// kernel(filter, output, input, count of input samples or pairs) -> outputs written.
using FIRKernel = int32_t (*)(TFIRFilter* fir, void* out, const void* in, int32_t count);

// Format pairs of the seven kernel slots.
enum : uint32_t {
  kFIRInt16ToInt16 = 0,
  kFIRInt16ToFloat,
  kFIRInt32ToInt32,
  kFIRInt32ToFloat,
  kFIRFloatToFloat,
  kFIRFloatToInt16,
  kFIRFloatToInt32,
  kFIRFormatPairs
};
enum : uint32_t { kFIRModePlain = 0, kFIRModeInterpolating = 1, kFIRModeDecimating = 2 };
// Entry of a kernel table: 3 * format pair (0-based) + mode.
constexpr uint32_t FIRKernelIndex(uint32_t pair, uint32_t mode) { return 3 * pair + mode; }

// The processing state that both filters share; the kernels work on it. Positions are
// indices (samples for one channel, pairs for two), never pointers past the block.
class TFIRFilter : public TFIRBase {
 public:
  explicit TFIRFilter(uint32_t channels) : channels(channels) {}
  ~TFIRFilter() override;
  bool AllocateBuffers() override;
  void SetCoefficients(const double* h, bool reset) override;
  void SelectKernels(const FIRKernel* table);
  void Reset();

  float* coeffArea = nullptr;   // taps as float (pairs of equal taps for two channels)
  float* history = nullptr;     // 16-byte aligned start of the block
  int32_t position = 0;         // p: 0..N-1 (plain, decimating) or 0..B-1 (interpolating)
  uint32_t branchLength = 0;    // B = N / up + 1
  int32_t lastGroup = 0;        // H - 4, H = B rounded up to a multiple of 4
  uint32_t branchStride = 0;    // D = 2 B rounded up to a multiple of 4
  uint32_t phaseStep = 0;       // down, in branches
  uint32_t areaSize = 0;        // up, in branches
  uint32_t lastBranch = 0;      // up - 1
  uint32_t currentBranch = 0;   // branch of the next output (the interpolation phase)
  void* block = nullptr;
  FIRKernel kernels[kFIRFormatPairs] = {};
  const uint32_t channels;      // 1 or 2

  uint32_t HistorySlots() const { return (branchLength + 3) & ~3u; }  // H
};

class TFIR_F32 : public TFIRFilter {
 public:
  TFIR_F32();
};

class TFIR_F32_2CH : public TFIRFilter {
 public:
  TFIR_F32_2CH();
};

// Setters: 1 on success, 0 on failure with the code in the filter's lastError.
int32_t TFIR_SetType(TFIRBase* fir, uint32_t type);
int32_t TFIR_SetSampleRate(TFIRBase* fir, double rate);
int32_t TFIR_SetWindow(TFIRBase* fir, uint32_t window);
void TFIR_SetCutoffHigh(TFIRBase* fir, double hz);
void TFIR_SetCutoffLow(TFIRBase* fir, double hz);
void TFIR_SetGain(TFIRBase* fir, double gain);
int32_t TFIR_SetLength(TFIRBase* fir, uint32_t taps);
void TFIR_GetRatio(const TFIRBase* fir, uint32_t* up, uint32_t* down);

int32_t TFIR_F32_SetRatio(TFIR_F32* fir, uint32_t up, uint32_t down);
void TFIR_F32_Reset(TFIR_F32* fir);
int32_t TFIR_F32_2CH_SetRatio(TFIR_F32_2CH* fir, uint32_t up, uint32_t down);
void TFIR_F32_2CH_Reset(TFIR_F32_2CH* fir);
// Run the filter's float -> float and float -> int16 kernels (either class); count and
// result are samples for one channel and pairs for two. Plain and decimating filters may
// work in place; a filter without buffers returns 0.
int32_t TFIR_F32_2CH_ProcessFloat(TFIRFilter* fir, float* out, const float* in, int32_t count);
int32_t TFIR_F32_2CH_ProcessFloatToInt16(TFIRFilter* fir, int16_t* out, const float* in,
                                         int32_t count);

// The smallest up (and its down) with |input * up / down - output| <= tolerance. Returns
// false, writing 0/0, when no up up to kMaxResampleUp fits (or the rates are not positive).
constexpr uint32_t kMaxResampleUp = 1u << 20;
bool FindResampleRatio(uint32_t* up, uint32_t* down, double input, double output,
                       double tolerance);

// Copy count values, the last one first (safe towards higher overlapping addresses).
void CopyValues32(void* dst, const void* src, uint32_t count);
void CopyValues64(void* dst, const void* src, uint32_t count);

// Kernel tables: 21 entries each at FIRKernelIndex(pair, mode); filled by InitDsp.
extern FIRKernel FIRKernels[21];
extern FIRKernel FIR2CHKernels[21];
void InitFIRKernels(uint32_t flags);
void InitFIR2CHKernels(uint32_t flags);

// The families, for the selectors and for the tests that walk every form.
void FillFIRKernelsScalar(FIRKernel table[21]);
void FillFIRKernelsSSE(FIRKernel table[21]);
void FillFIRKernelsSSE3(FIRKernel table[21]);
void FillFIRKernels3DNow(FIRKernel table[21]);
void FillFIRKernels3DNowExt(FIRKernel table[21]);
void FillFIR2CHKernelsScalar(FIRKernel table[21]);
// Float -> float entries only (the others stay as they are).
void FillFIR2CHKernelsSSE(FIRKernel table[21]);
void FillFIR2CHKernels3DNow(FIRKernel table[21]);
