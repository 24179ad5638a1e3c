/*
 * Turns filter parameters into FIR taps and lays those out for the sample kernels. A setter stores
 * its parameter and, where the taps depend on it, calls Design, which computes them in double
 * precision in workBlock and passes them to SetCoefficients to be written as floats beside the
 * sample history in block. A new length or ratio also rebuilds both blocks, and a new ratio needs
 * SelectKernels afterwards because the memory layout and the kernel mode change together. Filters
 * copy their kernel pointers from two global tables, so the Init functions have to run before a
 * filter is constructed.
 */
#include "dsp/fir_f32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/dsp_cpu.h"
#include "dsp/dsp_window.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorNotEnoughMemory = 8;

// Allocations whose size does not fit the address range fail like any other.
void* ZeroedBytes(uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return std::calloc(1, size_t(bytes));
}

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

// Entries are null until the matching Init function runs; a filter that copied null entries
// returns 0 from its Process functions.
FIRKernel FIRKernels[21] = {};
FIRKernel FIR2CHKernels[21] = {};

// ---- TFIRBase ------------------------------------------------------------------------

TFIRBase::~TFIRBase() { std::free(workBlock); }

bool TFIRBase::AllocateBuffers() {
  std::free(workBlock);
  // Five arrays of N doubles, hence 40 bytes per tap: 5120 bytes for 128 taps. A failure leaves
  // workBlock null, which makes Design return early.
  workBlock = static_cast<double*>(ZeroedBytes(uint64_t(length) * 40));
  if (!workBlock) {
    lastError = kErrorNotEnoughMemory;
    return false;
  }
  // The cosine table lives in the block just replaced, so DesignFromSpectrum has to compute it
  // again for the new length.
  cosineValid = 0;
  double* magnitude = Magnitude();
  for (uint32_t j = 0; j < length / 2; ++j) magnitude[j] = 1.0;
  MakeWindow(windowParams, windowType, Window(), length - 1, kWindowSecondHalf);
  return true;
}

void TFIRBase::ApplyRates() {
  outputRate = inputRate * up / down;
  // Interpolating taps run at the raised rate. For 32000 Hz and 3/2 the output is 48000, the
  // design rate 96000 and the limit 16000.
  designRate = up > 1 ? inputRate * up : inputRate;
  nyquist = inputRate > outputRate ? 0.5 * outputRate : 0.5 * inputRate;
  // Cutoffs are only ever lowered here. With ratio 1/4 at 32000 Hz the limit is 4000, so a cutoff
  // of 5000 becomes 4000 and stays there when the ratio goes back to 1/1.
  if (cutoffLow > nyquist) cutoffLow = nyquist;
  if (cutoffHigh > nyquist) cutoffHigh = nyquist;
}

bool TFIRBase::SetRatio(uint32_t newUp, uint32_t newDown) {
  if (newUp == 0 || newDown == 0) {
    lastError = kErrorInvalidParameter;
    return false;
  }
  const uint32_t g = Gcd(newUp, newDown);
  newUp /= g;
  newDown /= g;
  // Compared after reduction, so 6/4 on a 3/2 filter changes nothing and the running state
  // survives.
  if (newUp == up && newDown == down && workBlock) {
    lastError = 0;
    return true;
  }
  up = newUp;
  down = newDown;
  ApplyRates();
  // Each interpolated output uses only every up-th tap, about 1/up of the total sum, so the taps
  // are raised by up to keep the level.
  effectiveGain = up > 1 ? gain * up : gain;
  if (!AllocateBuffers()) {
    lastError = kErrorNotEnoughMemory;
    return false;
  }
  // Decimating kernels decrement before testing for a negative value, so zero makes the very next
  // input produce an output.
  decimationCounter = 0;
  Design(true);
  lastError = 0;
  return true;
}

void TFIRBase::Design(bool reset) {
  if (!workBlock) return;
  if (type == kFIRFlatSpectrum) {
    double* H = Spectrum();
    const double* magnitude = Magnitude();
    for (uint32_t j = 0; j < length / 2; ++j) H[j] = magnitude[j] / length;
    DesignFromSpectrum();
  } else {
    DesignWindowed();
  }
  // Without reset the position is kept, so new taps take effect in the middle of a stream.
  SetCoefficients(Taps(), reset);
}

