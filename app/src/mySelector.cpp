/*
 * Shows a popup of digit wheels, one per decimal place, with which the user rolls a 64-bit value
 * for an owner field. The wheel positions, in pixels with the lowest digit at index 0, are shared
 * by rolling, settling and painting, and the value is composed from them by rounding. Open must
 * run before use, since it creates the bitmap and the measurements on which positions and hit
 * testing depend. Mouse input then goes through RollDigit, which enforces the limits, carries
 * between wheels and reports through ValueEvent. One timer decides when to close, the other eases
 * the wheels onto whole digits.
 */
#include "mySelector.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "myModal.h"
#include "myNumberEdit.h"
#include "myPaint.h"

namespace {
// The outer parts A and C may be negative, so this is the advance of the character, not the width
// of its ink.
int abc_width(const ABC& a) { return a.abcA + int(a.abcB) + a.abcC; }

// DIB pixels are B, G, R: COLORREF holds R in its low byte.
uint32_t to_dib(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }
COLORREF from_dib(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// Multiplies before dividing to keep precision; the clamp catches ratios above one. The top byte
// of the result is zero.
uint32_t scale_pixel(uint32_t p, int numerator, int denominator) {
  const int r = int((p >> 16) & 0xFF) * numerator / denominator;
  const int g = int((p >> 8) & 0xFF) * numerator / denominator;
  const int b = int(p & 0xFF) * numerator / denominator;
  return (uint32_t(std::clamp(r, 0, 255)) << 16) | (uint32_t(std::clamp(g, 0, 255)) << 8) | uint32_t(std::clamp(b, 0, 255));
}

// Each channel keeps keep/256 of its distance from the ink.
uint32_t toward(uint32_t p, uint32_t ink, int keep) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    const int c = int((p >> s) & 0xFF), k = int((ink >> s) & 0xFF);
    // A keep of 256 leaves the channel alone and 0 gives pure ink: c = 200, k = 0, keep = 128
    // yields 100.
    out |= uint32_t(std::clamp(k + (c - k) * keep / 256, 0, 255)) << s;
  }
  return out;
}
}  // namespace

TmyFloatingSelection2::TmyFloatingSelection2(TmyControl* owner_field, int x, int y, int width, int height)
    : TmyComponent("", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, x, y, width, height, nullptr),
      owner(owner_field) {
  RegisterType(this, 47, "FloatSel2");
  // The small digits' font is fixed here, whereas FieldFont asks the owner again at each call.
  digit_font = owner ? owner->GetFont() : kParentFont;
  if (digit_font == kParentFont) digit_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (window) SendMessageA(window, WM_SETFONT, WPARAM(digit_font), FALSE);
  TmyControl::SetFont(digit_font);
  if (owner) appearance.ShareFrom(&owner->appearance);
}

TmyFloatingSelection2::~TmyFloatingSelection2() {
  // Raised before the bitmap is deleted, so handlers still find the members in place.
  ClosedEvent(this);
  delete bitmap;
}

HFONT TmyFloatingSelection2::FieldFont() const {
  HFONT f = owner ? owner->GetFont() : kParentFont;
  return f == kParentFont ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : f;
}

// Rounds a pixel position to the nearest digit. With 20-pixel cells, 29 gives 1 and 31 gives 2;
// the limits hold a wheel turned slightly past either end at 0 or 9.
int TmyFloatingSelection2::Digit(int wheel) const {
  const int d = cell_height > 0 ? cell_height : 1;
  return std::min(std::max(0, positions[wheel] + d / 2), 9 * d) / d;
}

// Stores the value without checking the limits or raising ValueEvent. Needs cell_height and
// wheel_count to be set already.
void TmyFloatingSelection2::SetValue(int64_t v) {
  value = v;
  // The wheels hold the digits of a value of zero or more.
  int64_t rest = v > 0 ? v : 0;
  // With 20-pixel cells, 305 becomes positions 100, 0 and 60. Digits beyond the last wheel are
  // dropped.
  for (uint32_t i = 0; i < wheel_count && i < kMaxWheels; ++i) {
    positions[i] = int32_t(rest % 10) * cell_height;
    rest /= 10;
  }
  Invalidate();
}

