// The inside of the device core, linked statically: block queues, the thread launcher, the
// demo stream's pacing, the DDC1 hand-off to DDC2 channels, and the enumerator and card
// open over a fake driver transport.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ddc/ddc.h"
#include "ddc/ddc_type.h"
#include "device/device.h"
#include "device/device_enumerator.h"
#include "device/device_interface.h"
#include "card/driver_link.h"
#include "device/io_block.h"
#include "device/library.h"
#include "device/platform.h"
#include "fixture_ddc2.h"
#include "driver/dravik_ioctl.h"
#include "support/test_watch.h"

namespace {

// GoogleTest runs an environment's SetUp before the first test and its TearDown after the last
// one, so every test here runs with the library attached. The module handle passed is that of the
// test program itself, because the library is linked into it.
class attached_library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(halvex_library_attach(GetModuleHandleW(nullptr))); }
  void TearDown() override { halvex_library_detach(); }
};
// The call runs during static initialisation, before the tests start. GoogleTest takes ownership
// of the environment and deletes it, so nothing here may do so.
const auto* const attach = ::testing::AddGlobalTestEnvironment(new attached_library);

// Polls about once a millisecond on the calling thread. The predicate is tested before the
// deadline, so a condition that already holds succeeds even with a timeout of 0. The steady clock
// keeps a change of the system time from shortening or stretching the wait.
template <class P>
bool wait_for(P pred, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- Block queues ------------------------------------------------------------------------------

TEST(BlockQueue, ClosedQueuePopsNullAtOnce) {
  // A queue that was never resized has no capacity and counts as closed, though valid. With a null
  // stop event nothing else could end a wait here, so a pop that waited would hang the test.
  block_queue q;
  ASSERT_TRUE(q.valid());
  EXPECT_EQ(q.pop(nullptr), nullptr);
}

// A set stop event must not hide blocks that are still queued. fixture_ddc2::run depends on this:
// after the stop it keeps popping with the same event until it gets null, and so returns every
// queued block to its owner.
TEST(BlockQueue, StopEventEndsOnlyAnEmptyWait) {
  block_queue q;
  ASSERT_TRUE(q.resize(2));
  // Manual reset and signalled from the start, so the first pop does not use the signal up and the
  // second pop still meets a set event.
  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(q.pop(stop), nullptr);
  io_block a;
  ASSERT_TRUE(q.push(&a));
  EXPECT_EQ(q.pop(stop), &a);
  CloseHandle(stop);
}

// With a capacity of 4, blocks 0 to 3 fill the queue and block 4 is refused without changing it.
// Two pops free two places, which blocks 4 and 5 take, and the remaining order is 2, 3, 4, 5.
TEST(BlockQueue, FullQueueRefusesAndKeepsOrderAcrossTheWrap) {
  block_queue q;
  ASSERT_TRUE(q.resize(4));
  io_block b[6];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.push(&b[i]));
  EXPECT_FALSE(q.push(&b[4]));
  EXPECT_EQ(q.count(), 4u);
  EXPECT_EQ(q.pop(nullptr), &b[0]);
  EXPECT_EQ(q.pop(nullptr), &b[1]);
  ASSERT_TRUE(q.push(&b[4]));
  ASSERT_TRUE(q.push(&b[5]));
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(q.pop(nullptr), &b[i]);
}

TEST(BlockQueue, ClosingWakesAWaitingPop) {
  block_queue q;
  ASSERT_TRUE(q.resize(2));
  std::atomic<int> state{0};
  // A non-null starting value, so the null check at the end proves that pop returned null and not
  // merely that got was left alone.
  io_block* got = reinterpret_cast<io_block*>(1);
  std::thread waiter([&] {
    state = 1;
    got = q.pop(nullptr);
    state = 2;
  });
  ASSERT_TRUE(wait_for([&] { return state == 1; }));
  // State 1 is set just before the call to pop, so the waiter needs a moment to get inside it. A
  // pop that returned early would have moved the state to 2 by now.
  Sleep(20);
  EXPECT_EQ(state, 1) << "pop waits on an empty queue";
  // Resizing to 0 closes the queue. The waiter passed no stop event, so this is the one thing in
  // the test that can end its wait.
  ASSERT_TRUE(q.resize(0));
  // The join orders the waiter's write of got before the read below, which is why got can be a
  // plain pointer.
  halvex_test::Join(waiter, "the waiter thread");
  EXPECT_EQ(got, nullptr);
}

// The last release pushes the block into its owner queue. Three references minus two releases
// leave one, so the pool still counts 0; the third release reaches zero and the count becomes 1.
TEST(IoBlock, SharedBlockReturnsWhenTheLastHolderReleases) {
  block_queue pool;
  ASSERT_TRUE(pool.resize(1));
  io_block block;
  // The owner is where the final release puts the block, so it must be set, and have room, before
  // references are counted.
  block.owner = &pool;
  ASSERT_TRUE(block.resize(4096));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data) % 4096, 0u) << "whole pages";
  // The producer's own reference, then two consumers'.
  block.add_reference();
  block.add_reference();
  block.add_reference();
  block.release();
  block.release();
  EXPECT_EQ(pool.count(), 0u);
  block.release();
  EXPECT_EQ(pool.count(), 1u);
  // No consumer: the producer's release returns it at once.
  EXPECT_EQ(pool.pop(nullptr), &block);
  block.add_reference();
  block.release();
  EXPECT_EQ(pool.count(), 1u);
  block.destroy();
  EXPECT_EQ(block.data, nullptr);
}

