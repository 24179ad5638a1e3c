/*
 * Adds a drop-down list to a control: an arrow button beside it and a popup window that selects
 * the owner's items directly while it is open. A holder joins owner, button and window, and
 * button, window and holder clear each other's pointers as they are destroyed. Opening runs a
 * nested message loop, so the holder may be deleted before Open gets control back. Keys, wheel,
 * dragging and timers all change the owner's selection and the pixel offset scroll, from which
 * Paint and the thumb are worked out. Track must set the counts and sizes before any of those run.
 */
#include "controls/ctb_dropdown.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>

#include "controls/ctb_color_scheme_manager.h"

namespace {

// Ids of the list window's timers, told apart in OnTimer. A new id must differ from these and from
// kFadeTimer.
constexpr UINT kCloseTimer = 2, kSmoothTimer = 3, kClickTimer = 4, kKineticTimer = 6;
// Pixels added on each side per tick once the list has reached full size. The entries swing out
// and back and sum to zero, so the window ends at exactly the size Track worked out; a changed
// table must keep that sum.
constexpr int kGrowTable[18] = {2, 2, 2, 2, 2, -2, -2, -2, -2, -2, 2, 2, -2, -2, 1, 1, -1, -1};

// Runs on the multimedia timer's thread, so it touches no member and only hands the step to the
// window. SendNotifyMessage does not wait for a window of another thread; a waiting send could
// deadlock with the synchronous timeKillEvent, which itself waits for a running callback.
void CALLBACK GrowTick(UINT, UINT, DWORD_PTR window, DWORD_PTR, DWORD_PTR) {
  SendNotifyMessageA(reinterpret_cast<HWND>(window), kMsgGrowStep, 0, 0);
}
void CALLBACK FadeTick(UINT, UINT, DWORD_PTR window, DWORD_PTR, DWORD_PTR) {
  SendNotifyMessageA(reinterpret_cast<HWND>(window), kMsgFadeInStep, 0, 0);
}

// Ctrl, Shift and Alt make a step 30, 10 and 3 times as long.
int64_t StepFactor() {
  // The first key found down wins and factors are not multiplied: Ctrl with Shift gives 30, not
  // 300.
  if (GetKeyState(VK_CONTROL) & 0x8000) return 30;
  if (GetKeyState(VK_SHIFT) & 0x8000) return 10;
  if (GetKeyState(VK_MENU) & 0x8000) return 3;
  return 1;
}

}  // namespace

// ---- the mixin ------------------------------------------------------------------------

CtbDropDownListControl::~CtbDropDownListControl() {
  DeleteDropDownList();
  UnlinkScheme();
}

// The new holder is returned, not stored. DeleteDropDownList frees only what drop_down_list points
// to, so the caller has to keep the result there.
CtbDropDownList* CtbDropDownListControl::CreateDropDownList() {
  auto* holder = new CtbDropDownList(this);
  if (IsSchemeLinked() && holder->button) ApplyDropDownButtonColors(holder->button);
  return holder;
}

void CtbDropDownListControl::DeleteDropDownList() {
  delete drop_down_list;
  drop_down_list = nullptr;
}

// ---- the holder -----------------------------------------------------------------------

CtbDropDownList::CtbDropDownList(CtbDropDownListControl* o) : owner(o) {
  TmyComponent* control = owner->GetDropDownOwner();
  button = new CtbDropDownListButton(this, control ? control->GetParent() : nullptr);
}

CtbDropDownList::~CtbDropDownList() {
  // Open may be further up the call stack, waiting in the list's loop. Its local PopupLife
  // outlives this object and tells it not to touch members any more.
  if (life_) life_->alive = false;
  if (window) {
    // Cleared before Close, so that the window no longer reaches the owner through this holder and
    // its destructor does not write into freed memory.
    window->holder = nullptr;
    window->Close();
    window = nullptr;
  }
  delete button;
  button = nullptr;
}

