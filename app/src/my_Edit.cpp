/*
 * Implements an editable one-line field that paints itself into a DC and keeps its text as UTF-16.
 * Key, mouse and clipboard handlers move caret and anchor, and typed, deleted and pasted text goes
 * through ReplaceSelection. Edits do not measure anything themselves: they set measure_dirty and
 * caret_dirty and invalidate, and OnPaint then refreshes the glyph widths, the text origin and the
 * scroll offset. Hit testing and caret placement read those cached widths, so they describe the
 * text as last painted. The blinking caret is an XOR line whose state is held in caret_shown, so
 * each drawing must be paired with an erasure at the same caret_x.
 */
#include "my_Edit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "myComponents.h"
#include "myModal.h"
#include "myPaint.h"

// The test for zero is needed because strchr also finds the terminator of its string. The 0x80
// bound comes first so that a wide character is not cut down to a char that happens to match.
bool IsFileNameFiltered(uint32_t c) { return c < 0x80 && strchr("\\/:*?\"<>|", int(c)) && c != 0; }

namespace {
wchar_t ascii_case(wchar_t c, uint32_t mode) {
  // Letter case changes the ASCII letters only; other characters have no safe mapping here.
  if (mode == 1 && c >= L'a' && c <= L'z') return wchar_t(c - 32);
  if (mode == 2 && c >= L'A' && c <= L'Z') return wchar_t(c + 32);
  return c;
}
}  // namespace

Tmy_Edit::Tmy_Edit(TmyControl* parent_control, int x, int y, int width, int height)
    : TmyControl(parent_control, x, y, width, height) {
  RegisterType(this, 94, "_Edit");
  // Index 9 holds the selection colour, so the record needs at least ten values. Unsharing comes
  // first so that the values set below belong to this field alone.
  appearance.Unshare();
  appearance.Enlarge(10);
  TmyStyle::SetValue(&appearance, 9, int32_t(GetSysColor(COLOR_HIGHLIGHT)), true);
  TmyStyle::SetValue(&appearance, kStyleTextBackColor, 0, true);
  TmyStyle::SetValue(&appearance, kStyleFrameWidth, 3, true);
  TmyStyle::SetValue(&appearance, kStyleFrameStyle, 3, true);
  cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM));
  SetState(kStateForwardKeys, false);
  SetState(kStateTabStop, true);
}

Tmy_Edit::~Tmy_Edit() {
  KillBlinkTimer();
  free(glyph_widths);
}

// The timer has no window, so its id is the only handle to it. Clearing the id makes a second call
// do nothing and keeps OnTimer from matching an old id.
void Tmy_Edit::KillBlinkTimer() {
  if (blink_timer) KillTimer(nullptr, blink_timer);
  blink_timer = 0;
}

// ---- text and selection --------------------------------------------------------------

void Tmy_Edit::SetText(TmyString value) {
  const TmyWideString wide = TmyWideString::FromAnsi(value.c_str());
  if (wide.Equals(text)) return;
  text = wide;
  OnTextChanged();
  caret = anchor = 0;
  Invalidate();
  caret_dirty = 1;
  scroll = 0;
  Remeasure();
}

TmyString Tmy_Edit::GetText() const { return text.ToNarrow(); }

// Both ends are clamped to the text length, so callers may pass positions past the end. With
// length 5, (9, -1) puts caret and anchor both at 5. The caret may lie on either side of the
// anchor.
int Tmy_Edit::SetSelection(uint32_t position, uint32_t anchor_position) {
  const uint32_t length = text.Length();
  caret = std::min(position, length);
  anchor = anchor_position == uint32_t(-1) ? caret : std::min(anchor_position, length);
  Invalidate();
  caret_dirty = 1;
  return 1;
}

void Tmy_Edit::SelectAll() {
  caret = 0;
  anchor = text.Length();
  Invalidate();
  caret_dirty = 1;
}

