// Window shapes for the FIR designs: twelve numbered types, written whole or as one half.
#pragma once
#include <cstdint>

// Fill modes of make_window. With h = (N + 1) / 2:
//   first half  out[i] = w(i),          i = 0 .. h-1
//   second half out[k] = w(h-1-k),      k = 0 .. h-1 (centre first, edge last)
//   whole       out[i] = out[N-1-i] = w(i), N values
enum : uint32_t { window_first_half = 0, window_second_half = 1, window_whole = 2 };

// Window types; 0 writes zeros.
enum : int32_t {
  window_none = 0,
  window_triangular = 1,
  window_sine = 2,
  window_hamming = 3,
  window_blackman = 4,
  window_hann = 5,
  window_lanczos = 6,
  window_gaussian = 7,
  window_bartlett_hann = 8,
  window_nuttall = 9,
  window_blackman_harris = 10,
  window_blackman_nuttall = 11,
  window_flat_top = 12,
  window_type_last = 12,
};

// The parameter pair every caller passes: Blackman alpha (type 4), Gaussian sigma (type 7).
inline constexpr double window_default_params[2] = {0.16, 0.4};

// Writes one window into out and returns the number of values written: h for modes 0
// and 1, N for mode 2, 0 for any other mode (type 0 still writes h zeros there) and for a
// type outside 0 .. 12. Values are computed in double and rounded once to float.
uint32_t make_window(const double params[2], float* out, uint32_t N, uint32_t mode, int32_t type);

// The generators behind make_window, one per type.
uint32_t make_triangular_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_sine_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_hamming_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_blackman_window(float* out, uint32_t N, uint32_t mode, double alpha);
uint32_t make_hann_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_lanczos_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_gaussian_window(float* out, uint32_t N, uint32_t mode, double sigma);
uint32_t make_bartlett_hann_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_nuttall_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_blackman_harris_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_blackman_nuttall_window(float* out, uint32_t N, uint32_t mode);
uint32_t make_flat_top_window(float* out, uint32_t N, uint32_t mode);
