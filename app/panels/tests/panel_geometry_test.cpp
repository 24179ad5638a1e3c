// Panel geometry and roundings, against values worked out by hand from the layout rules.
#include <gtest/gtest.h>

#include <numeric>

#include "panels/panel_geometry.h"

namespace {

TEST(PanelGeometry, ReceiverSplitter) {
  struct Case {
    int width;
    double ratio;
    int left;
  } cases[] = {
      {1265, 0.5, 630}, {1265, 0.0, 630}, {1265, 1.0, 630}, {1600, 0.5, 797},
      {1600, 0.0, 630}, {1600, 1.0, 965},  // right panel keeps 630
      {1000, 0.5, 365},                    // narrower than the minimum: W - 635
  };
  for (const Case& c : cases) EXPECT_EQ(ReceiverSplitPosition(c.width, c.ratio), c.left) << c.width << " " << c.ratio;
  // Dragged to the far right, the right panel keeps 635 pixels and the layout agrees.
  const int p = ReceiverDragPosition(1600, 5000);
  EXPECT_EQ(1600 - p - 5, 635);
  EXPECT_EQ(ReceiverSplitPosition(1600, double(p) / (1600 - 5)), p);
  EXPECT_EQ(ReceiverDragPosition(1600, 10), 630);
}

TEST(PanelGeometry, RangeSplitterStaysUnderThePointer) {
  struct Case {
    int height;
    double ratio;
    int split;
  } cases[] = {
      {1000, 0.9, 828},  // (1000 - 13) x 0.9 = 888.3 -> 888, capped to 1000 - 172
      {2000, 0.9, 1788},
      {372, 0.9, 200},   // 172 + 200: the list keeps 200
      {300, 0.9, 128},   // shorter still: H - 172
      {1000, 0.1, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(RangeSplitPosition(c.height, c.ratio), c.split) << c.height;
  // Every drag target comes back from the layout at the same place.
  for (int h : {400, 717, 1000}) {
    for (int y = 150; y < h; y += 37) {
      const int p = RangeDragPosition(h, y);
      EXPECT_EQ(RangeSplitPosition(h, RangeRatioFor(h, p)), p) << h << " " << y;
    }
  }
}

TEST(PanelGeometry, RxButtonRowFillsTheWidth) {
  struct Case {
    int count, width;
    int narrow, wide, wide_count;
  } cases[] = {
      {16, 630, 36, 37, 1},  // (630 - 48 - 5) / 16 = 36.06
      {8, 630, 75, 76, 1},   // (630 - 24 - 5) / 8 = 75.125
      {8, 800, 96, 97, 3},   // (800 - 29) / 8 = 96.375
  };
  for (const Case& c : cases) {
    const std::vector<int> w = RxButtonWidths(c.count, 0, c.width);
    ASSERT_EQ(int(w.size()), c.count);
    int narrow = 0, wide = 0;
    for (int x : w) (x == c.narrow ? narrow : x == c.wide ? wide : (ADD_FAILURE() << x, narrow))++;
    EXPECT_EQ(wide, c.wide_count) << c.count;
    // The row ends within a pixel of right - 5 (x starts at 4, gaps of 3).
    const int end = 4 + std::accumulate(w.begin(), w.end(), 0) + 3 * (c.count - 1);
    EXPECT_NEAR(end, c.width - 4, 1) << c.count;
  }
  EXPECT_TRUE(RxButtonWidths(0, 0, 630).empty());
}

TEST(PanelGeometry, SmoothScroll) {
  // A third of the way each tick until 2 pixels or less remain.
  std::vector<int64_t> seen;
  int64_t p = 0;
  bool arrived = false;
  while (!arrived) seen.push_back(p = SmoothScrollStep(p, 100, &arrived));
  EXPECT_EQ(seen, (std::vector<int64_t>{33, 55, 70, 80, 86, 90, 93, 95, 96, 97, 98, 100}));
  p = SmoothScrollStep(10, 0, &arrived);
  EXPECT_EQ(p, 7);
  // A panel whose top is 2 pixels into the list scrolls back 2; one well inside stays.
  EXPECT_EQ(ScrollTargetFor(2, 29, 300, 50, 50), 48);
  EXPECT_EQ(ScrollTargetFor(4, 31, 300, 50, 50), 50);
  EXPECT_EQ(ScrollTargetFor(270, 297, 300, 50, 50), 51);
}

TEST(PanelGeometry, TuningAndLevels) {
  struct Tune {
    int64_t hz;
    bool shift, ctrl;
    int64_t want;
  } tunes[] = {
      {1234500, true, false, 1235000}, {1234499, true, false, 1234000},
      {1234550, false, true, 1234600}, {1234549, false, true, 1234500},
      {7123499, true, true, 7123000},  {7123499, false, true, 7123500},
      {1234567, false, false, 1234567}, {-1500, true, false, -2000},
  };
  for (const Tune& t : tunes) EXPECT_EQ(RoundTuneFrequency(t.hz, t.shift, t.ctrl), t.want) << t.hz;
  EXPECT_EQ(ClampRangeLevelFloor(-130), -140);
  EXPECT_EQ(ClampRangeLevelFloor(-180), -170);
  EXPECT_EQ(ClampRangeLevelFloor(-150), -150);
  EXPECT_EQ(ClampRangeLevelTop(20), 10);
  EXPECT_EQ(ClampRangeLevelTop(-70), -60);
  EXPECT_EQ(FrontEndLevelTop(0, true, true, 21, true), 0);    // g = 11
  EXPECT_EQ(FrontEndLevelTop(0, true, false, 21, true), -10);  // preamplifier alone
  EXPECT_EQ(FrontEndLevelTop(0, false, true, 21, true), 0);    // no device: both off
  EXPECT_EQ(SteppedFrequency(3000, 5000, -1), 0u);
  EXPECT_EQ(SteppedFrequency(500, 1000, -1), 0u);
  EXPECT_EQ(SteppedFrequency(500, 1000, 1), 1500u);
  // AM range centre 940 kHz, span 1.6 MHz, 10 kHz band: 145 kHz .. 1,735 kHz.
  EXPECT_EQ(ClampToRange(940000, 1600000, 10000, 100000), 145000u);
  EXPECT_EQ(ClampToRange(940000, 1600000, 10000, 1800000), 1735000u);
  EXPECT_EQ(ClampToRange(940000, 1600000, 10000, 1000000), 1000000u);
}

TEST(PanelGeometry, ResolutionLists) {
  struct Case {
    double rate;
    bool small_decimal;
    const char* texts[6];
  } cases[] = {
      {2000000, true, {"3.4 kHz", "1.7 kHz", "845 Hz", "422 Hz", "211 Hz", "106 Hz"}},
      {25000000, true, {"42.2 kHz", "21.1 kHz", "10.6 kHz", "5.3 kHz", "2.6 kHz", "1.3 kHz"}},
      {25000, true, {"42 Hz", "21 Hz", "11 Hz", "5.3 Hz", "2.6 Hz", "1.3 Hz"}},
      {312500, true, {"528 Hz", "264 Hz", "132 Hz", "66 Hz", "33 Hz", "16 Hz"}},
      {48000, false, {"81 Hz", "41 Hz", "20 Hz", "10 Hz", "5 Hz", "3 Hz"}},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ResolutionText(c.rate, i, c.small_decimal), c.texts[i]) << c.rate << " " << i;
  EXPECT_EQ(WaitPeriodMs(25000, 5), 1310);
  EXPECT_EQ(WaitPeriodMs(312500, 0), 3);
}

TEST(PanelGeometry, AveragingAndGainText) {
  EXPECT_EQ(AveragingLength(10, 50), 20u);  // 1.0 s on the FM range
  EXPECT_EQ(AveragingLength(1, 50), 2u);
  EXPECT_EQ(AveragingLength(0, 50), 1u);
  EXPECT_EQ(AveragingLength(20, 51), 40u);  // 2.0 s on the AM range: 2000 / 51 rounded up
  struct Case {
    double gain;
    const char* text;
  } cases[] = {{-0.5, "-1 dB "}, {0.49, "0 dB "}, {2.5, "3 dB "}, {-2.49, "-2 dB "}, {37.0, "37 dB "}};
  for (const Case& c : cases) EXPECT_EQ(AgcGainText(true, c.gain), c.text) << c.gain;
  EXPECT_EQ(AgcGainText(false, 3.0), "N/A");
}

}  // namespace
