/*
 * Keeps a signed 64-bit number and the text of an edit window in step. Text is read by ParseValue
 * and written by FormatValue; both are virtual, so the fixed-point field reuses the commit, wheel
 * and popup paths and swaps the conversions. Typed text is committed by Enter, a wheel turn or,
 * with commit_on_leave, losing the focus, and then passes through the integer SetValue, which
 * aligns, limits, displays and reports it. While a slot in selectors is filled, the Dispatch
 * methods send input to that popup, whose results return through callbacks.
 */
#include "myNumberEdit.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mySelector.h"

// ---- number helpers ------------------------------------------------------------------

int64_t PowerOfTen(int n) {
  // Stops at 10^18, the largest power of ten an int64_t holds; a zero or negative n gives 1.
  int64_t p = 1;
  for (int i = 0; i < n && i < 18; ++i) p *= 10;
  return p;
}

int DecimalDigits(int64_t v) {
  uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  int digits = 1;
  while (m >= 10) m /= 10, ++digits;
  return digits;
}

bool ReadFixedPoint(const char* text, int decimals, int64_t* value) {
  const char* p = text ? text : "";
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t acc = 0;
  int after_point = 0;
  bool point = false;
  if (*p == '.') point = true, ++p;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') {
      const unsigned d = unsigned(*p - '0');
      if (acc > (UINT64_MAX - d) / 10) return false;  // does not fit: unreadable
      acc = acc * 10 + d;
      if (point) ++after_point;
    } else if (*p == '.') {
      point = true;  // a later point replaces an earlier one
      after_point = 0;
    } else {
      break;
    }
  }
  for (; after_point < decimals; ++after_point) {
    if (acc > UINT64_MAX / 10) return false;
    acc *= 10;
  }
  for (; after_point > decimals; --after_point) acc /= 10;
  if (acc > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return false;
  *value = negative ? int64_t(0 - acc) : int64_t(acc);
  return true;
}

namespace {
// "%I64d" or "%I64x" as sscanf reads them, with an overflow read as unreadable.
bool read_integer(const char* text, bool hex, int64_t* value) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(uint8_t(p[2]))) p += 2;
  uint64_t acc = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = unsigned(*p - '0');
    else if (hex && *p >= 'a' && *p <= 'f')
      d = unsigned(*p - 'a' + 10);
    else if (hex && *p >= 'A' && *p <= 'F')
      d = unsigned(*p - 'A' + 10);
    else
      break;
    const unsigned base = hex ? 16 : 10;
    if (acc > (UINT64_MAX - d) / base) return false;
    acc = acc * base + d;
  }
  // Without a digit the text is refused, and ParseValue keeps the old number. Anything after the
  // digits is ignored.
  if (digits == 0) return false;
  if (!hex && acc > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return false;
  *value = negative ? int64_t(0 - acc) : int64_t(acc);  // hex: the two's-complement pattern
  return true;
}
}  // namespace

// ---- TmyIntEdit ----------------------------------------------------------------------

TmyIntEdit::TmyIntEdit(HWND parent_window, int x, int y, int width, int, uint32_t mode, int64_t initial,
                       int64_t min, int64_t max, int, int)
    : TmyEdit(parent_window, x, y, width, 19, 0x56410082), minimum(min), maximum(max) {
  RegisterType(this, 14, "IntEdit");
  SetDisplayMode(mode);
  SetValue(initial);
}

TmyIntEdit::~TmyIntEdit() {
  // The field is going: the popups must not report back to it.
  for (TmyFloatingSelection2*& s : selectors) {
    if (!s) continue;
    s->ClosedEvent.Clear();
    s->ValueEvent.Clear();
    if (s->window) DestroyWindow(s->window);  // deletes the popup with its window
    else delete s;
    s = nullptr;
  }
}

TmyString TmyIntEdit::FormatValue(int64_t v) {
  if (display_mode == 0) return TmyString::FromInt64(v);
  TmyString hex = TmyString::FromInt64Hex(uint64_t(v));
  return display_mode == 2 ? hex.ToUpper() : hex;
}

