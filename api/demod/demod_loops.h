// The two phase-locked loops, written once and compiled into each form's own translation
// unit. Everything here has internal linkage and calls only compiler built-ins, so no copy
// built for one instruction set can stand in for another at link time.
#pragma once
#include <cstdint>

#include "demod/demod_kernels.h"

namespace {

// The portable form compares the power with 1e-30 in double precision, the vector forms
// with the nearest float; that is the only difference between them.
template <bool double_threshold>
inline bool has_power(float P) {
  if constexpr (double_threshold) return double(P) >= 1e-30;
  else return P >= 1e-30f;
}

// sin and cos of phi in float arithmetic alone, to about an ulp: the quadrant q nearest
// phi 2/pi, the rest reduced by pi/2 in three parts (q P1 is exact while |q| < 2^16), and
// polynomials on [-pi/4, pi/4]. The loops run it once per sample on their serial path,
// where a library call costs several times as much. Beyond 10^5 (never within one block)
// the library takes over.
inline void loop_sincos(float phi, float* s_out, float* c_out) {
  if (!(phi < 1e5f && phi > -1e5f)) {
    *s_out = __builtin_sinf(phi);
    *c_out = __builtin_cosf(phi);
    return;
  }
  const float shifter = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
  const float q = (phi * 0.636619772f + shifter) - shifter;
  const float r = ((phi - q * 1.5703125f) - q * 4.83751297e-4f) - q * 7.54978995e-8f;
  const float z = r * r;
  const float s = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
  const float c = 1.0f - 0.5f * z +
                  z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
  switch (int32_t(q) & 3) {
    case 0: *s_out = s; *c_out = c; break;
    case 1: *s_out = c; *c_out = -s; break;
    case 2: *s_out = -s; *c_out = -c; break;
    default: *s_out = -c; *c_out = s; break;
  }
}

struct loop_registers {
  float phi, lambda, alpha, c, e, w, Kp, Ki, w_min, w_max;

  explicit loop_registers(const demod_loop_state* s)
      : phi(s->phi), lambda(s->lambda), alpha(s->alpha), c(s->c), e(s->e), w(s->w),
        Kp(double(s->lambda) >= 0.1 ? s->Kp_l : s->Kp_u),
        Ki(double(s->lambda) >= 0.1 ? s->Ki_l : s->Ki_u), w_min(s->w_min), w_max(s->w_max) {}

  // One step on the sample (I, Q) with s = sin(phi), k = cos(phi); returns it turned by -phi.
  template <bool double_threshold>
  inline void step(float I, float Q, float s, float k, float* turned) {
    const float Ir = I * k + Q * s;
    const float Qr = Q * k - I * s;
    const float II = Ir * Ir, QQ = Qr * Qr;
    const float P = II + QQ;
    if (has_power<double_threshold>(P)) {
      lambda = alpha * (II - QQ) / P + c * lambda;
      e = Ir * Qr / P;
    }
    w = w + Ki * e;
    if (w < w_min) w = w_min;
    else if (w > w_max) w = w_max;
    phi = phi + (Kp * e + w);
    if (turned) {
      turned[0] = Ir;
      turned[1] = Qr;
    }
  }

  void store(demod_loop_state* s) const {
    const float two_pi = 6.2831855f;
    s->e = __builtin_fmodf(e, two_pi);
    s->w = __builtin_fmodf(w, two_pi);
    s->phi = __builtin_fmodf(phi, two_pi);
    s->lambda = lambda;
  }
};

template <bool double_threshold>
inline void carrier_pll_loop(demod_loop_state* state, float (*io)[2], uint64_t n) {
  loop_registers r(state);
  for (uint64_t i = 0; i < n; ++i) {
    float s, k;
    loop_sincos(r.phi, &s, &k);
    r.step<double_threshold>(io[i][0], io[i][1], s, k, io[i]);
  }
  r.store(state);
}

// The pilot loop needs the pilot's phase only doubled: with (c2, s2) = e^(j 2 phi), the
// pilot turned by -phi gives Ir Qr = IQ c2 + (Q^2 - I^2) s2 / 2 and Ir^2 - Qr^2 =
// (I^2 - Q^2) c2 + 2 IQ s2, over the turn-free power I^2 + Q^2. Between two samples phi
// moves by d = Kp e + w, a few hundredths of a radian (the pilot's at most 0.023), so e^(j 2 phi) is turned by
// 2 d with short series instead of a sine and cosine on the loop's serial path; it is taken
// afresh from phi every pilot_reseed samples (and after a larger step), which holds the
// turned value to a few units in the last place of the computed one.
constexpr uint64_t pilot_reseed = 64;

inline void doubled_phase(float phi, float* c2, float* s2) {
  float s, k;
  loop_sincos(phi, &s, &k);
  *c2 = k * k - s * s;
  *s2 = 2.0f * k * s;
}

template <bool double_threshold>
inline void pilot_pll_loop(demod_loop_state* state, float (*out)[2], const float (*pilot)[2],
                           const float (*sub)[2], const float* sum, uint64_t n) {
  loop_registers r(state);
  float c2 = 1.0f, s2 = 0.0f;
  bool fresh = true;
  for (uint64_t i = 0; i < n; ++i) {
    if (fresh || i % pilot_reseed == 0) doubled_phase(r.phi, &c2, &s2);
    out[i][0] = sum[i];
    // The broadcast subcarrier is sin(2 psi) for a pilot sin(psi), while phi locks to the
    // pilot's cosine phase psi - pi/2: the difference is minus twice the imaginary part of
    // the subcarrier turned by -2 phi (the real part would be its quadrature, silence).
    out[i][1] = (s2 * sub[i][0] - c2 * sub[i][1]) * 2.0f;
    const float I = pilot[i][0], Q = pilot[i][1];
    const float II = I * I, QQ = Q * Q, IQ = I * Q;
    const float P = II + QQ;
    if (has_power<double_threshold>(P)) {
      // Weights of the doubled phase, ready before it is known.
      const float inverse = 1.0f / P;
      const float lc = (II - QQ) * inverse, ls = 2.0f * IQ * inverse;
      const float ec = IQ * inverse, es = 0.5f * (QQ - II) * inverse;
      r.lambda = r.alpha * (lc * c2 + ls * s2) + r.c * r.lambda;
      r.e = ec * c2 + es * s2;
    }
    r.w = r.w + r.Ki * r.e;
    if (r.w < r.w_min) r.w = r.w_min;
    else if (r.w > r.w_max) r.w = r.w_max;
    const float d = r.Kp * r.e + r.w;
    r.phi = r.phi + d;
    const float t = 2.0f * d, t2 = t * t;
    fresh = !(t2 < 0.015625f);  // the series hold to float precision for |2 d| below 1/8
    const float cm = t2 * (-0.5f + t2 * 4.16666679e-2f);  // cos - 1
    const float sn = t + t * t2 * (-1.66666672e-1f + t2 * 8.33333377e-3f);
    const float nc = (c2 + c2 * cm) - s2 * sn;
    const float ns = (s2 + s2 * cm) + c2 * sn;
    c2 = nc;
    s2 = ns;
  }
  r.store(state);
}

}  // namespace
