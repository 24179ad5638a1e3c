// The watchdog and the check after each case of every test program (test_watch.h).
//
// Under Wine the stacks come from Wine's debugger, attached for a moment to this process and
// to the programs it started; frames it cannot name (our binaries carry no debug
// information) are named here from the binary's own symbol table. On the host they
// come from gdb. What a case leaves behind is known from the calls that make it: the test
// program's and its libraries' imports of the thread, timer and hook functions are pointed
// at recorders here, and windows are those of the program's own classes (or dialogs).
#include "support/test_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cxxabi.h>
#include <pthread.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace halvex_test {
namespace {

double EnvSeconds(const char* name, double fallback) {
  const char* v = std::getenv(name);
  const double s = v != nullptr ? std::atof(v) : 0.0;
  return s > 0 ? s : fallback;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Seconds(double ms) {
  char text[32];
  snprintf(text, sizeof text, "%.0f s", ms / 1000.0);
  return text;
}

std::string RunningCase() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "(no case)";
}

std::atomic<bool> ending{false};

[[noreturn]] void EndProgram() {
  fflush(stdout);
  fflush(stderr);
#ifdef _WIN32
  // ExitProcess would wait for the loader lock a stuck thread may hold.
  TerminateProcess(GetCurrentProcess(), 1);
#endif
  _exit(1);
}

#ifdef _WIN32

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of("\\/") + 1); }

std::string ProgramPath() {
  char self[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  return self;
}

// ---- names for the frames Wine's debugger leaves unnamed, from the COFF symbol table ----

std::string Demangle(std::string raw) {
#ifndef _WIN64
  if (!raw.empty() && raw[0] == '_') raw.erase(0, 1);  // the 32-bit ABI's leading underscore
#endif
  if (raw.compare(0, 2, "_Z") == 0) {
    int status = 0;
    if (char* d = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status)) {
      std::string r(d);
      free(d);
      return r;
    }
    return raw;
  }
  const size_t at = raw.find('@');  // a stdcall function's argument size
  return at == std::string::npos ? raw : raw.substr(0, at);
}

struct Symbols {
  std::vector<std::pair<uint32_t, std::string>> table;  // address in the image, name
};

template <class T>
T Read(const std::string& f, size_t at) {
  T v{};
  if (at + sizeof(T) <= f.size()) memcpy(&v, f.data() + at, sizeof(T));
  return v;
}

Symbols LoadSymbols(const std::string& path) {
  Symbols s;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  std::string f;
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(h, &size) && size.QuadPart < (1LL << 31)) {
    f.resize(size_t(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(h, f.data(), DWORD(f.size()), &got, nullptr) || got != f.size()) f.clear();
  }
  CloseHandle(h);
  const uint32_t pe = Read<uint32_t>(f, 0x3c);
  if (f.size() < 64 || Read<uint32_t>(f, pe) != 0x00004550) return s;
  const size_t fh = pe + 4;
  const uint16_t sections = Read<uint16_t>(f, fh + 2);
  const uint32_t symbols_at = Read<uint32_t>(f, fh + 8), count = Read<uint32_t>(f, fh + 12);
  const uint16_t optional = Read<uint16_t>(f, fh + 16);
  const size_t sh = fh + 20 + optional;
  if (symbols_at == 0 || count == 0) return s;
  const size_t strings = symbols_at + size_t(count) * 18;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = symbols_at + size_t(i) * 18;
    if (e + 18 > f.size()) break;
    const uint32_t value = Read<uint32_t>(f, e + 8);
    const int16_t section = Read<int16_t>(f, e + 12);
    const uint16_t type = Read<uint16_t>(f, e + 14);
    const uint8_t kind = Read<uint8_t>(f, e + 16), aux = Read<uint8_t>(f, e + 17);
    i += aux;
    if ((type & 0x30) != 0x20 || (kind != 2 && kind != 3) || section <= 0 || section > sections) continue;
    std::string name;
    if (Read<uint32_t>(f, e) == 0) {
      const size_t at = strings + Read<uint32_t>(f, e + 4);
      if (at < f.size()) name = f.c_str() + at;
    } else {
      name.assign(f.data() + e, strnlen(f.data() + e, 8));
    }
    const uint32_t base = Read<uint32_t>(f, sh + size_t(section - 1) * 40 + 12);
    s.table.emplace_back(base + value, name);
  }
  std::sort(s.table.begin(), s.table.end());
  return s;
}