void TFIRBase::ComputeCosineTable() {
  const uint32_t K = length - 1;
  double* c = Cosines();
  for (uint32_t m = 0; m <= K; ++m) c[m] = std::cos(2.0 * kPi * m / K);
  cosineValid = 1;
}

// Frequency sampling: tap C+i is a cosine sum over bins 0 to C, weighted by the window and
// mirrored to C-i. For N = 128, K is 127 and C is 63, so taps 0 to 126 are symmetric about 63 and
// tap 127 stays zero.
void TFIRBase::DesignFromSpectrum() {
  if (!cosineValid) ComputeCosineTable();
  const uint32_t N = length, K = N - 1, C = K / 2;
  double* h = Taps();
  const double* H = Spectrum();
  const double* c = Cosines();
  const double* w = Window();
  const double g = effectiveGain;
  h[N - 1] = 0.0;
  for (uint32_t i = 0; i <= C; ++i) {
    double s = 0.0;
    // The table covers one period of K entries, so the index wraps modulo K. The product is 64-bit
    // because i * j exceeds 32 bits once C reaches 65536.
    for (uint32_t j = 0; j <= C; ++j) s += H[j] * c[(uint64_t(i) * j) % K];
    h[C + i] = h[C - i] = 2.0 * g * w[i] * s;
  }
}

namespace {

// The window w is indexed by distance from the centre tap C, so w[k] serves both C+k and C-k.
struct DesignContext {
  double* h;
  const double* w;
  uint32_t N, K, C;
  double g, fs;
};

// Windowed sinc, rescaled so that the taps add up to g, the gain at 0 Hz. A cutoff of 0 makes
// every tap and the sum zero; the scale is then 0 instead of a division by zero.
void LowPass(const DesignContext& d, double f) {
  const double a = 2.0 * f / d.fs;
  d.h[d.C] = a;
  double sum = a;
  for (uint32_t k = 1; k <= d.C; ++k) {
    const double v = d.w[k] * std::sin(kPi * k * a) / (kPi * k);
    d.h[d.C + k] = d.h[d.C - k] = v;
    sum += 2.0 * v;
  }
  const double scale = sum != 0.0 ? d.g / sum : 0.0;
  for (uint32_t i = 0; i < d.K; ++i) d.h[i] *= scale;
}

// Spectral inversion: a centre impulse of g minus the low-pass. This cancels at 0 Hz because
// LowPass normalises its sum to the same g.
void HighPass(const DesignContext& d, double f) {
  LowPass(d, f);
  for (uint32_t i = 0; i < d.N; ++i) d.h[i] = -d.h[i];
  d.h[d.C] += d.g;
}

// Difference of two sincs in product form: 2 sin(pi k dw) cos(pi k m) equals sin(2 pi k fb/fs) -
// sin(2 pi k fa/fs). For 300 to 5000 Hz at 32000, dw is 0.146875 and m is 0.165625. Equal cutoffs
// give all-zero taps. The sum is not normalised as in LowPass.
void BandPass(const DesignContext& d, double fa, double fb) {
  const double dw = (fb - fa) / d.fs, m = (fb + fa) / d.fs;
  d.h[d.C] = 2.0 * dw * d.g * d.w[0];
  for (uint32_t k = 1; k <= d.C; ++k) {
    const double v =
        2.0 * d.g * d.w[k] * std::sin(kPi * k * dw) * std::cos(kPi * k * m) / (kPi * k);
    d.h[d.C + k] = d.h[d.C - k] = v;
  }
}

void BandStop(const DesignContext& d, double fa, double fb) {
  BandPass(d, fa, fb);
  for (uint32_t i = 0; i < d.K; ++i) d.h[i] = -d.h[i];
  d.h[d.C] += d.g;
}

void Hilbert(const DesignContext& d) {
  d.h[d.C] = 0.0;
  for (uint32_t k = 1; k <= d.C; ++k) {
    // The factor 1 - cos(pi k) is 2 for odd k and practically 0 for even k. The Hamming weight is
    // built in, so the selected window has no effect on this type.
    const double v = (0.54 + 0.46 * std::cos(kPi * k / d.C)) * (1.0 - std::cos(kPi * k)) /
                     (kPi * k) * d.g;
    d.h[d.C + k] = v;
    d.h[d.C - k] = -v;
  }
}

}  // namespace

