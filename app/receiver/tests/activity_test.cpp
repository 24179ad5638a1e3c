// The activity monitor on synthetic wideband blocks: the channel grids of both ranges, the
// channel level of a tone against Parseval's sum over a Blackman window, the fixed and the
// adaptive threshold, exclusions, grid changes and hostile parameters.
#include <gtest/gtest.h>

#include <process.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "receiver/activity_monitor.h"
#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "receiver/thread_join.h"
#include "services/app_context.h"
#include "test_support.h"

using namespace rcv_test;

namespace {

struct RangeShape {
  uint32_t type, rate, bandwidth, centre;
};
constexpr RangeShape kAM = {0, 2000000, 1600000, 940000};
constexpr RangeShape kFM = {1, 25000000, 20750000, 97750000};

class Listener : public IReceiverRangeCallback {
 public:
  void OnRangeEvent(CtbReceiverRange*, uint32_t code) override { events.push_back(code); }
  void OnRangeSpectrum(CtbReceiverRange*, const float*, uint32_t) override {}
  void OnActivityResult(CtbReceiverRange*, const float*, const float* floor, uint32_t bins,
                        const ActivityChannel* ch, uint32_t count) override {
    std::lock_guard<std::mutex> hold(lock);
    channels.assign(ch, ch + count);
    hadFloor = floor != nullptr;
    if (floor) floorCurve.assign(floor, floor + bins);
    binCount = bins;
    ++results;
    if (linger) Sleep(linger);
  }
  std::vector<ActivityChannel> Channels() {
    std::lock_guard<std::mutex> hold(lock);
    return channels;
  }
  std::vector<uint32_t> events;
  std::mutex lock;
  std::vector<ActivityChannel> channels;
  std::vector<float> floorCurve;
  std::atomic<int> results{0};
  DWORD linger = 0;  // milliseconds the worker stays in the callback after counting
  bool hadFloor = false;
  uint32_t binCount = 0;
};

// A range without a device, shaped like the card's.
struct TestRange {
  explicit TestRange(const RangeShape& s) : range(&receiver, s.type) {
    range.sampleRate = s.rate;
    range.bandwidth = s.bandwidth;
    range.centerFrequency = s.centre;
    range.listener = &listener;
  }
  CtbReceiver receiver;
  CtbReceiverRange range;
  Listener listener;
};

std::vector<ActivityChannel> Table(CtbActivityMonitor& m) {
  m.LockTable();
  std::vector<ActivityChannel> t(m.Channels(), m.Channels() + m.ChannelCount());
  m.UnlockTable();
  return t;
}

// Complex int32 I/Q: tones (frequency offset from the centre, amplitude of full scale) and
// Gaussian noise of the given RMS per component.
std::vector<int32_t> Block(const RangeShape& s, uint32_t n, std::vector<std::pair<double, double>> tones,
                           double noise_rms, uint32_t seed = 1) {
  std::vector<int32_t> out(2 * size_t(n));
  uint64_t x = seed;
  auto uniform = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return (double(x >> 11) + 0.5) / 9007199254740992.0;
  };
  for (uint32_t i = 0; i < n; ++i) {
    double re = 0, im = 0;
    for (auto& [f, a] : tones) {
      const double ph = 2.0 * kPi * (f - s.centre) * double(i) / s.rate;
      re += a * std::cos(ph);
      im += a * std::sin(ph);
    }
    if (noise_rms > 0) {
      const double r = std::sqrt(-2.0 * std::log(uniform())), t = 2.0 * kPi * uniform();
      re += noise_rms * r * std::cos(t);
      im += noise_rms * r * std::sin(t);
    }
    out[2 * i] = int32_t(std::lround(re * 2147483647.0));
    out[2 * i + 1] = int32_t(std::lround(im * 2147483647.0));
  }
  return out;
}

// 10 log10 of the equivalent noise bandwidth in bins of the Blackman window over N points:
// the sum of a tone's power over all bins exceeds its peak by this much (Parseval).
double BlackmanEnbwDb(uint32_t n) {
  double s = 0, s2 = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / n) + 0.08 * std::cos(4 * kPi * i / n);
    s += w;
    s2 += w * w;
  }
  return 10.0 * std::log10(n * s2 / (s * s));
}

const ActivityChannel* Find(const std::vector<ActivityChannel>& t, uint32_t f) {
  for (const ActivityChannel& c : t)
    if (c.frequency == f) return &c;
  return nullptr;
}

class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { AppContext.data_folder = TmyString(ScratchFolder("activity").c_str()); }
};

