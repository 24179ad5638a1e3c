// The vector discriminator's arithmetic, written once over a lane type (4 floats for SSE
// and SSE3, 8 for AVX) so that every vector form runs the same operations in the same order.
// Internal linkage: each translation unit keeps the copy built for its own instruction set.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace {
namespace fm_lanes {

constexpr float f32(uint32_t bits) { return std::bit_cast<float>(bits); }

constexpr float pi = f32(0x40490FDB);
constexpr float pi_2 = f32(0x3FC90FDB);
constexpr float pi_4 = f32(0x3F490FDB);
constexpr float tan_3pi_8 = f32(0x401A827A);
constexpr float tan_pi_8 = f32(0x3ED413CD);
constexpr float tiny = f32(0x0554AD2E);  // 1e-35
constexpr float c0 = f32(0x3DA4F0D1), c1 = f32(0x3E0E1B85), c2 = f32(0x3E4C925F), c3 = f32(0x3EAAAA2A);

struct lanes4 {
  using V = __m128;
  static V set(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V and_(V a, V b) { return _mm_and_ps(a, b); }
  static V andnot(V mask, V b) { return _mm_andnot_ps(mask, b); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  static V xor_(V a, V b) { return _mm_xor_ps(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
  static V eq(V a, V b) { return _mm_cmpeq_ps(a, b); }
};

#ifdef __AVX__
struct lanes8 {
  using V = __m256;
  static V set(float x) { return _mm256_set1_ps(x); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V div(V a, V b) { return _mm256_div_ps(a, b); }
  static V and_(V a, V b) { return _mm256_and_ps(a, b); }
  static V andnot(V mask, V b) { return _mm256_andnot_ps(mask, b); }
  static V or_(V a, V b) { return _mm256_or_ps(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_ps(a, b); }
  static V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static V eq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
};
#endif

// Calls body(k, x, p) for every whole step of Step samples from sample k: x points to the
// step's samples, p to their predecessors (the carried sample first, then the stream).
// *last becomes in[n-1].
template <int Step, class Body>
void for_each_step(const float (*in)[2], size_t n, float (*last)[2], Body body) {
  if (n == 0) return;
  const float* x = &in[0][0];
  float first[2 * Step];
  first[0] = (*last)[0];
  first[1] = (*last)[1];
  (*last)[0] = in[n - 1][0];
  (*last)[1] = in[n - 1][1];
  for (size_t k = 0; k + Step <= n; k += Step) {
    if (k == 0)
      for (int i = 0; i < 2 * Step - 2; ++i) first[2 + i] = x[i];
    body(k, x + 2 * k, k ? x + 2 * k - 2 : first);
  }
}

// The largest of the lanes' running maxima (all at least 0).
inline float largest(const float* v, int count) {
  float top = 0.0f;
  for (int i = 0; i < count; ++i) top = v[i] > top ? v[i] : top;
  return top;
}

inline void store_levels(float top, float total, size_t n, float* peak, float* rms) {
  _mm_store_ss(peak, _mm_sqrt_ss(_mm_set_ss(top)));
  // The low 32 bits of n; an empty block has no level, not NaN.
  *rms = 0.0f;
  if (uint32_t(n)) _mm_store_ss(rms, _mm_sqrt_ss(_mm_set_ss(total / float(uint32_t(n)))));
}

// The four-lane meters' result: lane j summed samples j, j+4, ...
inline void finish_levels4(__m128 sum, __m128 largest_m, size_t n, float* peak, float* rms) {
  float s[4], l[4];
  _mm_storeu_ps(s, sum);
  _mm_storeu_ps(l, largest_m);
  store_levels(largest(l, 4), (s[0] + s[2]) + (s[1] + s[3]), n, peak, rms);
}

// The two-argument arctangent of (im, re): Cephes' single-precision range reduction and
// polynomial, then the quadrant rule, every case computed and chosen by masks.
template <class L>
typename L::V atan2(typename L::V im, typename L::V re) {
  using V = typename L::V;
  const V zero = L::set(0.0f), sign_bit = L::set(-0.0f), one = L::set(1.0f);
  const V re_zero = L::eq(re, zero);
  const V r = L::div(im, L::add(re, L::and_(re_zero, L::set(pi_2))));
  const V sign = L::and_(r, sign_bit);
  const V z0 = L::andnot(sign_bit, r);
  const V big = L::gt(z0, L::set(tan_3pi_8));
  const V mid = L::andnot(big, L::gt(z0, L::set(tan_pi_8)));
  const V z_big = L::div(L::set(-1.0f), L::add(z0, L::set(tiny)));
  const V z_mid = L::div(L::sub(z0, one), L::add(z0, one));
  const V z = L::or_(L::and_(big, z_big), L::or_(L::and_(mid, z_mid), L::andnot(L::or_(big, mid), z0)));
  const V offset = L::or_(L::and_(big, L::set(pi_2)), L::and_(mid, L::set(pi_4)));
  const V w = L::mul(z, z);
  V q = L::sub(L::mul(L::set(c0), w), L::set(c1));
  q = L::add(L::mul(q, w), L::set(c2));
  q = L::sub(L::mul(q, w), L::set(c3));
  q = L::add(L::mul(L::mul(q, w), z), z);
  const V alpha = L::xor_(L::add(q, offset), sign);

  const V re_pos = L::gt(re, zero), re_neg = L::lt(re, zero);
  const V im_pos = L::gt(im, zero), im_neg = L::lt(im, zero), im_zero = L::eq(im, zero);
  const V when_re_pos = L::andnot(im_zero, alpha);
  const V when_re_neg = L::or_(L::and_(im_pos, L::add(alpha, L::set(pi))),
                               L::or_(L::and_(im_neg, L::sub(alpha, L::set(pi))), L::and_(im_zero, L::set(pi))));
  const V when_re_zero = L::or_(L::and_(im_pos, L::set(pi_2)), L::and_(im_neg, L::set(-pi_2)));
  return L::or_(L::and_(re_pos, when_re_pos),
                L::or_(L::and_(re_neg, when_re_neg), L::and_(re_zero, when_re_zero)));
}

}  // namespace fm_lanes
}  // namespace
