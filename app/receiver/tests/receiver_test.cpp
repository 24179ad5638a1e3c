// The receiver over the demo device of the real HalvexAPI.dll: opening, events, the ADC
// level and the automatic attenuator, the range spectrum, and the receiver's settings as
// Wine's reg tool sees them.
#include <algorithm>
#include <cmath>

#include "demo_support.h"
#include "services/app_context.h"

using namespace rcv_test;

namespace {

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindLibraries();
    AppContext.data_folder = TmyString(ScratchFolder("receiver").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    rx.listener = &events;
    ASSERT_TRUE(rx.Open(nullptr));
  }
  void TearDown() override {
    rx.Close();
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  }
  CtbReceiver rx;
  ReceiverEvents events;
};

TEST(ReceiverBindingTest, LibraryIsBoundOnceAndNothingWorksClosed) {
  EXPECT_EQ(LoadReceiverApi(), 0);
  EXPECT_EQ(LoadReceiverApi(), 0);
  CtbReceiver closed;
  device_info info;
  EXPECT_FALSE(closed.GetDeviceInfo(&info));
  EXPECT_FALSE(closed.SetAttenuatorLevel(6));
  EXPECT_FALSE(closed.SetPreamp(true));
  uint32_t power = 7;
  EXPECT_FALSE(closed.LoadSettings(&power));
  EXPECT_EQ(power, 7u);
  closed.Close();  // harmless
}

TEST_F(ReceiverTest, OpenTakesTheDemoDevice) {
  EXPECT_EQ(rx.demo, 1);
  device_info info;
  ASSERT_TRUE(rx.GetDeviceInfo(&info));
  EXPECT_FALSE(rx.GetDeviceInfo(nullptr));
  EXPECT_STREQ(info.serial, "DEMO  ");
  EXPECT_EQ(rx.TableSize(), 8u + 16u + 2u);
  ASSERT_NE(rx.ranges[0], nullptr);
  ASSERT_NE(rx.ranges[1], nullptr);
  EXPECT_EQ(rx.ranges[0]->sampleRate, 2000000u);
  EXPECT_EQ(rx.ranges[1]->centerFrequency, 97750000u);
  EXPECT_GE(rx.ranges[0]->ddc1Index, 0);
  EXPECT_GE(rx.ranges[1]->ddc1Index, 0);
  // The hidden window is the receiver's, of its class.
  char cls[64] = {};
  ASSERT_NE(rx.Window(), nullptr);
  GetClassNameA(rx.Window(), cls, sizeof(cls));
  EXPECT_STREQ(cls, "__Halvex_RCV__");
  // A second receiver object re-registers nothing and opens its own device.
  CtbReceiver other;
  EXPECT_TRUE(other.Open(nullptr));
  other.Close();
  EXPECT_EQ(other.Window(), nullptr);
}

TEST_F(ReceiverTest, PowerStartsBothRangesAndTheAmSpectrumShowsTheCarrier) {
  RangeEvents am;
  rx.ranges[0]->listener = &am;
  rx.SetPower(true);
  EXPECT_EQ(rx.power, 1u);
  EXPECT_EQ(events.Count(kReceiverEventPower), 1u);
  ASSERT_TRUE(PumpUntil([&] { return am.spectra.load() >= 3; }));
  const std::vector<float> s = am.Spectrum();
  ASSERT_EQ(s.size(), 2048u);
  // 1,000 kHz in a 2 MHz span centred at 940 kHz: bin 1024 + 60/2000 x 2048 = 1085.4.
  const size_t peak = size_t(std::max_element(s.begin(), s.end()) - s.begin());
  EXPECT_TRUE(peak == 1085 || peak == 1086) << peak;
  // The resolution change restarts the spectrum while powered.
  am.codes.clear();
  EXPECT_TRUE(rx.ranges[0]->SetSpectrumResolution(5));
  EXPECT_EQ(am.codes, (std::vector<uint32_t>{kRangeEventSpectrumRestart, kRangeEventSpectrumResolution}));
  EXPECT_FALSE(rx.ranges[0]->SetSpectrumResolution(6));
  const int before = am.spectra.load();
  ASSERT_TRUE(PumpUntil([&] { return am.spectra.load() >= before + 2; }));
  EXPECT_EQ(am.Spectrum().size(), 32768u);
  rx.SetPower(false);
  EXPECT_EQ(events.Count(kReceiverEventPower), 2u);
  rx.ranges[0]->listener = nullptr;
}

