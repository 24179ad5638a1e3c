/*
 * Wraps the system EDIT control twice, as a one-line field with a suffix text at its right end and
 * as a multi-line memo with an optional scroll bar of the framework. Each constructor swaps the
 * component's window for an EDIT window whose messages run through the thunk into WndProc. There
 * WM_NCCALCSIZE takes the frame, and in the field the suffix, off the client area, and WM_NCPAINT
 * draws them. Whatever changes that geometry must therefore store its value first and then force a
 * recalculation. Edit notifications arrive in OnCommand, which raises the change events and keeps
 * the memo's scroll bar in step.
 */
#include "myEdit.h"

#include <algorithm>

#include "myApplication.h"
#include "myPaint.h"
#include "myScrollBar.h"

namespace {

// SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE although neither size nor position changes, so
// the frame inset is worked out again.
const UINT kRecalculate = SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;

// Gives the component a system "EDIT" window routed through its thunk (a window of its own,
// when it has one, goes). False when the edit window cannot be made: the component then keeps
// no window and does nothing.
bool adopt_edit_window(TmyComponent* c, HWND parent, DWORD style, int x, int y, int w, int h,
                       int frame_style) {
  HWND own = c->window;
  HWND edit = CreateWindowExA(0, "EDIT", "", style, x, y, w, h, parent, nullptr, Application.module, nullptr);
  if (own) {
    // The old procedure goes back and window is cleared before DestroyWindow, so the messages of
    // the dying window no longer run through the thunk into this component.
    SetWindowLongA(own, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(c->previous_proc)));
    c->window = nullptr;
    DestroyWindow(own);
  }
  if (!edit) {
    DebugPrint(c, 0, "EDIT window not created, err=%d", int(GetLastError()));
    return false;
  }
  // The system procedure must be saved before the thunk replaces it, because painting in the
  // focused state is handed back to it. The casts to LONG hold a pointer only in a 32-bit build.
  c->previous_proc = reinterpret_cast<WNDPROC>(GetWindowLongA(edit, GWL_WNDPROC));
  SetWindowLongA(edit, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(c->thunk)));
  c->window = edit;
  c->UpdateBoundsFromWindow();
  // Half of what the outer height has over the client height becomes the frame width: 19 outside
  // and 15 inside give 2.
  c->SetFrameWidth((c->bounds.bottom - c->bounds.top - c->client_height) / 2);
  c->Realign();
  SetWindowPos(edit, nullptr, 0, 0, 0, 0, kRecalculate | SWP_NOACTIVATE);
  if (c->GetFrameStyle() != frame_style) {
    c->SetFrameStyle(frame_style);
    c->Realign();
    SetWindowPos(edit, nullptr, 0, 0, 0, 0, kRecalculate | SWP_NOACTIVATE);
    // The qualified call skips TmyEdit::Invalidate, which would recalculate the frame once more.
    c->TmyComponent::Invalidate();
  }
  return true;
}

// kParentFont is only a marker, not a handle GDI can use, so it must be resolved before it reaches
// WM_SETFONT or a drawing call. The stock font needs no deletion.
HFONT effective_font(TmyControl* c) {
  const HFONT f = c->GetFont();
  return f == kParentFont ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : f;
}

// DrawFrame shrinks the rectangle it is given to the area inside the frame, so it works on a copy.
void draw_frame(TmyControl* c, HDC dc, const RECT& rect) {
  RECT r = rect;
  c->DrawFrame(dc, &r, c->GetFrameStyle(), c->GetFrameWidth(), c->GetFrameShade(), c->GetBackColor());
}

TmyAppearance field_look(TmyControl* c, bool shadow) {
  TmyAppearance look = {};
  look.text = c->StateTextColor();
  look.text_back = c->GetTextBackColor();
  look.text_shadow = shadow ? c->GetStyleValue(kStyleTextShadow) : 0;
  return look;
}

}  // namespace

// ---- TmyEdit -------------------------------------------------------------------------

TmyEdit::TmyEdit(HWND parent_window, int x, int y, int width, int, DWORD style)
    : TmyComponent(AdoptsWindow{}, parent_window) {
  RegisterType(this, 7, "Edit");
  SetState(kStateForwardKeys, false);
  if (!adopt_edit_window(this, parent_window, style, x, y, width, 19, HasInheritedLook() ? 7 : 3)) return;
  SendMessageA(window, WM_SETFONT, WPARAM(effective_font(this)), TRUE);
  // The low word is the left margin and the high word the right one, one pixel each. DrawSuffix
  // compares against this same value.
  SendMessageA(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0x00010001);
  SetState(kStateTabStop, true);
  SetState(kStateHidden, !(style & WS_VISIBLE));
  cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM));
}

