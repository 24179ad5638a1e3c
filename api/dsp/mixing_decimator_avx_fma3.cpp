// The AVX form of the mixing decimator: four taps (eight floats) per load, four outputs at
// a time, reduced together and rotated by phasors kept in double. The 64-bit build sums
// x (re, re) and x (im, im) apart and joins them once per output; the 32-bit build, with
// eight vector registers, keeps one sum per output of x (re, re) + swapped x (-im, im).
#include <immintrin.h>

#include "dsp/mixing_decimator.h"

namespace mixing_decimator_forms {
namespace {

constexpr unsigned group = 4;  // outputs reduced and rotated together

// (a.re - b.im, a.im + b.re) per complex slot: the complex product's two halves joined.
inline __m256 join_halves(__m256 a, __m256 b) {
  return _mm256_addsub_ps(a, _mm256_permute_ps(b, _MM_SHUFFLE(2, 3, 0, 1)));
}

// y x p per complex slot.
inline __m256 rotate(__m256 y, __m256 p) {
  const __m256 swapped = _mm256_permute_ps(y, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_fmaddsub_ps(y, _mm256_moveldup_ps(p), _mm256_mul_ps(swapped, _mm256_movehdup_ps(p)));
}

// p x s per complex slot, in double.
inline __m256d turn(__m256d p, __m256d s_re, __m256d s_im) {
  return _mm256_fmaddsub_pd(p, s_re, _mm256_mul_pd(_mm256_permute_pd(p, 0x5), s_im));
}

// The group's four outputs from one sum register each (two complex partial sums per half):
// summed across, rotated by their phasors (complex doubles, two per register) and stored.
inline void store_group(float* out, __m256 c0, __m256 c1, __m256 c2, __m256 c3, __m256d p01, __m256d p23) {
  const __m256 s02 = _mm256_add_ps(_mm256_permute2f128_ps(c0, c2, 0x20), _mm256_permute2f128_ps(c0, c2, 0x31));
  const __m256 s13 = _mm256_add_ps(_mm256_permute2f128_ps(c1, c3, 0x20), _mm256_permute2f128_ps(c1, c3, 0x31));
  // s02 = (o0 x, o0 y | o2 x, o2 y), s13 likewise: x + y per output, in order.
  const __m256 y = _mm256_add_ps(_mm256_shuffle_ps(s02, s13, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm256_shuffle_ps(s02, s13, _MM_SHUFFLE(3, 2, 3, 2)));
  const __m256 ph = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(p01)), _mm256_cvtpd_ps(p23), 1);
  _mm256_storeu_ps(out, rotate(y, ph));
}

}  // namespace

uint64_t avx_fma3(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im) {
  const uint64_t T = d->T, M = d->M, quads = T / 4;
  const float* const gr = d->g_re;
#if defined(__x86_64__)
  const float* const gi = d->g_im;
#else
  const float* const gm = d->g_im_signed;
#endif
  const float* const x = &in[0][0];
  uint64_t e = uint64_t(d->phase), n = 0;

  // Phasors of the group's outputs, two complex doubles per register, and the turn of a
  // whole group.
  double p[2 * group];
  p[0] = re;
  p[1] = im;
  for (unsigned i = 1; i < group; ++i) {
    p[2 * i] = p[2 * i - 2] * d->step_re - p[2 * i - 1] * d->step_im;
    p[2 * i + 1] = p[2 * i - 2] * d->step_im + p[2 * i - 1] * d->step_re;
  }
  double s_re = 1.0, s_im = 0.0;
  for (unsigned i = 0; i < group; ++i) {
    const double r = s_re * d->step_re - s_im * d->step_im;
    s_im = s_re * d->step_im + s_im * d->step_re;
    s_re = r;
  }
  const __m256d turn_re = _mm256_set1_pd(s_re), turn_im = _mm256_set1_pd(s_im);
  __m256d p01 = _mm256_loadu_pd(p);
  __m256d p23 = _mm256_loadu_pd(p + 4);

  while (e + (group - 1) * M < count) {
    const float* w = x + 2 * e;
    const uint64_t stride = 2 * M;
#if defined(__x86_64__)
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (uint64_t q = 0; q < quads; ++q) {
      const __m256 tr = _mm256_load_ps(gr + 8 * q), ti = _mm256_load_ps(gi + 8 * q);
      const __m256 v0 = _mm256_loadu_ps(w + 8 * q);
      const __m256 v1 = _mm256_loadu_ps(w + stride + 8 * q);
      const __m256 v2 = _mm256_loadu_ps(w + 2 * stride + 8 * q);
      const __m256 v3 = _mm256_loadu_ps(w + 3 * stride + 8 * q);
      a0 = _mm256_fmadd_ps(v0, tr, a0);
      b0 = _mm256_fmadd_ps(v0, ti, b0);
      a1 = _mm256_fmadd_ps(v1, tr, a1);
      b1 = _mm256_fmadd_ps(v1, ti, b1);
      a2 = _mm256_fmadd_ps(v2, tr, a2);
      b2 = _mm256_fmadd_ps(v2, ti, b2);
      a3 = _mm256_fmadd_ps(v3, tr, a3);
      b3 = _mm256_fmadd_ps(v3, ti, b3);
    }
    // Outputs 0 and 2 share the registers' halves, then 1 and 3: one sum per output.
    store_group(&out[n][0], join_halves(a0, b0), join_halves(a1, b1), join_halves(a2, b2), join_halves(a3, b3),
                p01, p23);
#else
    // Eight registers: one sum per output, x (re, re) + swapped x (-im, im) per load.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (uint64_t q = 0; q < quads; ++q) {
      const float* r = gr + 8 * q;
      const float* i = gm + 8 * q;
      __m256 v = _mm256_loadu_ps(w + 8 * q);
      a0 = _mm256_fmadd_ps(v, _mm256_load_ps(r), a0);
      a0 = _mm256_fmadd_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), _mm256_load_ps(i), a0);
      v = _mm256_loadu_ps(w + stride + 8 * q);
      a1 = _mm256_fmadd_ps(v, _mm256_load_ps(r), a1);
      a1 = _mm256_fmadd_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), _mm256_load_ps(i), a1);
      v = _mm256_loadu_ps(w + 2 * stride + 8 * q);
      a2 = _mm256_fmadd_ps(v, _mm256_load_ps(r), a2);
      a2 = _mm256_fmadd_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), _mm256_load_ps(i), a2);
      v = _mm256_loadu_ps(w + 3 * stride + 8 * q);
      a3 = _mm256_fmadd_ps(v, _mm256_load_ps(r), a3);
      a3 = _mm256_fmadd_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), _mm256_load_ps(i), a3);
    }
    store_group(&out[n][0], a0, a1, a2, a3, p01, p23);
#endif
    p01 = turn(p01, turn_re, turn_im);
    p23 = turn(p23, turn_re, turn_im);
    e += group * M;
    n += group;
  }

  // The last outputs of the call one at a time, from the first phasor of the next group.
  double tail[2];
  _mm_storeu_pd(tail, _mm256_castpd256_pd128(p01));
  d->phase = int64_t(e);
  return n + portable(d, out + n, in, count, tail[0], tail[1]);
}

}  // namespace mixing_decimator_forms