TEST_F(ActivityTest, GridsCoverEachRangeWithWholeChannels) {
  struct Case {
    RangeShape shape;
    int grid;
    uint32_t count, first, last;
  } cases[] = {
      {kAM, 0, 176, 153000, 1728000},     {kAM, 1, 159, 150000, 1730000},
      {kFM, 0, 415, 87400000, 108100000}, {kFM, 1, 206, 87500000, 108000000},
      {kFM, 2, 103, 87500000, 107900000},
  };
  for (const Case& c : cases) {
    TestRange r(c.shape);
    CtbActivityMonitor& m = r.range.Activity();
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.SetChannelGrid(c.grid));
    ASSERT_TRUE(m.BuildChannelTable());
    const std::vector<ActivityChannel> t = Table(m);
    ASSERT_EQ(t.size(), c.count) << c.shape.type << "/" << c.grid;
    EXPECT_EQ(t.front().frequency, c.first);
    EXPECT_EQ(t.back().frequency, c.last);
    for (size_t i = 1; i < t.size(); ++i) {
      // Neighbours share no bin; the boundary bin belongs to neither.
      EXPECT_EQ(t[i].firstBin, t[i - 1].endBin + 1);
      EXPECT_EQ(t[i].level, -200.0f);
    }
  }
  // The first channels' bins, from the bin of each lower edge.
  TestRange am(kAM);
  ASSERT_TRUE(am.range.Activity().Start());
  ASSERT_TRUE(am.range.Activity().BuildChannelTable());
  const std::vector<ActivityChannel> a = Table(am.range.Activity());
  EXPECT_EQ(a[0].firstBin, 855u);
  EXPECT_EQ(a[0].endBin, 891u);  // bins 855 .. 890
  TestRange fm(kFM);
  ASSERT_TRUE(fm.range.Activity().Start());
  ASSERT_TRUE(fm.range.Activity().BuildChannelTable());
  const std::vector<ActivityChannel> f = Table(fm.range.Activity());
  EXPECT_EQ(f[0].firstBin, 722u);
  EXPECT_EQ(f[0].endBin, 754u);  // bins 722 .. 753
}

TEST_F(ActivityTest, ToneChannelLevelIsItsPowerOverTheWindow) {
  TestRange r(kAM);
  CtbActivityMonitor& m = r.range.Activity();
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.Restart());
  const double amplitude = 1.0 / 64.0;
  const std::vector<int32_t> block = Block(kAM, 8191, {{999000.0, amplitude}}, 0.0);
  m.Feed(block.data(), 8191, 32);  // one short of a window: no spectrum
  Pump(100);
  EXPECT_EQ(r.listener.results.load(), 0);
  m.Feed(block.data(), 1, 32);
  ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == 1; }));
  const std::vector<ActivityChannel> t = r.listener.Channels();
  ASSERT_EQ(t.size(), 176u);
  const ActivityChannel* tone = Find(t, 999000);
  ASSERT_NE(tone, nullptr);
  const double want = 20.0 * std::log10(amplitude) + BlackmanEnbwDb(8192);
  EXPECT_NEAR(tone->level, want, 0.02);
  EXPECT_EQ(tone->frames, 1u);
  EXPECT_EQ(tone->hits, 1u);
  EXPECT_EQ(tone->active, 1);
  EXPECT_EQ(tone->included, 1);
  for (const ActivityChannel& c : t) {
    if (c.frequency == 999000) continue;
    EXPECT_EQ(c.frames, 1u);
    EXPECT_EQ(c.hits, 0u) << c.frequency;
    EXPECT_EQ(c.active, 0) << c.frequency;
    EXPECT_EQ(c.included, 0) << c.frequency;
    EXPECT_LT(c.level, want - 50.0) << c.frequency;
  }
  EXPECT_FALSE(r.listener.hadFloor);
  EXPECT_EQ(r.listener.binCount, 8192u);
}

TEST_F(ActivityTest, ExcludedChannelCountsButIsNotIncluded) {
  TestRange r(kAM);
  CtbActivityMonitor& m = r.range.Activity();
  ActivityExclusion e = {};
  e.enabled = 1;
  e.from = 998000;
  e.to = 1002000;
  m.Exclusions().Add(&e);
  m.Exclusions().SetEnabled(1);
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.Restart());
  const std::vector<int32_t> block = Block(kAM, 8192, {{999000.0, 1.0 / 64}}, 0.0);
  m.Feed(block.data(), 8192, 32);
  ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == 1; }));
  const ActivityChannel* tone = Find(r.listener.Channels(), 999000);
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->active, 1);
  EXPECT_EQ(tone->hits, 1u);
  EXPECT_EQ(tone->included, 0);
  // The tone gone, the channel once heard follows the list: still not included, inactive.
  m.Exclusions().SetEnabled(0);
  const std::vector<int32_t> quiet = Block(kAM, 8192, {}, 1e-7);
  m.Feed(quiet.data(), 8192, 32);
  ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == 2; }));
  tone = Find(r.listener.Channels(), 999000);
  EXPECT_EQ(tone->active, 0);
  EXPECT_EQ(tone->included, 1);
  EXPECT_EQ(tone->frames, 2u);
}

