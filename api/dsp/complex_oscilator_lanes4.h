// The four-lane oscillator blocks, included only by the translation units of the 4-lane
// variants so that each compiles them with its own instruction set. Everything here has
// internal linkage: no copy built for one set can be picked by the linker for another.
#pragma once
#include <immintrin.h>

#include <cmath>

#include "dsp/complex_oscilator.h"

namespace complex_oscilator {
namespace {
namespace osc4 {

// plain and fused offer the same three operations, and the block templates take one as Rec for the
// recurrence and one as Rot for the rotation. Here each is written as a multiply followed by an
// add or subtract.
struct plain {
  // With C = cos(p) and N = cos(p + theta), K * N - C is cos(p + 2 theta), because cos(p) + cos(p
  // + 2 theta) = 2 cos(theta) cos(p + theta).
  static __m128d cos_ahead(__m128d K, __m128d N, __m128d C) {
    return _mm_sub_pd(_mm_mul_pd(K, N), C);
  }
  // (I c - Q s, Q c + I s) from x = (I, Q) pairs, cc = their cosines, qs_is = (Q s, I s).
  static __m128 rotate(__m128 x, __m128 cc, __m128 qs_is) {
    // addsub subtracts in the even places and adds in the odd ones. For x = (1, 2), c = 0 and s =
    // 1, qs_is is (2, 1) and the result is (-2, 1).
    return _mm_addsub_ps(_mm_mul_ps(x, cc), qs_is);
  }
  static __m128 real_part(__m128 I, __m128 c, __m128 qs) { return _mm_sub_ps(_mm_mul_ps(I, c), qs); }
};

#ifdef __FMA__
// The first product and the sum are rounded once, together; the second product, qs_is or qs,
// arrives already rounded. The type exists only in units built with FMA enabled, so the others
// cannot name it.
struct fused {
  static __m128d cos_ahead(__m128d K, __m128d N, __m128d C) { return _mm_fmsub_pd(K, N, C); }
  static __m128 rotate(__m128 x, __m128 cc, __m128 qs_is) { return _mm_fmaddsub_ps(x, cc, qs_is); }
  static __m128 real_part(__m128 I, __m128 c, __m128 qs) { return _mm_fmsub_ps(I, c, qs); }
};
#endif

// The tables in registers: lanes 0-1 and 2-3 of each.
struct recurrence {
  __m128d K, R, C0, C1, S0, S1, N0, N1;

  // lanes has only the alignment of double, hence the unaligned loads.
  explicit recurrence(const lanes<4>& st)
      : K(_mm_set1_pd(st.K)), R(_mm_set1_pd(st.R)),
        C0(_mm_loadu_pd(st.C)), C1(_mm_loadu_pd(st.C + 2)),
        S0(_mm_loadu_pd(st.S)), S1(_mm_loadu_pd(st.S + 2)),
        N0(_mm_loadu_pd(st.N)), N1(_mm_loadu_pd(st.N + 2)) {}

  // K and R are left out because advance never changes them. A block that ends without this call
  // would make the next one repeat the same phases.
  void store(lanes<4>& st) const {
    _mm_storeu_pd(st.C, C0);
    _mm_storeu_pd(st.C + 2, C1);
    _mm_storeu_pd(st.S, S0);
    _mm_storeu_pd(st.S + 2, S1);
    _mm_storeu_pd(st.N, N0);
    _mm_storeu_pd(st.N + 2, N1);
  }

  // Moves on by one step of four samples. The new sine comes from cos(p) - cos(p + 2 theta) = 2
  // sin(theta) sin(p + theta), so it needs the old C and must be computed before C is overwritten.
  // Lane 0 at f = 1/48 and phase 0: K = 1.732, R = 1, C = 1, N = 0.866; m = 0.5, S = (1 - 0.5) * 1
  // = 0.5 = sin(pi / 6), C = 0.866, N = 0.5.
  template <class Op>
  void advance() {
    const __m128d m0 = Op::cos_ahead(K, N0, C0), m1 = Op::cos_ahead(K, N1, C1);
    S0 = _mm_mul_pd(_mm_sub_pd(C0, m0), R);
    S1 = _mm_mul_pd(_mm_sub_pd(C1, m1), R);
    C0 = N0;
    C1 = N1;
    N0 = m0;
    N1 = m1;
  }

  // Each conversion leaves its two floats in the low half of a register; movelh joins the halves
  // in lane order.
  __m128 cos_f() const { return _mm_movelh_ps(_mm_cvtpd_ps(C0), _mm_cvtpd_ps(C1)); }
  __m128 sin_f() const { return _mm_movelh_ps(_mm_cvtpd_ps(S0), _mm_cvtpd_ps(S1)); }

