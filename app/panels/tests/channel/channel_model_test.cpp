// What a channel holds does not depend on whether its panel's parts were ever shown: a
// waterfall first shown after a run holds the run, a wait after a resolution change goes on
// in a display made during it, playback keeps the tabs of a page made during it disabled,
// stored values no control could set load as the controls would take them and are saved
// the same from a made and a never-made page, a queued RTP restart does not outlive a stop,
// and the waterfall's cursor stands only where a pointer put it.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "channel_input_support.h"
#include "demo_support.h"
#include "../panel_test_support.h"
#include "panels/rx_button.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/skip.h"

namespace channel_test {
namespace {

using ChannelModel = ChannelPanelInput;
using panels_test::ShotUntil;

int Near(COLORREF a, COLORREF b, int tolerance) {
  return abs(GetRValue(a) - GetRValue(b)) <= tolerance && abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Rows of the waterfall's plot that show data, counted on the screen from the newest row
// (the bottom one: the stored direction) up to the first row that looks as the empty plot
// does in its top row while the plot is not full (column by column: the filter band lies
// over part of it).
int RowsOnScreen(halvex_test::RootScreenshot& shot, CtbWaterfall* w) {
  const int left = w->plot.left + 2, right = w->plot.right - 2;
  auto pixel = [&](int x, int y) {
    const POINT p = PlotPoint(w, x, y);
    return shot.Pixel(p.x, p.y);
  };
  int rows = 0;
  for (int y = w->plot.bottom - 1; y > w->plot.top; --y) {
    int samples = 0, differing = 0;
    for (int x = left; x < right; x += 7, ++samples) differing += !Near(pixel(x, y), pixel(x, w->plot.top), 6);
    if (differing * 2 < samples) break;
    ++rows;
  }
  return rows;
}

TEST_F(ChannelModel, WaterfallAndAveragesFirstShownAfterARunHoldTheRun) {
  CtbChannelPanel* p = Fresh(am, cp, 1);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  StoredKey stored("Model");
  stored.Add("\\Channel_1", "SpectrumMode", "REG_DWORD", "1");
  // 1.0 s of averaging: 20 spectra of the AM channel's 51 ms blocks.
  stored.Add("\\Channel_1", "DDC2AVG", "REG_DWORD", "10");
  stored.Load(p);
  ASSERT_FALSE(p->WaterfallMade);
  host->Front();
  ClickOn(p->EnableButton);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  const DWORD started = GetTickCount();
  // The channel runs with its panel collapsed: nothing shows its spectra.
  ui::Pump(4000);
  ASSERT_FALSE(p->WaterfallMade);
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(p->WaterfallMade) << "the stored page is the waterfall's";
  // The spectrum page, made with it, averages over the spectra of before.
  ASSERT_TRUE(p->ViewsMade);
  p->SpectrumStatistics.Lock();
  const int32_t length = p->SpectrumStatistics.window_length, filled = p->SpectrumStatistics.filled;
  p->SpectrumStatistics.Unlock();
  EXPECT_EQ(length, 20);
  EXPECT_EQ(filled, 20) << "the average of the last second, at the first show";
  CtbWaterfall* w = p->Waterfall;
  ASSERT_TRUE(bool(IsWindowVisible(w->window)));
  halvex_test::RootScreenshot shot;
  const DWORD first_at = GetTickCount();
  ASSERT_EQ(shot.Take("panels_channel_model_waterfall_first_show.png"), "");
  const int first = RowsOnScreen(shot, w);
  ui::Pump(1500);
  const DWORD second_at = GetTickCount();
  ASSERT_EQ(shot.Take("panels_channel_model_waterfall_later.png"), "");
  const int second = RowsOnScreen(shot, w);
  // The rate at which rows come, from the screen; the rows before the show came at it too.
  const double per_second = (second - first) * 1000.0 / double(second_at - first_at);
  ASSERT_GT(per_second, 2.0) << first << " then " << second << " rows";
  ASSERT_LT(second, w->plot_height) << "the plot is not full yet";
  const double expected = per_second * double(first_at - started) / 1000.0;
  EXPECT_GE(first, 0.7 * expected) << "rows at the first show, " << (first_at - started) << " ms after the start, at "
                                   << per_second << " rows a second";
  p->SetExpanded(false);
}

TEST_F(ChannelModel, WaitAfterAStartGoesOnInADisplayMadeDuringIt) {
  CtbChannelPanel* p = Fresh(am, cp, 2);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  StoredKey stored("Model");
  // 32,768-point spectra: the first takes 1.31 s of the AM channel's 25,000 samples a second.
  stored.Add("\\Channel_2", "SpectrumRBW", "REG_DWORD", "5");
  stored.Load(p);
  ASSERT_EQ(c->spectrumResolution, 5u);
  host->Front();
  ClickOn(p->EnableButton);
  const DWORD started = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  // A third of the wait gone before the page is made.
  ui::Pump(int(std::max<DWORD>(0, 450 - std::min<DWORD>(450, GetTickCount() - started))));
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(p->ViewsMade);
  CtbSpectrumDisplay* d = p->SpectrumDisplay;
  const DWORD made_after = GetTickCount() - started;
  ASSERT_LT(made_after, 1100u) << "the page was made during the wait";
  EXPECT_TRUE(d->wait_animation_running) << "made " << made_after << " ms into the 1,310 ms wait";
  EXPECT_GE(d->wait_step, 3) << "the dots the wait has reached";
  halvex_test::RootScreenshot shot;
  (void)shot.Take("panels_channel_model_wait.png");
  // The first spectrum ends it.
  EXPECT_TRUE(ui::PumpUntil([&] { return !d->wait_animation_running; }, 5000));
  ClickOn(p->EnableButton);
  p->SetExpanded(false);
}

TEST_F(ChannelModel, PlaybackByKeyOnAPanelNeverMadeKeepsBothTabsDisabled) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  CtbChannelPanel* p = Fresh(am, cp, 3);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  const std::string path = rcv_test::ScratchFolder("channel_model") + "tone.wav";
  const halvex_test::NativeResult made = halvex_test::RunNative(
      "/usr/bin/sox -n -r 8000 -c 2 -b 16 '" + halvex_test::UnixPath(path) + "' synth 20 sine 700 vol 0.3");
  ASSERT_TRUE(made.ran && made.exit_code == 0) << made.output;
  StoredKey stored("Model");
  stored.Add("\\Channel_3", "Enabled", "REG_DWORD", "1");
  stored.Add("\\Channel_3\\Recorder", "FilePath", "REG_SZ", path);
  stored.Load(p);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  ASSERT_TRUE(SelectByHeader(p));
  // Shift+' plays the recorder's file: the panel is collapsed and nothing of it was made.
  ui::Chord({VK_SHIFT}, VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return p->RxButton->PlaybackCount > 0; }, 4000)) << "playing";
  EXPECT_FALSE(p->ViewsMade);
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(p->Expanded);
  EXPECT_EQ(p->View, 2) << "the audio page";
  EXPECT_FALSE(p->SpectrumTabButton->IsEnabled());
  EXPECT_FALSE(p->WaterfallTabButton->IsEnabled());
  ClickOn(p->SpectrumTabButton);
  ClickOn(p->WaterfallTabButton);
  EXPECT_EQ(p->View, 2) << "playback keeps the operator on the audio page";
  halvex_test::RootScreenshot shot;
  (void)shot.Take("panels_channel_model_playback.png");
  ui::Tap(VK_OEM_7);
  EXPECT_TRUE(ui::PumpUntil([&] { return p->RxButton->PlaybackCount == 0; }, 4000)) << "stopped";
  EXPECT_EQ(p->View, 0) << "the page of before";
  EXPECT_TRUE(p->SpectrumTabButton->IsEnabled());
  EXPECT_TRUE(p->WaterfallTabButton->IsEnabled());
  p->SetExpanded(false);
}

