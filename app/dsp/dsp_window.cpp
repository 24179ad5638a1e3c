/*
 * Computes a symmetric window by evaluating its formula for the first half only, edge to centre,
 * and mirroring where the mode asks for it. The values are unscaled, so a caller that needs unit
 * sum normalises them itself. Arguments are checked before anything is written, and out needs room
 * for N values in whole mode and ceil(N/2) in the half modes.
 */
#include "dsp/dsp_window.h"

#include <cmath>

uint32_t MakeWindow(const double params[2], uint32_t type, double* out, uint32_t N,
                    uint32_t mode) {
  if (N == 0 || type >= kWindowTypeCount) return 0;
  if (mode != kWindowFirstHalf && mode != kWindowSecondHalf && mode != kWindowWhole) return 0;
  const uint32_t H = (N + 1) / 2;
  const double pi = 3.14159265358979323846;
  // A one-point window is its centre value; the formulas below would divide by N - 1 = 0.
  const double nm1 = N > 1 ? double(N - 1) : 1.0;
  const double x_step = 2.0 * pi / nm1;
  const double half_span = (double(N) - 1.0) / 2.0;
  const double alpha_half = (1.0 - params[0]) / 2.0;
  const double gauss_scale = 1.0 / (params[1] * half_span);
  const double tri_half = double(N) / 2.0, tri_scale = 2.0 / double(N);
  // Counts down from H - 1 to 0; the test before the decrement keeps the unsigned index from
  // wrapping.
  for (uint32_t i = H; i-- > 0;) {
    const double n = double(i);
    const double x = x_step * n;
    double f = 1.0;
    if (N == 1) {
      // At the centre cos(x) is -1, so the alternating terms of the flat top all add up, to 4.64.
      f = type == kWindowFlatTop ? 1.0 + 1.93 + 1.29 + 0.388 + 0.032 : 1.0;
    } else {
      switch (type) {
        case kWindowRectangular: f = 1.0; break;
        // The ends are not zero: N = 4 gives 0.25, 0.75, 0.75, 0.25.
        case kWindowTriangular: f = (tri_half - std::fabs(n - half_span)) * tri_scale; break;
        case kWindowSine: f = std::sin(pi / nm1 * n); break;
        case kWindowHamming: f = 0.54 - 0.46 * std::cos(x); break;
        case kWindowBlackman:
          // With alpha 0.16 the edge is 0.42 - 0.5 + 0.08 = 0.
          f = alpha_half - 0.5 * std::cos(x) + (params[0] / 2.0) * std::cos(2.0 * x);
          break;
        case kWindowHann: f = 0.5 * (1.0 - std::cos(x)); break;
        case kWindowLanczos: {
          const double pt = pi * (2.0 / nm1 * n - 1.0);
          // pt is 0 at the centre of an odd N, where sin(pt) / pt has the limit 1.
          f = pt == 0.0 ? 1.0 : std::sin(pt) / pt;
          break;
        }
        case kWindowGaussian: {
          // Distance from the centre in units of sigma half spans: N = 5 and sigma 0.4 give u =
          // -2.5 at n = 0.
          const double u = (n - half_span) * gauss_scale;
          f = std::exp(-0.5 * u * u);
          break;
        }
        case kWindowBartlettHann:
          f = 0.62 - 0.48 * std::fabs(n * (1.0 / nm1) - 0.5) - 0.38 * std::cos(x);
          break;
        case kWindowNuttall:
          f = 0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2.0 * x) -
              0.012604 * std::cos(3.0 * x);
          break;
        case kWindowBlackmanHarris:
          f = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
              0.01168 * std::cos(3.0 * x);
          break;
        case kWindowBlackmanNuttall:
          f = 0.3635819 - 0.4891775 * std::cos(x) + 0.1365995 * std::cos(2.0 * x) -
              0.0106411 * std::cos(3.0 * x);
          break;
        case kWindowFlatTop:
          f = 1.0 - 1.93 * std::cos(x) + 1.29 * std::cos(2.0 * x) - 0.388 * std::cos(3.0 * x) +
              0.032 * std::cos(4.0 * x);
          break;
      }
    }
    switch (mode) {
      case kWindowFirstHalf: out[i] = f; break;
      // Stored in reverse, the centre comes first and the edge last: N = 5 writes the values of i
      // = 2, 1, 0.
      case kWindowSecondHalf: out[H - 1 - i] = f; break;
      default:
        out[i] = f;
        // For odd N the centre is written twice to the same place.
        out[N - 1 - i] = f;
        break;
    }
  }
  return mode == kWindowWhole ? N : H;
}
