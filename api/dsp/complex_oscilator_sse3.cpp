// The sse3 variant of the complex oscillator: four lanes in 128-bit SSE3 code.
#include "dsp/complex_oscilator_lanes4.h"

namespace complex_oscilator {

// Four lanes at the default 1/48 give theta = 4 * 2 pi / 48 = pi / 6, so K = 1.732 and R = 1; the
// tables and the frequency member agree from the start.
sse3::sse3() { detail::tune_initial(4, st.K, st.R, st.C, st.S, st.N); }
void sse3::set_frequency(double f, bool reset_phase) {
  // Opens a new interval of 2^16 samples. in_tuning_spans depends on it: after its own call to
  // this method it needs room above 0 to make progress.
  samples_since_tuning = 0;
  osc4::set_frequency(*this, st, f, reset_phase);
}

// Spans begin at multiples of 8 samples when the caller keeps to the count contract, so src + at,
// 32 bytes per 8 floats, suits the aligned loads.
void sse3::mix_real(float (*dst)[2], const float* src, size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::mix_real<osc4::plain>(frequency, st, dst + at, src + at, n);
  });
}
void sse3::shift(float (*dst)[2], const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::shift<osc4::plain, osc4::plain>(frequency, st, dst + at, src + at, n);
  });
}
// Equal pointers are allowed in osc4::shift, which loads a whole step before storing it.
void sse3::shift_in_place(float (*buffer)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::shift<osc4::plain, osc4::plain>(frequency, st, buffer + at, buffer + at, n);
  });
}
void sse3::shift_to_real(float* dst, const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::shift_to_real<osc4::plain, osc4::plain>(frequency, st, dst + at, src + at, n);
  });
}
void sse3::add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::add_tone_int16<osc4::plain>(frequency, st, buffer + at, n, amplitude);
  });
}
void sse3::add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    osc4::add_tone_int32<osc4::plain>(frequency, st, buffer + at, n, amplitude);
  });
}

}  // namespace complex_oscilator
