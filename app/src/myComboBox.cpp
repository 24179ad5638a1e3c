/*
 * Runs a drop-down box as cooperating windows: a panel that holds the text and the items, and a
 * topmost popup list that lives from DropDown until it gets WM_CLOSE. The focus stays on the panel
 * while the list is open, so the panel's Dispatch methods hand mouse and key input on to the list.
 * The list turns scroll_position and highlight_offset into a row index and reports a change
 * through SelectEvent, which ends in SetItemIndex. Closing runs through WM_CLOSE, whose CloseEvent
 * clears drop_down before the window goes.
 */
#include "myComboBox.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "myModal.h"
#include "myPaint.h"

namespace {
constexpr int kComboHeight = 19;

HFONT font_of(TmyControl* c) {
  const HFONT f = c ? c->GetFont() : kParentFont;
  return f == kParentFont ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : f;
}
}  // namespace

// ---- TmyFloatingSelection ------------------------------------------------------------

TmyFloatingSelection::TmyFloatingSelection(TmyComponent* owner_box, int x, int y, int width, int item_count)
    : TmyComponent("", WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, x, y, width, 200, nullptr),
      count(item_count),
      owner(owner_box) {
  RegisterType(this, 46, "FloatSel");
  if (owner) appearance.ShareFrom(&owner->appearance);
  const HFONT f = font_of(owner);
  if (window) SendMessageA(window, WM_SETFONT, WPARAM(f), FALSE);
  TmyControl::SetFont(f);
}

TmyFloatingSelection::~TmyFloatingSelection() {
  if (bold_font) DeleteObject(bold_font);
}

// Posts the close instead of sending it: the close can end in delete this at WM_NCDESTROY, and
// DoEnd is called from the list's own mouse, key and timer handlers.
void TmyFloatingSelection::DoEnd() {
  if (window) PostMessageA(window, WM_CLOSE, 0, 0);
}

// Content height less window height. With 30 rows of 13 pixels, a 14-pixel selected row, a 1-pixel
// frame and a 200-pixel window: 2 + 29 * 13 + 14 - 200 = 193.
int TmyFloatingSelection::MaximumScroll() const {
  const int t = FrameThickness();
  const int m = bounds.top + 2 * t + (count - 1) * row_height + selected_row_height - bounds.bottom;
  return m > 0 ? m : 0;  // a short list does not scroll at all
}

void TmyFloatingSelection::Show(int selected_index, uint32_t alignment) {
  selected = selected_index;
  text_alignment = alignment;
  LOGFONTA lf = {};
  GetObjectA(font_of(this), sizeof lf, &lf);
  LOGFONTA bold = {};
  bold.lfHeight = lf.lfHeight - 1;
  bold.lfWeight = FW_BOLD;
  bold.lfCharSet = DEFAULT_CHARSET;
  memcpy(bold.lfFaceName, lf.lfFaceName, sizeof bold.lfFaceName);
  if (bold_font) DeleteObject(bold_font);
  bold_font = CreateFontIndirectA(&bold);
  if (HDC dc = ::GetDC(window)) {
    SIZE s;
    HGDIOBJ old = SelectObject(dc, font_of(this));
    GetTextExtentPoint32A(dc, "129WXfgq", 8, &s);
    row_height = s.cy;
    SelectObject(dc, bold_font);
    GetTextExtentPoint32A(dc, "129WXfgq", 8, &s);
    selected_row_height = s.cy;
    SelectObject(dc, old);
    ::ReleaseDC(window, dc);
  }
  const int h = std::max(row_height, 1), H = selected_row_height, t = FrameThickness();
  const int width = bounds.right - bounds.left;
  // The window starts 200 pixels high. Five rows of 13 with a 14-pixel selected row and a 1-pixel
  // frame shrink it to 4 * 13 + 2 + 14 = 68; a longer list in a window too low for three rows is
  // made higher.
  if (GetHeight() > count * h)
    Resize(width, (count - 1) * h + 2 * t + H);
  else if (GetHeight() < 3 * h + 4)
    Resize(width, H + 2 * (h + t) + 4);
  // Centres the selected row where the list can scroll far enough: row 10 of 30 at 13 pixels, with
  // a 14-pixel selected row and 200 pixels of height, gives 130 - 93 = 37, and the highlight sits
  // at 130 - 37 = 93.
  int scroll = selected * h - (GetHeight() - H) / 2;
  scroll_position = std::clamp(scroll, 0, MaximumScroll());
  highlight_offset = selected * h - scroll_position;
  if (bounds.bottom > GetMonitorWorkBottom(bounds.left, bounds.top)) {
    // No room below: the list opens above its combo box.
    const int owner_height = owner ? owner->bounds.bottom - owner->bounds.top : 0;
    // The list was placed at the box's lower edge, so going up by both heights puts its bottom on
    // the box's top: 719 - 19 - 200 = 500, and the list ends at 700.
    Move(bounds.left, bounds.top - owner_height - (bounds.bottom - bounds.top));
  }
  step_reload = h;
  SetVisible(true);
  // The focus goes to the combo box, which forwards its keys here, while the capture brings clicks
  // outside the popup to OnLButtonDown so that they can close it.
  if (owner) owner->SetFocus();
  SetState(kStateFocusPath, true);
  SetCapture(window);
  SetTimer(close_timer_id, 50);
}

