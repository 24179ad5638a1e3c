// The sizing rules the demodulator shares between its output resampler and the FM stereo
// decoder. Everything is counted in 64 bits and clamped, so no rate or block size can
// wrap a length to a small filter or buffer.
#pragma once
#include <cstdint>

namespace demod_sizes {

inline constexpr uint32_t audio_rate = 48000;
inline constexpr uint64_t min_output_pairs = 19200;  // 0.4 s of audio per block at most
inline constexpr uint64_t decoder_delay = 128;  // multiplex samples against the pilot path
inline constexpr uint64_t max_total_taps = uint64_t(1) << 20;
inline constexpr double pi = 3.141592653589793;

// The smallest L, M with input_rate x L = 48,000 x M.
struct rational {
  uint64_t L, M;
};
rational rational_to_audio(uint32_t input_rate);

// Taps per phase of a low-pass at `cutoff` Hz running at L x input_rate: 0.415 / (cutoff
// over the tap rate) x 48, rounded, divided by L, rounded up to a multiple of 8, at least
// 8, and at most what keeps the whole filter within max_total_taps.
uint64_t taps_per_phase(double cutoff, uint64_t L, uint32_t input_rate);

// a + b and ceil(a x b / c), saturating at the largest count (which no allocation meets).
inline uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t ceil_mul_div(uint64_t a, uint64_t b, uint64_t c) {
  if (b != 0 && a > UINT64_MAX / b) return UINT64_MAX;
  return a * b / c + (a * b % c != 0);
}

}  // namespace demod_sizes
