// The real Halvex.exe started in a program folder of its own and driven as the operator
// drives it: its windows found by class and title, clicks and keys by SendInput, its menus
// walked with the keyboard.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input_from_thread.h"
#include "support/program_process.h"
#include "support/screenshot.h"
#include "window_support.h"

namespace program_test {

// The program in its own Wine process. A run whose Wine output shows a crash fails,
// whatever its exit code.
struct Running {
  halvex_test::ProgramProcess process;
  PROCESS_INFORMATION& pi = process.pi;
  bool started = false;
  // `folder` ends with a backslash; `environment` is added to the program's.
  explicit Running(const std::string& folder, const std::string& environment = "") {
    started = process.Start(folder + "Halvex.exe", "", folder, environment);
  }
  ~Running() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    process.Wait(10000);
    const std::vector<std::string> faults = process.Faults();
    EXPECT_TRUE(faults.empty()) << "Wine's output of Halvex.exe:\n" << halvex_test::JoinLines(faults);
  }
  // The exit code, or -1 when the program did not end in time. An end that takes more than
  // 5 s leaves the stacks of the process's threads in the test's output.
  int Wait(DWORD ms = 20000) {
    if (ms <= 5000) return process.Wait(ms);
    int code = process.Wait(5000);
    if (code != -1) return code;
    const std::string stacks = process.ThreadStacks();
    if (!stacks.empty()) printf("Halvex.exe has not ended after 5 s; its threads:\n%s\n", stacks.c_str());
    return process.Wait(ms - 5000);
  }
};

struct Search {
  DWORD pid;
  std::string cls, title;
  HWND found = nullptr;
  bool hidden_too = false;  // also a window made but not shown yet
};

inline BOOL CALLBACK SearchWindows(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != s->pid || (!s->hidden_too && !IsWindowVisible(w))) return TRUE;
  char cls[128] = {}, title[256] = {};
  GetClassNameA(w, cls, sizeof(cls));
  GetWindowTextA(w, title, sizeof(title));
  if ((s->cls.empty() || s->cls == cls) && (s->title.empty() || s->title == title)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

inline BOOL CALLBACK ListShown(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != s->pid || !IsWindowVisible(w)) return TRUE;
  char cls[128] = {}, title[256] = {};
  GetClassNameA(w, cls, sizeof(cls));
  GetWindowTextA(w, title, sizeof(title));
  s->title += std::string("[") + cls + " \"" + title + "\"" + (IsWindowEnabled(w) ? "" : " disabled") + "] ";
  return TRUE;
}

// The visible top-level windows of the process, for a failure's message.
inline std::string ShownWindows(const Running& r) {
  Search s{r.pi.dwProcessId, "", ""};
  EnumWindows(ListShown, reinterpret_cast<LPARAM>(&s));
  return s.title;
}

// A visible top-level window of the process, by class and title (empty: any).
inline HWND WaitForWindow(const Running& r, const std::string& cls, const std::string& title, DWORD ms = 20000) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    Search s{r.pi.dwProcessId, cls, title};
    EnumWindows(SearchWindows, reinterpret_cast<LPARAM>(&s));
    if (s.found != nullptr && IsWindowEnabled(s.found)) {
      Sleep(200);
      return s.found;
    }
    if (WaitForSingleObject(r.pi.hProcess, 0) == WAIT_OBJECT_0) return nullptr;
    Sleep(50);
  }
  return nullptr;
}

inline void ClickClient(HWND w, int x, int y) {
  SetForegroundWindow(w);
  Sleep(100);
  POINT p = {x, y};
  ClientToScreen(w, &p);
  ui::MouseTo(p.x, p.y);
  Sleep(80);
  ui::Button(true, true);
  Sleep(80);
  ui::Button(true, false);
  Sleep(80);
}

inline std::string BoxText(HWND box) {
  char text[512] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
  return text;
}

inline void PressEnter(HWND w) {
  SetForegroundWindow(w);
  Sleep(100);
  ui::Key(VK_RETURN, true);
  Sleep(40);
  ui::Key(VK_RETURN, false);
}

// The menu bar in screen coordinates: one menu line right above the client area.
inline RECT MenuBarOf(HWND w) {
  RECT client;
  GetClientRect(w, &client);
  POINT origin = {0, 0};
  ClientToScreen(w, &origin);
  return {origin.x, origin.y - GetSystemMetrics(SM_CYMENU), origin.x + client.right, origin.y};
}

inline BOOL CALLBACK FindShownMenu(HWND w, LPARAM found) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof(cls));
  if (strcmp(cls, "#32768") == 0 && IsWindowVisible(w)) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

// A popup menu is open on the display.
inline bool MenuShown() {
  bool found = false;
  EnumWindows(FindShownMenu, reinterpret_cast<LPARAM>(&found));
  return found;
}

// File > Exit with the mouse: "File" is the bar's first entry, "Exit" the first item of
// its menu, right below the bar.
inline void ExitByMenu(HWND main) {
  RECT bar = MenuBarOf(main);
  // The menu opens when the program gets to it: on a loaded machine later than any pause,
  // and a click that came before the window was ready to take it is clicked again.
  for (int attempt = 0; attempt < 3 && !MenuShown(); ++attempt) {
    SetForegroundWindow(main);
    Sleep(100);
    ui::MouseTo(bar.left + 15, (bar.top + bar.bottom) / 2);
    Sleep(80);
    ui::Button(true, true);
    Sleep(80);
    ui::Button(true, false);
    for (int i = 0; i < 100 && !MenuShown(); ++i) Sleep(50);
  }
  Sleep(100);
  ui::MouseTo(bar.left + 25, bar.bottom + 10);
  Sleep(80);
  ui::Button(true, true);
  Sleep(80);
  ui::Button(true, false);
}