void Tmy_Edit::ReplaceSelection(TmyWideString replacement) {
  if (read_only) return;
  if (caret == anchor && replacement.Length() == 0) return;
  const uint32_t start = std::min(caret, anchor);
  const uint32_t removed = caret > anchor ? caret - anchor : anchor - caret;
  const uint32_t kept = text.Length() - removed;
  // The limit counts what remains after the selection is removed. With a maximum of 10, a text of
  // 8 and 3 selected, 5 units are kept, so a replacement of 7 is cut to 5. If the kept text
  // already exceeds the limit, nothing is inserted but the selection is still removed.
  if (maximum_length && kept + replacement.Length() > maximum_length)
    replacement = replacement.Mid(0, maximum_length > kept ? maximum_length - kept : 0);
  if (letter_case) {
    TmyWideString mapped(replacement.c_str(), replacement.Length());
    wchar_t* units = const_cast<wchar_t*>(mapped.c_str());
    for (uint32_t i = 0; i < mapped.Length(); ++i) units[i] = ascii_case(units[i], letter_case);
    replacement = mapped;
  }
  text = text.Replace(start, removed, replacement);
  caret = anchor = std::min(start + replacement.Length(), text.Length());
  Invalidate();
  caret_dirty = 1;
  Remeasure();
  OnTextChanged();
}

void Tmy_Edit::OnTextChanged() { TextChangedEvent(this); }
bool Tmy_Edit::IsMeasureDirty() { return measure_dirty != 0; }

// Only marks the widths as stale; the measuring waits for OnPaint, which has a DC with the right
// font.
void Tmy_Edit::Remeasure() {
  measure_dirty = 1;
  Invalidate();
}

void Tmy_Edit::SetReadOnly(bool flag) {
  read_only = flag;
  SetState(kStateTabStop, !flag);  // a read-only field does not take the focus
}

bool Tmy_Edit::IsReadOnly() { return read_only != 0; }
void Tmy_Edit::SetEditFlags(uint32_t mode) { letter_case = mode; }

void Tmy_Edit::SetAlignment(uint32_t flags) {
  text_alignment = flags;
  Invalidate();
}

// Composed text is shown after the end of the text without being part of it. The password
// character is repeated once per UTF-16 unit, so that glyph indexes still equal text indexes for
// the caret and the mouse.
TmyWideString Tmy_Edit::ShownText() const {
  const TmyWideString shown = text.Concat(composition);
  if (!password_char) return shown;
  wchar_t c;
  MultiByteToWideChar(CP_ACP, 0, &password_char, 1, &c, 1);
  return TmyWideString::Repeat(c, shown.Length());
}

// ---- suffix and placement ------------------------------------------------------------

void Tmy_Edit::SetSuffix(TmyString value) {
  suffix = value;
  measure_dirty = 1;
  SIZE size = {0, 0};
  // The two extra pixels are part of the reserved width. DrawSuffix computes the same sum and
  // compares it with the stored one, so the two expressions must stay alike.
  const int needed = suffix.IsEmpty() ? 0 : (GetTextExtent(suffix, &size, nullptr, nullptr), size.cx + 2);
  if (needed != suffix_width) SetSuffixWidth(needed);
  // Leaves the selection as it is but sets caret_dirty, because a new suffix width moves the right
  // limit that ScrollToCaret uses.
  SetSelection(caret, anchor);
  Invalidate();
}

int Tmy_Edit::GetSuffixWidth() { return suffix_width; }

void Tmy_Edit::PlaceText() {
  RECT r;
  GetClientRect(&r);
  r.right -= suffix_width;
  // The corner goes into AlignBox as the text size and comes back as the position of its top-left
  // corner. The size is the one from the last measurement.
  SIZE corner = {extent_cx, extent_cy};
  AlignBox(r, text_alignment, &corner);
  origin_x = corner.cx, origin_y = corner.cy;
}

void Tmy_Edit::SetSuffixWidth(int width) {
  suffix_width = width;
  PlaceText();
  Invalidate();
}

void Tmy_Edit::OnSize() {
  Realign();
  if (alignment && parent) parent->Realign();
  ResizeEvent(this);
  // The width is unchanged; the call is made because it places the text again within the new
  // client area.
  SetSuffixWidth(suffix_width);
  Invalidate();
}

void Tmy_Edit::SetFont(HFONT value) {
  TmyControl::SetFont(value);
  Remeasure();
}

void Tmy_Edit::SetStyleValue(int index, int32_t value) {
  TmyStyle::SetValue(&appearance, index, value, true);
  if (index == kStyleFrameWidth || index == kStyleFrameStyle) Remeasure();
}

// ---- measuring -----------------------------------------------------------------------

void Tmy_Edit::ReserveGlyphWidths(uint32_t n) {
  const uint32_t capacity = std::max(n, 12u);
  // The array is resized whenever the wanted capacity differs, so it shrinks as well as grows, but
  // never below 12 entries.
  if (capacity == glyph_capacity) return;
  auto* widths = static_cast<int32_t*>(realloc(glyph_widths, capacity * sizeof(int32_t)));
  if (!widths) abort();
  glyph_widths = widths;
  glyph_capacity = capacity;
}

