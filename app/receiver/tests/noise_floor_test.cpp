// The noise-floor estimator against windows computed here from the definition: a low
// percentile of each sliding window plus the margin, and the worked window counts of the
// two ranges' defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "receiver/noise_floor.h"

namespace {

struct Params {
  uint32_t rate, width;
  double overlap, percentile;
  float margin;
};

std::vector<float> Estimate(CtbNoiseFloorEstimator& e, const Params& p, const std::vector<float>& s) {
  e.sampleRate = p.rate;
  e.windowWidth = p.width;
  e.overlap = p.overlap;
  e.percentile = p.percentile;
  e.margin = p.margin;
  const float* out = e.Process(s.data(), uint32_t(s.size()));
  EXPECT_NE(out, nullptr);
  return out ? std::vector<float>(out, out + s.size()) : std::vector<float>();
}

// Number of runs of equal values.
size_t Runs(const std::vector<float>& v) {
  size_t runs = v.empty() ? 0 : 1;
  for (size_t i = 1; i < v.size(); ++i) runs += v[i] != v[i - 1];
  return runs;
}

TEST(NoiseFloorTest, RangeDefaultsGiveTheirWindowCounts) {
  // A rising spectrum gives every window its own value, so the runs count the windows.
  std::vector<float> rising(8192);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = -120.0f + 0.01f * float(i);
  struct Case {
    const char* name;
    Params p;
    size_t windows;
    size_t first_reach;  // output bins covered by the first window: floor(r)
  } cases[] = {
      {"FM: 250 kHz of 25 MHz, 80 %, 20 %", {25000000, 250000, 0.8, 0.2, 15}, 495, 50},
      {"AM: 10 kHz of 2 MHz, 90 %, 20 %", {2000000, 10000, 0.9, 0.2, 15}, 1990, 23},
  };
  for (const Case& c : cases) {
    CtbNoiseFloorEstimator e;
    const std::vector<float> out = Estimate(e, c.p, rising);
    EXPECT_EQ(Runs(out), c.windows) << c.name;
    // The first window is bins 0..n-1; its 20 % value is bin k, plus the margin.
    const double w = double(c.p.width) / (double(c.p.rate) / 8192.0);
    const size_t n = size_t(std::floor(w + 0.5));
    const size_t k = size_t(std::floor((n - 1) * 0.2 + 0.5));
    EXPECT_FLOAT_EQ(out[0], rising[k] + 15.0f) << c.name;
    EXPECT_EQ(out[c.first_reach - 1], out[0]) << c.name;
    EXPECT_NE(out[c.first_reach], out[0]) << c.name;
  }
}

TEST(NoiseFloorTest, PercentileAndWindowCases) {
  // Noise-like values with a few strong "stations".
  std::vector<float> s(1024);
  uint32_t x = 12345;
  for (float& v : s) {
    x = x * 1103515245u + 12345u;
    v = -100.0f + float((x >> 8) % 1000) * 0.01f;
  }
  for (size_t i = 100; i < 110; ++i) s[i] = -20.0f;
  const float lo = *std::min_element(s.begin(), s.end());
  const float hi = *std::max_element(s.begin(), s.end());
  struct Case {
    const char* name;
    Params p;
    bool flat;
    float flat_value;
  } cases[] = {
      {"window as long as the spectrum: one flat window", {1024, 1024, 0.5, 0.5, 0}, true, NAN},
      {"window wider than the rate: the whole spectrum", {1024, 5000, 0.9, 0.0, 3}, true, lo + 3},
      {"cut-off 100 takes each window's maximum", {1024, 1024, 0.0, 1.0, 0}, true, hi},
      {"cut-off 0 takes each window's minimum", {1024, 1024, 0.0, 0.0, 0}, true, lo},
  };
  for (const Case& c : cases) {
    CtbNoiseFloorEstimator e;
    const std::vector<float> out = Estimate(e, c.p, s);
    ASSERT_EQ(out.size(), s.size());
    EXPECT_EQ(Runs(out), 1u) << c.name;
    if (!std::isnan(c.flat_value)) {
      EXPECT_FLOAT_EQ(out[0], c.flat_value) << c.name;
    }
  }
  // The median of the whole spectrum for the first case, from a sort done here.
  std::vector<float> sorted = s;
  std::sort(sorted.begin(), sorted.end());
  CtbNoiseFloorEstimator e;
  EXPECT_FLOAT_EQ(Estimate(e, {1024, 1024, 0.5, 0.5, 0}, s)[0],
                  sorted[size_t(std::floor(1023 * 0.5 + 0.5))]);
}

TEST(NoiseFloorTest, NoOverlapWindowsFollowEachOther) {
  // 64-bin windows without overlap: window j covers 64 j .. 64 j + 63; its minimum is its
  // first bin on a rising spectrum.
  std::vector<float> s(1024);
  for (size_t i = 0; i < s.size(); ++i) s[i] = float(i);
  CtbNoiseFloorEstimator e;
  const std::vector<float> out = Estimate(e, {1024, 64, 0.0, 0.0, 0}, s);
  EXPECT_EQ(Runs(out), 15u);  // starts 0, 64, ..., 896 (< 1024 - 64)
  std::vector<float> starts;
  for (size_t i = 0; i < out.size(); ++i)
    if (i == 0 || out[i] != out[i - 1]) starts.push_back(out[i]);
  for (size_t j = 0; j < starts.size(); ++j) EXPECT_EQ(starts[j], float(64 * j));
}

TEST(NoiseFloorTest, SortFloatsAscendingSortsAnyRange) {
  std::vector<float> v(257);
  uint32_t x = 99;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = float(int32_t(x >> 16) % 50) * 0.5f;  // many equal values
  }
  std::vector<float> want = v;
  std::sort(want.begin() + 10, want.begin() + 201);
  SortFloatsAscending(10, 200, v.data());
  EXPECT_EQ(v, want);  // the outside untouched
}

TEST(NoiseFloorTest, HostileParametersStayInBounds) {
  std::vector<float> s(8192, -90.0f);
  s[4000] = -10.0f;
  const Params hostile[] = {
      {25000000, 0, 0.99, 0.2, 15},      // zero width
      {2000000, 1, 1.0, 2.55, 255},      // overlap 1, cut-off 255 %
      {0, 10000, 0.9, 0.2, 0},           // no rate
      {2000000, 10000, -3.0, -1.0, 0},   // negative fractions
  };
  for (const Params& p : hostile) {
    CtbNoiseFloorEstimator e;
    const std::vector<float> out = Estimate(e, p, s);
    ASSERT_EQ(out.size(), s.size());
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_GE(v, -90.0f);
      ASSERT_LE(v, -10.0f + 255.0f);
    }
  }
}

}  // namespace
