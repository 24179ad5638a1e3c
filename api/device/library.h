// The spine of HalvexAPI: its load routine, the thread-local slot that marks the library's
// own threads, and the one launcher through which every data thread starts.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <functional>

// Identity of one device interface's threads: each of them stores this record's address
// in the thread-local slot once it has reported its start. Separately allocated and
// reference counted, so it can outlive its interface while a thread still compares it.
struct thread_marker {
  int32_t status;           // start result of the thread being launched; 0 = started
  volatile LONG reference_count;
};

thread_marker* make_thread_marker();                  // {0, 1}; null without memory
void release_thread_marker(thread_marker* marker);    // frees at the last reference

// Load and unload (DllMain, and tests that link the library statically).
bool halvex_library_attach(HMODULE module);
void halvex_library_detach();
HMODULE halvex_module();

// Fills the kernel cells that the load routine owns, in their fixed order.
void init_kernel_tables();

// True when the calling thread is one of the marker's own (started) threads. A thread the
// library did not start, or one still in its start phase, is never refused.
bool is_own_thread(const thread_marker* marker);
// The calling thread's marker, null for every thread the library did not start.
const void* current_thread_mark();

using worker_body = std::function<void()>;

// Starts `body` on a new thread marked with `marker` and waits until the body has reported
// its start. Returns 0 when the thread runs (the caller then owns *thread, when given);
// otherwise the error code of the event or thread creation, or the code the body reported,
// after that thread has ended. On failure *thread is null: nothing is left to close.
uint32_t launch_worker_thread(thread_marker* marker, HANDLE* thread, worker_body body);

// A body calls exactly one of these, once, before its main loop. Everything it needs from
// the launch must be taken before: the launcher returns as soon as the start is reported.
void report_thread_started(thread_marker* marker);
// Reports the failure and returns; the body then releases what it acquired and returns,
// so its destructors run. The launcher waits for the thread to end.
void report_thread_start_failure(thread_marker* marker, uint32_t code);

// Stops wait for their threads this long at most (5 s; tests shorten it).
inline constexpr DWORD default_thread_stop_limit_ms = 5000;
DWORD thread_stop_limit_ms();
void set_thread_stop_limit_ms(DWORD ms);

// Waits up to the stop limit for every thread of `threads` to end; true when they all did.
// Otherwise the overrun is named on the debugger output, the library is pinned so its code
// stays mapped under the threads still running, and the caller must leave alive whatever
// those threads may touch. The handles stay the caller's.
bool join_worker_threads(const HANDLE* threads, uint32_t count, const char* what);
// The same overrun for other work a stop waits for: named on the debugger output, counted,
// and the library pinned.
void report_stop_overrun(const char* what, DWORD limit, DWORD waited);
// Overruns so far and the last one's line, for the tests.
uint32_t thread_stop_overruns();
void last_thread_stop_trace(char* text, size_t size);