// The array behind widths must hold one entry per unit of shown, which is why OnPaint reserves it
// first. A null font measures with whatever font the DC has selected. Besides filling size, the
// call records glyph_count, clears measure_dirty and marks the caret for placing again.
SIZE* Tmy_Edit::MeasureText(SIZE* size, HDC dc, HFONT f, TmyWideString shown, int32_t* widths) {
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  const int n = int(shown.Length());
  if (n > 0) {
    GCP_RESULTSW results = {};
    results.lStructSize = sizeof results;
    results.lpDx = widths;
    results.nGlyphs = UINT(n);
    GetCharacterPlacementW(dc, shown.c_str(), n, 0, &results, 0);
    for (int i = 0; i < n; ++i) {
      ABC abc;
      // The larger of the placement advance and the ABC sum wins. The ABC call fails for fonts
      // that are not TrueType, and the advance then stands.
      if (GetCharABCWidthsW(dc, shown.c_str()[i], shown.c_str()[i], &abc)) {
        const int full = abc.abcA + int(abc.abcB) + abc.abcC;
        if (full > widths[i]) widths[i] = full;
      }
    }
    GetTextExtentPoint32W(dc, shown.c_str(), n, size);
  } else {
    GetTextExtentPoint32W(dc, L"Xq", 2, size);  // an empty line still has its height
    size->cx = 0;
  }
  glyph_count = uint32_t(n);
  if (old) SelectObject(dc, old);
  measure_dirty = 0;
  caret_dirty = 1;
  return size;
}

int Tmy_Edit::XFromChar(uint32_t index) {
  if (!glyph_widths) return 0;
  // Clamped to the glyphs measured last, since the text may have grown since then and the array
  // has no widths for the new part.
  const uint32_t n = std::min(index, glyph_count);
  int x = 0;
  for (uint32_t i = 0; i < n; ++i) x += glyph_widths[i];
  return x;
}

// Turns a client x into a character index. With three glyphs 10 wide and x 14 past the text start,
// the loop stops at index 1. With nearest set, 20 - 14 = 6 is not below half the width, 5, so the
// result stays 1; at 16 the remainder is 4 and the result becomes 2. Positions before the text
// give 0, those after it glyph_count.
uint32_t Tmy_Edit::CharFromX(int x, bool nearest) {
  x -= origin_x + scroll;
  if (!glyph_widths) return 0;
  uint32_t i = 0;
  int end = 0;
  while (i < glyph_count && x >= end + glyph_widths[i]) end += glyph_widths[i++];
  if (nearest && i < glyph_count) {
    const int right = end + glyph_widths[i];
    if (right - x < glyph_widths[i] / 2) ++i;
  }
  return i;
}

// Shifts the text just far enough to bring the caret inside the frame and left of the suffix. With
// width 100, inset 3 and no suffix, the right limit is 96: a caret at 120 lowers scroll by 24 and
// is drawn at 95. A caret at -6 against the left limit of 4 raises scroll by 10 and is drawn at 4.
void Tmy_Edit::ScrollToCaret() {
  if (!caret_dirty) return;
  caret_dirty = 0;
  const int inset = GetFrameSize();
  const int g = origin_x + scroll + XFromChar(caret) + 1;
  const int left_limit = inset + 1;
  const int right_limit = GetWidth() - suffix_width - inset - 1;
  if (g < left_limit) {
    scroll += left_limit - g;
    caret_x = left_limit;
  } else if (g >= right_limit) {
    scroll -= g - right_limit;
    caret_x = suffix_width ? right_limit : right_limit - 1;
  } else {
    caret_x = g;
  }
}

// ---- caret ---------------------------------------------------------------------------

void Tmy_Edit::ToggleCaret(HDC dc) {
  if (read_only && !caret_shown) return;  // never drawn; a shown one may still go
  const bool own = dc == nullptr;
  if (own) dc = GetDC();
  if (!dc) return;
  const int inset = GetFrameSize();
  const int old_rop = SetROP2(dc, R2_XORPEN);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  // XOR with text colour ^ background turns background pixels into the text colour, and a second
  // pass over the same line restores them.
  const COLORREF old_colour = SetDCPenColor(dc, GetTextColor() ^ GetTextBackColor());
  MoveToEx(dc, caret_x, std::max(origin_y, inset), nullptr);
  LineTo(dc, caret_x, std::min(origin_y + extent_cy, GetHeight() - inset));
  SetDCPenColor(dc, old_colour);
  SelectObject(dc, old_pen);
  SetROP2(dc, old_rop);
  if (own) ReleaseDC(dc);
  caret_shown = !caret_shown;
}