// Turns the highlight's pixel position into a row and tells the owner if the row changed: (93 +
// 37) / 13 is row 10. In an empty list the cap gives -1, which equals an unset selected, so no
// event goes out.
void TmyFloatingSelection::UpdateHighlighted() {
  const int h = std::max(row_height, 1);
  int index = int(uint32_t(highlight_offset + scroll_position) / uint32_t(h));
  if (index >= count) index = count - 1;
  if (index == selected) return;
  selected = index;
  Invalidate();
  Update();
  SelectEvent(owner, selected);
}

void TmyFloatingSelection::ScrollTo(int position) {
  const int p = std::clamp(position, 0, MaximumScroll());
  if (p != scroll_position) {
    scroll_position = p;
    Invalidate();
  }
  UpdateHighlighted();
}

TmyString TmyFloatingSelection::RowText(int index) {
  if (index < 0 || index >= count) return TmyString("  ");
  if (item_texts) return item_texts->String(index);
  if (GetItemTextEvent.IsSet()) {
    TmyString text;
    GetItemTextEvent(this, index, &text);
    return text;
  }
  return TmyString::FromInt64(index);
}

void TmyFloatingSelection::OnPaint(HDC dc) {
  RECT inside = {0, 0, GetWidth(), GetHeight()};
  TmyAppearance look = {GetBackColor(), GetTextBackColor(), GetTextColor(), GetDisabledTextColor(),
                        GetFrameWidth(), GetFrameStyle(), GetFrameShade(), 0, COLORREF(GetStyleValue(kStyleAccentColor))};
  DrawFrameRect(&inside, dc, look, owner ? owner->GetBackColor() : GetBackColor());
  HGDIOBJ old_font = SelectObject(dc, font_of(this));
  const COLORREF old_back = SetBkColor(dc, GetTextBackColor());
  const COLORREF old_text = ::GetTextColor(dc);
  const int p = std::max(text_height, 1);
  const int first = scroll_position / p, last = (scroll_position + (inside.bottom - inside.top)) / p;
  int y = first * p - scroll_position + 2;
  for (int i = first; i <= last; ++i) {
    const TmyString text = RowText(i);
    const bool highlighted = i == selected;
    SelectObject(dc, highlighted ? bold_font : font_of(this));
    ::SetTextColor(dc, highlighted ? RGB(255, 0, 0) : GetTextColor());
    SIZE size;
    GetTextExtentPoint32A(dc, text.Length() ? text.c_str() : "X", text.Length() ? int(text.Length()) : 1, &size);
    if (!text.Length()) size.cx = 0;
    RECT row = {inside.left, std::max(y, int(inside.top)), inside.right, std::min(y + int(size.cy), int(inside.bottom))};
    if (row.bottom > row.top) {
      int x = (inside.left + inside.right - size.cx) / 2;
      if (text_alignment & 1) x = inside.left + 1;
      else if (text_alignment & 2) x = inside.right - size.cx - 1;
      ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &row, text.c_str(), text.Length(), nullptr);
    }
    y += size.cy;
  }
  ::SetTextColor(dc, old_text);
  SetBkColor(dc, old_back);
  SelectObject(dc, old_font);
  PaintEvent(this, dc);
}

