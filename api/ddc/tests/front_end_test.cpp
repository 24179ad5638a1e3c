// The DDC1's front-end workers: the channels' streams are the same bit for bit whether their
// front ends run on the stream thread or spread over workers, on both ranges, for block
// sizes of one span, many spans and a part span, and any count of channels and workers;
// the workers are the library's own marked threads at the channels' priority, none carries
// more than its group of channels, and a stop ends them at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ddc/ddc_type.h"
#include "device/library.h"
#include "signal_source.h"

using namespace test_source;

namespace {

// Wideband noise that depends on the stream index alone, so two runs see the same signal.
// The first block waits for `gate`, so that every channel starts at stream index 0.
uint64_t hashed(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

generator gated_noise(uint32_t type, HANDLE gate) {
  return [type, gate](void* block, uint32_t n, uint64_t first) {
    if (first == 0) WaitForSingleObject(gate, 30000);
    if (type == 0) {
      auto* v = static_cast<int32_t*>(block);
      for (uint64_t i = 0; i < 2 * uint64_t(n); ++i)
        v[i] = int32_t(uint32_t(hashed(2 * first + i) >> 32)) >> 3;
    } else {
      auto* v = static_cast<int16_t*>(block);
      for (uint64_t i = 0; i < 2 * uint64_t(n); ++i)
        v[i] = int16_t(int16_t(uint16_t(hashed(2 * first + i) >> 48)) >> 2);
    }
  };
}

// The first `want` raw samples of every channel.
class raw_streams final : public IHalvexDeviceCallback {
 public:
  explicit raw_streams(uint64_t want) : want_(want) {}
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(IHalvexDevice*, uint32_t handle, const float* b, uint32_t n) override {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<float>& v = streams_[handle];
    if (v.size() < 2 * want_) v.insert(v.end(), b, b + 2 * size_t(n));
  }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }

  // Waits up to `ms` until every handle's stream is complete.
  bool wait(const std::vector<uint32_t>& handles, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
      {
        std::lock_guard<std::mutex> g(lock_);
        bool all = true;
        for (uint32_t h : handles) all = all && streams_[h].size() >= 2 * want_;
        if (all) return true;
      }
      Sleep(5);
    }
    return false;
  }
  std::vector<float> stream(uint32_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<float> v = streams_[handle];
    v.resize(std::min<size_t>(v.size(), 2 * want_));
    return v;
  }

 private:
  const uint64_t want_;
  std::mutex lock_;
  std::map<uint32_t, std::vector<float>> streams_;
};

struct crew_case {
  uint32_t type;
  uint32_t ddc1_block;
  uint32_t channels;
  uint32_t workers;
};

// Runs `channels` channels spread over the range from stream index 0 and returns their raw
// streams, in channel order.
std::vector<std::vector<float>> run_channels(const crew_case& c, uint32_t workers) {
  // Three wideband blocks at least (both ranges decimate by 80 to the channel rate).
  const uint64_t want = std::max<uint64_t>(4096, 3 * uint64_t(c.ddc1_block) / 80 + 1);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::vector<float>> out;
  {
    bench_receiver r(c.type, gated_noise(c.type, gate));
    raw_streams rec(want);
    r.owner.SetCallback(&rec);
    std::vector<uint32_t> handles = {r.ddc2_handle};
    while (handles.size() < c.channels) {
      uint32_t h = 0;
      EXPECT_EQ(r.ddc1()->create_ddc2(&h), 0u);
      handles.push_back(h);
    }
    r.ddc1()->front_end_workers = workers;
    EXPECT_EQ(r.ddc1()->start(c.ddc1_block), 0u);
    const double range = c.type == 0 ? 1400000.0 : 20000000.0;
    for (size_t i = 0; i < handles.size(); ++i) {
      halvex_ddc2* channel = r.device->ddc2_by_handle[handles[i]];
      channel->set_frequency(int32_t(-range / 2 + range * double(i) / double(c.channels)));
      EXPECT_EQ(channel->start(2048), 0u);
    }
    SetEvent(gate);
    EXPECT_TRUE(rec.wait(handles, 60000)) << "the channels' streams did not arrive";
    r.ddc1()->stop();
    for (uint32_t h : handles) out.push_back(rec.stream(h));
    r.owner.SetCallback(nullptr);
  }
  CloseHandle(gate);
  return out;
}

TEST(Ddc2FrontEnds, WorkersGiveTheStreamsOfTheStreamThreadBitForBit) {
  // Spans are 16,384 samples: one span, many spans, a part span at the end, and a block
  // below one span; more workers than channels, and workers that get none of them.
  const crew_case cases[] = {
      {0, 16384, 8, 2},  {0, 100032, 8, 3},  {0, 64, 5, 2},     {1, 65536, 16, 4},
      {1, 1250304, 6, 5}, {1, 17408, 3, 5},  {1, 1024, 7, 1},   {1, 1024, 16, 3},
  };
  for (const crew_case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type ? "FM" : "AM") << " block " << c.ddc1_block << ", "
                                    << c.channels << " channels, " << c.workers << " workers");
    const auto reference = run_channels(c, 0);
    const auto spread = run_channels(c, c.workers);
    ASSERT_EQ(reference.size(), spread.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      ASSERT_EQ(reference[i].size(), spread[i].size()) << "channel " << i;
      ASSERT_FALSE(reference[i].empty());
      const auto diff = std::mismatch(reference[i].begin(), reference[i].end(), spread[i].begin(),
                                      [](float a, float b) { return memcmp(&a, &b, sizeof a) == 0; });
      EXPECT_TRUE(diff.first == reference[i].end())
          << "channel " << i << " differs first at value " << (diff.first - reference[i].begin())
          << " of " << reference[i].size() << ": " << *diff.first << " against " << *diff.second;
    }
  }
}

