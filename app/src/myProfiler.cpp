/*
 * Measures how long marked scopes take and prints the totals as a report. A scope object finds the
 * profiler through Application, claims a table entry for its place in the source and notes the
 * start readings, and its destructor adds the difference to that entry. Destroying the profiler
 * prints the entries by rising time. Cycle counts come from two system functions found at run
 * time, and the report falls back on clock ticks alone without them.
 */
#include "myProfiler.h"

#include <string.h>

#include "myApplication.h"

// Both pointers stay null until a profiler has been constructed and the system offers the
// functions, so callers test them before use.
QueryCycleTimeFn QueryThreadCycleTimeFn = nullptr;
QueryCycleTimeFn QueryProcessCycleTimeFn = nullptr;

namespace {
uint64_t counter_now() { return uint64_t(TmyTimeCounter::Now()); }
}  // namespace

TmyProfiler::TmyProfiler() : table{}, enabled(1) {
  RegisterType(this, 65, "Profiler");
  if (HMODULE k = GetModuleHandleA("kernel32.dll")) {
    QueryThreadCycleTimeFn = reinterpret_cast<QueryCycleTimeFn>(
        reinterpret_cast<void*>(GetProcAddress(k, "QueryThreadCycleTime")));
    QueryProcessCycleTimeFn = reinterpret_cast<QueryCycleTimeFn>(
        reinterpret_cast<void*>(GetProcAddress(k, "QueryProcessCycleTime")));
  }
  start_count = counter_now();
  ULONG64 cycles = 0;
  if (QueryProcessCycleTimeFn && QueryProcessCycleTimeFn(GetCurrentProcess(), &cycles))
    start_process_cycles = cycles;
}

TmyProfiler::~TmyProfiler() { Report(); }

TmyProfilerEntry* TmyProfiler::FindEntry(int line, const char* file, const char* name) {
  // Scopes use fixed literals, so their texts are compared by address.
  for (int i = line < 0 ? 0 : line; i < kProfilerEntries; ++i) {
    TmyProfilerEntry& e = table[i];
    if (!e.name) {
      e.name = name, e.file = file, e.line = line;
      return &e;
    }
    if (e.name == name && e.line == line && e.file == file) return &e;
  }
  return nullptr;  // past the end of the table: the scope is not measured
}

void TmyProfiler::Report() {
  if (!enabled) return;
  const uint64_t now = counter_now();
  ULONG64 process_cycles = 0;
  const bool cycles =
      QueryProcessCycleTimeFn && QueryProcessCycleTimeFn(GetCurrentProcess(), &process_cycles);
  // Cleared before printing, so a second call returns at once and scopes that close from now on
  // add nothing.
  enabled = 0;
  TmyProfilerEntry* used[kProfilerEntries];
  int count = 0;
  for (auto& e : table)
    if (e.name) used[count++] = &e;
  if (count == 0) return;
  const uint64_t freq = uint64_t(clock.frequency);
  const double run_seconds = double((now - start_count) * 1000000 / freq) * 1e-6;
  if (cycles) {
    const double gcycles = double(process_cycles - start_process_cycles) * 1e-9;
    const double run_us = run_seconds * 1e6;
    DebugPrint(this, 0,
               "Profiler report [running %.6lf Gcycles = %.3lf seconds, avg %.3lf Mcycles/sec]",
               gcycles, run_seconds,
               run_us > 0 ? double(process_cycles - start_process_cycles) / run_us : 0.0);
  } else {
    DebugPrint(this, 0, "Profiler report [running %.3lfsecs]", run_seconds);
  }
  DebugPrint(this, 0, "----------------");
  // Stable: equal totals keep the table order; the largest consumer comes last.
  for (int i = 0; i < count; ++i)
    for (int j = 0; j + 1 < count - i; ++j)
      if (used[j]->total_ticks > used[j + 1]->total_ticks) {
        TmyProfilerEntry* t = used[j];
        used[j] = used[j + 1];
        used[j + 1] = t;
      }
  uint64_t run_ticks = now - start_count;
  if (run_ticks == 0) run_ticks = 1;
  for (int i = 0; i < count; ++i) {
    const TmyProfilerEntry& e = *used[i];
    const uint64_t t = e.total_ticks;
    // An entry can be claimed without being hit, and the divisions below need at least 1.
    const uint32_t h = e.hits ? e.hits : 1;
    const double percent = double(t) * 100.0 / double(run_ticks);
    const double seconds = double(t * 1000000 / freq) * 1e-6;
    // Goes through whole nanoseconds to keep three decimals: 25 ticks at 10000000 per second are
    // 2500 ns, printed as 2.500.
    const double us_per_hit = double(t * 1000000000 / freq) * 0.001 / h;
    if (cycles)
      DebugPrint(this, 0,
                 "%.3lf%% %s, %s[%d] %d hits, [%.6lf Gclocks=%.6lfsec] <%.6lf Mclocks=%.3lf\xB5sec per hit>",
                 percent, e.name, e.file, int(e.line), int(e.hits), double(e.total_cycles) * 1e-9,
                 seconds, double(e.total_cycles) / (double(h) * 1e6), us_per_hit);
    else
      DebugPrint(this, 0, "%.3lf%% %s, %s[%d] %d hits, [%.6lfsec] <%.3lf\xB5s/hit>", percent,
                 e.name, e.file, int(e.line), int(e.hits), seconds, us_per_hit);
  }
  DebugPrint(this, 0, "----------------");
}

TmyProfilerScope::TmyProfilerScope(int line, const char* file, const char* name) {
  TmyProfiler* p = Application.profiler;
  if (!p) return;
  entry_ = p->FindEntry(line, file, name);
  if (!entry_) return;
  start_count_ = counter_now();
  ULONG64 c = 0;
  if (QueryThreadCycleTimeFn && QueryThreadCycleTimeFn(GetCurrentThread(), &c)) start_cycles_ = c;
  if (p->enabled) {
    __atomic_add_fetch(&entry_->hits, 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&entry_->depth, 1, __ATOMIC_RELAXED);
    // Remembers that this scope raised depth, so that its destructor lowers only what was raised.
    counted_ = true;
  }
}

TmyProfilerScope::~TmyProfilerScope() {
  TmyProfiler* p = Application.profiler;
  if (!p || !entry_ || !counted_) return;
  // Re-entered scopes count every hit but their time once, at the outermost close.
  if (__atomic_fetch_sub(&entry_->depth, 1, __ATOMIC_RELAXED) != 1) return;
  const uint64_t elapsed = counter_now() - start_count_;
  ULONG64 c = 0;
  const bool have_cycles = QueryThreadCycleTimeFn && QueryThreadCycleTimeFn(GetCurrentThread(), &c);
  // Asked again because the report may have been written while the scope was open.
  if (p->enabled) {
    entry_->total_ticks += elapsed;
    if (have_cycles) entry_->total_cycles += c - start_cycles_;
  }
}
