// Channels of the demo receiver: tuning split between the DDC2 offset and the demodulator
// shift, read-back of what the device took, squelch and levels driven through the data
// slot, frequency-memory entries, and the spectra of the running 1,000 kHz carrier.
#include <algorithm>
#include <cmath>

#include "demo_support.h"
#include "services/app_context.h"
#include "services/memory.h"

using namespace rcv_test;

namespace {

// Amplitude whose power into 50 ohms is `dbm`.
float AmplitudeOf(double dbm) { return float(std::sqrt(50.0 / 1000.0 * std::pow(10.0, dbm / 10.0))); }

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindLibraries();
    AppContext.data_folder = TmyString(ScratchFolder("channel").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    ASSERT_TRUE(rx.Open(nullptr));
    am = rx.ranges[0];
    ch = am->CreateChannel();
    ASSERT_NE(ch, nullptr);
    ch->listener = &events;
  }
  void TearDown() override {
    rx.Close();
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  }
  void PowerOnTunedTo(uint32_t f) {
    ch->SetEnabled(true);  // starts with the power
    ASSERT_TRUE(ch->SetFrequency(f));
    PowerOnAmOnly(rx);
    ASSERT_TRUE(ch->running);
  }
  CtbReceiver rx;
  CtbReceiverRange* am = nullptr;
  CtbReceiverChannel* ch = nullptr;
  ChannelEvents events;
};

TEST_F(ChannelTest, EntersTheDispatchTableAndLeavesIt) {
  EXPECT_EQ(rx.CallbackEntry(ch->ddc2Index), ch);
  EXPECT_EQ(rx.CallbackEntry(uint32_t(am->ddc1Index)), am);
  EXPECT_EQ(ch->ddc2SampleRate, 25000u);
  EXPECT_EQ(ch->ddc2Bandwidth, 20000u);
  const uint32_t ddc2 = ch->ddc2Index;
  delete ch;
  ch = nullptr;
  EXPECT_EQ(rx.CallbackEntry(ddc2), nullptr);
  EXPECT_TRUE(am->channels.empty());
  // The range's limit is the API's: a ninth AM channel is refused.
  std::vector<CtbReceiverChannel*> made;
  while (CtbReceiverChannel* c = am->CreateChannel()) made.push_back(c);
  EXPECT_EQ(made.size(), 8u);
}

TEST_F(ChannelTest, TuningSplitsOffsetAndShift) {
  uint32_t bw = 0;
  ASSERT_TRUE(rx.device->GetDemodulatorFilterBandwidth(ch->ddc2Index, &bw));
  const int32_t shift_limit = (20000 - int32_t(bw)) / 2;
  struct Case {
    const char* name;
    uint32_t f;
    int32_t offset, shift;
    bool event;
  } cases[] = {
      {"centre + 5 MHz: offset and shift at their limits", 940000 + 5000000, 790000, shift_limit, true},
      {"the same again: nothing", 940000 + 5000000, 790000, shift_limit, true},
      {"1,000 kHz inside the DDC2 range", 1000000, 60000, 0, true},
      {"unchanged", 1000000, 60000, 0, false},
      {"far below the range", 10000, -790000, -shift_limit, true},
  };
  for (const Case& c : cases) {
    events.codes.clear();
    ASSERT_TRUE(ch->SetFrequency(c.f)) << c.name;
    int32_t offset = 0, shift = 0;
    rx.device->GetDDC2Frequency(ch->ddc2Index, &offset);
    rx.device->GetDemodulatorFrequency(ch->ddc2Index, &shift);
    EXPECT_EQ(offset, c.offset) << c.name;
    EXPECT_EQ(shift, c.shift) << c.name;
    EXPECT_EQ(ch->ddc2Offset, c.offset) << c.name;
    EXPECT_EQ(ch->demShift, c.shift) << c.name;
    EXPECT_EQ(events.Count(kChannelEventFrequency), c.event ? 1u : 0u) << c.name;
  }
  // Clamped frequencies are still announced; an unchanged reachable one is not.
  EXPECT_EQ(ch->Frequency(), uint64_t(940000 - 790000 - shift_limit));
}

