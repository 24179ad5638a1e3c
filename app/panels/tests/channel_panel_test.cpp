// The channel panel in its range panel over the demo receiver: the level text from posted
// readings, squelch and averaging against the channel, and its stored settings seeded by
// reg add and read back by reg query.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "demo_support.h"
#include "panel_test_support.h"
#include "panels/channel_level.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "support/run_program.h"

namespace {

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

}  // namespace
