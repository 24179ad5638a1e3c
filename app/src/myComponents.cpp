/*
 * Binds a C++ object to a Win32 window and routes the window's messages to virtual handlers. A
 * per-object thunk leads messages to WndProc, which offers them to the message hook, then to the
 * user and control message ranges, and then to a switch that either answers or lets the previous
 * procedure have them. Moves and sizes are requested through SetWindowPos, and the cached bounds
 * and client size follow from the messages that come back. Painting and invalidation share the
 * ComponentInvalidate lock, since other threads may invalidate. WM_NCDESTROY ends the object
 * together with its window.
 */
#include "myComponents.h"

#include <imm.h>
#include <string.h>

#include "myApplication.h"
#include "myBitmap.h"
#include "myModal.h"
#include "myPaint.h"
#include "myProfiler.h"
#include "myThunk.h"

namespace {
const char kSource[] = "src\\myComponents";
const char kScope[] = "TmyComponent::WndProc";

TmyControl* parent_object_of(HWND parent) { return parent ? ControlFromHwnd(parent) : nullptr; }

bool is_child_window(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) != 0; }
}  // namespace

namespace {
// The system's dialogs and message boxes: a close is their Cancel.
BOOL CALLBACK close_dialog(HWND w, LPARAM main) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  // #32770 is the window class of the system's dialogs and message boxes; other windows of the
  // thread, and the main one, are passed over. TRUE keeps the enumeration going.
  if (w != HWND(main) && strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) PostMessageA(w, WM_CLOSE, 0, 0);
  return TRUE;
}

// The harder variant: a Yes/No message box ignores WM_CLOSE, so an overdue dialog is ended
// directly.
BOOL CALLBACK end_dialog(HWND w, LPARAM main) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (w != HWND(main) && strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) EndDialog(w, IDCANCEL);
  return TRUE;
}
}  // namespace

// Ends the menus and asks the thread's other shown windows (dialogs, message boxes,
// drop-down lists) to close, so that their loops return.
void TmyComponent::EndNestedLoops(bool overdue) {
  EndMenu();
  for (size_t i = Application.nested_windows.size(); i-- > 0;)
    PostMessageA(Application.nested_windows[i], WM_CLOSE, 0, 0);
  EnumThreadWindows(GetCurrentThreadId(), overdue ? end_dialog : close_dialog, LPARAM(window));
}

// ---- construction --------------------------------------------------------------------

TmyComponent::TmyComponent(const char* window_name, DWORD style, DWORD ex_style, int x, int y,
                           int width, int height, HWND parent_window)
    : TmyControl(parent_object_of(parent_window), x, y, width, height) {
  RegisterType(this, 3, "Component");
  // -1, -1 centres the window on the primary screen: 1920 pixels and a width of 400 give x = 760.
  if (x == -1 && y == -1) {
    x = (GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2;
  }
  thunk = AllocWndProcThunk(reinterpret_cast<void*>(&WndProcTrampoline), this);
  if (!(style & WS_VISIBLE)) SetState(kStateHidden, true);
  if (thunk) {
    // CreateWindowExA sends messages before it returns, and the class procedure finds the object
    // through this pointer. creating keeps a WM_NCDESTROY in that time from deleting an object
    // whose constructor is still running.
    ComponentUnderConstruction = this;
    creating = true;
    CreateWindowExA(ex_style, reinterpret_cast<LPCSTR>(uintptr_t(Application.window_class)),
                    window_name, style, x, y, width, height, parent_window, nullptr,
                    Application.module, this);
    creating = false;
    ComponentUnderConstruction = nullptr;  // when no message reached the class procedure
    // The return value of CreateWindowExA is not used: window is filled in while the window is
    // being made, so null here means the creation failed.
    if (!window) DebugPrint(this, 0, "Window not created: %lu", GetLastError());
  } else {
    // A window without a thunk could never reach its object.
    DebugPrint(this, 0, "Window not created: no free thunk");
  }
  if (window) {
    UpdateBoundsFromWindow();
    HFONT f = font;
    if (f == kParentFont && parent) f = GetFont();
    if (f != kParentFont) SendMessageA(window, WM_SETFONT, WPARAM(f), TRUE);
  }
  if (!(style & WS_CHILD) && parent) parent->RemoveChild(this);
  if (auto* p = dynamic_cast<TmyComponent*>(parent)) p->OnChildComponentCreated(this);
}

// Makes no window: it prepares the thunk and leaves window unset, bounds at zero and the state
// hidden.
TmyComponent::TmyComponent(AdoptsWindow, HWND parent_window)
    : TmyControl(parent_object_of(parent_window), 0, 0, 0, 0) {
  RegisterType(this, 3, "Component");
  thunk = AllocWndProcThunk(reinterpret_cast<void*>(&WndProcTrampoline), this);
  SetState(kStateHidden, true);
  if (!thunk) DebugPrint(this, 0, "Window not created: no free thunk");
  if (auto* p = dynamic_cast<TmyComponent*>(parent)) p->OnChildComponentCreated(this);
}

// Reached in two ways. After WM_NCDESTROY window is already null and just the back buffer and
// thunk go; on a direct delete window is nulled first, so that the messages of DestroyWindow
// cannot start a second delete.
TmyComponent::~TmyComponent() {
  delete back_buffer;
  back_buffer = nullptr;
  if (window) {
    HWND w = window;
    window = nullptr;
    // The derived parts are gone: the window's last messages go to the previous procedure.
    SetWindowLongA(w, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(previous_proc)));
    DestroyWindow(w);
  }
  if (thunk) FreeWndProcThunk(thunk);
  thunk = nullptr;
}