void TFIRBase::DesignWindowed() {
  const uint32_t N = length;
  DesignContext d{Taps(), Window(), N, N - 1, (N - 1) / 2, effectiveGain, designRate};
  double* h = d.h;
  // Pass-through without resampling writes just the centre tap and relies on the others being
  // zero.
  std::memset(h, 0, size_t(N) * sizeof(double));
  const bool resampling = Resamples();
  switch (type) {
    case kFIRPassThrough:
      // A rate change needs a band limit even for pass-through, or images and aliases would reach
      // the output. High-pass becomes a band-pass up to the same limit for that reason.
      if (resampling) {
        LowPass(d, nyquist);
      } else {
        h[d.C] = d.g;
      }
      break;
    case kFIRLowPass: LowPass(d, cutoffHigh); break;
    case kFIRHighPass:
      if (resampling) {
        BandPass(d, cutoffLow, nyquist);
      } else {
        HighPass(d, cutoffLow);
      }
      break;
    case kFIRBandPass: BandPass(d, cutoffLow, cutoffHigh); break;
    case kFIRBandStop:
      if (resampling) {
        // Frequency sampling: pass below fl and from fh up to the Nyquist limit. Bin j of
        // the synthesis comes out as g K H[j], bin 0 as 2 g K H[0]; these values give the
        // pass band g, as the windowed band-stop has, instead of twice that.
        const uint32_t M = N / 2;
        // Converts Hz to bin numbers. With N = 128 and ratio 1/2 at 32000 Hz, beta is 126/32000;
        // cutoffs 300 and 5000 and the limit 8000 give L = 1, U = 19 and T = 31, so bins 0-1 and
        // 19-31 pass.
        const double beta = 2.0 * (M - 1) / designRate;
        const uint32_t L = uint32_t(cutoffLow * beta), U = uint32_t(cutoffHigh * beta),
                       T = uint32_t(nyquist * beta);
        double* H = Spectrum();
        const double J = 1.0 / d.K;
        for (uint32_t j = 0; j < M; ++j) {
          const bool pass = j <= L || (j >= U && j <= T);
          H[j] = pass ? (j == 0 ? 0.5 * J : J) : 0.0;
        }
        DesignFromSpectrum();
      } else {
        BandStop(d, cutoffLow, cutoffHigh);
      }
      break;
    case kFIRHilbert: Hilbert(d); break;
    case kFIRMovingAverage:
      for (uint32_t i = 0; i < d.K; ++i) h[i] = d.g / d.K;
      break;
  }
  h[N - 1] = 0.0;
}

// ---- TFIRFilter ----------------------------------------------------------------------

TFIRFilter::~TFIRFilter() { std::free(block); }

bool TFIRFilter::AllocateBuffers() {
  // The old layout goes first: after a failure nothing of it may be processed.
  std::free(block);
  block = nullptr;
  history = coeffArea = nullptr;
  if (!TFIRBase::AllocateBuffers()) return false;
  const uint64_t ch = channels, N = length;
  uint64_t historySlots, areaFloats;
  // Without interpolation the taps are stored twice in a row, so a kernel can read N consecutive
  // taps from any position 0 to N-1 without wrapping.
  if (up <= 1) {
    historySlots = N;
    areaFloats = 2 * N;
    branchLength = branchStride = 0;
    lastGroup = 0;
    phaseStep = areaSize = lastBranch = currentBranch = 0;
  } else {
    // Example for N = 128 and up = 3: B = 43, stride 88, history 44 slots, lastGroup 40.
    // HistorySlots reads branchLength, so that has to be set first.
    const uint32_t B = length / up + 1;
    branchLength = B;
    branchStride = (2 * B + 3) & ~3u;
    lastGroup = int32_t(HistorySlots()) - 4;
    // Stepping by down through the up branches does the decimation. At 3/2 the first input yields
    // branches 0 and 2, the second branch 1: three outputs for two inputs.
    phaseStep = down;
    areaSize = up;
    lastBranch = up - 1;
    currentBranch = 0;
    historySlots = HistorySlots();
    // One spare group of zeros behind the last branch: a sum may reach one slot past a
    // branch (where it meets a history slot that is always zero).
    areaFloats = uint64_t(up) * branchStride + 4;
  }
  // Four bytes per float, plus 15 so that the start can be rounded up to the 16-byte alignment the
  // kernels require. Only block may be freed, never history.
  block = ZeroedBytes((historySlots + areaFloats) * ch * 4 + 15);
  if (!block) {
    lastError = 8;
    return false;
  }
  history = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  coeffArea = history + historySlots * ch;
  return true;
}

