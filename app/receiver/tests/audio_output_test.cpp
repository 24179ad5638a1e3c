// Audio output over Wine's real waveOut: what reaches the sound device is read back from
// the file that this run's ALSA configuration writes (16-bit stereo at 48 kHz). Blocks of
// distinct constant values show which blocks were played, and when.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "controls/ctb_registry.h"
#include "demo_support.h"
#include "receiver/waveout_output.h"
#include "support/skip.h"

using namespace rcv_test;

namespace {

// At 48 kHz a block of 2432 frames lasts about 50.7 ms. Played in full, it adds 2 * kFrames = 4864
// samples to the count of its value.
constexpr uint32_t kFrames = 2432;

std::vector<float> Constant(float v) { return std::vector<float>(2 * kFrames, v); }

// The constant values found in the capture, by how many samples hold each.
std::map<int, size_t> Values(const std::vector<float>& capture) {
  std::map<int, size_t> n;
  // Rounding to hundredths absorbs the 16-bit quantisation error: 0.11 comes back within about
  // 1/32768 and still lands on key 11. Silence lands on key 0.
  for (float v : capture) ++n[int(std::lround(v * 100.0f))];
  return n;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CapturePath().empty()) HALVEX_SKIP_MISSING_TOOL("this run has no capture of the sound device");
    stream = manager.CreateStream("CH00(test)");
    ASSERT_NE(stream, nullptr);
  }
  // Plays the writes between Open and Close; returns what the device received.
  template <class F>
  std::vector<float> Session(uint32_t prebuffer, uint32_t maximum, F writes) {
    stream->Configure(kFrames, 40, prebuffer, maximum);
    EXPECT_TRUE(stream->Open());
    auto* d = static_cast<TWaveOutDispatcher*>(stream->dispatcher);
    // Read after Open and before the writes run, because the lambdas decode the capture with pcm16
    // while the stream is still open.
    pcm16 = d->Is16Bit();
    writes(d);
    stream->Close();
    return CaptureFrames(0, pcm16);
  }
  TAudioOutputManager manager;
  TAudioOutputStream* stream = nullptr;
  bool pcm16 = false;
};

TEST_F(AudioOutputTest, PrebufferHoldsPlaybackUntilItsBlocksAreQueued) {
  std::vector<float> captured = Session(3, 8, [&](TWaveOutDispatcher* d) {
    stream->Write(Constant(0.11f).data(), kFrames);
    stream->Write(Constant(0.12f).data(), kFrames);
    Pump(300);
    // The countdown is the number of blocks still wanted: 3 configured less 2 written leaves 1.
    // The third write brings it to 0 and lets playback start.
    EXPECT_EQ(d->countdown, 1);
    EXPECT_EQ(Values(CaptureFrames(0, pcm16))[11], 0u);  // two blocks: nothing played yet
    stream->Write(Constant(0.13f).data(), kFrames);
    EXPECT_EQ(d->countdown, 0);
    // Waiting for the last value keeps Close from coming while blocks are still pending. A timeout
    // is not checked here; the exact counts below fail instead, and they also catch a block played
    // twice.
    PumpUntil([&] { return Values(CaptureFrames(0, pcm16))[13] >= 2 * kFrames; }, 3000);
  });
  std::map<int, size_t> v = Values(captured);
  EXPECT_EQ(v[11], 2 * kFrames);
  EXPECT_EQ(v[12], 2 * kFrames);
  EXPECT_EQ(v[13], 2 * kFrames);
  // Without a prebuffer the first block plays at once.
  captured = Session(0, 8, [&](TWaveOutDispatcher*) {
    stream->Write(Constant(0.21f).data(), kFrames);
    EXPECT_TRUE(PumpUntil([&] { return Values(CaptureFrames(0, pcm16))[21] >= 2 * kFrames; }, 3000));
  });
  EXPECT_EQ(Values(captured)[21], 2 * kFrames);
}

// A block shorter than the configured length plays its own frames only, none of what lies
// past them in the caller's buffer.
TEST_F(AudioOutputTest, ShortBlockPlaysOnlyItsFrames) {
  constexpr uint32_t kShort = 480;
  std::vector<float> block = Constant(0.52f);
  // The first 480 frames hold 0.51 and the other 1952 hold 0.52, so a write that ignored its frame
  // count would show up under key 52.
  std::fill(block.begin(), block.begin() + 2 * kShort, 0.51f);
  const std::vector<float> captured = Session(0, 8, [&](TWaveOutDispatcher*) {
    stream->Write(block.data(), kShort);
    stream->Write(Constant(0.53f).data(), kFrames);
    PumpUntil([&] { return Values(CaptureFrames(0, pcm16))[53] >= 2 * kFrames; }, 3000);
  });
  std::map<int, size_t> v = Values(captured);
  EXPECT_EQ(v[51], 2 * kShort);
  EXPECT_EQ(v[52], 0u) << "samples from past the block's end were played";
  EXPECT_EQ(v[53], 2 * kFrames);
}

