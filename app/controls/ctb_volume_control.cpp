/*
 * Keeps a volume level and a mute flag behind an icon button, and lets a slider pop-up change
 * them. Hovering the button builds the pop-up and runs its message loop from inside the button's
 * own OnMouseMove, which goes on only after the pop-up has closed. Drags, keys and wheel turns go
 * back through SetVolume, which renews the icon, the slider and the listeners together. Button and
 * pop-up point at each other, and the destructor of either clears the other's pointer, so the
 * pop-up's input handlers test control first.
 */
#include "controls/ctb_volume_control.h"

#include <algorithm>

namespace {
// Must differ from kFadeTimer: both timers run on the same window and OnTimer tells them apart by
// id.
constexpr UINT kCloseTimer = 2;
}  // namespace

// ---- the button -----------------------------------------------------------------------

CtbVolumeControl::CtbVolumeControl(TmyControl* parent) : CtbButton("", parent, 0, 0, 19, 19) {
  // The order is that of IconIndexFor's results: 0 muted or silent, then low, middle and high.
  const int masks[4] = {kVolumeIconMuted, kVolumeIconLow, kVolumeIconMiddle, kVolumeIconHigh};
  for (int i = 0; i < 4; ++i) {
    SetIconMask(masks[i]);
    slots[i] = icon;
    icon = Icon();
  }
  // The button holds the icon of the present state; its slot is empty meanwhile.
  icon_index = IconIndexFor();
  icon = slots[icon_index];
  slots[icon_index] = Icon();
}

CtbVolumeControl::~CtbVolumeControl() {
  // Tells an OnMouseMove frame still waiting in Track that its members are gone.
  if (life_) life_->alive = false;
  if (popup) {
    // The pop-up outlives us by a moment: it must not reach back.
    popup->control = nullptr;
    popup->Close();
    popup = nullptr;
  }
  // The slot of the shown icon is empty, so the bitmap that icon holds is not deleted by this
  // loop.
  for (Icon& s : slots)
    if (s.dib) DeleteObject(s.dib);
}

int CtbVolumeControl::IconIndexFor() const {
  if (muted || level == 0) return 0;
  // Splits the audible levels into three bands. With maximum 32, levels 1 to 10 give 1, 11 to 21
  // give 2 and 22 to 32 give 3. Dividing by maximum + 1 keeps full volume at 96 / 33 + 1 = 3;
  // dividing by 32 would give 4, past the last slot.
  return int(level * 3 / (maximum + 1) + 1);
}

void CtbVolumeControl::SetIcon(int index) {
  if (index == icon_index || index < 0 || index > 3) return;
  // The shown icon returns to its own slot before the new one is taken, so each bitmap keeps a
  // single holder.
  slots[icon_index] = icon;
  icon = slots[index];
  slots[index] = Icon();
  icon_index = index;
  Invalidate();
}

void CtbVolumeControl::SetVolume(uint32_t value) {
  if (value > maximum) value = maximum;
  // An unchanged level ends here: no event is fired, and a mute stays as it is.
  if (value == level) return;
  level = value;
  // Comes before SetIcon because IconIndexFor reads the flag. A level of 0 leaves the flag alone.
  if (level > 0) muted = 0;
  SetIcon(IconIndexFor());
  if (popup) popup->Invalidate();
  ChangeEvent(this);
}

void CtbVolumeControl::SetMute(bool mute) {
  if (uint8_t(mute) == muted) return;
  muted = mute;
  // Unmuting at level 0 would still show the muted icon and stay silent, so the level rises to 1.
  if (!muted && level == 0) level = 1;
  SetIcon(IconIndexFor());
  if (popup) popup->Invalidate();
  ChangeEvent(this);
}

void CtbVolumeControl::OnClick() { SetMute(!muted); }

