// A Windows program of the test prefix started in a Wine process of its own, through a host
// shell that keeps what the process writes on its standard output and error in a file: Wine
// writes its crash reports and heap messages there, and a crash may still end with exit
// code 0. Wine hands a started Unix program back without a process handle, so the process
// is found by its image path and opened by its id.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/native_tool.h"

namespace halvex_test {

// The lines of Wine's output that show a crash (support/crash_marks.inc).
inline std::vector<std::string> WineFaultLines(const std::string& output) {
  static const char* const kMarks[] = {
#include "support/crash_marks.inc"
  };
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    for (const char* mark : kMarks)
      if (line.find(mark) != std::string::npos) {
        lines.push_back(line);
        break;
      }
    at = end + 1;
  }
  return lines;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess() {
    if (pi.hProcess != nullptr) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
    }
    // The shell notes the exit code after Wine's process ends.
    for (int i = 0; i < 100 && started && GetFileAttributesA(rc_.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
    DeleteFileA(script_.c_str());
    DeleteFileA(rc_.c_str());
    DeleteFileA(output_.c_str());
    DeleteFileA(pid_.c_str());
  }

  // Starts `exe` (a Windows path) with `arguments` in `folder`; `environment` holds
  // assignments for the host shell ("DISPLAY=:99", "-u DISPLAY" for env). True once the
  // process was seen running or has ended.
  bool Start(const std::string& exe, const std::string& arguments, const std::string& folder,
             const std::string& environment = "") {
    exe_ = exe;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static LONG counter = 0;
    const std::string stem = std::string(temp) + "halvex_run_" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(InterlockedIncrement(&counter));
    script_ = stem + ".sh";
    rc_ = stem + ".rc";
    output_ = stem + ".out";
    pid_ = stem + ".pid";
    const std::string u_dir = UnixPath(folder), u_exe = UnixPath(exe);
    if (u_dir.empty() || u_exe.empty()) return false;
    DeleteFileA(rc_.c_str());
    // Wine's crash reports and heap messages, whatever the caller's debug channels are.
    const std::string channels = "WINEDEBUG=-all,err+heap,err+seh,err+ntdll";
    WriteWholeFile(script_, "cd " + ShellQuote(u_dir) + " || exit 97\nenv " + environment + " " + channels +
                                " /usr/bin/wine " + ShellQuote(u_exe) + " " + arguments + " >" +
                                ShellQuote(UnixPath(output_)) + " 2>&1 </dev/null &\necho $! >" +
                                ShellQuote(UnixPath(pid_)) + "\nwait $!\necho $? >" +
                                ShellQuote(UnixPath(rc_) + ".tmp") + "\nmv " + ShellQuote(UnixPath(rc_) + ".tmp") +
                                " " + ShellQuote(UnixPath(rc_)) + "\n");
    if (!StartUnix("/bin/sh \"" + UnixPath(script_) + "\"", CREATE_NO_WINDOW)) return false;
    started = true;
    for (DWORD waited = 0; waited < 60000; waited += 20) {
      if (Find()) return true;
      if (Ended()) return true;
      Sleep(20);
    }
    return false;
  }

  // The exit code, or -1 when the program did not end within ms.
  int Wait(DWORD ms = 20000) {
    const DWORD start = GetTickCount();
    if (pi.hProcess != nullptr) {
      if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      // The report of a crash is complete once the shell has seen Wine end.
      while (!Ended() && GetTickCount() - start < ms + 10000) Sleep(20);
      return int(code);
    }
    while (!Ended()) {
      if (GetTickCount() - start > ms) return -1;
      Sleep(20);
    }
    return atoi(ReadWholeFile(rc_).c_str());
  }

  // The stacks of every thread of the running process, from the host's debugger (empty
  // when it cannot attach): what a process that does not end waits on.
  std::string ThreadStacks() const {
    const std::string pid = ReadWholeFile(pid_);
    if (atoi(pid.c_str()) <= 0 || Ended()) return std::string();
    NativeResult r = RunNative("/usr/bin/gdb -p " + std::to_string(atoi(pid.c_str())) +
                                   " -batch -nx -ex 'thread apply all bt 30' 2>&1 | grep -v '^\\[New LWP'",
                               60000);
    return r.output;
  }

  bool Ended() const { return GetFileAttributesA(rc_.c_str()) != INVALID_FILE_ATTRIBUTES; }
  // Everything the process wrote so far.
  std::string Output() const { return ReadWholeFile(output_); }
  std::vector<std::string> Faults() const { return WineFaultLines(Output()); }

  PROCESS_INFORMATION pi = {};
  bool started = false;

 private:
  static std::string LongPath(const std::string& path) {
    char out[MAX_PATH * 2] = {};
    const DWORD n = GetLongPathNameA(path.c_str(), out, sizeof out);
    return n > 0 && n < sizeof out ? std::string(out) : path;
  }

  bool Find() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    const std::string name = exe_.substr(exe_.find_last_of("\\/") + 1);
    PROCESSENTRY32 e = {};
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(snap, &e); more && pi.hProcess == nullptr; more = Process32Next(snap, &e)) {
      // A program may start itself again: never this process.
      if (_stricmp(e.szExeFile, name.c_str()) != 0 || e.th32ProcessID == GetCurrentProcessId()) continue;
      HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | PROCESS_VM_READ, FALSE,
                             e.th32ProcessID);
      if (h == nullptr) continue;
      char path[MAX_PATH * 2] = {};
      DWORD size = sizeof path;
      if (QueryFullProcessImageNameA(h, 0, path, &size) && _stricmp(LongPath(path).c_str(), LongPath(exe_).c_str()) == 0) {
        pi.hProcess = h;
        pi.dwProcessId = e.th32ProcessID;
      } else {
        CloseHandle(h);
      }
    }
    CloseHandle(snap);
    return pi.hProcess != nullptr;
  }

  std::string exe_, script_, rc_, output_, pid_;
};

}  // namespace halvex_test
