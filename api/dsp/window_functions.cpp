/*
 * Computes window values from closed formulas. make_window picks a generator from a table by type
 * number; the named generators wrap their formula in a lambda w(n) and hand it to fill_window,
 * which decides the indices, the output order and the count returned. Formulas are evaluated at
 * indices 0 to h-1 only and mirrored from there, so a whole window is symmetric to the last bit.
 * No state is kept between calls, and out must have room for the returned count.
 */
#include "dsp/window_functions.h"

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// Runs w at the indices that the mode asks for and stores each value once as float.
template <class W>
uint32_t fill_window(float* out, uint32_t N, uint32_t mode, W w) {
  // Rounds up so that an odd window keeps its centre: N = 5 gives h = 3, N = 4 gives h = 2. N = 0
  // gives h = 0 and nothing is written.
  const uint32_t h = (N + 1) / 2;
  switch (mode) {
    case window_first_half:
      for (uint32_t i = 0; i < h; ++i) out[i] = static_cast<float>(w(double(i)));
      return h;
    case window_second_half:
      // For N = 5 this stores w(2), w(1), w(0).
      for (uint32_t k = 0; k < h; ++k) out[k] = static_cast<float>(w(double(h - 1 - k)));
      return h;
    case window_whole:
      for (uint32_t i = 0; i < h; ++i) {
        const float v = static_cast<float>(w(double(i)));
        out[i] = v;
        // With odd N the last pass has N - 1 - i equal to i, so the centre is written twice with
        // the same v (N = 5 at i = 2).
        out[N - 1 - i] = v;
      }
      return N;
    default:
      return 0;
  }
}

// theta = 2 pi n / (N - 1). A one-point window is its own centre, where theta is pi.
double theta(double n, uint32_t N) { return N > 1 ? 2.0 * pi * n / double(N - 1) : pi; }

// n / (N - 1), the position along the window; 0.5 for the centre of a one-point window.
double position(double n, uint32_t N) { return N > 1 ? n / double(N - 1) : 0.5; }

}  // namespace

// The slope would reach zero half a step outside the window, so the edge value is 1/N: N = 4 gives
// 0.25, 0.75, 0.75, 0.25. Nothing divides by N - 1, so N = 1 needs no special case and gives 1.
uint32_t make_triangular_window(float* out, uint32_t N, uint32_t mode) {
  const double n_total = N;
  return fill_window(out, N, mode, [&](double n) {
    return (n_total / 2.0 - std::fabs(n - (n_total - 1.0) / 2.0)) * 2.0 / n_total;
  });
}

// Half a sine period over the window: 0 at the edge, and sin(pi / 2) = 1 for a one-point window.
uint32_t make_sine_window(float* out, uint32_t N, uint32_t mode) {
  return fill_window(out, N, mode, [&](double n) { return std::sin(pi * position(n, N)); });
}

// The edge stays above zero at 0.54 - 0.46 = 0.08; at the centre the cosine is -1 and the value is
// 1.
uint32_t make_hamming_window(float* out, uint32_t N, uint32_t mode) {
  return fill_window(out, N, mode,
                     [&](double n) { return 0.54 - 0.46 * std::cos(theta(n, N)); });
}

// Whatever alpha is, the terms cancel at the edge and add up to 1 at the centre, up to rounding.
// With alpha = 0.16 the weights are 0.42, 0.5 and 0.08.
uint32_t make_blackman_window(float* out, uint32_t N, uint32_t mode, double alpha) {
  return fill_window(out, N, mode, [&](double n) {
    const double t = theta(n, N);
    return (1.0 - alpha) / 2.0 - 0.5 * std::cos(t) + (alpha / 2.0) * std::cos(2.0 * t);
  });
}

uint32_t make_hann_window(float* out, uint32_t N, uint32_t mode) {
  return fill_window(out, N, mode,
                     [&](double n) { return 0.5 * (1.0 - std::cos(theta(n, N))); });
}

uint32_t make_lanczos_window(float* out, uint32_t N, uint32_t mode) {
  return fill_window(out, N, mode, [&](double n) {
    const double x = (2.0 * position(n, N) - 1.0) * pi;
    // The exact comparison works because position gives exactly 0.5 at the centre of an odd or
    // one-point window, where the quotient would be 0 / 0. Even windows have no sample there.
    return x == 0.0 ? 1.0 : std::sin(x) / x;
  });
}