void TFIRFilter::SetCoefficients(const double* h, bool reset) {
  if (!block) return;
  const uint32_t N = length, ch = channels;
  if (up <= 1) {
    std::memset(coeffArea, 0, size_t(N) * ch * 4);
    for (uint32_t i = N; i-- > 0;)
      for (uint32_t c = 0; c < ch; ++c) coeffArea[i * ch + c] = float(h[i]);
    if (ch == 1) {
      CopyValues32(coeffArea + N, coeffArea, N);
    } else {
      CopyValues64(coeffArea + 2 * size_t(N), coeffArea, N);
    }
    if (reset) position = int32_t(N) - 1;
  } else {
    const uint32_t B = branchLength, D = branchStride;
    std::memset(coeffArea, 0, size_t(up) * D * ch * 4);
    // Branch phi takes taps phi, phi + up and so on, written from slot B-1 downwards so that the
    // newest sample meets tap phi. With N = 128 and up = 3, branch 2 has 42 taps and its slot 0
    // stays zero.
    for (uint32_t phi = 0; phi < up; ++phi) {
      float* branch = coeffArea + size_t(phi) * D * ch;
      int32_t j = int32_t(B) - 1;
      for (uint32_t k = phi; k < N; k += up, --j)
        for (uint32_t c = 0; c < ch; ++c) branch[size_t(j) * ch + c] = float(h[k]);
      if (ch == 1) {
        CopyValues32(branch + B, branch, B);
      } else {
        CopyValues64(branch + 2 * size_t(B), branch, B);
      }
    }
    if (reset) {
      currentBranch = 0;
      lastBranch = up - 1;
      // The kernels write to slot B-1-p, so this position puts the next sample in slot 0.
      position = int32_t(B) - 1;
    }
  }
}

// Interpolation takes precedence: 3/2 uses the interpolating kernels, which apply down through
// phaseStep. The pointers are copied, so refilling a table later does not affect existing filters.
void TFIRFilter::SelectKernels(const FIRKernel* table) {
  const uint32_t mode = up > 1 ? kFIRModeInterpolating
                               : (down > 1 ? kFIRModeDecimating : kFIRModePlain);
  for (uint32_t p = 0; p < kFIRFormatPairs; ++p) kernels[p] = table[FIRKernelIndex(p, mode)];
}

void TFIRFilter::Reset() {
  if (!block) return;
  const uint32_t n = up > 1 ? branchLength : length;
  // Interpolating kernels sum over the history rounded up to a multiple of 4, but the slots from B
  // on are never written and are still zero from allocation.
  std::memset(history, 0, size_t(n) * channels * 4);
  decimationCounter = 0;
  position = int32_t(n) - 1;
}

TFIR_F32::TFIR_F32() : TFIRFilter(1) {
  // Allocation waits for this constructor because the virtual call has to reach TFIRFilter, which
  // needs channels to be set.
  AllocateBuffers();
  Design(true);
  SelectKernels(FIRKernels);
}

TFIR_F32_2CH::TFIR_F32_2CH() : TFIRFilter(2) {
  AllocateBuffers();
  Design(true);
  SelectKernels(FIR2CHKernels);
}

