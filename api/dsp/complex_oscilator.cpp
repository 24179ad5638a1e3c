/*
 * Multiplies samples by a complex tone, or adds the tone to them, without a sine or cosine call
 * per sample. Setting the frequency computes the constants and starting values of a cosine
 * recurrence; the processing methods then read the current cosine and sine from the shared state
 * and step it once per sample, so the phase carries over from one call to the next. A frequency of
 * zero bypasses the recurrence and leaves its state untouched. The factory at the end chooses
 * among the generic form and the vector forms by the processor's feature bits.
 */
#include "dsp/complex_oscilator.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dsp/cpu_features.h"

namespace complex_oscilator {

oscilator::~oscilator() = default;

namespace detail {

namespace {
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// k * pi / 24 for k = 0..15, as the double products k * (2 pi / 48).
constexpr double initial_angle[16] = {
    0.0,
    0.1308996938995747,
    0.2617993877991494,
    0.39269908169872414,
    0.5235987755982988,
    0.6544984694978735,
    0.7853981633974483,
    0.916297857297023,
    1.0471975511965976,
    1.1780972450961724,
    1.308996938995747,
    1.4398966328953218,
    1.5707963267948966,
    1.7016960206944711,
    1.832595714594046,
    1.9634954084936205,
};
}  // namespace

// Prepares the recurrence for lane_count samples per step. Theta is the phase advance of one step,
// C and S hold the current values of each lane, and N holds the cosines one step ahead. With one
// lane, f = 0.25 and phi = 0, theta is pi/2, so K is about 0, R is 0.5, C is 1, S is 0 and N is
// about 0.
void tune(double f, double phi, bool vector_rule, int lane_count, double& K, double& R,
          double* C, double* S, double* N) {
  const double lanes_d = double(lane_count);
  double g = f;
  // Where L*f is a whole multiple of one half, sin(theta) would be 0 and R infinite.
  if (vector_rule && std::fmod(lanes_d * f, 0.5) == 0.0) g = f + 1e-12;
  // With 8 lanes and f = 0.0625, L*f is 0.5, so g becomes f + 1e-12 and theta lands just beside
  // pi, where R is large but finite.
  const double omega = two_pi * g;
  const double theta = lanes_d * omega;
  K = 2.0 * std::cos(theta);
  // The scalar rule does not nudge f, so f = 0 reaches this point with a sine of 0; R is then set
  // to 0 instead of dividing by it.
  const bool no_sine = vector_rule ? std::fmod(theta, pi) == 0.0 : f == 0.0;
  R = no_sine ? 0.0 : 1.0 / (2.0 * std::sin(theta));
  for (int k = 0; k < lane_count; ++k) {
    const double kw = omega * double(k);
    C[k] = std::cos(kw + phi);
    S[k] = std::sin(kw + phi);
    N[k] = std::cos((theta + phi) + kw);
  }
}

// Gives the state for 1/48 of a cycle per sample at phase 0, taken from the table. The last index
// read is 2 * lane_count - 1, so the 16 entries allow at most 8 lanes.
void tune_initial(int lane_count, double& K, double& R, double* C, double* S, double* N) {
  const double theta = initial_angle[lane_count];
  K = 2.0 * std::cos(theta);
  R = 1.0 / (2.0 * std::sin(theta));
  for (int k = 0; k < lane_count; ++k) {
    C[k] = std::cos(initial_angle[k]);
    S[k] = std::sin(initial_angle[k]);
    N[k] = std::cos(initial_angle[lane_count + k]);
  }
}

// Converting an out-of-range double to int32_t is undefined in C++, so the limits are tested
// first. The lower test admits -2147483648.5, which truncates to INT32_MIN; a NaN fails both tests
// and also gives INT32_MIN.
int32_t truncate_to_int32(double x) {
  if (x >= 2147483648.0) return INT32_MAX;
  if (x > -2147483649.0) return int32_t(x);
  return INT32_MIN;
}

void mix_real_at_zero(float (*dst)[2], const float* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    dst[i][0] = src[i];
    dst[i][1] = 0.0f;
  }
}

// memcpy requires that the two blocks do not overlap; shift_in_place returns early at zero and
// does not come here.
void shift_at_zero(float (*dst)[2], const float (*src)[2], size_t count) {
  std::memcpy(dst, src, count * sizeof *dst);
}

void shift_to_real_at_zero(float* dst, const float (*src)[2], size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i][0];
}

void add_tone_int16_at_zero(int16_t (*buffer)[2], size_t count, float amplitude) {
  const uint16_t a = uint16_t(uint32_t(truncate_to_int32(amplitude * 32767.0f)));
  for (size_t i = 0; i < count; ++i) buffer[i][0] = int16_t(uint16_t(uint16_t(buffer[i][0]) + a));
}

void add_tone_int32_at_zero(int32_t (*buffer)[2], size_t count, float amplitude) {
  const uint32_t a = uint32_t(truncate_to_int32(amplitude * 2147483648.0f));
  for (size_t i = 0; i < count; ++i) buffer[i][0] = int32_t(uint32_t(buffer[i][0]) + a);
}

}  // namespace detail

