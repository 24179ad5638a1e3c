// The avx2_fma3 variant of the complex oscillator: avx2 with fused multiply-add in the
// recurrence (not in shift_to_real) and in the rotation; tuning is avx2's.
#include "dsp/complex_oscilator_lanes8.h"

namespace complex_oscilator {

// The lambda reads frequency and st when a span starts, after any rebuild. That rebuild goes
// through the virtual set_frequency, which this class inherits from avx2.
void avx2_fma3::mix_real(float (*dst)[2], const float* src, size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::mix_real<osc8::fused>(frequency, st, dst + at, src + at, n);
  });
}
// With counts that are multiples of 8, as the contract asks, `at` is one too, since 2^16 is; dst +
// at and src + at then stay aligned to 32 bytes.
void avx2_fma3::shift(float (*dst)[2], const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift<osc8::fused, osc8::fused>(frequency, st, dst + at, src + at, n);
  });
}
void avx2_fma3::shift_in_place(float (*buffer)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift<osc8::fused, osc8::fused>(frequency, st, buffer + at, buffer + at, n);
  });
}
// The first template argument picks the recurrence, the second the rotation. Fusing the first as
// well would round the tables differently and could change the last bits of the output.
void avx2_fma3::shift_to_real(float* dst, const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift_to_real<osc8::plain, osc8::fused>(frequency, st, dst + at, src + at, n);
  });
}
void avx2_fma3::add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::add_tone_int16<osc8::fused>(frequency, st, buffer + at, n, amplitude);
  });
}
void avx2_fma3::add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::add_tone_int32<osc8::fused>(frequency, st, buffer + at, n, amplitude);
  });
}

}  // namespace complex_oscilator