// "function+0x12" for an address in the image, empty when no symbol is below it.
std::string Lookup(const Symbols& s, uint32_t offset) {
  const auto& t = s.table;
  auto it = std::upper_bound(t.begin(), t.end(), std::make_pair(offset, std::string("\xff")));
  if (it == t.begin()) return std::string();
  --it;
  char off[24];
  snprintf(off, sizeof off, "+0x%x", unsigned(offset - it->first));
  return Demangle(it->second) + off;
}

// "app_panels_test.exe: function+0x12" for an address of this process.
std::string NameAddress(const void* address) {
  HMODULE m = nullptr;
  char path[MAX_PATH * 2] = {};
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &m) ||
      GetModuleFileNameA(m, path, sizeof path) == 0)
    return "no module";
  const std::string file = path;
  const std::string name = Lookup(LoadSymbols(file),
                                  uint32_t(static_cast<const BYTE*>(address) - reinterpret_cast<const BYTE*>(m)));
  return file.substr(file.find_last_of("\\/") + 1) + (name.empty() ? "" : ": " + name);
}

// The file of a module a frame names: one of this process, else a program beside this one
// (a Halvex.exe the test started).
std::string ModuleFile(const std::string& name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    MODULEENTRY32 e = {};
    e.dwSize = sizeof e;
    for (BOOL more = Module32First(snap, &e); more; more = Module32Next(snap, &e)) {
      std::string m = Lower(e.szModule);
      m = m.substr(0, m.find_last_of('.'));
      if (m == Lower(name)) {
        CloseHandle(snap);
        return e.szExePath;
      }
    }
    CloseHandle(snap);
  }
  for (const char* ext : {".exe", ".dll"}) {
    const std::string p = Folder(ProgramPath()) + name + ext;
    if (GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES) return p;
  }
  return std::string();
}

// "  3 0x00418388 in app_panels_test (+0x18388) (0x0069fe88)" gets the function's name.
std::string NameFrames(const std::string& text) {
  std::map<std::string, Symbols> cache;
  std::string named;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t in = line.find(" in "), plus = line.find(" (+0x");
    if (in != std::string::npos && plus != std::string::npos && plus > in + 4) {
      const std::string module = line.substr(in + 4, plus - in - 4);
      const uint32_t offset = uint32_t(strtoul(line.c_str() + plus + 5, nullptr, 16));
      auto found = cache.find(module);
      if (found == cache.end()) {
        const std::string file = ModuleFile(module);
        found = cache.emplace(module, file.empty() ? Symbols() : LoadSymbols(file)).first;
      }
      const std::string name = Lookup(found->second, offset);
      if (!name.empty()) line += "  " + name;
    }
    named += line + "\n";
  }
  return named;
}

// This process and the programs it started, with their threads.
struct Traced {
  DWORD pid;
  std::string exe;
  std::vector<DWORD> threads;
};

std::vector<Traced> TracedProcesses() {
  std::vector<Traced> all;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return all;
  PROCESSENTRY32 p = {};
  p.dwSize = sizeof p;
  for (BOOL more = Process32First(snap, &p); more; more = Process32Next(snap, &p))
    if (p.th32ProcessID == GetCurrentProcessId() || p.th32ParentProcessID == GetCurrentProcessId())
      all.push_back({p.th32ProcessID, p.szExeFile, {}});
  THREADENTRY32 t = {};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    for (Traced& a : all)
      if (a.pid == t.th32OwnerProcessID) a.threads.push_back(t.th32ThreadID);
  CloseHandle(snap);
  return all;
}