// ---- Thread launcher ---------------------------------------------------------------------------

struct destructor_flag {
  // The flag is raised only by the destructor. A thread that was terminated instead of returning
  // from its body would leave it false.
  std::atomic<bool>* ran;
  ~destructor_flag() { *ran = true; }
};

// The mark is read twice inside the body, around report_thread_started: it is 0 before the report
// and 1 after it. A second marker shows that the mark belongs to one interface and not to library
// threads in general.
TEST(Launcher, StartedThreadCarriesItsInterfacesMark) {
  thread_marker* marker = make_thread_marker();
  thread_marker* other = make_thread_marker();
  // -1 is neither answer, so a value the body never wrote fails the checks instead of passing as
  // false.
  std::atomic<int> before{-1}, after{-1}, foreign{-1};
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  // The body captures this test's locals by reference, so the thread has to end before they go out
  // of scope. It waits on the stop event so that it is still alive while the launcher's results
  // are checked.
  const uint32_t result = launch_worker_thread(marker, &thread, [&] {
    before = is_own_thread(marker);
    report_thread_started(marker);
    after = is_own_thread(marker);
    foreign = is_own_thread(other);
    halvex_test::WaitFor(stop, "the test's stop of the worker");
  });
  EXPECT_EQ(result, 0u);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(is_own_thread(marker)) << "a thread the library did not start";
  SetEvent(stop);
  // Waiting for the thread comes before closing the stop event and releasing the markers, since
  // the body uses all of them.
  halvex_test::WaitFor(thread, "the launched worker's end");
  CloseHandle(thread);
  CloseHandle(stop);
  EXPECT_EQ(before, 0) << "still starting";
  EXPECT_EQ(after, 1);
  EXPECT_EQ(foreign, 0);
  release_thread_marker(other);
  release_thread_marker(marker);
}

TEST(Launcher, FailedStartEndsTheThreadAndLeavesNoHandle) {
  thread_marker* marker = make_thread_marker();
  std::atomic<bool> destroyed{false};
  // A made-up non-null handle, so the null check below shows that the launcher wrote the output
  // even though the start failed.
  HANDLE thread = reinterpret_cast<HANDLE>(0x1234);
  // The code the body reports becomes the launcher's own result: ERROR_NOT_READY is 21.
  const uint32_t result = launch_worker_thread(marker, &thread, [&] {
    destructor_flag flag{&destroyed};
    report_thread_start_failure(marker, ERROR_NOT_READY);
  });
  EXPECT_EQ(result, 21u);
  EXPECT_EQ(thread, nullptr) << "the launcher closed it; nothing left to close again";
  // Nothing in the test waits for the thread before this read, so it holds only if the launcher
  // waited for the body to finish before returning.
  EXPECT_TRUE(destroyed) << "the body returned and ran its destructors";
  release_thread_marker(marker);
}

// ---- Pacing arithmetic -------------------------------------------------------------------------

TEST(Pacing, SamplesDueStayExactFarBeyondTenHours) {
  struct due_case {
    uint32_t rate;
    int64_t frequency;
    int64_t seconds;
  };
  // At 25 MS/s and a 10 MHz counter, 36,000 s gives a product of 9.0e18, which still fits below
  // 2^63 (about 9.22e18), while 39,600 s gives 9.9e18 and does not. The later rows go far beyond
  // that, with a faster counter and with an odd counter frequency.
  const due_case cases[] = {
      {25000000, 10000000, 1},          {25000000, 10000000, 36000},
      {25000000, 10000000, 39600},      {25000000, 10000000, 86400000},
      {25000000, 3000000000, 86400000}, {2000000, 3579545, 31536000},
  };
  for (const due_case& c : cases) {
    // The elapsed count itself stays in range: the largest case is 86,400,000 s at 3 GHz, about
    // 2.6e17. Only multiplying it by the sample rate as well would overflow.
    const int64_t whole = c.seconds * c.frequency;
    EXPECT_EQ(samples_due(c.rate, whole, c.frequency), c.seconds * int64_t(c.rate))
        << c.seconds << " s";
    // Half a second more (even counter frequencies): exactly half a second of samples.
    if (c.frequency % 2 == 0) {
      // At 25 MS/s the extra half second adds 12,500,000 samples. The odd frequency 3,579,545 is
      // skipped because half a second is not a whole number of its counts.
      EXPECT_EQ(samples_due(c.rate, whole + c.frequency / 2, c.frequency),
                c.seconds * int64_t(c.rate) + c.rate / 2);
    }
  }
  // Wherever the plain product fits, the split form equals it.
  for (int64_t elapsed : {int64_t(1), int64_t(9999999), int64_t(123456789012)})
    EXPECT_EQ(samples_due(25000000, elapsed, 10000000), elapsed * 25000000 / 10000000);
}