TmyEdit::~TmyEdit() = default;

void TmyEdit::RecalculateFrame(UINT extra) {
  if (window) SetWindowPos(window, nullptr, 0, 0, 0, 0, kRecalculate | extra);
}

void TmyEdit::OnChange() { ChangeEvent(this); }

LRESULT TmyEdit::OnCommand(WPARAM wparam) {
  if (HIWORD(wparam) == EN_CHANGE) OnChange();
  return 0;
}

// Nothing is measured here. The recalculation leads to a non-client paint, where DrawSuffix finds
// that the width no longer fits and posts the new one.
void TmyEdit::SetSuffix(TmyString text) {
  suffix = text;
  RecalculateFrame();
}

int TmyEdit::GetSuffixWidth() { return suffix_width; }

// The width has to be stored before the recalculation, since WM_NCCALCSIZE subtracts suffix_width
// from the client area.
void TmyEdit::SetSuffixWidth(int width) {
  suffix_width = width;
  RecalculateFrame();
  UpdateBoundsFromWindow();
}

// The client area ends where the suffix begins, so adding the width covers both: a client right
// edge of 80 with a suffix of 20 gives 100.
int TmyEdit::GetClientRectWithSuffix(RECT* rect) {
  TmyComponent::GetClientRect(rect);
  rect->right += suffix_width;
  return suffix_width;
}

void TmyEdit::SetReadOnly(bool flag) {
  if (window) SendMessageA(window, EM_SETREADONLY, flag, 0);
}

// Returns the ES_READONLY bit itself, not 1, so test the result for non-zero only.
uint32_t TmyEdit::IsReadOnly() { return window ? uint32_t(GetWindowLongA(window, GWL_STYLE)) & ES_READONLY : 0; }

void TmyEdit::SetFont(HFONT value) {
  // The marker kParentFont is not sent; the window then keeps the font it has.
  if (window && value != kParentFont) SendMessageA(window, WM_SETFONT, WPARAM(value), FALSE);
  TmyControl::SetFont(value);
  if (window) SendMessageA(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0x00010001);
}

void TmyEdit::Invalidate() {
  TmyComponent::Invalidate();
  RecalculateFrame();  // the frame and the suffix are drawn again
}

// Focus decides who paints the text and whether the suffix has a shadow, so both the client area
// and the frame must be drawn again.
void TmyEdit::OnFocus(bool gained) {
  FocusEvent(this, gained);
  if (!suffix.IsEmpty()) RecalculateFrame();
  Invalidate();
}

void TmyEdit::DrawNonClient(HDC dc, const RECT& rect) {
  draw_frame(this, dc, rect);
  DrawSuffix(dc);
}

