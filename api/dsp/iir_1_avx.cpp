// The smoothers' block loops compiled for the AVX encoding (same scalar arithmetic, no
// fused multiply-add: the results equal the portable ones bit for bit).
#include "dsp/iir_1_blocks.h"

namespace iir_1_blocks {
const table<1> avx_real = make_table<1>();
const table<2> avx_complex = make_table<2>();
}  // namespace iir_1_blocks
