// The main window over the demo receiver, started on stored states that the operator's own
// use rarely leaves: seeded by Wine's reg tool before the window is made, then read from
// the screen as the operator would see them.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "displays/spectrum_display.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/shortcuts.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "window_support.h"

namespace {

using halvex_test::RunProgram;

const std::string kUiReceiver = "HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  ";

void RegAdd(const std::string& key, const char* name, const char* type, const std::string& data) {
  DWORD code = 1;
  RunProgram("reg add \"" + key + "\" /v " + name + " /t " + type + " /d " + data + " /f", &code);
  EXPECT_EQ(code, 0u) << key << " " << name;
}

class StoredStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppContext.Init();
    InitShortcutActions();
    ASSERT_EQ(LoadReceiverApi(), 0);
  }
  void SetUp() override { RunProgram("reg delete HKCU\\Software\\Corvalen /f"); }
  void TearDown() override {
    Close();
    RunProgram("reg delete HKCU\\Software\\Corvalen /f");
  }
  // Made and shown as the program's start makes and shows it.
  void Start() {
    ASSERT_TRUE(receiver.Open(nullptr));
    main = new CMainWnd(&receiver);
    ShowWindow(main->window, SW_SHOW);
    ui::Settle();
  }
  void Close() {
    if (main != nullptr && IsWindow(main->window)) DestroyWindow(main->window);
    main = nullptr;
    ui::Pump(100);
    receiver.Close();
  }
  CtbReceiver receiver;
  CMainWnd* main = nullptr;
};

// A channel stored expanded with its recorder shown: the spectrum stands above the recorder,
// its frequency axis and its trace on the screen.
TEST_F(StoredStateTest, ExpandedChannelWithItsRecorderShowsTheWholeSpectrum) {
  const std::string channel = kUiReceiver + "\\AM\\Channel_0";
  RegAdd(channel, "Enabled", "REG_DWORD", "1");
  RegAdd(channel, "Expanded", "REG_DWORD", "1");
  RegAdd(channel, "SpectrumMode", "REG_DWORD", "0");
  RegAdd(channel + "\\Recorder", "Visible", "REG_DWORD", "1");
  Start();
  ASSERT_NE(main, nullptr);
  CtbReceiverPanel* rp = main->receiver_panel;
  ASSERT_TRUE(ui::PumpUntil([&] { return rp->PowerOn; }, 10000)) << "the demo powers up";
  CtbChannelPanel* p = rp->AmPanel->ChannelPanels.front();
  ASSERT_TRUE(p->Expanded);
  ASSERT_TRUE(p->RecorderPanel->IsVisible());
  CtbSpectrumDisplay* d = p->SpectrumDisplay;
  ASSERT_TRUE(ui::PumpUntil([&] { return p->SpectrumTrace->has_data; }, 10000)) << "channel spectra arrive";
  ui::Pump(300);
  ui::Painted();
  RECT display, recorder;
  GetWindowRect(d->window, &display);
  GetWindowRect(p->RecorderPanel->window, &recorder);
  EXPECT_LE(display.bottom, recorder.top) << "the recorder covers the spectrum's foot";
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("stored_channel_expanded_with_recorder.png");
  ASSERT_TRUE(why.empty()) << why;
  auto screen = [&](int x, int y) {
    POINT s = {x + d->FrameWidth(), y + d->FrameWidth()};
    ClientToScreen(d->window, &s);
    return s;
  };
  // The frequency axis: text below the plot.
  int axis = 0;
  for (int y = d->plot.bottom + 1; y < d->GetHeight() - d->FrameWidth(); ++y)
    for (int x = d->plot.left; x < d->plot.right; ++x) {
      const POINT s = screen(x, y);
      if (shot.Pixel(s.x, s.y) == d->GetTextColor()) ++axis;
    }
  EXPECT_GT(axis, 30) << "no frequency axis below the plot";
  // The trace: the demo's noise near the foot of the level scale.
  int trace = 0;
  for (int y = d->plot.top; y < d->plot.bottom; ++y)
    for (int x = d->plot.left; x < d->plot.right; x += 2) {
      const POINT s = screen(x, y);
      if (shot.Pixel(s.x, s.y) == p->SpectrumTrace->colour) ++trace;
    }
  EXPECT_GT(trace, 50) << "no trace in the plot";
}

// A placement record as reg takes it: 44 bytes in hex.
std::string PlacementHex(UINT show, RECT r) {
  WINDOWPLACEMENT p = {};
  p.length = sizeof(p);
  p.showCmd = show;
  p.ptMinPosition = {-1, -1};
  p.ptMaxPosition = {-1, -1};
  p.rcNormalPosition = r;
  std::string s;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = 0; i < sizeof(p); ++i) {
    char hex[4];
    snprintf(hex, sizeof(hex), "%02X", bytes[i]);
    s += hex;
  }
  return s;
}

// Stored placements that would hide the window, minimise it or put it where no monitor is
// open it normally on the screen; one the screen shows stays as it was.
TEST_F(StoredStateTest, StoredPlacementsOpenTheWindowOnTheScreen) {
  const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  struct Case {
    const char* what;
    UINT show;
    RECT rect;
    bool kept;  // the rectangle stays as stored
  } cases[] = {
      {"minimised without activation (7)", SW_SHOWMINNOACTIVE, {10, 20, 1290, 800}, false},
      {"forced minimised (11)", SW_FORCEMINIMIZE, {10, 20, 1290, 800}, false},
      {"minimised (2)", SW_SHOWMINIMIZED, {10, 20, 1290, 800}, false},
      {"far right and down", SW_SHOWNORMAL, {5000, 4000, 6300, 4800}, false},
      {"far left and up", SW_SHOWNORMAL, {-9000, -7000, -7700, -6200}, false},
      {"larger than any screen", SW_SHOWNORMAL, {-32768, -32768, 32767, 32767}, false},
      {"half off the screen's left", SW_SHOWNORMAL, {-200, 40, 1100, 840}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegAdd(kUiReceiver + "\\MainWindow", "Placement", "REG_BINARY", PlacementHex(c.show, c.rect));
    Start();
    ASSERT_NE(main, nullptr);
    ui::Pump(200);
    EXPECT_TRUE(IsWindowVisible(main->window));
    EXPECT_FALSE(IsIconic(main->window)) << "minimised";
    RECT r;
    GetWindowRect(main->window, &r);
    if (c.kept) {
      EXPECT_EQ(r.left, c.rect.left);
      EXPECT_EQ(r.top, c.rect.top);
    } else {
      EXPECT_GE(r.left, screen.left);
      EXPECT_GE(r.top, screen.top);
      EXPECT_LE(r.right, screen.right);
      EXPECT_LE(r.bottom, screen.bottom);
    }
    Close();
  }
}

}  // namespace
