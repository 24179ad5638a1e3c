// The faults of tests/runner/runner_faults.cpp for the native trees of the driver's tests:
// each case must fail its run through scripts/run-native-test.sh with the verdict that
// names it (tests/runner/expect_failure.sh).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/test_watch.h"

namespace {

TEST(NativeFaults, AWorkerWritesThroughNullWhileTheMainThreadWaits) {
  std::thread worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *static_cast<volatile int*>(nullptr) = 1;
  });
  halvex_test::Join(worker, "the worker", 20000);
}

TEST(NativeFaults, Aborts) { std::abort(); }

// The main thread waits for a feeder that waits for what never comes, with no limit of its
// own: the program's watchdog ends it.
std::mutex lock;
std::condition_variable never;
void FeederWaitsForever() {
  std::unique_lock<std::mutex> hold(lock);
  never.wait(hold, [] { return false; });
}

TEST(NativeFaults, HangsWaitingForItsFeeder) {
  std::thread feeder(FeederWaitsForever);
  feeder.join();
}

}  // namespace
