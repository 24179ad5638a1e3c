// Helpers of the themed-controls tests: fresh folders, windows found by title, and Wine's
// reg tool as the second reader of the registry.
#pragma once
#include <windows.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_timer.h"
#include "support/screenshot.h"

namespace ctl_test {

// Steps run one after the other by a timer inside whatever message loop runs (a pop-up's
// own loop included); a step returns false to be tried again at the next tick. A step may
// pump messages itself: the timer does not enter the steps again meanwhile.
class Script {
 public:
  void Add(std::function<bool()> step) { steps_.push_back(std::move(step)); }
  void Start(UINT ms = 40) {
    timer_.Bind<&Script::Tick>(this);
    timer_.Start(ms);
  }
  bool Done() const { return done_ >= steps_.size(); }
  size_t Steps() const { return done_; }

 private:
  void Tick(CtbTimer* t) {
    if (Done()) return t->Stop();
    // A step that pumps messages itself sees the timer again: that tick is not a step.
    if (running_) return;
    running_ = true;
    const bool finished = steps_[done_]();
    running_ = false;
    if (finished) ++done_;
  }
  std::vector<std::function<bool()>> steps_;
  size_t done_ = 0;
  bool running_ = false;
  CtbTimer timer_;
};

// Keys into the queue, unpumped: the loop that runs reads them.
inline void PressKey(WORD vk) {
  INPUT in[2] = {};
  for (INPUT& i : in) {
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = WORD(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  }
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// Pixels of a screen rectangle as the display shows them, read back through the screen's
// device context (used while a pop-up holds the pointer, which keeps ImageMagick's import
// off the display), kept as a PNG under build/screenshots when asked.
class ScreenArea {
 public:
  explicit ScreenArea(const RECT& r)
      : width_(r.right - r.left), height_(r.bottom - r.top) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, width_, height_);
    old_ = SelectObject(dc_, bitmap_);
    BitBlt(dc_, 0, 0, width_, height_, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
  }
  ~ScreenArea() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  ScreenArea(const ScreenArea&) = delete;
  ScreenArea& operator=(const ScreenArea&) = delete;
  COLORREF Pixel(int x, int y) const { return GetPixel(dc_, x, y); }
  bool Save(const char* name) { return halvex_test::SaveBitmapPng(dc_, width_, height_, name); }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

inline void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA e;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = e.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + "\\");
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &e));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// An empty folder of the test's own under the temporary folder, ending with a separator.
inline std::string TempFolder(const char* name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + "halvex_ctl_" + name + "\\";
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

inline std::string ReadWholeFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(h);
  return text;
}

inline bool WriteWholeFile(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = ::WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) &&
                  put == text.size();
  CloseHandle(h);
  return ok;
}

// A visible top-level window of this process with that title (and class when given).
inline HWND FindProcessWindow(const char* title, const char* window_class = nullptr) {
  struct Search {
    const char* title;
    const char* cls;
    HWND found;
  } s = {title, window_class, nullptr};
  struct Walk {
    static BOOL CALLBACK Visit(HWND w, LPARAM p) {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
        char text[256] = "", cls[256] = "";
        GetWindowTextA(w, text, sizeof text);
        GetClassNameA(w, cls, sizeof cls);
        if (strcmp(text, s->title) != 0) return TRUE;
        if (s->cls && strcmp(cls, s->cls) != 0) return TRUE;
        s->found = w;
        return FALSE;
    }
  };
  EnumWindows(&Walk::Visit, LPARAM(&s));
  return s.found;
}

}  // namespace ctl_test
