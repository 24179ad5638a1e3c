// The real program under a debugger: Halvex.exe starts with a switch set, shows its first
// window (the receiver selection, no card being fitted), is asked to close it, ends with 0
// and leaves exactly the lines its switches ask for.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <math.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_process.h"

namespace {

// Cuts the test program's own path at its last backslash, so "C:\t\a.exe" gives "C:\t" with no
// trailing separator; callers add their own. Halvex.exe is looked for in this folder, and its
// copies are made there.
std::string program_folder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\'));
}

// Each run starts its own copy of the program: the log is named after the program file, so
// runs never share one, also not with a run that is still being torn down.
// The test's process: the debugging process names its copies after the test that asked.
DWORD owner_pid = GetCurrentProcessId();

// Both processes must arrive at the same name: with owner_pid 40, run 2 gives "HalvexLaunch40_2"
// in the test as well as in the debugging process, which takes over the parent's id first.
std::string program_copy_base(int run) {
  return "HalvexLaunch" + std::to_string(owner_pid) + "_" + std::to_string(run);
}

std::string log_path(int run) {
  char docs[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, docs);
  return std::string(docs) + "\\Corvalen\\" + program_copy_base(run) + ".log";
}

// The defaults describe a run that never got going: exit_code changes only at the exit event, and
// closed means that WM_CLOSE was posted, not that the window has gone.
struct Session {
  DWORD exit_code = 0xFFFFFFFF;
  bool closed = false;
  RECT window = {};
  std::vector<std::string> lines;  // everything the program wrote for a debugger
  std::string failure;             // what went wrong in the run itself
};

struct FindContext {
  DWORD pid;
  HWND found;
};

// EnumWindows stops at the first FALSE, so the first match is kept. The title must be equal as a
// whole: "Corvalen Halvex - DEMO" does not count.
BOOL CALLBACK find_main(HWND w, LPARAM context) {
  auto* c = reinterpret_cast<FindContext*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char title[64] = {};
  GetWindowTextA(w, title, sizeof title);
  if (pid == c->pid && IsWindowVisible(w) && std::string(title) == "Corvalen Halvex") {
    c->found = w;
    return FALSE;
  }
  return TRUE;
}