// Wine's debugger attached to each traced process in turn, one backtrace for each of its
// threads; each answer is "Backtrace:" and its frames, or a line that the thread is gone.
std::string DebuggerStacks() {
  const std::vector<Traced> traced = TracedProcesses();
  std::string commands;
  char line[64];
  for (const Traced& t : traced) {
    snprintf(line, sizeof line, "attach 0x%lx\n", t.pid);
    commands += line;
    for (DWORD id : t.threads) {
      snprintf(line, sizeof line, "bt 0x%lx\n", id);
      commands += line;
    }
    commands += "detach\n";
  }
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "halvex_stacks_" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(GetTickCount()) + ".txt";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (out == INVALID_HANDLE_VALUE) return "no stacks: no file for the debugger's output\n";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  std::string command = "winedbg --command \"" + commands + "\"";
  PROCESS_INFORMATION pi = {};
  std::string said;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 1);
      said = "(the debugger did not end within 120 s)\n";
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    said = "no stacks: Wine's debugger did not start (" + std::to_string(GetLastError()) + ")\n";
  }
  CloseHandle(out);
  std::string text;
  HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(in);
  }
  // The answers in the order asked, each under a heading of its thread.
  std::vector<std::pair<const Traced*, DWORD>> asked;
  for (const Traced& t : traced)
    for (DWORD id : t.threads) asked.emplace_back(&t, id);
  std::string kept;
  size_t next = 0, at = 0;
  bool in_block = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const bool gone = l.compare(0, 18, "Unknown thread id ") == 0;
    if ((l == "Backtrace:" || gone) && next < asked.size()) {
      const auto& [process, id] = asked[next++];
      snprintf(line, sizeof line, "thread %04lx in process %04lx", id, process->pid);
      kept += "\nBacktracing for " + std::string(line) + " (" + process->exe + "):" +
              (id == GetCurrentThreadId() ? "  <- the thread printing these stacks" : "") + "\n";
      in_block = !gone;
      if (gone) kept += "  (ended meanwhile)\n";
      continue;
    }
    // The debugger's note of where it stopped each process says nothing here.
    if (in_block && l.compare(0, 2, "0x") != 0) kept += l + "\n";
  }
  return said + NameFrames(kept);
}

#endif  // _WIN32

}  // namespace

void PrintThreadStacks() {
#ifdef _WIN32
  const std::string stacks = DebuggerStacks();
  fputs(stacks.c_str(), stderr);
#else
  // gdb attaches from a child: allowed to trace this process whatever ptrace_scope says.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  char line[200];
  snprintf(line, sizeof line, "timeout 120 gdb -p %d -batch -nx -ex 'thread apply all bt 30' 1>&2", int(getpid()));
  if (system(line) != 0) fprintf(stderr, "no stacks: gdb failed\n");
#endif
  fflush(stderr);
}

[[noreturn]] void Stuck(const std::string& what) {
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the first one ends the program
  }
  const std::string running = RunningCase();
  ADD_FAILURE() << what;
  fprintf(stderr, "\n[  STUCK   ] %s: %s; every thread's stack:\n", running.c_str(), what.c_str());
  PrintThreadStacks();
  fprintf(stderr, "[  STUCK   ] %s: the program ends here\n", running.c_str());
  EndProgram();
}

void Join(std::thread& t, const std::string& what, unsigned limit_ms) {
  if (!t.joinable()) return;
#ifdef _WIN32
  HANDLE h = static_cast<HANDLE>(pthread_gethandle(t.native_handle()));
  if (h != nullptr && WaitForSingleObject(h, limit_ms) != WAIT_OBJECT_0)
    Stuck(what + " did not end within " + Seconds(limit_ms));
  t.join();
#else
  timespec until = {};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += limit_ms / 1000;
  until.tv_nsec += long(limit_ms % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  const int r = pthread_timedjoin_np(t.native_handle(), nullptr, &until);
  if (r == ETIMEDOUT) Stuck(what + " did not end within " + Seconds(limit_ms));
  // Joined here: the object no longer owns a thread (its destructor would end the program).
  new (&t) std::thread();
#endif
}

#ifdef _WIN32
void WaitFor(HANDLE h, const std::string& what, DWORD limit_ms) {
  if (WaitForSingleObject(h, limit_ms) != WAIT_OBJECT_0) Stuck(what + " did not come within " + Seconds(limit_ms));
}

#endif

namespace {

// ---- what a case leaves behind ----

#ifdef _WIN32

// Who made what is made now: the running case, or its test suite between its cases (its
// SetUpTestSuite), or 0, the program (static objects, global environments).
std::atomic<int> owner{0};
SRWLOCK book_lock = SRWLOCK_INIT;

struct Timer {
  DWORD thread;
  UINT ms;
  int owner;
};
struct Hook {
  int kind;
  DWORD thread;
  int owner;
};
struct Thread {
  HANDLE handle;
  DWORD id;
  int owner;
};
std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
std::map<HHOOK, Hook> hooks;
std::vector<Thread> threads;

struct Book {
  Book() { AcquireSRWLockExclusive(&book_lock); }
  ~Book() { ReleaseSRWLockExclusive(&book_lock); }
};

using SetTimerFn = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
using KillTimerFn = BOOL(WINAPI*)(HWND, UINT_PTR);
using SetHookAFn = HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD);
using UnhookFn = BOOL(WINAPI*)(HHOOK);
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
using BeginThreadExFn = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                            unsigned*);
using LoadLibraryAFn = HMODULE(WINAPI*)(LPCSTR);
using LoadLibraryWFn = HMODULE(WINAPI*)(LPCWSTR);
using LoadLibraryExAFn = HMODULE(WINAPI*)(LPCSTR, HANDLE, DWORD);
using LoadLibraryExWFn = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);