// Unreadable text yields the current value, so committing it restores the old number. ParseEvent
// runs last and can replace the result in either case.
int64_t TmyIntEdit::ParseValue(TmyString text) {
  int64_t result = value;
  if (!read_integer(text.c_str(), display_mode != 0, &result)) result = value;
  ParseEvent(this, text, &result);
  return result;
}

void TmyIntEdit::SetValue(int64_t v) {
  // Division cuts toward zero: with step 5, 17 becomes 15 and -17 becomes -15. The limits come
  // afterwards, so a limit off the step grid still holds.
  if (step_alignment && step) v = v / step * step;
  if (HasLimits()) {
    if (v > maximum) v = maximum;
    if (v < minimum) v = minimum;  // the minimum wins when the limits cross
  }
  const bool changed = v != value;
  value = v;
  TmyString text = FormatValue(v);
  FormatEvent(this, v, &text);
  // The caret and selection stay when the window already reads the same.
  if (!(GetText() == text.c_str())) SetText(text);
  if (changed) OnValueChanged();
}

void TmyIntEdit::SetDisplayMode(uint32_t mode) {
  if (mode == display_mode) return;
  display_mode = mode;
  const int64_t previous = value;
  // Zeroed so that SetValue takes a nonzero number for a change: switching the notation raises
  // ValueChangedEvent even though the number is the same.
  value = 0;
  SetSuffixChars(mode ? "h" : "");
  SetValue(previous);
}

void TmyIntEdit::SetSuffixChars(const char* text) { SetSuffix(TmyString(text)); }
void TmyIntEdit::OnValueChanged() { ValueChangedEvent(this); }

// With automatic_step_digits 2, 12345 has 5 digits, so the exponent is 5 - 1 - 2 = 2 and the step
// 100; 50 would give -1 and steps by 1.
int64_t TmyIntEdit::ComputeStep(int64_t v) {
  if (automatic_step_digits == 0) return step;
  if (v == 0) return 1;
  // Digits counted in integers: exact next to every power of ten.
  const int exponent = DecimalDigits(v) - 1 - int(automatic_step_digits);
  return PowerOfTen(exponent > 0 ? exponent : 0);
}

// Without a tab-stop ancestor the outermost one gets the focus; without a parent nothing happens.
void TmyIntEdit::MoveFocusOn() {
  TmyControl* target = nullptr;
  for (TmyControl* c = parent; c; c = c->parent) {
    target = c;
    if (c->TestState(kStateTabStop)) break;
  }
  if (target) target->SetFocus();
}

// A refused character is set to 0. CharEvent is raised on each path, for refused ones after the
// zeroing, so a handler sees the filter's decision.
void TmyIntEdit::OnChar(TmyCharRecord* record, uint32_t flags) {
  const uint32_t c = record->character;
  const bool hex = display_mode != 0;
  if ((c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))) {
    CharEvent(this, record, flags);
    return;
  }
  switch (c) {
    case 13:
      user_input = 1;
      SetValue(ParseValue(GetText()));
      CharEvent(this, record, flags);
      if (record->character == 13) record->character = 0;
      MoveFocusOn();
      user_input = 0;
      TmyEdit::Invalidate();
      return;
    case 27:
      // Done before the focus moves, or commit_on_leave would store the abandoned text.
      SetValue(value);  // the stored value back into the window
      record->character = 0;
      CharEvent(this, record, flags);
      MoveFocusOn();
      TmyEdit::Invalidate();
      return;
    case ' ':
      record->character = 0;
      CharEvent(this, record, flags);
      return;
    default:
      break;
  }
  if (c == '-' && !hex) {
    DWORD from = 0, to = 0;
    SendMessageA(window, EM_GETSEL, WPARAM(&from), LPARAM(&to));
    char head[11] = {};
    GetTextBuffer(head, sizeof head);
    // A minus is accepted only at the very start, and not in front of an existing one unless the
    // selection replaces that: in -5 it is refused with the caret at 0, accepted with the whole
    // text selected.
    if (!(from == 0 && (head[0] != '-' || to > 0))) record->character = 0;
    CharEvent(this, record, flags);
    return;
  }
  if (c >= 0x20) record->character = 0;  // control characters reach the edit window
  CharEvent(this, record, flags);
}