TEST_F(AudioOutputTest, QueueOverTheMaximumIsDroppedAndThePrebufferRearmed) {
  const std::vector<float> captured = Session(3, 8, [&](TWaveOutDispatcher* d) {
    // Ten blocks held back (the stream's no-drop flag lets the queue pass the maximum).
    stream->dispatcher->Pause();
    stream->noDrop = 1;
    for (int k = 1; k <= 10; ++k) stream->Write(Constant(0.01f * k).data(), kFrames);
    stream->noDrop = 0;
    EXPECT_EQ(d->Queued(), 10);
    // Integer division: 10 * 2432 * 1000 / 48000 gives 506 ms, rounded down from 506.67.
    EXPECT_EQ(stream->dispatcher->GetQueuedMilliseconds(), 10u * kFrames * 1000 / 48000);
    stream->dispatcher->Resume();
    stream->Write(Constant(0.31f).data(), kFrames);  // over the maximum: the ten are thrown away
    // The drop must be over before the next write. The one block left is the 0.31 block itself,
    // which is kept and counts as the first of the three that the prebuffer wants. A failed ASSERT
    // leaves just the lambda, so Session still closes the stream.
    ASSERT_TRUE(PumpUntil([&] { return d->Queued() == 1; }, 3000));
    stream->Write(Constant(0.32f).data(), kFrames);
    Pump(300);
    EXPECT_EQ(Values(CaptureFrames(0, pcm16))[31], 0u);  // waiting for the prebuffer again
    stream->Write(Constant(0.33f).data(), kFrames);
    PumpUntil([&] { return Values(CaptureFrames(0, pcm16))[33] >= 2 * kFrames; }, 3000);
  });
  std::map<int, size_t> v = Values(captured);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(v[k], 0u) << "block " << k << " was played";
  EXPECT_EQ(v[31], 2 * kFrames);
  EXPECT_EQ(v[32], 2 * kFrames);
  EXPECT_EQ(v[33], 2 * kFrames);
}

TEST_F(AudioOutputTest, MutedDropsEveryBlockAndUnmutingWaitsForThePrebuffer) {
  const std::vector<float> captured = Session(2, 8, [&](TWaveOutDispatcher* d) {
    stream->SetMuted(true);
    // Four blocks are twice the prebuffer of 2. Had muted blocks counted towards it, the 0.42
    // block would play on its own below.
    for (int i = 0; i < 4; ++i) stream->Write(Constant(0.41f).data(), kFrames);
    EXPECT_EQ(d->Queued(), 0);
    stream->SetMuted(false);
    stream->Write(Constant(0.42f).data(), kFrames);
    Pump(300);
    EXPECT_EQ(Values(CaptureFrames(0, pcm16))[42], 0u);
    stream->Write(Constant(0.43f).data(), kFrames);
    PumpUntil([&] { return Values(CaptureFrames(0, pcm16))[43] >= 2 * kFrames; }, 3000);
  });
  std::map<int, size_t> v = Values(captured);
  EXPECT_EQ(v[41], 0u);
  EXPECT_EQ(v[42], 2 * kFrames);
  EXPECT_EQ(v[43], 2 * kFrames);
}

