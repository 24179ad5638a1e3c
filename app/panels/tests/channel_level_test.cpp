// The level's road to its text: packing into one message word, smoothing, rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/channel_level.h"

namespace {

TEST(ChannelLevel, PackedFields) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float peak, rms;
    int16_t peak_field, rms_field;
  } cases[] = {
      {"ordinary", -60.7f, -80.25f, -600, -802},
      {"positive", 3.9f, 5.36f, 30, 53},
      {"silence", -inf, -inf, INT16_MIN, INT16_MIN},
      {"not a number", nan, nan, INT16_MIN, INT16_MIN},
      {"beyond the field", -5000.0f, 4000.0f, INT16_MIN, INT16_MIN},
  };
  for (const Case& c : cases) {
    const uint32_t word = uint32_t(PackSignalLevels(c.peak, c.rms));
    EXPECT_EQ(int16_t(word & 0xFFFF), c.peak_field) << c.what;
    EXPECT_EQ(int16_t(word >> 16), c.rms_field) << c.what;
  }
  EXPECT_FLOAT_EQ(UnpackRmsLevel(PackSignalLevels(0, -80.25f)), -80.2f);
  // Silence reads as the lowest level the text can show, never as a positive one.
  EXPECT_LT(UnpackRmsLevel(PackSignalLevels(-inf, -inf)), -3000.0f);
}

TEST(ChannelLevel, SmoothingStartsAtTheFirstReading) {
  LevelSmoother s;
  EXPECT_FALSE(s.HasValue());
  // First -80 shows -80, not the -40 an average with 0 would give; then halving steps.
  const float readings[] = {-80.0f, -60.0f, -60.0f, -60.0f};
  const char* texts[] = {"-80 dBm", "-70 dBm", "-65 dBm", "-63 dBm"};  // -62.5 rounds away
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LevelText(s.Add(readings[i])), texts[i]) << i;
}

TEST(ChannelLevel, TextRoundsToTheNearestDecibel) {
  struct Case {
    float level;
    const char* text;
  } cases[] = {
      {-73.4f, "-73 dBm"}, {-73.6f, "-74 dBm"}, {-80.5f, "-81 dBm"}, {-80.4f, "-80 dBm"},
      {5.3f, "5 dBm"},     {5.6f, "6 dBm"},     {0.3f, "0 dBm"},     {-0.3f, "0 dBm"},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelText(c.level), c.text) << c.level;
}

}  // namespace