void TmyIntEdit::OnFocus(bool gained) {
  FocusEvent(this, gained);
  if (!suffix.IsEmpty()) RecalculateFrame();
  TmyEdit::Invalidate();
  if (gained) return;
  if (commit_on_leave) {
    SetValue(ParseValue(GetText()));
  } else {
    const int64_t kept = value;
    value = INT64_MIN;  // the shown text goes back, and the change is reported
    SetValue(kept);
  }
  for (TmyFloatingSelection2* s : selectors)
    if (s && s->window) SendMessageA(s->window, WM_CLOSE, 0, 0);
}

void TmyIntEdit::OnMouseWheel(WPARAM wparam, TmyControl*) {
  SetValue(ParseValue(GetText()));
  const int n = int16_t(HIWORD(wparam));
  if (HasLimits() && ((value == maximum && n >= 0) || (value == minimum && n <= 0))) return;
  // Downward the step is taken from the number below, so both directions agree at a power of ten.
  // With automatic_step_digits 2, 1000 itself would step by 10, but n = -1 looks at 999 and steps
  // by 1.
  const int64_t base = (n > 0 || value == minimum) ? value : value + n;
  step = ComputeStep(base);
  if (step == 0) step = 1;
  int64_t r = value;
  // Moves along the step grid without skipping a point. With step 5 and n = -1, 17 is cut to 15,
  // raised to 20 and lowered to 15 again; n = 1 goes from 15 to 20. Below zero the correction is
  // mirrored, because the cut is toward zero.
  if (wheel_snap) {
    r = value / step * step;
    if (n < 0 && value > 0 && r != value) r += step;
    if (n > 0 && value < 0 && r != value) r -= step;
  }
  r += n * step;
  if (HasLimits()) {
    if (r < minimum) r = minimum;
    if (r > maximum) r = maximum;
  }
  user_input = 1;
  SetValue(r);
  user_input = 0;
}

void TmyIntEdit::OnMouseMove(uint32_t, int, int) {
  if (!selector_on_shift || !(GetKeyModifiers() & 2) || selectors[1] || !window) return;
  RECT r;
  GetWindowRect(window, &r);
  const int h = r.bottom - r.top;
  auto* popup = new TmyFloatingSelection2(this, r.left, r.top + h / 2 - h, r.right - r.left, 2 * h);
  // Filled before the popup opens, which blocks a second one and starts the rerouting of input.
  selectors[1] = popup;
  popup->ValueEvent.Bind<&TmyIntEdit::OnSelectorValue>(this);
  popup->ClosedEvent.Bind<&TmyIntEdit::OnSelectorClosed>(this);
  SetupSelector(popup);
}

void TmyIntEdit::SetupSelector(TmyFloatingSelection2* popup) {
  popup->minimum = minimum;
  popup->maximum = maximum;
  if (!HasLimits()) popup->maximum = PowerOfTen(16) - 1;  // as many wheels as it has
  popup->SetValue(value);
  // Comes after the defaults and before Open, so a handler can still change the range.
  SelectorSetupEvent(this, popup);
  popup->Open();
}

void TmyIntEdit::OnSelectorValue(TmyControl*, TmyFloatingSelection2*, int64_t v) {
  user_input = 1;
  SetValue(v);
  user_input = 0;
}

void TmyIntEdit::OnSelectorClosed(TmyFloatingSelection2* popup) {
  // Emptied first: the popup dies with its window, and a filled slot would keep drawing input away
  // from the edit window.
  for (TmyFloatingSelection2*& s : selectors)
    if (s == popup) s = nullptr;
  MoveFocusOn();
}