// Opens the demo's range key of the receiver model, as the program's start loads it.
struct ModelKey {
  explicit ModelKey(const char* range) {
    const std::wstring path = std::wstring(kDemoKey) + L"\\" + std::wstring(range, range + strlen(range));
    RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  }
  ~ModelKey() {
    if (key) RegCloseKey(key);
  }
  static std::string Path(CtbReceiverChannel* c, const char* range) {
    char name[8];
    snprintf(name, sizeof name, "ch%02u", c->ddc2Index);
    return "HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \\" + std::string(range) + "\\" + name;
  }
  HKEY key = nullptr;
};

std::string Reg(const std::string& command) {
  DWORD code = 1;
  const std::string out = halvex_test::RunProgram(command, &code);
  EXPECT_EQ(code, 0u) << command << "\n" << out;
  return out;
}

// A value of what sox's stat says of a file, by the line's first word ("Maximum", "Rough").
double SoxValue(const std::string& said, const char* first_word, const char* second_word) {
  for (size_t at = said.find(first_word); at != std::string::npos; at = said.find(first_word, at + 1)) {
    const size_t colon = said.find(':', at), end = said.find('\n', at);
    if (colon == std::string::npos || colon > end) continue;
    if (said.substr(at, colon - at).find(second_word) != std::string::npos) return atof(said.c_str() + colon + 1);
  }
  return -1;
}