// With the capture held, a press outside the popup arrives with coordinates beyond its client area
// and closes the list. A press inside stops a coasting list and starts a drag or click.
void TmyFloatingSelection::OnLButtonDown(uint32_t keys, int x, int y) {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) {
    ReleaseCapture();
    DoEnd();
    return;
  }
  press_tick = GetTickCount();
  last_y = press_y = y;
  velocity = 0;
  KillTimer(window, scroll_timer_id);
  MouseDownEvent(this, keys, x, y);
}

void TmyFloatingSelection::OnMouseMove(uint32_t keys, int x, int y) {
  close_countdown = 15;
  untouched = 0;
  if (keys & MK_LBUTTON) {
    int d = int(GetTickCount() - press_tick) / 10;
    if (d < 1) d = 1;
    if (last_y == -1) last_y = y;
    step_countdown = step_reload;
    // Speed is pixels per 10 ms since the press, scaled by velocity_factor and averaged with the
    // old value: 6 pixels up after 20 ms gives (3 * 5 + 0) / 2 = 7. Late in a long drag the
    // division gives 0 for small moves, so the velocity halves instead.
    velocity = (((last_y - y) / d) * velocity_factor + velocity) / 2;
    ScrollTo(scroll_position + last_y - y);
    last_y = y;
    // The drag goes on past the screen's edge: the cursor wraps to the other edge.
    POINT cursor;
    GetCursorPos(&cursor);
    const int top = GetMonitorWorkTop(cursor.x, cursor.y), bottom = GetMonitorWorkBottom(cursor.x, cursor.y);
    int wrapped = -1;
    if (velocity > 0 && cursor.y <= top) wrapped = bottom - 1;
    if (velocity < 0 && cursor.y >= bottom - 1) wrapped = top;
    if (wrapped >= 0) {
      SetCursorPos(cursor.x, wrapped);
      POINT client = {cursor.x, wrapped};
      ScreenToClient(window, &client);
      // Taking the wrapped place as the new origin keeps the jump itself from counting as a drag
      // across the whole screen.
      last_y = client.y;
    }
  }
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
}

void TmyFloatingSelection::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  // The base procedure released the capture before dispatching this event; without taking it back,
  // clicks outside would no longer reach the list.
  SetCapture(window);
  if (velocity) {
    SetTimer(scroll_timer_id, 10);  // the list coasts
    return;
  }
  // No velocity and an unchanged y mean a click, not a drag: the highlight moves towards the row
  // hit. Scrolled by 37 with a 1-pixel frame, y = 50 hits (37 - 1 + 50) / 13 = row 6.
  if (y != press_y) return;
  const int h = std::max(row_height, 1), H = selected_row_height, t = FrameThickness();
  int row = (scroll_position - t + y) / h;
  if (row > count - 1) row = count - 1;
  highlight_offset = std::clamp(h * row - scroll_position, h / 2, std::max(h / 2, GetHeight() - 2 * t - H / 2));
  Invalidate();
  UpdateHighlighted();
}

void TmyFloatingSelection::OnDoubleClick(int, int) { DoEnd(); }

