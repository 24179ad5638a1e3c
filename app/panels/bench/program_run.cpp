// Program run: Halvex.exe on the demo receiver with every channel on and expanded, its audio
// out and an RTP stream per channel to sockets of this program on 127.0.0.1. Driven by
// scripts/perf-run.sh, which reads the process's and its threads' CPU time from /proc
// between the "measure" and "done" lines printed here, and counts "Audio buffer dropped."
// in the program's debugger output. After the stretch it times commands an operator gives
// with every channel running: OK in the RTP settings, a channel's settings page shown for
// the first time, and a colour-scheme change.
//
//   program_run.exe <Halvex.exe> <seconds>
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "program_driver.h"

namespace {

constexpr int kAmChannels = 8, kFmChannels = 16, kStreams = kAmChannels + kFmChannels;
void SetString(const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD((wcslen(text) + 1) * 2));
  RegCloseKey(key);
}

// Receiver on, the stream record at 127.0.0.1 from `base` (the panel numbers the channels'
// ports from it, AM first), every channel on, expanded and streaming.
void Seed(uint16_t base) {
  program_driver::SetDword(program_driver::kReceiverKey, L"Power", 1);
  const std::wstring ui = program_driver::kUiKey;
  program_driver::SetDword(ui + L"\\RTP", L"Address", inet_addr("127.0.0.1"));
  program_driver::SetDword(ui + L"\\RTP", L"Port", base);
  program_driver::SetDword(ui + L"\\RTP", L"StreamingFormat", 0);
  // The dialog's Enable on: its OK then restarts every stream.
  program_driver::SetDword(ui + L"\\RTP", L"Enabled", 1);
  // No adapter: Wine ties a socket bound to an Ethernet adapter's address to that device,
  // and nothing it sends reaches 127.0.0.1.
  SetString(ui + L"\\RTP", L"Adapter", L"");
  for (int range = 0; range < 2; ++range) {
    const int count = range == 0 ? kAmChannels : kFmChannels;
    for (int k = 0; k < count; ++k) {
      const std::wstring channel = ui + (range == 0 ? L"\\AM" : L"\\FM") + L"\\Channel_" + std::to_wstring(k);
      program_driver::SetDword(channel, L"Enabled", 1);
      program_driver::SetDword(channel, L"Expanded", 1);
      program_driver::SetDword(channel + L"\\RTP", L"Enabled", 1);
    }
  }
}

// kStreams consecutive UDP ports on 127.0.0.1 that are free now.
bool BindSinks(std::vector<SOCKET>* sockets, uint16_t* base) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    int len = sizeof a;
    if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      closesocket(probe);
      return false;
    }
    closesocket(probe);
    const int first = ntohs(a.sin_port);
    if (first + kStreams > 65535) continue;
    std::vector<SOCKET> bound;
    for (int i = 0; i < kStreams; ++i) {
      SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
      a.sin_port = htons(uint16_t(first + i));
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        break;
      }
      u_long nonblocking = 1;
      ioctlsocket(s, FIONBIO, &nonblocking);
      bound.push_back(s);
    }
    if (int(bound.size()) == kStreams) {
      *sockets = bound;
      *base = uint16_t(first);
      return true;
    }
    for (SOCKET s : bound) closesocket(s);
  }
  return false;
}

