// Scalar emulations of the vector families' summation orders, lane by lane, for checking
// every member bit for bit.
#pragma once
#include <cstdint>

namespace fir_test {

enum class family_id { sse, avx, avx_fma3 };

// One output of the family's member for taps per phase t in the given mode
// (fir_kernels::mode_*), over the window x and branch h (F floats per sample).
void emulate_dot(family_id family, unsigned mode, const float* x, const float* h, float* out,
                 unsigned F, uint64_t t);

// a * b + c with one rounding; built for FMA3, so call it only where FMA3 runs.
float fused_multiply_add(float a, float b, float c);

// Whether the avx_fma3 selectors hand this cell to the avx member.
bool avx_fma3_uses_avx_member(unsigned F, unsigned mode, uint64_t t);

}  // namespace fir_test
