// Buttons under real input: clicks, auto-repeat timing, radio groups, the pressed frame and
// the hover fade, read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/myButton.h"
#include "src/myPaint.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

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
  if (up.first == CLR_INVALID) HALVEX_SKIP_MISSING_TOOL("no screenshot of the display");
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

// The face picture in its four variants, read from the screen. The source's top-left colour
// is its key; the plain variant shows the other pixels as they are, the others a mask whose
// alpha is a pixel's brightness, premultiplied with the state's colour: pressed the face
// colour (value 0), highlighted the text colour (value 2), disabled the disabled text colour
// (value 3). A white square gives alpha 255 (the colour x 255 / 256), a grey 90 square alpha
// 90 (that share of the colour over 165/255 of the face).
TEST(Button, FacePictureVariants) {
  auto* host = new ui::Host(100, 100, 200, 100);
  auto* button = new Tmy_Btn("", host, 20, 20, 60, 40);
  button->SetFrameStyle(0);
  const COLORREF face = RGB(40, 80, 120), text = RGB(250, 200, 20), disabled = RGB(30, 160, 90);
  button->SetBackColor(face);
  button->SetTextColor(text);
  button->SetDisabledTextColor(disabled);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP source = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(mem, source);
  FillSolidRect(mem, {0, 0, 16, 16}, RGB(255, 0, 255));
  FillSolidRect(mem, {4, 4, 12, 8}, RGB(255, 255, 255));
  FillSolidRect(mem, {4, 8, 12, 12}, RGB(90, 90, 90));
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  button->face_source = source;
  button->face_picture = new TmyBitmap32(16, 16);
  button->face_variant = 4;  // nothing built yet
  host->Front();
  // The picture is centred: (60 - 16) / 2 = 22 across, (40 - 16) / 2 = 12 down.
  auto at = [&](int x, int y) {
    POINT p = {22 + x, 12 + y};
    button->ClientToScreen(&p, true);
    return p;
  };
  struct Seen {
    COLORREF white, grey, key, plain_face;
  };
  auto look = [&](const char* name) {
    ui::Painted();
    halvex_test::RootScreenshot shot;
    EXPECT_EQ(shot.Take(name), "");
    POINT w = at(8, 6), g = at(8, 10), k = at(1, 1), f = {3, 3};
    button->ClientToScreen(&f, true);
    return Seen{shot.Pixel(w.x, w.y), shot.Pixel(g.x, g.y), shot.Pixel(k.x, k.y), shot.Pixel(f.x, f.y)};
  };
  auto full = [](COLORREF c) {
    return RGB(GetRValue(c) * 255 / 256, GetGValue(c) * 255 / 256, GetBValue(c) * 255 / 256);
  };
  auto blended = [](COLORREF seen, COLORREF tint, COLORREF under) {
    auto one = [](int t, int u) { return t * 90 / 256 + u * 165 / 255; };
    return std::abs(int(GetRValue(seen)) - one(GetRValue(tint), GetRValue(under))) <= 2 &&
           std::abs(int(GetGValue(seen)) - one(GetGValue(tint), GetGValue(under))) <= 2 &&
           std::abs(int(GetBValue(seen)) - one(GetBValue(tint), GetBValue(under))) <= 2;
  };

  const Seen plain = look("button_face_plain.png");
  EXPECT_EQ(plain.white, RGB(255, 255, 255));
  EXPECT_EQ(plain.grey, RGB(90, 90, 90));
  EXPECT_EQ(plain.key, plain.plain_face) << "the key colour is transparent";

  button->highlighted = TRUE;
  button->Invalidate();
  const Seen lit = look("button_face_highlighted.png");
  EXPECT_EQ(lit.white, full(text));
  EXPECT_TRUE(blended(lit.grey, text, lit.plain_face)) << std::hex << lit.grey;
  EXPECT_EQ(lit.key, lit.plain_face);
  button->highlighted = FALSE;

  button->SetEnabled(false);
  button->Invalidate();
  const Seen off = look("button_face_disabled.png");
  EXPECT_EQ(off.white, full(disabled));
  EXPECT_TRUE(blended(off.grey, disabled, off.plain_face)) << std::hex << off.grey;
  button->SetEnabled(true);

  const POINT centre = ui::ScreenCentre(button);
  ui::MouseTo(centre.x, centre.y);
  ui::Button(true, true);
  ASSERT_TRUE(ui::PumpUntil([&] { return button->pressed != FALSE; }));
  const Seen down = look("button_face_pressed.png");
  ui::Button(true, false);
  EXPECT_EQ(down.white, full(face));
  EXPECT_TRUE(blended(down.grey, face, down.plain_face)) << std::hex << down.grey;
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
