// What the program runs and benches do to Halvex.exe from outside: find its windows, click
// by SendInput as a hand would, and end it by File > Exit.
#pragma once
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace program_driver {

// The demo receiver's stored settings, seeded before a start.
inline const wchar_t kReceiverKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";
inline const wchar_t kUiKey[] = L"Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  ";

inline void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

struct Find {
  DWORD pid;
  const char* cls;
  const char* title;
  bool enabled;
  HWND found;
};

inline BOOL CALLBACK FindWindowOf(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<Find*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[128] = {}, title[256] = {};
  GetClassNameA(w, cls, sizeof cls);
  GetWindowTextA(w, title, sizeof title);
  if (pid == f->pid && IsWindowVisible(w) && (!f->enabled || IsWindowEnabled(w)) &&
      (!f->cls || strcmp(cls, f->cls) == 0) && strcmp(title, f->title) == 0) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

// A shown top-level window of the process by class (null: any) and title; with `enabled`,
// only one that takes input.
inline HWND FindProcessWindow(DWORD pid, const char* cls, const char* title, bool enabled) {
  Find f = {pid, cls, title, enabled, nullptr};
  EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

inline void Send(DWORD flags, int x = 0, int y = 0) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.dx = x;
  in.mi.dy = y;
  SendInput(1, &in, sizeof in);
}

inline void ClickScreen(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
  Send(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x * 65535 / w, y * 65535 / h);
  Sleep(100);
  Send(MOUSEEVENTF_LEFTDOWN);
  Sleep(80);
  Send(MOUSEEVENTF_LEFTUP);
  Sleep(80);
}

inline void ClickClient(HWND w, int x, int y) {
  SetForegroundWindow(w);
  Sleep(100);
  POINT p = {x, y};
  ClientToScreen(w, &p);
  ClickScreen(p.x, p.y);
}

// File > Exit: the bar's first entry, its first item.
inline void FileExit(HWND main_window) {
  POINT origin = {0, 0};
  ClientToScreen(main_window, &origin);
  const int bar = GetSystemMetrics(SM_CYMENU);
  SetForegroundWindow(main_window);
  Sleep(100);
  ClickScreen(origin.x + 15, origin.y - bar / 2);
  Sleep(400);
  ClickScreen(origin.x + 25, origin.y + 10);
}

// File > Exit, then the time the process takes to end (at most 60 s) and its exit code,
// printed. True when it ended.
inline bool ExitAndReport(const PROCESS_INFORMATION& pi, HWND main_window) {
  FileExit(main_window);
  const DWORD start = GetTickCount();
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    printf("no exit within 60 s of File > Exit\n");
    return false;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("exit code %lu, %.2f s after File > Exit\n", code, (GetTickCount() - start) / 1000.0);
  return true;
}

}  // namespace program_driver