// A channel that notes which thread runs its front end and what that thread may do.
struct front_end_seen {
  std::mutex lock;
  DWORD stream_thread = 0;
  std::map<DWORD, std::set<const void*>> channels_by_thread;  // of the last blocks
  bool all_marked = true;
  bool all_highest = true;
  uint32_t refusals = 0, calls = 0;
  IHalvexDevice* device = nullptr;
  // While hold is set, the first front end to run waits for `released` (at most 10 s).
  std::atomic<bool> hold{false};
  std::atomic<uint64_t> taken{0}, handed{0};  // blocks of all channels
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~front_end_seen() {
    CloseHandle(held);
    CloseHandle(released);
  }
};

class noting_ddc2 final : public halvex_ddc2 {
 public:
  noting_ddc2(halvex_ddc1* parent, uint32_t handle, front_end_seen* seen)
      : halvex_ddc2(parent, handle), seen_(seen) {}
  ~noting_ddc2() override { stop(); }
  uint32_t prepare() override {
    if (uint32_t error = halvex_ddc::prepare()) return error;
    if (!input_queue.resize(parent->block_count())) {
      halvex_ddc::release();
      return ERROR_OUTOFMEMORY;
    }
    return 0;
  }
  void release() override {
    input_queue.resize(0);
    halvex_ddc::release();
  }
  void run() override {
    report_thread_started(marker);
    while (is_running())
      if (io_block* block = input_queue.pop(stop_event)) block->release();
    while (io_block* block = input_queue.pop(stop_event)) block->release();
  }
  uint32_t block_count() override { return 8; }
  void deliver(io_block*, uint32_t) override {}
  void retune() override {}
  bool take_block(io_block* block) override {
    std::lock_guard<std::mutex> g(seen_->lock);
    seen_->stream_thread = GetCurrentThreadId();
    const bool taken = halvex_ddc2::take_block(block);
    if (taken) ++seen_->taken;
    return taken;
  }
  void hand_over(io_block* block, uint64_t cpu) override {
    ++seen_->handed;
    halvex_ddc2::hand_over(block, cpu);
  }
  uint64_t mix_span(io_block*, uint64_t offset, uint64_t) override {
    if (seen_->hold.exchange(false)) {
      SetEvent(seen_->held);
      WaitForSingleObject(seen_->released, 10000);
    }
    if (offset != 0) return 0;
    std::lock_guard<std::mutex> g(seen_->lock);
    seen_->channels_by_thread[GetCurrentThreadId()].insert(this);
    seen_->all_marked = seen_->all_marked && is_own_thread(marker);
    seen_->all_highest =
        seen_->all_highest && GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_HIGHEST;
    if (!called_) {
      called_ = true;
      BOOL on = FALSE;
      SetLastError(0);
      ++seen_->calls;
      if (!seen_->device->GetPower(&on) && GetLastError() == ERROR_FUNCTION_FAILED) ++seen_->refusals;
    }
    return 0;
  }

 private:
  front_end_seen* seen_;
  bool called_ = false;
};

front_end_seen* noted = nullptr;
halvex_ddc2* make_noting_ddc2(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  auto* channel = new (std::nothrow) noting_ddc2(parent, handle, noted);
  if (!channel) *error = ERROR_OUTOFMEMORY;
  return channel;
}

// CreateDDC2 makes noting channels while it lives.
struct noting_factory {
  explicit noting_factory(front_end_seen* seen) : usual(make_ddc2) {
    noted = seen;
    make_ddc2 = make_noting_ddc2;
  }
  ~noting_factory() {
    make_ddc2 = usual;
    noted = nullptr;
  }
  const ddc2_factory usual;
};

bool more_than_one_processor() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1;
}

