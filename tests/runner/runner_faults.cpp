// Faults the test run itself must catch, one case each, run by CTest through
// scripts/run-test.sh and expected to fail there with the verdict that names them
// (tests/runner/expect_failure.sh): a crash on another thread while the main thread waits,
// an abort, a program that ends inside a case, a hang, a join that overruns and a timer
// left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "support/test_watch.h"

namespace {

TEST(RunnerFaults, AWorkerWritesThroughNullWhileTheMainThreadWaits) {
  std::thread worker([] {
    Sleep(200);
    *static_cast<volatile int*>(nullptr) = 1;
  });
  halvex_test::Join(worker, "the worker", 20000);
}

[[noreturn]] void Throw() { throw std::runtime_error("thrown where nothing may throw"); }
void MayNotThrow() noexcept { Throw(); }

TEST(RunnerFaults, AbortsThroughTerminate) { MayNotThrow(); }

TEST(RunnerFaults, EndsTheProgramInsideACase) { ExitProcess(0); }

// The main thread waits for a feeder that waits for an event nobody sets, with no limit of
// its own: the program's watchdog ends it.
void FeederWaitsForever(HANDLE never) { WaitForSingleObject(never, INFINITE); }

TEST(RunnerFaults, HangsWaitingForItsFeeder) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread feeder(FeederWaitsForever, never);
  feeder.join();
}

TEST(RunnerFaults, AJoinOverrunsItsLimit) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread feeder(FeederWaitsForever, never);
  halvex_test::Join(feeder, "the feeder", 1000);
}

void CALLBACK Nothing(HWND, UINT, UINT_PTR, DWORD) {}

TEST(RunnerFaults, LeavesATimerRunning) { SetTimer(nullptr, 0, 30000, Nothing); }

}  // namespace
