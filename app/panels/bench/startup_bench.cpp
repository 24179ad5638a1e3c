// Start-up bench: Halvex.exe on the demo receiver, from the click on "Run in demo mode" to
// the first complete paint of the receiver (the main window and every visible window in it
// shown with nothing left to paint), the number of windows it made, and the time File > Exit
// takes. Driven by scripts/startup-bench.sh.
//
//   startup_bench.exe <Halvex.exe> <channels on: 0 or 24>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "program_driver.h"

namespace {

const wchar_t kReceiverKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";
const wchar_t kUiKey[] = L"Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  ";

void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Receiver on and every channel of both ranges on.
void SeedChannels() {
  SetDword(kReceiverKey, L"Power", 1);
  for (int range = 0; range < 2; ++range) {
    const int count = range == 0 ? 8 : 16;
    for (int k = 0; k < count; ++k)
      SetDword(std::wstring(kUiKey) + (range == 0 ? L"\\AM" : L"\\FM") + L"\\Channel_" + std::to_wstring(k),
               L"Enabled", 1);
  }
}

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

// A visible window counts as painted once it has been seen with nothing left to paint: the
// displays mark themselves again at every frame, so none stays clean for long.
struct Census {
  int all = 0;
  int visible = 0;
  int unpainted = 0;
  std::set<HWND>* painted = nullptr;
};

void Look(HWND w, Census* c) {
  if (!IsWindowVisible(w)) return;
  ++c->visible;
  if (c->painted->count(w)) return;
  if (GetUpdateRect(w, nullptr, FALSE))
    ++c->unpainted;
  else
    c->painted->insert(w);
}

BOOL CALLBACK CountChild(HWND w, LPARAM p) {
  auto* c = reinterpret_cast<Census*>(p);
  ++c->all;
  Look(w, c);
  return TRUE;
}

Census Count(HWND main_window, std::set<HWND>* painted) {
  Census c;
  c.painted = painted;
  EnumChildWindows(main_window, CountChild, reinterpret_cast<LPARAM>(&c));
  Look(main_window, &c);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: startup_bench.exe <Halvex.exe> <channels on: 0 or 24>\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string exe = argv[1];
  if (atoi(argv[2]) > 0) SeedChannels();
  const std::string folder = exe.substr(0, exe.find_last_of("\\/"));
  std::string line = "\"" + exe + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const double started = Now();
  if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
    fprintf(stderr, "Halvex.exe did not start\n");
    return 1;
  }
  int rc = 1;
  HWND select = nullptr;
  for (int i = 0; i < 1200 && !select; ++i) {
    select = program_driver::FindProcessWindow(pi.dwProcessId, nullptr, "Corvalen Halvex", false);
    if (!select && WaitForSingleObject(pi.hProcess, 25) == WAIT_OBJECT_0) break;
  }
  HWND main_window = nullptr;
  if (select) {
    printf("selection window after %.2f s\n", Now() - started);
    // Shown with nothing left to paint, so the click lands on a drawn button.
    for (int i = 0; i < 200 && GetUpdateRect(select, nullptr, FALSE); ++i) Sleep(10);
    Sleep(200);
    // "Run in demo mode": client 74..174, 221..240.
    program_driver::ClickClient(select, 124, 230);
    const double click = Now();
    double shown = 0;
    Census last;
    std::set<HWND> painted;
    int quiet = 0;
    for (int i = 0; i < 12000; ++i) {
      if (!main_window) {
        main_window = program_driver::FindProcessWindow(pi.dwProcessId, "Corvalen_Halvex", "Corvalen Halvex - DEMO", false);
        if (main_window) shown = Now();
      }
      if (main_window) {
        const Census c = Count(main_window, &painted);
        // Complete: every visible window painted once, and the window count steady for 100 ms.
        quiet = c.unpainted == 0 && c.all == last.all ? quiet + 1 : 0;
        last = c;
        if (quiet >= 20) break;
      }
      if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;
    }
    if (main_window) {
      // The steady stretch is not part of the start.
      const double painted = Now() - 0.1;
      printf("main window shown %.2f s after the click\n", shown - click);
      printf("receiver painted %.2f s after the click\n", painted - click);
      printf("windows in the main window: %d (%d visible)\n", last.all, last.visible);
    }
  }
  if (!main_window) {
    fprintf(stderr, "no main window on the demo receiver\n");
  } else {
    Sleep(2000);
    if (program_driver::ExitAndReport(pi, main_window)) rc = 0;
  }
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return rc;
}