TEST_F(ChannelModel, StoredAudioGainNoEditCouldGiveLoadsAsTheDefaultAndTheRecordingHasItsTone) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  CtbChannelPanel* p = Fresh(am, cp, 4);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  const std::string model = ModelKey::Path(c, "AM");
  Reg("reg add \"" + model + "\" /v AudioGain /t REG_DWORD /d 0x80000000 /f");
  {
    ModelKey range("AM");
    c->LoadSettings(range.key);
  }
  EXPECT_EQ(c->audioGain, 0) << "the gain field's default";
  // 1 MHz: the demo's carrier with its 1 kHz tone.
  ASSERT_TRUE(c->SetFrequency(1000000));
  const std::string path = rcv_test::ScratchFolder("channel_model_gain") + "gain.wav";
  DeleteFileA(path.c_str());
  StoredKey stored("Model");
  stored.Add("\\Channel_4", "Enabled", "REG_DWORD", "1");
  stored.Add("\\Channel_4\\Recorder", "FilePath", "REG_SZ", path);
  stored.Load(p);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  ASSERT_TRUE(SelectByHeader(p));
  ui::Chord({VK_CONTROL}, VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return p->RxButton->RecordingCount > 0; }, 4000)) << "recording";
  ui::Pump(1500);
  ui::Tap(VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return p->RxButton->RecordingCount == 0; }, 4000)) << "stopped";
  const std::string written = p->RecorderPanel->FileEdit->GetText().c_str();
  WIN32_FILE_ATTRIBUTE_DATA a = {};
  ASSERT_TRUE(ui::PumpUntil([&] { return GetFileAttributesExA(written.c_str(), GetFileExInfoStandard, &a) != 0; }, 3000))
      << written;
  const halvex_test::NativeResult said =
      halvex_test::RunNative("/usr/bin/sox '" + halvex_test::UnixPath(written) + "' -n remix 1 trim 0.3 stat");
  ASSERT_TRUE(said.ran) << said.output;
  const double peak = SoxValue(said.output, "Maximum", "amplitude"), tone = SoxValue(said.output, "Rough", "frequency");
  EXPECT_GT(peak, 0.01) << said.output;
  EXPECT_NEAR(tone, 1000, 100) << said.output;
  // Written back as loaded.
  {
    ModelKey range("AM");
    c->SaveSettings(range.key);
  }
  const std::string out = Reg("reg query \"" + model + "\" /v AudioGain");
  EXPECT_NE(out.find("AudioGain    REG_DWORD    0x0"), std::string::npos) << out;
  ClickOn(p->EnableButton);
}

