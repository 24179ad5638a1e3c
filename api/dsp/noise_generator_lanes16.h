// The 16-lane noise fills, included only by the SSE2 and AVX translation units so each
// compiles them with its own encoding. Internal linkage.
#pragma once
#include <immintrin.h>

#include "dsp/noise_generator.h"

namespace noise_generator {
namespace {
namespace lanes16 {

inline __m128i step(__m128i x) {
  x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
  x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
  return _mm_xor_si128(x, _mm_slli_epi32(x, 5));
}

// Working copy of the 16 lanes: a fill loads it once, advances it in registers and must call store
// before returning, or the next fill would repeat the same values.
struct groups {
  __m128i g[4];
  explicit groups(const uint32_t* lanes) {
    for (int i = 0; i < 4; ++i) g[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes) + i);
  }
  void store(uint32_t* lanes) const {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes) + i, g[i]);
  }
  void advance() {
    for (auto& x : g) x = step(x);
  }
};

// A count that is not a whole step ends with a part of one more step.
inline void fill_int32(uint32_t* lanes, int32_t* dst, size_t count, uint32_t shift) {
  // A shift count above 31 would leave only sign bits, so it is masked as in the portable form.
  const __m128i sh = _mm_cvtsi32_si128(int(shift & 31));
  groups s(lanes);
  __m128i* p = reinterpret_cast<__m128i*>(dst);
  size_t steps = count / 16;
  for (size_t b = 0; b < steps; ++b, p += 4) {
    s.advance();
    for (int i = 0; i < 4; ++i) _mm_store_si128(p + i, _mm_sra_epi32(s.g[i], sh));
  }
  // With count 20, one full step writes 16 values, then a second step supplies 4 from group 0 and
  // its other 12 are dropped. The next call starts at a third step, so splitting a fill off a
  // multiple of 16 changes the sequence.
  if (size_t rest = count % 16) {
    s.advance();
    int32_t v[16];
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(v) + i, _mm_sra_epi32(s.g[i], sh));
    for (size_t i = 0; i < rest; ++i) dst[steps * 16 + i] = v[i];
  }
  s.store(lanes);
}

// Adds half of 65536 before dropping 16 bits, so with shift 0 98304 becomes 2; 0x7FFFFFFF wraps
// and becomes -32768.
inline __m128i to_int16_scale(__m128i x, __m128i sh) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_sra_epi32(x, sh), _mm_set1_epi32(32768)), 16);
}

inline void fill_int16(uint32_t* lanes, int16_t* dst, size_t count, uint32_t shift) {
  const __m128i sh = _mm_cvtsi32_si128(int(shift & 31));
  groups s(lanes);
  __m128i* p = reinterpret_cast<__m128i*>(dst);
  size_t steps = count / 16;
  __m128i v[2];
  // The scaled values already fit 16 bits, so the saturating pack alters none and keeps lanes 0 to
  // 15 in order.
  auto values = [&] {
    v[0] = _mm_packs_epi32(to_int16_scale(s.g[0], sh), to_int16_scale(s.g[1], sh));
    v[1] = _mm_packs_epi32(to_int16_scale(s.g[2], sh), to_int16_scale(s.g[3], sh));
  };
  for (size_t b = 0; b < steps; ++b, p += 2) {
    s.advance();
    values();
    // Aligned stores: dst must lie on a 16-byte boundary once count reaches 16.
    _mm_store_si128(p, v[0]);
    _mm_store_si128(p + 1, v[1]);
  }
  if (size_t rest = count % 16) {
    s.advance();
    values();
    int16_t t[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t) + 1, v[1]);
    for (size_t i = 0; i < rest; ++i) dst[steps * 16 + i] = t[i];
  }
  s.store(lanes);
}

}  // namespace lanes16
}  // namespace
}  // namespace noise_generator