void CtbVolumeControl::OnMouseMove(uint32_t keys, int x, int y) {
  Tmy_Btn2::OnMouseMove(keys, x, y);
  // One pop-up at a time, and only for a pointer really over the button.
  if (popup || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return;
  // The move the system makes up when the closed pop-up leaves the screen is not the
  // operator's: the slider opens again only once the pointer really moves.
  POINT cursor;
  GetCursorPos(&cursor);
  if (closed_at_valid_ && cursor.x == closed_at_.x && cursor.y == closed_at_.y) return;
  closed_at_valid_ = false;
  // Lives on this stack frame because Track runs a nested message loop, in which a handler may
  // destroy this control. After that only this local can still be read.
  PopupLife life;
  life_ = &life;
  popup = new CtbVolumeControlPopupWindow(this);
  popup->Track();
  // The pop-up is gone; the control may be too.
  if (!life.alive) return;
  life_ = nullptr;
  popup = nullptr;
  // Kept for the comparison at the next move; if the position cannot be read, the next move is not
  // held back.
  closed_at_valid_ = GetCursorPos(&closed_at_) != FALSE;
}

// ---- the pop-up -----------------------------------------------------------------------

CtbVolumeControlPopupWindow::CtbVolumeControlPopupWindow(CtbVolumeControl* owner)
    : control(owner) {
  minimum_alpha = 128;
  RebindToClass(this, "__VOLUMECONTROL_POPUP__", CS_VREDRAW | CS_HREDRAW | CS_OWNDC,
                WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS);
  SetTextBackColor(owner->GetBackColor());
  SetTextColor(owner->GetTextColor());
  SetDisabledTextColor(owner->GetDisabledTextColor());
  vertical = !owner->horizontal;
}

CtbVolumeControlPopupWindow::~CtbVolumeControlPopupWindow() {
  if (window) {
    KillTimer(window, kFadeTimer);
    KillTimer(window, kCloseTimer);
  }
  if (control) control->popup = nullptr;
}

// Turns a client point into a level; points beyond the track give 0 or the maximum, so a drag may
// overshoot. With a track from 10 to 90 and maximum 32, x = 50 gives 40 * 32 / 80 = 16. Vertically
// the distance counts from the bottom, so y = 30 gives 60 * 32 / 80 = 24.
uint32_t CtbVolumeControlPopupWindow::LevelAt(int x, int y) const {
  const uint32_t X = control ? control->maximum : 32;
  if (!vertical) {
    if (x < track.left) return 0;
    if (x < track.right) return uint32_t(x - track.left) * X / uint32_t(track.right - track.left);
    return X;
  }
  if (y <= track.top) return X;
  if (y < track.bottom) return uint32_t(track.bottom - y) * X / uint32_t(track.bottom - track.top);
  return 0;
}

void CtbVolumeControlPopupWindow::Step(int delta) {
  if (!control) return;
  // Signed 64-bit arithmetic keeps the sum from wrapping: level 5 with delta -10 gives -5, which
  // is clamped to 0.
  const int64_t next = std::clamp<int64_t>(int64_t(control->level) + delta, 0, control->maximum);
  control->SetVolume(uint32_t(next));
}

void CtbVolumeControlPopupWindow::Track() {
  CtbVolumeControl* c = control;
  const RECT button = ScreenRectOf(c);
  const int w = c->GetWidth(), h = c->GetHeight();
  int left, top, width, height;
  if (!vertical) {
    left = button.right, top = button.top, width = 100, height = h;
    // The track is at least 3 pixels thick: a height of 19 gives 3, placed at rows 8 to 11.
    const int t = std::max(h - 20, 3);
    track = {10, (h - t) / 2, 90, (h - t) / 2 + t};
  } else {
    left = button.left, top = button.top - 100, width = w, height = 100;
    const int t = std::max(w - 20, 3);
    track = {(w - t) / 2, 10, (w - t) / 2 + t, 90};
  }
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  HWND near_window = c->GetFrame() ? c->GetFrame()->Window() : nullptr;
  // A pop-up that would start above the monitor moves below the button. Vertically, a button at 40
  // with height 19 gives top -60, and adding 119 makes it 59, the button's lower edge.
  if (GetMonitorInfoA(MonitorFromWindow(near_window, MONITOR_DEFAULTTONEAREST), &mi) &&
      top < mi.rcMonitor.top)
    top += h + (vertical ? 100 : h);

  // Assumed true so that the CheckHover call below sees a change, and starts the close timer, if
  // the pointer has already left.
  inside = 1;
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  alpha = 255;
  SetLayeredWindowAttributes(window, 0, BYTE(alpha), LWA_ALPHA);
  SetWindowPos(window, HWND_TOPMOST, left, top, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // The system owns the region once it is set, so it is not deleted here.
  SetWindowRgn(window, CreateRoundRectRgn(0, 0, width + 1, height + 1, 2, 2), TRUE);
  // With the capture, moves and presses outside the pop-up arrive here too, including those on the
  // button.
  SetCapture(window);
  POINT cursor;
  GetCursorPos(&cursor);
  CheckHover(cursor);
  capture_counter = 1;
  closing = 0;
  if (RunLoop()) Finish();
}

void CtbVolumeControlPopupWindow::OnLoopKey(WPARAM key) {
  switch (key) {
    case VK_RETURN:
    case VK_ESCAPE: Close(); break;
    case VK_PRIOR: Step(10); break;
    case VK_NEXT: Step(-10); break;
    case VK_UP:
    case VK_RIGHT: Step(1); break;
    case VK_DOWN:
    case VK_LEFT: Step(-1); break;
    case VK_END: if (control) control->SetVolume(control->maximum); break;
    case VK_HOME: if (control) control->SetVolume(0); break;
    default: break;
  }
}

void CtbVolumeControlPopupWindow::OnLoopWheel(int notches) {
  if (inside) Step(notches);
}

// Treats pop-up and button as one area and acts only when the pointer crosses its edge. Leaving
// starts the close timer and a fade; coming back within auto_close_ms cancels the timer.
void CtbVolumeControlPopupWindow::CheckHover(POINT p) {
  RECT mine;
  GetWindowRect(window, &mine);
  RECT button = control ? ScreenRectOf(control) : RECT{};
  const bool now = PtInRect(&mine, p) || PtInRect(&button, p);
  if (now == bool(inside)) return;
  inside = now;
  if (now)
    KillTimer(window, kCloseTimer);
  else
    SetTimer(kCloseTimer, auto_close_ms);
  StartFade(now);
}

void CtbVolumeControlPopupWindow::OnTimer(uint32_t id) {
  if (id == kFadeTimer) {
    FadeStep();
  } else if (id == kCloseTimer) {
    // Windows timers repeat until killed; this one is meant to fire once.
    KillTimer(window, kCloseTimer);
    Close();
  }
}

void CtbVolumeControlPopupWindow::OnMouseMove(uint32_t keys, int x, int y) {
  TmyControl::OnMouseMove(keys, x, y);
  if (!control) return;
  // Hover is not checked during a drag, so pulling the pointer off the pop-up does not start the
  // close timer.
  if (dragging) {
    control->SetVolume(LevelAt(x, y));
    return;
  }
  POINT p = {x, y};
  ::ClientToScreen(window, &p);
  CheckHover(p);
}

void CtbVolumeControlPopupWindow::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(window, &client);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  auto fill = [&](COLORREF colour, int l, int t, int r, int b) {
    SetDCPenColor(dc, colour);
    SetDCBrushColor(dc, colour);
    Rectangle(dc, l, t, r, b);
  };
  fill(GetTextBackColor(), client.left, client.top, client.right, client.bottom);
  const uint32_t X = control ? control->maximum : 32;
  // Muted draws as level 0 while the stored level stays, ready for unmuting.
  const uint32_t a = !control || control->muted ? 0 : control->level;
  const RECT& k = track;
  if (!vertical) {
    // The inverse of LevelAt: level 16 of 32 lies at 10 + 80 * 16 / 32 = 50. A level above the
    // maximum is pinned to the end of the track.
    const int p = a > X ? k.right : k.left + int((k.right - k.left) * a / X);
    fill(GetDisabledTextColor(), p, k.top, k.right, k.bottom);
    fill(GetTextColor(), k.left, k.top, p, k.bottom);
    const int m = (k.top + k.bottom) / 2;
    SetDCPenColor(dc, GetTextColor());
    SetDCBrushColor(dc, GetTextColor());
    RoundRect(dc, p - 2, m - 5, p + 3, m + 6, 2, 2);
  } else {
    const int p = a > X ? k.top : k.bottom - int(a * (k.bottom - k.top) / X);
    fill(GetTextColor(), k.left, k.top, k.right, p);
    fill(GetDisabledTextColor(), k.left, p, k.right, k.bottom);
    const int m = (k.left + k.right) / 2;
    SetDCPenColor(dc, GetDisabledTextColor());
    SetDCBrushColor(dc, GetDisabledTextColor());
    RoundRect(dc, m - 5, p - 2, m + 6, p + 3, 2, 2);
  }
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

LRESULT CtbVolumeControlPopupWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      // The casts keep the sign: under capture, points left of or above the pop-up have negative
      // coordinates.
      POINT p = {int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam))};
      RECT client;
      ::GetClientRect(window, &client);
      if (PtInRect(&client, p)) {
        if (control) control->SetVolume(LevelAt(p.x, p.y));
        dragging = 1;
        break;
      }
      ::ClientToScreen(window, &p);
      RECT button = control ? ScreenRectOf(control) : RECT{};
      // The capture keeps this press from the button, so it is handed on as a click. An empty
      // rectangle contains no point, so control is not null inside.
      if (PtInRect(&button, p)) {
        ++capture_counter;
        control->OnClick();
        return 1;
      }
      ReleaseCapture();
      return 0;
    }
    case WM_LBUTTONUP:
      dragging = 0;
      break;
    default:
      break;
  }
  return CtbPopupWindow::WndProc(message, wparam, lparam);
}
