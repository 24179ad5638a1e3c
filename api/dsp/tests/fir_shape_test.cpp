#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fir_shape.h"
#include "dsp/tests/fir_test_support.h"
#include "dsp/window_functions.h"

namespace {

using fir_test::gain_db;

std::vector<float> design_of(fir_shape_generator& s) {
  std::vector<float> taps(s.N, -123.0f);
  s.design(taps.data());
  return taps;
}

// Worst gain in dB over [f0, f1] (max when `highest`, else min), sampled finely.
double extreme_db(const std::vector<float>& taps, double f0, double f1, double fs, bool highest) {
  double e = highest ? -1e9 : 1e9;
  for (int i = 0; i <= 400; ++i) {
    const double g = gain_db(taps, f0 + (f1 - f0) * i / 400.0, fs);
    e = highest ? std::max(e, g) : std::min(e, g);
  }
  return e;
}

void expect_symmetric_about_centre(const std::vector<float>& t) {
  const size_t c = (t.size() - 1) / 2;
  EXPECT_EQ(t.back(), 0.0f);
  for (size_t i = 1; i <= c; ++i) EXPECT_EQ(t[c - i], t[c + i]) << i;
}

TEST(FirShape, RatioIsReducedAndRefusedWhereItCannotHold) {
  fir_shape<0> s;
  s.set_input_rate(25000.0);
  EXPECT_FALSE(s.set_ratio(48000, 25000));  // N = 32 is no multiple of 48
  EXPECT_EQ(s.L, 1u);
  EXPECT_EQ(s.M, 1u);
  s.set_length(48 * 8);
  s.dirty = false;
  EXPECT_TRUE(s.set_ratio(48000, 25000));
  EXPECT_EQ(s.L, 48u);
  EXPECT_EQ(s.M, 25u);
  EXPECT_TRUE(s.dirty);
  EXPECT_DOUBLE_EQ(s.internal_rate, 48.0 * 25000.0);
  EXPECT_DOUBLE_EQ(s.output_rate, 48000.0);
  s.dirty = false;
  EXPECT_TRUE(s.set_ratio(96, 50));  // the same reduced pair
  EXPECT_FALSE(s.dirty);
  EXPECT_FALSE(s.set_ratio(0, 5));
  EXPECT_FALSE(s.set_ratio(5, 0));
  EXPECT_EQ(s.L, 48u);
  EXPECT_TRUE(s.set_ratio(1 << 20, 3 << 18));  // shared powers of two: 4/3
  EXPECT_EQ(s.L, 4u);
  EXPECT_EQ(s.M, 3u);
}

TEST(FirShape, LengthFollowsTheRule) {
  struct Case {
    uint32_t L;
    bool applied;
  } cases[] = {{4, false}, {5, false}, {1, true}, {3, true}};
  for (const auto& c : cases) {
    fir_shape<0> s;
    s.set_length(c.L * 8);  // reachable at L = 1
    if (c.L > 1) {
      ASSERT_TRUE(s.set_ratio(c.L, 1));
    }
    s.set_length(12);
    EXPECT_EQ(s.N == 12, c.applied) << c.L;
  }
}

TEST(FirShape, SettersMarkDirtyOnlyOnChange) {
  fir_shape<2> s;
  EXPECT_EQ(s.N, 32u);
  EXPECT_EQ(s.window_type, 4u);
  EXPECT_DOUBLE_EQ(s.cutoff, 1000.0);
  EXPECT_DOUBLE_EQ(s.high_cutoff, 3000.0);
  s.dirty = false;
  s.set_cutoff(1000.0);
  s.set_input_rate(48000.0);
  s.set_input_rate(0.0);
  s.set_window_type(4);
  s.set_slope(0.0);
  s.set_gain(1.0);
  EXPECT_FALSE(s.dirty);
  s.set_low_cut(3000.0);
  EXPECT_DOUBLE_EQ(s.high_cutoff, 3001.0);
  EXPECT_TRUE(s.dirty);
  s.set_high_cut(2000.0);
  EXPECT_DOUBLE_EQ(s.cutoff, 1999.0);
  fir_shape<6> b;
  EXPECT_EQ(b.N, 4u);
  EXPECT_EQ(b.K, 1u);
}

TEST(FirShape, LowPassMeetsItsResponse) {
  for (uint32_t n : {64u, 256u}) {
    fir_shape<0> s;
    s.set_length(n);
    s.set_cutoff(6000.0);
    s.set_gain(2.0);
    const auto t = design_of(s);
    expect_symmetric_about_centre(t);
    double sum = 0;
    for (float v : t) sum += v;
    EXPECT_NEAR(sum, 2.0, 2e-6);
    // Blackman: the transition is about 6 fs / N wide, centred on the cut-off.
    const double half_width = 3.3 * 48000.0 / n;
    EXPECT_NEAR(gain_db(t, 6000.0, 48000.0) - 20 * std::log10(2.0), -6.02, 0.05) << n;
    EXPECT_LT(extreme_db(t, 0, 6000.0 - half_width, 48000.0, true) - 6.0206, 0.01) << n;
    EXPECT_GT(extreme_db(t, 0, 6000.0 - half_width, 48000.0, false) - 6.0206, -0.01) << n;
    EXPECT_LT(extreme_db(t, 6000.0 + half_width, 24000.0, 48000.0, true) - 6.0206, -74.0) << n;
  }
}

TEST(FirShape, HighPassRejectsDc) {
  fir_shape<1> s;
  s.set_length(128);
  s.set_cutoff(4000.0);
  const auto t = design_of(s);
  expect_symmetric_about_centre(t);
  double sum = 0;
  for (float v : t) sum += v;
  EXPECT_NEAR(sum, 0.0, 1e-6);
  const double half_width = 3.3 * 48000.0 / 128;
  EXPECT_NEAR(gain_db(t, 4000.0, 48000.0), -6.02, 0.05);
  EXPECT_LT(extreme_db(t, 0, 4000.0 - half_width, 48000.0, true), -70.0);
  EXPECT_LT(std::fabs(extreme_db(t, 4000.0 + half_width, 24000.0, 48000.0, false)), 0.01);
}

TEST(FirShape, BandPassPassesItsBand) {
  fir_shape<2> s;
  s.set_length(256);
  s.set_high_cut(8000.0);
  s.set_low_cut(2000.0);
  const auto t = design_of(s);
  expect_symmetric_about_centre(t);
  const double half_width = 3.3 * 48000.0 / 256;
  EXPECT_NEAR(gain_db(t, 2000.0, 48000.0), -6.02, 0.1);
  EXPECT_NEAR(gain_db(t, 8000.0, 48000.0), -6.02, 0.1);
  EXPECT_LT(std::fabs(extreme_db(t, 2000.0 + half_width, 8000.0 - half_width, 48000.0, false)), 0.02);
  EXPECT_LT(extreme_db(t, 0, 2000.0 - half_width, 48000.0, true), -70.0);
  EXPECT_LT(extreme_db(t, 8000.0 + half_width, 24000.0, 48000.0, true), -70.0);
}

TEST(FirShape, HilbertIsOddWithUnitGainInItsBand) {
  fir_shape<4> s;
  s.set_gain(1.5);
  const auto t = design_of(s);
  const size_t c = 15;
  EXPECT_EQ(t[31], 0.0f);
  EXPECT_EQ(t[c], 0.0f);
  for (size_t i = 1; i <= c; ++i) {
    EXPECT_EQ(t[c + i], -t[c - i]) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(t[c + i], 0.0f) << i;
    }
  }
  // An ideal Hilbert transformer: |H| = gain and phase -90 degrees about the centre.
  for (double f : {0.2, 0.25, 0.3}) {
    const auto h = fir_test::response(t.data(), 31, f, 1.0) * std::polar(1.0, 2 * 3.14159265358979 * f * 15);
    EXPECT_NEAR(std::abs(h), 1.5, 0.03) << f;
    EXPECT_NEAR(h.real(), 0.0, 1e-6) << f;
    EXPECT_LT(h.imag(), 0.0) << f;
  }
}