// Debug events reach only the thread that created the process, so starting it and the whole event
// loop stay together in this function. Trouble is reported through failure, as no test is running
// in this process.
Session debug_session(const std::string& switches, int number) {
  Session run;
  const std::string exe = program_folder() + "\\" + program_copy_base(number) + ".exe";
  if (!CopyFileA((program_folder() + "\\Halvex.exe").c_str(), exe.c_str(), FALSE)) {
    run.failure = "no copy of Halvex.exe: " + std::to_string(GetLastError());
    return run;
  }
  std::string command = "\"" + exe + "\" " + switches;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &si, &pi)) {
    run.failure = "CreateProcessA failed: " + std::to_string(GetLastError());
    return run;
  }
  const DWORD deadline = GetTickCount() + 30000;
  bool killed = false;
  for (bool done = false; !done;) {
    DEBUG_EVENT ev;
    // The 50 ms timeout is what lets the loop look for the window and the deadline between events;
    // while an event is being handled the program stands still.
    if (!WaitForDebugEvent(&ev, 50)) {
      if (!run.closed) {
        FindContext c = {pi.dwProcessId, nullptr};
        EnumWindows(find_main, LPARAM(&c));
        if (c.found) {
          // The rectangle is read before WM_CLOSE is posted, since afterwards the window may be
          // gone. If posting fails, closed stays false and the next quiet interval tries again.
          GetWindowRect(c.found, &run.window);
          run.closed = PostMessageA(c.found, WM_CLOSE, 0, 0) != FALSE;
        }
      }
      if (!killed && GetTickCount() > deadline) {
        run.failure = "Halvex.exe did not end";
        // Killing does not leave the loop: the exit event still has to arrive and be continued,
        // and it then carries exit code 99.
        killed = TerminateProcess(pi.hProcess, 99) != FALSE;
      }
      // No event was received, so there is nothing for ContinueDebugEvent to continue.
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (ev.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const auto& info = ev.u.DebugString;
        // The length counts the terminating null and the pointer is an address in the other
        // process. "ab\r\n" is announced as 5 bytes and cut to 4 below; a failed read leaves got
        // at 0 and adds an empty line.
        std::string text(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        ReadProcessMemory(pi.hProcess, info.lpDebugStringData, &text[0], text.size(), &got);
        text.resize(strnlen(text.c_str(), got));
        run.lines.push_back(text);
        break;
      }
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger owns the file handle delivered with this event and with each DLL load; left
        // open, they would pile up until this process ends.
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The system raises a breakpoint when a debugged process starts, and that one is
        // swallowed. Other exceptions go back to the program's own handlers, which DBG_CONTINUE
        // would bypass.
        if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run.exit_code = ev.u.ExitProcess.dwExitCode;
        // The loop condition is tested only after ContinueDebugEvent below, so the process is
        // released from its last event before the loop ends.
        done = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Comes last, because the file of a running program cannot be deleted.
  DeleteFileA(exe.c_str());
  return run;
}

// The debugging run goes on in a second Wine process, this program started again with
// --launch-session: Halvex.exe inherits that process's standard error, which the shared
// helper keeps, so Wine's report of a crash under the debugger is read like any other.
std::string session_file(DWORD parent, int number) {
  char temp[MAX_PATH];
  // The path comes back with a trailing backslash, so the name is appended directly.
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + "halvex_launch_session_" + std::to_string(parent) + "_" + std::to_string(number);
}

// Each text is preceded by its length, because the lines contain line breaks themselves; binary
// mode keeps "\r\n" unchanged. Exit code 0, closed, window 10 20 410 320, no failure and the one
// line "ab\r\n" give "0 1 10 20 410 320 1 0\n4\nab\r\n". Any change here needs the same change in
// read_session.
void write_session(const Session& run, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << run.exit_code << ' ' << (run.closed ? 1 : 0) << ' ' << run.window.left << ' ' << run.window.top << ' '
      << run.window.right << ' ' << run.window.bottom << ' ' << run.lines.size() << ' ' << run.failure.size() << '\n'
      << run.failure;
  for (const auto& l : run.lines) out << l.size() << '\n' << l;
}

bool read_session(const std::string& path, Session* run) {
  std::ifstream in(path, std::ios::binary);
  int closed = 0;
  size_t lines = 0, failure = 0;
  if (!(in >> run->exit_code >> closed >> run->window.left >> run->window.top >> run->window.right >>
        run->window.bottom >> lines >> failure))
    return false;
  // Reading a number stops in front of the newline; without dropping it, each text would begin one
  // byte too early.
  in.get();
  run->closed = closed != 0;
  run->failure.resize(failure);
  in.read(&run->failure[0], std::streamsize(failure));
  for (size_t i = 0; i < lines; ++i) {
    size_t n = 0;
    if (!(in >> n)) return false;
    in.get();
    std::string l(n, '\0');
    in.read(&l[0], std::streamsize(n));
    run->lines.push_back(l);
  }
  return true;
}

// In the second process: "--launch-session <parent> <number>", the switches in the request
// file beside the session file.
const bool session_mode = [] {
  // Runs while the globals are initialised, before main. kTraceLine is defined further down and
  // not yet constructed, so nothing called from here may use it.
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4 || wcscmp(argv[1], L"--launch-session") != 0) return false;
  const DWORD parent = DWORD(_wtoi(argv[2]));
  const int number = _wtoi(argv[3]);
  // owner_pid is defined above and thus already initialised, so this value is not overwritten
  // later.
  owner_pid = parent;
  const std::string file = session_file(parent, number);
  std::ifstream request(file + ".request", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string switches((std::istreambuf_iterator<char>(request)), std::istreambuf_iterator<char>());
  write_session(debug_session(switches, number), file);
  // Ends the process before main, so the second process runs no tests.
  ExitProcess(0);
}();

Session launch(const std::string& switches, int number) {
  Session run;
  const std::string file = session_file(GetCurrentProcessId(), number);
  // A session left by an earlier run must not be read as the result of this one.
  DeleteFileA(file.c_str());
  {
    // The inner block closes the file, and so writes it out, before the second process reads it.
    // The switches travel in a file because "/ll /l" on the command line would change the argument
    // count that session_mode checks.
    std::ofstream request(file + ".request", std::ios::binary);
    request << switches;
  }
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  halvex_test::ProgramProcess debugger;
  if (!debugger.Start(self, "--launch-session " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(number),
                      program_folder())) {
    ADD_FAILURE() << "the debugging process did not start";
    return run;
  }
  // Longer than the 30 seconds in debug_session, so a program that hangs is normally reported
  // through failure.
  EXPECT_EQ(debugger.Wait(90000), 0) << "the debugging process";
  const std::vector<std::string> faults = debugger.Faults();
  EXPECT_TRUE(faults.empty()) << "Wine's output of Halvex.exe:\n" << halvex_test::JoinLines(faults);
  EXPECT_TRUE(read_session(file, &run)) << "no session from the debugging process";
  EXPECT_EQ(run.failure, "");
  DeleteFileA(file.c_str());
  DeleteFileA((file + ".request").c_str());
  return run;
}

// Group 1 is the running number that check_traced_run compares. The dot matches no line break, so
// a string holding two lines is not a trace line.
const std::regex kTraceLine(R"(^ *(\d+): \[ *\d+\]\t< *([^:<>]+):[0-9A-F]{8}>\t(.*)\r\n$)");

std::vector<std::string> trace_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (std::regex_match(l, kTraceLine)) out.push_back(l);
  return out;
}

// Both the returned pointer and the matches refer to strings inside lines, which must outlive them
// unchanged.
const std::string* find_line(const std::vector<std::string>& lines, const std::regex& re, std::smatch* m) {
  for (const auto& l : lines)
    if (std::regex_match(l, *m, re)) return &l;
  return nullptr;
}

// A failed ASSERT leaves only this function; the calling test goes on with its own checks.
void check_traced_run(const Session& run) {
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.exit_code, 0u);
  // Without a card the program's first window is the receiver selection, centred on the
  // work area of its monitor.
  RECT work = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int w = run.window.right - run.window.left, h = run.window.bottom - run.window.top;
  // A work area from 0 to 1280 and a window 400 wide give 640 - 200 = 440.
  EXPECT_EQ(run.window.left, (work.left + work.right) / 2 - w / 2);
  EXPECT_EQ(run.window.top, (work.top + work.bottom) / 2 - h / 2);
  const auto traced = trace_lines(run.lines);
  ASSERT_FALSE(traced.empty());
  for (size_t i = 0; i < traced.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(traced[i], m, kTraceLine));
    // Numbers must run 0, 1, 2 without a gap, so a lost or repeated trace line shows up here.
    EXPECT_EQ(std::stoul(m[1].str()), i) << traced[i];
  }
  std::smatch m;
  ASSERT_TRUE(find_line(run.lines, std::regex(R"(^Type IDs count: (\d+) \[empty (\d+), depth=(\d+)\]\r\n$)"), &m));
  const int types = std::stoi(m[1].str()), depth = std::stoi(m[3].str());
  EXPECT_GE(types, 5);  // at least Application, Object, Control, Component, Set
  EXPECT_GE(depth, 1);
  // The height limit of a red-black tree: 7 types allow 2 * log2(8) = 6.
  EXPECT_LE(depth, int(2 * log2(types + 1.0)));
  ASSERT_TRUE(find_line(run.lines, std::regex(R"(^Max\. thunk index: (\d+) / 5041\r\n$)"), &m));
  EXPECT_LT(std::stoi(m[1].str()), 5041);
  ASSERT_TRUE(find_line(run.lines,
                        std::regex(R"(^Critical section \[[0-9A-F]{8}\] ComponentInvalidate: (\d+) hits, \d+\.\d{3}sec\r\n$)"),
                        &m));
  EXPECT_GT(std::stoi(m[1].str()), 0);  // painting took the lock
  // The profiler's report, in increasing time, names the window procedure.
  bool header = false, wndproc = false;
  for (const auto& l : traced) {
    header |= l.find("\tProfiler report [running ") != std::string::npos;
    wndproc |= l.find("% TmyComponent::WndProc, src\\myComponents[123] ") != std::string::npos;
  }
  EXPECT_TRUE(header);
  EXPECT_TRUE(wndproc);
}

