// A channel's settings in the registry as Wine's reg tool writes and reads them: what a
// save stores with which type, and how loading takes seeded and hostile values.
#include <cmath>

#include "demo_support.h"
#include "services/app_context.h"

using namespace rcv_test;

namespace {

const std::string kRx = "HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";

class ChannelSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindLibraries();
    AppContext.data_folder = TmyString(ScratchFolder("settings").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    ASSERT_TRUE(rx.Open(nullptr));
    ch = rx.ranges[0]->CreateChannel();
    fm = rx.ranges[1]->CreateChannel();
    ASSERT_NE(ch, nullptr);
    ASSERT_NE(fm, nullptr);
    char name[8];
    snprintf(name, sizeof(name), "ch%02u", ch->ddc2Index);
    key = kRx + "\\AM\\" + name;
  }
  void TearDown() override {
    rx.Close();
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  }
  // "name type value" of one value as reg prints it, or empty.
  std::string Query(const std::string& sub, const std::string& name) {
    const std::string out = RunCapture("reg.exe query \"" + key + sub + "\" /v " + name);
    const size_t at = out.find("    " + name + "    ");
    if (at == std::string::npos) return std::string();
    std::string line = out.substr(at + 4, out.find_first_of("\r\n", at) - at - 4);
    std::string compact;
    bool space = false;
    for (char c : line) {
      if (c == ' ') {
        space = true;
        continue;
      }
      if (space && !compact.empty()) compact += ' ';
      space = false;
      compact += c;
    }
    return compact;
  }
  void Add(const std::string& sub, const std::string& name, const std::string& type,
           const std::string& value) {
    RunCapture("reg.exe add \"" + key + sub + "\" /v " + name + " /t " + type + " /d " + value + " /f");
  }
  CtbReceiver rx;
  CtbReceiverChannel* ch = nullptr;
  CtbReceiverChannel* fm = nullptr;
  std::string key;
};

TEST_F(ChannelSettingsTest, SaveWritesEveryValueWithItsType) {
  ASSERT_TRUE(ch->SetFrequency(1000000));
  ch->audioGain = -6;
  ch->ApplyAudioGain();
  ch->SetAudioFilterParams(400, 2800, -0.5);
  ch->agcSpeed = 4;
  ch->agcPresets[4] = {0.25, 1.5};
  const uint32_t sq = MakeSquelchSettings(3, -77);
  ch->SetSquelch(&sq);
  rx.SaveSettings();
  struct Want {
    const char* sub;
    const char* name;
    const char* line;
  } wants[] = {
      {"", "DDC2Shift", "DDC2Shift REG_DWORD 0xea60"},  // 60,000 Hz
      {"", "DemShift", "DemShift REG_DWORD 0x0"},
      {"", "AudioGain", "AudioGain REG_DWORD 0xfffffffa"},  // -6
      {"\\Recorder", "FileFormat", "FileFormat REG_DWORD 0x1"},
      {"\\Recorder", "SplitSize", "SplitSize REG_DWORD 0x800"},
      {"\\Recorder", "Prebuffer", "Prebuffer REG_DWORD 0x0"},
      {"\\Squelch", "Flags", "Flags REG_DWORD 0x3"},
      {"\\Squelch", "Level", "Level REG_DWORD 0xffffffb3"},  // -77
      {"\\NotchFilter", "Bandwidth", ""},
      {"\\NotchFilter2", "Enabled", "Enabled REG_DWORD 0x0"},
      {"\\AudioFilter", "CutOffLow", "CutOffLow REG_DWORD 0x190"},
      // -0.5 as a little-endian IEEE double.
      {"\\AudioFilter", "Deemphasis", "Deemphasis REG_BINARY 000000000000E0BF"},
      {"\\AGC", "Speed", "Speed REG_DWORD 0x4"},
      {"\\AGC\\User2", "Attack", "Attack REG_BINARY 000000000000D03F"},  // 0.25
      {"\\AGC\\User2", "Decay", "Decay REG_BINARY 000000000000F83F"},    // 1.5
  };
  for (const Want& w : wants) {
    const std::string got = Query(w.sub, w.name);
    if (w.line[0])
      EXPECT_EQ(got, w.line) << w.sub << " " << w.name;
    else
      EXPECT_NE(got.find("REG_DWORD"), std::string::npos) << w.sub << " " << w.name;
  }
}