void Tmy_Edit::ShowCaret(bool show, int x) {
  // The old line is erased before caret_x changes; otherwise the XOR would hit another column and
  // leave the first line standing. An x of -1 keeps the position.
  if (caret_shown) ToggleCaret(nullptr);
  KillBlinkTimer();
  if (x != -1) caret_x = x;
  if (show) {
    ToggleCaret(nullptr);
    blink_timer = StartTimer(500);
  }
}

void Tmy_Edit::OnTimer(uint32_t timer_id) {
  TimerEvent(this, timer_id);
  // The id is checked after the event has run, so a handler that stops the blinking also stops
  // this toggle.
  if (blink_timer && timer_id == blink_timer) ToggleCaret(nullptr);
}

void Tmy_Edit::OnFocus(bool gained) {
  FocusEvent(this, gained);
  if (gained) {
    SelectAll();
    ShowCaret(true, -1);
  } else {
    ShowCaret(false, -1);
  }
  Invalidate();
}

// ---- painting ------------------------------------------------------------------------

void Tmy_Edit::DrawSuffix(HDC dc) {
  SIZE size = {0, 0};
  const int needed = suffix.IsEmpty() ? 0 : (GetTextExtent(suffix, &size, nullptr, nullptr), size.cx + 2);
  // A changed width moves the text too, so this pass only stores the new width and invalidates;
  // the suffix itself is drawn by the paint that follows.
  if (needed != GetSuffixWidth()) {
    SetSuffixWidth(needed);
    return;
  }
  RECT r;
  GetClientRect(&r);
  r.left = r.right - suffix_width;
  FillSolidRect(dc, r, GetTextBackColor());
  if (suffix.IsEmpty()) return;
  TmyAppearance look = {};
  look.text = StateTextColor();
  look.text_back = GetTextBackColor();
  look.text_shadow = HasFocus() ? 0 : GetStyleValue(kStyleTextShadow);
  const HFONT f = GetFont();
  // Keeps the high four bits of the field's alignment and sets the low ones to 4, so the default
  // 0x41 becomes 0x44.
  DrawTextAligned(dc, r, suffix, f == kParentFont ? nullptr : f, (text_alignment & 0xF0) | 4, look);
}

void Tmy_Edit::DrawSelection(HDC dc, const RECT& rect) {
  FillSolidRect(dc, rect, GetTextBackColor());
  if (!HasFocus() || caret == anchor) return;
  if (appearance.record->value_count < 10) {
    // A record shared with another control: grown in place for everyone.
    appearance.Enlarge(10, false);
    appearance.record->values[9] = int32_t(GetSysColor(COLOR_HIGHLIGHT));
  }
  // Caret and anchor become pixel positions in the scrolled text. The band is cut to the
  // rectangle, and nothing is filled when the selection is scrolled wholly out of view.
  const int base = origin_x + scroll;
  RECT band = {base + XFromChar(std::min(caret, anchor)), rect.top, base + XFromChar(std::max(caret, anchor)),
               rect.bottom};
  if (band.left < rect.left) band.left = rect.left;
  if (band.right > rect.right) band.right = rect.right;
  if (band.right > band.left) FillSolidRect(dc, band, COLORREF(GetStyleValue(9)));
}