TEST_F(ChannelModel, StoredSquelchLevelBeyondTheFieldRunsTheChannelAtItsEnd) {
  CtbChannelPanel* shown = Fresh(am, cp, 5);
  ASSERT_NE(shown, nullptr);
  CtbChannelPanel* collapsed = am->ChannelPanels[6];
  CtbChannelPanel* untouched = am->ChannelPanels[7];
  for (CtbChannelPanel* p : {shown, collapsed}) {
    const std::string model = ModelKey::Path(p->Channel, "AM");
    Reg("reg add \"" + model + "\\Squelch\" /v Level /t REG_DWORD /d 0xffffff38 /f");  // -200
    Reg("reg add \"" + model + "\\Squelch\" /v Flags /t REG_DWORD /d 3 /f");
  }
  host->Front();
  ClickOn(shown->ExpandButton);
  ASSERT_NE(shown->SquelchLevelEdit.Made(), nullptr) << "expanded, the field is made";
  ASSERT_EQ(collapsed->SquelchLevelEdit.Made(), nullptr);
  {
    ModelKey range("AM");
    for (CtbChannelPanel* p : {shown, collapsed, untouched}) p->Channel->LoadSettings(range.key);
  }
  ui::Settle();
  for (CtbChannelPanel* p : {shown, collapsed}) {
    EXPECT_EQ(SquelchThreshold(p->Channel->squelchSettings), -140) << "the channel runs at the field's lowest";
    EXPECT_EQ(p->Channel->squelchSettings & 0xFFFF, 3u);
  }
  EXPECT_EQ(Text(shown->SquelchLevelEdit), "-140");
  // What the untouched channel holds, its field shows.
  EXPECT_EQ(SquelchThreshold(untouched->Channel->squelchSettings), -50);
  {
    ModelKey range("AM");
    for (CtbChannelPanel* p : {shown, collapsed, untouched}) p->Channel->SaveSettings(range.key);
  }
  struct Want {
    CtbChannelPanel* p;
    const char* level;
  } wants[] = {{shown, "0xffffff74"}, {collapsed, "0xffffff74"}, {untouched, "0xffffffce"}};
  for (const Want& want : wants) {
    const std::string out = Reg("reg query \"" + ModelKey::Path(want.p->Channel, "AM") + "\\Squelch\" /v Level");
    EXPECT_NE(out.find(std::string("Level    REG_DWORD    ") + want.level), std::string::npos) << out;
  }
  shown->SetExpanded(false);
  // One dB up by key from what each holds: -139 and -49.
  struct Step {
    CtbChannelPanel* p;
    int16_t level;
  } steps[] = {{collapsed, -139}, {untouched, -49}};
  for (const Step& step : steps) {
    const POINT face = ScreenOf(step.p, (step.p->LevelLabel->bounds.right + step.p->ExpandButton->bounds.left) / 2, 13);
    ui::Click(face.x, face.y);
    ui::Settle();
    ASSERT_TRUE(ui::PumpUntil([&] { return panel->SelectedChannel == step.p; }, 2000));
    host->Front();
    ui::Tap('H');
    EXPECT_TRUE(ui::PumpUntil([&] { return SquelchThreshold(step.p->Channel->squelchSettings) == step.level; }, 2000))
        << SquelchThreshold(step.p->Channel->squelchSettings);
    EXPECT_FALSE(step.p->Expanded);
  }
  const uint32_t off = MakeSquelchSettings(0, -50);
  for (CtbChannelPanel* p : {shown, collapsed, untouched}) p->Channel->SetSquelch(&off);
  ui::Settle();
}

