// The overlap-save pass over W chunks at once, included by each form's translation unit so
// that each compiles it with its own instruction set. V is float (W = 1) or a GCC vector of
// W floats. Internal linkage only: no copy built for one set can be picked for another.
#pragma once
#include <cstring>

#include "dsp/fast_convolution.h"

namespace {
namespace fast_lanes {

// Forward, decimation in frequency: natural order in, bit-reversed order out.
template <class V, class S>
void forward(V* re, V* im, uint32_t F, const S* cs, const S* sn) {
  for (uint32_t h = F / 2, stride = 1; h >= 1; h /= 2, stride *= 2) {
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
template <class V>
void inverse(V* re, V* im, uint32_t F, const float* cs, const float* sn) {
  for (uint32_t h = 1, stride = F / 2; h < F; h *= 2, stride /= 2) {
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
    forward(re, im, F, cs, sn);
    for (uint32_t k = 0; k < F; ++k) {
      const V xr = re[k], xi = im[k];
      re[k] = xr * hr[k] - xi * hi[k];
      im[k] = xr * hi[k] + xi * hr[k];
    }
    inverse(re, im, F, cs, sn);
    // Outputs only after every input of the pass was read, so out may be in.
    Transposes::scatter(dst, outputs, fr, fi, T - 1);
  }
}

}  // namespace fast_lanes
}  // namespace