TEST(FirShape, BoxcarCascadeTaps) {
  fir_shape<6> s;
  s.set_boxcar(4, 3);
  ASSERT_EQ(s.N, 12u);
  s.set_gain(3.0);
  const auto t = design_of(s);
  const float raw[10] = {1, 3, 6, 10, 12, 12, 10, 6, 3, 1};
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(t[i], raw[i] * 3.0f / 64.0f) << i;
  EXPECT_EQ(t[10], 0.0f);
  EXPECT_EQ(t[11], 0.0f);
  // Fields set past the taps leave silence rather than a write beyond them.
  s.K = 9;
  for (float v : design_of(s)) EXPECT_EQ(v, 0.0f);
}

TEST(FirShape, MagnitudeTableDesign) {
  fir_shape<7> s;
  s.set_gain(2.0);
  std::vector<float> ones(16, 1.0f);
  ASSERT_TRUE(s.set_magnitude(ones.data()));
  const auto t = design_of(s);
  // A flat table over the whole band is an all-pass: one tap at the centre, the gain times
  // the 31 design points over the table's scale of 1 / 32; the window has nothing to taper.
  const size_t c = 15;
  EXPECT_EQ(t[31], 0.0f);
  EXPECT_NEAR(t[c], 2.0 * 31.0 / 32.0, 1e-6);
  for (size_t j = 1; j <= c; ++j) {
    EXPECT_NEAR(t[c + j], 0.0, 1e-6) << j;
    EXPECT_EQ(t[c - j], t[c + j]);
  }
  // A new length drops the table: the response is the bare window until a new one.
  s.set_length(64);
  EXPECT_EQ(s.magnitude, nullptr);
  const auto bare = design_of(s);
  std::vector<float> whole(63);
  make_window(window_default_params, whole.data(), 63, window_whole, window_blackman);
  EXPECT_EQ(bare[63], 0.0f);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(bare[i], whole[i]) << i;
}