// The FM range at full load as the library sets it up on this machine: the 16 front ends
// run on worker threads, a few channels each, never on the stream thread; each worker is
// marked as the library's own (a call back into the interface is refused with 1627) and runs
// at the channels' priority; stops end the workers at once, also in quick succession.
TEST(Ddc2FrontEnds, TheFmRangeSpreadsOverMarkedWorkersThatAStopEnds) {
  if (!more_than_one_processor()) GTEST_SKIP() << "one processor: the front ends stay on the stream thread";
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  front_end_seen seen;
  noting_factory swap(&seen);
  // Four channels to a thread where the processors allow, fewer threads on fewer of them.
  const size_t threads = std::min<size_t>(4, info.dwNumberOfProcessors);
  const size_t per_thread = (16 + threads - 1) / threads;
  {
    bench_receiver r(1, [](void* block, uint32_t n, uint64_t) { memset(block, 0, size_t(n) * 4); });
    seen.device = &r.owner;
    std::vector<uint32_t> handles = {r.ddc2_handle};
    for (uint32_t i = 1; i < 16; ++i) {
      uint32_t h = 0;
      ASSERT_EQ(r.ddc1()->create_ddc2(&h), 0u);
      handles.push_back(h);
    }
    const uint32_t overruns = thread_stop_overruns();
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.channels_by_thread.clear();
      }
      ASSERT_EQ(r.ddc1()->start(65536), 0u);
      for (uint32_t h : handles) ASSERT_EQ(r.device->ddc2_by_handle[h]->start(1024), 0u);
      // Blocks that all 16 channels took: the threads of the last ones are what counts.
      Sleep(round == 0 ? 300 : 20);
      {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.channels_by_thread.clear();
      }
      Sleep(round == 0 ? 200 : 20);
      // Taken before the stop, whose channels stop one after the other.
      std::map<DWORD, std::set<const void*>> by_thread;
      {
        std::lock_guard<std::mutex> g(seen.lock);
        by_thread = seen.channels_by_thread;
      }
      const DWORD before = GetTickCount();
      r.ddc1()->stop();
      EXPECT_LT(GetTickCount() - before, 1000u) << "the stop waited";
      if (round > 0) continue;
      std::lock_guard<std::mutex> g(seen.lock);
      std::set<const void*> all;
      for (const auto& t : by_thread) {
        EXPECT_NE(t.first, seen.stream_thread) << "a front end ran on the stream thread";
        EXPECT_LE(t.second.size(), per_thread) << "thread " << t.first << " carries " << t.second.size();
        all.insert(t.second.begin(), t.second.end());
      }
      EXPECT_EQ(all.size(), 16u);
      EXPECT_GE(by_thread.size(), threads);
      EXPECT_TRUE(seen.all_marked);
      EXPECT_TRUE(seen.all_highest);
      EXPECT_EQ(seen.calls, 16u);
      EXPECT_EQ(seen.refusals, seen.calls);
    }
    EXPECT_EQ(thread_stop_overruns(), overruns) << "a stop gave up on a thread";
  }
}

// The stream thread hands its blocks to the workers and goes on: while a front end is held,
// the channel takes further blocks from the stream (until the stream's pool is in use). A stop of the held channel
// waits at most its limit for the front end, traces the overrun and keeps what the front
// end still uses; once released, the front end finishes on it and the close is clean.
TEST(Ddc2FrontEnds, TheStreamGoesOnWhileAFrontEndRunsAndAStopWaitsForItAtMostItsLimit) {
  if (!more_than_one_processor()) GTEST_SKIP() << "one processor: the front ends stay on the stream thread";
  front_end_seen seen;
  noting_factory swap(&seen);
  constexpr uint32_t block = 65536;
  {
    bench_receiver r(1, [](void* b, uint32_t n, uint64_t) { memset(b, 0, size_t(n) * 4); });
    seen.device = &r.owner;
    halvex_ddc2* channel = r.device->ddc2_by_handle[r.ddc2_handle];
    ASSERT_GT(r.ddc1()->front_end_workers, 0u);
    seen.hold = true;
    ASSERT_EQ(r.start(block, 1024), 0u);
    ASSERT_EQ(WaitForSingleObject(seen.held, 10000), DWORD(WAIT_OBJECT_0)) << "no front end ran";
    // Blocks the channel took behind the held one: the stream went on past it.
    bool went_on = false;
    for (int i = 0; i < 500 && !went_on; ++i, Sleep(10)) went_on = seen.taken - seen.handed >= 3;
    EXPECT_TRUE(went_on) << "the stream waited for the front end: " << seen.taken - seen.handed
                         << " blocks taken and not handed over";

    constexpr DWORD limit = 300;
    set_thread_stop_limit_ms(limit);
    const uint32_t overruns = thread_stop_overruns();
    const DWORD before = GetTickCount();
    channel->stop();
    const DWORD stopped = GetTickCount() - before;
    set_thread_stop_limit_ms(default_thread_stop_limit_ms);
    EXPECT_GE(stopped, limit - 50);
    EXPECT_LT(stopped, 1500u) << "the stop waited past its limit";
    EXPECT_EQ(thread_stop_overruns(), overruns + 1);
    char trace[192] = {};
    last_thread_stop_trace(trace, sizeof trace);
    EXPECT_NE(std::string(trace).find("front end"), std::string::npos) << trace;
    EXPECT_TRUE(r.device->keeps_abandoned_threads);

    SetEvent(seen.released);
    const DWORD close_start = GetTickCount();
    r.ddc1()->stop();
    EXPECT_LT(GetTickCount() - close_start, 1000u) << "the stream's stop waited";
    EXPECT_EQ(thread_stop_overruns(), overruns + 1);
  }
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

}  // namespace
