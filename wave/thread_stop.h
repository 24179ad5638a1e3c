// Waiting for a writer's thread at the end of a recording, with a time limit: a thread
// that makes no progress for a whole limit is named on the debugger output and left
// running with everything it uses, so that no stop or release can hang on it.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mlv {

constexpr DWORD kThreadStopLimitMs = 5000;
DWORD thread_stop_limit_ms();
void set_thread_stop_limit_ms(DWORD ms);  // tests shorten it

// Waits until `object` (a thread or an event) is signalled. A thread that writes a long
// queue to a slow disk is waited for as long as `beat` moves; true when the object came,
// false (traced) when a whole limit passed without it and without a beat.
bool WaitWhileProgressing(HANDLE object, const std::atomic<uint32_t>& beat, const char* what);

// Overruns so far and the last one's line, for the tests.
uint32_t thread_stop_overruns();
void last_thread_stop_trace(char* text, size_t size);

}  // namespace mlv