// ---- Setters -------------------------------------------------------------------------

int32_t TFIR_SetType(TFIRBase* fir, uint32_t type) {
  if (type == fir->type) {
    fir->lastError = 0;
    return 1;
  }
  if (type >= kFIRTypeCount) {
    fir->lastError = kErrorInvalidParameter;
    return 0;
  }
  fir->type = type;
  fir->Design(false);
  fir->lastError = 0;
  return 1;
}

int32_t TFIR_SetSampleRate(TFIRBase* fir, double rate) {
  // The negated comparison also rejects NaN.
  if (!(rate > 0.0)) {
    fir->lastError = kErrorInvalidParameter;
    return 0;
  }
  if (rate == fir->inputRate) {
    fir->lastError = 0;
    return 1;
  }
  fir->inputRate = rate;
  fir->ApplyRates();
  fir->Design(true);
  fir->lastError = 0;
  return 1;
}

int32_t TFIR_SetWindow(TFIRBase* fir, uint32_t window) {
  if (window == fir->windowType) {
    fir->lastError = 0;
    return 1;
  }
  if (window >= kWindowTypeCount) {
    fir->lastError = kErrorInvalidParameter;
    return 0;
  }
  fir->windowType = window;
  // The window samples have to be refreshed before Design reads them. Without a block the stored
  // type is enough, as AllocateBuffers builds the window from it.
  if (fir->workBlock)
    MakeWindow(fir->windowParams, window, fir->Window(), fir->length - 1, kWindowSecondHalf);
  fir->Design(false);
  fir->lastError = 0;
  return 1;
}

namespace {
double ClampCutoff(const TFIRBase* fir, double hz) {
  if (hz < 0.0) return 0.0;
  if (hz > fir->nyquist) return fir->nyquist;
  return hz;
}
// Relies on the enum order. For other types the cutoffs are just stored and used once such a type
// is selected.
bool CutoffsShapeTheDesign(uint32_t type) { return type >= kFIRLowPass && type <= kFIRBandStop; }
}  // namespace

void TFIR_SetCutoffHigh(TFIRBase* fir, double hz) {
  hz = ClampCutoff(fir, hz);
  if (hz == fir->cutoffHigh) return;
  fir->cutoffHigh = hz;
  // Keeps low <= high by moving the other cutoff: with 300 and 5000, setting high to 200 makes
  // both 200.
  if (fir->cutoffLow > hz) fir->cutoffLow = hz;
  if (CutoffsShapeTheDesign(fir->type)) fir->Design(false);
}

void TFIR_SetCutoffLow(TFIRBase* fir, double hz) {
  hz = ClampCutoff(fir, hz);
  if (hz == fir->cutoffLow) return;
  fir->cutoffLow = hz;
  if (fir->cutoffHigh < hz) fir->cutoffHigh = hz;
  if (CutoffsShapeTheDesign(fir->type)) fir->Design(false);
}

void TFIR_SetGain(TFIRBase* fir, double gain) {
  if (gain == fir->gain) return;
  fir->gain = gain;
  fir->effectiveGain = fir->up > 1 ? gain * fir->up : gain;
  fir->Design(false);
}

int32_t TFIR_SetLength(TFIRBase* fir, uint32_t taps) {
  // Rounds up to a multiple of 4, so 129 becomes 132; values below 4 or from 0x80000000 up become
  // 4, which also keeps taps + 3 from wrapping.
  const uint32_t n = (taps < 4 || taps >= 0x80000000u) ? 4 : (taps + 3) & ~3u;
  // A filter left without buffers by a failed allocation allocates again.
  if (n == fir->length && fir->workBlock) {
    fir->lastError = 0;
    return 1;
  }
  fir->length = n;
  if (!fir->AllocateBuffers()) {
    fir->lastError = kErrorNotEnoughMemory;
    return 0;
  }
  fir->Design(true);
  fir->lastError = 0;
  return 1;
}

void TFIR_GetRatio(const TFIRBase* fir, uint32_t* up, uint32_t* down) {
  if (up) *up = fir->up;
  if (down) *down = fir->down;
}

