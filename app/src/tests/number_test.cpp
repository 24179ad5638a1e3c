// Number fields over the system edit: typing, Enter, Escape and leaving; the wheel table;
// limits, steps and formats; decimals; frequencies with units and small digits on screen;
// and the digit-wheel selector opened with Shift.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/myFrequencyEdit.h"
#include "src/myNumberEdit.h"
#include "src/mySelector.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

namespace {

std::string window_text(HWND w) {
  char text[128] = {};
  SendMessageA(w, WM_GETTEXT, sizeof text, LPARAM(text));
  return text;
}

struct Changes {
  std::vector<std::pair<int64_t, uint32_t>> seen;  // value, user-input flag
  TmyIntEdit* field = nullptr;
  void On(TmyControl*) { seen.push_back({field->value, field->user_input}); }
};

template <class Field>
struct Host {
  ui::Host* host;
  Field* field;
  Changes changes;
  template <class... Args>
  explicit Host(Args... args) {
    host = new ui::Host(100, 100, 360, 80);
    field = new Field(host->window, 20, 20, 200, 19, args...);
    changes.field = field;
    field->ValueChangedEvent.template Bind<&Changes::On>(&changes);
    host->Front();
  }
  ~Host() { DestroyWindow(host->window); }
  void ClickIntoAndClear() {
    POINT p = {field->GetWidth() / 2, field->GetHeight() / 2};
    field->ClientToScreen(&p, true);
    ui::Click(p.x, p.y);
    // Typing must wait for the click: under load the display hands it over late.
    ui::PumpUntil([&] { return GetFocus() == field->window; });
    SendMessageA(field->window, EM_SETSEL, 0, -1);
    ui::Tap(VK_DELETE);
  }
  // Types into the cleared field; again when the focus went astray meanwhile (under load the
  // display hands focus changes of windows closed before over late).
  bool TypeFresh(const wchar_t* text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ClickIntoAndClear();
      const int64_t before = field->value;
      changes.seen.clear();
      ui::TypeText(text);
      if (GetFocus() == field->window && field->value == before) return true;
    }
    return false;
  }
};

TEST(IntEdit, TypingEnterEscapeAndLeaving) {
  {
    Host<TmyIntEdit> h(0u, int64_t(0), int64_t(0), int64_t(0));
    ASSERT_TRUE(h.TypeFresh(L"12a -"));
    EXPECT_EQ(window_text(h.field->window), "12");
    ui::Tap(VK_ESCAPE);
    EXPECT_EQ(window_text(h.field->window), "0") << "Escape puts the stored value back";
    ASSERT_TRUE(h.TypeFresh(L"55"));
    POINT away = {300, 60};
    h.host->ClientToScreen(&away, true);
    ui::Click(away.x, away.y);
    EXPECT_EQ(h.field->value, 55) << "leaving commits";
    // A digit string too long for 64 bits reads as nothing: the value stays.
    h.ClickIntoAndClear();
    SetWindowTextA(h.field->window, "99999999999999999999");
    ui::Tap(VK_RETURN);
    EXPECT_EQ(h.field->value, 55);
    EXPECT_EQ(window_text(h.field->window), "55");
  }
  {
    Host<TmyIntEdit> h(1u, int64_t(0), int64_t(0), int64_t(0));
    ASSERT_TRUE(h.TypeFresh(L"12ag"));
    EXPECT_EQ(window_text(h.field->window), "12a");
    ui::Tap(VK_RETURN);
    EXPECT_EQ(h.field->value, 0x12A);
    ASSERT_FALSE(h.changes.seen.empty());
    EXPECT_EQ(h.changes.seen.back(), (std::pair<int64_t, uint32_t>{0x12A, 1}));
    EXPECT_STREQ(h.field->GetSuffix().c_str(), "h");
    ui::Painted();
    EXPECT_GT(h.field->GetSuffixWidth(), 0) << "the suffix takes its room after a paint";
  }
}