TEST(Pacing, BlockSizesRoundUpAndClampInsteadOfWrapping) {
  struct size_case {
    uint32_t samples, multiple, rounded;
  };
  // A request of 0 becomes one whole multiple. Near the top the next multiple would be 2^32 or
  // more and wrap to a tiny size, so the result is the largest multiple that fits: 0xFFFFFC01 with
  // 1024 gives 0xFFFFFC00, slightly less than was asked for.
  for (const size_case& c : {size_case{0, 64, 64}, {100, 64, 128}, {64, 64, 64},
                             {0, 1024, 1024}, {1025, 1024, 2048}, {0xFFFFFFFF, 64, 0xFFFFFFC0},
                             {0xFFFFFC01, 1024, 0xFFFFFC00}})
    EXPECT_EQ(round_block_size(c.samples, c.multiple), c.rounded) << c.samples;
}

// ---- The type table ----------------------------------------------------------------------------

TEST(DdcType, CoefficientsAndPlansHaveTheCardsShape) {
  const ddc_type& am = ddc_types[0];
  const ddc_type& fm = ddc_types[1];
  // Type 0: half of a symmetric 296-tap filter, rising from 1 to 116,342.
  EXPECT_EQ(am.fir_length, 296u);
  EXPECT_EQ(am.fir_coefficients[0], 1);
  // Half of 296 taps is 148 stored values, so index 147 is the last of them and the peak. The
  // cells from 148 up to 240 have to stay zero.
  EXPECT_EQ(am.fir_coefficients[147], 116342);
  for (int i = 1; i < 148; ++i) EXPECT_GE(am.fir_coefficients[i], am.fir_coefficients[i - 1]);
  for (int i = 148; i < 240; ++i) EXPECT_EQ(am.fir_coefficients[i], 0);
  // Type 1: all 96 taps, symmetric, starting -2, -4, -5, -2, 8, 23.
  const int32_t head[6] = {-2, -4, -5, -2, 8, 23};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fm.fir_coefficients[i], head[i]);
  // Mirrored cells are compared across the centre: 0 with 95, 1 with 94, and so on to 47 with 48.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(fm.fir_coefficients[i], fm.fir_coefficients[95 - i]);
  for (int i = 96; i < 240; ++i) EXPECT_EQ(fm.fir_coefficients[i], 0);
  // Every coefficient fits the card's 18-bit signed cells.
  for (const ddc_type& t : ddc_types)
    for (int32_t c : t.fir_coefficients) EXPECT_TRUE(c >= -131072 && c < 131072);
  // Decimation plans: 2 MS/s -> 25 kS/s and 25 MS/s -> 312.5 kS/s.
  for (const ddc_type& t : ddc_types) {
    // The input rate is walked through the whole plan and must arrive at the declared DDC2 rate.
    // Both plans divide by 80 overall: 2,000,000 / 80 = 25,000 and 25,000,000 / 80 = 312,500.
    double rate = t.sample_rate;
    // The boxcar values come in pairs and the second of each pair is the decimation. A value below
    // 2 leaves the rate unchanged, which also avoids dividing by 0.
    for (int s = 0; s < 3; ++s)
      if (t.boxcar_stages[2 * s + 1] >= 2) rate /= t.boxcar_stages[2 * s + 1];
    // A FIR stage with decimation 0 is skipped. The others can raise the rate as well as lower it,
    // by interpolation over decimation.
    for (const ddc_fir_stage& f : t.fir_stages)
      if (f.decimation) rate = rate * f.interpolation / f.decimation;
    EXPECT_NEAR(rate, t.ddc2_sample_rate, 1e-6);
  }
}

// ---- A DDC2 stand-in for the hand-off -------------------------------------------------------------

// Keeps the first values of every raw block the client sees.
class head_callback : public IHalvexDeviceCallback {
 public:
  // Guards heads, which the stream callback appends to. The block counter is atomic and can be
  // read without it.
  std::mutex lock;
  std::vector<std::vector<int32_t>> heads;  // int16 values widened
  std::atomic<uint64_t> blocks{0};

  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void* buffer, uint32_t, uint32_t bits) override {
    std::vector<int32_t> head(16);
    for (int i = 0; i < 16; ++i)
      head[i] = bits == 16 ? static_cast<const int16_t*>(buffer)[i]
                           : static_cast<const int32_t*>(buffer)[i];
    std::lock_guard<std::mutex> hold(lock);
    heads.push_back(head);
    // Counted after the head is stored, so whoever sees a count of n finds n heads in the list.
    ++blocks;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

// Records the channels the factory makes, by handle.
std::map<uint32_t, fixture_ddc2*>* recorded_channels = nullptr;
// Has the signature of the library's factory so that it can replace it. The downcast holds because
// make_fixture_ddc2 creates nothing but fixture_ddc2. A failed creation passes through as null
// with its error set and is not recorded. Deleting a channel does not remove its entry; a new
// channel on the same handle overwrites it.
halvex_ddc2* make_recorded_ddc2(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  auto* channel = static_cast<fixture_ddc2*>(make_fixture_ddc2(parent, handle, error));
  if (channel && recorded_channels) (*recorded_channels)[handle] = channel;
  return channel;
}

// Swaps the global DDC2 factory for the recording one, so the tests drive the real interface and
// DDC1 code and then look inside the channels by handle. The device is opened and powered before
// each test; the DDCs are left to the test.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_factory = make_ddc2;
    recorded_channels = &channels;
    make_ddc2 = make_recorded_ddc2;
    device = new halvex_device_interface;
    device->SetCallback(&callback);
    ASSERT_TRUE(device->Open(nullptr));
    ASSERT_TRUE(device->SetPower(TRUE));
  }
  void TearDown() override {
    // The device goes first, while the callback it streams to still exists; the fixture's members
    // are destroyed only after TearDown.
    device->Release();
    make_ddc2 = previous_factory;
    recorded_channels = nullptr;
  }
  fixture_ddc2* channel(uint32_t handle) {
    // The interface's own view of the handle, as the slots see it.
    uint32_t type = 9;
    EXPECT_TRUE(device->GetDDC(handle, &type, nullptr, nullptr, nullptr));
    // at() throws for a handle the recording factory did not make, such as a DDC1 handle, where
    // operator[] would quietly insert a null channel.
    return channels.at(handle);
  }
  uint32_t create_ddc2(uint32_t parent) {
    // 99 is outside the handles these tests expect, so a call that left the output unwritten shows
    // up in a comparison.
    uint32_t h = 99;
    EXPECT_TRUE(device->CreateDDC2(parent, &h));
    return h;
  }

  ddc2_factory previous_factory;
  halvex_device_interface* device = nullptr;
  head_callback callback;
  std::map<uint32_t, fixture_ddc2*> channels;
};