void TmyFloatingSelection::Wheel(int n) {
  const uint32_t keys = GetKeyModifiers();
  if (keys & 1)
    n *= 3;
  else if (keys & 2)
    n *= 10;
  else if (keys & 4)
    n *= 30;
  const int h = std::max(row_height, 1), H = selected_row_height, t = FrameThickness();
  if (count > 0 && selected == -1) {
    selected = n <= 0 ? 0 : count - 1;
    scroll_position = std::clamp(selected * h - (GetHeight() - H) / 2, 0, MaximumScroll());
    highlight_offset = selected * h - scroll_position;
    Invalidate();
    return;
  }
  const int height = bounds.bottom - bounds.top;
  const int c = (height - 2 * t - H) / 2;
  if (n <= 0) {
    if (highlight_offset >= c - h && scroll_position < MaximumScroll()) {
      // Adds speed instead of moving at once. From rest, one notch down gives velocity 1, which
      // lasts step_reload ticks of 1 pixel, so the list travels one row height; ten notches give
      // 10 + 5 + 3 + 2 + 1 = 21 rows.
      velocity -= n;
      step_countdown = step_reload;
      SetTimer(scroll_timer_id, 10);
      return;
    }
    if (selected >= count - 1) return;
    highlight_offset = std::min(highlight_offset + H, height - 2 * t - H / 2);
  } else {
    if (highlight_offset <= c + h && scroll_position > 0) {
      velocity -= n;
      step_countdown = step_reload;
      SetTimer(scroll_timer_id, 10);
      return;
    }
    if (selected <= 0) return;
    highlight_offset = std::max(highlight_offset - h, h / 2);
  }
  Invalidate();
  UpdateHighlighted();
}

// The high word holds whole notches, not the raw wheel delta: TmyComponent::WndProc has already
// divided it by WHEEL_DELTA.
void TmyFloatingSelection::OnMouseWheel(WPARAM wparam, TmyControl*) { Wheel(int16_t(HIWORD(wparam))); }

void TmyFloatingSelection::OnKeyDown(uint32_t key, uint32_t flags) {
  TmyComponent::OnKeyDown(key, flags);
  switch (key) {
    case VK_ESCAPE: DoEnd(); break;
    case VK_PRIOR: Wheel(10); break;
    case VK_NEXT: Wheel(-10); break;
    case VK_UP: Wheel(1); break;
    case VK_DOWN: Wheel(-1); break;
    default: break;
  }
}

void TmyFloatingSelection::OnTimer(uint32_t timer_id) {
  // The close timer ticks every 50 ms, so 15 counts are about 750 ms without a mouse move while
  // the cursor is outside.
  if (timer_id == close_timer_id) {
    POINT cursor;
    GetCursorPos(&cursor);
    RECT r;
    GetWindowRect(window, &r);
    // "Holds the mouse" is the framework's press capture: the window always has the capture.
    if (!untouched && !PtInRect(&r, cursor) && !mouse_capture && velocity == 0 && --close_countdown <= 0) DoEnd();
  } else if (timer_id == scroll_timer_id) {
    if (velocity != 0) {
      ScrollTo(scroll_position + velocity);
      // The velocity halves when step_countdown runs out; a last 1 or -1, whose half is 0, is
      // taken off directly, otherwise the coasting would not end.
      if (--step_countdown <= 0) {
        step_countdown = step_reload;
        const int half = velocity / 2;
        velocity -= half != 0 ? half : (velocity > 0 ? 1 : -1);
      }
    }
    if (velocity == 0) KillTimer(window, scroll_timer_id);
  }
  TimerEvent(this, timer_id);
}

// CloseEvent runs first, while the object is whole, so that the owner drops its pointer before the
// base procedure lets the window be destroyed and the object deleted.
LRESULT TmyFloatingSelection::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    CloseEvent(this);
    if (bold_font) DeleteObject(bold_font);
    bold_font = nullptr;
  } else if (message == WM_MOUSEACTIVATE) {
    return MA_NOACTIVATEANDEAT;  // a click never activates the list
  }
  return TmyComponent::WndProc(message, wparam, lparam);
}

