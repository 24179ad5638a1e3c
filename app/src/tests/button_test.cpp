// Buttons under real input: clicks, auto-repeat timing, radio groups, the pressed frame and
// the hover fade, read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/myButton.h"
#include "src/myPaint.h"
#include "support/screenshot.h"
#include "window_support.h"

namespace {

struct Counts {
  int presses = 0, clicks = 0;
  std::vector<DWORD> press_times;
  std::vector<std::string> log;
  void OnPress(TmyControl*) {
    ++presses;
    press_times.push_back(GetTickCount());
  }
  void OnClick(TmyControl* c) {
    ++clicks;
    log.push_back(static_cast<Tmy_Btn*>(c)->caption.c_str() + std::string(" click"));
  }
  void OnChecked(TmyControl* c) {
    auto* b = static_cast<Tmy_Btn*>(c);
    log.push_back(b->caption.c_str() + std::string(b->checked ? " checked" : " unchecked"));
  }
};

template <class B>
void wire(B* b, Counts* c) {
  b->PressEvent.template Bind<&Counts::OnPress>(c);
  b->ClickEvent.template Bind<&Counts::OnClick>(c);
  b->CheckedChangedEvent.template Bind<&Counts::OnChecked>(c);
}

TEST(Button, ClicksNeedPressAndReleaseOverTheButton) {
  struct Case {
    const char* what;
    std::vector<char> path;  // i: over the button, o: outside, d: press, u: release
    int clicks;
  } cases[] = {
      {"pressed and released over it", {'i', 'd', 'u'}, 1},
      {"released outside", {'i', 'd', 'o', 'u'}, 0},
      {"dragged out and back in while held", {'i', 'd', 'o', 'i', 'u'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* host = new ui::Host(100, 100, 300, 120);
    auto* button = new Tmy_Btn("push", host, 20, 20, 80, 30);
    Counts counts;
    wire(button, &counts);
    host->Front();
    const POINT in = ui::ScreenCentre(button);
    for (char step : c.path) {
      if (step == 'i') ui::MouseTo(in.x, in.y);
      if (step == 'o') ui::MouseTo(in.x + 150, in.y);
      if (step == 'd') ui::Button(true, true);
      if (step == 'u') ui::Button(true, false);
      ui::Settle();
    }
    EXPECT_EQ(counts.presses, 1);
    EXPECT_EQ(counts.clicks, c.clicks);
    EXPECT_FALSE(button->pressed);
    DestroyWindow(host->window);
  }
}

template <class B>
std::vector<int> hold_and_time(int hold_ms, bool inherited) {
  auto* host = new ui::Host(100, 100, 300, 120);
  if (inherited) host->SetInheritedLook(true);
  auto* button = new B(TmyString("hold").c_str(), host, 20, 20, 80, 30);
  Counts counts;
  wire(button, &counts);
  host->Front();
  const POINT in = ui::ScreenCentre(button);
  ui::MouseTo(in.x, in.y);
  ui::Pump(30);
  ui::Button(true, true);
  ui::Pump(hold_ms);
  ui::Button(true, false);
  ui::PumpUntil([&] { return !button->pressed; });
  std::vector<int> offsets;
  for (DWORD t : counts.press_times) offsets.push_back(int(t - counts.press_times[0]));
  DestroyWindow(host->window);
  return offsets;
}

TEST(Button, AutoRepeatAfterHalfASecondThenEvery50ms) {
  const auto t = hold_and_time<Tmy_Btn>(1200, false);
  ASSERT_GE(t.size(), 8u);
  EXPECT_GE(t[1], 450);
  EXPECT_LE(t[1], 700);
  std::vector<int> gaps;
  for (size_t i = 2; i < t.size(); ++i) gaps.push_back(t[i] - t[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const int median = gaps[gaps.size() / 2];
  EXPECT_GE(median, 40);
  EXPECT_LE(median, 70);
  // About 1 + 1 + 700 / 50 presses in 1.2 s.
  EXPECT_GE(t.size(), 10u);
  EXPECT_LE(t.size(), 19u);
}

// Tmy_Btn2 takes its caption as TmyString: an adapter with Tmy_Btn's constructor shape.
class HeldBtn2 : public Tmy_Btn2 {
 public:
  HeldBtn2(const char* text, TmyControl* parent, int x, int y, int w, int h)
      : Tmy_Btn2(TmyString(text), parent, x, y, w, h) {}
};

TEST(Button, SecondKindPressesTwiceWhenItsDelayEnds) {
  const auto t = hold_and_time<HeldBtn2>(700, true);
  ASSERT_GE(t.size(), 5u);
  // 500 counted down by 30 per 20 ms tick: the 17th tick ends the delay with two presses.
  EXPECT_GE(t[1], 17 * 15);
  EXPECT_LE(t[1], 17 * 20 + 200);
  EXPECT_LE(t[2] - t[1], 5) << "the two presses of the same tick";
  std::vector<int> gaps;
  for (size_t i = 3; i < t.size(); ++i) gaps.push_back(t[i] - t[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], 35);
}

TEST(Button, RadioGroupStatesAndEventOrder) {
  auto* host = new ui::Host(100, 100, 400, 120);
  Counts counts;
  Tmy_Btn* b[3];
  const char* names[3] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    b[i] = new Tmy_Btn(names[i], host, 20 + 100 * i, 20, 80, 30);
    b[i]->group = 1;
    wire(b[i], &counts);
  }
  b[0]->SetChecked(1, false);
  EXPECT_EQ(counts.log, (std::vector<std::string>{"a checked"}));
  host->Front();
  auto click = [&](Tmy_Btn* button) {
    const POINT p = ui::ScreenCentre(button);
    ui::Click(p.x, p.y);
  };
  counts.log.clear();
  click(b[0]);  // the checked one stays so, and still clicks
  EXPECT_EQ(counts.log, (std::vector<std::string>{"a click"}));
  EXPECT_TRUE(b[0]->checked);
  counts.log.clear();
  click(b[1]);
  EXPECT_EQ(counts.log, (std::vector<std::string>{"b checked", "a unchecked", "b click"}));
  EXPECT_FALSE(b[0]->checked);
  EXPECT_TRUE(b[1]->checked);
  EXPECT_FALSE(b[2]->checked);
  // The last checked button of the group cannot be unchecked by the program either...
  b[1]->SetChecked(0, false);
  EXPECT_TRUE(b[1]->checked);
  // ...until the whole group allows none.
  b[2]->SetAllowNoneChecked(true);
  EXPECT_TRUE(b[0]->allow_none_checked && b[1]->allow_none_checked);
  b[1]->SetChecked(0, false);
  EXPECT_FALSE(b[1]->checked);
  DestroyWindow(host->window);
}

Tmy_Btn* clicked;
void CALLBACK click_later(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  const POINT p = ui::ScreenCentre(clicked);
  ui::MouseTo(p.x, p.y);
  ui::Button(true, true);
  ui::Button(true, false);
}

TEST(Button, LinkedControlAndModalResult) {
  auto* host = new ui::Host(100, 100, 300, 120);
  auto* linked = new ui::Probe(host, "linked", 200, 20, 50, 30, new std::vector<std::string>);
  auto* toggle = new Tmy_Btn("toggle", host, 20, 20, 80, 30);
  toggle->group = 2;
  toggle->allow_none_checked = TRUE;
  toggle->linked_control = linked;
  toggle->SetChecked(1, false);
  EXPECT_TRUE(linked->IsEnabled());
  toggle->SetChecked(0, false);
  EXPECT_FALSE(linked->IsEnabled());
  // A click on a button with a modal result ends the loop of the window it sits in.
  toggle->modal_result = 42;
  clicked = toggle;
  SetTimer(nullptr, 0, 100, click_later);
  EXPECT_EQ(host->RunModal(nullptr), 42);
  DestroyWindow(host->window);
}

int reference_ticks;
void CALLBACK count_reference_tick(HWND, UINT, UINT_PTR, DWORD) { ++reference_ticks; }

// Base 100, shade 200, width 2: raised outer ring +2q = 221 / -2q = 22, sunken -q = 61 / +q = 160.
TEST(Button, PressedFrameSinksAndHoverFades) {
  auto* host = new ui::Host(100, 100, 300, 120);
  auto* button = new Tmy_Btn("frame", host, 20, 20, 100, 40);
  button->SetBackColor(RGB(100, 100, 100));
  button->SetFrameShade(200);
  button->SetFrameWidth(2);
  host->Front();
  POINT corner = {0, 0};
  button->ClientToScreen(&corner, true);
  auto ring = [&](const char* name) {
    ui::Painted();
    halvex_test::RootScreenshot shot;
    const std::string why = shot.Take(name);
    return std::make_pair(why.empty() ? shot.Pixel(corner.x, corner.y + 20) : CLR_INVALID,
                          why.empty() ? shot.Pixel(corner.x + 99, corner.y + 20) : CLR_INVALID);
  };
  const auto up = ring("button_raised.png");
  if (up.first == CLR_INVALID) GTEST_SKIP() << "no screenshot of the display";
  EXPECT_EQ(up.first, RGB(221, 221, 221));
  EXPECT_EQ(up.second, RGB(22, 22, 22));
  const POINT p = ui::ScreenCentre(button);
  ui::MouseTo(p.x, p.y);
  ui::Pump(30);
  ui::Button(true, true);
  ASSERT_TRUE(ui::PumpUntil([&] { return button->pressed != FALSE; }));
  const auto down = ring("button_pressed.png");
  ui::Button(true, false);
  EXPECT_EQ(down.first, RGB(61, 61, 61));
  EXPECT_EQ(down.second, RGB(160, 160, 160));
  ui::MouseTo(p.x + 300, p.y);
  ui::Pump(50);

  // The second kind with the inherited look: the face brightens in 20 ms steps to 80. The
  // steps are counted against a 20-ms timer of the test's own in the same queue: a busy
  // machine delays both alike, while a slower fade would take more of its ticks.
  host->SetInheritedLook(true);
  auto* fading = new Tmy_Btn2(TmyString(), host, 150, 20, 100, 40);
  fading->SetBackColor(RGB(100, 100, 100));
  fading->SetFrameStyle(0);
  ui::Settle();
  const POINT f = ui::ScreenCentre(fading);
  ui::MouseTo(f.x, f.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return fading->timer != -1; })) << "the pointer came in";
  reference_ticks = 0;
  const UINT_PTR reference = SetTimer(nullptr, 0, 20, count_reference_tick);
  const DWORD start = GetTickCount();
  std::vector<int> levels;
  ui::PumpUntil([&] {
    if (levels.empty() || levels.back() != fading->hover_level) levels.push_back(fading->hover_level);
    return fading->hover_level == 80;
  });
  const DWORD took = GetTickCount() - start;
  KillTimer(nullptr, reference);
  EXPECT_EQ(levels, (std::vector<int>{0, 20, 40, 60, 80}));
  EXPECT_GE(took, 60u) << "four steps of 20 ms";
  EXPECT_GE(reference_ticks, 3);
  EXPECT_LE(reference_ticks, 6);
  // The middle row of the gradient is the face: 100 + trunc(155 * 80 / 255 / 2) = 124.
  ui::Painted();
  halvex_test::RootScreenshot lit;
  ASSERT_EQ(lit.Take("button_hover_lit.png"), "");
  POINT face = {50, 19};  // frame style 0: the gradient's middle row d = 40 / 2 = 20 from the top
  fading->ClientToScreen(&face, true);
  EXPECT_EQ(lit.Pixel(face.x, face.y + 1), RGB(124, 124, 124));
  ui::MouseTo(f.x + 300, f.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return fading->hover_level == 0 && fading->timer == -1; }));
  DestroyWindow(host->window);
}