struct Originals {
  SetTimerFn set_timer;
  KillTimerFn kill_timer;
  SetHookAFn set_hook_a, set_hook_w;
  UnhookFn unhook;
  CreateThreadFn create_thread;
  BeginThreadExFn begin_thread_ex;
  LoadLibraryAFn load_a;
  LoadLibraryWFn load_w;
  LoadLibraryExAFn load_ex_a;
  LoadLibraryExWFn load_ex_w;
} real;

void Note(HANDLE h) {
  HANDLE mine = nullptr;
  if (h == nullptr || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &mine, SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0))
    return;
  Book b;
  threads.push_back({mine, GetThreadId(mine), owner.load()});
}

UINT_PTR WINAPI RecordSetTimer(HWND w, UINT_PTR id, UINT ms, TIMERPROC f) {
  const UINT_PTR r = real.set_timer(w, id, ms, f);
  if (r != 0) {
    Book b;
    timers[{w, w != nullptr ? id : r}] = {GetCurrentThreadId(), ms, owner.load()};
  }
  return r;
}
BOOL WINAPI RecordKillTimer(HWND w, UINT_PTR id) {
  {
    Book b;
    timers.erase({w, id});
  }
  return real.kill_timer(w, id);
}
HHOOK RecordHook(HHOOK h, int kind, DWORD thread) {
  if (h != nullptr) {
    Book b;
    hooks[h] = {kind, thread != 0 ? thread : GetCurrentThreadId(), owner.load()};
  }
  return h;
}
HHOOK WINAPI RecordSetHookA(int kind, HOOKPROC f, HINSTANCE m, DWORD thread) {
  return RecordHook(real.set_hook_a(kind, f, m, thread), kind, thread);
}
HHOOK WINAPI RecordSetHookW(int kind, HOOKPROC f, HINSTANCE m, DWORD thread) {
  return RecordHook(real.set_hook_w(kind, f, m, thread), kind, thread);
}
BOOL WINAPI RecordUnhook(HHOOK h) {
  {
    Book b;
    hooks.erase(h);
  }
  return real.unhook(h);
}
HANDLE WINAPI RecordCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE f, LPVOID arg,
                                 DWORD flags, LPDWORD id) {
  HANDLE h = real.create_thread(sa, stack, f, arg, flags, id);
  Note(h);
  return h;
}
uintptr_t __cdecl RecordBeginThreadEx(void* sa, unsigned stack, unsigned(__stdcall* f)(void*), void* arg,
                                      unsigned flags, unsigned* id) {
  const uintptr_t h = real.begin_thread_ex(sa, stack, f, arg, flags, id);
  Note(reinterpret_cast<HANDLE>(h));
  return h;
}
void Loaded(HMODULE m);
HMODULE WINAPI RecordLoadA(LPCSTR n) {
  HMODULE m = real.load_a(n);
  Loaded(m);
  return m;
}
HMODULE WINAPI RecordLoadW(LPCWSTR n) {
  HMODULE m = real.load_w(n);
  Loaded(m);
  return m;
}
HMODULE WINAPI RecordLoadExA(LPCSTR n, HANDLE f, DWORD flags) {
  HMODULE m = real.load_ex_a(n, f, flags);
  Loaded(m);
  return m;
}
HMODULE WINAPI RecordLoadExW(LPCWSTR n, HANDLE f, DWORD flags) {
  HMODULE m = real.load_ex_w(n, f, flags);
  Loaded(m);
  return m;
}