LRESULT TmyComponent::CallPrevious(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  return CallWindowProcA(previous_proc, window, message, wparam, lparam);
}

int TmyComponent::FrameThickness() const { return FrameSizeOf(GetFrameStyle(), GetFrameWidth()); }

// ---- overridden control operations ---------------------------------------------------

void TmyComponent::OnPaint(HDC dc) {
  PaintEvent(this, dc);
  if (previous_proc != DefWindowProcA) CallPrevious(WM_PAINT, WPARAM(dc), 0);
}

bool TmyComponent::HasFocus() { return window && ::GetFocus() == window; }
void TmyComponent::GetWindowOffset(POINT*) {}

TmyComponent* TmyComponent::GetFrame() {
  if (window && is_child_window(window) && parent) return parent->GetFrame();
  return this;
}

void TmyComponent::InvalidateRegion(HRGN region) {
  // A hidden window is painted whole when it is shown: marking it now is only a server call.
  if (!window || !IsWindowVisible(window)) return;
  // Invalidate already holds this lock when it calls here, so it has to be one the same thread can
  // enter twice.
  TmyLock lock(ComponentInvalidate);
  InvalidateRgn(window, region, TRUE);
}

void TmyComponent::Invalidate() {
  if (!window) return;
  // The child list may change on the UI thread meanwhile: it is read under the lock.
  TmyLock lock(ComponentInvalidate);
  // The region belongs to this method: invalidating copies it, and the handle is deleted
  // afterwards.
  HRGN region = OpaqueAreaRegion(bounds.right - bounds.left, bounds.bottom - bounds.top, true);
  InvalidateRegion(region);
  DeleteObject(region);
}

void TmyComponent::Update() {
  if (window) UpdateWindow(window);
}

void TmyComponent::SetEnabled(bool enabled) {
  if (!window) return;
  EnableWindow(window, enabled);
  TmyControl::SetEnabled(IsWindowEnabled(window) != FALSE);
}