// DDC1 and DDC2 share one range of handles, and the lowest free one is used. The AM DDC1 takes 0
// and its channels 1 to 8; the refused ninth uses none, so the FM DDC1 gets 9 and its channels 10
// to 25.
TEST_F(HandOff, EachRangeTakesItsDdc2LimitAndFreesTheHandlesWithItsDdc1) {
  uint32_t am = 0, fm = 0, h = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(create_ddc2(am), 1 + i);
  // Clearing the last error first means the code read afterwards was set by the refused call and
  // is not left over from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(device->CreateDDC2(am, &h));
  EXPECT_EQ(GetLastError(), 50u) << "ninth DDC2 of the AM range";
  ASSERT_TRUE(device->CreateDDC1(1, &fm));
  EXPECT_EQ(fm, 9u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(create_ddc2(fm), 10 + i);
  SetLastError(0);
  EXPECT_FALSE(device->CreateDDC2(fm, &h));
  EXPECT_EQ(GetLastError(), 50u) << "seventeenth DDC2 of the FM range";
  // A DDC2 handle is no DDC1 handle.
  SetLastError(0);
  EXPECT_FALSE(device->CreateDDC2(1, &h));
  EXPECT_EQ(GetLastError(), 87u);
  int32_t f = 0;
  EXPECT_TRUE(device->GetDDC2Frequency(1, &f));
  // Deleting the DDC1 deletes its channels and frees their handles.
  ASSERT_TRUE(device->DeleteDDC(am));
  // 0 is the deleted DDC1 and 1 to 8 are its channels. The FM handles from 9 up are not part of
  // the deletion.
  for (uint32_t handle = 0; handle <= 8; ++handle) {
    SetLastError(0);
    EXPECT_FALSE(device->GetDDC(handle, nullptr, nullptr, nullptr, nullptr)) << handle;
    EXPECT_EQ(GetLastError(), 87u);
  }
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  EXPECT_EQ(am, 0u);
  EXPECT_EQ(create_ddc2(am), 1u);
  // Deleting a DDC2 leaves its parent's list: the DDC1 takes eight again.
  ASSERT_TRUE(device->DeleteDDC(1));
  // If the deleted channel still counted in its parent's list, the eighth creation would be
  // refused, and the check inside create_ddc2 would fail.
  for (uint32_t i = 0; i < 8; ++i) create_ddc2(am);
  SetLastError(0);
  EXPECT_FALSE(device->CreateDDC2(am, &h));
  EXPECT_EQ(GetLastError(), 50u);
}

TEST_F(HandOff, RunningChannelsGetEveryBlockAsFloatOnTheSameScale) {
  for (uint32_t type : {0u, 1u}) {
    // The second pass gets the same handles again, so channel entries and client heads from the
    // first pass must not survive into it.
    channels.clear();
    callback.heads.clear();
    uint32_t ddc1 = 0;
    ASSERT_TRUE(device->CreateDDC1(type, &ddc1));
    const uint32_t a = create_ddc2(ddc1), b = create_ddc2(ddc1), idle = create_ddc2(ddc1);
    ASSERT_TRUE(device->StartDDC(ddc1, 2048));
    ASSERT_TRUE(device->StartDDC(a, 256));
    ASSERT_TRUE(device->StartDDC(b, 256));
    // The idle channel takes nothing, and the stream does not stall on it.
    ASSERT_TRUE(wait_for([&] { return channel(b)->heads.size() >= 12; }));
    // The comparison below reads the heads without taking their locks, so it relies on this stop
    // having ended the stream and its channels.
    ASSERT_TRUE(device->StopDDC(ddc1));
    EXPECT_FALSE(channel(a)->is_running()) << "a DDC1 stops its channels first";
    EXPECT_TRUE(channel(idle)->heads.empty());
    // Blocks delivered before the channels started went to the client only; from there on
    // every block reached both channels, in stream order, converted in place.
    // int32 rounds to the nearest float; int16 times 65536 is exact.
    const int64_t scale = type == 1 ? 65536 : 1;
    // Gives the float a channel should hold for value i of client block j. For type 1 an int16 of
    // -3 becomes -196608.0 exactly; for type 0 an int32 such as 16777217 rounds to the float
    // 16777216.
    auto widened = [&](size_t j, int i) { return float(int64_t(callback.heads[j][i]) * scale); };
    for (fixture_ddc2* c : {channel(a), channel(b)}) {
      ASSERT_FALSE(c->heads.empty());
      // The number of blocks the client saw before this channel started. If that was 3, the
      // channel's block k must equal the client's block 3 + k, with no gap or swap.
      size_t offset = 0;
      auto same = [&](size_t j, size_t k) {
        for (int i = 0; i < 16; ++i)
          if (c->heads[k][i] != widened(j, i)) return false;
        return true;
      };
      while (offset < callback.heads.size() && !same(offset, 0)) ++offset;
      // If no client block matched, the search ends with offset equal to the list size, and as the
      // channel has at least one head this check fails rather than reading past the end.
      ASSERT_LE(offset + c->heads.size(), callback.heads.size());
      for (size_t k = 0; k < c->heads.size(); ++k)
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(c->heads[k][i], widened(offset + k, i))
              << "type " << type << " block " << k;
    }
    ASSERT_TRUE(device->DeleteDDC(ddc1));
  }
}

TEST_F(HandOff, ChannelsHoldingEveryBlockThrottleTheGenerator) {
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  const uint32_t h = create_ddc2(ddc1);
  // Set before either start, so the first block the channel takes is already held.
  channel(h)->hold = true;
  ASSERT_TRUE(device->StartDDC(ddc1, 64000));
  ASSERT_TRUE(device->StartDDC(h, 256));
  ASSERT_TRUE(wait_for([&] { return channel(h)->held.size() == 4; }));
  const uint64_t blocked = callback.blocks;
  // At 2 MS/s, 200,000 samples are a little over three blocks of 64,000, so an unthrottled
  // generator would have raised the count within this sleep.
  Sleep(100);  // 200,000 samples of stream time
  EXPECT_EQ(callback.blocks, blocked) << "the pool of four is held: the generator waits";
  // Cleared before the held blocks are released. The other way round, a block taken in between
  // would be held again and keep one of the four out of the pool.
  channel(h)->hold = false;
  channel(h)->release_held();
  EXPECT_TRUE(wait_for([&] { return callback.blocks > blocked + 2; }));
  ASSERT_TRUE(device->StopDDC(ddc1));
}

TEST_F(HandOff, PowerOffStopsChannelsAndRetuningFollowsTheFrequency) {
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(1, &ddc1));
  const uint32_t h = create_ddc2(ddc1);
  SetLastError(0);
  // The refusal comes from fixture_ddc2::start, which checks its parent before it launches
  // anything and returns ERROR_NOT_READY, 21.
  EXPECT_FALSE(device->StartDDC(h, 256));
  EXPECT_EQ(GetLastError(), 21u) << "parent not running";
  ASSERT_TRUE(device->SetDDC2Frequency(h, -1500000));
  ASSERT_TRUE(device->SetDDC2Frequency(h, -1500000));
  EXPECT_EQ(channel(h)->retunes, 1) << "an unchanged frequency does nothing";
  int32_t f = 0;
  ASSERT_TRUE(device->GetDDC2Frequency(h, &f));
  EXPECT_EQ(f, -1500000);
  ASSERT_TRUE(device->StartDDC(ddc1, 0));
  // A size of 0 is accepted: fixture_ddc2::start rounds it up to one multiple, 64 samples.
  ASSERT_TRUE(device->StartDDC(h, 0));
  EXPECT_TRUE(channel(h)->is_running());
  ASSERT_TRUE(device->SetPower(FALSE));
  EXPECT_FALSE(channel(h)->is_running());
}