int32_t TFIR_F32_SetRatio(TFIR_F32* fir, uint32_t up, uint32_t down) {
  if (!fir->SetRatio(up, down)) return 0;
  // The new ratio may need another mode, and kernels of the old mode would misread the new layout.
  fir->SelectKernels(FIRKernels);
  return 1;
}

void TFIR_F32_Reset(TFIR_F32* fir) { fir->Reset(); }

int32_t TFIR_F32_2CH_SetRatio(TFIR_F32_2CH* fir, uint32_t up, uint32_t down) {
  if (!fir->SetRatio(up, down)) return 0;
  fir->SelectKernels(FIR2CHKernels);
  return 1;
}

void TFIR_F32_2CH_Reset(TFIR_F32_2CH* fir) { fir->Reset(); }

int32_t TFIR_F32_2CH_ProcessFloat(TFIRFilter* fir, float* out, const float* in, int32_t count) {
  const FIRKernel k = fir->kernels[kFIRFloatToFloat];
  return k ? k(fir, out, in, count) : 0;
}

int32_t TFIR_F32_2CH_ProcessFloatToInt16(TFIRFilter* fir, int16_t* out, const float* in,
                                         int32_t count) {
  const FIRKernel k = fir->kernels[kFIRFloatToInt16];
  return k ? k(fir, out, in, count) : 0;
}

bool FindResampleRatio(uint32_t* up, uint32_t* down, double input, double output,
                       double tolerance) {
  *up = 0;
  *down = 0;
  if (!(input > 0.0) || !(output > 0.0) || !(tolerance >= 0.0)) return false;
  const double inverse = 1.0 / output;
  for (uint32_t u = 1; u <= kMaxResampleUp; ++u) {
    const double q = (u * input) * inverse;
    // Also keeps the conversion to uint32_t in range.
    if (q >= 4294967296.0) return false;  // down only grows from here
    // Truncated, not rounded. For 11025 to 8000 with tolerance 300, up = 1 and 2 both give 11025;
    // up = 3 gives q = 4.13, down = 4 and 8268.75, which fits.
    const uint32_t d = uint32_t(q);
    if (d != 0 && std::fabs(input * u / d - output) <= tolerance) {
      *up = u;
      *down = d;
      return true;
    }
  }
  return false;
}

void CopyValues32(void* dst, const void* src, uint32_t count) {
  auto* d = static_cast<uint32_t*>(dst);
  auto* s = static_cast<const uint32_t*>(src);
  for (uint32_t i = count; i-- > 0;) d[i] = s[i];
}

// Moves a two-channel pair as one value, so count is in pairs.
void CopyValues64(void* dst, const void* src, uint32_t count) {
  auto* d = static_cast<uint64_t*>(dst);
  auto* s = static_cast<const uint64_t*>(src);
  for (uint32_t i = count; i-- > 0;) d[i] = s[i];
}

// ---- Selection -----------------------------------------------------------------------

void InitFIRKernels(uint32_t flags) {
  // The first match wins, so a processor reporting both 3DNow! and SSE gets the 3DNow! kernels.
  if (flags & kCpu3DNowExt) {
    FillFIRKernels3DNowExt(FIRKernels);
  } else if (flags & kCpu3DNow) {
    FillFIRKernels3DNow(FIRKernels);
  } else if (flags & kCpuSSE3) {
    FillFIRKernelsSSE3(FIRKernels);
  } else if (flags & kCpuSSE) {
    FillFIRKernelsSSE(FIRKernels);
  } else {
    FillFIRKernelsScalar(FIRKernels);
  }
}

void InitFIR2CHKernels(uint32_t flags) {
  // The scalar fill comes first because the vector fills replace only the float to float entries;
  // run afterwards it would overwrite them.
  FillFIR2CHKernelsScalar(FIR2CHKernels);
  // SSE is preferred to 3DNow! here, the opposite of the one-channel order.
  if (flags & kCpuSSE) {
    FillFIR2CHKernelsSSE(FIR2CHKernels);
  } else if (flags & kCpu3DNow) {
    FillFIR2CHKernels3DNow(FIR2CHKernels);
  }
}
