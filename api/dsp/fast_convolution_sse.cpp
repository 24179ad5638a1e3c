// The four-lane form: one 128-bit vector holds the same point of four chunks.
#include "dsp/fast_convolution_lanes.h"

namespace fast_convolution_forms {

typedef float lanes4 __attribute__((vector_size(16)));

void run_sse(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<lanes4, 4>(p, out, in, n);
}

}  // namespace fast_convolution_forms