TEST(Button, AutomaticGlyphSize) {
  struct Case {
    int w, h, style, size;  // client area with frame style 0 is the whole button
  } cases[] = {{30, 20, 0, 13}, {5, 5, 0, 5}, {36, 26, 3, 13}};
  for (const Case& c : cases) {
    auto* host = new ui::Host(100, 100, 100, 60);
    auto* b = new Tmy_Btn("", host, 0, 0, c.w, c.h);
    b->SetFrameStyle(c.style);
    b->glyph_code = kGlyphSquare;
    b->glyph_colour = RGB(0, 0, 0);
    TmyBitmap32 canvas(c.w, c.h);
    FillSolidRect(canvas.memory_dc, {0, 0, c.w, c.h}, RGB(255, 255, 255));
    b->DrawGlyph(canvas.memory_dc, {0, 0, c.w, c.h});
    GdiFlush();
    int black_in_row = 0, row = -1;
    for (int y = 0; y < c.h && row < 0; ++y)
      for (int x = 0; x < c.w; ++x)
        if (GetPixel(canvas.memory_dc, x, y) == 0) row = y;
    for (int x = 0; x < c.w && row >= 0; ++x) black_in_row += GetPixel(canvas.memory_dc, x, row) == 0;
    EXPECT_EQ(black_in_row, c.size) << c.w << "x" << c.h;
    DestroyWindow(host->window);
  }
}

}  // namespace
