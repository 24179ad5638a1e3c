// The eight-lane oscillator blocks, included only by the translation units of the 8-lane
// variants (AVX2, AVX2 with FMA3). Internal linkage, as for the four-lane blocks.
#pragma once
#include <immintrin.h>

#include <cmath>

#include "dsp/complex_oscilator.h"

namespace complex_oscilator {
namespace {
namespace osc8 {

struct plain {
  static __m256d cos_ahead(__m256d K, __m256d N, __m256d C) {
    return _mm256_sub_pd(_mm256_mul_pd(K, N), C);
  }
  static __m256 rotate(__m256 x, __m256 cc, __m256 qs_is) {
    return _mm256_addsub_ps(_mm256_mul_ps(x, cc), qs_is);
  }
  static __m256 real_part(__m256 I, __m256 c, __m256 qs) {
    return _mm256_sub_ps(_mm256_mul_ps(I, c), qs);
  }
};

#ifdef __FMA__
// Same interface as plain, with the first product left unrounded until the sum. A template
// instantiated with it can differ from the plain one in the last bits.
struct fused {
  static __m256d cos_ahead(__m256d K, __m256d N, __m256d C) { return _mm256_fmsub_pd(K, N, C); }
  static __m256 rotate(__m256 x, __m256 cc, __m256 qs_is) {
    return _mm256_fmaddsub_ps(x, cc, qs_is);
  }
  static __m256 real_part(__m256 I, __m256 c, __m256 qs) { return _mm256_fmsub_ps(I, c, qs); }
};
#endif

// The cast leaves the upper half undefined; the insert then fills it with hi.
inline __m256 join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
// (t0, t0, t1, t1, t2, t2, t3, t3) from the four floats of t.
inline __m256 pairs(__m128 t) { return join(_mm_unpacklo_ps(t, t), _mm_unpackhi_ps(t, t)); }

// The tables in registers: lanes 0-3 and 4-7 of each.
struct recurrence {
  __m256d K, R, C0, C1, S0, S1, N0, N1;

  // Unaligned loads, because the doubles in lanes guarantee no 32-byte alignment.
  explicit recurrence(const lanes<8>& st)
      : K(_mm256_set1_pd(st.K)), R(_mm256_set1_pd(st.R)),
        C0(_mm256_loadu_pd(st.C)), C1(_mm256_loadu_pd(st.C + 4)),
        S0(_mm256_loadu_pd(st.S)), S1(_mm256_loadu_pd(st.S + 4)),
        N0(_mm256_loadu_pd(st.N)), N1(_mm256_loadu_pd(st.N + 4)) {}

  // Writes back only what advance changes. The next block, and a retune that keeps the phase, both
  // continue from these values.
  void store(lanes<8>& st) const {
    _mm256_storeu_pd(st.C, C0);
    _mm256_storeu_pd(st.C + 4, C1);
    _mm256_storeu_pd(st.S, S0);
    _mm256_storeu_pd(st.S + 4, S1);
    _mm256_storeu_pd(st.N, N0);
    _mm256_storeu_pd(st.N + 4, N1);
  }

  // One step of eight samples; S is taken from the old C and the new m before the shift C = N, N =
  // m. Lane 0 at f = 1/48 and phase 0: K = 1, R = 0.577, C = 1, N = 0.5; m = 1 * 0.5 - 1 = -0.5, S
  // = (1 + 0.5) * 0.577 = 0.866 = sin(pi / 3), C = 0.5, N = -0.5.
  template <class Op>
  void advance() {
    const __m256d m0 = Op::cos_ahead(K, N0, C0), m1 = Op::cos_ahead(K, N1, C1);
    S0 = _mm256_mul_pd(_mm256_sub_pd(C0, m0), R);
    S1 = _mm256_mul_pd(_mm256_sub_pd(C1, m1), R);
    C0 = N0;
    C1 = N1;
    N0 = m0;
    N1 = m1;
  }

  // The recurrence stays in double and only these copies are narrowed to float, so the narrowing
  // error never feeds back into the state.
  __m128 cos_lo() const { return _mm256_cvtpd_ps(C0); }
  __m128 cos_hi() const { return _mm256_cvtpd_ps(C1); }
  __m128 sin_lo() const { return _mm256_cvtpd_ps(S0); }
  __m128 sin_hi() const { return _mm256_cvtpd_ps(S1); }
  __m256 cos_f() const { return join(cos_lo(), cos_hi()); }
  __m256 sin_f() const { return join(sin_lo(), sin_hi()); }

