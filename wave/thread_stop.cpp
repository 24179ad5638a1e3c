/*
 * Waits on a handle in rounds of the current limit, reading the beat counter before each round. It
 * gives up when a round passes with the counter unchanged. It then stores the trace line under
 * trace_lock before counting the overrun, so whoever sees the count rise can already read the
 * line.
 */
#include "thread_stop.h"

#include <stdio.h>
#include <string.h>

namespace mlv {

namespace {

std::atomic<DWORD> stop_limit{kThreadStopLimitMs};
std::atomic<uint32_t> overruns{0};
SRWLOCK trace_lock = SRWLOCK_INIT;
char last_trace[192];

}  // namespace

DWORD thread_stop_limit_ms() { return stop_limit.load(); }

void set_thread_stop_limit_ms(DWORD ms) { stop_limit.store(ms); }

bool WaitWhileProgressing(HANDLE object, const std::atomic<uint32_t>& beat, const char* what) {
  if (!object) return true;
  const DWORD limit = stop_limit.load();
  const DWORD begin = GetTickCount();
  for (;;) {
    const uint32_t seen = beat.load();
    if (WaitForSingleObject(object, limit) != WAIT_TIMEOUT) return true;
    // A beat 100 ms into a 5000 ms round earns a second round, so the loop gives up at 10000 ms,
    // after 9900 ms without a beat.
    if (beat.load() == seen) break;
  }
  char line[sizeof last_trace];
  snprintf(line, sizeof line,
           "mlvwave: %s made no progress for %lu ms and was left running (waited %lu ms)\r\n",
           what, static_cast<unsigned long>(limit),
           static_cast<unsigned long>(GetTickCount() - begin));
  OutputDebugStringA(line);
  AcquireSRWLockExclusive(&trace_lock);
  memcpy(last_trace, line, sizeof line);
  ReleaseSRWLockExclusive(&trace_lock);
  overruns.fetch_add(1);
  return false;
}

uint32_t thread_stop_overruns() { return overruns.load(); }

void last_thread_stop_trace(char* text, size_t size) {
  if (size == 0) return;
  AcquireSRWLockExclusive(&trace_lock);
  snprintf(text, size, "%s", last_trace);
  ReleaseSRWLockExclusive(&trace_lock);
}

}  // namespace mlv
