// A recording's stop and its writer's release with a thread that stalls: a write that does
// not return holds the writer's thread past the stop limit. The stop must return after the
// limit, name the thread on the trace and leave it what it uses; a thread that keeps
// writing (a slow disk) is waited for to the end, so no recording is cut.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fake_platform.h"
#include "thread_stop.h"
#include "wave_helpers.h"
#include "support/heaps.h"
#include "support/test_watch.h"

using namespace wave_test;

namespace {

// Holds the first write after `stall` is set until released; slows every write by delay.
class StallingPlatform : public FakePlatform {
 public:
  StallingPlatform() {
    entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~StallingPlatform() {
    CloseHandle(entered);
    CloseHandle(released);
  }
  BOOL WriteFile(HANDLE h, const void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* ov) override {
    if (stall.exchange(false)) {
      SetEvent(entered);
      halvex_test::WaitFor(released, "the test's release of the stalled write");
      returned.store(true);
    }
    if (delay_ms) Sleep(delay_ms);
    writes.fetch_add(1);
    return FakePlatform::WriteFile(h, buffer, bytes, done, ov);
  }

  std::atomic<bool> stall{false}, returned{false};
  std::atomic<int> writes{0};
  DWORD delay_ms = 0;
  HANDLE entered, released;
};

DWORD WINAPI release_after_3s(void* event) {
  Sleep(3000);
  SetEvent(static_cast<HANDLE>(event));
  return 0;
}

struct format_case {
  const char* name;
  uint32_t flags;
  const wchar_t* file;
  const char* traced;
  uint32_t seconds;  // enough audio for the writer's first write
};

const format_case formats[] = {
    {"WAV", kRecWav, L"stall.wav", "WAV writer", 2},
    {"CVW", kRecCvw, L"stall.cvw", "CVW writer", 2},
    {"MVW", 0, L"stall.mvw", "MVW writer", 50},  // it writes in batches of 8 MiB
};

struct short_limit {
  explicit short_limit(DWORD ms) { mlv::set_thread_stop_limit_ms(ms); }
  ~short_limit() { mlv::set_thread_stop_limit_ms(mlv::kThreadStopLimitMs); }
};

// Each format's stop gives up on a writer's thread stuck in a write, traces it, and its
// release does not wait again; the thread, released, finishes on what was kept for it.
TEST(WriterStopLimit, AStopGivesUpOnAThreadStuckInAWriteAndKeepsItsState) {
  constexpr DWORD limit = 300;
  short_limit shortened(limit);
  for (const format_case& c : formats) {
    SCOPED_TRACE(c.name);
    StallingPlatform fake;
    TempDir dir(L"stop_limit");
    auto* recorder = new Recorder;
    ASSERT_EQ(recorder->w->Start(dir.path(c.file).c_str(), c.flags), 1) << GetLastError();
    fake.stall.store(true);
    recorder->feed(0, 48000ull * c.seconds);
    ASSERT_EQ(WaitForSingleObject(fake.entered, 10000), DWORD(WAIT_OBJECT_0)) << "no write came";

    HANDLE releaser = CreateThread(nullptr, 0, release_after_3s, fake.released, 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    const uint32_t overruns = mlv::thread_stop_overruns();
    const DWORD start = GetTickCount();
    recorder->w->Stop();
    const DWORD stopped = GetTickCount() - start;
    EXPECT_GE(stopped, limit - 50);
    EXPECT_LT(stopped, 1500u) << "the stop waited past its limit";
    EXPECT_EQ(mlv::thread_stop_overruns(), overruns + 1);
    char trace[192] = {};
    mlv::last_thread_stop_trace(trace, sizeof trace);
    EXPECT_NE(std::string(trace).find(c.traced), std::string::npos) << trace;
    EXPECT_FALSE(recorder->w->IsRecording());

    const DWORD release_start = GetTickCount();
    delete recorder;  // releases the writer
    EXPECT_LT(GetTickCount() - release_start, 1000u) << "the release waited again";

    halvex_test::WaitFor(releaser, "the releasing thread's end");
    CloseHandle(releaser);
    for (int i = 0; i < 200 && !fake.returned.load(); ++i) Sleep(10);
    EXPECT_TRUE(fake.returned.load());
    Sleep(300);  // the released thread finishes on what was kept for it
    EXPECT_TRUE(halvex_test::HeapsValid());
  }
}

// A disk that is slow but keeps taking writes is waited for far past the limit, and the
// file holds every frame.
TEST(WriterStopLimit, AWriterThatKeepsWritingIsWaitedForToTheEnd) {
  constexpr DWORD limit = 300;
  short_limit shortened(limit);
  StallingPlatform fake;
  TempDir dir(L"stop_slow");
  constexpr uint64_t frames = 48000 * 8;
  const uint32_t overruns = mlv::thread_stop_overruns();
  DWORD stopped = 0;
  {
    Recorder recorder;
    ASSERT_EQ(recorder.w->Start(dir.path(L"slow.wav").c_str(), kRecWav), 1) << GetLastError();
    fake.delay_ms = 120;
    recorder.feed(0, frames);
    const DWORD start = GetTickCount();
    recorder.w->Stop();
    stopped = GetTickCount() - start;
  }
  EXPECT_EQ(mlv::thread_stop_overruns(), overruns) << "a progressing writer was given up";
  EXPECT_GT(stopped, 2 * limit) << "the writes should outlast the limit: " << fake.writes.load();
  // 16-bit stereo after the 44-byte header.
  EXPECT_EQ(read_file(dir.path(L"slow.wav")).size(), 44 + frames * 4);
}

}  // namespace