namespace {
// One step of the recurrence: the cosine two samples ahead gives the next cosine and sine.
inline void advance(lanes<1>& st) {
  // With t the phase step, cos(w + 2t) = 2 cos t cos(w + t) - cos w gives m, and cos w - cos(w +
  // 2t) = 2 sin t sin(w + t) gives the new sine through R. The sine needs the old C, so it must be
  // computed before C is replaced.
  const double m = st.K * st.N[0] - st.C[0];
  st.S[0] = (st.C[0] - m) * st.R;
  st.C[0] = st.N[0];
  st.N[0] = m;
}
}  // namespace

generic::generic() { detail::tune_initial(1, st.K, st.R, st.C, st.S, st.N); }

void generic::set_frequency(double f, bool reset_phase) {
  samples_since_tuning = 0;
  // The state already belongs to the next sample, so its angle lets a new frequency continue
  // without a phase jump. It must be read before tune overwrites S and C.
  const double phi = reset_phase ? 0.0 : std::atan2(st.S[0], st.C[0]);
  frequency = f;
  detail::tune(f, phi, false, 1, st.K, st.R, st.C, st.S, st.N);
}

void generic::mix_real(float (*dst)[2], const float* src, size_t count) {
  if (frequency == 0.0) return detail::mix_real_at_zero(dst, src, count);
  in_tuning_spans(count, [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      const double x = src[i];
      dst[i][0] = float(x * st.C[0]);
      dst[i][1] = float(x * st.S[0]);
      advance(st);
    }
  });
}

// Each sample is read before it is written, so dst may be src.
void generic::rotate(float (*dst)[2], const float (*src)[2], size_t count) {
  in_tuning_spans(count, [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      const double I = src[i][0], Q = src[i][1];
      dst[i][0] = float(I * st.C[0] - Q * st.S[0]);
      dst[i][1] = float(Q * st.C[0] + I * st.S[0]);
      advance(st);
    }
  });
}

void generic::shift(float (*dst)[2], const float (*src)[2], size_t count) {
  if (frequency == 0.0) return detail::shift_at_zero(dst, src, count);
  rotate(dst, src, count);
}

void generic::shift_in_place(float (*buffer)[2], size_t count) {
  if (frequency == 0.0) return;
  rotate(buffer, buffer, count);
}

void generic::shift_to_real(float* dst, const float (*src)[2], size_t count) {
  if (frequency == 0.0) return detail::shift_to_real_at_zero(dst, src, count);
  in_tuning_spans(count, [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      dst[i] = float(double(src[i][0]) * st.C[0] - double(src[i][1]) * st.S[0]);
      advance(st);
    }
  });
}

void generic::add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int16_at_zero(buffer, count, amplitude);
  const double a = amplitude * 32767.0f;
  in_tuning_spans(count, [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      // Going through uint32_t keeps the low 16 bits of the truncated tone, and the unsigned
      // addition then wraps modulo 65,536 without signed overflow.
      const uint16_t ti = uint16_t(uint32_t(detail::truncate_to_int32(a * st.C[0])));
      const uint16_t tq = uint16_t(uint32_t(detail::truncate_to_int32(a * st.S[0])));
      buffer[i][0] = int16_t(uint16_t(uint16_t(buffer[i][0]) + ti));
      buffer[i][1] = int16_t(uint16_t(uint16_t(buffer[i][1]) + tq));
      advance(st);
    }
  });
}

void generic::add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int32_at_zero(buffer, count, amplitude);
  const double a = amplitude * 2147483648.0f;
  in_tuning_spans(count, [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      // A sum beyond the int32 range saturates rather than wrapping to the other sign.
      buffer[i][0] = detail::truncate_to_int32(double(buffer[i][0]) + a * st.C[0]);
      buffer[i][1] = detail::truncate_to_int32(double(buffer[i][1]) + a * st.S[0]);
      advance(st);
    }
  });
}

}  // namespace complex_oscilator

namespace {
// If memory runs out this returns null, which leaves the factory's output pointer empty instead of
// throwing, so callers have to check it.
template <typename T>
complex_oscilator::oscilator* create() {
  return new (std::nothrow) T();
}
}  // namespace

void make_complex_oscilator(std::unique_ptr<complex_oscilator::oscilator>& out) {
  using namespace complex_oscilator;
  // The first match wins, so the tests go from the most capable form down: a processor with AVX2
  // usually reports AVX and SSE3 as well.
  const uint8_t f = cpu_features;
  // FMA3 counts only together with AVX2 or AVX.
  if ((f & cpu_avx2) && (f & cpu_fma3)) out.reset(create<avx2_fma3>());
  else if (f & cpu_avx2) out.reset(create<avx2>());
  else if ((f & cpu_avx) && (f & cpu_fma3)) out.reset(create<avx_fma3>());
  else if (f & cpu_avx) out.reset(create<avx>());
  else if (f & cpu_sse3) out.reset(create<sse3>());
  else out.reset(create<generic>());
}

// Leaves p empty; a pointer that is already empty is accepted.
void delete_oscilator(std::unique_ptr<complex_oscilator::oscilator>& p) { p.reset(); }
