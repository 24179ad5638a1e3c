/*
 * Turns a whole number of hertz into decimal text in the current unit and typed text back into
 * hertz. Both directions scale by the digits entry of kFrequencyUnits, but FormatValue goes by the
 * fixed unit when there is one, while ParseValue goes by the unit now shown, which a typed letter
 * can change. With the focus the base class paints the field; without it OnPaint draws the text
 * here, its tail optionally in digit_font, which UpdateDigitFont derives from the field's font.
 */
#include "myFrequencyEdit.h"

#include <ctype.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "myPaint.h"
#include "mySelector.h"

namespace {
HFONT field_font(TmyControl* c) {
  const HFONT f = c->GetFont();
  return f == kParentFont ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : f;
}
}  // namespace

TmyFrequencyEdit::TmyFrequencyEdit(HWND parent_window, int x, int y, int width, int, int64_t initial,
                                   int64_t min, int64_t max)
    : TmyIntEdit(parent_window, x, y, width, 19, 0, initial, min, max) {
  RegisterType(this, 53, "FreqEdit");
  SetSuffix(TmyString(kFrequencyUnits[unit].suffix));
  // Virtual calls made inside the base constructor do not reach this class, so the text is written
  // again here: with unit 1 and trimming off, 7100000 becomes 7100.000.
  SetTextChars(FormatValue(value).c_str());
}

TmyFrequencyEdit::~TmyFrequencyEdit() {
  if (digit_font) DeleteObject(digit_font);
}

// Meant for a fraction: .250 becomes .25 and .000 becomes empty, but a text with no point would
// lose real digits, 100 becoming 1.
TmyString TmyFrequencyEdit::TrimZeros(TmyString text) {
  uint32_t n = text.Length();
  while (n > 0 && text.c_str()[n - 1] == '0') --n;
  if (n > 0 && text.c_str()[n - 1] == '.') --n;
  return TmyString(text.c_str(), n);
}

TmyString TmyFrequencyEdit::FormatValue(int64_t v) {
  const uint32_t u = fixed_unit != -1 ? uint32_t(fixed_unit) : unit;
  const int digits = kFrequencyUnits[u].digits;
  // The magnitude as unsigned, so the most negative value has one too.
  const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  const uint64_t scale = uint64_t(PowerOfTen(digits));
  char text[48];
  int n = snprintf(text, sizeof text, "%s%llu", v < 0 ? "-" : "",
                   static_cast<unsigned long long>(magnitude / scale));
  const uint64_t rest = magnitude % scale;
  if (digits > 0 && (rest != 0 || !trim_zeros)) {
    char fraction[24];
    // The zeros in front count: 7005000 in MHz leaves a rest of 5000, padded to .005000 and, with
    // trimming on, cut to .005, giving 7.005.
    snprintf(fraction, sizeof fraction, ".%0*llu", digits, static_cast<unsigned long long>(rest));
    TmyString f(fraction);
    if (trim_zeros) f = TrimZeros(f);
    snprintf(text + n, sizeof text - size_t(n), "%s", f.c_str());
  }
  if (fixed_unit != -1 && uint32_t(fixed_unit) != unit) {
    unit = uint32_t(fixed_unit);
    SetSuffix(TmyString(kFrequencyUnits[unit].suffix));
  }
  return TmyString(text);
}

int64_t TmyFrequencyEdit::ParseValue(TmyString text) {
  int64_t result = value;
  // Read in the unit typed, not in the fixed one.
  if (!ReadFixedPoint(text.c_str(), kFrequencyUnits[unit].digits, &result)) result = value;
  ParseEvent(this, text, &result);
  return result;
}

void TmyFrequencyEdit::SetFixedUnit(int32_t unit_index) {
  if (unit_index == fixed_unit) return;
  fixed_unit = unit_index;
  // ParseValue still reads with the old unit here, and unit changes later, when FormatValue sees
  // the new fixed one. Switched first, 7100 kHz would be read as 7100 MHz.
  SetValue(ParseValue(GetText()));
}