TEST_F(ReceiverTest, RangeSpectrumNeedsAFullWindow) {
  CtbReceiverRange* am = rx.ranges[0];
  PowerOnAmOnly(rx);  // the range starts with the power
  rx.device->StopDDC(uint32_t(am->ddc1Index));  // and is fed here instead
  // The streamed blocks filled the history; a resolution change empties it.
  ASSERT_TRUE(am->SetSpectrumResolution(2));
  ASSERT_TRUE(am->SetSpectrumResolution(1));
  RangeEvents events_am;
  am->listener = &events_am;
  std::vector<int32_t> block(2 * 2048, 1 << 20);
  struct Step {
    uint32_t samples, bits;
    int spectra;  // in all, after this step
  } steps[] = {
      {1000, 32, 0}, {1047, 32, 0}, {1, 32, 1},  // 2,048 samples make the first window
      {1, 32, 2},                                 // then every sample more makes one
      {2048, 24, 2},                              // neither 16 nor 32 bits: nothing
  };
  for (const Step& st : steps) {
    am->OnDDC1Stream(block.data(), st.samples, st.bits);
    EXPECT_EQ(events_am.spectra.load(), st.spectra) << st.samples << "/" << st.bits;
  }
  // A new resolution empties the history: 1,024 new samples before the next spectrum.
  ASSERT_TRUE(am->SetSpectrumResolution(0));
  am->OnDDC1Stream(block.data(), 1023, 32);
  EXPECT_EQ(events_am.spectra.load(), 2);
  am->OnDDC1Stream(block.data(), 1, 32);
  EXPECT_EQ(events_am.spectra.load(), 3);
  EXPECT_EQ(events_am.Spectrum().size(), 1024u);
  am->listener = nullptr;
}

TEST_F(ReceiverTest, AdcTickReportsPercentAndClipping) {
  // The powered demo's ADC peak is 1,000: (1000 x 100 + 16383) / 32767 = 3 %.
  PowerOnAmOnly(rx);
  ASSERT_TRUE(PumpUntil([&] { return rx.adcPercent == 3; }, 3000));
  const size_t reported = events.Count(kReceiverEventADCLevel);
  Pump(600);
  EXPECT_EQ(events.Count(kReceiverEventADCLevel), reported);  // unchanged readings are not reported
  // A first reading of 0 after construction is reported, from the 101 stored.
  CtbReceiver fresh;
  ReceiverEvents fe;
  fresh.listener = &fe;
  fresh.OnADCPeak(0);
  EXPECT_EQ(fresh.adcPercent, 0u);
  EXPECT_EQ(fe.Count(kReceiverEventADCLevel), 1u);
  fresh.OnADCPeak(32767);
  EXPECT_EQ(fe.Count(kReceiverEventClipping), 1u);
  EXPECT_EQ(fresh.clipping, 1);
  fresh.OnADCPeak(32767);
  EXPECT_EQ(fe.Count(kReceiverEventClipping), 1u);
}

TEST_F(ReceiverTest, AttenuatorLevelsAsTheCardTakesThem) {
  ASSERT_TRUE(rx.SetAttenuatorLevel(9));
  rx.SetAttenuatorEnabled(true);
  uint32_t card = 0;
  ASSERT_TRUE(rx.device->GetAttenuator(&card));
  EXPECT_EQ(card, 9u);
  EXPECT_TRUE(rx.SetAttenuatorLevel(10));  // the card works in 3-dB steps
  rx.device->GetAttenuator(&card);
  EXPECT_EQ(rx.attenuatorLevel, card);
  const size_t before = events.Count(kReceiverEventAttenuator);
  EXPECT_FALSE(rx.SetAttenuatorLevel(22));
  EXPECT_EQ(rx.attenuatorLevel, card);
  EXPECT_EQ(events.Count(kReceiverEventAttenuator), before + 1);  // the panel shows it again
  rx.SetAttenuatorEnabled(false);
  rx.device->GetAttenuator(&card);
  EXPECT_EQ(card, 0u);
  EXPECT_TRUE(rx.SetPreamp(true));
  BOOL pre = FALSE;
  rx.device->GetPreamplifier(&pre);
  EXPECT_TRUE(pre);
  EXPECT_EQ(events.Count(kReceiverEventPreamp), 1u);
  rx.SetVolume(40);
  EXPECT_EQ(rx.masterVolume, 31u);
}