TEST_F(ChannelSettingsTest, LoadClampsSeededValues) {
  struct Case {
    const char* sub;
    const char* name;
    const char* type;
    const char* value;
  } seeded[] = {
      {"", "DDC2Shift", "REG_DWORD", "5000000"},      // past the range
      {"", "DemBandwidth", "REG_DWORD", "999999"},    // wider than the DDC2
      {"", "DemShift", "REG_DWORD", "0xFFFF0000"},    // far below
      {"\\Recorder", "SplitSize", "REG_DWORD", "5"},
      {"\\Recorder", "FileFormat", "REG_DWORD", "3"},
      {"\\Recorder", "IfFileExists", "REG_DWORD", "5"},
      {"\\Recorder", "Prebuffer", "REG_DWORD", "500"},
      {"\\AGC", "Speed", "REG_DWORD", "9"},
      {"\\AGC", "Enabled", "REG_SZ", "0"},            // another type: the default (on)
      {"\\Squelch", "Level", "REG_DWORD", "0xFFFFFFB0"},  // -80
      {"\\Squelch", "Flags", "REG_DWORD", "0x10003"},     // only the low half counts
  };
  for (const Case& c : seeded) Add(c.sub, c.name, c.type, c.value);
  uint32_t power = 0;
  rx.LoadSettings(&power);
  EXPECT_EQ(ch->ddc2Offset, ch->offsetMax);
  EXPECT_EQ(ch->offsetMax, 790000);
  int32_t device_offset = 0;
  rx.device->GetDDC2Frequency(ch->ddc2Index, &device_offset);
  EXPECT_EQ(device_offset, 790000);
  EXPECT_LE(ch->demBandwidth, ch->ddc2Bandwidth);
  EXPECT_EQ(ch->demShift, ch->shiftMin);
  EXPECT_EQ(ch->recorder.writer->GetPartSize(), 10u);
  EXPECT_EQ(ch->recorder.options.format, kRecFormatWav);
  EXPECT_EQ((ch->recorder.options.bits >> kRecOptIfExistsShift) & 3, 1);  // new numbered name
  EXPECT_EQ(ch->recorder.writer->GetPreRecordLength(), 100u);
  EXPECT_EQ(ch->agcSpeed, 5u);
  EXPECT_EQ(ch->agcEnabled, 1u);
  EXPECT_EQ(ch->pendingSquelch, MakeSquelchSettings(3, -80));

  Add("\\Recorder", "SplitSize", "REG_DWORD", "100000");
  Add("\\Recorder", "FileFormat", "REG_DWORD", "0");
  rx.LoadSettings(&power);
  EXPECT_EQ(ch->recorder.writer->GetPartSize(), 90000u);
  EXPECT_EQ(ch->recorder.options.format, kRecFormatWav);
  Add("\\Recorder", "FileFormat", "REG_DWORD", "2");
  rx.LoadSettings(&power);
  EXPECT_EQ(ch->recorder.options.format, kRecFormatCvw);
}

// AGC times no edit could have stored (not a number, infinite, negative, beyond 10 s) load
// as the preset's default and are written back so; one the edits allow stays.
TEST_F(ChannelSettingsTest, ImpossibleAgcTimesLoadAsTheDefaults) {
  struct Case {
    const char* what;
    const char* hex;  // little-endian IEEE double as reg takes it (Python's struct gave them)
    bool kept;
  } cases[] = {
      {"NaN", "000000000000F87F", false},      {"+Inf", "000000000000F07F", false},
      {"-Inf", "000000000000F0FF", false},     {"-1e308", "A0C8EB85F3CCE1FF", false},
      {"20 s", "0000000000003440", false},     {"0.25 s", "000000000000D03F", true},
  };
  // The User1 preset's defaults: 0.005 s attack, 0.2 s decay.
  const std::string attack_default = "7B14AE47E17A743F", decay_default = "9A9999999999C93F";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Add("\\AGC\\User1", "Attack", "REG_BINARY", c.hex);
    Add("\\AGC\\User1", "Decay", "REG_BINARY", c.hex);
    ch->agcPresets[3] = {0.005, 0.2};
    uint32_t power = 0;
    rx.LoadSettings(&power);
    rx.SaveSettings();
    EXPECT_EQ(Query("\\AGC\\User1", "Attack"), "Attack REG_BINARY " + (c.kept ? std::string(c.hex) : attack_default));
    EXPECT_EQ(Query("\\AGC\\User1", "Decay"), "Decay REG_BINARY " + (c.kept ? std::string(c.hex) : decay_default));
  }
}