void CtbDropDownList::PlaceButton() {
  TmyComponent* control = owner->GetDropDownOwner();
  if (!button || !control) return;
  const RECT& b = control->Bounds();
  // The button overlaps the owner's right edge by one pixel. An owner spanning 0 to 100 gets a
  // button from 99 to 114, and Track's width formula gives the list the same 114.
  button->SetBounds(b.right - 1, b.top, 15, b.bottom - b.top);
  button->glyph_size = button->GetWidth() - 6;
  button->Invalidate();
}

// Returns only after the list's loop has ended, unless a list was already open. False means this
// holder was destroyed meanwhile, and the caller must not use it or its button.
bool CtbDropDownList::Open(bool by_click) {
  if (window) return true;
  PopupLife life;
  life_ = &life;
  window = new CtbDropDownListWindow(this);
  window->Track(by_click);
  // The flag lives on the stack, so it can be read even when this object is gone; life_ may be
  // reset only after the test.
  if (!life.alive) return false;
  life_ = nullptr;
  return true;
}

void CtbDropDownList::OnButtonClick(TmyControl*) {
  if (!window && !Open(false)) return;
  if (!button) return;
  button->hovered = 0;
  button->hover_poll.Stop();
  button->hover_open.Stop();
}

// ---- the arrow button -----------------------------------------------------------------

CtbDropDownListButton::CtbDropDownListButton(CtbDropDownList* h, TmyControl* parent)
    : CtbButton("", parent, 0, 0, 15, 19), holder(h) {
  glyph_code = 19;
  glyph_size = 9;
  SetFrameStyle(6);
  SetFrameWidth(1);
  ClickEvent.Bind<&CtbDropDownList::OnButtonClick>(holder);
  hover_poll.Bind<&CtbDropDownListButton::OnHoverPoll>(this);
  hover_open.Bind<&CtbDropDownListButton::OnHoverOpen>(this);
}

CtbDropDownListButton::~CtbDropDownListButton() {
  // Clears the holder's pointer, so a button destroyed before its holder is not deleted a second
  // time.
  if (holder) holder->button = nullptr;
}

void CtbDropDownListButton::OnMouseMove(uint32_t keys, int x, int y) {
  Tmy_Btn2::OnMouseMove(keys, x, y);
  // Mouse moves repeat while the pointer stays here. The flag lets only the first one start the
  // timers, so further moves do not restart the opening delay.
  if (hovered) return;
  hovered = 1;
  hover_poll.Start(100);
  if (holder && holder->open_on_hover) hover_open.Start(holder->hover_open_ms);
}

// Polling notices that the pointer has left, and ends both the hover state and a pending opening.
void CtbDropDownListButton::OnHoverPoll(CtbTimer*) {
  POINT cursor;
  GetCursorPos(&cursor);
  const RECT r = ScreenRectOf(this);
  if (PtInRect(&r, cursor)) return;
  hovered = 0;
  hover_poll.Stop();
  hover_open.Stop();
}

void CtbDropDownListButton::OnHoverOpen(CtbTimer*) {
  if (pressed || !holder) return;
  HWND root = nullptr;
  // Takes the nearest ancestor that has a window handle, then its top-level window.
  for (TmyControl* c = parent; c && !root; c = c->GetParent()) root = c->Window();
  if (root) root = GetAncestor(root, GA_ROOT);
  if (root != GetForegroundWindow()) return;  // keeps running until the window is in front
  // Stopped before Open, whose message loop would otherwise let this timer fire again. If the
  // owner refuses to drop down, hovered stays set, so no new try starts until the pointer has left
  // and come back.
  hover_open.Stop();
  if (!holder->owner->CanDropDown()) return;
  hovered = 0;
  hover_poll.Stop();
  holder->Open(false);  // this button may be gone afterwards
}

// ---- the list window ------------------------------------------------------------------

CtbDropDownListWindow::CtbDropDownListWindow(CtbDropDownList* h) : holder(h) {
  minimum_alpha = holder->minimum_alpha;
  // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive, on which the list closes. WS_EX_NOACTIVATE
  // keeps a click on the list from taking activation away from the owner's window.
  RebindToClass(this, "__DROPDOWN__", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC,
                WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, WS_POPUP | WS_CLIPSIBLINGS);
  TmyComponent* owner = holder->owner->GetDropDownOwner();
  if (owner) {
    SetFont(owner->GetFont());
    SetTextBackColor(owner->GetTextBackColor());
    SetTextColor(owner->GetTextColor());
  }
  hand = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND));
  arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
}