TEST_F(ReceiverTest, AutomaticAttenuatorCases) {
  struct Case {
    const char* name;
    bool enabled;
    uint32_t level;
    std::vector<uint16_t> peaks;
    bool want_enabled;
    uint32_t want_level;
    size_t want_events;
  } cases[] = {
      {"8 quiet ticks at 8,000 (-12.2 dBFS) switch 3 dB off", true, 3, std::vector<uint16_t>(8, 8000), false, 3, 1},
      {"7 quiet ticks are not yet a step", true, 6, std::vector<uint16_t>(7, 8000), true, 6, 0},
      {"a quiet step lowers by 3 dB", true, 6, std::vector<uint16_t>(8, 8000), true, 3, 1},
      {"the largest peak of 8 ticks counts", true, 6, {8000, 8000, 8000, 20000, 8000, 8000, 8000, 8000}, true, 6, 0},
      {"two clipping ticks are ignored after a reset", true, 6, {32767, 32767}, true, 6, 0},
      {"then two more raise by 3 dB", true, 6, {32767, 32767, 32767, 32767}, true, 9, 1},
      {"clipping with the attenuator off switches on 3 dB", false, 12, {32767, 32767, 32767, 32767}, true, 3, 1},
      {"at 21 dB clipping changes nothing", true, 21, std::vector<uint16_t>(12, 32767), true, 21, 0},
      {"a quiet tick between clips restarts the count", true, 6, {32767, 32767, 32767, 100, 32767}, true, 6, 0},
  };
  for (const Case& c : cases) {
    rx.SetAttenuatorAuto(false);
    rx.attenuatorEnabled = c.enabled ? 1 : 0;
    rx.attenuatorLevel = c.level;
    rx.ApplyAttenuator();
    ASSERT_TRUE(rx.SetAttenuatorAuto(true));  // resets the counters
    events.codes.clear();
    for (uint16_t p : c.peaks) rx.OnADCPeak(p);
    EXPECT_EQ(rx.attenuatorEnabled != 0, c.want_enabled) << c.name;
    EXPECT_EQ(rx.attenuatorLevel, c.want_level) << c.name;
    EXPECT_EQ(events.Count(kReceiverEventAttenuator), c.want_events) << c.name;
    uint32_t card = 99;
    rx.device->GetAttenuator(&card);
    EXPECT_EQ(card, c.want_enabled ? c.want_level : 0u) << c.name;
  }
}

TEST_F(ReceiverTest, SettingsAsRegShowsThem) {
  rx.SetAttenuatorLevel(12);
  rx.SetAttenuatorEnabled(true);
  rx.SetPreamp(true);
  rx.power = 0;
  rx.SaveSettings();
  const std::string out = RunCapture(
      "reg.exe query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \"");
  struct Want {
    const char* name;
    const char* value;
  } wants[] = {{"Power", "0x0"}, {"Preamp", "0x1"}, {"AttenuatorEnabled", "0x1"},
               {"AttenuatorLevel", "0xc"}, {"AttenuatorAuto", "0x0"}};
  for (const Want& w : wants) {
    const size_t at = out.find(std::string(w.name) + "    REG_DWORD");
    ASSERT_NE(at, std::string::npos) << w.name << "\n" << out;
    const size_t eol = out.find('\n', at);
    EXPECT_NE(out.substr(at, eol - at).find(w.value), std::string::npos) << out.substr(at, eol - at);
  }
  EXPECT_NE(out.find("\\AM"), std::string::npos) << out;
  EXPECT_NE(out.find("\\FM"), std::string::npos) << out;

  // Loading switches the card off and reads back what was stored.
  PowerOnAmOnly(rx);
  rx.SetAttenuatorEnabled(false);
  rx.SetPreamp(false);
  uint32_t power = 9;
  EXPECT_FALSE(rx.LoadSettings(&power));
  EXPECT_EQ(power, 0u);
  EXPECT_EQ(rx.power, 0u);
  EXPECT_EQ(rx.attenuatorEnabled, 1u);
  EXPECT_EQ(rx.attenuatorLevel, 12u);
  uint32_t card = 0;
  rx.device->GetAttenuator(&card);
  EXPECT_EQ(card, 12u);
  BOOL pre = FALSE;
  rx.device->GetPreamplifier(&pre);
  EXPECT_TRUE(pre);

  // Values of another type fall back; a missing key gives the defaults.
  RunCapture("reg.exe add \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \" /v AttenuatorLevel /t REG_SZ /d 15 /f");
  rx.LoadSettings(&power);
  EXPECT_EQ(rx.attenuatorLevel, 3u);
  rx.DeleteSettings();
  EXPECT_EQ(RunCapture("reg.exe query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \"").find("Power"),
            std::string::npos);
  rx.LoadSettings(&power);
  EXPECT_EQ(power, 1u);
  EXPECT_EQ(rx.preamp, 0u);
  EXPECT_EQ(rx.attenuatorEnabled, 0u);
  EXPECT_EQ(rx.attenuatorLevel, 3u);
  EXPECT_EQ(rx.attenuatorAuto, 0u);
}

}  // namespace
