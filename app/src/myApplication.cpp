/*
 * Sets up and tears down the program-wide application object and provides the command line,
 * message loop and trace log that go with it. Construction reads the switches first, because they
 * decide whether a log file and a profiler are created; it then finds the module, allocates the
 * thunk memory and registers the window class. Destruction undoes this and closes the log last. A
 * quit request is remembered in the application object, so that nested loops which swallow WM_QUIT
 * can pass it on to the loop outside them.
 */
#include "myApplication.h"

#include <shlobj.h>

#include <stdio.h>
#include <string.h>

#include "myFile.h"
#include "myModal.h"
#include "myProfiler.h"
#include "myThunk.h"

namespace {
// The application's trace flags outlive it for the lock's statistics at process exit.
uint32_t application_flags = 0;
}  // namespace

uint32_t ApplicationDebugFlags() { return application_flags; }

// Built in this order before any other static object of the program, whatever the link
// order: nothing traces before TraceClock exists, and the application object traces.
TmyCriticalSection ComponentInvalidate __attribute__((init_priority(1000)))("ComponentInvalidate");
// Static objects are destroyed in reverse order, so the clock and the critical section still exist
// while the application's destructor traces.
TmyTimeCounter TraceClock __attribute__((init_priority(1001)));
TmyApplication Application __attribute__((init_priority(1002)));

// Overwritten by each message that RunMessageLoop fetches; after the loop has ended on WM_QUIT it
// still holds that message.
MSG SharedMessage = {};
thread_local TmyComponent* ComponentUnderConstruction = nullptr;

// ---- command line --------------------------------------------------------------------

const char* NextArgument(const char* text, TmyString* out) {
  // Unsigned, so that characters from 0x80 up do not turn negative and pass for blanks. Null reads
  // as an empty text.
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  for (;;) {
    while (*p >= 1 && *p <= 0x20) ++p;
    // Empty quote pairs before a token are skipped, so an empty result means the end of the text;
    // GetArgumentCount and GetArgument rely on that to stop.
    if (p[0] == '"' && p[1] == '"') {
      p += 2;
      continue;
    }
    break;
  }
  char token[kMaxArgumentLength + 1];
  uint32_t n = 0;
  // Characters past the limit are read over, so the rest of the token does not start another.
  auto add = [&](unsigned char c) {
    if (n < kMaxArgumentLength) token[n++] = char(c);
  };
  while (*p) {
    // Quotes may open in the middle of a token and are dropped: /f"a b"c gives the single token
    // /fa bc. A missing closing quote takes in the rest of the line.
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') add(*p++);
      if (*p == '"') ++p;
      continue;
    }
    if (*p <= 0x20) break;
    add(*p++);
  }
  *out = TmyString(token, n);
  // Points just behind the token, ready to be passed in for the next one.
  return reinterpret_cast<const char*>(p);
}

int GetArgumentCount() {
  TmyString token;
  const char* rest = NextArgument(GetCommandLineA(), &token);
  // The program's own name, consumed above, counts as the first argument: app.exe /l "a b" gives
  // 3.
  int count = 1;
  for (;;) {
    rest = NextArgument(rest, &token);
    if (token.IsEmpty()) break;
    ++count;
  }
  return count;
}

TmyString GetArgument(int index) {
  // The program's path comes from the system, since the command line holds only what the caller
  // typed, perhaps without a folder.
  if (index == 0) {
    char path[4096];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit returns the full buffer size; the last character is then left out
    // to stay within the text.
    return TmyString(path, n < sizeof path ? n : sizeof path - 1);
  }
  TmyString token;
  const char* rest = GetCommandLineA();
  // Scans from the start on every call, passing the program name at i = 0. An index past the end
  // gives an empty string.
  for (int i = 0; i <= index; ++i) {
    rest = NextArgument(rest, &token);
    if (token.IsEmpty()) return TmyString();
  }
  return token;
}

TmyString GetDocumentsFolder() {
  char path[1024] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr,
                              SHGFP_TYPE_CURRENT, path)))
    return TmyString();
  return TmyString(path);
}

int RunMessageLoop() {
  int result;
  // GetMessageA gives 0 for WM_QUIT and -1 on an error, and both end the loop. The returned value
  // is that 0 or -1; the exit code is in SharedMessage.wParam.
  while ((result = GetMessageA(&SharedMessage, nullptr, 0, 0)) > 0) {
    TranslateMessage(&SharedMessage);
    DispatchMessageA(&SharedMessage);
  }
  return result;
}

void RequestQuit(int code) {
  // The request and its code are recorded as well as posted, because a nested loop may take the
  // message and its destructor then has to post it again.
  Application.quit_requested = true;
  Application.quit_code = code;
  PostQuitMessage(code);
}

