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

#include <chrono>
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
#endif

// Waits until `done()` holds, looking every millisecond, else Stuck("<what> did not come ...").
template <class Done>
void WaitUntil(Done done, const std::string& what, unsigned limit_ms = kWaitLimitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) Stuck(what + " did not come within " + std::to_string(limit_ms / 1000) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What the program under test keeps for its whole run by design (a framework's singletons
// made on first use, a simulated kernel's own threads): not left behind by the case or suite
// that first needed them. The function adds them to the lists it is given.
struct ProgramWide {
#ifdef _WIN32
  std::vector<HWND> windows;
#endif
  std::vector<unsigned long> threads;  // ThisThread() of each
};
using ProgramWideParts = void (*)(ProgramWide& out);
bool AddProgramWide(ProgramWideParts f);
// The calling thread's id as ProgramWide lists it.
unsigned long ThisThread();

// Called in SetUpTestSuite of a suite whose cases share what it makes (a receiver opened once
// for all of them, pages made on first use): what the suite and its cases leave is checked
// after its TearDownTestSuite instead of after each case.
void KeepsStateAcrossCases();

}  // namespace halvex_test