TEST_F(ChannelTest, SettersReadBackWhatTheDeviceTook) {
  // Volume: the master and channel volumes combine, at most 31.
  struct VolumeCase {
    uint32_t master, channel, want;
  } volumes[] = {{16, 31, 16}, {31, 15, 15}, {31, 31, 31}, {0, 31, 0}};
  for (const VolumeCase& v : volumes) {
    rx.masterVolume = v.master;
    ch->channelVolume = v.channel;
    ch->ApplyVolume();
    uint8_t device_volume = 99;
    rx.device->GetVolume(ch->ddc2Index, &device_volume);
    EXPECT_EQ(device_volume, v.want) << v.master << " x " << v.channel;
  }
  // Gains: the nearest whole dB of what the device holds, negative gains included.
  for (int32_t g : {-10, 3, 0, -25}) {
    ch->audioGain = g;
    ch->ApplyAudioGain();
    double device_gain = 99;
    rx.device->GetAudioGain(ch->ddc2Index, &device_gain);
    EXPECT_EQ(ch->audioGain, int32_t(std::lround(device_gain))) << g;
    EXPECT_EQ(ch->audioGain, g);
  }
  // Audio filter: a low cut above the high cut is mended by the device; fields follow it.
  events.codes.clear();
  ASSERT_TRUE(ch->SetAudioFilterParams(5000, 3000, -3.0));
  uint32_t low = 0, high = 0;
  double de = 0;
  rx.device->GetAudioFilterParams(ch->ddc2Index, &low, &high, &de);
  EXPECT_EQ(ch->cutoffLow, low);
  EXPECT_EQ(ch->cutoffHigh, high);
  EXPECT_EQ(ch->deemphasis, de);
  EXPECT_LT(low, high);
  EXPECT_EQ(events.Count(kChannelEventAudioFilterParams), 1u);
  ASSERT_TRUE(ch->SetAudioFilterParams(low, high, de));
  EXPECT_EQ(events.Count(kChannelEventAudioFilterParams), 1u);  // unchanged: no event
  EXPECT_TRUE(ch->SetAudioFilterEnabled(true));
  BOOL on = FALSE;
  rx.device->GetAudioFilter(ch->ddc2Index, &on);
  EXPECT_TRUE(on);
  // Bandwidth: never wider than the shift leaves room for.
  ch->SetFrequency(940000 + 5000000);
  ASSERT_TRUE(ch->SetDemodulatorBandwidth(100000));
  uint32_t bw = 0;
  rx.device->GetDemodulatorFilterBandwidth(ch->ddc2Index, &bw);
  EXPECT_EQ(ch->demBandwidth, bw);
  EXPECT_LE(bw, ch->widestBandwidth);
  EXPECT_EQ(ch->shiftMax, (20000 - int32_t(bw)) / 2);
  // AGC events come before the device calls, in order.
  events.codes.clear();
  ch->agcEnabled = 1;
  ch->ApplyAGC();
  EXPECT_EQ(events.codes, (std::vector<uint32_t>{kChannelEventAGC, kChannelEventAGCParams}));
  rx.device->GetAGC(ch->ddc2Index, &on);
  EXPECT_TRUE(on);
  double attack = 0, decay = 0, reference = 0;
  rx.device->GetAGCParams(ch->ddc2Index, &attack, &decay, &reference);
  EXPECT_DOUBLE_EQ(attack, 0.025);
  EXPECT_DOUBLE_EQ(decay, 4.0);
  EXPECT_DOUBLE_EQ(reference, -10.0);
}

TEST_F(ChannelTest, LevelsAndSquelchFromTheDataSlot) {
  EXPECT_EQ(SquelchLevel(40000.0f), 32767);
  EXPECT_EQ(SquelchLevel(-40000.0f), -32768);
  EXPECT_EQ(SquelchLevel(-50.3f), -50);
  EXPECT_EQ(SquelchLevel(-50.7f), -51);
  struct Case {
    const char* name;
    uint16_t flags;
    int16_t threshold;
    float rms;
    uint32_t want_state;
    float want_dbm;
  } cases[] = {
      {"level below the threshold closes", 3, -50, AmplitudeOf(-60.0), 2, -60.0f},
      {"level at the threshold opens", 3, -50, AmplitudeOf(-50.0), 0, -50.0f},
      {"half a dB below rounds to the threshold: open", 3, -50, AmplitudeOf(-50.4), 0, -50.4f},
      {"level squelch without the on bit still tests", 2, -50, AmplitudeOf(-70.0), 2, -70.0f},
      {"squelch off: no test", 1, -50, AmplitudeOf(-90.0), 0, -90.0f},
      {"no amplitude is -200 dBm", 3, -150, 0.0f, 2, -200.0f},
      {"negative amplitude", 3, -150, -1.0f, 2, -200.0f},
      {"not a number", 3, -150, NAN, 2, -200.0f},
      {"infinite", 3, -150, INFINITY, 2, -200.0f},
  };
  for (const Case& c : cases) {
    const uint32_t open = MakeSquelchSettings(0, -50);
    ch->SetSquelch(&open);  // resets the state
    const uint32_t word = MakeSquelchSettings(c.flags, c.threshold);
    ASSERT_TRUE(ch->SetSquelch(&word));
    events.codes.clear();
    ch->OnDDC2ProcessedStream(nullptr, 0, c.rms, c.rms);
    SquelchState s;
    ch->GetSquelchState(&s);
    EXPECT_EQ(s.state, c.want_state) << c.name;
    EXPECT_NEAR(events.lastRms.load(), c.want_dbm, 0.01) << c.name;
    EXPECT_NEAR(events.lastPeak.load(), c.want_dbm, 0.01) << c.name;
    // The state change reaches the UI thread through the receiver's window.
    if (c.want_state) {
      ASSERT_TRUE(PumpUntil([&] { return events.Count(kChannelEventSquelchState) > 0; }, 2000)) << c.name;
      BOOL muted = FALSE;
      rx.device->GetMute(ch->ddc2Index, &muted);
      EXPECT_TRUE(muted) << c.name;
    }
  }
  // Refused while a recorder-options notice is delivered.
  ch->optionsGuard = 1;
  const uint32_t word = MakeSquelchSettings(3, -20);
  EXPECT_FALSE(ch->SetSquelch(&word));
  ch->optionsGuard = 0;
  EXPECT_FALSE(ch->SetSquelch(nullptr));
}