CtbDropDownListWindow::~CtbDropDownListWindow() {
  // Both kills wait for a callback that runs now.
  if (grow_timer) timeKillEvent(grow_timer);
  if (fade_timer) timeKillEvent(fade_timer);
  grow_timer = fade_timer = 0;
  if (holder) holder->window = nullptr;
  if (back_buffer) DeleteObject(back_buffer);
}

int64_t CtbDropDownListWindow::Current() {
  return holder ? holder->owner->GetDropDownSelection() : -1;
}

int CtbDropDownListWindow::ButtonWidth() const {
  return holder && holder->button ? holder->button->GetWidth() : 15;
}

RECT CtbDropDownListWindow::ListArea() {
  RECT c;
  ::GetClientRect(window, &c);
  // The area of the rows, without the one-pixel frame and the thumb's column.
  return {c.left + 1, c.top + 1, c.right - ButtonWidth(), c.bottom - 1};
}

void CtbDropDownListWindow::Track(bool by_click) {
  TmyComponent* owner = holder->owner->GetDropDownOwner();
  const int rh = holder->row_height;
  velocity = 0;
  // Read once per opening; all later clamping and scrolling relies on this count.
  count = holder->owner->GetDropDownItemCount();
  visible_rows = int(std::min<int64_t>(count, holder->max_rows));
  const RECT o = ScreenRectOf(owner);
  int x = o.left, y = o.bottom - 1;
  // Under the owner and its arrow button: the owner's whole width, as the button stands at
  // its right edge (an edit's client area leaves out its frame and its unit).
  width = int(owner->Bounds().right - owner->Bounds().left) + ButtonWidth() - 1;
  // Two pixels more than the rows, for the frame: 10 rows of 16 give a height of 162 and a content
  // height of 160.
  height = rh * visible_rows + 2;
  content_width = width - 2;
  content_height = rh * visible_rows;
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoA(MonitorFromWindow(owner->Window(), MONITOR_DEFAULTTONEAREST), &mi) &&
      y + height > mi.rcMonitor.bottom)
    y = o.top + 2 - height;  // its bottom 2 pixels below the owner's top
  // Thumb pixels per item, chosen so that the last item puts the thumb at the very bottom. With 10
  // visible rows of 16 and 73 items it is (160 - 16) / 72 = 2, so item 36 has its thumb at 72.
  thumb_scale = count >= 2 ? double(content_height - rh) / double(count - 1) : 1.0;

  RECT start = {x, y, x + width, y + height};
  // The layered style has to be set before SetLayeredWindowAttributes can take effect.
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  if (holder->animation == 1) {
    // A fixed inset of 24 per side would leave nothing of a small list. At a height of 34 the step
    // is 4, the inset 12, and the window starts 10 pixels high.
    if (height < 50 || width < 50) {
      grow_size = std::min(height, width) / 8;
      InflateRect(&start, -3 * grow_size, -3 * grow_size);
    } else {
      grow_size = 8;
      InflateRect(&start, -24, -24);
    }
    // OnGrowStep increments first, so steps -3, -2 and -1 each add grow_size per side and undo the
    // inset of three times grow_size. Steps 0 to 17 then follow the table.
    grow_step = -4;
    growing = 1;
    alpha = 255;
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
    grow_timer = timeSetEvent(20, 0, GrowTick, DWORD_PTR(window), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  } else if (holder->animation == 2) {
    // Assumed inside, so that CheckHover sees a change and starts the closing timer if the pointer
    // is in fact elsewhere.
    inside = 1;
    alpha = 16;
    growing = 1;
    SetLayeredWindowAttributes(window, 0, BYTE(alpha), LWA_ALPHA);
    if (!fade_timer_running) {
      fade_timer = timeSetEvent(15, 0, FadeTick, DWORD_PTR(window), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
      fade_timer_running = fade_timer != 0;
    }
  } else {
    inside = 1;
    alpha = 255;
    growing = 0;
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
  }
  scroll = ScrollTarget();
  UpdateThumb();
  SetWindowPos(window, HWND_TOPMOST, start.left, start.top, start.right - start.left,
               start.bottom - start.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // Capture brings in presses outside the list as well, which WndProc uses to close it.
  SetCapture(window);
  if (holder->animation != 1) {
    POINT cursor;
    GetCursorPos(&cursor);
    CheckHover(cursor);
  }
  closing = 0;
  capture_counter = by_click ? 2 : 1;
  // Zero or negative when all items fit. Step then moves the selection by single items, and
  // ScrollBy returns before it clamps to this value.
  max_scroll = (count - holder->max_rows) * rh;

  if (RunLoop()) Finish();
}

void CtbDropDownListWindow::OnLoopKey(WPARAM key) {
  switch (key) {
    case VK_RETURN:
    case VK_ESCAPE: Close(); break;
    case VK_PRIOR: Step(-10); break;
    case VK_NEXT: Step(10); break;
    case VK_END: SelectClamped(count - 1); break;
    case VK_HOME:
      if (holder && count > 0 && Current() != 0) {
        holder->owner->SelectDropDownItem(0);
        UpdateThumb();
        ScrollToSelection();
      }
      break;
    case VK_UP: Step(-1); break;
    case VK_DOWN: Step(1); break;
    default: break;
  }
}

void CtbDropDownListWindow::OnLoopWheel(int notches) {
  if (!inside) return;
  KillTimer(window, kClickTimer);
  Step(-notches);
}

// ---- selection and scrolling ----------------------------------------------------------

int64_t CtbDropDownListWindow::ScrollTarget() const {
  const int64_t v = visible_rows, n = count;
  int64_t t = (holder ? holder->owner->GetDropDownSelection() : -1) - v / 2;
  if (t < 0) t = 0;
  if (t + v > n) t = n - v;
  return t * (holder ? holder->row_height : 16);
}

void CtbDropDownListWindow::SelectClamped(int64_t index) {
  if (!holder || count <= 0) return;
  index = std::clamp<int64_t>(index, 0, count - 1);
  if (index == Current()) return;
  holder->owner->SelectDropDownItem(index);
  UpdateThumb();
  ScrollToSelection();
}

// Coordinates are those of the back buffer; hit tests shift the rectangle by one pixel for the
// window's frame.
void CtbDropDownListWindow::UpdateThumb() {
  const int rh = holder ? holder->row_height : 16;
  thumb.top = int(double(Current()) * thumb_scale);
  thumb.bottom = thumb.top + rh;
  thumb.left = content_width - ButtonWidth() + 2;
  thumb.right = content_width;
}

void CtbDropDownListWindow::ScrollToSelection() {
  // The view must hold still under the pointer during a drag and until the click timer has run.
  if (dragging || settling || !holder) return;
  const int64_t rh = holder->row_height, v = visible_rows, c = Current();
  const int64_t d = ScrollTarget() - scroll;
  // Each pass covers a sixth of the remaining way and the timer calls again. Within 5 pixels the
  // integer division would give 0 and never arrive, so the offset snaps to the target.
  if (d > 5 || d < -5) {
    // A selection outside the view is first brought to its nearest edge, and only the rest is
    // eased. From offset 0 with 10 rows of 16, item 30 jumps to 336, which shows it as the bottom
    // row, and then glides to 400.
    const int64_t first = scroll / rh, last = (scroll + rh * (v + 1) - 1) / rh;
    if (c < first)
      scroll = c * rh;
    else if (c <= last)
      scroll += d / 6;
    else
      scroll = (c - v + 1) * rh;
    SetTimer(kSmoothTimer, 10);
  } else {
    scroll = ScrollTarget();
  }
  Invalidate();
  Update();
}

void CtbDropDownListWindow::ScrollBy(int64_t delta) {
  // Also protects the clamp below, whose upper bound would be negative for a short list.
  if (!holder || count <= holder->max_rows) return;
  const int64_t rh = holder->row_height;
  scroll = std::clamp<int64_t>(scroll + delta, 0, max_scroll);
  // The selection keeps its place in the view while the rows move beneath it, rounded to the
  // nearest row. With rows of 16 and anchor 80, offset 250 selects (80 + 8 + 250) / 16 = 21.
  holder->owner->SelectDropDownItem((anchor + rh / 2 + scroll) / rh);
  UpdateThumb();
  Invalidate();
}

void CtbDropDownListWindow::StopKinetic() {
  velocity = 0;
  KillTimer(window, kKineticTimer);
}

// Near the ends, or while the selection has not yet reached the middle, it moves by one item
// whatever the factor. Otherwise the step adds to a velocity in pixels per 10 ms tick, and the
// kinetic timer rolls the list.
void CtbDropDownListWindow::Step(int64_t delta) {
  if (!holder) return;
  delta *= StepFactor();
  const int64_t rh = holder->row_height, c = Current();
  const int64_t half = int64_t(holder->max_rows / 2) * rh;
  if (velocity != 0 && ((velocity < 0) != (delta < 0))) StopKinetic();
  // The anchor is taken only at rest; during a roll it stays, or rounding would make the selection
  // drift.
  if (velocity == 0) anchor = c * rh - scroll;
  if (delta < 0) {
    if (scroll == 0 || anchor > half) {
      if (c - 1 >= 0) {
        holder->owner->SelectDropDownItem(c - 1);
        UpdateThumb();
        ScrollToSelection();
      }
      return;
    }
  } else {
    if (scroll >= max_scroll || anchor < half) {
      if (c + 1 < count) {
        holder->owner->SelectDropDownItem(c + 1);
        UpdateThumb();
        ScrollToSelection();
      }
      return;
    }
  }
  velocity += delta;
  countdown = rh;
  SetTimer(kKineticTimer, 10);
}

// ---- timers, hover and input ----------------------------------------------------------

void CtbDropDownListWindow::CheckHover(POINT p) {
  if (thumb_drag || !holder) return;
  RECT mine, owner_rect = {};
  GetWindowRect(window, &mine);
  if (TmyComponent* owner = holder->owner->GetDropDownOwner())
    GetWindowRect(owner->Window(), &owner_rect);
  const bool now = PtInRect(&mine, p) || PtInRect(&owner_rect, p);
  // Only a change of side acts, so repeated moves do not restart the closing timer.
  if (now == bool(inside)) return;
  inside = now;
  if (holder->open_on_hover) {
    if (now)
      KillTimer(window, kCloseTimer);
    else
      SetTimer(kCloseTimer, holder->auto_close_ms);
  }
  KillTimer(window, kFadeTimer);
  if (!growing) StartFade(now);
}

void CtbDropDownListWindow::OnTimer(uint32_t id) {
  switch (id) {
    case kFadeTimer:
      FadeStep();
      break;
    case kCloseTimer:
      KillTimer(window, kCloseTimer);
      Close();
      break;
    case kSmoothTimer:
      KillTimer(window, kSmoothTimer);
      ScrollToSelection();
      break;
    case kClickTimer:
      KillTimer(window, kClickTimer);
      dragging = settling = 0;
      ScrollToSelection();
      break;
    case kKineticTimer: {
      ScrollBy(velocity);
      if ((velocity < 0 && scroll <= 0) || (velocity > 0 && scroll >= max_scroll)) {
        StopKinetic();
        ScrollToSelection();
        break;
      }
      // Each speed lasts row_height ticks and is then halved, down to 1. A step of 1 thus travels
      // exactly one row, and a step of 3 travels 3 + 2 + 1 = 6 rows.
      if (--countdown > 0) break;
      countdown = holder ? holder->row_height : 16;
      int64_t s = velocity / 2;
      // Keeps the reduction at one or more, so that a speed of 1 or -1 equals its own reduction
      // and ends the roll.
      if (s == 0) s = velocity < 0 ? -1 : 1;
      if (s == velocity) {
        StopKinetic();
        ScrollToSelection();
      } else {
        velocity -= s;
      }
      break;
    }
    default:
      TmyControl::OnTimer(id);
  }
}

void CtbDropDownListWindow::OnGrowStep() {
  // A step sent before the timer was killed can still arrive afterwards.
  if (!growing) return;
  ++grow_step;
  if (grow_step < 18) {
    const int by = grow_step < 0 ? grow_size : kGrowTable[grow_step];
    RECT r;
    GetWindowRect(window, &r);
    InflateRect(&r, by, by);
    ::InvalidateRect(window, nullptr, FALSE);
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOZORDER);
    UpdateWindow(window);
    return;
  }
  growing = 0;
  if (grow_timer) timeKillEvent(grow_timer);
  grow_timer = 0;
  ::InvalidateRect(window, nullptr, FALSE);
  SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
  inside = 1;
  POINT cursor;
  GetCursorPos(&cursor);
  inside = 1;
  CheckHover(cursor);
}

void CtbDropDownListWindow::OnFadeInStep() {
  if (!fade_timer_running) return;
  // From 16 in steps of 24, the tenth tick reaches 256, which is cut to 255 and ends the fade-in.
  alpha += 24;
  if (alpha >= 255) {
    alpha = 255;
    if (fade_timer) timeKillEvent(fade_timer);
    fade_timer = 0;
    fade_timer_running = 0;
    growing = 0;
    // CheckHover may have cleared this during the fade-in, when it starts no fade. Setting it
    // again makes the call below act if the pointer is outside.
    inside = 1;
    POINT cursor;
    GetCursorPos(&cursor);
    CheckHover(cursor);
  }
  SetLayeredWindowAttributes(window, 0, BYTE(alpha), LWA_ALPHA);
}

void CtbDropDownListWindow::OnMouseMove(uint32_t keys, int x, int y) {
  TmyControl::OnMouseMove(keys, x, y);
  if (growing || !holder) return;
  if (thumb_drag) {
    // The inverse of UpdateThumb, rounded to the nearest item: grabbed at top 72 and moved down 9
    // pixels with a scale of 2, it gives 40.5 and selects item 41.
    const double at = double(thumb_drag_top + y - thumb_drag_y) / thumb_scale;
    int64_t index = at < 0 ? 0 : int64_t(std::floor(at + 0.5));
    // Past the end it is the last item: an index beyond would clear an edit's text.
    if (index > count - 1) index = count - 1;
    if (index >= 0) holder->owner->SelectDropDownItem(index);
    scroll = ScrollTarget();
    UpdateThumb();
    Invalidate();
    return;
  }
  if (!dragging) {
    RECT c;
    ::GetClientRect(window, &c);
    // The cursor is set here because WM_SETCURSOR does not arrive while the mouse is captured.
    RECT t = thumb;
    OffsetRect(&t, 1, 1);
    const POINT p = {x, y};
    ::SetCursor(PtInRect(&c, p) && PtInRect(&t, p) ? hand : arrow);
    POINT s = p;
    ::ClientToScreen(window, &s);
    CheckHover(s);
    return;
  }
  // Movement of up to 2 pixels still counts as a click, which selects the row on release.
  if (!moved && (std::abs(x - press.x) > 2 || std::abs(y - press.y) > 2)) moved = 1;
  // The offset is worked out from the press, not the last move, so nothing adds up when the list
  // is held at an end.
  if (moved && count > holder->max_rows)
    ScrollBy(scroll_at_press - scroll - (y - press.y));
  // A drag goes on without end: the pointer wraps between the work area's edges.
  POINT s = {x, y};
  ::ClientToScreen(window, &s);
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoA(MonitorFromPoint(s, MONITOR_DEFAULTTONEAREST), &mi)) {
    const int top = mi.rcWork.top, bottom = mi.rcWork.bottom - 1;
    // The direction test keeps the pointer from jumping straight back from the edge it was put on.
    // Press point and position shift by the same amount, so the dragged distance stays as it was.
    if (y > last_y && s.y >= bottom) {
      SetCursorPos(s.x, top);
      press.y -= bottom - top;
      y -= bottom - top;
    } else if (y < last_y && s.y <= top) {
      SetCursorPos(s.x, bottom);
      press.y += bottom - top;
      y += bottom - top;
    }
  }
  last_y = y;
}