// ---- TmyComboBox2 --------------------------------------------------------------------

TmyComboBox2::TmyComboBox2(HWND parent_window, int x, int y, int width)
    : TmyPanel("", parent_window, x, y, width - kComboHeight, kComboHeight,
               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) {
  // The button is a sibling of the panel, not its child: a 150-pixel box is a 131-pixel panel with
  // the button at x + 131. Moves, sizes, visibility and enabling must therefore be passed on to it
  // by hand.
  button = new Tmy_Btn2(TmyString(), ControlFromHwnd(parent_window), x + width - kComboHeight, y, kComboHeight,
                        kComboHeight);
  button->glyph_code = kGlyphTriangleDown;
  button->Invalidate();
  button->ClickEvent.Bind<&TmyComboBox2::OnButton>(this);
  button->HoverEvent.Bind<&TmyComboBox2::OnButton>(this);
  button->DestroyEvent.Bind<&TmyComboBox2::OnPopupDestroyed>(this);
}

TmyComboBox2::~TmyComboBox2() {
  // CloseEvent is cleared so that the closing list cannot call back into a half-destroyed box.
  // DestroyWindow leads to the list's own delete at WM_NCDESTROY; a list without a window has to
  // be deleted here.
  if (drop_down) {
    drop_down->CloseEvent.Clear();
    if (drop_down->window)
      DestroyWindow(drop_down->window);
    else
      delete drop_down;
    drop_down = nullptr;
  }
  if (button) {
    button->DestroyEvent.Clear();
    delete button;
    button = nullptr;
  }
}

void TmyComboBox2::OnPopupDestroyed(TmyControl* object) {
  if (object == button) button = nullptr;
}

int TmyComboBox2::GetDropDownWidth() {
  return (bounds.right - bounds.left) + (button ? button->GetWidth() : 0);
}

int TmyComboBox2::GetButtonRight() { return button ? button->bounds.right : bounds.right; }

// An index past the end becomes the last item, or -1 when there are none; an unchanged index
// returns without an event. The text is set before the event, so a handler reads the new one.
void TmyComboBox2::SetItemIndex(int index) {
  if (index >= GetItemCount()) index = GetItemCount() - 1;
  if (index == selected_index) return;
  selected_index = index;
  if (index >= 0)
    SetText(items.String(index));
  else
    SetTextChars("");
  SelectionChangedEvent(this);
}

void TmyComboBox2::OnButton(TmyControl*) { DropDown(); }

void TmyComboBox2::DropDown() {
  if (drop_down) return;
  DropDownEvent(this, &items);
  // The handler of DropDownEvent may just have refilled items, so the index is found again from
  // the text; of duplicates the last one wins, and without a match it becomes -1.
  const TmyString current = GetText();
  int match = -1;
  for (int i = 0; i < GetItemCount(); ++i)
    if (items.String(i) == current.c_str()) match = i;
  SetItemIndex(match);
  POINT corner = {0, 0};
  ClientToScreen(&corner, false);
  const int button_width = button ? button->GetWidth() : 0;
  drop_down = new TmyFloatingSelection(this, corner.x, corner.y + (bounds.bottom - bounds.top),
                                       GetDropDownWidth() - button_width, GetItemCount());
  drop_down->SelectEvent.Bind<&TmyComboBox2::OnListSelect>(this);
  drop_down->GetItemTextEvent.Bind<&TmyComboBox2::OnListText>(this);
  drop_down->CloseEvent.Bind<&TmyComboBox2::OnListClosed>(this);
  drop_down->Show(selected_index, caption_alignment);
  if (button) {
    button->pressed = FALSE;
    button->Invalidate();
  }
}

void TmyComboBox2::OnListSelect(TmyComponent*, int index) { SetItemIndex(index); }