void TmyEdit::DrawSuffix(HDC dc) {
  SIZE size = {0, 0};
  const int needed = suffix.IsEmpty() ? 0 : (GetTextExtent(suffix, &size, nullptr, nullptr), size.cx + 2);
  // Changing the width here would resize the client area in the middle of a paint, so it is posted
  // and this pass draws no suffix. Once the stored width equals the needed one, posting stops. A
  // text 18 pixels wide needs 20.
  if (needed != suffix_width) {
    PostMessageA(window, kMsgSuffixWidth, WPARAM(needed), 0);  // stores it and paints again
    return;
  }
  const int inset = FrameThickness();
  RECT r = {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
  r.top += inset, r.bottom -= inset, r.right -= inset;
  // Coordinates count from the window's outer corner: with a width of 120, an inset of 2 and a
  // suffix of 20, the suffix spans 98 to 118.
  r.left = r.right - suffix_width;
  if (SendMessageA(window, EM_GETMARGINS, 0, 0) != 0x00010001) {
    // The margins are put right before the frame is recalculated, so a paint set off by that finds
    // them correct and does not come through here again.
    SendMessageA(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0x00010001);
    RecalculateFrame();
    Invalidate();
  }
  FillSolidRect(dc, r, GetTextBackColor());
  if (GetHeight() >= text_height) {
    RECT format;
    SendMessageA(window, EM_GETRECT, 0, LPARAM(&format));
    // Moves the suffix down by the edit's own text offset, so that it lines up with the text in
    // the field.
    r.top += format.top;
  }
  DrawTextAligned(dc, r, suffix, effective_font(this), 0x11, field_look(this, !HasEditFocus()));
}

void TmyEdit::OnPaint(HDC dc) {
  // With the focus the system control draws its own text, into the DC passed in wparam. PaintEvent
  // is raised only on this path.
  if (HasEditFocus()) {
    PaintEvent(this, dc);
    if (previous_proc != DefWindowProcA) CallPrevious(WM_PAINT, WPARAM(dc), 0);
    return;
  }
  // Unfocused the framework paints, so the field follows the scheme and the shadow.
  RECT format;
  SendMessageA(window, EM_GETRECT, 0, LPARAM(&format));
  TmyString text = GetText();
  const char password = char(SendMessageA(window, EM_GETPASSWORDCHAR, 0, 0) & 0xFF);
  // The framework draws the text itself here, so it must mask a password: four characters become
  // four password characters.
  if (password) text = TmyString::Repeat(password, text.Length());
  RECT client;
  ::GetClientRect(window, &client);
  FillSolidRect(dc, client, GetTextBackColor());
  const DWORD style = DWORD(GetWindowLongA(window, GWL_STYLE));
  // Follows the alignment style of the control, so the text keeps its side when focus changes who
  // paints it.
  const uint32_t place = (style & ES_RIGHT) ? 0x42 : (style & ES_CENTER) ? 0x44 : 0x41;
  DrawTextAligned(dc, format, text, effective_font(this), place, field_look(this, true));
}

LRESULT TmyEdit::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam) {
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        RECT& proposed = p->rgrc[0];
        // Only the size is taken from the proposed rectangle; left and top of bounds stay. The
        // rectangle then becomes the client area: 100 to 220 with an inset of 2 and a suffix of 20
        // leaves 102 to 198.
        bounds.right = bounds.left + (proposed.right - proposed.left);
        bounds.bottom = bounds.top + (proposed.bottom - proposed.top);
        const int inset = FrameThickness();
        proposed.left += inset, proposed.top += inset, proposed.bottom -= inset;
        proposed.right -= inset + suffix_width;
        return 0;
      }
      // Without the parameter structure the suffix is dropped for now; the next DrawSuffix
      // measures it and posts its width again.
      SetSuffixWidth(0);
      break;
    case kMsgSuffixWidth:
      SetSuffixWidth(int(wparam));
      break;
    case WM_NCPAINT: {
      HDC dc = GetWindowDC(window);
      DrawNonClient(dc, {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top});
      ReleaseDC(dc);
      // Returning here keeps the default handling from drawing a system border over the frame.
      return 0;
    }
    default:
      break;
  }
  return TmyComponent::WndProc(message, wparam, lparam);
}

// ---- TmyMemo -------------------------------------------------------------------------

TmyMemo::TmyMemo(HWND parent_window, int, int, int width, int height, DWORD)
    : TmyComponent(AdoptsWindow{}, parent_window) {
  // The position and style arguments are ignored; the memo starts at 10, 10 with a fixed style.
  RegisterType(this, 8, "Memo");
  SetState(kStateForwardKeys, false);
  if (!adopt_edit_window(this, parent_window, 0x46410044, 10, 10, width, height, 3)) return;
  SetWindowPos(window, nullptr, 0, 0, 0, 0, kRecalculate);
  ShowWindow(window, SW_SHOW);
  const HFONT f = effective_font(this);
  SendMessageA(window, WM_SETFONT, WPARAM(f), FALSE);
  // The qualified call skips TmyMemo::SetFont, as the window has just received this font.
  TmyControl::SetFont(f);
}

TmyMemo::~TmyMemo() {
  delete scroll_bar;
  scroll_bar = nullptr;
}

void TmyMemo::OnChange() { ChangeEvent(this); }

LRESULT TmyMemo::OnCommand(WPARAM wparam) {
  const WORD code = HIWORD(wparam);
  if (code == EN_CHANGE)
    OnChange();
  else if (code != EN_VSCROLL)
    return 0;
  // EN_CHANGE and EN_VSCROLL both get here, so the bar follows typing as well as scrolling.
  if (!scroll_bar || !window) return 0;
  const int64_t lines = GetLineCount();
  const int64_t first = SendMessageA(window, EM_GETFIRSTVISIBLELINE, 0, 0);
  RECT format;
  SendMessageA(window, EM_GETRECT, 0, LPARAM(&format));
  // Counts whole lines only: a height of 150 with lines of 13 gives 11. The test avoids dividing
  // by zero, and the page is later capped at the line count.
  const int64_t visible = text_height > 0 ? uint32_t(format.bottom - format.top) / uint32_t(text_height) : 0;
  scroll_bar->SetRange(0, lines, std::min(visible, lines), first);
  ScrollEvent(this);
  return 0;
}

