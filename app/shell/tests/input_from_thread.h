// Real input sent from a thread other than the window's, which meanwhile runs a modal loop
// or belongs to another process: each step leaves the display and the window time to follow.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include "window_support.h"

namespace shell_test {

// A left click at a screen point.
inline void PressAt(POINT p) {
  ui::MouseTo(p.x, p.y);
  Sleep(150);
  ui::Button(true, true);
  Sleep(50);
  ui::Button(true, false);
}

// One key pressed and let go.
inline void TapKey(WORD vk) {
  ui::Key(vk, true);
  Sleep(40);
  ui::Key(vk, false);
  Sleep(120);
}

// Waits up to ms for a visible message box with the caption, closes it with OK and gives
// its text; empty when none came (or stop was set first).
inline std::string CloseBox(const char* caption, int ms, const std::atomic<bool>* stop = nullptr) {
  for (int waited = 0; waited < ms && !(stop != nullptr && stop->load()); waited += 25) {
    HWND box = FindWindowA("#32770", caption);
    if (box != nullptr && IsWindowVisible(box)) {
      char text[256] = {};
      GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(25);
  }
  return std::string();
}

}  // namespace shell_test