struct Redirect {
  const char* dll;
  const char* name;
  void* to;
};
const Redirect redirects[] = {
    {"user32.dll", "SetTimer", reinterpret_cast<void*>(RecordSetTimer)},
    {"user32.dll", "KillTimer", reinterpret_cast<void*>(RecordKillTimer)},
    {"user32.dll", "SetWindowsHookExA", reinterpret_cast<void*>(RecordSetHookA)},
    {"user32.dll", "SetWindowsHookExW", reinterpret_cast<void*>(RecordSetHookW)},
    {"user32.dll", "UnhookWindowsHookEx", reinterpret_cast<void*>(RecordUnhook)},
    {"kernel32.dll", "CreateThread", reinterpret_cast<void*>(RecordCreateThread)},
    {"msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(RecordBeginThreadEx)},
    {"kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(RecordLoadA)},
    {"kernel32.dll", "LoadLibraryW", reinterpret_cast<void*>(RecordLoadW)},
    {"kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(RecordLoadExA)},
    {"kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*>(RecordLoadExW)},
};

void PointImports(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    const char* dll = reinterpret_cast<const char*>(base + d->Name);
    if (d->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* fn = reinterpret_cast<const char*>(
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
      for (const Redirect& r : redirects) {
        if (_stricmp(dll, r.dll) != 0 || strcmp(fn, r.name) != 0) continue;
        DWORD was = 0;
        if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) {
          slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.to);
          VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
        }
      }
    }
  }
}

std::set<HMODULE> pointed, seen;  // ours, and every module listed so far
SRWLOCK pointed_lock = SRWLOCK_INIT;

// The program and the libraries beside it (the receiver and wave libraries).
void PatchOwnModules() {
  const std::string folder = Lower(Folder(ProgramPath()));
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  AcquireSRWLockExclusive(&pointed_lock);
  MODULEENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL more = Module32First(snap, &e); more; more = Module32Next(snap, &e)) {
    seen.insert(e.hModule);
    if (Lower(Folder(e.szExePath)) != folder || pointed.count(e.hModule)) continue;
    pointed.insert(e.hModule);
    PointImports(e.hModule);
  }
  ReleaseSRWLockExclusive(&pointed_lock);
  CloseHandle(snap);
}

bool OwnModule(HMODULE m) {
  AcquireSRWLockShared(&pointed_lock);
  const bool own = pointed.count(m) != 0;
  ReleaseSRWLockShared(&pointed_lock);
  return own;
}

// A library loaded for the first time may be one of ours, and bring more of ours with it
// (a module list costs milliseconds under Wine: only then).
void Loaded(HMODULE m) {
  if (m == nullptr) return;
  AcquireSRWLockShared(&pointed_lock);
  const bool known = seen.count(m) != 0;
  ReleaseSRWLockShared(&pointed_lock);
  if (!known) PatchOwnModules();
}

void StartRecording() {
  HMODULE user = GetModuleHandleA("user32.dll"), kernel = GetModuleHandleA("kernel32.dll"),
          crt = GetModuleHandleA("msvcrt.dll");
  real.set_timer = reinterpret_cast<SetTimerFn>(reinterpret_cast<void*>(GetProcAddress(user, "SetTimer")));
  real.kill_timer = reinterpret_cast<KillTimerFn>(reinterpret_cast<void*>(GetProcAddress(user, "KillTimer")));
  real.set_hook_a = reinterpret_cast<SetHookAFn>(reinterpret_cast<void*>(GetProcAddress(user, "SetWindowsHookExA")));
  real.set_hook_w = reinterpret_cast<SetHookAFn>(reinterpret_cast<void*>(GetProcAddress(user, "SetWindowsHookExW")));
  real.unhook = reinterpret_cast<UnhookFn>(reinterpret_cast<void*>(GetProcAddress(user, "UnhookWindowsHookEx")));
  real.create_thread =
      reinterpret_cast<CreateThreadFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreateThread")));
  real.begin_thread_ex =
      reinterpret_cast<BeginThreadExFn>(reinterpret_cast<void*>(GetProcAddress(crt, "_beginthreadex")));
  real.load_a = reinterpret_cast<LoadLibraryAFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryA")));
  real.load_w = reinterpret_cast<LoadLibraryWFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryW")));
  real.load_ex_a =
      reinterpret_cast<LoadLibraryExAFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryExA")));
  real.load_ex_w =
      reinterpret_cast<LoadLibraryExWFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "LoadLibraryExW")));
  if (!real.set_timer || !real.kill_timer || !real.set_hook_a || !real.set_hook_w || !real.unhook ||
      !real.create_thread || !real.begin_thread_ex || !real.load_a || !real.load_w || !real.load_ex_a ||
      !real.load_ex_w) {
    fprintf(stderr, "test_watch: a system function is missing; nothing is recorded\n");
    return;
  }
  PatchOwnModules();
}