void TmyMemo::OnScrollBarMoved(TmyControl*) {
  const int64_t first = SendMessageA(window, EM_GETFIRSTVISIBLELINE, 0, 0);
  SendMessageA(window, EM_LINESCROLL, 0, LPARAM(scroll_bar->position - first));
  ScrollEvent(this);
}

void TmyMemo::ShowScrollBar(bool show, COLORREF arrow_colour) {
  if (!window) return;
  if (show && scroll_bar) {
    scroll_bar->SetTextColor(arrow_colour);
    return;
  }
  if (show) {
    scroll_bar = new TmyScrollBar(window, true, 16, 40, kAlignRight);
    SetWindowLongA(scroll_bar->window, GWL_STYLE, GetWindowLongA(scroll_bar->window, GWL_STYLE) & ~WS_TABSTOP);
    // Reserves the bar's width in the text area, so that lines do not run beneath it.
    SetRightMargin(scroll_bar->GetWidth());
    scroll_bar->SetTextColor(arrow_colour);
    scroll_bar->ScrollEvent.Bind<&TmyMemo::OnScrollBarMoved>(this);
    // Must follow the assignment of scroll_bar, or OnCommand returns early. It also raises
    // ChangeEvent although the text is unchanged.
    OnCommand(0x03000000);  // EN_CHANGE: the range at once
    return;
  }
  if (!scroll_bar) return;
  delete scroll_bar;
  scroll_bar = nullptr;
  SendMessageA(window, EM_SETMARGINS, EC_RIGHTMARGIN, 0);
}

TmyScrollBar* TmyMemo::GetScrollBar() { return scroll_bar; }

int TmyMemo::GetLineCount() { return window ? int(SendMessageA(window, EM_GETLINECOUNT, 0, 0)) : 0; }

int TmyMemo::GetLineLength(int line) {
  if (!window) return 0;
  // EM_LINELENGTH expects a character index, so the line number is converted first. The line must
  // exist, since EM_LINEINDEX gives -1 past the end.
  return int(SendMessageA(window, EM_LINELENGTH, SendMessageA(window, EM_LINEINDEX, WPARAM(line), 0), 0));
}

TmyString TmyMemo::GetLine(int line) {
  const int length = GetLineLength(line);
  // The minimum keeps an empty line, which would need only 1 byte, above the 2 bytes GetLineBuffer
  // demands.
  const int size = std::max(length + 1, 17);
  TmyString text(int32_t(size - 1));
  char* buffer = &text.At(0);
  const int n = GetLineBuffer(line, buffer, size);
  return TmyString(buffer, uint32_t(n));
}

int TmyMemo::GetLineBuffer(int line, char* buffer, int size) {
  // EM_GETLINE reads the capacity from the first WORD of the buffer, hence the two bytes. On this
  // return the buffer is left untouched.
  if (size < 2 || !window) return 0;
  *reinterpret_cast<WORD*>(buffer) = WORD(size - 1);  // room for the terminator
  const int n = int(SendMessageA(window, EM_GETLINE, WPARAM(line), LPARAM(buffer)));
  const int kept = std::min(n, size - 1);
  // EM_GETLINE adds no terminator. With a size of 17 at most 16 characters are kept and the zero
  // lands at index 16 at the latest.
  buffer[kept] = 0;
  return kept;
}

// Start of the last line plus its length: for "ab\r\ncd" that is 4 + 2 = 6.
int TmyMemo::EndOfText() {
  const int last = GetLineCount() - 1;
  return int(SendMessageA(window, EM_LINEINDEX, WPARAM(last), 0)) + GetLineLength(last);
}

// Ends the text with a line break; AppendChars adds none.
void TmyMemo::AppendText(TmyString text) { InsertText(EndOfText(), text.Concat("\r\n")); }
void TmyMemo::AppendChars(const char* text) { InsertChars(EndOfText(), text); }

void TmyMemo::InsertText(int position, TmyString text) {
  // Equal ends collapse the selection to a caret, so the replacement inserts without deleting. The
  // user's selection is lost.
  SendMessageA(window, EM_SETSEL, WPARAM(position), LPARAM(position));
  ReplaceSelection(text);
}

