// Starting a program of the host system from a test under Wine.
#pragma once
#include <windows.h>

#include <string>

namespace halvex_test {

// Starts `line` (a Unix program and its arguments). Wine hands back no process handle for a
// Unix program and leaves the thread handle unset, so only a started Windows process has
// handles to close: closing the unset one would close whatever handle of ours bears that
// number (a registry key, an event). Callers wait for a file the program writes.
inline bool StartUnix(std::string line, DWORD flags = 0) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hProcess != nullptr) {
    CloseHandle(pi.hProcess);
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
  }
  return true;
}

}  // namespace halvex_test