TEST_F(HandOff, ChainSlotsValidateBeforeTheChannelIsReached) {
  // Channels made from here on are not recorded, so channel() cannot be used in this test.
  // TearDown sets the same factory again, which changes nothing.
  make_ddc2 = previous_factory;  // the library's own channel, which has the chain
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  const uint32_t h = create_ddc2(ddc1);
  // Every ordered comparison with NaN is false, so a range check written only as "reject if above
  // 0" would let it through. Both parameters are therefore tried with it.
  const double nan = std::nan("");
  BOOL on;
  struct check {
    const char* name;
    BOOL result;
    DWORD error;
  };
  // The slot is called while the arguments are evaluated, before the lambda body reads
  // GetLastError, so each entry holds the code of its own call. The braced list below is evaluated
  // from first to last.
  auto call = [&](const char* name, BOOL result) { return check{name, result, GetLastError()}; };
  const check refused[] = {
      call("notch 2", device->GetNotchFilter(h, 2, &on)),
      call("set notch 2", device->SetNotchFilter(h, 2, TRUE)),
      call("notch frequency 2", device->SetNotchFilterFrequency(h, 2, 100)),
      call("null output", device->GetAGC(h, nullptr)),
      call("attack 0", device->SetAGCParams(h, 0.0, 6.0, -15.0)),
      call("reference above 0", device->SetAGCParams(h, 0.015, 6.0, 3.0)),
      call("NaN reference", device->SetAGCParams(h, 0.015, 6.0, nan)),
      call("NaN attack", device->SetAGCParams(h, nan, 6.0, -15.0)),
  };
  // The results are checked only after all the calls, so that GoogleTest's own work cannot change
  // a last error before it is recorded.
  for (const check& c : refused) {
    EXPECT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.error, 87u) << c.name;
  }
  SetLastError(0);
  // The return value is ignored on purpose: this step asks only that 0, the upper limit of the
  // reference, is not refused as an invalid parameter.
  device->SetAGCParams(h, 0.015, 6.0, 0.0);
  EXPECT_NE(GetLastError(), 87u) << "a reference of 0 is valid";
  ASSERT_TRUE(device->StartDDC(ddc1, 0));
  ASSERT_TRUE(device->StartDDC(h, 0));
  SetLastError(0);
  EXPECT_FALSE(device->SetDemodulatorFilterLength(h, 128));
  EXPECT_EQ(GetLastError(), 170u) << "the channel runs";
}