  // A * table in float, rounded to nearest int32; a product at 2^31 or above saturates
  // (the conversion alone would give INT32_MIN there).
  static __m256i tone(__m256 a, __m256 t) {
    const __m256 x = _mm256_mul_ps(a, t);
    // 2^31 - 1 has no float form, so the test is against 2^31 itself. At x = 2^31 the conversion
    // gives 0x80000000 and the mask is all ones; the exclusive or turns that into 0x7FFFFFFF.
    // Where the mask is zero the converted value passes unchanged.
    const __m256 over = _mm256_cmp_ps(x, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
    return _mm256_xor_si256(_mm256_cvtps_epi32(x), _mm256_castps_si256(over));
  }
  // The step's eight tone samples as interleaved int32 I/Q: samples 0-3, then 4-7.
  void tones(__m256 a, __m256i& lo, __m256i& hi) const {
    // The product is formed in float, unlike in the four-lane blocks, so it has 24 significant
    // bits: near full int32 scale the tone moves in steps of 128.
    const __m256i ti = tone(a, cos_f()), tq = tone(a, sin_f());
    const __m256i l = _mm256_unpacklo_epi32(ti, tq);  // samples 0 1 | 4 5
    const __m256i h = _mm256_unpackhi_epi32(ti, tq);  // samples 2 3 | 6 7
    // The unpacks work within 128-bit halves; 0x20 joins the two low halves into samples 0 to 3,
    // and 0x31 the two high ones into 4 to 7.
    lo = _mm256_permute2x128_si256(l, h, 0x20);
    hi = _mm256_permute2x128_si256(l, h, 0x31);
  }
};

template <class Rec, class Rot>
void shift(double frequency, lanes<8>& st, float (*dst)[2], const float (*src)[2], size_t count) {
  if (frequency == 0.0) {
    // Without rotation the in-place form already holds its result, so only distinct buffers need
    // the call.
    if (dst != src) detail::shift_at_zero(dst, src, count);
    return;
  }
  recurrence r(st);
  float* d = &dst[0][0];
  const float* s = &src[0][0];
  for (size_t b = 0; b < count / 8; ++b, d += 16, s += 16) {
    // The tables are taken as 128-bit halves because pairs needs lanes 0 to 3 together. A 256-bit
    // unpack of the joined register would give lanes 0 0 1 1 4 4 5 5, which do not match samples 0
    // to 3 in x0.
    const __m128 clo = r.cos_lo(), chi = r.cos_hi(), slo = r.sin_lo(), shi = r.sin_hi();
    const __m256 x0 = _mm256_load_ps(s), x1 = _mm256_load_ps(s + 8);
    const __m256 qi0 = _mm256_permute_ps(x0, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 qi1 = _mm256_permute_ps(x1, _MM_SHUFFLE(2, 3, 0, 1));
    _mm256_store_ps(d, Rot::rotate(x0, pairs(clo), _mm256_mul_ps(qi0, pairs(slo))));
    _mm256_store_ps(d + 8, Rot::rotate(x1, pairs(chi), _mm256_mul_ps(qi1, pairs(shi))));
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec, class Rot>
void shift_to_real(double frequency, lanes<8>& st, float* dst, const float (*src)[2], size_t count) {
  if (frequency == 0.0) return detail::shift_to_real_at_zero(dst, src, count);
  recurrence r(st);
  const float* s = &src[0][0];
  for (size_t b = 0; b < count / 8; ++b, dst += 8, s += 16) {
    const __m256 x0 = _mm256_load_ps(s), x1 = _mm256_load_ps(s + 8);
    const __m256 a = _mm256_permute2f128_ps(x0, x1, 0x20);  // samples 0 1 | 4 5
    const __m256 b2 = _mm256_permute2f128_ps(x0, x1, 0x31); // samples 2 3 | 6 7
    const __m256 I = _mm256_shuffle_ps(a, b2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 Q = _mm256_shuffle_ps(a, b2, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_store_ps(dst, Rot::real_part(I, r.cos_f(), _mm256_mul_ps(Q, r.sin_f())));
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec>
void mix_real(double frequency, lanes<8>& st, float (*dst)[2], const float* src, size_t count) {
  if (frequency == 0.0) return detail::mix_real_at_zero(dst, src, count);
  recurrence r(st);
  float* d = &dst[0][0];
  for (size_t b = 0; b < count / 8; ++b, d += 16, src += 8) {
    const __m256 x = _mm256_load_ps(src);
    const __m256 i = _mm256_mul_ps(x, r.cos_f()), q = _mm256_mul_ps(x, r.sin_f());
    const __m256 lo = _mm256_unpacklo_ps(i, q);  // samples 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(i, q);  // samples 2 3 | 6 7
    // Puts the interleaved samples back in memory order: 0 to 3 here, 4 to 7 in the next store.
    _mm256_store_ps(d, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_store_ps(d + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    r.advance<Rec>();
  }
  r.store(st);
}

template <class Rec>
void add_tone_int16(double frequency, lanes<8>& st, int16_t (*buffer)[2], size_t count,
                    float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int16_at_zero(buffer, count, amplitude);
  const __m256 a = _mm256_set1_ps(amplitude * 32767.0f);
  recurrence r(st);
  __m256i* p = reinterpret_cast<__m256i*>(&buffer[0][0]);
  // An iteration covers 16 samples, two recurrence steps, which is why the contract asks for a
  // multiple of 16; a remainder would get no tone.
  for (size_t b = 0; b < count / 16; ++b, p += 2) {
    __m256i t0, t1, t2, t3;
    r.tones(a, t0, t1);
    r.advance<Rec>();
    r.tones(a, t2, t3);
    r.advance<Rec>();
    // The pack works within 128-bit halves; the permute puts the samples back in order.
    const __m256i v0 = _mm256_permute4x64_epi64(_mm256_packs_epi32(t0, t1), _MM_SHUFFLE(3, 1, 2, 0));
    // In pairs of samples, the pack yields 8-9, 12-13, 10-11, 14-15; taking the 64-bit parts 0, 2,
    // 1, 3 restores 8 to 15.
    const __m256i v1 = _mm256_permute4x64_epi64(_mm256_packs_epi32(t2, t3), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_store_si256(p, _mm256_adds_epi16(_mm256_load_si256(p), v0));
    _mm256_store_si256(p + 1, _mm256_adds_epi16(_mm256_load_si256(p + 1), v1));
  }
  r.store(st);
}

template <class Rec>
void add_tone_int32(double frequency, lanes<8>& st, int32_t (*buffer)[2], size_t count,
                    float amplitude) {
  if (frequency == 0.0) return detail::add_tone_int32_at_zero(buffer, count, amplitude);
  // Scaling by 2^31 is exact in float, so amplitude 1 reaches 2^31 at the peak and relies on the
  // saturation in tone.
  const __m256 a = _mm256_set1_ps(amplitude * 2147483648.0f);
  recurrence r(st);
  __m256i* p = reinterpret_cast<__m256i*>(&buffer[0][0]);
  for (size_t b = 0; b < count / 8; ++b, p += 2) {
    __m256i t0, t1;
    r.tones(a, t0, t1);
    r.advance<Rec>();
    // The sum wraps on overflow; the saturation covers the tone alone.
    _mm256_store_si256(p, _mm256_add_epi32(_mm256_load_si256(p), t0));
    _mm256_store_si256(p + 1, _mm256_add_epi32(_mm256_load_si256(p + 1), t1));
  }
  r.store(st);
}

inline void set_frequency(oscilator& o, lanes<8>& st, double f, bool reset_phase) {
  // Lane 0 of the stored step is the next sample to be output, so its angle is where the new
  // tables must begin. tune overwrites S and C, hence the read comes first.
  const double phi = reset_phase ? 0.0 : std::atan2(st.S[0], st.C[0]);
  // Keeps f as given, since the block operations compare it with exactly 0.0; the nudge of the
  // vector rule (the `true` below) applies only to the tables.
  o.frequency = f;
  detail::tune(f, phi, true, 8, st.K, st.R, st.C, st.S, st.N);
}

}  // namespace osc8
}  // namespace
}  // namespace complex_oscilator
