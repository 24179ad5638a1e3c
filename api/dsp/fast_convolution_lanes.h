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

// The chunks' gather and scatter in the portable way, one value at a time; the vector forms
// pass a transposing one for passes whose W chunks are all whole.
struct scalar_transposes {
  static constexpr bool whole_passes = false;
};

template <class V, unsigned W, class Transposes = scalar_transposes>
void run(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t count) {
  const uint32_t F = p.size, T = p.taps, S = p.step;
  V* re = reinterpret_cast<V*>(p.work);
  V* im = re + F;
  float* fr = reinterpret_cast<float*>(re);
  float* fi = reinterpret_cast<float*>(im);
  const float* cs = p.twiddles;
  const float* sn = p.twiddles + F / 2;
  const float* hr = p.spectrum;
  const float* hi = p.spectrum + F;
  for (uint64_t start = 0; start < count; start += uint64_t(S) * W) {
    // A whole pass reads F inputs and writes S outputs per chunk: the vector form moves
    // them between the chunks and the lanes in blocks of W points.
    const bool whole = Transposes::whole_passes && count - start >= uint64_t(S) * W;
    uint64_t outputs[W];
    if (whole) {
      for (unsigned l = 0; l < W; ++l) outputs[l] = S;
      if constexpr (Transposes::whole_passes) Transposes::gather(fr, fi, in + start, S, F);
    } else {
      for (unsigned l = 0; l < W; ++l) {
        const uint64_t j = start + uint64_t(S) * l;
        outputs[l] = j >= count ? 0 : count - j < S ? count - j : S;
        // The chunk's inputs, then zeros where the last chunk has fewer.
        const uint64_t n = outputs[l] ? outputs[l] + T - 1 : 0;
        const float (*x)[2] = in + j;
        uint32_t i = 0;
        for (; i < n; ++i) {
          fr[i * W + l] = x[i][0];
          fi[i * W + l] = x[i][1];
        }
        for (; i < F; ++i) {
          fr[i * W + l] = 0.0f;
          fi[i * W + l] = 0.0f;
        }
      }
    }
    forward(re, im, F, cs, sn);
    for (uint32_t k = 0; k < F; ++k) {
      const V xr = re[k], xi = im[k];
      re[k] = xr * hr[k] - xi * hi[k];
      im[k] = xr * hi[k] + xi * hr[k];
    }
    inverse(re, im, F, cs, sn);
    // Outputs only after every input of the pass was read, so out may be in.
    if (whole) {
      if constexpr (Transposes::whole_passes) Transposes::scatter(out + start, fr, fi, S, T - 1, F);
      continue;
    }
    for (unsigned l = 0; l < W; ++l) {
      float (*y)[2] = out + start + uint64_t(S) * l;
      for (uint64_t i = 0; i < outputs[l]; ++i) {
        y[i][0] = fr[(i + T - 1) * W + l];
        y[i][1] = fi[(i + T - 1) * W + l];
      }
    }
  }
}

}  // namespace fast_lanes
}  // namespace