  // A * table in double, rounded to nearest int32; a product at 2^31 or above saturates.
  static __m128i tone(__m128d a, __m128d t0, __m128d t1) {
    // The cap is exact in double. Without it, a product of 2^31 (amplitude 1 at cosine 1) would
    // convert to INT32_MIN and flip the peak's sign. Products below -2^31 need no cap, as the
    // conversion yields INT32_MIN for them anyway.
    const __m128d top = _mm_set1_pd(2147483647.0);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_min_pd(_mm_mul_pd(a, t0), top)),
                              _mm_cvtpd_epi32(_mm_min_pd(_mm_mul_pd(a, t1), top)));
  }
  // The step's four tone samples as interleaved int32 I/Q: samples 0-1, then 2-3.
  void tones(__m128d a, __m128i& lo, __m128i& hi) const {
    const __m128i ti = tone(a, C0, C1), tq = tone(a, S0, S1);
    lo = _mm_unpacklo_epi32(ti, tq);
    hi = _mm_unpackhi_epi32(ti, tq);
  }
};

template <class Rec, class Rot>
void shift(double frequency, lanes<4>& st, float (*dst)[2], const float (*src)[2], size_t count) {
  if (frequency == 0.0) {
    if (dst != src) detail::shift_at_zero(dst, src, count);
    return;
  }
  recurrence r(st);
  float* d = &dst[0][0];
  const float* s = &src[0][0];
  for (size_t b = 0; b < count / 4; ++b, d += 8, s += 8) {
    const __m128 c = r.cos_f(), sn = r.sin_f();
    // Both halves of the step are loaded before either is stored, so the loop also works when dst
    // equals src, as shift_in_place needs.
    const __m128 x0 = _mm_load_ps(s), x1 = _mm_load_ps(s + 4);
    const __m128 qi0 = _mm_shuffle_ps(x0, x0, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 qi1 = _mm_shuffle_ps(x1, x1, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 y0 = Rot::rotate(x0, _mm_unpacklo_ps(c, c), _mm_mul_ps(qi0, _mm_unpacklo_ps(sn, sn)));
    const __m128 y1 = Rot::rotate(x1, _mm_unpackhi_ps(c, c), _mm_mul_ps(qi1, _mm_unpackhi_ps(sn, sn)));
    _mm_store_ps(d, y0);
    _mm_store_ps(d + 4, y1);
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec, class Rot>
void shift_to_real(double frequency, lanes<4>& st, float* dst, const float (*src)[2], size_t count) {
  if (frequency == 0.0) return detail::shift_to_real_at_zero(dst, src, count);
  recurrence r(st);
  const float* s = &src[0][0];
  for (size_t b = 0; b < count / 4; ++b, dst += 4, s += 8) {
    const __m128 x0 = _mm_load_ps(s), x1 = _mm_load_ps(s + 4);
    const __m128 I = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 Q = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_store_ps(dst, Rot::real_part(I, r.cos_f(), _mm_mul_ps(Q, r.sin_f())));
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec>
void mix_real(double frequency, lanes<4>& st, float (*dst)[2], const float* src, size_t count) {
  if (frequency == 0.0) return detail::mix_real_at_zero(dst, src, count);
  recurrence r(st);
  float* d = &dst[0][0];
  for (size_t b = 0; b < count / 4; ++b, d += 8, src += 4) {
    const __m128 x = _mm_load_ps(src);
    const __m128 i = _mm_mul_ps(x, r.cos_f()), q = _mm_mul_ps(x, r.sin_f());
    _mm_store_ps(d, _mm_unpacklo_ps(i, q));
    _mm_store_ps(d + 4, _mm_unpackhi_ps(i, q));
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec>
void add_tone_int16(double frequency, lanes<4>& st, int16_t (*buffer)[2], size_t count,
                    float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int16_at_zero(buffer, count, amplitude);
  const __m128d a = _mm_set1_pd(double(amplitude * 32767.0f));
  recurrence r(st);
  __m128i* p = reinterpret_cast<__m128i*>(&buffer[0][0]);
  // One 128-bit register holds four int16 I/Q samples, so two recurrence steps fill the two
  // registers of an iteration.
  for (size_t b = 0; b < count / 8; ++b, p += 2) {
    __m128i t0, t1, t2, t3;
    r.tones(a, t0, t1);
    r.advance<Rec>();
    r.tones(a, t2, t3);
    r.advance<Rec>();
    // Saturates twice: the pack clamps the tone to int16, then the addition clamps the sum. A
    // sample of 30000 plus a tone of 10000 gives 32767.
    _mm_store_si128(p, _mm_adds_epi16(_mm_load_si128(p), _mm_packs_epi32(t0, t1)));
    _mm_store_si128(p + 1, _mm_adds_epi16(_mm_load_si128(p + 1), _mm_packs_epi32(t2, t3)));
  }
  r.store(st);
}

template <class Rec>
void add_tone_int32(double frequency, lanes<4>& st, int32_t (*buffer)[2], size_t count,
                    float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int32_at_zero(buffer, count, amplitude);
  const __m128d a = _mm_set1_pd(double(amplitude * 2147483648.0f));
  recurrence r(st);
  __m128i* p = reinterpret_cast<__m128i*>(&buffer[0][0]);
  for (size_t b = 0; b < count / 4; ++b, p += 2) {
    __m128i t0, t1;
    r.tones(a, t0, t1);
    r.advance<Rec>();
    // This addition wraps modulo 2^32, unlike the int16 one; only the tone itself is clamped, so
    // the caller's samples need headroom.
    _mm_store_si128(p, _mm_add_epi32(_mm_load_si128(p), t0));
    _mm_store_si128(p + 1, _mm_add_epi32(_mm_load_si128(p + 1), t1));
  }
  r.store(st);
}

inline void set_frequency(oscilator& o, lanes<4>& st, double f, bool reset_phase) {
  // After a block the stored tables describe the step not yet output, so lane 0 holds the phase of
  // the next sample. It has to be read before tune overwrites C and S; starting the new tables
  // from it keeps the tone continuous.
  const double phi = reset_phase ? 0.0 : std::atan2(st.S[0], st.C[0]);
  o.frequency = f;
  detail::tune(f, phi, true, 4, st.K, st.R, st.C, st.S, st.N);
}

}  // namespace osc4
}  // namespace
}  // namespace complex_oscilator