TEST_F(ActivityTest, AdaptiveFloorFindsTheToneInNoise) {
  TestRange r(kAM);
  CtbActivityMonitor& m = r.range.Activity();
  ActivityParameters p = DefaultActivityParameters(0);
  p.mode = 1;
  ASSERT_TRUE(r.range.SetActivityParameters(&p));
  EXPECT_EQ(r.listener.events, (std::vector<uint32_t>{kRangeEventActivityParameters}));
  ASSERT_TRUE(r.range.SetActivityParameters(&p));  // unchanged: no event
  EXPECT_EQ(r.listener.events.size(), 1u);
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.Restart());
  // Noise 40 dB under the tone per bin, far above the floor clamp.
  const std::vector<int32_t> block = Block(kAM, 8192, {{999000.0, 1.0 / 64}}, 1.0 / 64 / 100);
  for (int i = 0; i < 3; ++i) {
    m.Feed(block.data() + 2 * i, 8192, 32);
    ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == i + 1; }));
  }
  EXPECT_TRUE(r.listener.hadFloor);
  const std::vector<ActivityChannel> t = r.listener.Channels();
  for (const ActivityChannel& c : t) {
    EXPECT_EQ(c.frames, 3u);
    if (c.frequency == 999000) {
      EXPECT_EQ(c.hits, 3u);
    } else {
      EXPECT_EQ(c.hits, 0u) << c.frequency;
    }
  }
}

TEST_F(ActivityTest, HostileParametersFinishInBounds) {
  const ActivityParameters hostile[] = {
      {7, -50, 10000, 90, 20, 15, 0},  // an unknown mode judges against the level
      {1, -50, 0, 90, 20, 15, 0},      // zero analysis bandwidth
      {1, -50, 0xFFFFFFFF, 255, 255, 255, 255},
      {1, 32767, 1, 100, 0, 0, 0},
  };
  for (const ActivityParameters& p : hostile) {
    TestRange r(kFM);
    CtbActivityMonitor& m = r.range.Activity();
    ASSERT_TRUE(r.range.SetActivityParameters(&p));
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Restart());
    std::vector<int16_t> block(2 * 8192);
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((i * 7919) % 2001 - 1000);
    m.Feed(block.data(), 8192, 16);
    ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == 1; }, 20000)) << p.mode;
    for (const ActivityChannel& c : r.listener.Channels()) {
      ASSERT_TRUE(std::isfinite(c.level));
      ASSERT_EQ(c.frames, 1u);
    }
    EXPECT_EQ(r.listener.hadFloor, p.mode == 1);
  }
}

// Values past the dialog's limits act as the nearest limit: analysis bandwidth 5,000 to
// 1,000,000 Hz, cut-off at most 100 %, overlap at most 99 %. The floor of one noisy FM
// spectrum is the same for the value past the limit and for the limit.
TEST_F(ActivityTest, ParametersPastTheLimitsActAsTheLimits) {
  const std::vector<int32_t> block = Block(kFM, 8192, {{98000000.0, 1.0 / 64}}, 1.0 / 64 / 100);
  auto floor_with = [&](const ActivityParameters& p) {
    TestRange r(kFM);
    EXPECT_TRUE(r.range.SetActivityParameters(&p));
    EXPECT_TRUE(r.range.Activity().Start());
    EXPECT_TRUE(r.range.Activity().Restart());
    r.range.Activity().Feed(block.data(), 8192, 32);
    EXPECT_TRUE(PumpUntil([&] { return r.listener.results.load() == 1; }));
    std::lock_guard<std::mutex> hold(r.listener.lock);
    return r.listener.floorCurve;
  };
  ActivityParameters base = DefaultActivityParameters(1);
  base.mode = 1;
  struct Case {
    const char* what;
    uint32_t bandwidth_past, bandwidth_limit;
    uint8_t overlap_past, overlap_limit, cutoff_past, cutoff_limit;
  } cases[] = {
      {"no bandwidth", 0, 5000, 50, 50, 20, 20},
      {"bandwidth below 5 kHz", 100, 5000, 50, 50, 20, 20},
      {"bandwidth past 1 MHz", 0xFFFFFFFF, 1000000, 50, 50, 20, 20},
      {"overlap and cut-off past 99 and 100 %", 20000, 20000, 255, 99, 255, 100},
  };
  for (const Case& c : cases) {
    ActivityParameters past = base, limit = base;
    past.analysisBandwidth = c.bandwidth_past, limit.analysisBandwidth = c.bandwidth_limit;
    past.overlap = c.overlap_past, limit.overlap = c.overlap_limit;
    past.cutoff = c.cutoff_past, limit.cutoff = c.cutoff_limit;
    const std::vector<float> a = floor_with(past), b = floor_with(limit);
    ASSERT_EQ(a.size(), 8192u) << c.what;
    EXPECT_EQ(a, b) << c.what;
  }
}

