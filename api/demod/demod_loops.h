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

template <bool double_threshold>
inline void pilot_pll_loop(demod_loop_state* state, float (*out)[2], const float (*pilot)[2],
                           const float (*sub)[2], const float* sum, uint64_t n) {
  loop_registers r(state);
  for (uint64_t i = 0; i < n; ++i) {
    float s, k;
    loop_sincos(r.phi, &s, &k);
    out[i][0] = sum[i];
    // The broadcast subcarrier is sin(2 psi) for a pilot sin(psi), while phi locks to the
    // pilot's cosine phase psi - pi/2: the difference is minus twice the imaginary part of
    // the subcarrier turned by -2 phi (the real part would be its quadrature, silence).
    out[i][1] = (2.0f * k * s * sub[i][0] - (k * k - s * s) * sub[i][1]) * 2.0f;
    r.step<double_threshold>(pilot[i][0], pilot[i][1], s, k, nullptr);
  }
  r.store(state);
}

}  // namespace
