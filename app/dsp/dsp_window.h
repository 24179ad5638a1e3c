// The window functions shared by the power spectrum and the FIR design.
#pragma once
#include <cstdint>

enum : uint32_t {
  kWindowRectangular = 0,
  kWindowTriangular,
  kWindowSine,
  kWindowHamming,
  kWindowBlackman,
  kWindowHann,
  kWindowLanczos,
  kWindowGaussian,
  kWindowBartlettHann,
  kWindowNuttall,
  kWindowBlackmanHarris,
  kWindowBlackmanNuttall,
  kWindowFlatTop,
  kWindowTypeCount
};

enum : uint32_t { kWindowFirstHalf = 1, kWindowSecondHalf = 2, kWindowWhole = 3 };

// Fills out with the symmetric N-point window of the type (unscaled): mode 1 the first
// ceil(N/2) values, mode 2 the last ceil(N/2) values, mode 3 all N. params holds the
// Blackman alpha and the Gaussian sigma. Returns the number of values written, 0 for N = 0,
// a type above 12 or an unknown mode.
uint32_t MakeWindow(const double params[2], uint32_t type, double* out, uint32_t N,
                    uint32_t mode);
