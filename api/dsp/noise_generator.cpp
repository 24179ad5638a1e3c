/*
 * Chooses a noise generator by CPU features, builds it in raw memory and seeds it before the
 * caller gets it. The portable fills step a local copy of the state before each value and write it
 * back at the end, so the next call continues the stream.
 */
#include "dsp/noise_generator.h"

#include <windows.h>

#include <new>

#include "dsp/cpu_features.h"

namespace noise_generator {

namespace {
inline uint32_t xorshift32(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
}  // namespace

void generic::seed(uint32_t s) { state = s ? s : zero_seed; }

void generic::fill_int32(int32_t* dst, size_t count, uint32_t shift) {
  shift &= 31;
  uint32_t x = state;
  for (size_t i = 0; i < count; ++i) {
    x = xorshift32(x);
    dst[i] = int32_t(x) >> shift;
  }
  state = x;
}

void generic::fill_int16(int16_t* dst, size_t count, uint32_t shift) {
  shift &= 31;
  uint32_t x = state;
  for (size_t i = 0; i < count; ++i) {
    x = xorshift32(x);
    // The + 32768 wraps in 32 bits, as the vector forms' lanes do.
    dst[i] = int16_t(int32_t(uint32_t(int32_t(x) >> shift) + 32768u) >> 16);
  }
  state = x;
}

void seed_lanes(uint32_t* lanes, int count, uint32_t seed) {
  const uint32_t s = seed ? seed : zero_seed;
  for (int k = 0; k < count; ++k) {
    const uint32_t v = s + uint32_t(k);
    // The sum wraps: seed 0xFFFFFFFE gives lane 1 0xFFFFFFFF and lane 2 zero, which is replaced.
    lanes[k] = v ? v : zero_seed;
  }
}

void sse2::seed(uint32_t s) { seed_lanes(lanes, 16, s); }
void avx2::seed(uint32_t s) { seed_lanes(lanes, 32, s); }

// The cast yields the start of the complete object, the address operator new returned; no
// destructor runs.
void deleter::operator()(ng* g) const noexcept { ::operator delete(dynamic_cast<void*>(g)); }

}  // namespace noise_generator

namespace {
template <typename T>
noise_generator::ng* create() {
  void* memory = ::operator new(sizeof(T), std::nothrow);
  return memory ? new (memory) T : nullptr;
}
}  // namespace

void make_noise_generator(noise_generator::ptr& out, uint32_t seed) {
  using namespace noise_generator;
  const uint8_t f = cpu_features;
  // Widest first: a CPU with AVX2 also has the narrower sets, so testing those earlier would hide
  // it.
  ng* g = (f & cpu_avx2)   ? create<avx2>()
          : (f & cpu_avx)  ? create<avx>()
          : (f & cpu_sse2) ? create<sse2>()
                           : create<generic>();
  // On failed allocation out ends up null, losing any generator it held.
  if (g) g->seed(seed);
  out.reset(g);
}

void make_noise_generator(noise_generator::ptr& out) { make_noise_generator(out, GetTickCount()); }
