/*
 * Checks make_window against hand-computed values, and checks its output modes, return counts and
 * rejected arguments. Most calls go through a helper that supplies the default parameters. Buffers
 * are filled with a marker value beforehand, so a test can see both what was written and where
 * writing stopped. The return value is the number of floats written, 0 if the arguments are
 * refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/window_functions.h"

namespace {

uint32_t window(float* out, uint32_t n, uint32_t mode, int32_t type) {
  return make_window(window_default_params, out, n, mode, type);
}

TEST(Windows, FivePointWindowsHaveTheirClassicValues) {
  // w(0), w(1), w(2) of each five-point window (theta steps by pi/2), worked out by hand.
  struct Case {
    int32_t type;
    double w[3];
  } cases[] = {
      {window_triangular, {0.2, 0.6, 1.0}},
      {window_sine, {0.0, 0.70710678118654752, 1.0}},
      {window_hamming, {0.08, 0.54, 1.0}},
      {window_blackman, {0.0, 0.34, 1.0}},
      {window_hann, {0.0, 0.5, 1.0}},
      {window_lanczos, {0.0, 0.63661977236758134, 1.0}},
      {window_gaussian, {0.043936933623407420, 0.45783336177161427, 1.0}},
      {window_bartlett_hann, {0.0, 0.5, 1.0}},
      {window_nuttall, {0.0, 0.211536, 1.0}},
      {window_blackman_harris, {0.00006, 0.21747, 1.0}},
      {window_blackman_nuttall, {0.0003628, 0.2269824, 1.0}},
      {window_flat_top, {0.004, -0.258, 4.64}},
  };
  for (const auto& c : cases) {
    float out[5];
    ASSERT_EQ(window(out, 5, window_whole, c.type), 5u) << c.type;
    // Only three values are listed per type because the window is symmetric about its centre.
    const double expected[5] = {c.w[0], c.w[1], c.w[2], c.w[1], c.w[0]};
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(out[i], expected[i], 2e-7 * std::fabs(expected[i]) + 1e-7) << "type " << c.type << " n " << i;
  }
}

TEST(Windows, ParametersOfBlackmanAndGaussianAreRead) {
  // The first entry is read as Blackman's a, the second as the Gaussian's sigma.
  const double params[2] = {0.5, 1.0};
  float out[5];
  make_window(params, out, 5, window_whole, window_blackman);
  EXPECT_NEAR(out[1], 0.25 - 0.25, 1e-7);  // (1 - a)/2 + (a/2) cos(pi) at a = 0.5
  make_window(params, out, 5, window_whole, window_gaussian);
  EXPECT_NEAR(out[0], std::exp(-0.5), 1e-7);  // (n - c) / (sigma c) = -1
}

TEST(Windows, ModesWriteTheHalvesAndTheWhole) {
  for (int32_t type = 1; type <= window_type_last; ++type) {
    for (uint32_t n : {5u, 31u, 32u}) {
      // One extra element holds the marker, so a write past n shows up. The half modes must stop
      // at h, which includes the centre of an odd window: 3 for n = 5, 16 for both 31 and 32.
      std::vector<float> whole(n + 1, -99.0f), first(n + 1, -99.0f), second(n + 1, -99.0f);
      const uint32_t h = (n + 1) / 2;
      ASSERT_EQ(window(whole.data(), n, window_whole, type), n);
      ASSERT_EQ(window(first.data(), n, window_first_half, type), h);
      ASSERT_EQ(window(second.data(), n, window_second_half, type), h);
      EXPECT_EQ(whole[n], -99.0f);
      EXPECT_EQ(first[h], -99.0f);
      EXPECT_EQ(second[h], -99.0f);
      for (uint32_t i = 0; i < h; ++i) {
        EXPECT_NEAR(first[i], whole[i], 1e-6) << type << " " << n << " " << i;
        // The second half runs from the centre outward. For n = 5 it holds whole[2], whole[1],
        // whole[0], which by symmetry equal whole[2], whole[3], whole[4].
        EXPECT_NEAR(second[i], whole[h - 1 - i], 1e-6) << type << " " << n << " " << i;
        EXPECT_EQ(whole[i], whole[n - 1 - i]);
      }
      if (n % 2 == 1) {
        EXPECT_NEAR(whole[(n - 1) / 2], type == window_flat_top ? 4.64 : 1.0, 1e-6) << type;
      } else {
        EXPECT_EQ(whole[n / 2 - 1], whole[n / 2]) << type;
      }
    }
  }
}

TEST(Windows, EdgeCounts) {
  float out[8];
  for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(window(out, 0, mode, window_hann), 0u);

  float tri[4];
  // With an even count no sample falls on the peak, so the two middle values stay at 3/4.
  ASSERT_EQ(window(tri, 4, window_whole, window_triangular), 4u);
  EXPECT_FLOAT_EQ(tri[0], 0.25f);
  EXPECT_FLOAT_EQ(tri[1], 0.75f);
  EXPECT_FLOAT_EQ(tri[2], 0.75f);
  EXPECT_FLOAT_EQ(tri[3], 0.25f);

  // Type 0 writes zeros: h of them in any mode but the whole one.
  for (float& v : out) v = 7.0f;
  EXPECT_EQ(window(out, 7, window_second_half, window_none), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0.0f);
  EXPECT_EQ(out[4], 7.0f);
  for (float& v : out) v = 7.0f;
  // Mode 9 is accepted for type 0 and counts as a half, (7 + 1) / 2 = 4, whereas a real window
  // type refuses an unknown mode.
  EXPECT_EQ(window(out, 7, 9, window_none), 4u);
  EXPECT_EQ(window(out, 7, window_whole, window_none), 7u);
  EXPECT_EQ(out[7], 7.0f);

  // A bad mode or type writes nothing.
  for (float& v : out) v = 7.0f;
  EXPECT_EQ(window(out, 7, 3, window_hann), 0u);
  EXPECT_EQ(window(out, 7, window_whole, 13), 0u);
  EXPECT_EQ(window(out, 7, window_whole, -1), 0u);
  // Checked once after the three refused calls, since none of them may touch the buffer.
  for (float v : out) EXPECT_EQ(v, 7.0f);

  // The Lanczos centre is 1, not 0 / 0; a one-point window is its centre value.
  EXPECT_EQ(window(out, 9, window_whole, window_lanczos), 9u);
  EXPECT_EQ(out[4], 1.0f);
  for (int32_t type = 1; type <= window_type_last; ++type) {
    ASSERT_EQ(window(out, 1, window_whole, type), 1u);
    EXPECT_NEAR(out[0], type == window_flat_top ? 4.64 : 1.0, 1e-6) << type;
  }
}

}  // namespace