TEST(AudioConversionTest, SixteenBitSamplesSaturate) {
  const float in[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.0f, 1e-6f, NAN};
  int16_t out[9];
  FloatToPcm16(out, in, 9);
  // The scale is 32767, so -1.0 gives -32767, while -32768 here comes from clamping -2.0. 0.5
  // gives 16383.5, which rounds to 16384. NaN must become silence; converting it straight to an
  // integer is undefined in C++.
  const int16_t want[] = {16384, -16384, 32767, -32767, 32767, -32768, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
}

// The maximum is held to 1..40 blocks. The prebuffer is held to one less than the maximum before
// its cap of 40, then to 40 itself. So 12/10 gives 9/10 and 5/0 gives 0/1, but 45/50 gives 40/40,
// not 39/40, since 45 is already below 50. The default sums round to the nearest 50: 185 / 50 = 3
// and 425 / 50 = 8.
TEST(AudioStreamTest, ConfigureLimitsTheBlockCounts) {
  struct Case {
    uint32_t prebuffer, maximum, want_prebuffer, want_maximum;
  } cases[] = {{5, 0, 0, 1}, {45, 50, 40, 40}, {12, 10, 9, 10}, {3, 8, 3, 8},
               // The main window's defaults: (160 + 25) / 50 and (400 + 25) / 50.
               {(160 + 25) / 50, (400 + 25) / 50, 3, 8}};
  for (const Case& c : cases) {
    TAudioOutputManager manager;
    TAudioOutputStream* s = manager.CreateStream("CH00(AM)");
    s->Configure(kFrames, 5, c.prebuffer, c.maximum);
    EXPECT_EQ(s->prebuffer, c.want_prebuffer) << c.prebuffer << "/" << c.maximum;
    EXPECT_EQ(s->maxQueued, c.want_maximum) << c.prebuffer << "/" << c.maximum;
    // Configure was passed 5 as its second argument, yet 40 buffers are expected, as many as the
    // largest maximum.
    EXPECT_EQ(s->bufferCount, 40u);
    auto* d = static_cast<TWaveOutDispatcher*>(s->dispatcher);
    EXPECT_EQ(d->prebuffer, c.want_prebuffer);
    EXPECT_EQ(d->maxQueued, c.want_maximum);
    EXPECT_EQ(d->blockFrames, kFrames);
  }
}

TEST(AudioManagerTest, DevicesByNameAndDispatchersReplaced) {
  EXPECT_EQ(GetWaveOutDeviceName(-1), "Wave Mapper");
  // Names match without regard to case. -1 is both the mapper's index and the answer for an
  // unknown name, so a missing device falls back to the mapper.
  EXPECT_EQ(FindWaveOutDevice("wave MAPPER"), -1);
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  const std::string first = GetWaveOutDeviceName(0);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(FindWaveOutDevice(first.c_str()), 0) << first;
  EXPECT_EQ(FindWaveOutDevice("No Such Sound Device"), -1);

  TAudioOutputManager manager;
  EXPECT_EQ(manager.device->name, "WaveOut: Wave Mapper");
  TAudioOutputStream* a = manager.CreateStream("CH00(AM)");
  TAudioOutputStream* b = manager.CreateStream("CH08(FM)");
  TAudioOutputDispatcher* da = a->dispatcher;
  manager.SetDevice(new TWaveOutDeviceId(-1));  // the same: nothing is touched
  // Device ids are compared by value: a new object with the same index -1 must leave the existing
  // dispatcher in place.
  EXPECT_EQ(a->dispatcher, da);
  manager.SetDevice(new TWaveOutDeviceId(0));
  EXPECT_NE(a->dispatcher, nullptr);
  EXPECT_NE(b->dispatcher, nullptr);
  EXPECT_EQ(static_cast<TWaveOutDispatcher*>(a->dispatcher)->index, 0);
  EXPECT_EQ(manager.device->name, "WaveOut: " + first);
  EXPECT_TRUE(manager.device->SupportsRate(48000));
  EXPECT_TRUE(manager.device->SupportsStreams());

  // Factory defaults from the registry, as reg writes them.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Corvalen\\Halvex\\UI\\AudioOutput");
  LoadAudioOutputSettings(manager);  // no key: nothing changes
  EXPECT_EQ(static_cast<TWaveOutDeviceId*>(manager.deviceId)->index, 0);
  RunCapture("reg.exe add HKCU\\Software\\Corvalen\\Halvex\\UI\\AudioOutput /v Device /t REG_SZ /d \"Gone Device\" /f");
  LoadAudioOutputSettings(manager);
  // The index is 0 before this load and -1 before the next, so a load that did nothing would fail
  // either check.
  EXPECT_EQ(static_cast<TWaveOutDeviceId*>(manager.deviceId)->index, -1);
  RunCapture("reg.exe add HKCU\\Software\\Corvalen\\Halvex\\UI\\AudioOutput /v Device /t REG_SZ /d \"" +
             first + "\" /f");
  LoadAudioOutputSettings(manager);
  EXPECT_EQ(static_cast<TWaveOutDeviceId*>(manager.deviceId)->index, 0);
  // The key belongs to the current user and outlives the process; left behind, it would affect the
  // next load of these settings.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Corvalen\\Halvex\\UI\\AudioOutput");
}

}  // namespace
