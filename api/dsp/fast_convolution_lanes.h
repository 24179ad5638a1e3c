// The overlap-save pass over W chunks at once, included by each form's translation unit so
// that each compiles it with its own instruction set. V is float (W = 1) or a GCC vector of
// W floats. Internal linkage only: no copy built for one set can be picked for another.
#pragma once
#include <cstring>

#include "dsp/fast_convolution.h"

namespace {
namespace fast_lanes {

// Forward, decimation in frequency: natural order in, bit-reversed order out. The stages
// from half-length `from` (0: F / 2) down to `last` (1: all of them).
template <class V, class S>
void forward(V* re, V* im, uint32_t F, const S* cs, const S* sn, uint32_t last = 1,
             uint32_t from = 0) {
  const uint32_t top = from ? from : F / 2;
  for (uint32_t h = top, stride = F / (2 * top); h >= last; h /= 2, stride *= 2) {
    for (uint32_t g = 0; g < F; g += 2 * h) {
      V* ar = re + g;
      V* ai = im + g;
      V* br = ar + h;
      V* bi = ai + h;
      for (uint32_t j = 0; j < h; ++j) {
        const S wr = cs[j * stride], wi = sn[j * stride];
        const V xr = ar[j], xi = ai[j], yr = br[j], yi = bi[j];
        ar[j] = xr + yr;
        ai[j] = xi + yi;
        const V dr = xr - yr, di = xi - yi;
        br[j] = dr * wr - di * wi;
        bi[j] = dr * wi + di * wr;
      }
    }
  }
}

// Inverse without the 1 / F, decimation in time: bit-reversed order in, natural out.
// The stages from half-length `first` on (1: all of them).
template <class V>
void inverse(V* re, V* im, uint32_t F, const float* cs, const float* sn, uint32_t first = 1) {
  for (uint32_t h = first, stride = F / (2 * first); h < F; h *= 2, stride /= 2) {
    for (uint32_t g = 0; g < F; g += 2 * h) {
      V* ar = re + g;
      V* ai = im + g;
      V* br = ar + h;
      V* bi = ai + h;
      for (uint32_t j = 0; j < h; ++j) {
        // The conjugate twiddle.
        const float wr = cs[j * stride], wi = sn[j * stride];
        const V yr0 = br[j], yi0 = bi[j];
        const V yr = yr0 * wr + yi0 * wi;
        const V yi = yi0 * wr - yr0 * wi;
        const V xr = ar[j], xi = ai[j];
        ar[j] = xr + yr;
        ai[j] = xi + yi;
        br[j] = xr - yr;
        bi[j] = xi - yi;
      }
    }
  }
}

// One butterfly of each transform, the arithmetic of forward and inverse above.
template <class V>
inline void forward_butterfly(V& xr, V& xi, V& yr, V& yi, float wr, float wi) {
  const V sr = xr + yr, si = xi + yi;
  const V dr = xr - yr, di = xi - yi;
  xr = sr;
  xi = si;
  yr = dr * wr - di * wi;
  yi = dr * wi + di * wr;
}

template <class V>
inline void inverse_butterfly(V& xr, V& xi, V& yr0, V& yi0, float wr, float wi) {
  const V yr = yr0 * wr + yi0 * wi;
  const V yi = yi0 * wr - yr0 * wi;
  const V sr = xr + yr, si = xi + yi, dr = xr - yr, di = xi - yi;
  xr = sr;
  xi = si;
  yr0 = dr;
  yi0 = di;
}

// The last two forward stages, the product with the taps' spectrum and the first two
// inverse stages, which all stay within groups of four points: one pass over the work
// instead of five, each value computed as the stages compute it.
template <class V>
void middle_stages(V* re, V* im, uint32_t F, const float* cs, const float* sn, const float* hr,
                   const float* hi) {
  const float w0r = cs[0], w0i = sn[0], w1r = cs[F / 4], w1i = sn[F / 4];
  for (uint32_t k = 0; k < F; k += 4) {
    V r0 = re[k], r1 = re[k + 1], r2 = re[k + 2], r3 = re[k + 3];
    V i0 = im[k], i1 = im[k + 1], i2 = im[k + 2], i3 = im[k + 3];
    forward_butterfly(r0, i0, r2, i2, w0r, w0i);
    forward_butterfly(r1, i1, r3, i3, w1r, w1i);
    forward_butterfly(r0, i0, r1, i1, w0r, w0i);
    forward_butterfly(r2, i2, r3, i3, w0r, w0i);
    V* const r[4] = {&r0, &r1, &r2, &r3};
    V* const i[4] = {&i0, &i1, &i2, &i3};
    for (uint32_t q = 0; q < 4; ++q) {
      const V xr = *r[q], xi = *i[q];
      *r[q] = xr * hr[k + q] - xi * hi[k + q];
      *i[q] = xr * hi[k + q] + xi * hr[k + q];
    }
    inverse_butterfly(r0, i0, r1, i1, w0r, w0i);
    inverse_butterfly(r2, i2, r3, i3, w0r, w0i);
    inverse_butterfly(r0, i0, r2, i2, w0r, w0i);
    inverse_butterfly(r1, i1, r3, i3, w1r, w1i);
    re[k] = r0, re[k + 1] = r1, re[k + 2] = r2, re[k + 3] = r3;
    im[k] = i0, im[k + 1] = i1, im[k + 2] = i2, im[k + 3] = i3;
  }
}

// The stages of forward from half-length F / 2 down to `last`, two at a time: stages h and
// h / 2 of a group of 2 h points touch the same four points j, j + h / 2, j + h and
// j + 3 h / 2, so one pass over the work does both, each value computed as forward does.
template <class V>
void forward_in_pairs(V* re, V* im, uint32_t F, const float* cs, const float* sn, uint32_t last) {
  uint32_t h = F / 2, stride = 1;
  for (; h / 2 >= last; h /= 4, stride *= 4) {
    const uint32_t q = h / 2;
    for (uint32_t g = 0; g < F; g += 2 * h) {
      V* r = re + g;
      V* i = im + g;
      for (uint32_t j = 0; j < q; ++j) {
        V ar = r[j], ai = i[j], br = r[j + q], bi = i[j + q];
        V cr = r[j + h], ci = i[j + h], dr = r[j + h + q], di = i[j + h + q];
        forward_butterfly(ar, ai, cr, ci, cs[j * stride], sn[j * stride]);
        forward_butterfly(br, bi, dr, di, cs[(j + q) * stride], sn[(j + q) * stride]);
        const float wr = cs[j * 2 * stride], wi = sn[j * 2 * stride];
        forward_butterfly(ar, ai, br, bi, wr, wi);
        forward_butterfly(cr, ci, dr, di, wr, wi);
        r[j] = ar, i[j] = ai, r[j + q] = br, i[j + q] = bi;
        r[j + h] = cr, i[j + h] = ci, r[j + h + q] = dr, i[j + h + q] = di;
      }
    }
  }
  if (h >= last) forward(re, im, F, cs, sn, last, h);
}

// The stages of inverse from half-length `first` on, two at a time likewise: stages h and
// 2 h of a group of 4 h points touch the four points j, j + h, j + 2 h and j + 3 h.
template <class V>
void inverse_in_pairs(V* re, V* im, uint32_t F, const float* cs, const float* sn, uint32_t first) {
  uint32_t h = first, stride = F / (2 * first);
  for (; 2 * h < F; h *= 4, stride /= 4) {
    const uint32_t half = stride / 2;
    for (uint32_t g = 0; g < F; g += 4 * h) {
      V* r = re + g;
      V* i = im + g;
      for (uint32_t j = 0; j < h; ++j) {
        V ar = r[j], ai = i[j], br = r[j + h], bi = i[j + h];
        V cr = r[j + 2 * h], ci = i[j + 2 * h], dr = r[j + 3 * h], di = i[j + 3 * h];
        const float wr = cs[j * stride], wi = sn[j * stride];
        inverse_butterfly(ar, ai, br, bi, wr, wi);
        inverse_butterfly(cr, ci, dr, di, wr, wi);
        inverse_butterfly(ar, ai, cr, ci, cs[j * half], sn[j * half]);
        inverse_butterfly(br, bi, dr, di, cs[(j + h) * half], sn[(j + h) * half]);
        r[j] = ar, i[j] = ai, r[j + h] = br, i[j + h] = bi;
        r[j + 2 * h] = cr, i[j + 2 * h] = ci, r[j + 3 * h] = dr, i[j + 3 * h] = di;
      }
    }
  }
  if (h < F) inverse(re, im, F, cs, sn, h);
}

// The chunks' gather and scatter, one value at a time: chunk l's have[l] inputs at src[l]
// to lane l, zeros after them; lane l's points first .. first + count[l] - 1 to dst[l]. The
// vector forms pass their own, which move blocks of W points between W chunks at once.
template <unsigned W>
struct scalar_transposes {
  static void gather(float* fr, float* fi, const float (*const* src)[2], const uint32_t* have,
                     uint32_t F) {
    for (unsigned l = 0; l < W; ++l) {
      const float (*x)[2] = src[l];
      uint32_t i = 0;
      for (; i < have[l]; ++i) {
        fr[i * W + l] = x[i][0];
        fi[i * W + l] = x[i][1];
      }
      for (; i < F; ++i) {
        fr[i * W + l] = 0.0f;
        fi[i * W + l] = 0.0f;
      }
    }
  }
  static void scatter(float (*const* dst)[2], const uint32_t* count, const float* fr,
                      const float* fi, uint32_t first) {
    for (unsigned l = 0; l < W; ++l)
      for (uint32_t i = 0; i < count[l]; ++i) {
        dst[l][i][0] = fr[(i + first) * W + l];
        dst[l][i][1] = fi[(i + first) * W + l];
      }
  }
};

template <class V, unsigned W, class Transposes = scalar_transposes<W>>
void run(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t count) {
  const uint32_t F = p.size, T = p.taps, S = p.step;
  V* re = reinterpret_cast<V*>(p.work);
  V* im = re + F;
  const float* fr = reinterpret_cast<const float*>(re);
  const float* fi = reinterpret_cast<const float*>(im);
  const float* cs = p.twiddles;
  const float* sn = p.twiddles + F / 2;
  const float* hr = p.spectrum;
  const float* hi = p.spectrum + F;
  for (uint64_t start = 0; start < count; start += uint64_t(S) * W) {
    // Chunk l: outputs[l] outputs from its inputs, zeros where the last chunk has fewer.
    uint32_t outputs[W], have[W];
    const float (*src[W])[2];
    float (*dst[W])[2];
    for (unsigned l = 0; l < W; ++l) {
      const uint64_t j = start + uint64_t(S) * l;
      outputs[l] = j >= count ? 0 : count - j < S ? uint32_t(count - j) : S;
      have[l] = outputs[l] ? outputs[l] + T - 1 : 0;
      src[l] = outputs[l] ? in + j : in;
      dst[l] = outputs[l] ? out + j : out;
    }
    Transposes::gather(reinterpret_cast<float*>(re), reinterpret_cast<float*>(im), src, have, F);
    forward_in_pairs(re, im, F, cs, sn, 4);
    middle_stages(re, im, F, cs, sn, hr, hi);
    inverse_in_pairs(re, im, F, cs, sn, 4);
    // Outputs only after every input of the pass was read, so out may be in.
    Transposes::scatter(dst, outputs, fr, fi, T - 1);
  }
}

}  // namespace fast_lanes
}  // namespace
