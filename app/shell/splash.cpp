/*
 * Shows a bitmap in a borderless window that runs on its own thread and message loop, so painting
 * does not depend on the thread that created the object. The constructor loads the picture and
 * publishes the object through SplashWindow, Start launches the thread and waits until it reports
 * success or failure, and the destructor asks the loop to quit. The window procedure carries no
 * object pointer of its own: it reaches the object through SplashWindow, which therefore has to be
 * set before Start. Progress, status text and error boxes arrive as window messages and so are
 * handled on the splash thread.
 */
#include "shell/splash.h"

#include <string.h>

#include "receiver/thread_join.h"

TSplashWindow* SplashWindow = nullptr;

namespace {
const char kClassName[] = "__SPLASH_WINDOW_CLASS__";
const char kProductTitle[] = "Corvalen Halvex";

// The splash thread's message box (a dialog of class "#32770") goes on top of all windows
// as it is activated.
LRESULT CALLBACK TopmostBoxHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wparam);
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof(cls));
    // A box that is already topmost is left alone; the flags change only the stacking order, not
    // position, size or activation.
    if (strcmp(cls, "#32770") == 0 && !(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST))
      SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
}  // namespace

TSplashWindow::TSplashWindow() {
  strcpy(status_text, "Initializing...");
  picture = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr),
                                            MAKEINTRESOURCEA(kSplashPictureId), IMAGE_BITMAP, 0, 0,
                                            LR_CREATEDIBSECTION));
  // The sizes read here become the window's size in ThreadMain, so the picture has to be loaded
  // before the thread starts; without a picture they stay 0.
  if (picture != nullptr) {
    BITMAP info = {};
    GetObjectA(picture, sizeof(info), &info);
    picture_width = info.bmWidth;
    picture_height = info.bmHeight;
  }
  SplashWindow = this;
}

TSplashWindow::~TSplashWindow() {
  bool ended = true;
  if (thread != nullptr) {
    // WM_QUIT makes GetMessageA return 0, which ends the loop in ThreadMain.
    PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
    // A splash thread that overran is left running: past its loop it touches nothing of
    // this object, and its window procedure finds no splash once SplashWindow is cleared.
    ended = JoinThreadWithin(thread, kThreadStopLimitMs, "splash");
    CloseHandle(thread);
    if (ended) CloseHandle(ready_event);
    thread = nullptr;
    ready_event = nullptr;
    window = nullptr;
    shown = false;
  }
  if (SplashWindow == this) SplashWindow = nullptr;
  // After an overrun the bitmap is kept, since the thread may still be painting from it.
  if (picture != nullptr && ended) DeleteObject(picture);
}

void TSplashWindow::Start() {
  if (thread != nullptr) return;
  ready_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ready_event == nullptr) return;
  thread = CreateThread(nullptr, 0, ThreadMain, this, 0, &thread_id);
  if (thread == nullptr) {
    CloseHandle(ready_event);
    ready_event = nullptr;
    return;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  // ThreadMain signals on success and on failure alike, and only after window has its final value,
  // so window can be read right after this wait.
  WaitForSingleObject(ready_event, INFINITE);
  if (window != nullptr) return;
  // Without a window the thread is already on its way out. Clearing both handles afterwards lets a
  // later Start try again.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(ready_event);
  thread = nullptr;
  ready_event = nullptr;
}

int TSplashWindow::ShowError(const char* text) {
  if (window == nullptr) return 0;
  // SendMessageA blocks the caller until the box is answered, so text stays valid for as long as
  // the box shows it.
  return int(SendMessageA(window, kSplashBox, MB_ICONERROR, reinterpret_cast<LPARAM>(text)));
}

DWORD WINAPI TSplashWindow::ThreadMain(void* argument) {
  auto* self = static_cast<TSplashWindow*>(argument);
  RECT work = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  HWND created = nullptr;
  if (RegisterClassA(&wc) != 0) {
    // Adding both edges centres within the work area even when it does not begin at 0: edges 60
    // and 1920 with a picture 400 wide give x = 790, leaving 730 on either side.
    int x = (work.left + work.right - self->picture_width) / 2;
    int y = (work.top + work.bottom - self->picture_height) / 2;
    created = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "",
                              WS_POPUP | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS, x, y,
                              self->picture_width, self->picture_height, nullptr, nullptr, module,
                              nullptr);
  }
  // The window procedure stored the handle at the first message; a failed creation
  // leaves none behind.
  if (created == nullptr) self->window = nullptr;
  SetEvent(self->ready_event);
  if (created == nullptr) {
    UnregisterClassA(kClassName, module);
    return 0;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The object may be gone by now (its destructor gave up on this thread): self is not
  // touched past the loop.
  DestroyWindow(created);
  // A class cannot be unregistered while a window of it exists, hence the order.
  UnregisterClassA(kClassName, module);
  return 0;
}

LRESULT CALLBACK TSplashWindow::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  TSplashWindow* self = SplashWindow;
  if (self != nullptr && self->window == nullptr) self->window = hwnd;
  switch (message) {
    case WM_PAINT: {
      if (!GetUpdateRect(hwnd, nullptr, FALSE)) return 0;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (self != nullptr && self->picture != nullptr) {
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(memory, self->picture);
        BitBlt(dc, 0, 0, self->picture_width, self->picture_height, memory, 0, 0, SRCCOPY);
        // The picture must leave this DC before the DC goes: a bitmap fits in one DC at a time and
        // cannot be deleted while selected.
        SelectObject(memory, old);
        DeleteDC(memory);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claiming the background as erased avoids a flash before the picture is copied.
      return 1;
    case kSplashStep:
      if (self != nullptr && self->progress_position < self->progress_maximum) {
        ++self->progress_position;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case kSplashText:
      if (self != nullptr) {
        const char* text = reinterpret_cast<const char*>(lparam);
        // At most 1023 characters are kept, so for a text of 1500 the terminator lands on the last
        // index, 1023.
        size_t n = text != nullptr ? strnlen(text, sizeof(self->status_text) - 1) : 0;
        memcpy(self->status_text, text, n);
        self->status_text[n] = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case kSplashProgress:
      if (self != nullptr) {
        self->progress_position = int32_t(wparam);
        self->progress_maximum = int32_t(lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case kSplashBox: {
      // MB_TOPMOST alone is not honoured everywhere (Wine makes only system-modal boxes
      // topmost): the box is put on top as it is activated, in this thread's hook.
      HHOOK hook = SetWindowsHookExA(WH_CBT, TopmostBoxHook, nullptr, GetCurrentThreadId());
      const int answer = MessageBoxA(hwnd, reinterpret_cast<const char*>(lparam), kProductTitle,
                                     UINT(wparam) | MB_TOPMOST);
      if (hook != nullptr) UnhookWindowsHookEx(hook);
      return answer;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}
