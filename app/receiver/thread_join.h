// Joining a worker at shutdown with a time limit: a thread that does not leave in time is
// named on the debugger output and left to the end of the process, so that no wait on it
// can keep the program alive.
#pragma once
#include <windows.h>

#include <stdio.h>

inline constexpr DWORD kThreadStopLimitMs = 5000;

// True when the thread ended within ms; the handle stays the caller's.
inline bool JoinThreadWithin(HANDLE thread, DWORD ms, const char* name) {
  if (thread == nullptr) return true;
  const DWORD start = GetTickCount();
  if (WaitForSingleObject(thread, ms) == WAIT_OBJECT_0) return true;
  char line[160];
  snprintf(line, sizeof line, "Thread %s did not stop within %lu ms (waited %lu ms)\r\n", name,
           static_cast<unsigned long>(ms), static_cast<unsigned long>(GetTickCount() - start));
  OutputDebugStringA(line);
  return false;
}
