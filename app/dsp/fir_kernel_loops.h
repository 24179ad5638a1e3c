// The three mode loops of the FIR kernels, combined with a family's dot products and
// output conversions. Each family's unit includes this header and instantiates its own
// copies (internal linkage), compiled with that unit's instruction set.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "dsp/fir_f32.h"

namespace {

// Output conversions: rounding to nearest (ties to even, as the processor's default
// rounding does) or toward zero, both saturated.
struct RoundNearest {
  static int32_t Int16(double y) {
    y = y < -32768.0 ? -32768.0 : (y > 32767.0 ? 32767.0 : y);
    return _mm_cvtsd_si32(_mm_set_sd(y));
  }
  static int32_t Int32(double y) {
    y = y < -2147483648.0 ? -2147483648.0 : (y > 2147483647.0 ? 2147483647.0 : y);
    return _mm_cvtsd_si32(_mm_set_sd(y));
  }
  static int32_t Int16(float y) {
    y = y < -32768.0f ? -32768.0f : (y > 32767.0f ? 32767.0f : y);
    return _mm_cvtss_si32(_mm_set_ss(y));
  }
  static int32_t Int32(float y) {
    // Below -2^31 the conversion itself gives INT32_MIN.
    if (y >= 2147483648.0f) return 2147483647;
    return _mm_cvtss_si32(_mm_set_ss(y));
  }
};

struct RoundTowardZero {
  static int32_t Int16(float y) {
    y = y < -32768.0f ? -32768.0f : (y > 32767.0f ? 32767.0f : y);
    return _mm_cvttss_si32(_mm_set_ss(y));
  }
  static int32_t Int32(float y) {
    if (y >= 2147483648.0f) return 2147483647;
    return _mm_cvttss_si32(_mm_set_ss(y));
  }
};

template <class Rounding, class Acc>
inline void Store(float* out, Acc y) { *out = float(y); }
template <class Rounding, class Acc>
inline void Store(int16_t* out, Acc y) { *out = int16_t(Rounding::Int16(y)); }
template <class Rounding, class Acc>
inline void Store(int32_t* out, Acc y) { *out = Rounding::Int32(y); }

// Family: Acc, Rounding, Dot(c, h, n) over n taps, Dot2(c, h, n, y1, y2) over n tap pairs;
// n is a multiple of 4, h 16-byte aligned.
template <class Family, class In, class Out, uint32_t Channels>
struct FIRLoops {
  using Acc = typename Family::Acc;

  static inline void Output(Out* out, const float* c, const float* h, int32_t n) {
    if constexpr (Channels == 1) {
      Store<typename Family::Rounding>(out, Family::Dot(c, h, n));
    } else {
      Acc y1, y2;
      Family::Dot2(c, h, n, y1, y2);
      Store<typename Family::Rounding>(out, y1);
      Store<typename Family::Rounding>(out + 1, y2);
    }
  }

  static inline void Push(float* slot, const In* in) {
    slot[0] = float(in[0]);
    if constexpr (Channels == 2) slot[1] = float(in[1]);
  }

  static int32_t Plain(TFIRFilter* f, void* outv, const void* inv, int32_t count) {
    if (count <= 0 || !f->block) return 0;
    const In* in = static_cast<const In*>(inv);
    Out* out = static_cast<Out*>(outv);
    const int32_t N = int32_t(f->length);
    int32_t p = f->position;
    float* hist = f->history;
    const float* c = f->coeffArea;
    for (int32_t n = 0; n < count; ++n) {
      Push(hist + (N - 1 - p) * Channels, in + n * Channels);
      Output(out + n * Channels, c + p * Channels, hist, N);
      p = p ? p - 1 : N - 1;
    }
    f->position = p;
    return count;
  }

  static int32_t Decimating(TFIRFilter* f, void* outv, const void* inv, int32_t count) {
    if (count <= 0 || !f->block) return 0;
    const In* in = static_cast<const In*>(inv);
    Out* out = static_cast<Out*>(outv);
    const int32_t N = int32_t(f->length);
    const int32_t down = int32_t(f->down);
    int32_t p = f->position, k = f->decimationCounter, produced = 0;
    float* hist = f->history;
    const float* c = f->coeffArea;
    for (int32_t n = 0; n < count; ++n) {
      Push(hist + (N - 1 - p) * Channels, in + n * Channels);
      if (--k < 0) {
        Output(out + produced * Channels, c + p * Channels, hist, N);
        ++produced;
        k = down - 1;
      }
      p = p ? p - 1 : N - 1;
    }
    f->position = p;
    f->decimationCounter = k;
    return produced;
  }

  static int32_t Interpolating(TFIRFilter* f, void* outv, const void* inv, int32_t count) {
    if (count <= 0 || !f->block) return 0;
    const In* in = static_cast<const In*>(inv);
    Out* out = static_cast<Out*>(outv);
    const int32_t B = int32_t(f->branchLength);
    const int32_t H = f->lastGroup + 4;
    const size_t D = f->branchStride;
    const uint32_t last = f->lastBranch, step = f->phaseStep, up = f->areaSize;
    uint32_t branch = f->currentBranch;
    int32_t p = f->position, produced = 0;
    float* hist = f->history;
    const float* area = f->coeffArea;
    for (int32_t n = 0; n < count; ++n) {
      Push(hist + (B - 1 - p) * Channels, in + n * Channels);
      // Branches are stepped by index: the phase never points past the coefficient area.
      while (branch <= last) {
        Output(out + produced * Channels, area + (branch * D + size_t(p)) * Channels, hist, H);
        ++produced;
        branch += step;
      }
      p = p ? p - 1 : B - 1;
      branch -= up;
    }
    f->position = p;
    f->currentBranch = branch;
    return produced;
  }
};

// The 21 entries of a family at FIRKernelIndex(pair, mode).
template <class Family, uint32_t Channels>
void FillFamily(FIRKernel t[21]) {
  auto put = [&](uint32_t pair, auto loops) {
    using L = decltype(loops);
    t[FIRKernelIndex(pair, kFIRModePlain)] = &L::Plain;
    t[FIRKernelIndex(pair, kFIRModeInterpolating)] = &L::Interpolating;
    t[FIRKernelIndex(pair, kFIRModeDecimating)] = &L::Decimating;
  };
  put(kFIRInt16ToInt16, FIRLoops<Family, int16_t, int16_t, Channels>{});
  put(kFIRInt16ToFloat, FIRLoops<Family, int16_t, float, Channels>{});
  put(kFIRInt32ToInt32, FIRLoops<Family, int32_t, int32_t, Channels>{});
  put(kFIRInt32ToFloat, FIRLoops<Family, int32_t, float, Channels>{});
  put(kFIRFloatToFloat, FIRLoops<Family, float, float, Channels>{});
  put(kFIRFloatToInt16, FIRLoops<Family, float, int16_t, Channels>{});
  put(kFIRFloatToInt32, FIRLoops<Family, float, int32_t, Channels>{});
}

}  // namespace

namespace {

// Only the float -> float entries of a family (the two-channel vector forms).
template <class Family, uint32_t Channels>
void FillFloatToFloat(FIRKernel t[21]) {
  using L = FIRLoops<Family, float, float, Channels>;
  t[FIRKernelIndex(kFIRFloatToFloat, kFIRModePlain)] = &L::Plain;
  t[FIRKernelIndex(kFIRFloatToFloat, kFIRModeInterpolating)] = &L::Interpolating;
  t[FIRKernelIndex(kFIRFloatToFloat, kFIRModeDecimating)] = &L::Decimating;
}

}  // namespace