HWND WaitForWindow(const PROCESS_INFORMATION& pi, const char* cls, const char* title) {
  for (int i = 0; i < 1200; ++i) {
    if (HWND found = program_driver::FindProcessWindow(pi.dwProcessId, cls, title, true)) return found;
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

void Key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
  Sleep(30);
}

BOOL CALLBACK CollectEdits(HWND w, LPARAM out) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (_stricmp(cls, "Edit") == 0 && IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}

// A left click at a screen point, held 80 ms; returns the moment of the release.
LARGE_INTEGER PressAndRelease(POINT at) {
  const int sw = GetSystemMetrics(SM_CXSCREEN) - 1, sh = GetSystemMetrics(SM_CYSCREEN) - 1;
  program_driver::Send(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at.x * 65535 / sw, at.y * 65535 / sh);
  Sleep(100);
  program_driver::Send(MOUSEEVENTF_LEFTDOWN);
  Sleep(80);
  LARGE_INTEGER t0;
  QueryPerformanceCounter(&t0);
  program_driver::Send(MOUSEEVENTF_LEFTUP);
  return t0;
}

// Options > RTP Streaming, a new port typed over, OK: the milliseconds from the click on OK
// until the program's UI thread answers again, with every stream running; -1 when the
// dialog did not come or go.
double TimeRtpOk(const PROCESS_INFORMATION& pi, HWND main_window, unsigned port) {
  POINT origin = {0, 0};
  ClientToScreen(main_window, &origin);
  const int bar = GetSystemMetrics(SM_CYMENU);
  SetForegroundWindow(main_window);
  Sleep(100);
  // "Options", the bar's second entry; from its end: RTP Streaming, separator, Restore
  // factory defaults.
  program_driver::ClickScreen(origin.x + 52, origin.y - bar / 2);
  Sleep(500);
  Key(VK_UP);
  Key(VK_UP);
  Key(VK_RETURN);
  HWND dialog = nullptr;
  for (int i = 0; i < 200 && !dialog; ++i) {
    dialog = program_driver::FindProcessWindow(pi.dwProcessId, nullptr, "RTP Settings", true);
    Sleep(50);
  }
  if (!dialog) {
    Key(VK_ESCAPE);
    Key(VK_ESCAPE);
    return -1;
  }
  Sleep(300);
  std::vector<HWND> edits;
  EnumChildWindows(dialog, CollectEdits, reinterpret_cast<LPARAM>(&edits));
  std::sort(edits.begin(), edits.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  if (edits.size() < 2) return -1;
  RECT r;
  GetClientRect(edits[1], &r);
  program_driver::ClickClient(edits[1], r.right / 2, r.bottom / 2);
  Key(VK_END);
  for (int i = 0; i < 8; ++i) Key(VK_BACK);
  for (char c : std::to_string(port)) Key(WORD(c));
  Sleep(200);
  // OK sits 83 pixels left of Cancel, whose right edge is 15 in from the dialog's.
  RECT dc;
  GetClientRect(dialog, &dc);
  POINT ok = {dc.right - 15 - 80 - 83 + 40, dc.bottom - 15 - 9};
  ClientToScreen(dialog, &ok);
  LARGE_INTEGER f, t1;
  QueryPerformanceFrequency(&f);
  const LARGE_INTEGER t0 = PressAndRelease(ok);
  for (int i = 0; i < 20000 && IsWindow(dialog); ++i) Sleep(1);
  if (IsWindow(dialog)) return -1;
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(main_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
  QueryPerformanceCounter(&t1);
  return double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(f.QuadPart);
}

// A channel panel: a window at least 300 wide and taller than its header, with an edit of
// the header (19 high, 4 from its top) among its own children.
struct Panel {
  HWND found = nullptr;
  RECT r = {};
};

bool HasHeaderEdit(HWND panel) {
  for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    RECT r;
    GetWindowRect(c, &r);
    POINT top = {r.left, r.top};
    ScreenToClient(panel, &top);
    if (_stricmp(cls, "Edit") == 0 && IsWindowVisible(c) && top.y >= 3 && top.y <= 5 && r.bottom - r.top <= 21)
      return true;
  }
  return false;
}

BOOL CALLBACK FindPanel(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<Panel*>(p);
  RECT r;
  GetWindowRect(w, &r);
  if (!IsWindowVisible(w) || r.right - r.left < 300 || r.bottom - r.top <= 27 || !HasHeaderEdit(w)) return TRUE;
  if (!f->found || r.top < f->r.top || (r.top == f->r.top && r.left < f->r.left)) {
    f->found = w;
    f->r = r;
  }
  return TRUE;
}

// The system edits among the panel's own children.
int EditsOf(HWND panel) {
  int edits = 0;
  for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    edits += _stricmp(cls, "Edit") == 0;
  }
  return edits;
}

// The first channel panel's Settings tab (the fourth of the tabs, 50 wide, 3 apart, below
// the 19-pixel header row at 4, 4), clicked for the first time with every channel running:
// the milliseconds from the release until the UI thread answers after making the page.
void TimeFirstSettings(HWND main_window) {
  Panel f;
  EnumChildWindows(main_window, FindPanel, reinterpret_cast<LPARAM>(&f));
  if (!f.found) {
    printf("settings page: no expanded channel panel found\n");
    return;
  }
  const int before = EditsOf(f.found);
  SetForegroundWindow(main_window);
  Sleep(100);
  POINT at = {4 + 3 * (50 + 3) + 25, 4 + 19 + 3 + 19 / 2};
  ClientToScreen(f.found, &at);
  LARGE_INTEGER fq, t1;
  QueryPerformanceFrequency(&fq);
  const LARGE_INTEGER t0 = PressAndRelease(at);
  int after = before;
  for (int i = 0; i < 5000 && after == before; ++i) {
    Sleep(1);
    after = EditsOf(f.found);
  }
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(main_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
  QueryPerformanceCounter(&t1);
  if (after == before) {
    printf("settings page: no page made within 5 s of the click\n");
    return;
  }
  after = EditsOf(f.found);
  printf("settings page, first show with every channel running: %.0f ms until the UI thread answers (%d edits made)\n",
         double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(fq.QuadPart), after - before);
}

BOOL CALLBACK CountMenus(HWND w, LPARAM p) {
  auto* c = reinterpret_cast<std::pair<DWORD, int>*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (pid == c->first && IsWindowVisible(w) && strcmp(cls, "#32768") == 0) ++c->second;
  return TRUE;
}

// The process's popup menus shown (Wine shows each as a "#32768" window) reach `n`.
bool WaitForMenus(DWORD pid, int n) {
  for (int i = 0; i < 200; ++i) {
    std::pair<DWORD, int> c(pid, 0);
    EnumWindows(CountMenus, reinterpret_cast<LPARAM>(&c));
    if (c.second == n) return true;
    Sleep(25);
  }
  return false;
}

// Options > Color Scheme, the list's entry `entry` (0: "Blue (default)", then the Defs
// folder's schemes by name) taken with Enter: the milliseconds from the Enter until the UI
// thread has answered twice, once past the menu's end and once past the command it posted.
double TimeSchemeChange(const PROCESS_INFORMATION& pi, HWND main_window, int entry) {
  SetForegroundWindow(main_window);
  Sleep(150);
  Key(VK_F10);
  Key(VK_RIGHT);
  Key(VK_DOWN);
  if (!WaitForMenus(pi.dwProcessId, 1)) return -1;
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RIGHT);
  if (!WaitForMenus(pi.dwProcessId, 2)) return -1;
  for (int i = 0; i < entry; ++i) Key(VK_DOWN);
  Sleep(200);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = VK_RETURN;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  SendInput(2, in, sizeof in[0]);
  if (!WaitForMenus(pi.dwProcessId, 0)) return -1;
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(main_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
  SendMessageTimeoutA(main_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
  QueryPerformanceCounter(&t1);
  return double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: program_run.exe <Halvex.exe> <seconds>\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string exe = argv[1];
  const int seconds = atoi(argv[2]);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  std::vector<SOCKET> sinks;
  uint16_t base = 0;
  if (!BindSinks(&sinks, &base)) {
    fprintf(stderr, "no %d free consecutive UDP ports\n", kStreams);
    return 1;
  }
  Seed(base);

  std::atomic<bool> counting{false}, stop{false};
  std::vector<std::atomic<long>> packets(kStreams);
  std::thread receiver([&] {
    char buf[2048];
    while (!stop) {
      fd_set set;
      FD_ZERO(&set);
      for (SOCKET s : sinks) FD_SET(s, &set);
      timeval tv = {0, 100000};
      if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
      for (int i = 0; i < kStreams; ++i)
        while (recv(sinks[i], buf, sizeof buf, 0) > 0)
          if (counting) ++packets[i];
    }
  });

  const std::string folder = exe.substr(0, exe.find_last_of("\\/"));
  std::string line = "\"" + exe + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
    fprintf(stderr, "Halvex.exe did not start\n");
    return 1;
  }
  int rc = 1;
  // No card: the selection window's "Run in demo mode" (client 74..174, 221..240).
  HWND select = WaitForWindow(pi, nullptr, "Corvalen Halvex");
  HWND main_window = nullptr;
  if (select) {
    Sleep(300);
    program_driver::ClickClient(select, 124, 230);
    main_window = WaitForWindow(pi, "Corvalen_Halvex", "Corvalen Halvex - DEMO");
  }
  if (!main_window) {
    fprintf(stderr, "no main window on the demo receiver\n");
  } else {
    ShowWindow(main_window, SW_MAXIMIZE);
    // Channels start, streams open and the displays reach their rates.
    Sleep(10000);
    counting = true;
    printf("measure\n");
    Sleep(DWORD(seconds) * 1000);
    counting = false;
    printf("done\n");
    long total = 0, silent = 0;
    for (int i = 0; i < kStreams; ++i) {
      total += packets[i];
      if (packets[i] == 0) ++silent;
    }
    printf("rtp packets: %ld on %d ports from %u (%d silent)\n", total, kStreams, base, int(silent));
    for (int i = 0; i < kStreams; ++i) printf("  port %u: %ld\n", unsigned(base + i), long(packets[i]));
    // Every stream's port changes: the command that restarts all 24 senders.
    for (int round = 0; round < 3; ++round) {
      const double ms = TimeRtpOk(pi, main_window, unsigned(base) + 100u * unsigned(round + 1));
      printf("RTP settings OK with %d streams: %.0f ms until the UI thread answers\n", kStreams, ms);
      Sleep(1000);
    }
    TimeFirstSettings(main_window);
    Sleep(1000);
    // To "Night" and back to the default, the command that recolours every window.
    for (int entry : {3, 0}) {
      printf("scheme change to entry %d with every channel running: %.0f ms until the UI thread answers\n", entry,
             TimeSchemeChange(pi, main_window, entry));
      Sleep(1000);
    }
    if (program_driver::ExitAndReport(pi, main_window)) rc = 0;
  }
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  stop = true;
  receiver.join();
  for (SOCKET s : sinks) closesocket(s);
  return rc;
}