// Measures the field's font for the upper wheels and digit_font for the three lowest ones, then
// restores the DC's font.
void TmyFloatingSelection2::MeasureDigits(HDC dc) {
  HGDIOBJ old = SelectObject(dc, FieldFont());
  GetTextMetricsA(dc, &big_metrics);
  GetCharABCWidthsA(dc, '0', '9', big_abc);
  GetCharABCWidthsA(dc, '.', '.', &point_abc);
  SIZE size;
  GetTextExtentPoint32A(dc, "0123456789", 10, &size);
  cell_height = size.cy;
  big_digit_width = 0;
  for (const ABC& a : big_abc) big_digit_width = std::max(big_digit_width, abc_width(a));
  SelectObject(dc, digit_font);
  GetTextMetricsA(dc, &small_metrics);
  GetCharABCWidthsA(dc, '0', '9', small_abc);
  GetTextExtentPoint32A(dc, "0123456789", 10, &size);
  small_cell_height = size.cy;
  small_digit_width = 0;
  for (const ABC& a : small_abc) small_digit_width = std::max(small_digit_width, abc_width(a));
  SelectObject(dc, old);
}

void TmyFloatingSelection2::Open() {
  const int f = FrameThickness();
  delete bitmap;
  // Leaves room for the frame and a one-pixel outline on each side: width 100 with a frame of 2
  // gives 94. The size never falls below one pixel.
  bitmap = new TmyBitmap32(std::max(1, GetWidth() - 2 * f - 2), std::max(1, GetHeight() - 2 * f - 2));
  bevel_width = GetFrameWidth();
  // Must precede SetValue, which turns digits into multiples of cell_height.
  if (HDC dc = bitmap->GetMemDC()) MeasureDigits(dc);
  point_gap = abc_width(point_abc);
  // Digits of the maximum counted in integers, one wheel at least and sixteen at most.
  wheel_count = uint32_t(std::clamp(maximum > 0 ? DecimalDigits(maximum) : 1, 1, kMaxWheels));
  SetValue(value);
  row_top = (bitmap->height - cell_height) / 2;
  if (auto* field = dynamic_cast<TmyIntEdit*>(owner)) {
    const TmyString text = field->FormatValue(value);
    const int dot = text.FindChar('.', 0);
    // Counts the characters after the point: "12.345" gives 6 - 2 - 1 = 3, so wheels 0 to 2 are
    // decimals.
    point_index = dot > 0 ? int32_t(text.Length()) - dot - 1 : kNoPoint;
    RECT format = {};
    if (field->window) SendMessageA(field->window, EM_GETRECT, 0, LPARAM(&format));
    right_offset = field->GetWidth() - format.right;
    suffix_width = field->GetSuffixWidth();
    suffix = field->GetSuffix();
  }
  hovered = -1;
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  if (owner) owner->SetFocus();
  SetState(kStateFocusPath, true);
  // With the capture held, a press outside the popup still arrives at OnLButtonDown, which closes
  // it.
  SetCapture(window);
  SetTimer(watch_timer_id, 50);
}

// Moves one wheel and returns 1 if the result is accepted, 0 if it is refused. A carry recurses
// into the next wheel, and the innermost call checks the limits and raises at most one event for
// the whole roll.
int TmyFloatingSelection2::RollDigit(int wheel, int pixels, bool snap) {
  // Refusing a wheel past the last one also stops the top wheel from wrapping, because the failed
  // carry restores the caller's position.
  if (wheel < 0 || uint32_t(wheel) >= wheel_count || wheel >= kMaxWheels) return 0;
  const int d = cell_height > 0 ? cell_height : 1;
  const int old = positions[wheel];
  int c = old + pixels;
  if (c < -(d / 2)) {
    // Stored before the recursion, because the inner call composes the value from all wheels and
    // must see the new digit. With 20-pixel cells, -11 becomes 189, which reads as 9.
    positions[wheel] = c + 10 * d;  // below 0: borrow from the next wheel
    if (RollDigit(wheel + 1, -d, false)) return 1;
    positions[wheel] = old;
    return 0;
  }
  if (c >= d / 2 + 9 * d) {
    positions[wheel] = c - 10 * d;  // beyond 9: carry into the next wheel
    if (RollDigit(wheel + 1, d, false)) return 1;
    positions[wheel] = old;
    return 0;
  }
  if (snap) c = d * ((c + d / 2) / d);
  positions[wheel] = c;
  Invalidate();
  int64_t composed = 0;
  for (int i = int(wheel_count) - 1; i >= 0; --i) composed = composed * 10 + Digit(i);
  if (composed > maximum || composed < minimum) {
    positions[wheel] -= pixels;
    return 0;
  }
  // A drag within the same digit is accepted but raises no event.
  if (composed == value) return 1;
  value = composed;
  Invalidate();
  Update();
  ValueEvent(owner, this, value);
  return 1;
}

