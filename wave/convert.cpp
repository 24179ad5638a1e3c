/*
 * Converts interleaved samples between int16, int24, int32 and float32. One template converts a
 * single sample, another runs it over all samples of a buffer, and a constant table holds an
 * instance for each channel count, source and target. Pairs of equal type use a plain copier,
 * which SelectFrameCopy also hands out by frame size. The type_index functions turn descriptors
 * into table indexes; callers must reject ~0u before calling converter(), which does no range
 * check.
 */
#include "convert.h"

#include <emmintrin.h>

#include <cstring>

namespace mlv {
namespace {

// Puts the three bytes at the top of the word and shifts back arithmetically, which spreads the
// sign: FF FF FF becomes 0xFFFFFF00, then -1.
inline int32_t ld24(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}
inline void st24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
// Round to nearest, ties to even, in double (exact for every float x 32,767 and close to
// exact for x 2,147,483,647); saturates, NaN gives 0. +1.0 must never wrap to the minimum.
inline int32_t float_to_i32(float x) {
  double v = double(x) * 2147483647.0;
  // NaN alone differs from itself. It has to be caught first: it fails both comparisons below, and
  // the conversion would turn it into 0x80000000.
  if (!(v == v)) return 0;
  // Tested before converting, because _mm_cvtsd_si32 gives 0x80000000 for anything out of range.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return int32_t(0x80000000u);
  return _mm_cvtsd_si32(_mm_set_sd(v));  // rounds to nearest even (default MXCSR)
}
// The range is symmetric: -1.0 gives -32767, and -32768 is not produced. 0.5 gives 16383.5, a tie
// that rounds to the even 16384.
inline int16_t float_to_i16(float x) {
  double v = double(x) * 32767.0;
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32767.0) return -32767;
  return int16_t(_mm_cvtsd_si32(_mm_set_sd(v)));
}

// Sample codecs: load to a common intermediate per target, store from it.
template <uint32_t T> struct Sample;
template <> struct Sample<kInt16> { static constexpr uint32_t size = 2; };
template <> struct Sample<kInt24> { static constexpr uint32_t size = 3; };
template <> struct Sample<kInt32> { static constexpr uint32_t size = 4; };
template <> struct Sample<kFloat32> { static constexpr uint32_t size = 4; };

template <uint32_t S, uint32_t D>
inline void convert_one(uint8_t* d, const uint8_t* s) {
  if constexpr (S == kInt16) {
    int16_t x;
    memcpy(&x, s, 2);
    if constexpr (D == kInt24) st24(d, int32_t(x) * 256);
    else if constexpr (D == kInt32) { int32_t y = int32_t(uint32_t(int32_t(x)) << 16); memcpy(d, &y, 4); }
    else if constexpr (D == kFloat32) { float y = float(x) * (1.0f / 32768.0f); memcpy(d, &y, 4); }
    else memcpy(d, s, 2);
  } else if constexpr (S == kInt24) {
    // Keeps the upper two bytes without rounding: 0x0123FF becomes 0x0123. Copying upwards keeps
    // this correct in place, as s[2] is read before anything overwrites it.
    if constexpr (D == kInt16) { d[0] = s[1]; d[1] = s[2]; }
    else if constexpr (D == kInt32) { int32_t y = int32_t(uint32_t(ld24(s)) << 8); memcpy(d, &y, 4); }
    else if constexpr (D == kFloat32) {
      // Scaled to 32-bit full scale first, so one factor serves both widths. A 24-bit value fits a
      // float's significand, so nothing is rounded.
      float y = float(int32_t(uint32_t(ld24(s)) << 8)) * (1.0f / 2147483648.0f);
      memcpy(d, &y, 4);
    } else memcpy(d, s, 3);
  } else if constexpr (S == kInt32) {
    int32_t x;
    memcpy(&x, s, 4);
    if constexpr (D == kInt16) { int16_t y = int16_t(x >> 16); memcpy(d, &y, 2); }
    else if constexpr (D == kInt24) st24(d, x >> 8);
    else if constexpr (D == kFloat32) { float y = float(x) * (1.0f / 2147483648.0f); memcpy(d, &y, 4); }
    else memcpy(d, s, 4);
  } else {
    float x;
    memcpy(&x, s, 4);
    if constexpr (D == kInt16) { int16_t y = float_to_i16(x); memcpy(d, &y, 2); }
    else if constexpr (D == kInt24) st24(d, float_to_i32(x) >> 8);
    else if constexpr (D == kInt32) { int32_t y = float_to_i32(x); memcpy(d, &y, 4); }
    else memcpy(d, s, 4);
  }
}

template <uint32_t C, uint32_t S, uint32_t D>
void convert_frames(void* dst, const void* src, uint32_t frames) {
  constexpr uint32_t ss = Sample<S>::size, ds = Sample<D>::size;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint32_t n = frames * C;
  // Backwards when samples grow: in place from int16 to int32, sample 0 fills bytes 0 to 3 and
  // would destroy sample 1 at bytes 2 and 3 if it went first.
  if constexpr (ds >= ss) {
    for (uint32_t i = n; i-- > 0;) convert_one<S, D>(d + size_t(i) * ds, s + size_t(i) * ss);
  } else {
    // Forwards when they shrink: from int32 to int16, sample 1 lands on bytes 2 and 3, which
    // sample 0 has already given up.
    for (uint32_t i = 0; i < n; ++i) convert_one<S, D>(d + size_t(i) * ds, s + size_t(i) * ss);
  }
}

template <uint32_t Size>
void copy_frames(void* dst, const void* src, uint32_t frames) {
  // memmove, since an in-place call passes the same address twice.
  memmove(dst, src, size_t(frames) * Size);
}

template <uint32_t C, uint32_t S, uint32_t D>
constexpr ConverterEntry entry() {
  if constexpr (S == D) {
    return {&copy_frames<C * Sample<S>::size>, C * Sample<S>::size, C * Sample<D>::size};
  } else {
    return {&convert_frames<C, S, D>, C * Sample<S>::size, C * Sample<D>::size};
  }
}

#define MLV_ROW(C, S) entry<C, S, 0>(), entry<C, S, 1>(), entry<C, S, 2>(), entry<C, S, 3>()
const ConverterEntry kTable[32] = {
    MLV_ROW(1, 0), MLV_ROW(1, 1), MLV_ROW(1, 2), MLV_ROW(1, 3),
    MLV_ROW(2, 0), MLV_ROW(2, 1), MLV_ROW(2, 2), MLV_ROW(2, 3),
};
#undef MLV_ROW

}  // namespace