void CtbDropDownListWindow::OnSize() {
  TmyComponent::OnSize();
  RECT r;
  GetWindowRect(window, &r);
  // One more in each direction because the region leaves out its right and bottom edges. The
  // system owns the region after SetWindowRgn, so it must not be deleted here.
  SetWindowRgn(window, CreateRoundRectRgn(0, 0, r.right - r.left + 1, r.bottom - r.top + 1, 2, 2),
               TRUE);
}

void CtbDropDownListWindow::Paint(HDC dc) {
  if (!holder) return;
  const int rh = holder->row_height;
  const COLORREF back = GetTextBackColor(), text = GetTextColor();
  // Made once, as the content size is fixed while the list is open; the opening animation only
  // stretches the finished picture.
  if (!back_buffer && content_width > 0 && content_height > 0)
    back_buffer = CreateCompatibleBitmap(dc, content_width, content_height);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old_bitmap = back_buffer ? SelectObject(mem, back_buffer) : nullptr;
  HGDIOBJ old_pen = SelectObject(mem, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(mem, GetStockObject(DC_BRUSH));
  auto fill = [&](COLORREF colour, int l, int t, int r, int b) {
    SetDCPenColor(mem, colour);
    SetDCBrushColor(mem, colour);
    Rectangle(mem, l, t, r, b);
  };
  fill(back, 0, 0, content_width, content_height);

  SetBkMode(mem, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(mem, GetFont());
  CtbDropDownListControl* o = holder->owner;
  const UINT format = o->GetDropDownTextFormat() | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX;
  const int r = content_width - ButtonWidth();
  const int sw = o->GetDropDownSuffixWidth();
  TmyString suffix = o->GetDropDownSuffixText();
  const int64_t c = o->GetDropDownSelection();
  const int64_t first = scroll / rh;
  // Rounded up so that a partly visible bottom row is drawn too.
  const int64_t last = (scroll + int64_t(rh) * visible_rows - 1 + rh - 1) / rh;
  for (int64_t i = first; i <= last && i < count; ++i) {
    RECT row = {1, int(i * rh - scroll), r - sw, int(i * rh - scroll) + rh};
    if (i == c) {
      const int m = rh / 2;
      // Shades the selected row from its middle outwards. For rows of 16 the step is 64 / 8 = 8,
      // so the text colour's weight falls from 255 at the centre lines to 199 at the edges.
      int g = m ? 64 / m : 1;
      if (rh < 2 || g == 0) g = 1;
      int weight = 255;
      for (int k = 0; k < m; ++k, weight -= g) {
        SetDCPenColor(mem, BlendColor(text, back, uint32_t(std::max(weight, 0))));
        MoveToEx(mem, 0, row.top + m - 1 - k, nullptr);
        LineTo(mem, r + 1, row.top + m - 1 - k);
        MoveToEx(mem, 0, row.top + rh - m + k, nullptr);
        LineTo(mem, r + 1, row.top + rh - m + k);
      }
    }
    ::SetTextColor(mem, i == c ? back : text);
    TmyString item = o->GetDropDownItemText(i);
    DrawTextA(mem, item.c_str(), -1, &row, format);
    if (!suffix.IsEmpty()) {
      RECT s = {r - sw + 1, row.top, r, row.bottom};
      DrawTextA(mem, suffix.c_str(), -1, &s, (format & ~UINT(DT_RIGHT)) | DT_CENTER);
    }
  }
  fill(BlendColor(text, back, 64), r + 1, 0, content_width, content_height);
  SetDCPenColor(mem, text);
  MoveToEx(mem, r + 1, 0, nullptr);
  LineTo(mem, r + 1, content_height);
  // Without a selection the thumb's position comes from index -1, so it is not drawn.
  if (c >= 0) fill(BlendColor(text, back, 160), thumb.left, thumb.top, thumb.right, thumb.bottom);
  SelectObject(mem, old_font);

  RECT wr;
  ::GetClientRect(window, &wr);
  const int w = wr.right, h = wr.bottom;
  if (growing) {
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 1, 1, w - 2, h - 2, mem, 0, 0, content_width, content_height, SRCCOPY);
  } else {
    BitBlt(dc, 1, 1, content_width, content_height, mem, 0, 0, SRCCOPY);
  }
  SelectObject(mem, old_pen);
  SelectObject(mem, old_brush);
  // The buffer must leave the device context, since a bitmap still selected cannot be deleted by
  // the destructor.
  if (old_bitmap) SelectObject(mem, old_bitmap);
  DeleteDC(mem);

  HGDIOBJ pen = SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, text);
  // Eight points cut one pixel off each corner; the ninth repeats the first to close the line.
  const POINT frame[9] = {{1, 0},         {w - 2, 0},     {w - 1, 1}, {w - 1, h - 2}, {w - 2, h - 1},
                          {1, h - 1},     {0, h - 2},     {0, 1},     {1, 0}};
  Polyline(dc, frame, 9);
  SelectObject(dc, pen);
}