uint32_t make_gaussian_window(float* out, uint32_t N, uint32_t mode, double sigma) {
  // Both the centre index and the half width, so sigma is a fraction of the half width. With sigma
  // = 0.4 the edge has r = -2.5 and the value exp(-3.125), about 0.044.
  const double c = N > 1 ? double(N - 1) / 2.0 : 0.0;
  return fill_window(out, N, mode, [&](double n) {
    // A one-point window would otherwise compute 0 / 0.
    if (c == 0.0) return 1.0;
    const double r = (n - c) / (sigma * c);
    return std::exp(-0.5 * r * r);
  });
}

// Edge 0.62 - 0.24 - 0.38 = 0, centre 0.62 + 0.38 = 1.
uint32_t make_bartlett_hann_window(float* out, uint32_t N, uint32_t mode) {
  return fill_window(out, N, mode, [&](double n) {
    return 0.62 - 0.48 * std::fabs(position(n, N) - 0.5) - 0.38 * std::cos(theta(n, N));
  });
}

namespace {
template <size_t K>
uint32_t cosine_sum_window(float* out, uint32_t N, uint32_t mode, const double (&a)[K]) {
  // The signs sit in the coefficients, so terms are only added. At the edge every cosine is 1 and
  // the result is the plain sum of a; at the centre the odd terms change sign.
  return fill_window(out, N, mode, [&](double n) {
    const double t = theta(n, N);
    double v = a[0];
    for (size_t k = 1; k < K; ++k) v += a[k] * std::cos(double(k) * t);
    return v;
  });
}
}  // namespace

uint32_t make_nuttall_window(float* out, uint32_t N, uint32_t mode) {
  static constexpr double a[] = {0.355768, -0.487396, 0.144232, -0.012604};
  return cosine_sum_window(out, N, mode, a);
}

uint32_t make_blackman_harris_window(float* out, uint32_t N, uint32_t mode) {
  // The edge sum is 0.00006, not zero.
  static constexpr double a[] = {0.35875, -0.48829, 0.14128, -0.01168};
  return cosine_sum_window(out, N, mode, a);
}

uint32_t make_blackman_nuttall_window(float* out, uint32_t N, uint32_t mode) {
  static constexpr double a[] = {0.3635819, -0.4891775, 0.1365995, -0.0106411};
  return cosine_sum_window(out, N, mode, a);
}

uint32_t make_flat_top_window(float* out, uint32_t N, uint32_t mode) {
  // Not normalised: the centre value is 4.64.
  static constexpr double a[] = {1.0, -1.93, 1.29, -0.388, 0.032};
  return cosine_sum_window(out, N, mode, a);
}

uint32_t make_window(const double params[2], float* out, uint32_t N, uint32_t mode, int32_t type) {
  using generator = uint32_t (*)(const double*, float*, uint32_t, uint32_t);
  // Indexed by type, so the entries must stay in the order of the window type numbers. Only types
  // 4 and 7 read params, p[0] and p[1] respectively.
  static constexpr generator generators[window_type_last + 1] = {
      [](const double*, float* o, uint32_t n, uint32_t m) -> uint32_t {
        // Type 0 bypasses fill_window and has to work out the count itself.
        const uint32_t count = m == window_whole ? n : (n + 1) / 2;
        for (uint32_t i = 0; i < count; ++i) o[i] = 0.0f;
        return count;
      },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_triangular_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_sine_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_hamming_window(o, n, m); },
      [](const double* p, float* o, uint32_t n, uint32_t m) { return make_blackman_window(o, n, m, p[0]); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_hann_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_lanczos_window(o, n, m); },
      [](const double* p, float* o, uint32_t n, uint32_t m) { return make_gaussian_window(o, n, m, p[1]); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_bartlett_hann_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_nuttall_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_blackman_harris_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_blackman_nuttall_window(o, n, m); },
      [](const double*, float* o, uint32_t n, uint32_t m) { return make_flat_top_window(o, n, m); },
  };
  if (type < 0 || type > window_type_last) return 0;
  return generators[type](params, out, N, mode);
}
