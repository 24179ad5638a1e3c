// The avx2 variant of the complex oscillator: eight lanes in 256-bit AVX2 code.
#include "dsp/complex_oscilator_lanes8.h"

namespace complex_oscilator {

// The tables match the default frequency of 1/48, so the object is ready without a call to
// set_frequency: theta = 8 * 2 pi / 48 = pi / 3, which gives K = 1 and R = 0.577.
avx2::avx2() { detail::tune_initial(8, st.K, st.R, st.C, st.S, st.N); }
void avx2::set_frequency(double f, bool reset_phase) {
  // The count has to restart here. in_tuning_spans calls this method once the count reaches 2^16;
  // left at that value, the room would stay 0 and the loop there would never advance.
  samples_since_tuning = 0;
  osc8::set_frequency(*this, st, f, reset_phase);
}

void avx2::mix_real(float (*dst)[2], const float* src, size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::mix_real<osc8::plain>(frequency, st, dst + at, src + at, n);
  });
}
void avx2::shift(float (*dst)[2], const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift<osc8::plain, osc8::plain>(frequency, st, dst + at, src + at, n);
  });
}
// One pointer serves as source and destination, by which osc8::shift knows at frequency 0 that
// there is nothing to copy.
void avx2::shift_in_place(float (*buffer)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift<osc8::plain, osc8::plain>(frequency, st, buffer + at, buffer + at, n);
  });
}
void avx2::shift_to_real(float* dst, const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::shift_to_real<osc8::plain, osc8::plain>(frequency, st, dst + at, src + at, n);
  });
}
void avx2::add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::add_tone_int16<osc8::plain>(frequency, st, buffer + at, n, amplitude);
  });
}
void avx2::add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc8::add_tone_int32<osc8::plain>(frequency, st, buffer + at, n, amplitude);
  });
}

}  // namespace complex_oscilator