class MemoryItem : public IMemoryItem {
 public:
  explicit MemoryItem(const MemoryItemRecord& r) : record(r) {}
  const MemoryItemRecord* GetData() override { return &record; }
  BOOL GetCallsign(char*, uint32_t) override { return FALSE; }
  BOOL GetDescription(char*, uint32_t) override { return FALSE; }
  IMemoryFolder* GetFolder() override { return nullptr; }
  IMemory* GetMemory() override { return nullptr; }
  IMemoryItems* GetItems() override { return nullptr; }
  int32_t GetTag() override { return 0; }
  void SetTag(int32_t) override {}
  uint32_t GetIndex() override { return 0; }
  MemoryItemRecord record;
};

TEST_F(ChannelTest, RecorderReportsStatusAndFreeSpace) {
  IRecorder* r = ch->Recorder();
  RecorderStatus s;
  ASSERT_TRUE(r->GetStatus(&s));
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.sampleRate, 8000u);  // AM recordings
  EXPECT_EQ(s.frameBytes, 4u);
  EXPECT_EQ(s.options.partSize, 2048u);
  EXPECT_FALSE(r->GetStatus(nullptr));
  EXPECT_EQ(r->GetLastResult(), -1);
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  ULARGE_INTEGER free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExW(here, &free_bytes, nullptr, nullptr));
  const uint64_t reported = r->GetDiskFreeSpace(here);
  EXPECT_NEAR(double(reported), double(free_bytes.QuadPart), 64.0 * 1024 * 1024);
  EXPECT_EQ(r->GetDiskFreeSpace(L"Q:\\no\\such\\folder"), 0u);
  // Options: stored, announced once, and refused during their own notice.
  RecorderEvents re;
  r->SetCallback(&re);
  RecorderOptions o;
  ASSERT_TRUE(r->GetOptions(&o));
  o.format = kRecFormatCvw;
  o.bits |= kRecOptSplit;
  ASSERT_TRUE(r->SetOptions(&o));
  EXPECT_EQ(re.codes, (std::vector<uint32_t>{kRecorderEventState}));
  ASSERT_TRUE(r->SetOptions(&o));
  EXPECT_EQ(re.codes.size(), 1u);
  RecorderOptions back;
  r->GetOptions(&back);
  EXPECT_EQ(back.format, kRecFormatCvw);
  EXPECT_TRUE(back.bits & kRecOptSplit);
  EXPECT_EQ(RecorderStartFlags(back) & (kRecCvw | kRecSplit), uint32_t(kRecCvw | kRecSplit));
  r->SetCallback(nullptr);
}

