// Scope profiler: counts and times marked code sections while tracing is on and writes a
// report sorted by time when the program ends. Without tracing there is no profiler and a
// scope costs one pointer test.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myObject.h"

struct TmyProfilerEntry {
  const char* name;  // null: free
  const char* file;
  int32_t line;
  uint32_t hits;
  int32_t depth;
  uint64_t total_ticks;
  uint64_t total_cycles;
};

inline constexpr int kProfilerEntries = 5000;

class TmyProfiler : public TmyObject {
 public:
  TmyProfiler();
  ~TmyProfiler() override;  // writes the report
  TmyProfiler(const TmyProfiler&) = delete;
  TmyProfiler& operator=(const TmyProfiler&) = delete;

  TmyProfilerEntry* FindEntry(int line, const char* file, const char* name);
  void Report();

  TmyProfilerEntry table[kProfilerEntries];
  uint32_t enabled;
  uint64_t start_count;
  uint64_t start_process_cycles = 0;
  TmyTimeCounter clock;
};

using QueryCycleTimeFn = BOOL(WINAPI*)(HANDLE, PULONG64);
extern QueryCycleTimeFn QueryThreadCycleTimeFn;
extern QueryCycleTimeFn QueryProcessCycleTimeFn;

class TmyProfilerScope {
 public:
  TmyProfilerScope(int line, const char* file, const char* name);
  ~TmyProfilerScope();
  TmyProfilerScope(const TmyProfilerScope&) = delete;
  TmyProfilerScope& operator=(const TmyProfilerScope&) = delete;

 private:
  uint64_t start_count_ = 0;
  uint64_t start_cycles_ = 0;
  TmyProfilerEntry* entry_ = nullptr;
  bool counted_ = false;  // opened while the profiler was enabled
};
