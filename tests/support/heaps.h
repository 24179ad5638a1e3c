// Whether every heap of the process still validates: a thread that wrote into freed memory
// shows here even when nothing crashed.
#pragma once
#include <windows.h>

namespace halvex_test {

inline bool HeapsValid() {
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < n && i < 64; ++i)
    if (!HeapValidate(heaps[i], 0, nullptr)) return false;
  return true;
}

}  // namespace halvex_test