void TmyFrequencyEdit::OnChar(TmyCharRecord* record, uint32_t flags) {
  const uint32_t c = record->character;
  if (c == '.') {
    if (GetText().FindChar('.', 0) < 0)
      CharEvent(this, record, flags);
    else
      record->character = 0;  // one point only
    return;
  }
  static const char kLetters[] = "hkmgt";
  const char* letter = (c < 0x80) ? strchr(kLetters, tolower(int(c))) : nullptr;
  // strchr also finds the closing zero byte, so c is tested as well; the position in kLetters is
  // the index into kFrequencyUnits, as m at 2 gives MHz.
  if (letter && c) {
    const uint32_t u = uint32_t(letter - kLetters);
    if (u != unit) {
      unit = u;
      SetSuffix(TmyString(kFrequencyUnits[unit].suffix));
    }
  }
  TmyIntEdit::OnChar(record, flags);
}

void TmyFrequencyEdit::SetFont(HFONT value_font) {
  if (window && value_font != kParentFont) SendMessageA(window, WM_SETFONT, WPARAM(value_font), FALSE);
  TmyControl::SetFont(value_font);
  if (window) SendMessageA(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0x00010001);
  UpdateDigitFont();
}

void TmyFrequencyEdit::UpdateDigitFont() {
  LOGFONTA lf = {};
  GetObjectA(field_font(this), sizeof lf, &lf);
  // Per mille of the height with its sign kept: a scale of 800 turns -20 into -16.
  const LONG scaled = LONG(int64_t(digit_scale) * lf.lfHeight / 1000);
  if (digit_font) {
    if (scaled == 0) return;
    DeleteObject(digit_font);
    digit_font = nullptr;
  }
  if (lf.lfHeight == 0) return;
  LOGFONTA small = lf;
  small.lfHeight = scaled;
  small.lfWidth = 0;
  digit_font = CreateFontIndirectA(&small);
  // Both fonts share the baseline: the small digits move down by the difference.
  HDC dc = GetDC();
  if (!dc) return;
  auto top_to_baseline = [&](HFONT f) {
    HGDIOBJ old = SelectObject(dc, f);
    SIZE size;
    GetTextExtentPointA(dc, "0", 1, &size);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    return size.cy - tm.tmDescent;
  };
  // Baselines 13 and 10 pixels down give 3, the amount by which OnPaint lowers the small digits.
  baseline_offset = top_to_baseline(field_font(this)) - top_to_baseline(digit_font);
  ReleaseDC(dc);
}

void TmyFrequencyEdit::SetupSelector(TmyFloatingSelection2* popup) {
  if (digit_font) popup->digit_font = digit_font;
  popup->Invalidate();
  TmyIntEdit::SetupSelector(popup);
}

void TmyFrequencyEdit::OnPaint(HDC dc) {
  if (HasEditFocus()) {
    TmyEdit::OnPaint(dc);
    return;
  }
  char buffer[128] = {};
  GetTextBuffer(buffer, sizeof buffer);
  RECT format;
  SendMessageA(window, EM_GETRECT, 0, LPARAM(&format));
  RECT client;
  ::GetClientRect(window, &client);
  FillSolidRect(dc, client, GetTextBackColor());
  TmyAppearance look = {};
  look.text = StateTextColor();
  look.text_back = GetTextBackColor();
  look.text_shadow = GetStyleValue(kStyleTextShadow);
  size_t length = strlen(buffer);
  if (digit_scale != 1000 && length > 0) {
    const size_t tail = std::min<size_t>(3, length);
    const char* small_text = buffer + length - tail;
    const HFONT small = digit_font ? digit_font : field_font(this);
    TmyAppearance small_look = look;
    if (IsEnabled()) small_look.text = digit_colour != COLORREF(-1) ? digit_colour : GetTextColor();
    RECT r = format;
    OffsetRect(&r, 0, baseline_offset);
    DrawTextAligned(dc, r, TmyString(small_text), small, 0x12, small_look);
    HGDIOBJ old = SelectObject(dc, small);
    SIZE size;
    GetTextExtentPoint32A(dc, small_text, int(tail), &size);
    SelectObject(dc, old);
    // The tail has taken the right end, so the rest is drawn into the space left of it: 7100.000
    // splits into 7100. and 000.
    format.right -= size.cx;
    length -= tail;
    buffer[length] = 0;
  }
  DrawTextAligned(dc, format, TmyString(buffer), field_font(this), 0x12, look);
}