// ---- Demo pacing through the clock seam -----------------------------------------------------------

class manual_clock final : public stream_clock {
 public:
  // Atomic because the test moves the time forward while the stream's thread reads it.
  std::atomic<int64_t> now{0};
  int64_t counter() override { return now; }
  int64_t frequency() override { return 10000000; }
  // Ignores the requested timeout, since real time means nothing to this clock, and waits 1 ms of
  // it instead. The pacing loop thus soon looks at the counter again after the test moves it, and
  // still notices a stop.
  bool wait_for_stop(HANDLE stop_event, uint32_t) override {
    return WaitForSingleObject(stop_event, 1) == WAIT_OBJECT_0;
  }
};

// Counts without storing heads, since this test compares only how many blocks arrive.
class counting_only : public head_callback {
 public:
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override { ++blocks; }
};

TEST(DemoPacing, FollowsTheCounterPastTenHoursAndDropsABacklog) {
  manual_clock clock;
  // Installed before the device exists and put back only after it is released, because the clock
  // lives on this test's stack.
  stream_clock* previous = set_pacing_clock(&clock);
  auto* device = new halvex_device_interface;
  counting_only callback;
  device->SetCallback(&callback);
  ASSERT_TRUE(device->Open(nullptr));
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t fm = 0;
  ASSERT_TRUE(device->CreateDDC1(1, &fm));
  const int64_t n = 1024000;  // samples per block; 25 MS/s
  const int64_t second = clock.frequency();
  // Waits until the expected count is reached, then gives the stream 30 ms of real time to
  // overshoot. The manual clock stands still meanwhile, so any further block would be one that was
  // not due.
  auto settle = [&](uint64_t expected) {
    EXPECT_TRUE(wait_for([&] { return callback.blocks >= expected; })) << expected;
    Sleep(30);
    EXPECT_EQ(callback.blocks, expected);
  };
  ASSERT_TRUE(device->StartDDC(fm, uint32_t(n)));
  settle(1);  // the first block is due at once
  clock.now = second;
  // 25,000,000 / 1,024,000 is 24.4, so 24 whole blocks fall due and the total is 25.
  settle(1 + 25000000 / n);  // one second: 24 more whole blocks
  // Eleven hours on: 25 MS/s times the counts would have passed 2^63. One block, then the
  // backlog of eleven hours is dropped instead of caught up.
  clock.now = 39600 * second;
  // The jump adds exactly one block to the 25. Catching up would have delivered about 966,000
  // instead.
  settle(26);
  clock.now = 39600 * second + second / 2;  // half a second more, paced as before
  // Pacing starts afresh from the jump: 12,500,000 / 1,024,000 is 12.2, so 12 more blocks make 38.
  settle(26 + 12500000 / n);
  ASSERT_TRUE(device->StopDDC(fm));
  device->Release();
  set_pacing_clock(previous);
}

// ---- Enumerator and card open over a fake driver -----------------------------------------------------

struct fake_card {
  std::string path;
  // 7 is the interface version the library accepts in these tests; a card set to 6 is treated as
  // having a mismatched driver.
  uint32_t version = 7;
  uint8_t kind = 0;
  bool busy = false;
  uint8_t eeprom[dravik::eeprom_size] = {};

  // Builds the EEPROM image the library decodes. Multi-byte values are stored low byte first, so
  // 0x305 becomes 05 03. Bytes not set here stay zero.
  fake_card(std::string p, const char* serial, uint16_t hardware_revision = 0x305, uint8_t flags = 0)
      : path(std::move(p)) {
    eeprom[0] = 3;  // model
    eeprom[2] = 0x15;
    eeprom[3] = 0x01;  // revision 0x115
    eeprom[4] = uint8_t(hardware_revision);
    eeprom[5] = uint8_t(hardware_revision >> 8);
    // Exactly 8 bytes are copied, without a terminator, so the serial passed in must have at least
    // 8 characters.
    memcpy(eeprom + 8, serial, 8);
    eeprom[20] = flags;
  }
};