void Tmy_Edit::OnPaint(HDC dc) {
  const TmyWideString shown = ShownText();
  DrawSuffix(dc);
  RECT r;
  GetClientRect(&r);
  r.right -= suffix_width;
  // Erased while caret_x still has the value it was drawn with, since ScrollToCaret may change it
  // below. It also leaves caret_shown at 0, so the toggle at the end draws the caret instead of
  // removing it.
  if (caret_shown) ToggleCaret(dc);
  DrawSelection(dc, r);
  InflateRect(&r, -1, -1);
  const HFONT f = GetFont() == kParentFont ? nullptr : GetFont();
  HGDIOBJ old_font = f ? SelectObject(dc, f) : nullptr;
  if (IsMeasureDirty()) {
    ReserveGlyphWidths(shown.Length());
    SIZE extent;
    MeasureText(&extent, dc, f, shown, glyph_widths);
    extent_cx = extent.cx, extent_cy = extent.cy;
    SIZE corner = extent;
    AlignBox(r, text_alignment, &corner);
    origin_x = corner.cx, origin_y = corner.cy;
  }
  const bool focused = HasFocus();
  // Comes after the measuring, because it needs the current widths and origin, and before the text
  // is drawn, because it may change scroll.
  if (focused) ScrollToCaret();
  TmyAppearance look = {};
  look.text = StateTextColor();
  look.text_back = GetTextBackColor();
  look.text_shadow = GetStyleValue(kStyleTextShadow);
  DrawShadowTextW(dc, origin_x + scroll, origin_y, shown, nullptr, look, &r);
  RECT all = {0, 0, GetWidth(), GetHeight()};
  DrawFrame(dc, &all);
  if (old_font) SelectObject(dc, old_font);
  if (focused) ToggleCaret(dc);
}

// ---- input ---------------------------------------------------------------------------

void Tmy_Edit::OnInputText(TmyWideString value) {
  if (!read_only) composition = value;
  Remeasure();
}

void Tmy_Edit::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  // The measured glyphs include composed text, so an index from the mouse can lie past the end of
  // the real text and is clamped.
  caret = anchor = std::min(CharFromX(x, true), text.Length());
  Invalidate();
  caret_dirty = 1;
}

void Tmy_Edit::OnMouseMove(uint32_t keys, int x, int y) {
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
  if (!(keys & MK_LBUTTON)) return;
  // Only the caret follows the mouse; the anchor stays where the button went down, and that makes
  // the dragged selection.
  caret = std::min(CharFromX(x, true), text.Length());
  Invalidate();
  caret_dirty = 1;
}

void Tmy_Edit::OnDoubleClick(int x, int y) {
  DoubleClickEvent(this, x, y);
  SelectAll();
}

void Tmy_Edit::OnKeyDown(uint32_t key, uint32_t flags) {
  TmyControl::OnKeyDown(key, flags);
  const uint32_t keys = GetKeyModifiers();
  const bool shift = keys & 2, ctrl = keys & 4;
  const uint32_t length = text.Length();
  // With Shift the anchor stays and the selection stretches; otherwise -1 makes SetSelection
  // collapse it onto the new caret.
  const uint32_t keep = shift ? anchor : uint32_t(-1);
  switch (key) {
    case VK_BACK:
      if (composition.Length()) break;
      // With nothing selected, the unit before the caret is selected and then removed like any
      // selection: at caret 5 this selects 4 to 5 and leaves the caret at 4.
      if (caret == anchor && caret > 0) SetSelection(caret - 1, caret);
      ReplaceSelection(TmyWideString());
      break;
    case VK_LEFT:
    case VK_DOWN:
    case VK_PRIOR:
      if (caret > 0) SetSelection(caret - 1, keep);
      break;
    case VK_RIGHT:
    case VK_UP:
    case VK_NEXT:
      if (caret < length) SetSelection(caret + 1, keep);
      break;
    case VK_HOME:
      SetSelection(0, shift ? anchor : 0);
      break;
    case VK_END:
      SetSelection(length, keep);
      break;
    case VK_INSERT:
      if (ctrl)
        CopyToClipboard();
      else if (shift)
        PasteFromClipboard();
      break;
    case VK_DELETE:
      if (shift) {
        // A cut that cannot copy (password field) removes nothing.
        if (password_char) break;
        CopyToClipboard();
      }
      if (caret == anchor && caret < length) SetSelection(caret + 1, caret);
      ReplaceSelection(TmyWideString());
      break;
    case 'C':
      if (ctrl) CopyToClipboard();
      break;
    case 'V':
      if (ctrl) PasteFromClipboard();
      break;
    case 'X':
      if (ctrl) {
        if (password_char) break;
        CopyToClipboard();
      }
      ReplaceSelection(TmyWideString());  // a plain X clears the selection before its letter
      break;
    default:
      break;
  }
}