// Meant to live exactly as long as a modal or menu loop runs: the destructor reverses the counts
// and the window entry made here.
TmyNestedLoop::TmyNestedLoop(HWND loop_window) : window_(loop_window) {
  ++Application.nested_loops;
  ++Application.nested_runs;
  if (window_) Application.nested_windows.push_back(window_);
}

TmyNestedLoop::~TmyNestedLoop() {
  --Application.nested_loops;
  --Application.nested_runs;
  if (window_) {
    auto& w = Application.nested_windows;
    // Searched from the end, so that if a window is listed twice the innermost entry goes first.
    for (size_t i = w.size(); i-- > 0;)
      if (w[i] == window_) {
        w.erase(w.begin() + long(i));
        break;
      }
  }
  // Dialog and menu loops take a WM_QUIT from the queue without handing it on.
  MSG pending;
  // Looking without removing avoids posting a second WM_QUIT when the first is still queued. With
  // two loops nested, the inner destructor posts for the outer loop and leaves the flag set, so
  // the outer one can do the same.
  if (Application.quit_requested && !PeekMessageA(&pending, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
    PostQuitMessage(Application.quit_code);
  // With no nested loop left, the loop outside has the request.
  if (Application.nested_loops == 0) Application.quit_requested = false;
}

void WriteTraceLog(const char* line, uint32_t length) {
  // Without a log file the line is dropped, as it is before OpenLog and after the destructor has
  // cleared the pointer.
  if (Application.log_file) Application.log_file->Write(line, length);
}

// ---- the application object ----------------------------------------------------------

TmyApplication::TmyApplication() : thunk_slots(kThunkSlotCount, 0, kThunkSlotCount - 1) {
  TypeRegistry = new TmyBinaryTree;
  RegisterType(this, 34, "Application");
  // Has to run before the flag tests for the log and the profiler below.
  ReadSwitches();
  if (debug_flags & 2) OpenLog();

  MEMORY_BASIC_INFORMATION info = {};
  // The allocation base of an address inside this code is the load address of the module
  // containing it, which serves as its instance handle.
  VirtualQuery(reinterpret_cast<const void*>(&GetArgumentCount), &info, sizeof info);
  module = static_cast<HINSTANCE>(info.AllocationBase);

  // Committing at a null address also reserves the range. The pages are writable and executable
  // because code is placed in them at run time.
  thunk_space = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, kThunkSpaceSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  highest_thunk = 0;

  WNDCLASSA wc = {};
  wc.style = CS_PARENTDC;  // no CS_DBLCLKS: double clicks come from release timing
  wc.lpfnWndProc = InitialWndProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "TmyComponent";
  window_class = RegisterClassA(&wc);

  if (debug_flags) profiler = new TmyProfiler;
}

void TmyApplication::ReadSwitches() {
  const int count = GetArgumentCount();
  for (int i = 1; i < count; ++i) {
    // Lowercased, so /L works like /l.
    const TmyString arg = GetArgument(i).ToLower();
    // Flags are only added, so the order of switches does not matter: /l gives 1, /ll gives 3, and
    // both together give 3. Bit 2 is the one that opens the log and writes the memory map.
    if (arg == "/l")
      DefaultDebugFlags |= 1;
    else if (arg == "/ll")
      DefaultDebugFlags |= 3;
    else
      continue;
    debug_flags = DefaultDebugFlags;
    application_flags = debug_flags;
  }
}

void TmyApplication::OpenLog() {
  const TmyString folder = GetDocumentsFolder().Concat("\\Corvalen");
  // The folder must exist first, since creating a file does not create its directories.
  CreatePath(folder.c_str());
  const TmyString name = GetArgument(0).FileName().RemoveExtension();
  const TmyString path = folder.Concat("\\").ConcatString(name).Concat(".log");
  // Each run starts with an empty file, and other programs may read it while this one is writing.
  log_file = new TmyFile(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ,
                         FILE_ATTRIBUTE_NORMAL);
}

TmyApplication::~TmyApplication() {
  delete hover_monitor;
  hover_monitor = nullptr;
  // Must come before the log is closed at the end, or the report could not reach it.
  delete profiler;  // writes its report
  profiler = nullptr;
  delete tool_tip;
  tool_tip = nullptr;

  if (debug_flags & 2) WriteMemoryMap();

  // The class is named by its atom, passed in place of a string pointer. Windows refuses while a
  // window of the class still exists.
  if (!UnregisterClassA(reinterpret_cast<LPCSTR>(uintptr_t(window_class)), module))
    DebugPrint(this, 0, "Class failed to unregister, err=%d\r\n", int(GetLastError()));

  for (uint32_t i = 0; i < kThunkSlotCount; ++i) thunk_slots.Clear(i);
  // MEM_RELEASE requires a size of 0 and frees the whole range at once.
  if (thunk_space) VirtualFree(thunk_space, 0, MEM_RELEASE);
  thunk_space = nullptr;

  if (TypeRegistry) {
    // The figures are taken now because the tree is gone by the time they are printed.
    const int count = int(TypeRegistry->node_count);
    const int half = TypeRegistry->CountHalfNodes();
    const int depth = TypeRegistry->Depth();
    TmyList entries;
    TypeRegistry->CollectEntries(&entries);
    // The entries are freed separately from the tree, so they are collected while it can still be
    // walked.
    for (uint32_t i = 0; i < entries.Count(); ++i) delete static_cast<TmyTypeEntry*>(entries.Item(int(i)));
    delete TypeRegistry;
    TypeRegistry = nullptr;
    if (DefaultDebugFlags) {
      char line[128];
      snprintf(line, sizeof line, "Type IDs count: %d [empty %d, depth=%d]\r\n", count, half, depth);
      DebugOutput(line);
      snprintf(line, sizeof line, "Max. thunk index: %d / %d\r\n", int(highest_thunk),
               int(kThunkSlotCount));
      DebugOutput(line);
    }
  }
  delete log_file;
  // Cleared so that a later trace line is dropped by WriteTraceLog instead of using a deleted
  // file.
  log_file = nullptr;
}

// Walks the low 2 GB of the address space region by region, lists the private, committed,
// read-write memory still present, and ends with its total size.
void TmyApplication::WriteMemoryMap() {
  // Indexed by bit number. Protection and state constants use different bits, so one table can
  // name both.
  static const char* const kBits[32] = {
      "NOACCESS", "RDONLY",   "RW",        "WRTCPY",   "EXEC",        "EXEC_RD",    "EXEC_RW",
      "EXEC_WRTCPY", "GUARD", "NOCACHE",   "WRTCOMB",  "",            "COMMIT",     "RESERVE",
      "DECOMMIT", "RELEASE",  "FREE",      "PRIVATE",  "MAPPED",      "RESET",      "TOP_DOWN",
      "WRT_WATCH", "PHYSICAL", "SEC_FILE", "SEC_IMAGE", "SEC_VLM",    "SEC_RESERVE", "SEC_COMMIT",
      "SEC_NOCACHE", "",       "",          "4MB_PAGES"};
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize ? system.dwPageSize : 4096;
  uint64_t total = 0;
  for (uintptr_t address = 0; address < 0x7FFFFFFF;) {
    MEMORY_BASIC_INFORMATION m;
    if (!VirtualQuery(reinterpret_cast<const void*>(address), &m, sizeof m)) {
      address += page;
      continue;
    }
    // One mask serves three fields because its bits do not overlap: 0x4 is read-write in Protect,
    // 0x1000 is committed in State, and 0x20000 is private in Type.
    const DWORD mask = 0x21004;
    const bool listed = m.Protect != PAGE_NOACCESS && m.State != MEM_FREE && (m.Protect & mask) &&
                        (m.State & mask) && (m.Type & mask);
    if (!listed) {
      // Every page of the rest of the region answers the same: skip them in one step.
      const uintptr_t next = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
      // Moves on by at least one page even if the region's end does not lie beyond the current
      // address, so the walk cannot stall.
      address = next > address ? next : address + page;
      continue;
    }
    char line[1024];
    const uintptr_t base = reinterpret_cast<uintptr_t>(m.BaseAddress);
    int n = snprintf(line, sizeof line, "Allocated remains: %08lX-%08lX", static_cast<unsigned long>(base),
                     static_cast<unsigned long>(base + m.RegionSize));
    auto names = [&](DWORD word) {
      // Appends a name for each set bit: 0x4 adds ",RW" and 0x1000 adds ",COMMIT".
      for (int b = 0; b < 32; ++b)
        if ((word >> b) & 1) n += snprintf(line + n, sizeof line - size_t(n), ",%s", kBits[b]);
    };
    names(m.Protect);
    names(m.State);
    n += snprintf(line + n, sizeof line - size_t(n), " [%08lX,%dkB",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m.AllocationBase)),
                  int(m.RegionSize / 1024));
    names(m.AllocationProtect);
    snprintf(line + n, sizeof line - size_t(n), "]\r\n");
    DebugOutput(line);
    total += m.RegionSize;
    address = base + m.RegionSize;
  }
  if (total > 0) {
    char line[64];
    // Counted in units of 1048576 bytes: 1572864 bytes print as 1.500MB.
    snprintf(line, sizeof line, "TotalSize: %.3fMB\r\n\r\n", double(total) / double(1 << 20));
    DebugOutput(line);
  }
}
