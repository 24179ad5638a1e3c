// Runs a Windows program of the test prefix (reg.exe, for one) and returns what it wrote on
// standard output and standard error.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace halvex_test {

// Returns an empty string when the pipe or the process cannot be made, and then leaves exit_code
// untouched.
inline std::string RunProgram(const std::string& command, DWORD* exit_code = nullptr) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return std::string();
  // The child inherits only the write end of the pipe.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  std::string out;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    // While this process holds a write end, ReadFile would never see the pipe end, so it closes
    // before the loop.
    CloseHandle(write);
    write = nullptr;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(read, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
    // The output is drained before this wait, so a full pipe cannot block the child.
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (exit_code) *exit_code = code;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // Still open only when the process did not start.
  if (write) CloseHandle(write);
  CloseHandle(read);
  return out;
}

}  // namespace halvex_test