TEST_F(ChannelTest, MemoryEntriesTuneAndSetTheReceiver) {
  MemoryItemRecord r = {};
  r.flags = kMemoryBandwidth | kMemorySquelch | kMemoryAttenuator | kMemoryPreamplifier;
  r.frequency = 999000;
  r.bandwidth = 4000;
  r.squelch_kinds = 3;
  r.squelch_level = -77;
  r.attenuator = 9;
  r.preamplifier = 1;
  MemoryItem item(r);
  ASSERT_TRUE(ch->ApplyMemoryItem(&item));
  EXPECT_EQ(ch->Frequency(), 999000u);
  uint32_t bw = 0;
  rx.device->GetDemodulatorFilterBandwidth(ch->ddc2Index, &bw);
  EXPECT_EQ(bw, 4000u);
  EXPECT_EQ(ch->pendingSquelch, MakeSquelchSettings(3, -77));
  uint32_t att = 0;
  rx.device->GetAttenuator(&att);
  EXPECT_EQ(att, 9u);
  EXPECT_EQ(rx.attenuatorEnabled, 1u);
  BOOL pre = FALSE;
  rx.device->GetPreamplifier(&pre);
  EXPECT_TRUE(pre);
  item.record.attenuator = 0;
  item.record.flags = kMemoryAttenuator;
  ASSERT_TRUE(ch->ApplyMemoryItem(&item));
  rx.device->GetAttenuator(&att);
  EXPECT_EQ(att, 0u);
  item.record.frequency = 5000000;  // outside the AM range
  EXPECT_FALSE(ch->ApplyMemoryItem(&item));
  EXPECT_EQ(ch->Frequency(), 999000u);
  // A level beyond the squelch field's -140 to 0 dBm: the channel runs at the nearest end.
  struct Case {
    int16_t stored, applied;
  } levels[] = {{-200, -140}, {12, 0}, {-140, -140}};
  for (const Case& c : levels) {
    item.record.frequency = 999000;
    item.record.flags = kMemorySquelch;
    item.record.squelch_level = c.stored;
    ASSERT_TRUE(ch->ApplyMemoryItem(&item));
    EXPECT_EQ(ch->squelchSettings, MakeSquelchSettings(3, c.applied)) << c.stored;
  }
}

TEST_F(ChannelTest, RunningChannelSpectraShowTheCarrierAndItsTone) {
  PowerOnTunedTo(1000000);
  EXPECT_EQ(events.Count(kChannelEventStarted), 1u);
  ASSERT_TRUE(PumpUntil([&] { return events.spectra.load() >= 2 && events.audioSpectra.load() >= 2; }));
  std::vector<float> s;
  {
    std::lock_guard<std::mutex> hold(events.lock);
    s = events.spectrum;
  }
  ASSERT_EQ(s.size(), 2048u);
  // The carrier sits at the DDC2 centre: bin N/2.
  EXPECT_EQ(size_t(std::max_element(s.begin(), s.end()) - s.begin()), 1024u);
  std::vector<float> a;
  {
    std::lock_guard<std::mutex> hold(events.lock);
    a = events.audioSpectrum;
  }
  ASSERT_EQ(a.size(), 2048u);  // half of 4,096, 0 to 24 kHz
  // The 1 kHz modulation: bin 1000 / 24000 x 2048 = 85.3.
  const size_t tone = size_t(std::max_element(a.begin() + 20, a.end()) - a.begin());
  EXPECT_TRUE(tone == 85 || tone == 86) << tone;
  EXPECT_GT(events.levels.load(), 0);

  // A notch at the centre: an overlay symmetric around the middle, 0 dB far away.
  ASSERT_TRUE(ch->SetNotchFilter(0, true));
  rx.device->SetNotchFilterFrequency(ch->ddc2Index, 0, 0);
  rx.device->SetNotchFilterBandwidth(ch->ddc2Index, 0, 2000);
  ch->notch[0].frequency = 0;
  ch->notch[0].bandwidth = 2000;
  ch->notchOverlayDirty = 1;
  const int seen = events.spectra.load();
  ASSERT_TRUE(PumpUntil([&] { return events.spectra.load() >= seen + 2; }));
  EnterCriticalSection(&ch->ddc2SpectrumLock);
  std::vector<float> overlay(ch->overlay, ch->overlay + 2048);
  LeaveCriticalSection(&ch->ddc2SpectrumLock);
  for (size_t l = 0; l < 1024; ++l) ASSERT_NEAR(overlay[1023 - l], overlay[1024 + l], 1e-4) << l;
  EXPECT_LT(overlay[1024], -30.0f);
  EXPECT_NEAR(overlay[0], 0.0f, 0.5f);
  // Its -6 dB edge lies near half the notch bandwidth, 1 kHz = 82 bins from the centre.
  size_t edge = 0;
  while (edge < 1024 && overlay[1024 + edge] < -6.0f) ++edge;
  EXPECT_NEAR(double(edge), 1000.0 / 25000.0 * 2048.0, 25.0);
}

}  // namespace