TEST(IntEdit, WheelTable) {
  struct Case {
    const char* what;
    int64_t min, max, step;
    uint32_t snap, digits;
    int64_t start;
    int notches;
    int64_t result;
  } cases[] = {
      {"at the maximum", 0, 100, 1, 0, 0, 100, 1, 100},
      {"snap down", 0, 0, 5, 1, 0, 7, -1, 5},
      {"snap up", 0, 0, 5, 1, 0, 7, 1, 10},
      {"no snap down", 0, 0, 5, 0, 0, 7, -1, 2},
      {"no snap up", 0, 0, 5, 0, 0, 7, 1, 12},
      {"automatic step up", 0, 0, 1, 0, 2, 12345, 1, 12445},
      {"automatic step down from a power of ten", 0, 0, 1, 0, 2, 1000, -1, 999},
  };
  Host<TmyIntEdit> h(0u, int64_t(0), int64_t(0), int64_t(0));
  POINT over = {h.field->GetWidth() / 2, h.field->GetHeight() / 2};
  h.field->ClientToScreen(&over, true);
  ui::Click(over.x, over.y);
  for (const Case& c : cases) {
    h.field->minimum = c.min, h.field->maximum = c.max, h.field->step = c.step;
    h.field->wheel_snap = c.snap, h.field->automatic_step_digits = c.digits;
    h.field->SetValue(c.start);
    h.changes.seen.clear();
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = DWORD(c.notches * WHEEL_DELTA);
    SendInput(1, &in, sizeof in);
    ui::Settle();
    EXPECT_EQ(h.field->value, c.result) << c.what;
    if (c.result != c.start) {
      ASSERT_EQ(h.changes.seen.size(), 1u) << c.what;
      EXPECT_EQ(h.changes.seen[0].second, 1u) << c.what << ": the user's value";
    }
  }
}

TEST(IntEdit, LimitsStepsAndFormats) {
  Host<TmyIntEdit> h(0u, int64_t(0), int64_t(0), int64_t(0));
  TmyIntEdit* f = h.field;
  struct Case {
    int64_t min, max, step;
    uint32_t align;
    int64_t in, out;
  } cases[] = {{0, 0, 1, 0, 123456789012, 123456789012}, {-5, 0, 1, 0, 3, 0},   {10, 5, 1, 0, 7, 10},
               {0, 0, 100, 1, 250, 200},                   {0, 0, 100, 1, -250, -200}};
  for (const Case& c : cases) {
    f->minimum = c.min, f->maximum = c.max, f->step = c.step, f->step_alignment = c.align;
    f->SetValue(c.in);
    EXPECT_EQ(f->value, c.out) << c.in;
  }
  f->minimum = f->maximum = 0, f->step_alignment = 0;
  struct Format {
    uint32_t mode;
    int64_t v;
    const char* text;
  } formats[] = {{0, INT64_MIN, "-9223372036854775808"}, {1, INT64_MIN, "8000000000000000"},
                 {2, -1, "FFFFFFFFFFFFFFFF"}, {1, 0x12a, "12a"}, {0, 0, "0"}};
  for (const Format& x : formats) {
    f->SetDisplayMode(x.mode);
    f->SetValue(x.v);
    EXPECT_EQ(window_text(f->window), x.text);
    EXPECT_EQ(f->ParseValue(TmyString(x.text)), x.v) << x.text;
  }
  // Automatic steps count digits exactly, also next to powers of ten.
  f->automatic_step_digits = 1;
  const std::pair<int64_t, int64_t> steps[] = {{999, 10},  {1000, 100}, {999999999999999999, 10000000000000000},
                                               {1000000000000000000, 100000000000000000}, {7, 1}, {0, 1},
                                               {INT64_MIN, 100000000000000000}};
  for (auto [v, s] : steps) EXPECT_EQ(f->ComputeStep(v), s) << v;
  // The first value set after construction reports a change even for 0.
  auto* fresh = new TmyIntEdit(h.host->window, 20, 50, 100, 19, 0, 0, 0, 0);
  Changes seen;
  seen.field = fresh;
  fresh->ValueChangedEvent.Bind<&Changes::On>(&seen);
  fresh->value = 0x0000000123456789;
  fresh->SetValue(0);
  EXPECT_EQ(seen.seen.size(), 1u);
}

