/*
 * Starts the library's worker threads, marks them through one thread-local slot and waits a
 * bounded time for them to end. A launch goes through a record in the launcher's frame: the new
 * thread puts the address of the record's event in the slot, and its start report signals that
 * event and swaps the slot to the marker, by which own threads are recognised later. The slot is
 * allocated at attach, so attach must succeed before a launch. Overruns share one counter and one
 * trace line, which has its own lock.
 */
#include "device/library.h"

#include <process.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <utility>

namespace {

// Holds null on a foreign thread, the address of the launcher's event handle during the start
// phase, and the marker afterwards.
DWORD tls_slot = TLS_OUT_OF_INDEXES;
HMODULE module_handle = nullptr;
std::atomic<DWORD> stop_limit_ms{default_thread_stop_limit_ms};
std::atomic<uint32_t> stop_overruns{0};
SRWLOCK trace_lock = SRWLOCK_INIT;
char last_trace[192];

// Lives in the launcher's frame for the duration of one launch.
struct launch_record {
  thread_marker* marker;
  HANDLE start_event;
  worker_body body;
};

unsigned __stdcall worker_thread_entry(void* argument) {
  auto* record = static_cast<launch_record*>(argument);
  // The slot must hold the event before the body runs, since signal_start finds the event through
  // it.
  TlsSetValue(tls_slot, &record->start_event);
  // The record dies once the start is reported, so the body runs from this frame.
  worker_body body = std::move(record->body);
  body();
  return 0;
}

// Once the event is set the launcher may return, and its frame with the handle is gone. The slot
// is therefore moved on to the marker, and the handle is not read again.
void signal_start(thread_marker* marker) {
  auto* start_event = static_cast<HANDLE*>(TlsGetValue(tls_slot));
  SetEvent(*start_event);
  TlsSetValue(tls_slot, marker);
}

}  // namespace

thread_marker* make_thread_marker() {
  auto* marker = new (std::nothrow) thread_marker;
  if (marker) {
    marker->status = 0;
    marker->reference_count = 1;
  }
  return marker;
}

void release_thread_marker(thread_marker* marker) {
  if (marker && InterlockedDecrement(&marker->reference_count) == 0) delete marker;
}

bool halvex_library_attach(HMODULE module) {
  tls_slot = TlsAlloc();
  if (tls_slot == TLS_OUT_OF_INDEXES) return false;
  module_handle = module;
  init_kernel_tables();
  return true;
}

void halvex_library_detach() {
  if (tls_slot != TLS_OUT_OF_INDEXES) TlsFree(tls_slot);
  tls_slot = TLS_OUT_OF_INDEXES;
}

HMODULE halvex_module() { return module_handle; }

// marker must not be null: the slot of a foreign thread is null too and would match.
bool is_own_thread(const thread_marker* marker) { return TlsGetValue(tls_slot) == marker; }

const void* current_thread_mark() { return TlsGetValue(tls_slot); }

uint32_t launch_worker_thread(thread_marker* marker, HANDLE* thread, worker_body body) {
  if (thread) *thread = nullptr;
  HANDLE start_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!start_event) return GetLastError();
  marker->status = 0;
  launch_record record{marker, start_event, std::move(body)};
  // The runtime's own creation routine, so its per-thread data is set up.
  uintptr_t handle = _beginthreadex(nullptr, 0, worker_thread_entry, &record, CREATE_SUSPENDED,
                                    nullptr);
  if (handle == 0) {
    DWORD error = GetLastError();
    CloseHandle(start_event);
    return error ? error : ERROR_OUTOFMEMORY;
  }
  HANDLE started = reinterpret_cast<HANDLE>(handle);
  ResumeThread(started);
  // The wait has no limit: a body that returned without reporting its start would block the
  // launcher for good.
  WaitForSingleObject(start_event, INFINITE);
  CloseHandle(start_event);
  if (marker->status == 0) {
    if (thread) *thread = started;
    else CloseHandle(started);
    return 0;
  }
  WaitForSingleObject(started, INFINITE);
  CloseHandle(started);
  return static_cast<uint32_t>(marker->status);
}

void report_thread_started(thread_marker* marker) {
  marker->status = 0;
  signal_start(marker);
}

void report_thread_start_failure(thread_marker* marker, uint32_t code) {
  marker->status = static_cast<int32_t>(code);
  signal_start(marker);
}

DWORD thread_stop_limit_ms() { return stop_limit_ms.load(); }

void set_thread_stop_limit_ms(DWORD ms) { stop_limit_ms.store(ms); }

bool join_worker_threads(const HANDLE* threads, uint32_t count, const char* what) {
  if (count == 0) return true;
  const DWORD limit = stop_limit_ms.load();
  const DWORD begin = GetTickCount();
  // One wait for all when the system allows it; a handle at a time beyond its maximum.
  bool ended = true;
  for (uint32_t done = 0; done < count && ended;) {
    const uint32_t n = count - done < MAXIMUM_WAIT_OBJECTS ? count - done : MAXIMUM_WAIT_OBJECTS;
    // The limit covers all batches together. With 100 handles and 5000 ms, a first batch of 64
    // that takes 3000 ms leaves 2000 ms for the other 36; a used-up limit still polls once with 0.
    // The unsigned subtraction stays right when the tick count wraps.
    const DWORD spent = GetTickCount() - begin;
    const DWORD left = spent < limit ? limit - spent : 0;
    const DWORD woke = WaitForMultipleObjects(n, threads + done, TRUE, left);
    // A timeout (258) and a failed wait (0xFFFFFFFF) both lie above n, which is at most 64, so
    // both count as an overrun.
    ended = woke < WAIT_OBJECT_0 + n;
    done += n;
  }
  if (ended) return true;
  report_stop_overrun(what, limit, GetTickCount() - begin);
  return false;
}

void report_stop_overrun(const char* what, DWORD limit, DWORD waited) {
  // A thread left running must find the library's code where it was, even after the
  // client's FreeLibrary.
  HMODULE pinned = nullptr;
  if (module_handle)
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&join_worker_threads), &pinned);
  char line[sizeof last_trace];
  snprintf(line, sizeof line, "HalvexAPI: %s did not stop within %lu ms (waited %lu ms)\r\n", what,
           static_cast<unsigned long>(limit), static_cast<unsigned long>(waited));
  OutputDebugStringA(line);
  AcquireSRWLockExclusive(&trace_lock);
  memcpy(last_trace, line, sizeof line);
  ReleaseSRWLockExclusive(&trace_lock);
  stop_overruns.fetch_add(1);
}

uint32_t thread_stop_overruns() { return stop_overruns.load(); }

void last_thread_stop_trace(char* text, size_t size) {
  if (size == 0) return;
  AcquireSRWLockExclusive(&trace_lock);
  snprintf(text, size, "%s", last_trace);
  ReleaseSRWLockExclusive(&trace_lock);
}