TEST_F(ChannelModel, TheSameStoredValuesComeBackFromAMadeAndANeverMadePage) {
  CtbRangePanel* fm = panel->FmPanel;
  ASSERT_NE(fm, nullptr);
  ASSERT_GE(fm->ChannelPanels.size(), 3u);
  Fresh(am, cp, 0);
  CtbChannelPanel* made = fm->ChannelPanels[1];
  CtbChannelPanel* never = fm->ChannelPanels[2];
  StoredKey stored("Model");
  for (CtbChannelPanel* p : {made, never}) {
    const std::string key = "\\Channel_" + std::to_string(p->Index);
    stored.Add(key, "Enabled", "REG_DWORD", "1");
    stored.Add(key, "DDC2AVG", "REG_DWORD", "999");
    stored.Add(key + "\\Waterfall", "PaletteBottom", "REG_DWORD", "300");
    stored.Add(key + "\\Waterfall", "PaletteTop", "REG_DWORD", "1000");
    stored.Add(key + "\\Waterfall", "SelectionVisibility", "REG_DWORD", "1");
    stored.Add(key + "\\Waterfall", "Direction", "REG_DWORD", "7");
    stored.Add(key + "\\Waterfall", "Palette", "REG_SZ", "NoSuchPalette");
    stored.Add(key + "\\Recorder", "FilePath", "REG_SZ", "C:\\no such folder\\Take  one.mvw");
    stored.Load(p);
  }
  // The operator looks at one channel's waterfall and recorder, never at the other's.
  host->Front();
  ClickOn(made->ExpandButton);
  ClickOn(made->WaterfallTabButton);
  ClickOn(made->RecButton);
  ASSERT_TRUE(made->WaterfallMade);
  ASSERT_NE(made->RecorderPanel.Made(), nullptr);
  EXPECT_FALSE(never->ViewsMade || never->WaterfallMade || never->RecorderPanel.Made());
  halvex_test::RootScreenshot shot;
  (void)shot.Take("panels_channel_model_made_page.png");
  for (CtbChannelPanel* p : {made, never}) stored.Save(p);
  // What each value comes back as: the line reg prints for it.
  auto line = [&](CtbChannelPanel* p, const std::string& sub, const std::string& name) {
    const std::string out = stored.Query("\\Channel_" + std::to_string(p->Index) + sub);
    const size_t at = out.find("    " + name + "    ");
    return at == std::string::npos ? "(missing) " + out : out.substr(at + 4, out.find_first_of("\r\n", at) - at - 4);
  };
  const std::string default_palette = AppContext.palettes[size_t(AppContext.default_palette)]->name.c_str();
  struct Want {
    const char* sub;
    const char* name;
    std::string line;
  } wants[] = {
      {"", "DDC2AVG", "DDC2AVG    REG_DWORD    0x14"},  // 2.0 s, the field's highest
      {"\\Waterfall", "PaletteBottom", "PaletteBottom    REG_DWORD    0xfe"},
      {"\\Waterfall", "PaletteTop", "PaletteTop    REG_DWORD    0xff"},
      {"\\Waterfall", "SelectionVisibility", "SelectionVisibility    REG_DWORD    0x0"},
      {"\\Waterfall", "Direction", "Direction    REG_DWORD    0x1"},
      {"\\Waterfall", "Palette", "Palette    REG_SZ    " + default_palette},
      {"\\Recorder", "FilePath", "FilePath    REG_SZ    C:\\no such folder\\Take  one.wav"},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(line(made, w.sub, w.name), w.line) << "the page that was made";
    EXPECT_EQ(line(never, w.sub, w.name), w.line) << "the page never made";
  }
  made->RecButton->SetChecked(0, true);
  made->SetExpanded(false);
  for (CtbChannelPanel* p : {made, never}) {
    p->EnableButton->SetChecked(0, true);
  }
}

// UDP sockets on 127.0.0.1 at consecutive free ports, counting the RTP packets that reach
// each: the channel panels stream to one port after another from the one given.
class PortListeners {
 public:
  explicit PortListeners(int count) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    static uint32_t seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
    for (int attempt = 0; attempt < 64 && sockets_.empty(); ++attempt) {
      seed = seed * 1103515245u + 12345u;
      base = uint16_t(20000 + (seed >> 8) % 40000);
      for (int k = 0; k < count; ++k) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(base + k));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          closesocket(s);
          for (SOCKET t : sockets_) closesocket(t);
          sockets_.clear();
          break;
        }
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        sockets_.push_back(s);
      }
    }
  }
  ~PortListeners() {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
  }
  bool bound() const { return !sockets_.empty(); }
  // RTP packets waiting at port base + k.
  int Drain(int k) {
    int n = 0;
    char packet[2048];
    while (recv(sockets_[size_t(k)], packet, sizeof packet, 0) >= 12)
      if ((uint8_t(packet[0]) >> 6) == 2) ++n;
    return n;
  }
  uint16_t base = 0;

 private:
  std::vector<SOCKET> sockets_;
};