// The windows of this process that its own code made: of a class the program or its
// libraries registered, or a dialog (a message box).
std::set<HWND> OwnWindows() {
  struct Walk {
    static BOOL CALLBACK Each(HWND w, LPARAM p) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != GetCurrentProcessId()) return TRUE;
      char name[64] = {};
      GetClassNameA(w, name, sizeof name);
      if (strcmp(name, "#32770") == 0 ||
          OwnModule(reinterpret_cast<HMODULE>(GetClassLongPtrA(w, GCLP_HMODULE))))
        reinterpret_cast<std::set<HWND>*>(p)->insert(w);
      return TRUE;
    }
  };
  std::set<HWND> all;
  EnumWindows(Walk::Each, reinterpret_cast<LPARAM>(&all));
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
       w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr))
    Walk::Each(w, reinterpret_cast<LPARAM>(&all));
  return all;
}

std::string Describe(HWND w) {
  char name[64] = {}, caption[96] = {};
  GetClassNameA(w, name, sizeof name);
  GetWindowTextA(w, caption, sizeof caption);
  char text[256];
  snprintf(text, sizeof text, "a window (class \"%s\", caption \"%s\", %s, of thread %lu)", name, caption,
           IsWindowVisible(w) ? "shown" : "hidden", GetWindowThreadProcessId(w, nullptr));
  return text;
}

#else  // the host

std::set<long> Tasks() {
  std::set<long> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(atol(e->d_name));
    closedir(d);
  }
  return ids;
}

std::string TaskName(long id) {
  char path[64], name[64] = {};
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", id);
  if (FILE* f = fopen(path, "r")) {
    if (fgets(name, sizeof name, f) == nullptr) name[0] = 0;
    fclose(f);
  }
  std::string n = name;
  while (!n.empty() && n.back() == '\n') n.pop_back();
  return n;
}

#endif