// A stored value that no control of the channel panel could have set loads as the value's
// default (a squelch level as the nearest the level field shows), is applied so and is
// written back so; the next values, which a control could set, stay.
TEST_F(ChannelSettingsTest, ValuesNoControlCouldSetLoadAsTheirDefaults) {
  struct Case {
    const char* sub;
    const char* name;
    const char* stored;
    const char* saved;  // reg's hex, as written back
  } cases[] = {
      {"", "AudioGain", "0x80000000", "0x0"},
      {"", "AudioGain", "51", "0x0"},
      {"", "AudioGain", "0xffffffeb", "0x0"},  // -21
      {"", "AudioGain", "0xffffffec", "0xffffffec"},  // -20
      {"", "Gain", "101", "0x0"},
      {"", "Gain", "100", "0x64"},
      {"", "DemBandwidth", "0", "0x1770"},  // the AM default, 6000 Hz
      {"\\AGC", "ReferenceLevel", "5", "0xfffffff6"},  // -10
      {"\\AGC", "ReferenceLevel", "0xffffff9c", "0xffffff9c"},  // -100
      {"\\AGC", "MaxGain", "151", "0x64"},
      {"\\AGC", "MaxGain", "0x80000000", "0x64"},
      {"\\AGC", "MaxGain", "150", "0x96"},
      {"\\Squelch", "Level", "0xffffff38", "0xffffff74"},  // -200 runs at -140
      {"\\Squelch", "Level", "5", "0x0"},
      {"\\Squelch", "Flags", "2", "0x0"},  // on without its level check: off
      {"\\Squelch", "Flags", "1", "0x0"},
      {"\\AudioFilter", "CutOffLow", "24000", "0x12c"},  // 300 Hz
      {"\\AudioFilter", "CutOffHigh", "0", "0xbb8"},      // 3000 Hz
      {"\\AudioFilter", "CutOffHigh", "24001", "0xbb8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " " + c.name + " " + c.stored);
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    Add(c.sub, c.name, "REG_DWORD", c.stored);
    uint32_t power = 0;
    rx.LoadSettings(&power);
    rx.SaveSettings();
    EXPECT_EQ(Query(c.sub, c.name), std::string(c.name) + " REG_DWORD " + c.saved);
  }
  // The device runs the channel as loaded.
  RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  Add("", "AudioGain", "REG_DWORD", "0x80000000");
  Add("\\Squelch", "Level", "REG_DWORD", "0xffffff38");
  Add("\\Squelch", "Flags", "REG_DWORD", "3");
  uint32_t power = 0;
  rx.LoadSettings(&power);
  double gain = 1;
  rx.device->GetAudioGain(ch->ddc2Index, &gain);
  EXPECT_EQ(gain, 0.0);
  EXPECT_EQ(SquelchThreshold(ch->squelchSettings), -140);
  EXPECT_EQ(ch->squelchSettings & 0xFFFF, 3u);
  // A de-emphasis beyond the field's -9.9 dB/oct.
  Add("\\AudioFilter", "Deemphasis", "REG_BINARY", "0000000000002CC0");  // -14.0
  rx.LoadSettings(&power);
  EXPECT_EQ(ch->deemphasis, 0.0);
}

TEST_F(ChannelSettingsTest, NothingStoredGivesTheDefaultsAndWritesThem) {
  ch->SetFrequency(1234567);  // moved away, then loaded back to the defaults
  uint32_t power = 0;
  rx.LoadSettings(&power);
  EXPECT_EQ(power, 1u);
  for (CtbReceiverChannel* c : {ch, fm}) {
    EXPECT_EQ(c->ddc2Offset, 0);
    EXPECT_EQ(c->demShift, 0);
    int32_t offset = 1;
    rx.device->GetDDC2Frequency(c->ddc2Index, &offset);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(c->agcEnabled, 1u);
    EXPECT_EQ(c->agcSpeed, 0u);
    BOOL agc = FALSE;
    rx.device->GetAGC(c->ddc2Index, &agc);
    EXPECT_TRUE(agc);
    EXPECT_EQ(c->recorder.writer->GetPartSize(), 2048u);
    EXPECT_EQ(c->recorder.options.bits & (kRecOptLock | kRecOptPauseSquelched | kRecOptLoop),
              kRecOptLock | kRecOptPauseSquelched | kRecOptLoop);
  }
  uint32_t bw = 0;
  rx.device->GetDemodulatorFilterBandwidth(ch->ddc2Index, &bw);
  EXPECT_EQ(bw, 6000u);
  rx.device->GetDemodulatorFilterBandwidth(fm->ddc2Index, &bw);
  EXPECT_EQ(bw, 250000u);
}

TEST_F(ChannelSettingsTest, SavedSettingsComeBackAfterReopening) {
  ASSERT_TRUE(ch->SetFrequency(999000));
  ASSERT_TRUE(ch->SetDemodulatorBandwidth(4000));
  ch->manualGain = 12;
  ch->SetNotchFilter(1, true);
  rx.SaveSettings();
  rx.Close();
  ASSERT_TRUE(rx.Open(nullptr));
  ch = rx.ranges[0]->CreateChannel();
  ASSERT_NE(ch, nullptr);
  uint32_t power = 0;
  rx.LoadSettings(&power);
  EXPECT_EQ(ch->Frequency(), 999000u);
  EXPECT_EQ(ch->demBandwidth, 4000u);
  EXPECT_EQ(ch->manualGain, 12);
  double gain = 0;
  rx.device->GetGain(ch->ddc2Index, &gain);
  EXPECT_EQ(gain, 12.0);
  BOOL on = FALSE;
  rx.device->GetNotchFilter(ch->ddc2Index, 1, &on);
  EXPECT_TRUE(on);
}

}  // namespace