void TmyFloatingSelection2::DoEnd() {
  DebugPrint(this, 0, "DoEnd");
  // Posted rather than sent, so the handler that asked for the end can finish first.
  if (window) PostMessageA(window, WM_CLOSE, 0, 0);
}

void TmyFloatingSelection2::OnKeyUp(uint32_t key, uint32_t flags) {
  KeyUpEvent(this, key, flags);
  if (key == VK_SHIFT) DoEnd();
}

void TmyFloatingSelection2::OnDoubleClick(int, int) {
  Invalidate();
  DoEnd();
}

void TmyFloatingSelection2::OnLButtonDown(uint32_t keys, int x, int y) {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) {
    ReleaseCapture();
    DoEnd();
    return;
  }
  last_y = y;
  MouseDownEvent(this, keys, x, y);
}

void TmyFloatingSelection2::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  // Takes the capture again so that later presses outside the popup are still noticed.
  SetCapture(window);
  SetTimer(animation_timer_id, 50);  // the wheels settle on whole digits
}

void TmyFloatingSelection2::OnMouseMove(uint32_t keys, int x, int y) {
  if (!bitmap) return;
  close_countdown = 15;
  starting = 0;
  if (keys & MK_LBUTTON) {
    // Moving up increases the digit. The hovered wheel is not re-evaluated while the button is
    // down, so a drag keeps its wheel even outside the column.
    RollDigit(hovered, last_y - y, false);
    last_y = y;
  } else {
    const int f = FrameThickness();
    int g = bitmap->width + f - x - 1;
    int wheel = -1;
    const int reserved = right_offset + suffix_width;
    if (g > reserved && small_digit_width > 0 && big_digit_width > 0) {
      g -= reserved;
      // Counts columns from the right, three narrow ones first. With widths 8 and 12, g = 40 gives
      // (40 - 24) / 12 + 3 = 4; a point at 3 with a gap of 5 makes that 3.
      wheel = g < 3 * small_digit_width ? g / small_digit_width : (g - 3 * small_digit_width) / big_digit_width + 3;
      if (wheel >= point_index) wheel = (g - 3 * small_digit_width - point_gap) / big_digit_width + 3;
      if (wheel < 0 || uint32_t(wheel) >= wheel_count) wheel = -1;
    }
    if (wheel != hovered) {
      hovered = wheel;
      Invalidate();
    }
  }
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
}

void TmyFloatingSelection2::OnMouseWheel(WPARAM wparam, TmyControl*) {
  if (hovered < 0) return;
  RollDigit(hovered, int(int16_t(HIWORD(wparam))) * cell_height, true);
  SetTimer(animation_timer_id, 50);
}

void TmyFloatingSelection2::OnTimer(uint32_t timer_id) {
  if (timer_id == watch_timer_id) {
    const uint32_t modifiers = GetKeyModifiers();
    DebugPrint(this, 0, "Timer Startup=%d, hto=%d, shift=%d", int(starting), int(close_countdown), int(modifiers));
    POINT cursor;
    GetCursorPos(&cursor);
    RECT r;
    GetWindowRect(window, &r);
    // The cursor being outside counts only after the first mouse move has cleared starting. From
    // 15, the countdown lasts about 0.75 seconds at 50 ms a tick, and each mouse move resets it.
    if ((starting == 0 && !PtInRect(&r, cursor)) || !(modifiers & 2)) {
      if (--close_countdown <= 0) DoEnd();
    }
  } else if (timer_id == animation_timer_id) {
    const int d = cell_height > 0 ? cell_height : 1;
    bool moved = false;
    for (uint32_t i = 0; i < wheel_count; ++i) {
      if (positions[i] % d == 0) continue;
      // The double modulo keeps the remainder positive for a wheel slightly below zero: -3 with
      // 20-pixel cells gives 17.
      const int r = ((positions[i] + d) % d + d) % d;
      // Steps shrink near the goal: 27, 24, 22, 21, 20. An upward step may overshoot and come
      // back: 39, 43, 41, 40.
      positions[i] += r > d / 2 ? (r - d / 2) / 3 + 1 : -(r / 3 + 1);
      moved = true;
    }
    if (!moved)
      KillTimer(window, animation_timer_id);
    else
      Invalidate();
  }
  TimerEvent(this, timer_id);
}