// Keeps the "\r\n" on each line so that the result compares directly with trace_lines. An
// unfinished last line is dropped, and a missing file gives an empty list.
std::vector<std::string> read_log(int run) {
  std::ifstream in(log_path(run), std::ios::binary);
  std::vector<std::string> lines;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

TEST(HalvexLaunch, SwitchL) {
  DeleteFileA(log_path(0).c_str());
  const Session run = launch("/l", 0);
  check_traced_run(run);
  EXPECT_EQ(GetFileAttributesA(log_path(0).c_str()), INVALID_FILE_ATTRIBUTES) << "no log without /ll";
  // Searching backwards from position 0 tests only the start of the line.
  for (const auto& l : run.lines) EXPECT_NE(l.rfind("Allocated remains:", 0), 0u) << "memory map only with /ll";
}

TEST(HalvexLaunch, SwitchesLlInAnyCaseAndOrder) {
  // Incremented before use, so these runs are 2 and 3, apart from 0 and 9 in the other tests.
  int number = 1;
  for (const char* switches : {"/LL", "/ll /l"}) {
    SCOPED_TRACE(switches);
    ++number;
    // An old log is emptied at every start.
    {
      std::ofstream stale(log_path(number), std::ios::binary);
      stale << "stale line\r\n";
    }
    const Session run = launch(switches, number);
    check_traced_run(run);
    const auto logged = read_log(number);
    DeleteFileA(log_path(number).c_str());
    // Equality also shows that the stale line is gone and that output in other formats, such as
    // the memory map, stays out of the log.
    EXPECT_EQ(logged, trace_lines(run.lines));
    bool map = false, total = false;
    for (const auto& l : run.lines) {
      map |= l.rfind("Allocated remains: ", 0) == 0;
      total |= std::regex_match(l, std::regex(R"(^TotalSize: \d+\.\d{3}MB\r\n\r\n$)"));
    }
    EXPECT_TRUE(map);
    EXPECT_TRUE(total);
  }
}

TEST(HalvexLaunch, NoSwitchWritesNothing) {
  // Near misses: an unknown letter, a switch with a character too many, and a dash for the slash.
  const Session run = launch("/x /L1 -l", 9);
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.exit_code, 0u);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
}

}  // namespace