TEST(FirShape, MagnitudeTableOfOddLengthReadsOnlyItsPoints) {
  // N = 31 has 15 table points while the design spans 16; the missing one counts as 0.
  fir_shape<7> s;
  s.N = 31;  // no owner sets an odd length; the length rule would allow it
  std::vector<float> values(15, 1.0f);
  ASSERT_TRUE(s.set_magnitude(values.data()));
  const auto t = design_of(s);
  // Against a table of 16 points whose last is 0.
  std::vector<float> padded(16, 1.0f / 31.0f);
  padded[15] = 0.0f;
  std::vector<float> expected(31);
  ASSERT_TRUE(design_by_frequency_sampling(expected.data(), padded.data(), 16, 4, 31, 1.0));
  for (int i = 0; i < 31; ++i) EXPECT_EQ(t[i], expected[i]) << i;
}

TEST(FirShape, SlopeDesignFollowsItsSlope) {
  fir_shape<2> s;
  s.set_length(256);
  s.set_high_cut(12000.0);
  s.set_low_cut(750.0);
  s.set_slope(-6.0);
  const auto t = design_of(s);
  expect_symmetric_about_centre(t);
  // 0 dB at 750 Hz (the edge itself is smoothed to about half), -6 dB per octave above.
  EXPECT_NEAR(gain_db(t, 1500.0, 48000.0), -6.0, 0.3);
  EXPECT_NEAR(gain_db(t, 3000.0, 48000.0), -12.0, 0.3);
  EXPECT_NEAR(gain_db(t, 6000.0, 48000.0), -18.0, 0.3);
  EXPECT_LT(gain_db(t, 16000.0, 48000.0), -60.0);
  EXPECT_LT(gain_db(t, 100.0, 48000.0), -60.0);
}

TEST(FirShape, SlopeTableStaysInsideAtTheBandEdge) {
  // The audio band-pass 3,000 to 24,000 Hz at 48 kHz: the repeated addition reaches the
  // edge ratio 0.5 exactly, one point past the table of N / 2.
  fir_shape<2> s;
  s.set_length(256);
  s.set_high_cut(24000.0);
  s.set_low_cut(3000.0);
  s.set_slope(-3.0);
  std::vector<float> table(128 + 8, 777.0f);
  s.fill_slope_table(table.data(), 128, s.cutoff, s.high_cutoff);
  for (size_t k = 128; k < table.size(); ++k) EXPECT_EQ(table[k], 777.0f) << k;
  EXPECT_EQ(table[7], 0.0f);
  EXPECT_FLOAT_EQ(table[16], 1.0f / 255.0f);  // 3,000 Hz is point 16 of 256
  EXPECT_NEAR(table[32], table[16] * std::pow(10.0, -3.0 / 20.0), 1e-9);
  EXPECT_GT(table[127], 0.0f);
  // A low edge beyond fs / 2 writes nothing at all.
  std::vector<float> high(128 + 8, 777.0f);
  s.fill_slope_table(high.data(), 128, 30000.0, 40000.0);
  for (size_t k = 0; k < 128; ++k) EXPECT_EQ(high[k], 0.0f) << k;
  for (size_t k = 128; k < high.size(); ++k) EXPECT_EQ(high[k], 777.0f) << k;

  const auto t = design_of(s);
  EXPECT_NEAR(gain_db(t, 6000.0, 48000.0), -3.0, 0.3);
  EXPECT_NEAR(gain_db(t, 12000.0, 48000.0), -6.0, 0.3);
  EXPECT_LT(gain_db(t, 1000.0, 48000.0), -60.0);
}

TEST(FirShape, HighPassSlopeRunsToHalfTheSmallerRate) {
  fir_shape<1> s;
  s.set_length(256);
  s.set_cutoff(2000.0);
  s.set_slope(-6.0);
  const auto t = design_of(s);
  EXPECT_NEAR(gain_db(t, 4000.0, 48000.0), -6.0, 0.3);
  EXPECT_NEAR(gain_db(t, 8000.0, 48000.0), -12.0, 0.3);
  EXPECT_LT(gain_db(t, 500.0, 48000.0), -60.0);
}

}  // namespace
