// The playback slider under real mouse input, and its bar read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <vector>

#include "panels/playback_slider.h"
#include "panel_test_support.h"
#include "support/skip.h"

namespace {

// Drives a playback slider in a real window and compares the seek positions it reports, and the
// pixels it paints, with values worked out by hand. Each test builds a SliderWindow, which binds
// the slider's seek event to a Seeks recorder. Mouse input goes through screen coordinates from
// Screen(), while the degenerate sizes call the slider directly. Recorded positions pile up until
// cleared, so a test that counts the seeks of one click empties the list first.
struct Seeks {
  std::vector<uint64_t> positions;
  void OnSeek(CtbPlaybackSlider*, uint64_t p) { positions.push_back(p); }
};

struct SliderWindow {
  ui::Host* host;
  CtbPlaybackSlider* slider;
  Seeks seeks;
  SliderWindow(int width, int height, uint64_t length) {
    host = new ui::Host(100, 100, 400, 80, "slider");
    host->SetTextColor(RGB(240, 200, 40));
    host->SetDisabledTextColor(RGB(90, 90, 90));
    slider = new CtbPlaybackSlider(host, 20, 30, width, height);
    slider->length = length;
    slider->SeekEvent.Bind<&Seeks::OnSeek>(&seeks);
    host->Front();
  }
  // The destructor body runs before the members are destroyed, so the seeks object the event is
  // bound to still exists while the window goes.
  ~SliderWindow() { DestroyWindow(host->window); }
  POINT Screen(int x, int y) {
    POINT p = {x, y};
    slider->ClientToScreen(&p, true);
    return p;
  }
};

TEST(PlaybackSlider, ClicksSeekByTheBarsSpan) {
  const int w = 205;  // W - 5 = 200 pixels of span
  const uint64_t length = 600000000;  // 60 s in 100-ns units
  SliderWindow win(w, 12, length);
  struct Case {
    int x;
    // With x 3 this is 600000000 * 1 / 200 = 3000000. At x 202 the formula gives the full length,
    // which is clamped to the last unit, length - 1.
    uint64_t want;  // length * (x - 2) / (W - 5), in whole units
  } cases[] = {{2, 0}, {3, 3000000}, {102, 300000000}, {201, 597000000}, {202, length - 1}};
  for (const Case& c : cases) {
    win.seeks.positions.clear();
    const POINT p = win.Screen(c.x, 6);
    ui::Click(p.x, p.y);
    // Press and release together must report one seek; the assert also guards the index below.
    ASSERT_EQ(win.seeks.positions.size(), 1u) << "x " << c.x;
    EXPECT_EQ(win.seeks.positions[0], c.want) << "x " << c.x;
    EXPECT_FALSE(win.slider->dragging);
  }
  // The frame's two outer pixels neither seek nor start a drag.
  for (int x : {0, 1, w - 2, w - 1}) {
    win.seeks.positions.clear();
    const POINT p = win.Screen(x, 6);
    ui::Click(p.x, p.y);
    EXPECT_TRUE(win.seeks.positions.empty()) << "x " << x;
  }
}

TEST(PlaybackSlider, DragsClampToTheRecording) {
  SliderWindow win(205, 12, 1000);
  const POINT start = win.Screen(100, 6);
  ui::MouseTo(start.x, start.y);
  ui::Pump(20);
  ui::Button(true, true);
  ui::Pump(30);
  EXPECT_TRUE(win.slider->dragging);
  // Unclamped, x 400 would give 1000 * 398 / 200 = 1990 and x -40 a negative position; the
  // expected ends are 999 and 0.
  for (int x : {-40, 400}) {
    const POINT p = win.Screen(x, 40);  // off the bar, still dragging
    ui::MouseTo(p.x, p.y);
    ui::Pump(30);
  }
  ui::Button(true, false);
  ui::Pump(30);
  EXPECT_FALSE(win.slider->dragging);
  // One seek from the press and at least one from each move. Only a lower bound is set, so the two
  // ends are looked for anywhere in the list.
  ASSERT_GE(win.seeks.positions.size(), 3u);
  EXPECT_EQ(win.seeks.positions.front(), 490u);  // 1000 * 98 / 200
  bool saw_start = false, saw_end = false;
  for (uint64_t p : win.seeks.positions) {
    saw_start |= p == 0;
    saw_end |= p == 999;
    EXPECT_LT(p, 1000u);
  }
  EXPECT_TRUE(saw_start);
  EXPECT_TRUE(saw_end);
}

TEST(PlaybackSlider, NoPlaceToPickSeeksNothing) {
  struct Case {
    const char* what;
    // The span W - 5 is 0 for width 5 and -2 for width 3, so neither can divide by it; a zero
    // length has no last unit to clamp to.
    int width;
    uint64_t length;
  } cases[] = {{"five pixels wide", 5, 1000}, {"three pixels wide", 3, 1000}, {"no length", 100, 0}};
  for (const Case& c : cases) {
    SliderWindow win(c.width, 12, c.length);
    for (int x = 0; x < c.width; ++x) win.slider->SeekTo(x);
    EXPECT_TRUE(win.seeks.positions.empty()) << c.what;
    uint64_t at = 7;
    EXPECT_FALSE(win.slider->PositionAt(2, &at)) << c.what;
  }
}

TEST(PlaybackSlider, BarColumnsOnTheScreen) {
  // (W - 4) / length * position = 52 / 100 * 20 = 10.4: columns 2..12 filled, column 13 a
  // 0.4 blend (weight 102), the rest back colour.
  SliderWindow win(56, 12, 100);
  win.slider->position = 20;
  win.slider->Invalidate();
  ui::Pump(100);
  halvex_test::RootScreenshot shot;
  // This first picture only finds out whether screenshots work here: a failure skips the test,
  // whereas a failure in ShotUntil below fails it.
  const std::string why = shot.Take("panels_playback_slider_10_4.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  const COLORREF f = RGB(240, 200, 40), b = RGB(20, 20, 60);
  // 153 is 255 - 102, the back colour's share. Red is (24480 + 3060) >> 8 = 107, and the whole
  // blend is 107, 91, 51.
  const COLORREF blend = RGB((240 * 102 + 20 * 153) >> 8, (200 * 102 + 20 * 153) >> 8,
                             (40 * 102 + 60 * 153) >> 8);
  // Reads the latest picture in shot, so the checks after a ShotUntil all see the one that
  // satisfied it.
  auto at = [&](int x) {
    const POINT p = win.Screen(x, 6);
    return shot.Pixel(p.x, p.y);
  };
  EXPECT_EQ(panels_test::ShotUntil(shot, "panels_playback_slider_10_4.png",
                                   [&] { return at(12) == f && at(13) == blend; }),
            "");
  EXPECT_EQ(at(0), f);   // frame
  EXPECT_EQ(at(1), b);   // inner ring in the back colour
  for (int x = 2; x <= 12; ++x) EXPECT_EQ(at(x), f) << "column " << x;
  EXPECT_EQ(at(13), blend);
  for (int x = 14; x <= 53; ++x) EXPECT_EQ(at(x), b) << "column " << x;
  EXPECT_EQ(at(55), f);
  // Position 0: the frame around the back colour, whatever the length.
  win.slider->position = 0;
  win.slider->Invalidate();
  ui::Pump(100);
  // Columns 2 and 13 held the fill and the blend before, so a picture of the old bar cannot pass.
  EXPECT_EQ(panels_test::ShotUntil(shot, "panels_playback_slider_empty.png",
                                   [&] { return at(2) == b && at(13) == b; }),
            "");
  EXPECT_EQ(at(0), f);
  for (int x = 1; x <= 54; ++x) EXPECT_EQ(at(x), b) << "column " << x;
}

}  // namespace
