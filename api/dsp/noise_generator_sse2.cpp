// The 16-lane noise generator in SSE2 code.
#include "dsp/noise_generator_lanes16.h"

namespace noise_generator {

void sse2::fill_int32(int32_t* dst, size_t count, uint32_t shift) {
  lanes16::fill_int32(lanes, dst, count, shift);
}
void sse2::fill_int16(int16_t* dst, size_t count, uint32_t shift) {
  lanes16::fill_int16(lanes, dst, count, shift);
}

}  // namespace noise_generator