void TmyIntEdit::DispatchMouse(uint32_t code, uint32_t keys, int x, int y) {
  if (TmyFloatingSelection2* s = OpenSelector()) {
    s->DispatchMouse(code, keys, x, y);
    return;
  }
  TmyEdit::DispatchMouse(code, keys, x, y);
}

void TmyIntEdit::DispatchKeyDown(uint32_t key, uint32_t flags) {
  if (TmyFloatingSelection2* s = OpenSelector()) {
    s->DispatchKeyDown(key, flags);
    return;
  }
  TmyEdit::DispatchKeyDown(key, flags);
}

void TmyIntEdit::DispatchKeyUp(uint32_t key, uint32_t flags) {
  if (TmyFloatingSelection2* s = OpenSelector()) {
    s->DispatchKeyUp(key, flags);
    return;
  }
  TmyEdit::DispatchKeyUp(key, flags);
}

void TmyIntEdit::DispatchChar(TmyCharRecord* record, uint32_t flags) {
  if (TmyFloatingSelection2* s = OpenSelector()) {
    s->DispatchChar(record, flags);
    record->character = 0;  // not for the edit window
    return;
  }
  TmyEdit::DispatchChar(record, flags);
}

// ---- TmyFloatEdit --------------------------------------------------------------------

TmyFloatEdit::TmyFloatEdit(HWND parent_window, int, int, int width, int, int digits, int64_t initial,
                           int64_t min, int64_t max)
    : TmyIntEdit(parent_window, 0, 0, width, 19, 0, initial, min, max), decimals(digits) {
  RegisterType(this, 52, "FloatEdit");
  // The base constructor already showed the number, but through TmyIntEdit's FormatValue, since
  // virtual calls there do not reach this class. With 2 decimals, 1234 turns into 12.34 only here.
  SetTextChars(FormatValue(value).c_str());
}

TmyFloatEdit::~TmyFloatEdit() = default;

// The stored integer counts units of the last decimal, and so do the limits and the step.
double TmyFloatEdit::GetValue() const { return double(value) / double(PowerOfTen(decimals)); }

void TmyFloatEdit::SetValue(double v) {
  // Truncated toward zero, but a product within a few ulps of an integer is that integer:
  // 0.29 with 2 decimals is 29, not 28.999999999999996 cut to 28.
  const double product = v * double(PowerOfTen(decimals));
  // The tolerance grows with the product. Near 29 an ulp is about 3.6e-15, so only differences up
  // to about 1.4e-14 are rounded away, and 0.299 with 2 decimals is still cut to 29.
  const double nearest = nearbyint(product);
  const double ulp = nextafter(fabs(product), INFINITY) - fabs(product);
  const double kept = fabs(product - nearest) <= 4 * ulp ? nearest : trunc(product);
  TmyIntEdit::SetValue(int64_t(kept));
}

TmyString TmyFloatEdit::FormatValue(int64_t v) {
  const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
  TmyString text(v < 0 ? "-" : "");
  if (decimals <= 0) return text.Concat(digits);
  if (n <= decimals) {
    // At least one digit before the point: 5 with 2 decimals is 0.05.
    text = text.Concat("0.").ConcatString(TmyString::Repeat('0', uint32_t(decimals - n)));
    return text.Concat(digits);
  }
  return text.ConcatString(TmyString(digits, uint32_t(n - decimals))).Concat(".").Concat(digits + n - decimals);
}

// Empty text reads as 0 here, while the integer field keeps its old number.
int64_t TmyFloatEdit::ParseValue(TmyString text) {
  int64_t result = value;
  if (!ReadFixedPoint(text.c_str(), decimals, &result)) result = value;
  ParseEvent(this, text, &result);
  return result;
}

void TmyFloatEdit::OnChar(TmyCharRecord* record, uint32_t flags) {
  if (record->character == '.') {
    CharEvent(this, record, flags);  // any number of points; the reader takes the last
    return;
  }
  TmyIntEdit::OnChar(record, flags);
}
