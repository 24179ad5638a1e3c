// Statistics against a plain reference: a deque of the quantised spectra whose average,
// maximum and minimum are taken afresh at every step.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "displays/spectrum_statistics.h"

namespace {

// Halves to even written out: the floor of x + 0.5, one lower when that lands on an odd
// number from an exact half.
double reference_round(double x) {
  // For x = 2.5 the floor of 3.0 is 3, exactly 0.5 above x and odd, so the result drops to 2. For
  // x = -1.5 it is -1, and fmod gives -1 because it keeps the sign of its first argument. That is
  // why the test is against 0 and not against 1.
  double r = floor(x + 0.5);
  if (r - x == 0.5 && fmod(r, 2.0) != 0.0) r -= 1.0;
  return r;
}

// Holds at most n rows, the oldest at the front. Average divides by the number of rows held, so at
// least one Push must come before it.
struct Reference {
  size_t n;
  std::deque<std::vector<double>> rows;  // in 1/8 dB
  void Push(const std::vector<float>& db) {
    std::vector<double> q(db.size());
    // Nothing is clamped here, so spectra compared with the real class must stay where eighths of
    // a dB fit 16 bits, that is within about 4095 dB of 0.
    for (size_t i = 0; i < db.size(); ++i) q[i] = reference_round(double(db[i]) * 8.0);
    rows.push_back(q);
    while (rows.size() > n) rows.pop_front();
  }
  double Average(size_t bin) const {
    double s = 0;
    for (const auto& r : rows) s += r[bin];
    return s / double(rows.size()) * 0.125;
  }
  double Max(size_t bin) const {
    double m = -1e9;
    for (const auto& r : rows) m = std::max(m, r[bin]);
    return m * 0.125;
  }
  double Min(size_t bin) const {
    double m = 1e9;
    for (const auto& r : rows) m = std::min(m, r[bin]);
    return m * 0.125;
  }
};

// The ASSERT lines return from this helper alone, not from the test that called it. A caller that
// must stop after such a failure has to look at HasFatalFailure itself.
void expect_like_reference(CtbSpectrumStatistics& s, const Reference& ref, int bins, const char* when) {
  std::vector<float> avg(bins), mx(bins), mn(bins);
  ASSERT_TRUE(s.GetAverage(avg.data())) << when;
  ASSERT_TRUE(s.GetMax(mx.data())) << when;
  ASSERT_TRUE(s.GetMin(mn.data())) << when;
  ASSERT_EQ(size_t(s.filled), ref.rows.size()) << when;
  for (int i = 0; i < bins; ++i) {
    // An average divided by 3 or 5 is rarely exact in a float, hence the tolerance. The extremes
    // are whole multiples of 1/8 dB, which a float holds exactly, so they are compared for
    // equality.
    EXPECT_NEAR(avg[i], ref.Average(i), 1e-4) << when << " bin " << i;
    EXPECT_EQ(mx[i], float(ref.Max(i))) << when << " bin " << i;
    EXPECT_EQ(mn[i], float(ref.Min(i))) << when << " bin " << i;
    int holding_max = 0, holding_min = 0;
    for (const auto& r : ref.rows) {
      // Both sides are the same eighth scaled by 0.125, a power of two, so comparing doubles for
      // equality is exact here.
      holding_max += r[i] * 0.125 == ref.Max(i);
      holding_min += r[i] * 0.125 == ref.Min(i);
    }
    EXPECT_EQ(s.maximum_count[i], holding_max) << when << " bin " << i;
    EXPECT_EQ(s.minimum_count[i], holding_min) << when << " bin " << i;
  }
}

}  // namespace