// Characters arrive as single bytes of the ANSI code page and are collected in pending until they
// convert. In code page 932, 0x82 alone is rejected as incomplete and kept, and 0xA0 after it
// completes one character, which replaces the selection. Control codes are dropped unless a
// character is pending; editing keys such as Backspace are handled in OnKeyDown.
void Tmy_Edit::OnChar(TmyCharRecord* record, uint32_t flags) {
  CharEvent(this, record, flags);
  const uint8_t byte = uint8_t(record->character & 0xFF);
  if (filename_filter && IsFileNameFiltered(byte)) {
    record->character = 0;
    // A trail byte of a pending double-byte character is not the filtered one.
    if (!pending_count) return;
  }
  if (byte < 0x20 && !pending_count) return;
  composition = TmyWideString();
  pending[pending_count++] = byte;
  wchar_t units[4];
  const int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS,
                                    reinterpret_cast<const char*>(pending), int(pending_count), units, 4);
  if (n > 0) {
    pending_count = 0;
    ReplaceSelection(TmyWideString(units, uint32_t(n)));
  } else if (pending_count == 4) {
    pending_count = 0;  // no character comes of it
  }
}

// ---- clipboard -----------------------------------------------------------------------

HWND Tmy_Edit::ClipboardOwner() {
  TmyComponent* frame = GetFrame();
  return frame ? frame->window : nullptr;
}

int Tmy_Edit::CopyToClipboard() {
  // Refused before the clipboard is opened, so its present contents survive.
  if (password_char) return 0;
  if (!OpenClipboard(ClipboardOwner())) return 0;
  EmptyClipboard();
  int placed = 0;
  if (caret != anchor) {
    const uint32_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
    const TmyString narrow = text.Mid(lo, hi - lo).ToNarrow();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, narrow.Length() + 1)) {
      memcpy(GlobalLock(memory), narrow.c_str(), narrow.Length() + 1);
      GlobalUnlock(memory);
      // Once the call succeeds the system owns the memory, so it is freed here only on failure.
      if (SetClipboardData(CF_TEXT, memory))
        placed = 1;
      else
        GlobalFree(memory);
    }
  }
  CloseClipboard();
  return placed;
}

// Stops at count, at a zero or at the first line break, and skips other control characters: "ab",
// a tab, "c", a line break and "d" give "abc". With the file name filter on, "a:b" gives "ab".
TmyWideString Tmy_Edit::CleanPasted(const wchar_t* units, size_t count) const {
  wchar_t* kept = static_cast<wchar_t*>(malloc((count + 1) * sizeof(wchar_t)));
  if (!kept) abort();
  size_t n = 0;
  for (size_t i = 0; i < count && units[i]; ++i) {
    const wchar_t c = units[i];
    if (c == L'\r' || c == L'\n') break;  // a field holds one line
    if (c < 0x20) continue;
    if (filename_filter && IsFileNameFiltered(c)) continue;
    kept[n++] = c;
  }
  TmyWideString result(kept, uint32_t(n));
  free(kept);
  return result;
}

int Tmy_Edit::PasteFromClipboard() {
  // Windows converts between its text formats, so this test also holds when only Unicode text was
  // placed. The Unicode form is tried first because it loses no characters.
  if (!IsClipboardFormatAvailable(CF_TEXT)) return 0;
  if (!OpenClipboard(ClipboardOwner())) return 0;
  TmyWideString pasted;
  if (HANDLE wide = GetClipboardData(CF_UNICODETEXT)) {
    // The block may be larger than its text, so this is only an upper bound; CleanPasted stops at
    // the terminator if there is one.
    const size_t units = GlobalSize(wide) / sizeof(wchar_t);
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(wide))) {
      pasted = CleanPasted(p, units);
      GlobalUnlock(wide);
    }
  } else if (HANDLE narrow = GetClipboardData(CF_TEXT)) {
    // Read no further than the memory holds, even without a terminator.
    const size_t bytes = GlobalSize(narrow);
    if (const auto* p = static_cast<const char*>(GlobalLock(narrow))) {
      const size_t length = strnlen(p, bytes);
      const int n = MultiByteToWideChar(CP_ACP, 0, p, int(length), nullptr, 0);
      if (n > 0) {
        wchar_t* units = static_cast<wchar_t*>(malloc(size_t(n) * sizeof(wchar_t)));
        if (!units) abort();
        MultiByteToWideChar(CP_ACP, 0, p, int(length), units, n);
        pasted = CleanPasted(units, size_t(n));
        free(units);
      }
      GlobalUnlock(narrow);
    }
  }
  // Closed before the text changes, because ReplaceSelection raises the change event and a handler
  // may want the clipboard itself.
  CloseClipboard();
  ReplaceSelection(pasted);
  return 1;
}