const ConverterEntry& converter(uint32_t channels, uint32_t src, uint32_t dst) {
  // Stereo int24 to float is 1 x 16 + 1 x 4 + 3 = entry 23. The order of the rows in kTable must
  // match this formula.
  return kTable[(channels - 1) * 16 + src * 4 + dst];
}

ConvertFn SelectFrameCopy(uint32_t frameSize) {
  switch (frameSize) {
    case 1: return &copy_frames<1>;
    case 2: return &copy_frames<2>;
    case 3: return &copy_frames<3>;
    case 4: return &copy_frames<4>;
    case 6: return &copy_frames<6>;
    case 8: return &copy_frames<8>;
    default: return nullptr;
  }
}

uint32_t type_index(SampleFormat f) {
  if (SampleFormatType(f) == 1) return SampleFormatBits(f) == 32 ? kFloat32 : ~0u;
  if (SampleFormatType(f) != 0) return ~0u;
  switch (SampleFormatBits(f)) {
    case 16: return kInt16;
    case 24: return kInt24;
    case 32: return kInt32;
    default: return ~0u;
  }
}

uint32_t type_index(const SampleType& t) {
  if (t.kind == 1) return t.bits == 32 ? kFloat32 : ~0u;
  if (t.kind != 0) return ~0u;
  switch (t.bits) {
    case 16: return kInt16;
    case 24: return kInt24;
    case 32: return kInt32;
    default: return ~0u;
  }
}

}  // namespace mlv