void TmyComponent::SetVisible(bool visible) {
  if (window)
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER |
                     (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  TmyControl::SetVisible(visible);
}

bool TmyComponent::IsEnabled() {
  if (TestState(kStateParentDisabled)) return false;
  return window && IsWindowEnabled(window);
}

bool TmyComponent::IsVisible() { return window && IsWindowVisible(window); }
HDC TmyComponent::GetDC() { return window ? ::GetDC(window) : nullptr; }
void TmyComponent::ReleaseDC(HDC dc) {
  if (window) ::ReleaseDC(window, dc);
}
int TmyComponent::GetHeight() { return client_height; }
int TmyComponent::GetWidth() { return client_width; }

void TmyComponent::FitToChildren(int margin_x, int margin_y) {
  TmyControl::FitToChildren(margin_x + (bounds.right - bounds.left - client_width),
                            margin_y + (bounds.bottom - bounds.top - client_height));
}

// With client false the point is counted from the window's outer corner. A child's bounds are
// relative to its parent's client area: a child at 10, 20 under a client origin of 100, 200 turns
// 0, 0 into 110, 220. Top-level windows already keep screen coordinates.
void TmyComponent::ClientToScreen(POINT* point, bool client) {
  if (!window) return;
  if (client) {
    ::ClientToScreen(window, point);
    return;
  }
  POINT corner = {bounds.left, bounds.top};
  if (is_child_window(window)) {
    if (auto* p = dynamic_cast<TmyComponent*>(parent)) {
      POINT origin = {0, 0};
      p->ClientToScreen(&origin, true);
      corner.x += origin.x, corner.y += origin.y;
    } else {
      ::ClientToScreen(::GetParent(window), &corner);
    }
  }
  point->x += corner.x, point->y += corner.y;
}

// bounds is not written here or in Move and Resize: WM_WINDOWPOSCHANGING may still adjust the
// values, and WM_WINDOWPOSCHANGED stores the final ones before SetWindowPos returns.
void TmyComponent::SetBounds(int x, int y, int width, int height) {
  if (window) SetWindowPos(window, nullptr, x, y, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
}

int TmyComponent::Move(int x, int y) {
  if (window) SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  return 1;
}

int TmyComponent::Resize(int width, int height) {
  if (width == -1) width = bounds.right - bounds.left;
  if (height == -1) height = bounds.bottom - bounds.top;
  if (window)
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  return 1;
}

void TmyComponent::GetClientRect(RECT* rect) {
  *rect = {0, 0, 0, 0};
  if (window) ::GetClientRect(window, rect);
  const int t = FrameThickness();
  // Width and height are shrunk separately; a side smaller than the frame stays as it is. A 100 by
  // 50 client with a 2-pixel frame gives 2, 2, 98, 48.
  if (rect->right >= t) rect->left += t, rect->right -= t;
  if (rect->bottom >= t) rect->top += t, rect->bottom -= t;
}

void TmyComponent::SetFont(HFONT value) {
  if (window && value != kParentFont) SendMessageA(window, WM_SETFONT, WPARAM(value), FALSE);
  TmyControl::SetFont(value);
}

void TmyComponent::SetFrameWidth(int width) {
  TmyControl::SetFrameWidth(width);
  Realign();
  if (window)
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

void TmyComponent::SetFrameStyle(int style) {
  if (style == GetFrameStyle()) return;
  TmyControl::SetFrameStyle(style);
  Realign();
  if (window)
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  Invalidate();
}

// ---- added operations ----------------------------------------------------------------

void TmyComponent::UpdateBoundsFromWindow() {
  if (!window) return;
  RECT client;
  ::GetClientRect(window, &client);
  client_width = client.right, client_height = client.bottom;
  GetWindowRect(window, &bounds);
  if (is_child_window(window)) {
    if (auto* p = dynamic_cast<TmyComponent*>(parent)) {
      POINT origin = {0, 0};
      // GetWindowRect gives screen coordinates; subtracting the parent's client origin makes them
      // relative, as WINDOWPOS has them for a child.
      p->ClientToScreen(&origin, true);
      OffsetRect(&bounds, -origin.x, -origin.y);
    }
  }
}

int TmyComponent::EraseBackground(HDC dc) {
  if (previous_proc != DefWindowProcA) return int(CallPrevious(WM_ERASEBKGND, WPARAM(dc), 0));
  // Opaque windowless children paint their own area, so leaving it out here avoids flicker. The
  // clip is dropped at the end; PaintInto selects its region again.
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (!c->window && c->IsVisible() && !c->TestState(kStateTransparent))
      ExcludeClipRect(dc, c->bounds.left, c->bounds.top, c->bounds.right, c->bounds.bottom);
  RECT rc = {0, 0, 0, 0};
  if (window) ::GetClientRect(window, &rc);
  FillSolidRect(dc, rc, GetBackColor());
  SelectClipRgn(dc, nullptr);
  return 1;
}

LRESULT TmyComponent::OnCommand(WPARAM) { return 0; }
LRESULT TmyComponent::OnNotify(NMHDR*) { return 0; }

void TmyComponent::OnContextMenu(int x, int y) {
  if (x == -1 && y == -1) {
    POINT p;
    GetCursorPos(&p);
    x = p.x, y = p.y;
  }
  ContextMenuEvent(this, x, y);
}

void TmyComponent::OnChildComponentCreated(TmyComponent*) {}
void TmyComponent::OnUserMessage(uint32_t, WPARAM, LPARAM) {}

void TmyComponent::SetText(TmyString text) { SetTextChars(text.c_str()); }

bool TmyComponent::SetTextChars(const char* text) {
  Invalidate();
  return window && SendMessageA(window, WM_SETTEXT, 0, LPARAM(text)) != 0;
}

TmyString TmyComponent::GetText() {
  const int n = GetTextLength();
  // Short texts get room for 16 characters: a length of 5 gives a capacity of 17, one of 20 gives
  // 21. The last byte is set to 0 afterwards, so the copy ends inside the buffer even if the
  // window did not terminate its text.
  const int capacity = n == -1 ? 1 : n < 16 ? 17 : n + 1;
  TmyString buffer(int32_t(capacity - 1));
  char* chars = &buffer.At(0);
  if (window) SendMessageA(window, WM_GETTEXT, WPARAM(capacity), LPARAM(chars));
  chars[capacity - 1] = 0;
  return TmyString(chars);
}

int TmyComponent::GetTextBuffer(char* buffer, int size) {
  return window ? int(SendMessageA(window, WM_GETTEXT, WPARAM(size), LPARAM(buffer))) : 0;
}

int TmyComponent::GetTextLength() {
  return window ? int(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

void TmyComponent::SetRedraw(bool on) {
  if (!window) return;
  SendMessageA(window, WM_SETREDRAW, on, 0);
  // Changes made while drawing was off left nothing to repaint, so the window, its frame and its
  // children are redrawn at once.
  if (on)
    RedrawWindow(window, nullptr, nullptr,
                 RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INTERNALPAINT | RDW_INVALIDATE);
}

bool TmyComponent::HasBackBuffer() { return back_buffer != nullptr; }

void TmyComponent::SetBackBuffer(bool on) {
  if (on == (back_buffer != nullptr)) return;
  if (on) {
    back_buffer = new TmyBitmapDD(GetWidth(), GetHeight());
  } else {
    delete back_buffer;
    back_buffer = nullptr;
  }
  Invalidate();
}

bool TmyComponent::PostUserMessage(uint32_t code, WPARAM wparam, LPARAM lparam) {
  // WndProc subtracts WM_USER again, so OnUserMessage sees the same code; a larger one is refused
  // rather than posted.
  if (code > kMaxUserCode || !window) return false;
  return PostMessageA(window, WM_USER + code, wparam, lparam) != FALSE;
}

// The target travels as a bare address and may be deleted before the message arrives; WndProc
// looks it up in the child tree before using it.
bool TmyComponent::PostWindowControlMessage(uint32_t code, WPARAM wparam, TmyControl* target) {
  if (code > kMsgControlLast - kMsgControlFirst || !window) return false;
  return PostMessageA(window, kMsgControlFirst + code, wparam, LPARAM(target)) != FALSE;
}

void TmyComponent::SetClientSize(int width, int height) {
  if (!window) return;
  // bounds minus client size is the non-client part. A 216 by 239 window with a 200 by 200 client,
  // asked for 300 by 100, becomes 316 by 139.
  SetWindowPos(window, nullptr, 0, 0, width + (bounds.right - bounds.left - client_width),
               height + (bounds.bottom - bounds.top - client_height),
               SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
}

bool TmyComponent::SetTimer(UINT_PTR id, UINT interval_ms) {
  return window && ::SetTimer(window, id, interval_ms, nullptr) != 0;
}

void TmyComponent::CenterOnMonitor() {
  if (!window || is_child_window(window)) return;
  // The parent's monitor decides if the parent has a window; otherwise the window's own does.
  // Child windows are left alone, as their coordinates are relative to the parent.
  HWND reference = (parent && parent->window) ? parent->window : window;
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromWindow(reference, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& work = info.rcWork;
  Move((work.left + work.right) / 2 - (bounds.right - bounds.left) / 2,
       (work.top + work.bottom) / 2 - (bounds.bottom - bounds.top) / 2);
}

namespace {
bool monitor_work_area(int x, int y, RECT* work) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromPoint({x, y}, MONITOR_DEFAULTTONEAREST), &info)) return false;
  *work = info.rcWork;
  return true;
}
}  // namespace

int GetMonitorWorkTop(int x, int y) {
  RECT r;
  return monitor_work_area(x, y, &r) ? r.top : 0;
}

int GetMonitorWorkBottom(int x, int y) {
  RECT r;
  return monitor_work_area(x, y, &r) ? r.bottom : 0;
}

// ---- painting ------------------------------------------------------------------------

void TmyComponent::PaintInto(HDC dc, HRGN region) {
  // The stock DC pen and brush take their colours from the DC, so drawing code can change colour
  // without creating objects. The old ones go back before the DC is returned.
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  SelectClipRgn(dc, region);
  DoPaint(dc);
  SelectClipRgn(dc, nullptr);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
}

void TmyComponent::Paint(HDC given) {
  TmyProfilerScope scope(165, kSource, kScope);
  if (given && painting_region_) {
    // The back buffer's pass: the region was taken from the window by the outer paint.
    PaintInto(given, painting_region_);
    return;
  }
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ComponentInvalidate.Enter();
  // The region must be read before BeginPaint, which validates it. With nothing to update, the
  // window is validated and left unpainted.
  const int kind = GetUpdateRgn(window, region, FALSE);
  if (kind == NULLREGION || kind == ERROR) {
    ValidateRgn(window, nullptr);
    ComponentInvalidate.Leave();
    DeleteObject(region);
    return;
  }
  PAINTSTRUCT ps;
  if (back_buffer && !given) {
    // Held through the whole off-screen paint and the copy: an invalidation from another
    // thread waits and then makes a new WM_PAINT. Only the region read here is validated
    // (by BeginPaint), so one made meanwhile on this thread stays pending too.
    HDC screen = BeginPaint(window, &ps);
    HDC memory = back_buffer->GetMemDC();
    SelectClipRgn(memory, region);
    painting_region_ = region;
    // Sent as messages with the memory DC: WM_ERASEBKGND passes the back-buffer test in WndProc,
    // and WM_PAINT comes back into Paint, where painting_region_ leads it to PaintInto.
    SendMessageA(window, WM_ERASEBKGND, WPARAM(memory), 0);
    SendMessageA(window, WM_PAINT, WPARAM(memory), 0);
    painting_region_ = nullptr;
    SelectClipRgn(memory, nullptr);
    back_buffer->Draw(screen, 0, 0, nullptr, SRCCOPY);
    EndPaint(window, &ps);
    ComponentInvalidate.Leave();
    DeleteObject(region);
    return;
  }
  HDC dc = given ? given : BeginPaint(window, &ps);
  // When BeginPaint has validated the region, an invalidation by another thread from here on makes
  // a new WM_PAINT, so the lock need not last through the drawing.
  ComponentInvalidate.Leave();
  PaintInto(dc, region);
  if (!given) EndPaint(window, &ps);
  DeleteObject(region);
}

// ---- the message router --------------------------------------------------------------

void TmyComponent::OnWindowSize(WPARAM wparam, LPARAM lparam) {
  if (wparam == SIZE_MINIMIZED) return;
  const int w = LOWORD(lparam), h = HIWORD(lparam);
  const int ow = client_width, oh = client_height;
  // The strips start one frame thickness inside the smaller of the old and new sizes. From 200 to
  // 260 wide with a 2-pixel frame, x 198 to 260 is redrawn, the old right frame included; from 260
  // to 200, x 198 to 200.
  const int t = FrameThickness();
  // The frame is redrawn at its new place.
  if (w > ow) InvalidateRect({ow - t, 0, w, h});
  if (w < ow) InvalidateRect({w - t, 0, w, h});
  if (h > oh) InvalidateRect({0, oh - t, w, h});
  if (h < oh) InvalidateRect({0, h - t, w, h});
  client_width = w, client_height = h;
  if (back_buffer && (back_buffer->width != w || back_buffer->height != h)) {
    delete back_buffer;
    back_buffer = new TmyBitmapDD(GetWidth(), GetHeight());
  }
  Realign();
  OnSize();
  if (alignment && parent) parent->Realign();
}

LRESULT TmyComponent::OnSetCursor(WPARAM, LPARAM) {
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  // The search starts at the control ChildAt finds under the mouse and goes up to the frame; the
  // first cursor found wins. TRUE stops the system from setting the class cursor.
  TmyControl* hit = ChildAt(p.x, p.y, true);
  if (!hit) hit = this;
  HCURSOR chosen = nullptr;
  TmyComponent* frame = GetFrame();
  for (TmyControl* c = hit; c; c = c->parent) {
    if (c->GetCursor()) {
      chosen = c->GetCursor();
      break;
    }
    if (c == frame) break;
  }
  if (!chosen) chosen = GetCursor();
  if (chosen && chosen != ::GetCursor()) ::SetCursor(chosen);
  return TRUE;
}

LRESULT TmyComponent::OnCtlColor(WPARAM wparam, LPARAM lparam) {
  HDC dc = reinterpret_cast<HDC>(wparam);
  HWND control_window = reinterpret_cast<HWND>(lparam);
  // The system sends this to the parent, so the colours are fetched from the control named by the
  // handle. The stock DC_BRUSH is recoloured in the DC, so there is no brush to keep or free.
  if (TmyComponent* c = ControlFromHwnd(control_window)) {
    SelectObject(dc, GetStockObject(DC_BRUSH));
    SetDCBrushColor(dc, c->GetTextBackColor());
    const HFONT f = c->GetFont();
    if (f != kParentFont) SelectObject(dc, f);
    ::SetTextColor(dc, c->IsEnabled() ? c->GetTextColor() : c->GetDisabledTextColor());
    SetBkColor(dc, c->GetTextBackColor());
    return LRESULT(GetStockObject(DC_BRUSH));
  }
  DebugPrint(this, 0, "WM_CTLCOLOR with undefined handle %x, dc=%x", unsigned(lparam), unsigned(wparam));
  return CallPrevious(WM_CTLCOLOREDIT, wparam, lparam);
}

void TmyComponent::OnImeComposition(WPARAM wparam, LPARAM lparam) {
  DebugPrint(this, 0, "IME COMP: %x %x", unsigned(wparam), unsigned(lparam));
  HIMC context = ImmGetContext(window);
  wchar_t units[16] = {};
  // At most the 16 units (32 bytes) the buffer holds; an error reads as no text.
  LONG bytes = context ? ImmGetCompositionStringW(context, GCS_COMPSTR, units, sizeof units) : -1;
  if (bytes > LONG(sizeof units)) bytes = sizeof units;
  // The count is in bytes, two for a UTF-16 unit: 6 bytes make 3 units. Errors are negative and
  // give an empty text.
  const TmyWideString text = bytes > 0 ? TmyWideString(units, uint32_t(bytes) / 2) : TmyWideString();
  DebugPrint(this, 0, "IME string: [%d] %x", int(bytes), unsigned(text.Length() ? text.c_str()[0] : 0));
  if (context) ImmReleaseContext(window, context);
  InputText(text);
}

// In the switch, break hands the message on to the previous procedure at the end, while return
// answers it on the spot. The window check comes first to stop messages that arrive after the
// object let go of its window.
LRESULT TmyComponent::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  TmyProfilerScope scope(123, kSource, kScope);
  if (MessageHookEvent.IsSet()) {
    // The hook may rewrite message and parameters in place; setting the message to 0 swallows it,
    // with wparam as the result.
    MessageHookEvent(this, &message, &wparam, &lparam);
    if (message == 0) return LRESULT(wparam);
  }
  if (message >= WM_USER && message <= kMsgUserLast) {
    {
      TmyProfilerScope user(501, kSource, kScope);
      OnUserMessage(message - WM_USER, wparam, lparam);
    }
    return CallPrevious(message, wparam, lparam);
  }
  if (message >= kMsgControlFirst && message <= kMsgControlLast) {
    {
      TmyProfilerScope control(506, kSource, kScope);
      auto* target = reinterpret_cast<TmyControl*>(lparam);
      // Compared by address first: a control deleted after posting is never touched.
      if (target && (target == this || HasDescendant(target)))
        target->OnControlMessage(message - kMsgControlFirst, wparam);
      else
        DebugPrint(this, 0, "No control message");
    }
    return CallPrevious(message, wparam, lparam);
  }
  // Everything from WM_APP up stops here, so kMsgActivate and kMsgVisibility have to lie below it,
  // and outside the two ranges above, to reach their cases.
  if (message >= WM_APP) return CallPrevious(message, wparam, lparam);

  switch (message) {
    case WM_NCDESTROY: {
      // The last message: the procedure gets it, then the object goes, exactly once. A
      // window that goes while it is being made was never the procedure's: the object is
      // left without a window and its creator deletes it.
      const LRESULT r = CallPrevious(message, wparam, lparam);
      if (window) {
        // Nulled first, so the destructor does not destroy the window again. After the delete no
        // member may be touched, which is why the result waits in a local.
        window = nullptr;
        if (!creating) delete this;
      }
      return r;
    }
    case WM_SIZE:
      OnWindowSize(wparam, lparam);
      break;
    case WM_ACTIVATE:
      // While a modal window is open, activating another one passes the activation to the top of
      // the modal stack, or to the last enabled popup in the chain behind it. It is posted, so
      // that the current activation can finish first.
      if ((LOWORD(wparam) == WA_ACTIVE || LOWORD(wparam) == WA_CLICKACTIVE) && ModalStack().Count()) {
        HWND top = static_cast<HWND>(ModalStack().Item(int(ModalStack().Count()) - 1));
        if (top != window) {
          HWND target = top;
          for (HWND n = GetWindow(target, GW_ENABLEDPOPUP); n && n != target;
               n = GetWindow(target, GW_ENABLEDPOPUP))
            target = n;
          PostMessageA(window, kMsgActivate, 0, LPARAM(target));
        }
      }
      break;
    case WM_SETFOCUS: {
      TmyComponent* lost = wparam ? ControlFromHwnd(reinterpret_cast<HWND>(wparam)) : nullptr;
      // Focus moving within one frame just updates the focus path. Focus coming from outside
      // returns to the deepest enabled and visible control on the remembered path.
      if (lost && lost->GetFrame() == GetFrame()) {
        if (!TestState(kStateFocusPath)) FocusChanged(this);
      } else {
        TmyControl* deepest = this;
        for (;;) {
          TmyControl* next = nullptr;
          for (TmyControl* c = deepest->first_child; c; c = c->next_sibling)
            if (c->TestState(kStateFocusPath) && c->IsEnabled() && c->IsVisible()) {
              next = c;
              break;
            }
          if (!next) break;
          deepest = next;
        }
        deepest->SetFocus();
      }
      break;
    }
    case WM_KILLFOCUS: {
      TmyComponent* gets = wparam ? ControlFromHwnd(reinterpret_cast<HWND>(wparam)) : nullptr;
      // No focus-path flag is cleared here when the focus leaves the frame, so WM_SETFOCUS can
      // find the way back; just the deepest control is told.
      if (!(gets && gets->GetFrame() == GetFrame())) {
        TmyControl* deepest = this;
        for (TmyControl* next = deepest->FocusedChild(); next; next = deepest->FocusedChild())
          deepest = next;
        if (deepest->TestState(kStateFocusPath)) deepest->OnFocus(false);
      }
      break;
    }
    case WM_ENABLE:
      EnableChanged(wparam != 0);
      break;
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_CLOSE:
      // The close is swallowed and turned into a modal_result of -1, so the window is not
      // destroyed while its modal loop runs.
      if (modal_flag) {
        DebugPrint(this, 0, "Ending Modal Loop");
        modal_result = -1;
        return 0;
      }
      if (Application.main_component == this) {
        const DWORD now = GetTickCount();
        if (Application.nested_loops > 0) {
          // A menu or dialog runs inside the loop: it ends first, and the close comes back
          // once the loop outside has it, with no nested loop left to take the WM_QUIT.
          // The windows of a loop still running go with its caller, never with this
          // window: the limit only lets a menu bar count that lost its exit go.
          if (!close_deferred) close_deferred = true, close_deferred_at = now;
          // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
          // is 0x200, or 512 ms.
          const bool overdue = now - close_deferred_at >= kCloseDeferralMs;
          if (Application.nested_runs > 0 || !overdue) {
            EndNestedLoops(overdue);
            PostMessageA(window, WM_CLOSE, wparam, lparam);
            return 0;
          }
        }
        RequestQuit(0);
      }
      break;
    case WM_ENTERMENULOOP:
      // The menu bar's loop; a shortcut menu's is counted where it is tracked.
      if (!wparam) ++Application.nested_loops;
      break;
    case WM_EXITMENULOOP:
      if (!wparam && Application.nested_loops > 0) {
        --Application.nested_loops;
        MSG pending;
        // The menu's loop may have taken the WM_QUIT meant for the main loop; it is posted again
        // unless one is still waiting in the queue.
        if (Application.quit_requested && !PeekMessageA(&pending, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
          PostQuitMessage(Application.quit_code);
        if (Application.nested_loops == 0) Application.quit_requested = false;
      }
      break;
    case WM_ERASEBKGND:
      // With a back buffer the screen is not erased, which would flicker; the memory DC is erased
      // by Paint's own message.
      if (back_buffer && reinterpret_cast<HDC>(wparam) != back_buffer->memory_dc) return 1;
      return EraseBackground(reinterpret_cast<HDC>(wparam));
    case WM_SHOWWINDOW:
      PostMessageA(window, kMsgVisibility, wparam, lparam);
      break;
    case WM_SETCURSOR:
      // Borders and caption keep the system's cursors, such as the sizing arrows.
      if (LOWORD(lparam) == HTCLIENT) return OnSetCursor(wparam, lparam);
      break;
    case WM_WINDOWPOSCHANGING: {
      auto* p = reinterpret_cast<WINDOWPOS*>(lparam);
      const bool both = (p->flags & SWP_NOSIZE) && (p->flags & SWP_NOMOVE);
      const bool same = p->x == bounds.left && p->y == bounds.top &&
                        p->cx == bounds.right - bounds.left && p->cy == bounds.bottom - bounds.top;
      if (!both && !same) {
        // Fields masked by the flags hold no usable values, so the current ones are filled in and
        // AdjustBounds gets a whole rectangle.
        if (p->flags & SWP_NOSIZE) p->cx = bounds.right - bounds.left, p->cy = bounds.bottom - bounds.top;
        if (p->flags & SWP_NOMOVE) p->x = bounds.left, p->y = bounds.top;
        AdjustBounds(&p->x, &p->y, &p->cx, &p->cy);
      }
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* p = reinterpret_cast<const WINDOWPOS*>(lparam);
      // OnMove runs with the new place but the old size; the size is stored next, and WM_SIZE
      // comes later from the default procedure.
      if (!(p->flags & SWP_NOMOVE)) {
        OffsetRect(&bounds, p->x - bounds.left, p->y - bounds.top);
        OnMove();
      }
      if (!(p->flags & SWP_NOSIZE)) bounds.right = bounds.left + p->cx, bounds.bottom = bounds.top + p->cy;
      if (p->flags & SWP_SHOWWINDOW)
        PostMessageA(window, kMsgVisibility, 1, lparam);
      else if (p->flags & SWP_HIDEWINDOW)
        PostMessageA(window, kMsgVisibility, 0, lparam);
      break;
    }
    case WM_NOTIFY: {
      CallPrevious(message, wparam, lparam);
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      // Notifications reach the parent window; they are handed back to the control that sent them,
      // as WM_COMMAND is below.
      TmyComponent* from = header ? ControlFromHwnd(header->hwndFrom) : nullptr;
      return from ? from->OnNotify(header) : 0;
    }
    case WM_CONTEXTMENU:
      // The signed casts keep negative coordinates of monitors left of or above the primary one,
      // and the -1, -1 of a keyboard request.
      OnContextMenu(int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      DispatchKeyDown(uint32_t(wparam), uint32_t(lparam));
      break;
    case WM_KEYUP:
      DispatchKeyUp(uint32_t(wparam), uint32_t(lparam));
      break;
    case WM_CHAR: {
      // A key handler can replace the character through the record or set it to 0 to swallow it; a
      // wrapped system control then receives the changed one.
      TmyCharRecord record = {uint32_t(wparam)};
      DispatchChar(&record, uint32_t(lparam));
      if (record.character == 0 || previous_proc == DefWindowProcA) return 0;
      return CallPrevious(message, record.character, lparam);
    }
    case WM_IME_STARTCOMPOSITION:
      DebugPrint(this, 0, "IME START: %x %x", unsigned(wparam), unsigned(lparam));
      break;
    case WM_IME_ENDCOMPOSITION:
      DebugPrint(this, 0, "IME END: %x %x", unsigned(wparam), unsigned(lparam));
      break;
    case WM_IME_COMPOSITION:
      OnImeComposition(wparam, lparam);
      break;
    case WM_COMMAND:
      if (lparam) {
        // A window that is not ours keeps the default handling.
        if (TmyComponent* from = ControlFromHwnd(reinterpret_cast<HWND>(lparam)))
          return from->OnCommand(wparam);
      }
      break;
    case WM_TIMER:
      OnTimer(uint32_t(wparam));
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return OnCtlColor(wparam, lparam);
    case WM_MOUSEMOVE:
      DispatchMouse(kMouseMove, uint32_t(wparam), int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a wrapped system class may ask for these: still a press
      SetCapture(window);
      DispatchMouse(kMouseLeftDown, uint32_t(wparam), int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      break;
    case WM_LBUTTONUP:
      // The capture stays while the other button is still down, so its release is seen as well.
      if (!(wparam & MK_RBUTTON)) ReleaseCapture();
      if (!window) return 0;
      DispatchMouse(kMouseLeftUp, uint32_t(wparam), int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      SetCapture(window);
      DispatchMouse(kMouseRightDown, uint32_t(wparam), int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      break;
    case WM_RBUTTONUP:
      if (!(wparam & MK_LBUTTON)) ReleaseCapture();
      if (!window) return 0;
      DispatchMouse(kMouseRightUp, uint32_t(wparam), int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)));
      break;
    case WM_MOUSEWHEEL: {
      const int notches = int16_t(HIWORD(wparam)) / WHEEL_DELTA;
      // Notches travel in the high word as 16 bits, keys in the low: a delta of -240 gives -2,
      // stored as 0xFFFE and read back through int16_t.
      DispatchMouse(kMouseWheel, (uint32_t(uint16_t(notches)) << 16) | LOWORD(wparam), 0, 0);
      return 0;
    }
    case kMsgActivate: {
      HWND target = reinterpret_cast<HWND>(lparam);
      // Only windows of this thread: a posted handle from elsewhere is not raised.
      if (target && GetWindowThreadProcessId(target, nullptr) == GetCurrentThreadId()) {
        SetForegroundWindow(target);
        SetActiveWindow(target);
      }
      return 0;
    }
    case kMsgVisibility:
      // The base version is called on purpose: the override would call SetWindowPos again for a
      // window that has already been shown or hidden.
      TmyControl::SetVisible(wparam != 0);
      return 0;
    default:
      break;
  }
  return CallPrevious(message, wparam, lparam);
}
