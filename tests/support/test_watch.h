// What every test program links (tests/support/test_watch.cpp, through halvex_add_test): a
// watchdog that fails a case running past its limit with every thread's stack and ends the
// program, and a check after each case that it left no thread, window, timer or hook behind.
// The waits of a test go through the bounded forms below: a wait that overruns fails naming
// what it waited for, with the stacks, instead of hanging the run.
//
// Limits, from the environment CTest sets: HALVEX_CASE_LIMIT (seconds a case may run,
// default 120) and HALVEX_TEST_TIMEOUT (CTest's limit of the whole program; the watchdog
// ends the program 30 s before it).
#pragma once
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <thread>
#include <vector>

namespace halvex_test {

// What a test waits for a thread or an event at most, unless it says otherwise: well over
// the product's own stop limits (5 s) taken a few times over, on a loaded machine.
constexpr unsigned kWaitLimitMs = 30000;

// Every thread's stack, on standard error: of this process and of the programs it started.
void PrintThreadStacks();

// Fails the running case because `what` (a thread's end, say) did not come, prints every
// thread's stack and ends the program: the threads still waiting cannot be unwound.
[[noreturn]] void Stuck(const std::string& what);

// Joins `t` within `limit_ms`, else Stuck("<what> did not end within ...").
void Join(std::thread& t, const std::string& what, unsigned limit_ms = kWaitLimitMs);

#ifdef _WIN32
// Waits until `h` (a thread, a process, an event) is signalled, else Stuck as Join.
void WaitFor(HANDLE h, const std::string& what, DWORD limit_ms = kWaitLimitMs);

// Windows the program under test keeps for its whole run by design (a framework's
// singletons, made on first use and freed at its end): not left behind by the case that
// first needed them. The function adds them to the list it is given.
using ProgramWideWindows = void (*)(std::vector<HWND>& out);
bool AddProgramWideWindows(ProgramWideWindows f);
#endif

}  // namespace halvex_test