namespace {

TEST_F(ChannelTest, FmChannelAtResolutionZeroGivesOneSpectrumPerBlock) {
  CtbReceiverChannel* fm = rx.ranges[1]->CreateChannel();
  ASSERT_NE(fm, nullptr);
  ChannelEvents fe;
  fm->listener = &fe;
  EXPECT_EQ(fm->ddc2SampleRate, 312500u);
  EXPECT_EQ(fm->ddc2Block, 15680u);  // 50 ms brought up to whole 64-sample units
  ASSERT_TRUE(fm->SetSpectrumResolution(0));
  EXPECT_EQ(fe.codes, (std::vector<uint32_t>{kChannelEventSpectrumRestart, kChannelEventSpectrumResolution}));
  EXPECT_FALSE(fm->SetSpectrumResolution(6));
  // The data slot of a started channel, fed the way the DDC2 thread feeds it: a tone at
  // +50 kHz must land in bin 512 + 50000 / 312500 x 1024 = 675.8 of each spectrum.
  rx.SetPower(true);
  fm->SetEnabled(true);
  ASSERT_TRUE(fm->running);
  rx.device->StopDDC(fm->ddc2Index);
  rx.device->StopAudio(fm->ddc2Index);
  std::vector<float> block(2 * 15680);
  for (size_t i = 0; i < 15680; ++i) {
    const double ph = 2 * kPi * 50000.0 * double(i) / 312500.0;
    block[2 * i] = float(0.1 * std::cos(ph));
    block[2 * i + 1] = float(0.1 * std::sin(ph));
  }
  const int before = fe.spectra.load();
  for (int k = 0; k < 3; ++k) fm->OnDDC2Stream(block.data(), 15680);
  EXPECT_EQ(fe.spectra.load(), before + 3);
  std::vector<float> s;
  {
    std::lock_guard<std::mutex> hold(fe.lock);
    s = fe.spectrum;
  }
  ASSERT_EQ(s.size(), 1024u);
  const size_t peak = size_t(std::max_element(s.begin(), s.end()) - s.begin());
  EXPECT_TRUE(peak == 675 || peak == 676) << peak;
  fm->listener = nullptr;
}

TEST_F(ChannelTest, DemoActivityFindsOnlyTheCarrierChannel) {
  RangeEvents am_events;
  am->listener = &am_events;
  CtbActivityMonitor& m = am->Activity();
  PowerOnAmOnly(rx);
  ASSERT_TRUE(m.Restart());
  ASSERT_TRUE(PumpUntil([&] { return am_events.results.load() >= 2; }));
  std::vector<ActivityChannel> t = am_events.Channels();
  ASSERT_EQ(t.size(), 176u);
  EXPECT_EQ(t[0].frequency, 153000u);
  EXPECT_EQ(t[0].firstBin, 855u);
  EXPECT_EQ(t[0].endBin, 891u);
  // The three carriers near 1 MHz all lie in the 999 kHz channel: 2^-10, 2^-6 and 2^-10 of
  // full scale, summed over a Blackman window (Parseval) and compensated by the demo's 0 dB.
  double s = 0, s2 = 0;
  for (uint32_t i = 0; i < 8192; ++i) {
    const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / 8192) + 0.08 * std::cos(4 * kPi * i / 8192);
    s += w;
    s2 += w * w;
  }
  const double carriers = std::pow(2.0, -12) + 2 * std::pow(2.0, -20);
  const double want = 10 * std::log10(carriers * 8192 * s2 / (s * s));
  for (const ActivityChannel& c : t) {
    if (c.frequency == 999000) {
      EXPECT_NEAR(c.level, want, 0.2);
      EXPECT_EQ(c.active, 1);
      EXPECT_EQ(c.included, 1);
    } else {
      EXPECT_EQ(c.hits, 0u) << c.frequency;
      EXPECT_EQ(c.active, 0) << c.frequency;
    }
  }
  // Under an exclusion of 998 to 1,002 kHz it is still heard, but not included.
  ActivityExclusion e = {};
  e.enabled = 1;
  e.from = 998000;
  e.to = 1002000;
  m.Exclusions().Add(&e);
  m.Exclusions().SetEnabled(1);
  const int seen = am_events.results.load();
  ASSERT_TRUE(PumpUntil([&] { return am_events.results.load() >= seen + 2; }));
  t = am_events.Channels();
  for (const ActivityChannel& c : t)
    if (c.frequency == 999000) {
      EXPECT_EQ(c.active, 1);
      EXPECT_EQ(c.included, 0);
    }
  am->listener = nullptr;
}

}  // namespace