TEST_F(ChannelModel, AStopRightAfterAnRtpOkLeavesNoStream) {
  // Two AM channels run: the first (the case's own set-up) and the last.
  CtbChannelPanel* control = am->ChannelPanels.back();
  if (!control->Channel->enabled) {
    host->Front();
    ClickOn(control->EnableButton);
  }
  ASSERT_TRUE(ui::PumpUntil([&] { return control->Channel->running && channel->running; }, 5000));
  PortListeners listen(int(am->ChannelPanels.size()));
  ASSERT_TRUE(listen.bound());
  const int control_port = int(am->ChannelPanels.size()) - 1;
  CtbRTPSettings on;
  on.Enabled = true;
  on.Address = inet_addr("127.0.0.1");
  on.Port = listen.base;
  CtbRTPSettings off = on;
  off.Enabled = false;
  // What the RTP dialog's OK does for every channel (the restarts run on a thread of their
  // own), and at once the first channel's stream switched off again.
  panel->SetRtpSettings(on);
  cp->SetRtpSettings(off);
  ui::Pump(1500);
  for (int k = 0; k < int(am->ChannelPanels.size()); ++k) listen.Drain(k);
  ui::Pump(1000);
  EXPECT_GT(listen.Drain(control_port), 0) << "the running channel streams";
  EXPECT_EQ(listen.Drain(0), 0) << "the stream switched off after the OK";
  EXPECT_FALSE(cp->Rtp.IsRunning());
  EXPECT_FALSE(cp->RtpButton->checked);
  // An OK that switches streaming on, and at once a channel's stop by its Enable button
  // (its click, in the same turn: the restarts take a moment).
  panel->SetRtpSettings(off);
  ui::Settle();
  ASSERT_FALSE(control->Rtp.IsRunning());
  panel->SetRtpSettings(on);
  control->EnableButton->SetChecked(0, true);
  ASSERT_FALSE(control->Channel->running);
  ui::Pump(1500);
  EXPECT_FALSE(control->Rtp.IsRunning()) << "the stopped channel's stream";
  EXPECT_TRUE(cp->Rtp.IsRunning()) << "the running one's";
  panel->SetRtpSettings(off);
  ui::Settle();
}

TEST_F(ChannelModel, WaterfallShowsNoCursorUntilThePointerPutsItThere) {
  CtbRangePanel* fm = panel->FmPanel;
  ASSERT_NE(fm, nullptr);
  Fresh(am, cp, 0);
  CtbChannelPanel* p = fm->ChannelPanels[3];
  StoredKey stored("Model");
  const std::string key = "\\Channel_" + std::to_string(p->Index);
  stored.Add(key, "Enabled", "REG_DWORD", "1");
  stored.Add(key, "SpectrumMode", "REG_DWORD", "1");
  stored.Load(p);
  // 100 MHz, where the displays' cursor starts, inside the channel's band.
  ASSERT_TRUE(p->Channel->SetFrequency(100000000));
  host->Front();
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(p->WaterfallMade);
  CtbWaterfall* w = p->Waterfall;
  // Columns of the plot that a line of the cursor's colour runs down, and the row above
  // the plot where its readout would stand.
  auto line_columns = [&](halvex_test::RootScreenshot& shot, int* at) {
    int columns = 0;
    for (int x = w->plot.left; x < w->plot.right; ++x) {
      int rows = 0;
      for (int y = w->plot.top; y < w->plot.bottom; y += 2) {
        const POINT pt = PlotPoint(w, x, y);
        rows += Near(shot.Pixel(pt.x, pt.y), w->cursor_colour, 12);
      }
      if (rows * 2 * 2 > w->plot_height) {
        ++columns;
        *at = x;
      }
    }
    return columns;
  };
  auto readout_pixels = [&](halvex_test::RootScreenshot& shot) {
    int n = 0;
    for (int x = w->plot.left; x < w->plot.right; ++x)
      for (int y = 0; y < w->plot.top; ++y) {
        const POINT pt = PlotPoint(w, x, y);
        n += Near(shot.Pixel(pt.x, pt.y), w->cursor_colour, 12);
      }
    return n;
  };
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("panels_channel_model_cursor_none.png"), "");
  int at = -1;
  EXPECT_EQ(line_columns(shot, &at), 0) << "a cursor line that no pointer put there, at plot x " << at;
  EXPECT_EQ(readout_pixels(shot), 0) << "a cursor readout";
  // The pointer over the plot puts the cursor under it.
  const int x = (w->plot.left * 3 + w->plot.right) / 4;
  PointerTo(PlotPoint(w, x, (w->plot.top + w->plot.bottom) / 2));
  ui::Pump(200);
  const std::string why = ShotUntil(shot, "panels_channel_model_cursor_pointer.png", [&] {
    int where = -1;
    return line_columns(shot, &where) > 0 && abs(where - x) <= 2 && readout_pixels(shot) > 20;
  });
  EXPECT_EQ(why, "") << "the cursor line under the pointer, with its readout";
  PointerTo({5, 5});
  p->SetExpanded(false);
  p->EnableButton->SetChecked(0, true);
}

}  // namespace
}  // namespace channel_test