class fake_transport final : public driver_transport {
 public:
  std::vector<fake_card> cards;
  // Maps each open handle to the index of its card. TearDown in the test fixture expects it to be
  // empty, which turns a handle left open into a failure.
  std::map<HANDLE, size_t> open_handles;
  std::vector<std::pair<std::string, bool>> opened;  // path, overlapped
  int listings = 0;

  uint32_t list_interfaces(std::vector<std::string>& paths) override {
    ++listings;
    paths.clear();
    for (const fake_card& c : cards) paths.push_back(c.path);
    return 0;
  }
  // Only successful opens are logged. A busy card is refused before a handle is made, and an
  // unknown path gives ERROR_FILE_NOT_FOUND.
  uint32_t open(const char* path, bool overlapped, HANDLE* device) override {
    for (size_t i = 0; i < cards.size(); ++i) {
      if (cards[i].path != path) continue;
      if (cards[i].busy) return ERROR_SHARING_VIOLATION;
      *device = reinterpret_cast<HANDLE>(intptr_t(next_++));
      open_handles[*device] = i;
      opened.emplace_back(path, overlapped);
      return 0;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  uint32_t control(HANDLE device, uint32_t code, const void*, uint32_t, void* output,
                   uint32_t output_size, OVERLAPPED*) override {
    // Both lookups use at(), so a request on a handle that is closed or was never opened throws
    // instead of being answered.
    const fake_card& card = cards.at(open_handles.at(device));
    // A request is answered only when its code and its output size both match; a right code with
    // another size gets ERROR_INVALID_PARAMETER.
    if (code == IOCTL_DRAVIK_GET_INTERFACE_VERSION && output_size == 4) {
      memcpy(output, &card.version, 4);
    } else if (code == IOCTL_DRAVIK_GET_DEVICE_KIND && output_size == 1) {
      *static_cast<uint8_t*>(output) = card.kind;
    } else if (code == IOCTL_DRAVIK_GET_DEVICE_INFO && output_size == 8202) {
      auto* block = static_cast<dravik::device_info_block*>(output);
      block->device_kind = card.kind;
      memcpy(block->serial, card.eeprom + 8, 8);
      block->zero = 0;
      memcpy(block->eeprom, card.eeprom, sizeof(card.eeprom));
    } else {
      return ERROR_INVALID_PARAMETER;
    }
    return 0;
  }
  // control has already filled the output when it returns, even for an overlapped request, so
  // there is nothing left to wait for.
  uint32_t wait_result(HANDLE, OVERLAPPED*) override { return 0; }
  void cancel(HANDLE) override {}
  void close(HANDLE device) override { open_handles.erase(device); }

 private:
  // Starts well away from null and only counts up, so a closed handle's number is not given out
  // again.
  intptr_t next_ = 0x100;
};

int message_boxes = 0;
// Replaces the real message box, which would block the run until someone answered it, and counts
// the calls instead.
int count_message_box(const wchar_t*, const wchar_t* caption, UINT) {
  EXPECT_STREQ(caption, L"HalvexAPI");
  ++message_boxes;
  return IDOK;
}

class FakeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = set_transport(&driver);
    previous_box = show_message_box;
    show_message_box = count_message_box;
    message_boxes = 0;
  }
  void TearDown() override {
    // Runs after the test body, when its devices and enumerators are gone, so it also covers the
    // error paths: an open that is refused must still close what it opened.
    EXPECT_TRUE(driver.open_handles.empty()) << "every handle closed";
    set_transport(previous);
    show_message_box = previous_box;
  }
  std::vector<device_info> enumerate() {
    halvex_device_enumerator enumerator;
    EXPECT_TRUE(enumerator.Enumerate());
    std::vector<device_info> list(enumerator.GetCount());
    for (uint32_t i = 0; i < list.size(); ++i) EXPECT_TRUE(enumerator.GetDeviceInfo(i, &list[i]));
    SetLastError(0);
    // Asks for an entry past the end, using a scratch element for the output that is removed again
    // below. Whichever argument is evaluated first, the index is at or beyond the enumerator's
    // count.
    EXPECT_FALSE(enumerator.GetDeviceInfo(uint32_t(list.size()), &list.emplace_back()));
    EXPECT_EQ(GetLastError(), 87u);
    list.pop_back();
    return list;
  }
  fake_transport driver;
  driver_transport* previous = nullptr;
  message_box_fn previous_box = nullptr;
};

std::string card_path(int i) { return "\\\\?\\pci#dravik#" + std::to_string(i); }

TEST_F(FakeDriver, ListsAtMostThirtyTwoCardsInMemberOrder) {
  // One card more than the limit. All of them share a serial, so the test also shows that entries
  // are not merged by serial.
  for (int i = 0; i < 33; ++i) driver.cards.emplace_back(card_path(i), "13E01001");
  const std::vector<device_info> list = enumerate();
  ASSERT_EQ(list.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::string(list[i].path), card_path(i));
}

