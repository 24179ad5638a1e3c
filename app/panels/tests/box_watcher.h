// Message boxes seen from outside, as an operator meets them: a thread waits for the next
// system dialog of this process, reads its text and caption and presses one of its buttons.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/test_watch.h"

namespace panels_test {

class BoxWatcher {
 public:
  // Presses the button with the given id (IDOK, IDYES, IDNO, IDCANCEL) of the next box.
  explicit BoxWatcher(int answer) : answer_(answer) {
    thread_ = std::thread([this] { Run(); });
  }
  ~BoxWatcher() {
    stop_ = true;
    halvex_test::Join(thread_, "the message box watcher's thread");
  }
  // The text of the box; stops waiting for one. Empty when none came.
  std::string Text() {
    Finish();
    return text_;
  }
  std::string Caption() {
    Finish();
    return caption_;
  }
  // Whether a box has come and been answered; does not wait.
  bool Seen() const { return seen_.load(); }

 private:
  static BOOL CALLBACK Find(HWND w, LPARAM self) {
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
      *reinterpret_cast<HWND*>(self) = w;
      return FALSE;
    }
    return TRUE;
  }
  void Run() {
    const DWORD until = GetTickCount() + 8000;
    while (!stop_ && GetTickCount() < until) {
      HWND box = nullptr;
      EnumWindows(Find, LPARAM(&box));
      if (box) {
        char text[1024] = {}, caption[256] = {};
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        GetWindowTextA(box, caption, sizeof caption);
        text_ = text;
        caption_ = caption;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED), LPARAM(GetDlgItem(box, answer_)));
        done_ = true;
        seen_ = true;
        return;
      }
      Sleep(20);
    }
    done_ = true;
  }
  void Finish() {
    if (!done_) {
      stop_ = true;
      halvex_test::Join(thread_, "the message box watcher's thread");
      thread_ = std::thread([] {});
    }
  }
  int answer_;
  std::atomic<bool> stop_{false}, done_{false}, seen_{false};
  std::string text_, caption_;
  std::thread thread_;
};

}  // namespace panels_test
