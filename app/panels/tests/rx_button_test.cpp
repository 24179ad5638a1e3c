// RX buttons: the shown frequency, and the recording and playback icons blinking in step
// on every button, read from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include "controls/ctb_color_scheme_manager.h"
#include "panels/rx_button.h"
#include "panel_test_support.h"
#include "support/skip.h"

namespace {

TEST(RXButton, ShownFrequencyRoundsToTheRangeStep) {
  auto* host = new ui::Host(100, 100, 200, 80, "rx");
  CtbRXButton* b = new CtbRXButton(host, nullptr, 3);
  EXPECT_STREQ(b->Label, "CH02");
  struct Case {
    uint32_t step;
    uint64_t hz;
    const char* text;
  } cases[] = {
      {100000, 98049999, "98 MHz"},
      {100000, 98050000, "98.1 MHz"},
      {100000, 98100001, "98.1 MHz"},
      {1000, 1234499, "1.234 MHz"},
      {1000, 1234500, "1.235 MHz"},
      {1000, 999499, "999 kHz"},
  };
  for (const Case& c : cases) {
    b->DisplayStep = c.step;
    b->SetFrequency(c.hz);
    EXPECT_STREQ(b->FrequencyText.c_str(), c.text) << c.hz;
  }
  CtbRXButton* unnamed = new CtbRXButton(host, nullptr, 0);
  EXPECT_STREQ(unnamed->Label, "");
  DestroyWindow(host->window);
}

// The red recording dot's centre and the playback triangle's, by the indicator layout.
POINT DotCentre(CtbRXButton* b) {
  POINT p = {b->IndicatorRect.right - 11 + 5, b->IndicatorRect.top + 5};
  b->ClientToScreen(&p, true);
  return p;
}

bool IsRed(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 60 && GetBValue(c) < 60; }

using panels_test::ShotUntil;

TEST(RXButton, IconsBlinkInStepOnOneTimer) {
  auto* host = new ui::Host(100, 100, 300, 80, "rx blink");
  auto* a = new CtbRXButton(host, nullptr, 1);
  auto* b = new CtbRXButton(host, nullptr, 2);
  a->SetBounds(10, 10, 60, 40);
  b->SetBounds(80, 10, 60, 40);
  host->Front();
  ASSERT_EQ(RXButtonBlinkUsers(), 0);
  a->BeginRecording();
  b->BeginRecording();
  EXPECT_EQ(RXButtonBlinkUsers(), 2);
  ASSERT_NE(RXButtonBlinkTimer(), 0u);
  const UINT_PTR timer = RXButtonBlinkTimer();

  halvex_test::RootScreenshot shot;
  {
    const std::string why = shot.Take("panels_rx_blink_probe.png");
    if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  }
  // Both phases, each on both buttons at once: a picture counts only when the phase did
  // not change while it was taken.
  for (bool wanted : {true, false}) {
    ASSERT_TRUE(ui::PumpUntil([&] { return RXButtonBlinkPhase() == wanted; }, 1500));
    const std::string name = std::string("panels_rx_blink_") + (wanted ? "on" : "off") + ".png";
    EXPECT_EQ(ShotUntil(shot, name, [&] {
                return RXButtonBlinkPhase() == wanted &&
                       IsRed(shot.Pixel(DotCentre(a).x, DotCentre(a).y)) == wanted &&
                       IsRed(shot.Pixel(DotCentre(b).x, DotCentre(b).y)) == wanted;
              }),
              "")
        << (wanted ? "shown" : "hidden");
  }
  EXPECT_EQ(RXButtonBlinkTimer(), timer);  // one timer for both

  // An End without a Begin changes nothing: the other button keeps blinking.
  a->EndPlayback();
  a->EndRecording();
  a->EndRecording();
  EXPECT_EQ(RXButtonBlinkUsers(), 1);
  EXPECT_EQ(RXButtonBlinkTimer(), timer);
  const bool phase = RXButtonBlinkPhase();
  EXPECT_TRUE(ui::PumpUntil([&] { return RXButtonBlinkPhase() != phase; }, 1500));
  b->EndRecording();
  EXPECT_EQ(RXButtonBlinkUsers(), 0);
  EXPECT_EQ(RXButtonBlinkTimer(), 0u);
  DestroyWindow(host->window);
}

TEST(RXButton, RecordingDotRightOfThePlaybackTriangle) {
  auto* host = new ui::Host(100, 100, 300, 80, "rx icons");
  auto* b = new CtbRXButton(host, nullptr, 1);
  b->SetBounds(10, 10, 80, 40);
  host->Front();
  b->BeginPlayback();
  b->BeginRecording();
  // right = W - f - 2 = 77; two icons and 4 pixels between them.
  EXPECT_EQ(b->IndicatorRect.right, 77);
  EXPECT_EQ(b->IndicatorRect.left, 77 - 26);
  halvex_test::RootScreenshot shot;
  {
    const std::string why = shot.Take("panels_rx_probe.png");
    if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  }
  const POINT dot = DotCentre(b);
  // The triangle 15 pixels left of the dot, in the text colour 0xFFD9D9 over the blue face.
  auto light = [](COLORREF c) { return GetBValue(c) > 200 && GetRValue(c) > 180 && !IsRed(c); };
  ASSERT_TRUE(ui::PumpUntil([&] { return RXButtonBlinkPhase(); }, 1500));
  EXPECT_EQ(ShotUntil(shot, "panels_rx_record_and_play.png", [&] {
              return IsRed(shot.Pixel(dot.x, dot.y)) && light(shot.Pixel(dot.x - 15 - 1, dot.y));
            }),
            "");
  // Recording ends: the triangle moves to the right edge.
  b->EndRecording();
  EXPECT_EQ(b->IndicatorRect.left, 77 - 11);
  ASSERT_TRUE(ui::PumpUntil([&] { return !RXButtonBlinkPhase(); }, 1500));
  ASSERT_TRUE(ui::PumpUntil([&] { return RXButtonBlinkPhase(); }, 1500));
  EXPECT_EQ(ShotUntil(shot, "panels_rx_play_only.png",
                      [&] { return RXButtonBlinkPhase() && light(shot.Pixel(dot.x - 1, dot.y)); }),
            "");
  b->EndPlayback();
  EXPECT_EQ(RXButtonBlinkUsers(), 0);
  DestroyWindow(host->window);
}

TEST(RXButton, TakesTheSchemesRXButtonColours) {
  auto* host = new ui::Host(100, 100, 300, 80, "rx scheme");
  auto* b = new CtbRXButton(host, nullptr, 1);
  b->SetBounds(10, 10, 80, 40);
  b->JoinScheme();
  host->Front();
  CtbColorSchemeManager& m = ColorSchemeManager();
  const std::vector<uint32_t> before(m.Values(), m.Values() + kSchemeWordCount);
  std::vector<uint32_t> values = before;
  values[kWordRXButton + kBtnColor] = RGB(10, 200, 10);
  values[kWordRXButton + kBtnTextColor] = RGB(250, 250, 0);
  m.ApplyValues(values.data());
  EXPECT_EQ(b->GetBackColor(), RGB(10, 200, 10));
  EXPECT_EQ(b->FaceTextColor(), RGB(250, 250, 0));
  b->Invalidate();
  halvex_test::RootScreenshot shot;
  // The middle of the face, below the label and clear of the frequency text (none set).
  POINT face = {40, 28};
  b->ClientToScreen(&face, true);
  auto green = [&] {
    const COLORREF c = shot.Pixel(face.x, face.y);
    return GetGValue(c) > 150 && GetRValue(c) < 80 && GetBValue(c) < 80;
  };
  const std::string why = ShotUntil(shot, "panels_rx_scheme_colours.png", green);
  m.ApplyValues(before.data());
  EXPECT_EQ(why, "");
  DestroyWindow(host->window);
}

}  // namespace
