// The channel panel in its range panel over the demo receiver: the level text from posted
// readings, squelch and averaging against the channel, and its stored settings seeded by
// reg add and read back by reg query.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "controls/ctb_combo_box.h"
#include "demo_support.h"
#include "displays/band_selection.h"
#include "displays/spectrum_display.h"
#include "panels/recorder_panel.h"
#include "panel_test_support.h"
#include "panels/channel_level.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver_channel.h"
#include "receiver/rtp_server.h"
#include "receiver/receiver_range.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/test_watch.h"

namespace {

// A screen point of a display, in its plot coordinates.
POINT PlotToScreen(CtbSpectrumDataDisplay* d, int x, int y) {
  POINT p = {x + d->FrameWidth(), y + d->FrameWidth()};
  ClientToScreen(d->window, &p);
  return p;
}

// A drag with one button in small steps.
void DragWith(bool left, POINT from, POINT to) {
  ui::MouseTo(from.x, from.y);
  ui::Settle();
  ui::Button(left, true);
  ui::Settle();
  for (int i = 1; i <= 12; ++i) {
    ui::MouseTo(from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12);
    ui::Pump(15);
  }
  ui::Settle();
  ui::Button(left, false);
  ui::Settle();
}

// Closes every popup menu of this process with Escape and remembers that one came.
class MenuWatcher {
 public:
  MenuWatcher() : thread_([this] { Run(); }) {}
  ~MenuWatcher() {
    stop_ = true;
    halvex_test::Join(thread_, "the menu watcher's thread");
  }
  bool Seen() const { return seen_; }

 private:
  static BOOL CALLBACK Find(HWND w, LPARAM found) {
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof cls);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && strcmp(cls, "#32768") == 0 && IsWindowVisible(w)) {
      *reinterpret_cast<bool*>(found) = true;
      return FALSE;
    }
    return TRUE;
  }
  void Run() {
    while (!stop_) {
      bool found = false;
      EnumWindows(Find, LPARAM(&found));
      if (found) {
        seen_ = true;
        ui::Key(VK_ESCAPE, true);
        ui::Key(VK_ESCAPE, false);
      }
      Sleep(30);
    }
  }
  std::atomic<bool> stop_{false}, seen_{false};
  std::thread thread_;
};

class ChannelPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rcv_test::BindLibraries();
    ASSERT_TRUE(rx.Open(nullptr));
    rcv_test::PowerOnAmOnly(rx);
    host = new ui::Host(0, 0, 640, 820, "channel");
    range = new CtbRangePanel(host->window, rx.ranges[0]);
    range->SetBounds(0, 0, 630, 800);
    ui::Pump(50);
    panel = range->ChannelPanels.front();
  }
  void TearDown() override {
    if (host) DestroyWindow(host->window);
    rx.Close();
  }
  CtbReceiver rx;
  ui::Host* host = nullptr;
  CtbRangePanel* range = nullptr;
  CtbChannelPanel* panel = nullptr;
};

TEST_F(ChannelPanelTest, LevelTextFromPostedReadings) {
  struct Reading {
    float rms;
    const char* text;
  } readings[] = {{-80.0f, "-80 dBm"}, {-60.0f, "-70 dBm"}, {5.3f, "-32 dBm"}};
  for (const Reading& r : readings) {
    SendMessageA(panel->window, kMsgChannelLevel, 0, PackSignalLevels(0, r.rms));
    EXPECT_STREQ(panel->LevelLabel->caption.c_str(), r.text) << r.rms;
  }
}

TEST_F(ChannelPanelTest, SquelchAboveTheCarrierMarksTheButtonAndTheLevel) {
  CtbReceiverChannel* c = panel->Channel;
  panel->EnableButton->SetChecked(1, true);  // as a click would
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 3000));
  ASSERT_TRUE(c->SetFrequency(1000000));
  panel->SquelchButton->SetChecked(1, true);
  panel->SquelchLevelEdit->SetValue(-10);  // far above the demo carrier's level
  ASSERT_TRUE(ui::PumpUntil([&] { return panel->RxButton && panel->RxButton->Squelch; }, 5000));
  EXPECT_EQ(panel->LevelLabel->GetTextColor(), COLORREF(0x0000FF));
  halvex_test::RootScreenshot shot;
  (void)shot.Take("panels_channel_squelched.png");
  panel->SquelchButton->SetChecked(0, true);
  ASSERT_TRUE(ui::PumpUntil([&] { return !panel->RxButton->Squelch; }, 5000));
  EXPECT_NE(panel->LevelLabel->GetTextColor(), COLORREF(0x0000FF));
}