TEST(FloatEdit, DecimalsShownReadAndSet) {
  Host<TmyFloatEdit> h(3, int64_t(1500), int64_t(0), int64_t(0));
  EXPECT_EQ(window_text(h.field->window), "1.500");
  h.field->SetValue(int64_t(-5));
  EXPECT_EQ(window_text(h.field->window), "-0.005");
  const std::pair<const char*, int64_t> reads[] = {{"1.5", 1500}, {"1.23456", 1234}, {"2", 2000}, {".5", 500},
                                                   {"-2.25", -2250}, {"", 0}, {"1.2.3", 12300}};
  for (auto [text, v] : reads) EXPECT_EQ(h.field->ParseValue(TmyString(text)), v) << text;
  struct Set {
    int decimals;
    double v;
    int64_t stored;
  } sets[] = {{1, 0.5, 5}, {2, 0.29, 29}, {1, 1.99, 19}, {2, 0.123, 12}, {2, -0.29, -29}, {3, 2.0005, 2000}};
  for (const Set& s : sets) {
    h.field->decimals = s.decimals;
    h.field->SetValue(s.v);
    EXPECT_EQ(h.field->value, s.stored) << s.v << " with " << s.decimals;
  }
  // INT64_MIN formats too.
  h.field->decimals = 2;
  EXPECT_STREQ(h.field->FormatValue(INT64_MIN).c_str(), "-92233720368547758.08");
}

TEST(FrequencyEdit, UnitsTrimmingAndReading) {
  Host<TmyFrequencyEdit> h(int64_t(97500000), int64_t(0), int64_t(0));
  TmyFrequencyEdit* f = h.field;
  struct Case {
    int32_t fixed;
    uint32_t trim;
    int64_t hz;
    const char* text;
  } cases[] = {{2, 0, 97500000, "97.500000"}, {2, 1, 97500000, "97.5"}, {2, 1, 100000000, "100"},
               {1, 0, 1000, "1.000"},         {1, 1, 1000, "1"},        {1, 0, -1500, "-1.500"},
               {0, 0, INT64_MIN, "-9223372036854775808"}};
  for (const Case& c : cases) {
    f->trim_zeros = c.trim;
    f->SetFixedUnit(c.fixed);
    f->SetValue(c.hz);
    EXPECT_EQ(window_text(f->window), c.text);
    EXPECT_STREQ(f->GetSuffix().c_str(), kFrequencyUnits[c.fixed].suffix);
  }
  f->SetFixedUnit(-1);
  f->unit = 2;
  EXPECT_EQ(f->ParseValue(TmyString("97.5")), 97500000);
  EXPECT_EQ(f->ParseValue(TmyString("97.1234567")), 97123456);
}

TEST(FrequencyEdit, TypingWithAUnitLetter) {
  Host<TmyFrequencyEdit> h(int64_t(1000), int64_t(0), int64_t(0));
  ASSERT_TRUE(h.TypeFresh(L"97.5."));
  EXPECT_EQ(window_text(h.field->window), "97.5") << "one point only";
  ui::TypeText(L"m");
  EXPECT_STREQ(h.field->GetSuffix().c_str(), "MHz");
  ui::Tap(VK_RETURN);
  EXPECT_EQ(h.field->value, 97500000);
  EXPECT_EQ(window_text(h.field->window), "97.500000");
  // With the unit fixed to kHz the value is shown in kHz again.
  h.field->SetFixedUnit(1);
  EXPECT_STREQ(h.field->GetSuffix().c_str(), "kHz");
  EXPECT_EQ(window_text(h.field->window), "97500.000");
}

