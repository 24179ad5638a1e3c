// The splash window: the splash picture in the middle of the work area from the first
// start-up step until the main window is up. It lives on a thread of its own, so that it
// stays painted while the UI thread loads, and it carries the start-up failure boxes.
#pragma once
#include <windows.h>
#include <stdint.h>

// Private messages of the splash window.
enum : UINT {
  kSplashStep = WM_APP + 1000,      // position + 1 while below the maximum
  kSplashText = WM_APP + 1001,      // lParam: status text
  kSplashProgress = WM_APP + 1002,  // wParam: position, lParam: maximum
  kSplashBox = WM_APP + 1003,       // wParam: MB_ style, lParam: text; returns the result
};

inline constexpr int kSplashPictureId = 1900;

class TSplashWindow {
 public:
  TSplashWindow();
  ~TSplashWindow();
  TSplashWindow(const TSplashWindow&) = delete;
  TSplashWindow& operator=(const TSplashWindow&) = delete;

  // Returns once the window exists or could not be made; nothing while a thread runs.
  void Start();
  // A modal box over the splash window, shown by the splash thread; 0 without a window.
  int ShowError(const char* text);

  HWND Window() const { return window; }

  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  HANDLE ready_event = nullptr;
  HWND window = nullptr;
  bool shown = false;
  int32_t picture_width = 0;
  int32_t picture_height = 0;
  HBITMAP picture = nullptr;
  int32_t progress_position = 0;
  int32_t progress_maximum = 100;
  char status_text[1024];

 private:
  static DWORD WINAPI ThreadMain(void* record);
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// The record in use, reached by the window procedure; null when there is none.
extern TSplashWindow* SplashWindow;