#ifdef _WIN32
// A crash: every thread's stack with its names, before Wine's debugger reports the crash
// (the crashing thread's frames unnamed) and ends the process.
LPTOP_LEVEL_EXCEPTION_FILTER crt_filter = nullptr;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  // The C runtime's filter first: it hands signals (a floating-point trap, say) to their handlers.
  if (crt_filter != nullptr) {
    const LONG r = crt_filter(e);
    if (r != EXCEPTION_CONTINUE_SEARCH) return r;
  }
  if (!ending.exchange(true)) {
    const std::string running = RunningCase();
    fflush(stdout);
    fprintf(stderr, "\n[  CRASH   ] %s: exception %08lx at %p (%s) on thread %lu; every thread's stack:\n",
            running.c_str(), e->ExceptionRecord->ExceptionCode, e->ExceptionRecord->ExceptionAddress,
            NameAddress(e->ExceptionRecord->ExceptionAddress).c_str(), GetCurrentThreadId());
    PrintThreadStacks();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// ---- the listener ----

// What the program keeps for its whole run by design (ProgramWide).
std::vector<ProgramWideParts>& ProgramWideFunctions() {
  static std::vector<ProgramWideParts> all;
  return all;
}

ProgramWide AskProgramWide() {
  ProgramWide kept;
  for (ProgramWideParts f : ProgramWideFunctions()) f(kept);
  return kept;
}

template <class T, class U>
bool Holds(const std::vector<T>& list, const U& v) {
  return std::find(list.begin(), list.end(), T(v)) != list.end();
}

// The watchdog's view, kept apart from the listener: GoogleTest deletes its listeners at the
// program's end, while the watchdog thread may still look.
struct Clock {
  std::mutex lock;
  std::string case_name;
  std::atomic<int64_t> case_started_ms{0};
  std::atomic<bool> stop{false};
  int64_t program_started_ms = 0;
  double case_limit_ms = 120000, program_limit_ms = 0;
};

// Never freed: see Clock (held here, it stays reachable for the leak checker).
Clock* TheClock() {
  static Clock* const c = new Clock;
  return c;
}

void Guard(Clock* c) {
  while (!c->stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int64_t now = NowMs(), started = c->case_started_ms.load();
    std::string why;
    if (started != 0 && now - started > c->case_limit_ms) {
      why = "still running after " + Seconds(double(now - started)) + ", the limit of a case";
    } else if (c->program_limit_ms > 0 && now - c->program_started_ms > c->program_limit_ms) {
      why = "the program still runs after " + Seconds(double(now - c->program_started_ms)) +
            ", near CTest's limit of it";
    } else {
      continue;
    }
    if (c->stop.load() || ending.exchange(true)) return;
    std::string name;
    {
      std::lock_guard<std::mutex> hold(c->lock);
      name = c->case_name.empty() ? "(between cases)" : c->case_name;
    }
    fflush(stdout);
    fprintf(stderr, "\n[  HUNG    ] %s: %s; every thread's stack:\n", name.c_str(), why.c_str());
    PrintThreadStacks();
    fprintf(stderr, "[  HUNG    ] %s: the program ends here\n", name.c_str());
    EndProgram();
  }
}

// What was there when an owner (a case, a suite) began, to tell what it made.
struct Before {
#ifdef _WIN32
  std::set<HWND> windows;
#else
  std::set<long> tasks;
#endif
};

Before Look() {
  Before b;
#ifdef _WIN32
  b.windows = OwnWindows();
#else
  b.tasks = Tasks();
#endif
  return b;
}

// What a thread told to end may take to be gone, on a loaded machine.
constexpr int kGraceMs = 5000;

// What `who` (a case or a suite) made and left: threads still running after a moment,
// windows, timers of the thread, hooks. Timers and hooks of this thread go here, so that they
// cannot reach into what runs next.
std::vector<std::string> LeftBy(int who, const Before& before, bool* threads_left) {
  std::vector<std::string> left;
  const ProgramWide kept = AskProgramWide();
#ifdef _WIN32
  const DWORD until = GetTickCount() + kGraceMs;
  std::vector<Thread> mine;
  {
    Book b;
    for (auto it = threads.begin(); it != threads.end();) {
      if (WaitForSingleObject(it->handle, 0) == WAIT_OBJECT_0) {
        CloseHandle(it->handle);
        it = threads.erase(it);
      } else {
        if (it->owner == who && !Holds(kept.threads, it->id)) mine.push_back(*it);
        ++it;
      }
    }
  }
  for (const Thread& t : mine) {
    const DWORD now = GetTickCount();
    if (WaitForSingleObject(t.handle, now < until ? until - now : 0) != WAIT_OBJECT_0) {
      left.push_back("a thread (id " + std::to_string(t.id) + ") that is still running");
      *threads_left = true;
    }
  }
  for (HWND w : OwnWindows())
    if (!before.windows.count(w) && !Holds(kept.windows, w)) left.push_back(Describe(w));
  std::vector<std::pair<HWND, UINT_PTR>> kill;
  std::vector<HHOOK> unhook;
  {
    Book b;
    for (auto it = timers.begin(); it != timers.end();) {
      // A window's timer is its window's: it goes with it, and a window left is named above.
      if (it->first.first != nullptr) {
        it = IsWindow(it->first.first) ? std::next(it) : timers.erase(it);
        continue;
      }
      if (it->second.owner == who) {
        left.push_back("a timer (id " + std::to_string(it->first.second) + ", every " +
                       std::to_string(it->second.ms) + " ms, of thread " + std::to_string(it->second.thread) + ")");
        if (it->second.thread == GetCurrentThreadId()) kill.push_back(it->first);
      }
      ++it;
    }
    for (auto& h : hooks)
      if (h.second.owner == who) {
        left.push_back("a hook (kind " + std::to_string(h.second.kind) + ", of thread " +
                       std::to_string(h.second.thread) + ")");
        if (h.second.thread == GetCurrentThreadId()) unhook.push_back(h.first);
      }
  }
  for (auto& k : kill) RecordKillTimer(k.first, k.second);
  for (HHOOK h : unhook) RecordUnhook(h);
#else
  (void)who;
  const int64_t until = NowMs() + kGraceMs;
  auto fresh = [&](const std::set<long>& now) {
    std::vector<long> ids;
    for (long id : now)
      if (!before.tasks.count(id) && !Holds(kept.threads, (unsigned long)id)) ids.push_back(id);
    return ids;
  };
  std::vector<long> ids = fresh(Tasks());
  while (!ids.empty() && NowMs() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ids = fresh(Tasks());
  }
  for (long id : ids) {
    left.push_back("a thread (task " + std::to_string(id) + ", \"" + TaskName(id) + "\") that is still running");
    *threads_left = true;
  }
#endif
  return left;
}

bool suite_keeps_state = false;

class Watch : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    {
      // GoogleTest watches each thread that first uses its per-thread state with a thread of
      // its own: the main thread's is started here, before any case.
      ::testing::ScopedTrace first(__FILE__, __LINE__, "");
    }
    clock_->program_started_ms = NowMs();
    clock_->case_limit_ms = EnvSeconds("HALVEX_CASE_LIMIT", 120) * 1000;
    const double timeout = EnvSeconds("HALVEX_TEST_TIMEOUT", 0);
    clock_->program_limit_ms = timeout > 0 ? std::max(timeout - 30, timeout * 0.8) * 1000 : 0;
    // Started before the recording: the watchdog is no case's thread.
    guard_ = std::thread(Guard, clock_);
#ifdef _WIN32
    crt_filter = SetUnhandledExceptionFilter(ReportCrash);
    StartRecording();
#endif
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    clock_->stop = true;
    if (guard_.joinable()) guard_.join();
  }

  void OnTestSuiteStart(const ::testing::TestSuite&) override {
    suite_keeps_state = false;
    Begin(&suite_, &suite_before_);
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    {
      std::lock_guard<std::mutex> hold(clock_->lock);
      clock_->case_name = std::string(info.test_suite_name()) + "." + info.name();
    }
    clock_->case_started_ms = NowMs();
    if (!suite_keeps_state) Begin(&case_, &case_before_);
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    {
      std::lock_guard<std::mutex> hold(clock_->lock);
      clock_->case_name.clear();
    }
    clock_->case_started_ms = 0;
    if (suite_keeps_state) return;
    bool threads_left = false;
    const std::vector<std::string> left = LeftBy(case_, case_before_, &threads_left);
#ifdef _WIN32
    owner = suite_;
#endif
    if (left.empty()) return;
    ADD_FAILURE_AT(info.file(), info.line()) << "the case left behind:" << Lines(left);
    if (threads_left) PrintThreadStacks();
  }

  // A suite that keeps its state across its cases (made in SetUpTestSuite, or on first use
  // in a case) answers for it here, after its TearDownTestSuite.
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    bool threads_left = false;
    const std::vector<std::string> left = LeftBy(suite_, suite_before_, &threads_left);
#ifdef _WIN32
    owner = 0;
#endif
    suite_keeps_state = false;
    if (left.empty()) return;
    ADD_FAILURE() << "the test suite " << suite.name() << " left behind:" << Lines(left);
    if (threads_left) PrintThreadStacks();
  }

 private:
  void Begin(int* who, Before* before) {
    *who = ++owners_;
#ifdef _WIN32
    *before = Look();
    owner = *who;
#else
    *before = Look();
#endif
  }
  static std::string Lines(const std::vector<std::string>& left) {
    std::string all;
    for (const std::string& l : left) all += "\n  " + l;
    return all;
  }

  Clock* const clock_ = TheClock();
  std::thread guard_;
  int owners_ = 0, suite_ = 0, case_ = 0;
  Before suite_before_, case_before_;
};

}  // namespace

bool AddProgramWide(ProgramWideParts f) {
  ProgramWideFunctions().push_back(f);
  return true;
}

void KeepsStateAcrossCases() { suite_keeps_state = true; }

unsigned long ThisThread() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  return (unsigned long)gettid();
#endif
}

namespace {

// Listed with GoogleTest before main runs: every program gets it, whatever its main.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watch);
  return true;
}();

}  // namespace
}  // namespace halvex_test