TEST(Statistics, QuantisationRoundsHalvesToEvenAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float db;
    int16_t eighths;
  } cases[] = {
      {"-0.0625 dB is half a step: to the even 0", -0.0625f, 0},
      {"-0.1875 dB is -1.5 steps: to -2", -0.1875f, -2},
      {"0.1875 dB: to 2", 0.1875f, 2},
      {"0.3125 dB is 2.5 steps: to 2", 0.3125f, 2},
      {"-120 dB", -120.0f, -960},
      {"far above the 16-bit range saturates", 1e6f, 32767},
      {"far below saturates", -1e6f, -32768},
      {"+infinity", inf, 32767},
      {"-infinity", -inf, -32768},
      {"NaN is the lowest", nan, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(QuantiseEighthDb(c.db), c.eighths) << c.what;
}

TEST(Statistics, WindowOfThreeFollowsTheReferenceAndRescansOnlyWhenTheOnlyExtremeLeaves) {
  CtbSpectrumStatistics s;
  s.track_extremes = true;
  std::vector<float> out(1);
  EXPECT_FALSE(s.GetAverage(out.data())) << "nothing pushed yet";
  EXPECT_FALSE(s.GetMax(out.data()));
  EXPECT_FALSE(s.GetMin(out.data()));
  // SetLength is called between Lock and Unlock throughout these tests, while Push and the getters
  // are called without the lock.
  s.Lock();
  ASSERT_TRUE(s.SetLength(3, 1));
  s.Unlock();
  Reference ref{3, {}};
  for (float v : {1.0f, 2.0f, 3.0f, 2.0f}) {
    s.Push(&v, 1);
    ref.Push({v});
  }
  // Four values went into a window of three, so the 1 has left and 2, 3, 2 remain: the average is
  // 7 / 3, about 2.333.
  s.GetAverage(out.data());
  EXPECT_NEAR(out[0], (2.0 + 3.0 + 2.0) / 3.0, 1e-6);
  s.GetMax(out.data());
  EXPECT_EQ(out[0], 3.0f);
  s.GetMin(out.data());
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(s.maximum_count[0], 1);
  EXPECT_EQ(s.minimum_count[0], 2) << "both 2 dB spectra hold the minimum";
  // 2, 2 push the 3 out: the only copy of the maximum leaves, the bin is rescanned.
  for (float v : {2.0f, 2.0f}) {
    // The window goes from 2, 3, 2 to 3, 2, 2 and then to 2, 2, 2, so it is the second push that
    // drops the 3.
    s.Push(&v, 1);
    ref.Push({v});
  }
  s.GetMax(out.data());
  EXPECT_EQ(out[0], 2.0f);
  expect_like_reference(s, ref, 1, "after the 3 left");
}

TEST(Statistics, RandomSpectraMatchTheReferenceAtEveryStep) {
  const int bins = 37;
  for (int n : {1, 2, 5, 16}) {
    CtbSpectrumStatistics s;
    s.track_extremes = true;
    s.Lock();
    ASSERT_TRUE(s.SetLength(n, bins));
    s.Unlock();
    Reference ref{size_t(n), {}};
    // A fixed seed for each N gives the same spectra on each run, so a failing step can be
    // repeated.
    std::mt19937 rng(1234 + n);
    // Few distinct levels, so ties of the extremes are common.
    std::uniform_int_distribution<int> level(-12, -4);
    for (int step = 0; step < 120; ++step) {
      std::vector<float> db(bins);
      // The levels run from -6.0 to -2.0 dB in half dB steps, nine in all. Each is a whole number
      // of eighths, so quantising changes nothing.
      for (float& v : db) v = float(level(rng)) * 0.5f;
      s.Push(db.data(), bins);
      ref.Push(db);
      expect_like_reference(s, ref, bins, ("N " + std::to_string(n) + " step " + std::to_string(step)).c_str());
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Statistics, ChangingTheLengthKeepsTheNewestSpectra) {
  const int bins = 4;
  struct Case {
    const char* what;
    int from, pushes, to;
  } cases[] = {
      {"N 10 to 4 after 10 pushes keeps the newest 4", 10, 10, 4},
      {"N 4 to 10 keeps all 4 held", 4, 9, 10},
      {"N 3 to 8 after 2 pushes keeps both", 3, 2, 8},
      {"N 5 to 5 keeps the window", 5, 7, 5},
  };
  for (const Case& c : cases) {
    CtbSpectrumStatistics s;
    s.track_extremes = true;
    s.Lock();
    s.SetLength(c.from, bins);
    s.Unlock();
    Reference ref{size_t(c.from), {}};
    for (int k = 0; k < c.pushes; ++k) {
      std::vector<float> db(bins);
      // Each push lies 10 dB below the one before, so the oldest row kept holds the maximum and
      // the newest the minimum. In the first case pushes 6 to 9 survive, and bin 0 must read -60
      // and -90; dropping from the wrong end would show at once.
      for (int i = 0; i < bins; ++i) db[i] = float(-10 * k - i);
      s.Push(db.data(), bins);
      ref.Push(db);
    }
    s.Lock();
    ASSERT_TRUE(s.SetLength(c.to, bins)) << c.what;
    s.Unlock();
    ref.n = size_t(c.to);
    while (ref.rows.size() > ref.n) ref.rows.pop_front();
    expect_like_reference(s, ref, bins, c.what);
    // And the window goes on from there.
    std::vector<float> db(bins, 5.0f);
    // 5 dB is above anything pushed before. In a full window the push also drops the oldest row,
    // while in one that was lengthened it just adds a row.
    s.Push(db.data(), bins);
    ref.Push(db);
    expect_like_reference(s, ref, bins, c.what);
  }
}

TEST(Statistics, ANewBinCountOrAnEmptyLengthDiscardsTheWindow) {
  CtbSpectrumStatistics s;
  s.track_extremes = true;
  s.Lock();
  s.SetLength(4, 8);
  s.Unlock();
  std::vector<float> eight(8, -50.0f), sixteen(16, -20.0f), out(16);
  s.Push(eight.data(), 8);
  s.Push(eight.data(), 8);
  // A push with another bin count does not fail: it sets the statistics up anew for 16 bins and
  // becomes their first row.
  s.Push(sixteen.data(), 16);
  EXPECT_EQ(s.bins, 16);
  EXPECT_EQ(s.filled, 1) << "the 8-bin spectra are gone";
  ASSERT_TRUE(s.GetAverage(out.data()));
  EXPECT_EQ(out[15], -20.0f);
  s.Lock();
  EXPECT_TRUE(s.SetLength(0, 16));
  s.Unlock();
  EXPECT_FALSE(s.GetMax(out.data())) << "N 0 leaves empty statistics";
  s.Push(sixteen.data(), 16);
  EXPECT_FALSE(s.GetMin(out.data())) << "a push into empty statistics keeps nothing";
}

TEST(Statistics, AWindowTooLargeForMemoryIsRefusedAndLeavesNoBuffer) {
  CtbSpectrumStatistics s;
  s.Lock();
  // The request is 2^30 rows of 2^20 bins, 2^50 values. A size worked out in 32 bits would wrap to
  // 0 and seem to fit.
  EXPECT_FALSE(s.SetLength(1 << 30, 1 << 20));
  s.Unlock();
  EXPECT_EQ(s.sums, nullptr);
  std::vector<float> out(4);
  EXPECT_FALSE(s.GetAverage(out.data()));
}