LRESULT CtbDropDownListWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgGrowStep:
      OnGrowStep();
      return 0;
    case kMsgFadeInStep:
      OnFadeInStep();
      return 0;
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ::ScreenToClient(window, &p);
      RECT t = thumb;
      OffsetRect(&t, 1, 1);
      ::SetCursor(PtInRect(&t, p) ? hand : arrow);
      return 1;
    }
    case WM_LBUTTONDOWN: {
      // A second press within the click delay must find the list unmoved, so the pending scroll is
      // dropped.
      KillTimer(window, kClickTimer);
      settling = 0;
      // Signed, because captured presses left of or above the window have negative coordinates.
      const POINT p = {int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam))};
      RECT c;
      ::GetClientRect(window, &c);
      if (!PtInRect(&c, p)) {
        ReleaseCapture();  // which closes the list
        return 0;
      }
      StopKinetic();
      RECT t = thumb;
      OffsetRect(&t, 1, 1);
      const RECT area = ListArea();
      if (PtInRect(&t, p)) {
        thumb_drag = 1;
        thumb_drag_y = p.y;
        thumb_drag_top = thumb.top;
        ::SetCursor(hand);
      } else if (PtInRect(&area, p)) {
        dragging = 1;
        moved = 0;
        press = p;
        last_y = p.y;
        scroll_at_press = scroll;
        if (holder) anchor = Current() * holder->row_height - scroll;
      }
      break;
    }
    case WM_LBUTTONUP: {
      thumb_drag = 0;
      ::SetCursor(arrow);
      if (dragging) {
        dragging = 0;
        const POINT p = {int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam))};
        const RECT area = ListArea();
        if (PtInRect(&area, p)) {
          if (!moved && holder) {
            // Takes off the frame pixel and adds the offset: y 40 at offset 240 with rows of 16
            // gives 279 / 16, row 17. Space below the last item counts as that item.
            const int64_t index = (p.y - 1 + scroll) / holder->row_height;
            holder->owner->SelectDropDownItem(std::min(index, count - 1));
            UpdateThumb();
            Invalidate();
          }
          // The list holds still until the click timer: a double click's second press
          // finds the same row.
          settling = 1;
          SetTimer(kClickTimer, 200);
        }
      }
      break;
    }
    case WM_LBUTTONDBLCLK: {
      const int x = int16_t(LOWORD(lparam));
      RECT c;
      ::GetClientRect(window, &c);
      // A double click in the thumb's column leaves the list open.
      if (x > c.right - ButtonWidth()) {
        ++capture_counter;
        return 0;
      }
      Close();
      return 0;
    }
    default:
      break;
  }
  return CtbPopupWindow::WndProc(message, wparam, lparam);
}
