// The eight-lane form: one 256-bit vector holds the same point of eight chunks.
#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

typedef float lanes8 __attribute__((vector_size(32)));

void run_avx(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes8, 8>(p, out, in, n);
}

}  // namespace fast_convolution_forms
