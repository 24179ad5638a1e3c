/*
 * Replays in scalar code the order in which the SSE, AVX and FMA3 members of the FIR grid add
 * their products, so that one output can be compared bit for bit. emulate_dot picks the family,
 * then sse_dot or avx_dot spreads the products over partial sums and folds the lanes to one real
 * or one I/Q output. The fused variant runs FMA3 code and needs a processor that has it.
 */
#include "dsp/kernels/tests/fir_family_emulation.h"

#include "dsp/fir_kernels.h"

namespace fir_test {
namespace {

// The taps a member of this taps case computes: t for the general case, 4 for the 4 case.
uint64_t member_taps(uint64_t t) {
  const unsigned c = fir_kernels::taps_case_of(t);
  // Case 0 is the general one. Case 24 is the 4-tap one, which also takes lengths without a cell
  // of their own: t = 6 computes 4 taps.
  return c == 0 ? t : c == 24 ? 4 : t;
}

void sse_dot(const float* x, const float* h, float* out, unsigned F, uint64_t t) {
  const bool general = t > 96;
  const uint64_t taps = member_taps(t);
  // A group is 4 floats, so t = 100 gives 25 real or 50 complex groups. Dividing by 4 first drops
  // a general remainder of fewer than 4 taps.
  const uint64_t groups = F == 1 ? (general ? t / 4 : taps / 4) : (general ? 2 * (t / 4) : taps / 2);
  float A[4] = {0, 0, 0, 0}, B[4] = {0, 0, 0, 0};
  for (uint64_t g = 0; g < groups; ++g)
    for (int l = 0; l < 4; ++l) {
      const float p = h[4 * g + l] * x[4 * g + l];
      if (g % 2 == 0)
        A[l] = A[l] + p;
      else
        B[l] = B[l] + p;
    }
  float S[4];
  for (int l = 0; l < 4; ++l) S[l] = A[l] + B[l];
  if (F == 1) {
    out[0] = (S[0] + S[2]) + (S[1] + S[3]);
  } else {
    out[0] = S[0] + S[2];
    out[1] = S[1] + S[3];
  }
}

struct lanes {
  float v[8];
};

struct avx_order {
  bool fused;
  float acc(float s, float x, float c) const { return fused ? fused_multiply_add(x, c, s) : s + x * c; }
  // s = s + P(x, c) over 8 lanes.
  void acc8(lanes& s, const float* x, const float* c) const {
    for (int l = 0; l < 8; ++l) s.v[l] = acc(s.v[l], x[l], c[l]);
  }
  static lanes product(const float* x, const float* c) {
    lanes p;
    for (int l = 0; l < 8; ++l) p.v[l] = x[l] * c[l];
    return p;
  }
  static lanes add(const lanes& a, const lanes& b) {
    lanes r;
    for (int l = 0; l < 8; ++l) r.v[l] = a.v[l] + b.v[l];
    return r;
  }
  static void fold(const lanes& T, float F[4]) {
    for (int l = 0; l < 4; ++l) F[l] = T.v[l] + T.v[l + 4];
  }
};

void avx_dot(bool fused, unsigned mode, const float* x, const float* h, float* out, unsigned F,
             uint64_t t) {
  const avx_order o{fused};
  const lanes zero = {};
  float Fold[4];
  if (t > 96) {
    lanes S0 = zero, S1 = zero, S2 = zero;
    uint64_t k = 0;
    if (F == 1) {
      for (; k + 32 <= t; k += 32) {
        o.acc8(S0, x + k, h + k);
        o.acc8(S1, x + k + 8, h + k + 8);
        o.acc8(S2, x + k + 16, h + k + 16);
        o.acc8(S0, x + k + 24, h + k + 24);
      }
      for (; k + 8 <= t; k += 8) o.acc8(S0, x + k, h + k);
      avx_order::fold(avx_order::add(avx_order::add(S0, S1), S2), Fold);
      // For t = 108 the blocks end at tap 96, one vector takes taps 96 to 103, and taps 104 to 107
      // land here with two roundings, whatever the value of fused.
      if (k + 4 <= t)
        for (int l = 0; l < 4; ++l) Fold[l] = Fold[l] + x[k + l] * h[k + l];
    } else {
      for (; k + 32 <= t; k += 32) {
        lanes* sums[8] = {&S0, &S1, &S2, &S0, &S1, &S2, &S0, &S1};
        for (int v = 0; v < 8; ++v) o.acc8(*sums[v], x + 2 * k + 8 * v, h + 2 * k + 8 * v);
      }
      for (; k + 8 <= t; k += 8) {
        o.acc8(S0, x + 2 * k, h + 2 * k);
        o.acc8(S1, x + 2 * k + 8, h + 2 * k + 8);
      }
      if (k + 4 <= t) o.acc8(S0, x + 2 * k, h + 2 * k);
      avx_order::fold(avx_order::add(avx_order::add(S0, S1), S2), Fold);
    }
  } else {
    const uint64_t taps = member_taps(t);
    const unsigned n = unsigned(F == 1 ? taps / 8 : taps / 4);
    const bool two_sums = F == 2 && mode == fir_kernels::mode_decimate &&
                          (taps == 20 || taps == 24 || taps == 28);
    lanes S[3];
    bool started[3] = {false, false, false};
    for (unsigned v = 0; v < n; ++v) {
      // Complex vectors 3, 4, 5 go to sums 2, 0, 1. With two sums, 20 taps put vectors 0, 2, 4 in
      // the first and 1, 3 in the second.
      const unsigned k = two_sums ? v % 2 : F == 1 ? v % 3 : (v < 3 ? v : (v + 2) % 3);
      if (!started[k]) {
        // Starting from the product keeps a -0, which adding to a zero sum would turn into +0.
        S[k] = avx_order::product(x + 8 * v, h + 8 * v);
        started[k] = true;
      } else {
        o.acc8(S[k], x + 8 * v, h + 8 * v);
      }
    }
    if (n > 0) {
      lanes T = S[0];
      // A sum that was not started holds no values and must stay out of the total.
      if (started[1]) T = avx_order::add(T, S[1]);
      if (started[2]) T = avx_order::add(T, S[2]);
      avx_order::fold(T, Fold);
      if (F == 1 && taps % 8 == 4)
        for (int l = 0; l < 4; ++l) Fold[l] = o.acc(Fold[l], x[taps - 4 + l], h[taps - 4 + l]);
    } else {
      // The 4 case: the one 4-lane product, fused into a zero sum by avx_fma3.
      for (int l = 0; l < 4; ++l) Fold[l] = fused ? fused_multiply_add(x[l], h[l], 0.0f) : x[l] * h[l];
    }
  }
  if (F == 1) {
    out[0] = (Fold[0] + Fold[2]) + (Fold[1] + Fold[3]);
  } else {
    out[0] = Fold[0] + Fold[2];
    out[1] = Fold[1] + Fold[3];
  }
}

}  // namespace

// Real 8, 16 and 24 taps and complex 4, 8 and 12 give each product vector its own sum, so there is
// nothing to fuse. Complex 16-tap decimation does add its fourth vector to a running sum, and as
// an avx member it does so with two roundings.
bool avx_fma3_uses_avx_member(unsigned F, unsigned mode, uint64_t t) {
  const unsigned c = fir_kernels::taps_case_of(t);
  const uint64_t taps = c == 0 ? 0 : member_taps(t);
  if (F == 1) return taps == 24 || taps == 8 || (taps == 16 && mode != fir_kernels::mode_decimate);
  return taps == 12 || taps == 8 || taps == 4 || (taps == 16 && mode == fir_kernels::mode_decimate);
}

void emulate_dot(family_id family, unsigned mode, const float* x, const float* h, float* out,
                 unsigned F, uint64_t t) {
  switch (family) {
    case family_id::sse:
      sse_dot(x, h, out, F, t);
      return;
    case family_id::avx:
      avx_dot(false, mode, x, h, out, F, t);
      return;
    case family_id::avx_fma3:
      avx_dot(!avx_fma3_uses_avx_member(F, mode, t), mode, x, h, out, F, t);
      return;
  }
}

}  // namespace fir_test
