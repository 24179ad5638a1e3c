// Stops that give up on a thread: a client callback that does not return holds a channel
// thread past the stop limit; the stop must return after the limit, name the thread on the
// trace, keep the state that thread still uses, and nothing may fault once it goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "device/device_interface.h"
#include "device/library.h"
#include "support/heaps.h"
#include "support/test_watch.h"

namespace {

enum class stalled_at { ddc1_stream, ddc2_stream, playback };

// Blocks the first call at its place until released; every later call returns at once.
class stalling_callback final : public IHalvexDeviceCallback {
 public:
  explicit stalling_callback(stalled_at where) : where_(where) {
    entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {
    stall(stalled_at::ddc1_stream);
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {
    stall(stalled_at::ddc2_stream);
  }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t frames) override {
    stall(stalled_at::playback);
    return frames;
  }

  HANDLE entered, released;
  std::atomic<int> returned{0};

 private:
  void stall(stalled_at here) {
    if (here != where_) return;
    SetEvent(entered);
    halvex_test::WaitFor(released, "the test's release of the stalled callback");
    returned.fetch_add(1);
  }
  const stalled_at where_;
};

struct release_later {
  HANDLE event;
  DWORD ms;
};

DWORD WINAPI release_after(void* argument) {
  auto* r = static_cast<release_later*>(argument);
  Sleep(r->ms);
  SetEvent(r->event);
  return 0;
}

DWORD WINAPI sleep_briefly(void*) {
  Sleep(50);
  return 0;
}

struct stop_case {
  const char* name;
  stalled_at where;
  const char* traced;  // what the trace line names
};

const stop_case stop_cases[] = {
    {"DDC1 stream thread in its stream callback", stalled_at::ddc1_stream, "DDC channel's thread"},
    {"DDC2 processing thread in its stream callback", stalled_at::ddc2_stream, "DDC channel's thread"},
    {"DDC2 playback thread in its playback callback", stalled_at::playback, "DDC2 playback thread"},
};

// Each stop waits at most its limit for a thread held in the client's callback, traces the
// overrun and returns; the close after it does not wait the limit again; the thread, once
// released, finishes on the state that was kept for it, and the heaps stay whole.
TEST(StopLimit, AStopGivesUpOnAThreadHeldInACallbackAndKeepsItsState) {
  constexpr DWORD limit = 300;
  // The release comes well after the limit, so a stop without one waits for it.
  constexpr DWORD release_ms = 3000;
  set_thread_stop_limit_ms(limit);
  for (const stop_case& c : stop_cases) {
    SCOPED_TRACE(c.name);
    // Both stay alive to the process's end: a released thread may still call the callback.
    auto* callback = new stalling_callback(c.where);
    auto* device = new halvex_device_interface;
    device->SetCallback(callback);
    ASSERT_TRUE(device->Open(nullptr));
    ASSERT_TRUE(device->SetPower(TRUE));
    uint32_t ddc1 = 99, ddc2 = 99;
    ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
    ASSERT_TRUE(device->StartDDC(ddc1, 8192));
    if (c.where != stalled_at::ddc1_stream) {
      ASSERT_TRUE(device->CreateDDC2(ddc1, &ddc2));
      ASSERT_TRUE(device->StartDDC(ddc2, 1024));
    }
    if (c.where == stalled_at::playback) {
      ASSERT_TRUE(device->StartAudioPlayback(ddc2, 1024));
    }
    ASSERT_EQ(WaitForSingleObject(callback->entered, 10000), DWORD(WAIT_OBJECT_0));

    release_later later{callback->released, release_ms};
    HANDLE releaser = CreateThread(nullptr, 0, release_after, &later, 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    const uint32_t overruns = thread_stop_overruns();
    const DWORD start = GetTickCount();
    if (c.where == stalled_at::playback)
      EXPECT_TRUE(device->StopAudio(ddc2));
    else
      EXPECT_TRUE(device->StopDDC(c.where == stalled_at::ddc1_stream ? ddc1 : ddc2));
    const DWORD stopped = GetTickCount() - start;
    EXPECT_GE(stopped, limit - 50);
    EXPECT_LT(stopped, 1500u) << "the stop waited past its limit";
    EXPECT_EQ(thread_stop_overruns(), overruns + 1);
    char trace[192] = {};
    last_thread_stop_trace(trace, sizeof trace);
    EXPECT_NE(std::string(trace).find(c.traced), std::string::npos) << trace;

    // The close finds the same thread and does not wait its limit again.
    const DWORD close_start = GetTickCount();
    EXPECT_TRUE(device->Close());
    EXPECT_LT(GetTickCount() - close_start, 1000u) << "the close waited again";

    halvex_test::WaitFor(releaser, "the releasing thread's end");
    CloseHandle(releaser);
    for (int i = 0; i < 200 && callback->returned.load() == 0; ++i) Sleep(10);
    EXPECT_GE(callback->returned.load(), 1);
    Sleep(300);  // the released thread finishes on what was kept for it
    EXPECT_TRUE(halvex_test::HeapsValid());
    device->Release();
  }
  set_thread_stop_limit_ms(default_thread_stop_limit_ms);
}

// A thread that ends within the limit is joined as before: nothing is traced, and the
// device is deleted whole.
TEST(StopLimit, AThreadThatEndsInTimeIsJoinedWithoutATrace) {
  HANDLE threads[70];
  for (HANDLE& t : threads) {
    t = CreateThread(nullptr, 0, sleep_briefly, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
  }
  const uint32_t overruns = thread_stop_overruns();
  EXPECT_TRUE(join_worker_threads(threads, 70, "seventy sleepers"));
  EXPECT_EQ(thread_stop_overruns(), overruns);
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_OBJECT_0));
    CloseHandle(t);
  }
}

}  // namespace
