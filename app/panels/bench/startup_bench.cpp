// Start-up bench: Halvex.exe on the demo receiver, from the click on "Run in demo mode" to
// the first complete paint of the receiver (the main window and every visible window in it
// shown with nothing left to paint), the number of windows it made, the time from a click on
// the first channel's expand button to that panel painted whole, and the time File > Exit
// takes. Driven by scripts/startup-bench.sh.
//
//   startup_bench.exe <Halvex.exe> <channels on: 0 or 24> [<program switch>]
//   startup_bench.exe <Halvex.exe> session <seconds> [dialogs] [help | help-open] [activity]
//                     [record] [<program switch>]
//
// A session: the first AM channel on, expanded, with its recorder shown; the dialogs of
// the menus opened and closed once each (with "dialogs"), the help viewer opened and
// closed (with "help", or left open with "help-open"), both ranges in their activity
// display (with "activity"), the channel recording (with "record"), then the program left
// running for the seconds given before File >
// Exit. A switch such as /l goes to the program.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "program_driver.h"

namespace {

// Receiver on and every channel of both ranges on.
void SeedChannels() {
  program_driver::SetDword(program_driver::kReceiverKey, L"Power", 1);
  for (int range = 0; range < 2; ++range) {
    const int count = range == 0 ? 8 : 16;
    for (int k = 0; k < count; ++k)
      program_driver::SetDword(std::wstring(program_driver::kUiKey) + (range == 0 ? L"\\AM" : L"\\FM") + L"\\Channel_" + std::to_wstring(k),
               L"Enabled", 1);
  }
}

// Receiver on and the first AM channel on, expanded, with its recorder shown.
void SeedSession(bool activity) {
  program_driver::SetDword(program_driver::kReceiverKey, L"Power", 1);
  if (activity)
    for (const wchar_t* range : {L"\\AM", L"\\FM"})
      program_driver::SetDword(std::wstring(program_driver::kUiKey) + range, L"SpectrumMode", 2);
  const std::wstring channel = std::wstring(program_driver::kUiKey) + L"\\AM\\Channel_0";
  program_driver::SetDword(channel, L"Enabled", 1);
  program_driver::SetDword(channel, L"Expanded", 1);
  program_driver::SetDword(channel + L"\\Recorder", L"Visible", 1);
}

void Tap(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
  Sleep(150);
}

struct Foreground {
  DWORD pid;
  HWND main;
  HWND found = nullptr;
};

BOOL CALLBACK FindOtherTop(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<Foreground*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == f->pid && w != f->main && IsWindowVisible(w) && (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

// A captioned top-level window of the process other than the main window, within 10 s.
HWND WaitForDialog(DWORD pid, HWND main_window) {
  for (int i = 0; i < 200; ++i) {
    Foreground f = {pid, main_window};
    EnumWindows(FindOtherTop, reinterpret_cast<LPARAM>(&f));
    if (f.found) return f.found;
    Sleep(50);
  }
  return nullptr;
}

// Opens each dialog of the menus by the keyboard and closes it again, as an operator
// looking around does.
void OpenDialogs(const PROCESS_INFORMATION& pi, HWND main_window, bool help, bool help_open) {
  struct Dialog {
    const char* name;
    std::vector<WORD> keys;
  } dialogs[] = {
      {"keyboard shortcuts", {VK_F10, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}},
      {"RTP streaming", {VK_F10, VK_RIGHT, VK_DOWN, VK_UP, VK_UP, VK_RETURN}},
      {"about", {VK_F10, VK_LEFT, VK_DOWN, VK_UP, VK_RETURN}},
  };
  for (const Dialog& d : dialogs) {
    SetForegroundWindow(main_window);
    Sleep(300);
    for (WORD k : d.keys) Tap(k);
    HWND w = WaitForDialog(pi.dwProcessId, main_window);
    printf("%s: %s\n", d.name, w ? "opened" : "did not open");
    if (!w) continue;
    Sleep(1000);
    PostMessageA(w, WM_CLOSE, 0, 0);
    Sleep(500);
  }
  if (help) {
    SetForegroundWindow(main_window);
    Sleep(300);
    Tap(VK_F1);
    HWND w = WaitForDialog(pi.dwProcessId, main_window);
    printf("help viewer: %s%s\n", w ? "opened" : "did not open", help_open ? ", left open" : "");
    if (w && !help_open) {
      Sleep(2000);
      PostMessageA(w, WM_CLOSE, 0, 0);
      Sleep(500);
    }
  }
}

struct RecorderSearch {
  HWND found = nullptr;
};

BOOL CALLBACK FindRecorder(HWND w, LPARAM p) {
  RECT r;
  GetWindowRect(w, &r);
  if (IsWindowVisible(w) && r.bottom - r.top == 59 && r.right - r.left > 300) {
    reinterpret_cast<RecorderSearch*>(p)->found = w;
    return FALSE;
  }
  return TRUE;
}

// Clicks the record button of the shown recorder panel (the fourth of the first row, 9
// pixels in from its corner).
bool StartRecording(HWND main_window) {
  RecorderSearch s;
  EnumChildWindows(main_window, FindRecorder, reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  program_driver::ClickClient(s.found, 9 + 63 + 9, 9 + 9);
  return true;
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

// Waits until every visible window under `top` has been painted once and the window count
// has stayed so for 100 ms; returns the time the steady stretch began (0: not within 60 s).
// A census of some hundred windows takes tens of milliseconds itself, so the stretch is
// timed by the clock, not counted in polls.
double WaitPainted(HWND top, HANDLE process, int* windows, int* visible) {
  std::set<HWND> painted;
  Census last;
  double steady = 0;
  const double start = Now();
  while (Now() - start < 60) {
    const Census c = Count(top, &painted);
    const double now = Now();
    // A window with its redraw off reports itself hidden: not painted yet.
    if (IsWindowVisible(top) && c.unpainted == 0 && c.all == last.all) {
      if (steady == 0) steady = now;
      if (now - steady >= 0.1) break;
    } else {
      steady = 0;
    }
    last = c;
    if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0) return 0;
  }
  *windows = last.all;
  *visible = last.visible;
  return steady;
}

// The first collapsed channel panel of the AM range: the topmost-left window 27 pixels high
// whose child count shows the panel's header (the frequency, bandwidth and volume windows).
struct Collapsed {
  HWND found = nullptr;
  RECT r = {};
};

BOOL CALLBACK FindCollapsed(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<Collapsed*>(p);
  RECT r;
  GetWindowRect(w, &r);
  if (!IsWindowVisible(w) || r.bottom - r.top != 27 || r.right - r.left < 300 || !GetWindow(w, GW_CHILD))
    return TRUE;
  if (!f->found || r.top < f->r.top || (r.top == f->r.top && r.left < f->r.left)) {
    f->found = w;
    f->r = r;
  }
  return TRUE;
}

// Clicks the expand button of the first channel panel (19 pixels square, 4 from the top and
// right edges) and times it to the panel painted whole at its expanded height.
void TimeFirstExpand(HWND main_window, HANDLE process) {
  Collapsed f;
  EnumChildWindows(main_window, FindCollapsed, reinterpret_cast<LPARAM>(&f));
  if (!f.found) {
    printf("first expand: no collapsed channel panel found\n");
    return;
  }
  RECT client;
  GetClientRect(f.found, &client);
  program_driver::ClickClient(f.found, client.right - 4 - 19 / 2, 4 + 19 / 2);
  // ClickClient holds the button 80 ms and waits 80 ms after the release.
  const double click = Now() - 0.08;
  double grown = 0;
  while (Now() - click < 10) {
    RECT r;
    GetWindowRect(f.found, &r);
    if (r.bottom - r.top > 27) {
      grown = Now();
      break;
    }
    if (WaitForSingleObject(process, 2) == WAIT_OBJECT_0) return;
  }
  if (grown == 0) {
    printf("first expand: the panel did not grow within 10 s\n");
    return;
  }
  int windows = 0, visible = 0;
  const double painted = WaitPainted(f.found, process, &windows, &visible);
  printf("first expand: painted %.3f s after the click (%d windows in the panel, %d visible)\n",
         painted - click, windows, visible);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: startup_bench.exe <Halvex.exe> <channels on: 0 or 24>\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string exe = argv[1];
  const bool session = strcmp(argv[2], "session") == 0;
  int session_seconds = 0;
  bool dialogs = false, help = false, help_open = false, activity = false, record = false;
  std::string program_switch;
  if (session) {
    session_seconds = argc > 3 ? atoi(argv[3]) : 60;
    for (int i = 4; i < argc; ++i) {
      if (strcmp(argv[i], "dialogs") == 0) dialogs = true;
      else if (strcmp(argv[i], "help") == 0) help = true;
      else if (strcmp(argv[i], "help-open") == 0) help = help_open = true;
      else if (strcmp(argv[i], "activity") == 0) activity = true;
      else if (strcmp(argv[i], "record") == 0) record = true;
      else program_switch = argv[i];
    }
    SeedSession(activity);
  } else {
    if (atoi(argv[2]) > 0) SeedChannels();
    if (argc > 3) program_switch = argv[3];
  }
  const std::string folder = exe.substr(0, exe.find_last_of("\\/"));
  std::string line = "\"" + exe + "\"" + (program_switch.empty() ? "" : " " + program_switch);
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
    for (int i = 0; i < 12000 && !main_window; ++i) {
      main_window = program_driver::FindProcessWindow(pi.dwProcessId, "Corvalen_Halvex", "Corvalen Halvex - DEMO", false);
      if (main_window) shown = Now();
      else if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;
    }
    if (main_window) {
      // Complete: every visible window painted once, and the window count steady for 100 ms;
      // the steady stretch is not part of the start.
      int windows = 0, visible = 0;
      const double painted = WaitPainted(main_window, pi.hProcess, &windows, &visible);
      printf("main window shown %.2f s after the click\n", shown - click);
      if (painted > 0) printf("receiver painted %.2f s after the click\n", painted - click);
      else printf("receiver not painted whole within 60 s\n");
      printf("windows in the main window: %d (%d visible)\n", windows, visible);
      Sleep(500);
      if (session) {
        if (dialogs || help) OpenDialogs(pi, main_window, help, help_open);
        if (record) printf("recording: %s\n", StartRecording(main_window) ? "started" : "no recorder panel found");
        printf("running for %d s\n", session_seconds);
        Sleep(DWORD(session_seconds) * 1000);
      } else {
        TimeFirstExpand(main_window, pi.hProcess);
      }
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