TEST_F(ChannelPanelTest, AveragingTimeGivesTheSpectrumCount) {
  panel->SpectrumAvgEdit->SetValue(int64_t(10));  // 1.0 s in tenths
  ASSERT_TRUE(ui::PumpUntil(
      [&] {
        panel->SpectrumStatistics.Lock();
        const int n = panel->SpectrumStatistics.window_length;
        panel->SpectrumStatistics.Unlock();
        return n > 1;
      },
      2000));
  // 1,000 ms in spectra of one AM block each (51 ms), rounded up: (1000 + 50) / 51.
  EXPECT_EQ(panel->SpectrumStatistics.window_length, 20);
  EXPECT_EQ(panel->SpectrumTrace->print_colour_kind, 4);
  EXPECT_TRUE(panel->SpectrumLiveTrace->visible);
}

// Stored values as reg add writes them, and what the channel panel makes of them.
TEST_F(ChannelPanelTest, SeededSettingsLoadWithinTheirLimits) {
  const std::wstring root = L"Software\\HalvexTest\\ChannelPanel" + std::to_wstring(GetCurrentProcessId());
  const std::string narrow(root.begin(), root.end());
  DWORD code = 1;
  auto reg_add = [&](const std::string& sub, const char* name, const char* type, const char* data) {
    halvex_test::RunProgram("reg add \"HKCU\\" + narrow + sub + "\" /v " + name + " /t " + type + " /d " + data + " /f",
                            &code);
    EXPECT_EQ(code, 0u) << sub << " " << name;
  };
  reg_add("\\Channel_0", "SpectrumMode", "REG_DWORD", "9");
  reg_add("\\Channel_0\\RTP", "Port", "REG_DWORD", "80");
  reg_add("\\Channel_0\\RTP", "StreamingFormat", "REG_DWORD", "7");
  reg_add("\\Channel_0\\Waterfall", "PaletteBottom", "REG_DWORD", "300");
  reg_add("\\Channel_0\\Waterfall", "PaletteTop", "REG_DWORD", "1000");
  CtbRTPSettings held;
  held.Port = 5000;
  held.Address = inet_addr("239.192.1.65");
  panel->SetRtpSettings(held);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  panel->LoadSettings(key);
  RegCloseKey(key);
  EXPECT_EQ(panel->View, 0) << "a page outside 0..3 shows the spectrum page";
  EXPECT_EQ(panel->Rtp.settings.Port, 5000) << "port 80 loads as the held one";
  EXPECT_EQ(panel->Rtp.settings.StreamingFormat, 0) << "format 7 loads as 0";
  EXPECT_EQ(panel->Waterfall->handles[kHandleBottom].value, 254);
  EXPECT_EQ(panel->Waterfall->handles[kHandleTop].value, 255);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  panel->SaveSettings(key);
  RegCloseKey(key);
  const std::string out = halvex_test::RunProgram("reg query \"HKCU\\" + narrow + "\\Channel_0\" /s", &code);
  EXPECT_NE(out.find("SpectrumMode    REG_DWORD    0x0"), std::string::npos) << out;
  EXPECT_NE(out.find("Port    REG_DWORD    0x1388"), std::string::npos) << out;
  EXPECT_NE(out.find("Adapter    REG_SZ"), std::string::npos) << out;
  EXPECT_NE(out.find("Palette    REG_SZ"), std::string::npos) << out;
  EXPECT_NE(out.find("FilePath    REG_SZ"), std::string::npos) << out;
  EXPECT_NE(out.find("Channel_0\\Recorder"), std::string::npos) << out;
  halvex_test::RunProgram("reg delete \"HKCU\\" + narrow + "\" /f", &code);
}

// The filter band on the channel spectrum follows the right button by its centre line (the
// left button tunes there), and its edges stay inside the span when dragged outward.
TEST_F(ChannelPanelTest, FilterBandDragsByTheRightButtonAndStaysInTheSpan) {
  CtbReceiverChannel* c = panel->Channel;
  panel->EnableButton->SetChecked(1, true);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 3000));
  panel->SetExpanded(true);
  panel->SetView(0);
  host->Front();
  ui::Painted();
  CtbSpectrumDisplay* d = panel->SpectrumDisplay;
  CtbBandSelection* filter = panel->SpectrumFilterSelection;
  ASSERT_TRUE(d->IsVisible());
  const int y = (d->plot.top + d->plot.bottom) / 2;
  {
    MenuWatcher menus;
    const int32_t before = c->demShift;
    const POINT from = PlotToScreen(d, filter->centre_x, y);
    DragWith(false, from, {from.x + 40, from.y});
    EXPECT_FALSE(menus.Seen()) << "the right button opened the menu instead of dragging";
    EXPECT_NEAR(double(c->demShift - before), 40 * d->hz_per_pixel, 3 * d->hz_per_pixel);
  }
  // At the upper end of its reach the band's upper edge is at the span's edge: dragged
  // further out, the band keeps inside.
  ASSERT_TRUE(c->SetDemodulatorBandwidth(2000));
  c->demShift = c->shiftMax;
  c->ApplyDemodulatorShift(true);
  ui::Painted();
  const double half_span = double(d->span) / 2;
  ASSERT_LE(filter->right, d->plot.right) << "the edge is on the plot";
  const POINT edge = PlotToScreen(d, filter->right, y);
  DragWith(true, {edge.x - 1, edge.y}, {edge.x + 80, edge.y});
  EXPECT_LE(filter->frequency + double(filter->width) / 2, half_span + 1) << "width " << filter->width;
  EXPECT_LE(double(c->demShift) + double(c->demBandwidth) / 2, half_span + 1);
}