TEST(FrequencyEdit, SmallLastDigitsOnTheSameBaseline) {
  Host<TmyFrequencyEdit> h(int64_t(97500000), int64_t(0), int64_t(0));
  TmyFrequencyEdit* f = h.field;
  LOGFONTA lf = {};
  lf.lfHeight = -14;
  strcpy(lf.lfFaceName, "Tahoma");
  HFONT big = CreateFontIndirectA(&lf);
  f->SetFrameWidth(1);  // room for the font in the 19-pixel field
  f->digit_scale = 700;
  f->SetFont(big);
  f->SetFixedUnit(2);
  f->SetTextColor(RGB(255, 255, 255));
  f->SetTextBackColor(RGB(0, 0, 0));
  f->SetStyleValue(kStyleTextShadow, 0);
  h.host->Front();  // the field is not focused
  f->Invalidate();
  ui::Painted();
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("frequency_small_digits.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  RECT format;
  SendMessageA(f->window, EM_GETRECT, 0, LPARAM(&format));
  HDC dc = GetDC(f->window);
  HGDIOBJ old = SelectObject(dc, f->digit_font);
  SIZE small_width;
  GetTextExtentPoint32A(dc, "000", 3, &small_width);
  SelectObject(dc, old);
  ReleaseDC(f->window, dc);
  POINT origin = {0, 0};
  ClientToScreen(f->window, &origin);
  const int split = origin.x + format.right - small_width.cx;
  auto ink_rows = [&](int x0, int x1, int* top, int* bottom) {
    *top = 10000, *bottom = -1;
    for (int x = x0; x < x1; ++x)
      for (int y = origin.y + format.top; y < origin.y + format.bottom + 4; ++y)
        if (GetRValue(shot.Pixel(x, y)) > 128) *top = std::min(*top, y), *bottom = std::max(*bottom, y);
  };
  int big_top, big_bottom, small_top, small_bottom;
  ink_rows(origin.x + format.left, split - 1, &big_top, &big_bottom);
  ink_rows(split, origin.x + format.right, &small_top, &small_bottom);
  ASSERT_GE(big_bottom, 0);
  ASSERT_GE(small_bottom, 0);
  EXPECT_LE(std::abs(small_bottom - big_bottom), 1) << "one baseline";
  const double ratio = double(small_bottom - small_top + 1) / double(big_bottom - big_top + 1);
  EXPECT_GT(ratio, 0.55);
  EXPECT_LT(ratio, 0.85);
  DeleteObject(big);
}

TEST(Selector, ShiftOpensAWheelNotchTurnsWithCarryReleaseCloses) {
  Host<TmyIntEdit> h(0u, int64_t(39), int64_t(0), int64_t(9999));
  TmyIntEdit* f = h.field;
  f->selector_on_shift = 1;
  POINT p = {f->GetWidth() / 2, f->GetHeight() / 2};
  f->ClientToScreen(&p, true);
  ui::Click(p.x, p.y);
  // A pointer move on the display brings the display's own modifier state, in which no key
  // is held: with Shift down (SendInput) the moves are posted, and the click's own events
  // have come before.
  ui::SyncDisplay();
  ui::Key(VK_SHIFT, true);
  ui::Settle();
  PostMessageA(f->window, WM_MOUSEMOVE, 0, MAKELPARAM(f->GetWidth() / 2 + 1, f->GetHeight() / 2));
  ASSERT_TRUE(ui::PumpUntil([&] { return f->selectors[1] != nullptr; }));
  TmyFloatingSelection2* popup = f->selectors[1];
  EXPECT_EQ(popup->wheel_count, 4u);
  EXPECT_TRUE(IsWindowVisible(popup->window));
  EXPECT_EQ(GetForegroundWindow(), h.host->window) << "the popup takes no activation";
  // Over the rightmost wheel.
  const int f_inset = popup->FrameThickness();
  const int x = popup->GetWidth() - f_inset - 2 - popup->right_offset - popup->suffix_width - popup->small_digit_width / 2;
  PostMessageA(popup->window, WM_MOUSEMOVE, 0, MAKELPARAM(x, popup->GetHeight() / 2));
  ASSERT_TRUE(ui::PumpUntil([&] { return popup->hovered == 0; }));
  h.changes.seen.clear();
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_WHEEL;
  in.mi.mouseData = WHEEL_DELTA;
  SendInput(1, &in, sizeof in);
  ASSERT_TRUE(ui::PumpUntil([&] { return f->value == 40; })) << f->value;
  ASSERT_FALSE(h.changes.seen.empty());
  EXPECT_EQ(h.changes.seen.back(), (std::pair<int64_t, uint32_t>{40, 1}));
  // The drum at rest before the picture: every wheel shows a whole digit.
  ASSERT_TRUE(ui::PumpUntil([&] {
    for (uint32_t i = 0; i < popup->wheel_count; ++i)
      if (popup->positions[i] % popup->cell_height != 0) return false;
    return true;
  }));
  ui::Painted();
  halvex_test::RootScreenshot shot;
  shot.Take("selector_open.png");
  // 0040: the two leading zeros are drawn an eighth of the way from the background to the
  // ink, the "4" in the ink. The reading window blends each row toward the ink by one
  // factor, so on its rows the zeros' strokes stand about an eighth as far above the
  // background as the "4"'s. Wheels 0-2 are small digits, the higher ones big, packed from
  // the bitmap's right edge; the bitmap sits one pixel inside the frame.
  POINT origin = {f_inset + 1, f_inset + 1};
  ClientToScreen(popup->window, &origin);
  auto column = [&](int i, int* left, int* width) {
    const int right = popup->bitmap->width - popup->right_offset - popup->suffix_width;
    *width = i <= 2 ? popup->small_digit_width : popup->big_digit_width;
    *left = i <= 2 ? right - (i + 1) * popup->small_digit_width
                   : right - 3 * popup->small_digit_width - (i - 2) * popup->big_digit_width;
  };
  // Against the row's background left of the highest wheel (no glyph, no bevel there), on
  // the columns inside the wheel's bevels.
  int highest_left, highest_width;
  column(int(popup->wheel_count) - 1, &highest_left, &highest_width);
  ASSERT_GT(highest_left, 0);
  auto stroke = [&](int i) {
    int left, width, best = 0;
    column(i, &left, &width);
    // Digits as narrow as two bevels (6 pixels in a face with Arial's metrics) keep their
    // middle columns.
    const int bevel = std::min(popup->bevel_width, (width - 1) / 2);
    for (int y = popup->row_top; y < popup->row_top + popup->cell_height; ++y) {
      const int back = GetGValue(shot.Pixel(origin.x + highest_left - 1, origin.y + y));
      for (int x = left + bevel; x < left + width - bevel; ++x)
        best = std::max(best, int(GetGValue(shot.Pixel(origin.x + x, origin.y + y))) - back);  // wheel 0 is red
    }
    return best;
  };
  const int four = stroke(1);
  ASSERT_GT(four, 64) << "the 4 stands out in the ink";
  for (int wheel : {2, 3}) {
    const double ratio = double(stroke(wheel)) / four;
    EXPECT_GT(ratio, 1.0 / 16) << "wheel " << wheel << ": a leading zero is still seen";
    EXPECT_LT(ratio, 1.0 / 4) << "wheel " << wheel << ": a leading zero is faint";
  }
  ui::Key(VK_SHIFT, false);
  ASSERT_TRUE(ui::PumpUntil([&] { return f->selectors[1] == nullptr; }));
}

TEST(Selector, CarryBorrowAndLimits) {
  Host<TmyIntEdit> h(0u, int64_t(39), int64_t(0), int64_t(9999));
  auto* popup = new TmyFloatingSelection2(h.field, 100, 300, 200, 38);
  h.field->selectors[0] = popup;
  popup->ValueEvent.Bind<&TmyIntEdit::OnSelectorValue>(h.field);
  popup->ClosedEvent.Bind<&TmyIntEdit::OnSelectorClosed>(h.field);
  h.field->SetupSelector(popup);
  const int d = popup->cell_height;
  ASSERT_GT(d, 0);
  EXPECT_EQ(popup->RollDigit(0, d, true), 1);
  EXPECT_EQ(popup->value, 40) << "9 turned up carries";
  EXPECT_EQ(popup->RollDigit(0, -d, true), 1);
  EXPECT_EQ(popup->value, 39) << "0 turned down borrows";
  EXPECT_EQ(h.field->value, 39);
  popup->SetValue(9999);
  EXPECT_EQ(popup->RollDigit(0, d, true), 0) << "no carry out of the highest wheel";
  EXPECT_EQ(popup->value, 9999);
  EXPECT_EQ(popup->RollDigit(20, d, true), 0);
  // A field without limits gives the selector every wheel it has.
  h.field->minimum = h.field->maximum = 0;
  h.field->SetupSelector(popup);
  EXPECT_EQ(popup->wheel_count, 16u);
  DestroyWindow(popup->window);
  EXPECT_EQ(h.field->selectors[0], nullptr);
}

}  // namespace
