/*
 * Computes a * b + c on single floats with one FMA3 instruction.
 */
#include <immintrin.h>

#include "dsp/kernels/tests/fir_family_emulation.h"

float fir_test::fused_multiply_add(float a, float b, float c) {
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}