unsigned __stdcall DeleteRange(void* r) {
  delete static_cast<TestRange*>(r);
  return 0;
}

// The monitor is torn down while its worker is still finishing the spectrum it reported:
// the wake-up meant to end the worker must not be lost.
TEST_F(ActivityTest, TearDownRightAfterAResultEndsTheWorker) {
  for (int round = 0; round < 3; ++round) {
    auto* r = new TestRange(kAM);
    r->listener.linger = 50;
    CtbActivityMonitor& m = r->range.Activity();
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Restart());
    const std::vector<int32_t> block = Block(kAM, 8192, {{999000.0, 1.0 / 64}}, 0.0);
    m.Feed(block.data(), 8192, 32);
    ASSERT_TRUE(PumpUntil([&] { return r->listener.results.load() == 1; }));
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, DeleteRange, r, 0, nullptr));
    ASSERT_NE(t, nullptr);
    const DWORD waited = WaitForSingleObject(t, 10000);
    CloseHandle(t);
    ASSERT_EQ(waited, DWORD(WAIT_OBJECT_0)) << "round " << round << ": the worker never ended";
  }
}

TEST_F(ActivityTest, GridChangesAndNoPower) {
  TestRange r(kFM);
  CtbActivityMonitor& m = r.range.Activity();
  // Not running: the grid is only stored, and the same index does nothing at all.
  EXPECT_TRUE(m.SetChannelGrid(1));
  EXPECT_TRUE(r.listener.events.empty());
  EXPECT_TRUE(m.SetChannelGrid(2));
  EXPECT_EQ(r.listener.events, (std::vector<uint32_t>{kRangeEventActivityGrid}));
  EXPECT_FALSE(m.SetChannelGrid(3));  // no such grid on FM
  EXPECT_EQ(m.GridIndex(), 2);
  EXPECT_FALSE(m.IsRunning());
  ASSERT_TRUE(m.Restart() == false);  // before Start: remembered
  ASSERT_TRUE(m.Start());            // runs the remembered restart
  EXPECT_TRUE(m.IsRunning());
  EXPECT_EQ(Table(m).size(), 103u);
  std::vector<int16_t> block(2 * 8192, 100);
  m.Feed(block.data(), 8192, 16);
  ASSERT_TRUE(PumpUntil([&] { return r.listener.results.load() == 1; }));
  // Running: a new grid clears every counter and keeps running.
  EXPECT_TRUE(m.SetChannelGrid(0));
  EXPECT_TRUE(m.IsRunning());
  const std::vector<ActivityChannel> t = Table(m);
  ASSERT_EQ(t.size(), 415u);
  for (const ActivityChannel& c : t) EXPECT_EQ(c.frames, 0u);
  // A DDC1 of another width gives nothing.
  m.Feed(block.data(), 8192, 24);
  Pump(100);
  EXPECT_EQ(r.listener.results.load(), 1);
  m.Suspend();
  m.Feed(block.data(), 8192, 16);
  Pump(100);
  EXPECT_EQ(r.listener.results.load(), 1);

  // Bins with no power at all.
  std::vector<float> silent(8192, -INFINITY);
  m.LockTable();
  m.EvaluateChannel(0, silent.data(), -50.0f);
  const ActivityChannel c0 = m.Channels()[0];
  m.UnlockTable();
  EXPECT_EQ(c0.level, -140.0f);
  EXPECT_EQ(c0.frames, 1u);
  EXPECT_EQ(c0.included, 0);
}

}  // namespace

namespace {

unsigned __stdcall SleepAWhile(void* ms) {
  Sleep(DWORD(reinterpret_cast<uintptr_t>(ms)));
  return 0;
}

// A shutdown join gives up at its limit on a thread that does not end, and waits for one
// that does.
TEST(ThreadJoin, GivesUpAtItsLimitAndWaitsForAThreadThatEnds) {
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SleepAWhile, reinterpret_cast<void*>(uintptr_t(1500)), 0, nullptr));
  ASSERT_NE(t, nullptr);
  const DWORD start = GetTickCount();
  EXPECT_FALSE(JoinThreadWithin(t, 200, "sleeper"));
  const DWORD gave_up = GetTickCount() - start;
  EXPECT_GE(gave_up, 150u);
  EXPECT_LT(gave_up, 1200u) << "the join kept waiting past its limit";
  EXPECT_TRUE(JoinThreadWithin(t, 10000, "sleeper"));
  EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_OBJECT_0));
  CloseHandle(t);
  EXPECT_TRUE(JoinThreadWithin(nullptr, 0, "none"));
}

}  // namespace