void TmyComboBox2::OnListText(TmyFloatingSelection*, int index, TmyString* text) {
  *text = index < GetItemCount() ? items.String(index) : TmyString();
}

void TmyComboBox2::OnListClosed(TmyFloatingSelection*) {
  // Cleared before the focus moves: losing the focus runs OnFocus, which would otherwise send a
  // second WM_CLOSE to the list.
  drop_down = nullptr;
  for (TmyControl* c = parent; c; c = c->parent) {
    if (c->TestState(kStateTabStop)) {
      c->SetFocus();
      return;
    }
    auto* component = dynamic_cast<TmyComponent*>(c);
    if (c == c->GetFrame() || (component && !component->parent)) {
      c->SetFocus();
      return;
    }
  }
}

void TmyComboBox2::OnPaint(HDC dc) {
  RECT r = {0, 0, 0, 0};
  if (window) ::GetClientRect(window, &r);
  const RECT outer = r;
  DrawFrame(dc, &r);
  FillSolidRect(dc, r, GetTextBackColor());
  RECT text_rect = r;
  text_rect.left += 1, text_rect.right -= 2;
  DrawTextInRect(dc, text_rect, GetText(), caption_alignment);
  RECT again = outer;
  DrawFrame(dc, &again);
  PaintEvent(this, dc);
  if (previous_proc != DefWindowProcA) CallPrevious(WM_PAINT, WPARAM(dc), 0);
}

void TmyComboBox2::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  DropDown();
}

void TmyComboBox2::OnSize() {
  Realign();
  if (alignment && parent) parent->Realign();
  ResizeEvent(this);
  if (button) button->SetBounds(bounds.right, bounds.top, button->GetWidth(), bounds.bottom - bounds.top);
}

void TmyComboBox2::OnMove() {
  // bounds still has the old width here if the size changes too; OnSize then places the button
  // again.
  if (button) button->Move(bounds.right, bounds.top);
}

void TmyComboBox2::OnEnableStateChanged() {
  if (button) button->SetEnabled(IsEnabled());
}

void TmyComboBox2::OnFocus(bool gained) {
  FocusEvent(this, gained);
  if (!gained && drop_down && drop_down->window) SendMessageA(drop_down->window, WM_CLOSE, 0, 0);
}

void TmyComboBox2::DispatchMouse(uint32_t code, uint32_t keys, int x, int y) {
  if (drop_down) {
    drop_down->DispatchMouse(code, keys, x, y);
    return;
  }
  TmyPanel::DispatchMouse(code, keys, x, y);
}

void TmyComboBox2::DispatchKeyDown(uint32_t key, uint32_t flags) {
  if (drop_down) {
    drop_down->DispatchKeyDown(key, flags);
    return;
  }
  TmyPanel::DispatchKeyDown(key, flags);
}

void TmyComboBox2::DispatchKeyUp(uint32_t key, uint32_t flags) {
  if (drop_down) {
    drop_down->DispatchKeyUp(key, flags);
    return;
  }
  TmyPanel::DispatchKeyUp(key, flags);
}

void TmyComboBox2::DispatchChar(TmyCharRecord* record, uint32_t flags) {
  if (drop_down) {
    drop_down->DispatchChar(record, flags);
    return;
  }
  TmyPanel::DispatchChar(record, flags);
}

void TmyComboBox2::SetVisible(bool visible) {
  TmyPanel::SetVisible(visible);
  if (button) button->SetVisible(visible);
}

int TmyComboBox2::Resize(int width, int height) {
  const int button_width = button ? button->GetWidth() : 0;
  // -1 means keep the width and must pass unchanged; 150 becomes 131 for the panel.
  if (width != -1) width -= button_width;  // the width given is the whole box's
  return TmyPanel::Resize(width, height);
}

// OnPaint fills the area itself, so reporting it as erased avoids a flash of background.
int TmyComboBox2::EraseBackground(HDC) { return 1; }
