// A pacing clock for the benches: the counter jumps by most of a second of stream time at
// every look and never waits, so each pass of the demo generator produces as many blocks as
// the channels take, and none is dropped.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "device/platform.h"

class unpaced_clock final : public stream_clock {
 public:
  int64_t counter() override { return now_ += 900; }
  int64_t frequency() override { return 1000; }
  bool wait_for_stop(HANDLE stop_event, uint32_t) override {
    return WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0;
  }

 private:
  std::atomic<int64_t> now_{0};
};