int TmyFloatingSelection2::EraseBackground(HDC) { return 1; }

LRESULT TmyFloatingSelection2::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  return TmyComponent::WndProc(message, wparam, lparam);
}

// Wheels are laid out from the right edge. For width 200, digit widths 8 and 12 and nothing
// reserved, wheel 2 starts at 176 and wheel 3 at 164, or 159 with a point gap of 5 before it.
int TmyFloatingSelection2::ColumnLeft(int i) const {
  int x = i <= 2 ? bitmap->width - (i + 1) * small_digit_width - right_offset - suffix_width
                 : bitmap->width - 3 * small_digit_width - (i - 2) * big_digit_width - right_offset - suffix_width;
  if (i >= point_index) x -= point_gap;
  return x;
}

void TmyFloatingSelection2::PaintWheels() {
  HDC dc = bitmap->GetMemDC();
  if (!dc) return;
  const COLORREF background = GetTextBackColor(), ink = GetTextColor();
  const int w = bitmap->width, h = bitmap->height;
  FillSolidRect(dc, {0, 0, w, h}, background);
  const HFONT field_font = FieldFont();
  HGDIOBJ old_font = SelectObject(dc, field_font);
  const int d = std::max(cell_height, 1);
  // Puts small and large digits on one baseline: ascents of 24 and 13 give a shift of 11.
  const int baseline_shift = (cell_height - big_metrics.tmDescent) - (small_cell_height - small_metrics.tmDescent);
  for (int i = 0; i < int(wheel_count); ++i) {
    const bool small = i <= 2;
    const int left = ColumnLeft(i);
    const int width = small ? small_digit_width : big_digit_width;
    SelectObject(dc, small ? digit_font : field_font);
    COLORREF text = ink, back = background;
    if (i == hovered) text = RGB(255, 0, 0), back = ShadeColor(background, 100);
    bool leading = i >= point_index || point_index == kNoPoint;
    // A zero is leading only if this wheel and all higher ones rest exactly at 0. Its faint colour
    // also replaces the hover red.
    for (int k = i; k < int(wheel_count) && leading; ++k) leading = positions[k] == 0;
    if (leading) {
      // A leading zero is drawn faintly.
      text = RGB(GetRValue(background) + (GetRValue(ink) - GetRValue(background)) / 8,
                 GetGValue(background) + (GetGValue(ink) - GetGValue(background)) / 8,
                 GetBValue(background) + (GetBValue(ink) - GetBValue(background)) / 8);
    }
    ::SetTextColor(dc, text);
    SetBkColor(dc, back);
    // Places digit 0 so that the current digit lands on row_top: position 60 with 20-pixel cells
    // puts 3 there. Moving up by whole turns then fills the rows above.
    int y = row_top - positions[i];
    while (y > 0) y -= 10 * d;
    for (int digit = 0; y < h; ++digit, y += d) {
      const char c = char('0' + digit % 10);
      RECT cell = {left, y, left + width, y + d};
      ExtTextOutA(dc, left, y + (small ? baseline_shift : 0), ETO_CLIPPED | ETO_OPAQUE, &cell, &c, 1, nullptr);
    }
  }
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ink);
  SelectObject(dc, field_font);
  if (point_index != kNoPoint && point_index < int(wheel_count)) {
    const int x = ColumnLeft(point_index) + point_gap + big_digit_width - point_gap;
    TextOutA(dc, x, row_top, ".", 1);
  }
  if (!suffix.IsEmpty()) TextOutA(dc, w - suffix_width, row_top, suffix.c_str(), int(suffix.Length()));
  SelectObject(dc, old_font);
  // GDI may batch its drawing, so it must finish before the pixels are accessed directly.
  GdiFlush();
  // Per-pixel work in the DIB: bevels, drum shading, the reading window and its shadow.
  const int shade = GetFrameShade();
  const int bevel = bevel_width;
  for (int i = 0; i < int(wheel_count) && bevel > 0; ++i) {
    const int left = ColumnLeft(i), width = i <= 2 ? small_digit_width : big_digit_width;
    for (int j = 0; j < bevel; ++j) {
      // Strongest at the column's edge and weaker inwards: bevel 4 and shade 80 give -80, -60,
      // -40, -20.
      const int16_t amount = int16_t(-((bevel - j) * shade / bevel));
      for (int x : {left + j, left + width - 1 - j}) {
        if (x < 0 || x >= w) continue;
        for (int y = 0; y < h; ++y) {
          auto* p = reinterpret_cast<uint32_t*>(bitmap->GetRow(y)) + x;
          *p = to_dib(ShadeColor(from_dib(*p), amount));
        }
      }
    }
  }
  const int n = (h & ~1) / 3;
  for (int k = 0; k < n; ++k) {
    // Darkens top and bottom rows in mirrored pairs, from black at the edge to nearly full
    // brightness a third of the way in.
    for (int row : {k, h - 1 - k}) {
      auto* p = reinterpret_cast<uint32_t*>(bitmap->GetRow(row));
      for (int x = 0; x < w; ++x) p[x] = scale_pixel(p[x], 255 * k / n, 256);
    }
  }
  const uint32_t ink_dib = to_dib(ink);
  auto fill_line = [&](int row, int keep) {
    if (row < 0 || row >= h || row_top - 2 < 0) return;
    const uint32_t above = reinterpret_cast<uint32_t*>(bitmap->GetRow(std::max(row - 1, 0)))[0];
    // Here a larger keep means more ink, since it is subtracted from 256.
    const uint32_t colour = toward(above, ink_dib, 256 - keep);
    auto* p = reinterpret_cast<uint32_t*>(bitmap->GetRow(row));
    for (int x = 0; x < w; ++x) p[x] = colour;
  };
  fill_line(row_top - 1, 150);
  // Runs before the window is tinted, as it takes its colour from the last row of that window.
  fill_line(row_top + cell_height + 1, 200);
  for (int k = 0; k <= cell_height; ++k) {
    const int row = row_top + k;
    if (row < 0 || row >= h) continue;
    auto* p = reinterpret_cast<uint32_t*>(bitmap->GetRow(row));
    // The tint deepens downwards, from 200/256 of the pixel kept at the top to 50/256 at the
    // bottom.
    const int keep = 200 - 150 * k / std::max(cell_height, 1);
    for (int x = 0; x < w; ++x) p[x] = toward(p[x], ink_dib, keep);
  }
  const int m = std::min(cell_height / 4, h - (row_top + cell_height + 2));
  for (int r = 2; r <= m; ++r) {
    const int row = row_top + cell_height + r;
    if (row < 0 || row >= h) continue;
    auto* p = reinterpret_cast<uint32_t*>(bitmap->GetRow(row));
    // The shadow is darkest just below the line and fades out: with m = 8, keep runs from 105 at r
    // = 2 to 255 at r = 8.
    const int keep = (400 + 200 * (r - 2)) / std::max(m, 1) + 55;
    for (int x = 0; x < w; ++x) p[x] = scale_pixel(p[x], std::min(keep, 256), 256);
  }
}

void TmyFloatingSelection2::OnPaint(HDC dc) {
  if (!bitmap) return;
  PaintWheels();
  RECT r = {0, 0, GetWidth(), GetHeight()};
  TmyAppearance look = {GetBackColor(), GetTextBackColor(), GetTextColor(), GetDisabledTextColor(),
                        GetFrameWidth(), GetFrameStyle(), GetFrameShade(), 0, GetTextBackColor()};
  DrawFrameRect(&r, dc, look, GetBackColor());
  HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, brush);
  SelectObject(dc, pen);
  // Drawn after the frame and inside the outline, hence the offset of one; PaintEvent follows so
  // that handlers can draw on top.
  bitmap->Draw(dc, r.left + 1, r.top + 1, nullptr, SRCCOPY);
  PaintEvent(this, dc);
  DebugPrint(this, 0, "Bitmap=%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bitmap)));
}
