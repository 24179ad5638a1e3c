// The 32-lane noise generator in AVX2 code: four groups of eight lanes.
#include <immintrin.h>

#include "dsp/noise_generator.h"

namespace noise_generator {

namespace {
inline __m256i step(__m256i x) {
  x = _mm256_xor_si256(x, _mm256_slli_epi32(x, 13));
  x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 17));
  return _mm256_xor_si256(x, _mm256_slli_epi32(x, 5));
}

struct groups {
  __m256i g[4];
  explicit groups(const uint32_t* lanes) {
    for (int i = 0; i < 4; ++i) g[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes) + i);
  }
  void store(uint32_t* lanes) const {
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes) + i, g[i]);
  }
  void advance() {
    for (auto& x : g) x = step(x);
  }
};

inline __m256i to_int16_scale(__m256i x, __m128i sh) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_sra_epi32(x, sh), _mm256_set1_epi32(32768)), 16);
}
}  // namespace

// A count that is not a whole step ends with a part of one more step.
void avx2::fill_int32(int32_t* dst, size_t count, uint32_t shift) {
  const __m128i sh = _mm_cvtsi32_si128(int(shift & 31));
  groups s(lanes);
  __m256i* p = reinterpret_cast<__m256i*>(dst);
  const size_t steps = count / 32;
  for (size_t b = 0; b < steps; ++b, p += 4) {
    s.advance();
    for (int i = 0; i < 4; ++i) _mm256_store_si256(p + i, _mm256_sra_epi32(s.g[i], sh));
  }
  if (const size_t rest = count % 32) {
    s.advance();
    int32_t v[32];
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(v) + i, _mm256_sra_epi32(s.g[i], sh));
    for (size_t i = 0; i < rest; ++i) dst[steps * 32 + i] = v[i];
  }
  s.store(lanes);
}

// The in-lane pack gives group 0 lanes 0-3, group 1 lanes 0-3, group 0 lanes 4-7, group 1
// lanes 4-7, then the same for groups 2 and 3: that is the order of the values.
void avx2::fill_int16(int16_t* dst, size_t count, uint32_t shift) {
  const __m128i sh = _mm_cvtsi32_si128(int(shift & 31));
  groups s(lanes);
  __m256i* p = reinterpret_cast<__m256i*>(dst);
  const size_t steps = count / 32;
  __m256i v[2];
  auto values = [&] {
    v[0] = _mm256_packs_epi32(to_int16_scale(s.g[0], sh), to_int16_scale(s.g[1], sh));
    v[1] = _mm256_packs_epi32(to_int16_scale(s.g[2], sh), to_int16_scale(s.g[3], sh));
  };
  for (size_t b = 0; b < steps; ++b, p += 2) {
    s.advance();
    values();
    _mm256_store_si256(p, v[0]);
    _mm256_store_si256(p + 1, v[1]);
  }
  if (const size_t rest = count % 32) {
    s.advance();
    values();
    int16_t t[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t) + 1, v[1]);
    for (size_t i = 0; i < rest; ++i) dst[steps * 32 + i] = t[i];
  }
  s.store(lanes);
}

}  // namespace noise_generator