void TmyMemo::InsertChars(int position, const char* text) {
  SendMessageA(window, EM_SETSEL, WPARAM(position), LPARAM(position));
  ReplaceSelectionChars(text);
}

void TmyMemo::ReplaceLine(int line, TmyString text) {
  // The length excludes the line break, so the break survives the replacement.
  SetSelection(int(SendMessageA(window, EM_LINEINDEX, WPARAM(line), 0)), GetLineLength(line));
  ReplaceSelection(text);
}

void TmyMemo::ReplaceLineChars(int line, const char* text) {
  SetSelection(int(SendMessageA(window, EM_LINEINDEX, WPARAM(line), 0)), GetLineLength(line));
  ReplaceSelectionChars(text);
}

void TmyMemo::SetReadOnly(bool flag) {
  if (window) SendMessageA(window, EM_SETREADONLY, flag, 0);
}

uint32_t TmyMemo::IsReadOnly() { return window ? uint32_t(GetWindowLongA(window, GWL_STYLE)) & ES_READONLY : 0; }

void TmyMemo::SetRightMargin(int pixels) {
  // The right margin is the high word, and EC_RIGHTMARGIN leaves the left one alone.
  if (window) SendMessageA(window, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELONG(0, pixels));
}

int TmyMemo::SetAllText(const char* text) {
  if (!window) return 0;
  TmyComponent::Invalidate();
  const LRESULT ok = SendMessageA(window, WM_SETTEXT, 0, LPARAM(text));
  // A multi-line edit sends no EN_CHANGE after WM_SETTEXT, so this notification is sent by hand to
  // bring the scroll bar up to date.
  SendMessageA(window, WM_COMMAND, MAKEWPARAM(0, EN_VSCROLL), LPARAM(window));
  return ok ? 1 : 0;
}

int TmyMemo::GetSelection(int* start, int* length) {
  DWORD from = 0, to = 0;
  // On 0 neither output is written, so callers must check the result first.
  if (!window || SendMessageA(window, EM_GETSEL, WPARAM(&from), LPARAM(&to)) == -1) return 0;
  *start = int(from), *length = int(to - from);
  return 1;
}

void TmyMemo::SetSelection(int start, int length) {
  if (window) SendMessageA(window, EM_SETSEL, WPARAM(start), LPARAM(start + length));
}

void TmyMemo::ReplaceSelection(TmyString text) { ReplaceSelectionChars(text.c_str()); }

void TmyMemo::ReplaceSelectionChars(const char* text) {
  // FALSE means the replacement cannot be undone by the user.
  if (window) SendMessageA(window, EM_REPLACESEL, FALSE, LPARAM(text));
}

void TmyMemo::SetFont(HFONT value) {
  if (window && value != kParentFont) SendMessageA(window, WM_SETFONT, WPARAM(value), FALSE);
  TmyControl::SetFont(value);
  // The margin for the bar is set again after the font change, so the text stays clear of it.
  if (scroll_bar) SetRightMargin(scroll_bar->GetWidth());
}

void TmyMemo::DrawNonClient() {
  HDC dc = GetWindowDC(window);
  draw_frame(this, dc, {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top});
  ::ReleaseDC(window, dc);
}

LRESULT TmyMemo::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  switch (message) {
    case WM_SIZE: {
      // The base goes first, so that the edit has its new formatting rectangle when OnCommand
      // counts the visible lines.
      const LRESULT r = TmyComponent::WndProc(message, wparam, lparam);
      OnCommand(0x06020000);  // EN_VSCROLL: the scroll bar follows
      return r;
    }
    case WM_NCCALCSIZE:
      if (wparam) {
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        InflateRect(&p->rgrc[0], -FrameThickness(), -FrameThickness());
        return 0;
      }
      break;
    case WM_NCPAINT:
      DrawNonClient();
      return 0;
    case WM_MOUSEWHEEL:
      // A wheel turn away from the user is positive and must scroll up, hence the sign: 120 gives
      // -1, -240 gives 2. Turns smaller than a notch give 0.
      SendMessageA(window, EM_LINESCROLL, 0, LPARAM(-(int16_t(HIWORD(wparam)) / WHEEL_DELTA)));
      break;
    default:
      break;
  }
  return TmyComponent::WndProc(message, wparam, lparam);
}
