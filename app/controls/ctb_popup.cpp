/*
 * Runs pop-up windows that pump their own messages until closed. RunLoop hands key-downs and wheel
 * turns to the derived class and dispatches most of the rest, which brings the window's messages
 * to WndProc; Close, a lost capture or KeepRunning can end it. A life record on the loop's stack
 * lets the destructor report that the object went away during a dispatch. After a true result the
 * pop-up is ended with Finish. StartFade sets the step that FadeStep applies at each timer tick.
 */
#include "controls/ctb_popup.h"

#include "src/myApplication.h"

#include <algorithm>

void RebindToClass(TmyComponent* component, const char* class_name, UINT class_style,
                   DWORD ex_style, DWORD style) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA existing = {};
  const bool registered = GetClassInfoA(module, class_name, &existing) != FALSE;
  // A class with this name but another procedure must go first, since a module can register a name
  // only once.
  if (registered && existing.lpfnWndProc != DefWindowProcA) UnregisterClassA(class_name, module);
  if (!registered || existing.lpfnWndProc != DefWindowProcA) {
    WNDCLASSA wc = {};
    wc.style = class_style;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = class_name;
    RegisterClassA(&wc);
  }
  // The first window gets its own procedure back, so its destruction reaches no object.
  if (HWND first = component->window) {
    SetWindowLongA(first, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(component->previous_proc)));
    component->window = nullptr;
    DestroyWindow(first);
  }
  HWND w = CreateWindowExA(ex_style, class_name, "", style, 0, 0, 100, 100, nullptr, nullptr,
                           module, nullptr);
  // On failure the component is left with no window, as the first one is already destroyed.
  if (!w) return;
  // Read before the thunk is installed, or the saved procedure would be the thunk itself.
  component->previous_proc =
      reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(GetWindowLongA(w, GWL_WNDPROC)));
  component->window = w;
  if (component->thunk)
    SetWindowLongA(w, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(component->thunk)));
  component->UpdateBoundsFromWindow();
}

RECT ScreenRectOf(TmyControl* control) {
  POINT corner = {0, 0};
  control->ClientToScreen(&corner, true);
  return {corner.x, corner.y, corner.x + control->GetWidth(), corner.y + control->GetHeight()};
}

// ---- pop-ups with a loop of their own -------------------------------------------------

CtbPopupWindow::CtbPopupWindow()
    : TmyComponent("", WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, 100, 100, nullptr) {}

CtbPopupWindow::~CtbPopupWindow() {
  if (life_) life_->alive = false;
}

void CtbPopupWindow::Close() {
  closing = 1;
  // The flag alone would not wake a loop that is blocked in GetMessageA; the posted message does.
  if (window) PostMessageA(window, WM_CLOSE, 0, 0);
}

bool CtbPopupWindow::RunLoop() {
  PopupLife life;
  life_ = &life;
  TmyNestedLoop loop(window);
  MSG msg;
  for (;;) {
    const int got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The program is ending: the loop outside must see the request too.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (msg.message == WM_KEYDOWN) {
      OnLoopKey(msg.wParam);
    } else if (msg.message == WM_KEYUP) {
    } else if (msg.message == WM_MOUSEWHEEL) {
      OnLoopWheel(int16_t(HIWORD(msg.wParam)) / WHEEL_DELTA);
    } else {
      // Decided before the dispatch, because the dispatch may destroy this object and its window
      // member with it.
      const bool close = msg.message == WM_CLOSE && msg.hwnd == window;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (!life.alive) return false;  // the window and this object are gone
      if (close) break;
    }
    if (!life.alive) return false;
    if (closing || !KeepRunning()) break;
  }
  // The record dies with this call, so the destructor must no longer find it.
  life_ = nullptr;
  return true;
}

void CtbPopupWindow::Finish() {
  if (GetCapture() == window) ReleaseCapture();
  if (window) DestroyWindow(window);  // the object goes with it
}

void CtbPopupWindow::StartFade(bool in) {
  KillTimer(window, kFadeTimer);
  // A sixth of the remaining way per tick, but at least 1, as the integer division gives 0 for
  // distances under 6. From 255 down to a minimum of 135 the step is -20.
  fade_step = in ? std::max((255 - alpha) / 6, 1) : std::min(-((alpha - minimum_alpha) / 6), -1);
  SetTimer(kFadeTimer, 20);
}

bool CtbPopupWindow::FadeStep() {
  alpha += fade_step;
  bool stop = false;
  if (alpha <= minimum_alpha) alpha = minimum_alpha, stop = true;
  if (alpha >= 255) alpha = 255, stop = true;
  if (stop) KillTimer(window, kFadeTimer);
  SetLayeredWindowAttributes(window, 0, BYTE(alpha), LWA_ALPHA);
  return stop;
}

LRESULT CtbPopupWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      if (!GetUpdateRect(window, nullptr, FALSE)) return 0;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CAPTURECHANGED: {
      // Every capture the pop-up takes itself counts one; it closes when the last one it
      // tolerates is lost, or another window took the capture; else it takes it back.
      const HWND gainer = reinterpret_cast<HWND>(lparam);
      if (gainer == window) {
        ++capture_counter;
      } else {
        // With the counter at 2, a loss to no window leaves 1 and the capture is retaken; the next
        // loss finds 1 and closes.
        const int was = capture_counter--;
        if (was == 1 || gainer) {
          OnCaptureLost();
          Close();
        } else {
          SetCapture(window);
        }
      }
      return 0;
    }
    default:
      return TmyComponent::WndProc(message, wparam, lparam);
  }
}