// The selection window's "Run in demo mode" button: client (74..174, 221..240).
constexpr int kDemoX = 124, kDemoY = 230;

// "Run in demo mode" in the selection window: the main window on the demo receiver.
inline HWND OpenDemo(const Running& program) {
  HWND select = WaitForWindow(program, "", "Corvalen Halvex");
  if (select == nullptr) return nullptr;
  ClickClient(select, kDemoX, kDemoY);
  return WaitForWindow(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO");
}

struct MenuCount {
  DWORD pid;
  int n = 0;
};

inline BOOL CALLBACK CountMenus(HWND w, LPARAM p) {
  auto* c = reinterpret_cast<MenuCount*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof(cls));
  if (pid == c->pid && IsWindowVisible(w) && strcmp(cls, "#32768") == 0) ++c->n;
  return TRUE;
}

// The visible popup menus of the process (Wine shows each as a "#32768" window).
inline int OpenMenus(const Running& r) {
  MenuCount c{r.pi.dwProcessId};
  EnumWindows(CountMenus, reinterpret_cast<LPARAM>(&c));
  return c.n;
}

inline bool WaitForMenus(const Running& r, int n) {
  for (int i = 0; i < 200; ++i) {
    if (OpenMenus(r) == n) return true;
    Sleep(25);
  }
  return false;
}

// Pixels of the client area in one colour.
inline int CountInClient(const halvex_test::RootScreenshot& shot, HWND w, COLORREF colour) {
  RECT client;
  GetClientRect(w, &client);
  POINT origin = {0, 0};
  ClientToScreen(w, &origin);
  int n = 0;
  for (int y = 0; y < client.bottom; ++y)
    for (int x = 0; x < client.right; ++x)
      if (shot.Pixel(origin.x + x, origin.y + y) == colour) ++n;
  return n;
}

// Child windows of the receiver panel at least `min_height` high: the two range panels.
inline std::vector<HWND> RangePanels(HWND main) {
  std::vector<HWND> found;
  HWND panel = GetWindow(main, GW_CHILD);
  for (HWND c = GetWindow(panel, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    if (r.bottom - r.top > 300) found.push_back(c);
  }
  std::sort(found.begin(), found.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return found;
}

// Waits for a condition, at most `ms` milliseconds.
template <class Done>
inline bool WaitFor(Done done, DWORD ms = 10000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
  return true;
}

inline void Tap(WORD key) {
  ui::Key(key, true);
  Sleep(40);
  ui::Key(key, false);
  Sleep(150);
}

// Digits and dots by their keys.
inline void TypeDigits(const char* digits) {
  for (const char* d = digits; *d; ++d) Tap(*d == '.' ? WORD(VK_OEM_PERIOD) : WORD(*d));
}

inline BOOL CALLBACK CollectEdits(HWND w, LPARAM out) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (_stricmp(cls, "Edit") == 0 && IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}

// The visible system edits inside a window, top to bottom and left to right.
inline std::vector<HWND> EditsOf(HWND parent) {
  std::vector<HWND> edits;
  EnumChildWindows(parent, CollectEdits, reinterpret_cast<LPARAM>(&edits));
  std::sort(edits.begin(), edits.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  return edits;
}

inline std::string TextOf(HWND w) {
  char text[128] = {};
  SendMessageA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// A click at a point of a window's client area, the window left where it is in the z-order.
inline void ClickAt(HWND w, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(w, &p);
  ui::MouseTo(p.x, p.y);
  Sleep(100);
  ui::Button(true, true);
  Sleep(80);
  ui::Button(true, false);
  Sleep(300);
}

inline BOOL CALLBACK FindRecorderPanel(HWND w, LPARAM out) {
  RECT r;
  GetClientRect(w, &r);
  if (IsWindowVisible(w) && r.bottom == 59 && r.right > 300) {
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
  }
  return TRUE;
}

// The shown recorder panel of a channel panel: its child window 59 pixels high.
inline HWND RecorderPanelOf(HWND channel_panel) {
  HWND found = nullptr;
  EnumChildWindows(channel_panel, FindRecorderPanel, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A channel panel's REC button (25 x 19, left of the tool column's 19-pixel button at the
// right edge, in the page row of the expanded panel), in the panel's client coordinates.
inline POINT RecButtonOf(HWND channel_panel) {
  RECT r;
  GetClientRect(channel_panel, &r);
  return {r.right - 4 - 19 - 3 - 12, 4 + 19 + 3 + 9};
}

// A channel panel's RTP button (20 x 19), 6 pixels right of its bandwidth edit, the second
// edit of the panel's top row; in the panel's client coordinates.
inline POINT RtpButtonOf(HWND channel_panel) {
  std::vector<HWND> edits = EditsOf(channel_panel);
  if (edits.size() < 2) return {-1, -1};
  RECT bw;
  GetWindowRect(edits[1], &bw);
  MapWindowPoints(nullptr, channel_panel, reinterpret_cast<POINT*>(&bw), 2);
  return {bw.right + 6 + 10, bw.top + 9};
}

}  // namespace program_test