TEST_F(FakeDriver, SkipsBusyCardsAndWarnsOnceForMismatchedDrivers) {
  driver.cards.emplace_back(card_path(0), "13E00001");
  driver.cards.emplace_back(card_path(1), "13E00002");
  driver.cards.emplace_back(card_path(2), "13E00003");
  driver.cards.emplace_back(card_path(3), "13E00004");
  driver.cards[0].version = 6;
  driver.cards[1].busy = true;
  driver.cards[3].version = 6;
  const std::vector<device_info> list = enumerate();
  // Cards 0 and 3 fail the version check and card 1 cannot be opened, which leaves card 2. The two
  // mismatches together raise one message box.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].serial, "13E00003");
  EXPECT_EQ(message_boxes, 1);
}

TEST_F(FakeDriver, DescribesEachCardFromItsEeprom) {
  // Flags 0x16 is binary 10110. Below hardware revision 0x305 bit 2 (value 4) is cleared, giving
  // 0x12; the second card sits exactly on the limit and keeps 0x16.
  driver.cards.emplace_back(card_path(0), "13E01001", 0x304, 0x16);
  driver.cards.emplace_back(card_path(1), "13E01002", 0x305, 0x16);
  driver.cards.emplace_back(std::string(260, 'p'), "13E01003");
  const std::vector<device_info> list = enumerate();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].serial, "13E01001");
  EXPECT_EQ(list[0].model, 3);
  EXPECT_EQ(list[0].revision, 0x115);
  EXPECT_EQ(list[0].hardware_revision, 0x304);
  EXPECT_EQ(list[0].flags, 0x12u) << "bit 2 cleared below hardware revision 0x305";
  EXPECT_EQ(list[1].flags, 0x16u);
  EXPECT_EQ(list[0].demo_mark, 0);
  EXPECT_EQ(list[0].type[1].sample_rate, 25000000u);
  EXPECT_EQ(list[0].type[0].max_ddc2, 8u);
  // A path of exactly 260 characters fills the field; the demo-mark byte 0 ends it.
  EXPECT_EQ(memcmp(list[2].path, std::string(260, 'p').data(), 260), 0);
  EXPECT_EQ(list[2].demo_mark, 0);
  EXPECT_EQ(device_path_length(list[2]), 260u);
}

TEST_F(FakeDriver, OpenFindsTheCardBySerialInAnyCaseOrByPath) {
  driver.cards.emplace_back(card_path(0), "13E01001");
  driver.cards.emplace_back(card_path(1), "13A0B002");
  auto* device = new halvex_device_interface;
  // Named strings, because the table below stores the pointer from c_str() and needs it to stay
  // valid through the loop.
  const std::string path0 = card_path(0), path1 = card_path(1);
  struct open_case {
    const char* argument;
    std::string opened;  // empty: nothing opened for overlapped I/O
    DWORD error;
  };
  const open_case cases[] = {
      {"13a0b002", card_path(1), 0},
      {path0.c_str(), path0, 0},
      {halvex_open_first_device, card_path(0), 0},
      {"13E09999", "", 2},
  };
  for (const open_case& c : cases) {
    ASSERT_TRUE(device->Open(nullptr));  // a device open before: closed in every case
    // Cleared after the preparatory open, so the log covers only the open being tested.
    driver.opened.clear();
    SetLastError(0);
    const BOOL result = device->Open(c.argument);
    // Read straight after Open, before other calls can change it.
    const DWORD error = GetLastError();
    EXPECT_EQ(device->IsOpen(), c.error == 0) << c.argument;
    EXPECT_EQ(result, c.error == 0) << c.argument;
    EXPECT_EQ(error, c.error) << c.argument;
    std::string overlapped_open;
    // Listing the cards and looking for a serial can open cards too, without overlapped I/O. Only
    // the overlapped open shows which card was really chosen.
    for (auto& [path, overlapped] : driver.opened)
      if (overlapped) overlapped_open = path;
    EXPECT_EQ(overlapped_open, c.opened) << c.argument;
    if (!c.error) {
      device_info info;
      ASSERT_TRUE(device->GetDeviceInfo(&info));
      EXPECT_EQ(std::string(info.path), c.opened) << c.argument;
    }
  }
  // A device-interface path is opened directly, without listing the cards.
  const int listings = driver.listings;
  device->Open(path1.c_str());
  EXPECT_EQ(driver.listings, listings);
  EXPECT_EQ(driver.opened.back().first, path1);
  device->Release();
}

TEST_F(FakeDriver, CardOpenChecksVersionAndKind) {
  driver.cards.emplace_back(card_path(0), "13E01001");
  driver.cards.emplace_back(card_path(1), "13E01002");
  driver.cards[0].version = 6;
  driver.cards[1].kind = 1;
  uint32_t error = 0;
  EXPECT_EQ(open_pci_device(nullptr, card_path(0).c_str(), &error), nullptr);
  EXPECT_EQ(error, 2u);
  // The version mismatch and the unknown path below both give error 2; the message box is what
  // tells the mismatch apart.
  EXPECT_EQ(message_boxes, 1);
  EXPECT_EQ(open_pci_device(nullptr, card_path(1).c_str(), &error), nullptr);
  // The version of this card is accepted, so it is the device kind of 1 that leads to the
  // different code.
  EXPECT_EQ(error, 1200u);
  EXPECT_EQ(open_pci_device(nullptr, card_path(7).c_str(), &error), nullptr);
  EXPECT_EQ(error, 2u) << "the system's code from the open";
}

}  // namespace