// The audio spectrum's cursor starts at 12 kHz, drawn in the middle of the plot.
TEST_F(ChannelPanelTest, AudioCursorStartsAtTwelveKilohertz) {
  CtbReceiverChannel* c = panel->Channel;
  panel->EnableButton->SetChecked(1, true);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 3000));
  panel->SetExpanded(true);
  panel->SetView(2);
  host->Front();
  CtbSpectrumDisplay* d = panel->AudioSpectrumDisplay;
  ASSERT_TRUE(ui::PumpUntil([&] { return d->traces.back()->has_data; }, 5000)) << "audio spectra arrive";
  ui::Painted();
  const std::wstring readout = d->CursorReadoutText();
  EXPECT_EQ(readout.substr(0, 10), L"12.000 kHz") << std::string(readout.begin(), readout.end());
  // 12 kHz of 0..24 kHz: the middle column of the plot.
  const int x = d->plot.left + (d->plot.right - d->plot.left - 1) / 2;
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("panels_audio_cursor.png");
  ASSERT_TRUE(why.empty()) << why;
  int line = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int yy = d->plot.top + 5; yy < d->plot.bottom - 5; yy += 7) {
      const POINT p = PlotToScreen(d, x + dx, yy);
      if (shot.Pixel(p.x, p.y) == d->cursor_colour) ++line;
    }
  EXPECT_GT(line, (d->plot.bottom - d->plot.top - 10) / 7 / 2) << "the cursor line at x " << x;
}

// Values no control could have stored load as the defaults and are written back so.
TEST_F(ChannelPanelTest, ImpossibleResolutionsLoadAsTheDefaults) {
  const std::wstring root = L"Software\\HalvexTest\\ChannelRbw" + std::to_wstring(GetCurrentProcessId());
  const std::string narrow(root.begin(), root.end());
  struct Case {
    const char* name;
    const char* data;
    const char* saved;  // as reg query prints it after a save
  } cases[] = {
      {"SpectrumRBW", "0xFFFFFFFF", "SpectrumRBW    REG_DWORD    0x1"},
      {"SpectrumRBW", "40", "SpectrumRBW    REG_DWORD    0x1"},
      {"AudioSpectrumRBW", "0xFFFFFFFF", "AudioSpectrumRBW    REG_DWORD    0x2"},
      {"AudioSpectrumRBW", "0x80000000", "AudioSpectrumRBW    REG_DWORD    0x2"},
      {"SpectrumRBW", "3", "SpectrumRBW    REG_DWORD    0x3"},  // one a list holds stays
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.name) + " " + t.data);
    DWORD code = 1;
    halvex_test::RunProgram("reg add \"HKCU\\" + narrow + "\\Channel_0\" /v " + t.name +
                                " /t REG_DWORD /d " + t.data + " /f",
                            &code);
    ASSERT_EQ(code, 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    panel->LoadSettings(key);
    panel->SaveSettings(key);
    RegCloseKey(key);
    const std::string out = halvex_test::RunProgram(
        "reg query \"HKCU\\" + narrow + "\\Channel_0\" /v " + t.name, &code);
    EXPECT_NE(out.find(t.saved), std::string::npos) << out;
  }
  DWORD code = 1;
  halvex_test::RunProgram("reg delete \"HKCU\\" + narrow + "\" /f", &code);
}

// Each audio block reaches the stream with the frame count it came with: blocks of 480
// frames advance the stream's time by 480 frames each (at 44.1 kHz), not by a full block.
TEST_F(ChannelPanelTest, ShortAudioBlocksReachTheStreamAsTheyCame) {
  constexpr uint32_t kFull = 2432, kShort = 480, kBlocks = 40;
  CtbRTPServer& server = panel->Rtp.server;
  // The channel stays off: only these blocks reach the panel.
  ASSERT_EQ(server.Start(9, inet_addr("127.0.0.1"), inet_addr("127.0.0.1"), kRTPFormatL16Stereo, kFull), 0u);
  std::vector<float> block(2 * kFull, 0.25f);
  const uint32_t start = server.Timestamp();
  for (uint32_t k = 0; k < kBlocks; ++k) {
    panel->OnAudioData(panel->Channel, block.data(), kShort, 1);
    Sleep(12);
  }
  Sleep(300);
  const uint32_t sent = server.Timestamp() - start;
  const double buffered = double(server.PacketBytes()) / 4;
  server.Stop();
  const double want = double(kBlocks) * kShort * 44100 / 48000;
  EXPECT_LE(double(sent), want + 1);
  EXPECT_GE(double(sent), want - buffered - 64);
}

}  // namespace
