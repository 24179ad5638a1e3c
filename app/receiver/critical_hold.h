// Holds a critical section for the scope.
#pragma once
#include <windows.h>

class CriticalHold {
 public:
  explicit CriticalHold(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~CriticalHold() { LeaveCriticalSection(&cs_); }
  CriticalHold(const CriticalHold&) = delete;
  CriticalHold& operator=(const CriticalHold&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};
