// The receiver panel and its two range panels over the real library's demo receiver (8 AM
// and 16 FM channels), in a top-level window of the main window's minimum client width:
// layout and splitters read from the screen and moved by the real mouse, the status row
// and the keys by real input, stored values seeded and read back by Wine's reg tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>
#include <atomic>
#include <thread>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "controls/ctb_volume_control.h"
#include "displays/activity_spectrum.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rx_button.h"
#include "panel_test_support.h"
#include "receiver/activity_exclusions.h"
#include "receiver/activity_exclusions_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/memory.h"
#include "services/palette.h"
#include "services/shortcuts.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace {

using halvex_test::RunProgram;
using panels_test::ShotUntil;

constexpr int kClientWidth = 1265;
constexpr int kClientHeight = 800;
// Values of the panels go under a key of this test's own; the receiver model keeps its
// device settings under the product's key (the registry lock is held).
const std::wstring kKeyName = L"Software\\HalvexTest\\Panels" + std::to_wstring(GetCurrentProcessId());
const std::string kKeyPath = "HKCU\\Software\\HalvexTest\\Panels" + std::to_string(GetCurrentProcessId());

// The demo receiver's device settings, which the receiver model writes when a panel goes.
constexpr wchar_t kDemoKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";

// The main window's part: forwards every key-down of its children to the panel.
class PanelHost : public ui::Host {
 public:
  PanelHost() : ui::Host(0, 0, kClientWidth, kClientHeight, "panels host") {}
  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override {
    if (panel) panel->HandleKey(reporter, key, flags);
  }
  CtbReceiverPanel* panel = nullptr;
};

bool KeyDown(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }
// As the thread has seen it so far: the state the program reads with a key's message.
bool KeyDownHere(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

void Hold(WORD vk, bool down) {
  ui::Key(vk, down);
  ui::PumpUntil([&] { return KeyDown(vk) == down && KeyDownHere(vk) == down; }, 2000);
}

POINT ScreenOf(TmyControl* c, int x, int y) {
  POINT p = {x, y};
  c->ClientToScreen(&p, true);
  return p;
}

// A mouse drag in small steps, so that every step is a move of its own.
void Drag(POINT from, POINT to) {
  ui::MouseTo(from.x, from.y);
  ui::Settle();
  ui::Button(true, true);
  ui::Settle();
  for (int i = 1; i <= 10; ++i) {
    ui::MouseTo(from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10);
    ui::Pump(15);
  }
  ui::Settle();
  ui::Button(true, false);
  ui::Settle();
}

class ReceiverPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadReceiverApi(), 0) << "HalvexAPI.dll beside the test";
    if (!AppContext.post_ring.Running()) {
      ASSERT_TRUE(AppContext.post_ring.Start());
    }
    if (AppContext.palettes.empty()) {
      uint32_t grey[256], warm[256];
      for (int i = 0; i < 256; ++i) grey[i] = RGB(i, i, i), warm[i] = RGB(i, i / 2, 0);
      AddPaletteFromColours(&AppContext.palettes, "Warm", warm);
      AddPaletteFromColours(&AppContext.palettes, "Gray", grey);
      AppContext.default_palette = 0;
    }
    ResetShortcutKeys(CurrentShortcutKeys);
    AppContext.shortcuts_enabled = 1;
    RegDeleteTreeW(HKEY_CURRENT_USER, kKeyName.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    host = new PanelHost();
  }
  void TearDown() override {
    delete panel;
    panel = nullptr;
    receiver.Close();
    DestroyWindow(host->window);
    RegDeleteTreeW(HKEY_CURRENT_USER, kKeyName.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    ui::Settle();
  }
  // The panel on the demo receiver, laid out in the host and switched on (or not).
  void Open(bool power = true) {
    ASSERT_TRUE(receiver.Open(nullptr));
    receiver.SetPower(false);
    panel = new CtbReceiverPanel(host, &receiver);
    host->panel = panel;
    panel->SetBounds(0, 0, kClientWidth, kClientHeight);
    panel->StartPower(power);
    if (power) {
      ASSERT_TRUE(ui::PumpUntil([&] { return panel->PowerOn; }, 5000)) << "the demo powers up";
    }
    ui::Pump(100);
    host->Front();
  }
  HKEY Key() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kKeyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }
  CtbChannelPanel* Selected() const {
    CtbChannelPanel* found = nullptr;
    int count = 0;
    for (CtbRangePanel* r : {panel->AmPanel, panel->FmPanel})
      for (CtbChannelPanel* p : r->ChannelPanels)
        if (p->Selected) found = p, ++count;
    return count == 1 ? found : nullptr;
  }

  CtbReceiver receiver;
  PanelHost* host = nullptr;
  CtbReceiverPanel* panel = nullptr;
};

TEST_F(ReceiverPanelTest, CaptionAndChannelsOfTheDemo) {
  Open(false);
  EXPECT_STREQ(panel->GetCaption().c_str(), "Corvalen Halvex - DEMO") << "trailing blanks cut";
  EXPECT_STREQ(panel->serial, "DEMO  ") << "the key name keeps them";
  EXPECT_EQ(panel->AmPanel->ChannelPanels.size(), 8u);
  EXPECT_EQ(panel->FmPanel->ChannelPanels.size(), 16u);
  // AM first: its channels hold the lower DDC2 indices.
  EXPECT_LT(panel->AmPanel->ChannelPanels.back()->Channel->ddc2Index,
            panel->FmPanel->ChannelPanels.front()->Channel->ddc2Index);
  EXPECT_STREQ(panel->AmPanel->RxButtons[0]->Label, "CH01");
  CtbReceiver none;
  CtbReceiverPanel* bare = new CtbReceiverPanel(host, &none);
  EXPECT_STREQ(bare->GetCaption().c_str(), "Corvalen Halvex");
  EXPECT_EQ(bare->AmPanel, nullptr) << "no device, no ranges";
  delete bare;
}

// Widths of the two ranges and of the RX buttons, and the grips on the screen.
TEST_F(ReceiverPanelTest, RangesShareTheWidthAndTheRxRowsFillIt) {
  Open(false);
  struct Case {
    int width;
    double ratio;
    int left, right;
  } cases[] = {
      {1265, 0.5, 630, 630}, {1265, 0.0, 630, 630}, {1265, 1.0, 630, 630},
      {1400, 0.0, 630, 765}, {1400, 1.0, 765, 630}, {1200, 0.5, 565, 630},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.ratio));
    panel->WidthRatio = c.ratio;
    panel->SetBounds(0, 0, c.width, kClientHeight);
    panel->Layout();
    EXPECT_EQ(panel->AmPanel->GetWidth(), c.left);
    EXPECT_EQ(panel->FmPanel->GetWidth(), c.right);
    EXPECT_EQ(panel->FmPanel->bounds.left, c.left + 5);
  }
  panel->WidthRatio = 0.5;
  panel->SetBounds(0, 0, kClientWidth, kClientHeight);
  // 8 buttons of (630 - 24 - 5) / 8 = 75.125 and 16 of (630 - 48 - 5) / 16 = 36.06: the
  // carried fractions make one button one pixel wider, and the row ends 5 px short.
  struct Row {
    CtbRangePanel* range;
    int narrow, wide;
  } rows[] = {{panel->AmPanel, 75, 76}, {panel->FmPanel, 36, 37}};
  for (const Row& r : rows) {
    int narrow = 0, wide = 0;
    for (CtbRXButton* b : r.range->RxButtons) {
      narrow += b->GetWidth() == r.narrow;
      wide += b->GetWidth() == r.wide;
      EXPECT_EQ(b->GetHeight(), 40);
    }
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(narrow, int(r.range->RxButtons.size()) - 1);
    EXPECT_EQ(r.range->RxButtons.front()->bounds.left, 4);
    for (size_t i = 1; i < r.range->RxButtons.size(); ++i)
      EXPECT_EQ(r.range->RxButtons[i]->bounds.left, r.range->RxButtons[i - 1]->bounds.right + 3);
  }
  // The grips: three lines two pixels apart in the scheme's splitter colour.
  ui::Pump(300);
  halvex_test::RootScreenshot shot;
  const COLORREF grip = ColorSchemeManager().Colour(kWordSplitter);
  const RECT& s = panel->SplitterRect;
  const POINT mid = ScreenOf(panel, (s.left + s.right) / 2, (s.top + s.bottom) / 2);
  const RECT& rs = panel->AmPanel->SplitterRect;
  const POINT range_mid = ScreenOf(panel->AmPanel, (rs.left + rs.right) / 2, (rs.top + rs.bottom) / 2);
  const std::string why = ShotUntil(shot, "panels_receiver_layout.png", [&] {
    return shot.Pixel(mid.x - 2, mid.y) == grip && shot.Pixel(mid.x, mid.y) == grip &&
           shot.Pixel(mid.x + 2, mid.y) == grip && shot.Pixel(mid.x + 1, mid.y) != grip &&
           shot.Pixel(range_mid.x, range_mid.y - 2) == grip && shot.Pixel(range_mid.x, range_mid.y + 2) == grip &&
           shot.Pixel(range_mid.x, range_mid.y + 1) != grip;
  });
  if (why == "the build folder is not on Wine's Z: drive") HALVEX_SKIP_MISSING_TOOL(why);
  EXPECT_EQ(why, "");
}

// The real mouse drags both kinds of splitter; the grips stay under the pointer and the
// stored ratios are what Wine's reg tool reads back.
TEST_F(ReceiverPanelTest, SplitterDragsKeepTheGripsUnderThePointer) {
  Open();
  // The whole screen's width leaves the ranges 15 pixels to share.
  const int w = GetSystemMetrics(SM_CXSCREEN);
  host->SetBounds(0, 0, w, kClientHeight);
  panel->SetBounds(0, 0, w, kClientHeight);
  ASSERT_EQ(panel->AmPanel->GetWidth(), (w - 5) / 2);
  const RECT s = panel->SplitterRect;
  const POINT from = ScreenOf(panel, (s.left + s.right) / 2, 300);
  const POINT to = {ScreenOf(panel, 640 + 2, 0).x, from.y};
  Drag(from, to);
  const RECT moved = panel->SplitterRect;
  POINT centre = ScreenOf(panel, (moved.left + moved.right) / 2, 300);
  EXPECT_NEAR(centre.x, to.x, 1) << "the receiver's grip under the pointer";
  EXPECT_EQ(panel->AmPanel->GetWidth(), 640);
  const double width_ratio = panel->WidthRatio;
  // Dragged to the far right, the right range keeps 635 pixels.
  Drag(ScreenOf(panel, (moved.left + moved.right) / 2, 300), ScreenOf(panel, w - 20, 300));
  EXPECT_EQ(panel->FmPanel->GetWidth(), 635);
  Drag(ScreenOf(panel, (panel->SplitterRect.left + panel->SplitterRect.right) / 2, 300), to);
  EXPECT_EQ(panel->AmPanel->GetWidth(), 640);

  CtbRangePanel* am = panel->AmPanel;
  const RECT rs = am->SplitterRect;
  const POINT rfrom = ScreenOf(am, 200, (rs.top + rs.bottom) / 2);
  const POINT rto = {rfrom.x, rfrom.y - 150};
  Drag(rfrom, rto);
  const RECT rmoved = am->SplitterRect;
  centre = ScreenOf(am, 200, (rmoved.top + rmoved.bottom) / 2);
  EXPECT_NEAR(centre.y, rto.y, 1) << "the range's grip under the pointer";

  HKEY key = Key();
  panel->SaveSettings(key);
  RegCloseKey(key);
  // REG_BINARY doubles, little-endian, as reg prints them: the ratios of the layout.
  auto stored = [&](const std::string& path, const char* name) {
    const std::string out = RunProgram("reg query \"" + path + "\" /v " + name);
    const size_t at = out.find("REG_BINARY");
    if (at == std::string::npos) return std::nan("");
    std::string hex;
    for (size_t i = at + 10; i < out.size() && hex.size() < 16; ++i)
      if (isxdigit(uint8_t(out[i]))) hex += out[i];
    if (hex.size() != 16) return std::nan("");
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    double v;
    memcpy(&v, bytes, 8);
    return v;
  };
  EXPECT_DOUBLE_EQ(stored(kKeyPath, "PanelWidthRatio"), double(640) / (w - 5));
  EXPECT_DOUBLE_EQ(width_ratio, double(640) / (w - 5));
  const int h = am->GetHeight();
  EXPECT_DOUBLE_EQ(stored(kKeyPath + "\\AM", "PanelHeightRatio"), double(am->SplitPosition) / (h - 13));
  // Loaded again, the splitters come back to the same pixels.
  const int split = panel->SplitPosition, range_split = am->SplitPosition;
  panel->WidthRatio = 0.5;
  am->HeightRatio = 0.9;
  key = Key();
  panel->LoadSettings(key);
  RegCloseKey(key);
  EXPECT_EQ(panel->SplitPosition, split);
  EXPECT_EQ(am->SplitPosition, range_split);
}

TEST_F(ReceiverPanelTest, PowerAtTheFirstTickAndByTheButton) {
  Open(false);
  ui::Pump(300);
  EXPECT_EQ(receiver.power, 0u) << "stored off: stays off";
  EXPECT_FALSE(panel->AmPanel->IsEnabled());
  EXPECT_FALSE(panel->PreampButton->IsEnabled());
  const POINT p = ui::ScreenCentre(panel->PowerButton);
  ui::Click(p.x, p.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return receiver.power != 0; }, 5000)) << "a click powers the demo";
  EXPECT_TRUE(panel->PowerButton->checked);
  EXPECT_TRUE(panel->AmPanel->IsEnabled());
  EXPECT_TRUE(panel->FmPanel->IsEnabled());
  EXPECT_TRUE(panel->PreampButton->IsEnabled());
  ui::Click(p.x, p.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return receiver.power == 0; }, 5000));
  EXPECT_FALSE(panel->PowerButton->checked);
  EXPECT_FALSE(panel->FmPanel->IsEnabled());
  panel->SwitchPower(true);
  delete panel;  // the program ends: the receiver goes off with its panel
  panel = nullptr;
  EXPECT_EQ(receiver.power, 0u);
}

// The range's data thread feeds the range panel's displays. When the panel goes, its
// displays are destroyed before the panel itself: by then the range must no longer name the
// panel as its listener, or a spectrum arriving meanwhile lands in a deleted waterfall.
struct DestroyWatch {
  HWND watched[2] = {};
  CtbReceiverRange* ranges[2] = {};
  bool seen[2] = {};
  IReceiverRangeCallback* listener_then[2] = {};
};
DestroyWatch* destroy_watch = nullptr;

LRESULT CALLBACK WatchDestroy(int code, WPARAM wparam, LPARAM lparam) {
  const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && destroy_watch != nullptr && m->message == WM_DESTROY)
    for (int i = 0; i < 2; ++i)
      if (m->hwnd == destroy_watch->watched[i] && !destroy_watch->seen[i]) {
        destroy_watch->seen[i] = true;
        destroy_watch->listener_then[i] = destroy_watch->ranges[i]->listener.load();
      }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(ReceiverPanelTest, RangesLetGoOfTheirPanelsBeforeTheWaterfallsGo) {
  Open();
  ui::Pump(500);  // spectra are arriving
  DestroyWatch watch;
  CtbRangePanel* ranges[2] = {panel->AmPanel, panel->FmPanel};
  for (int i = 0; i < 2; ++i) {
    watch.watched[i] = ranges[i]->Waterfall->Window();
    watch.ranges[i] = ranges[i]->Range;
    EXPECT_EQ(watch.ranges[i]->listener.load(), static_cast<IReceiverRangeCallback*>(ranges[i]));
  }
  destroy_watch = &watch;
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, WatchDestroy, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  delete panel;
  panel = nullptr;
  UnhookWindowsHookEx(hook);
  destroy_watch = nullptr;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "AM" : "FM");
    EXPECT_TRUE(watch.seen[i]) << "the waterfall was destroyed";
    EXPECT_EQ(watch.listener_then[i], nullptr) << "no listener left when the waterfall went";
  }
}

// The status row's buttons and the attenuator shortcuts by real clicks and keys.
TEST_F(ReceiverPanelTest, StatusRowAndAttenuatorKeys) {
  Open();
  receiver.attenuatorEnabled = 0;
  receiver.attenuatorLevel = 3;
  receiver.ApplyAttenuator();
  POINT p = ui::ScreenCentre(panel->AttenButton);
  ui::Click(p.x, p.y);
  EXPECT_EQ(receiver.attenuatorEnabled, 1u);
  EXPECT_TRUE(panel->AttenLevelCombo->IsEnabled());
  p = ui::ScreenCentre(panel->PreampButton);
  ui::Click(p.x, p.y);
  EXPECT_EQ(receiver.preamp, 1u);

  struct Case {
    std::vector<WORD> modifiers;
    WORD key;
    uint32_t level, automatic;
  } cases[] = {
      {{}, 'Q', 6, 0},          {{}, 'Q', 9, 0},          {{VK_SHIFT}, 'Q', 6, 0},
      {{VK_SHIFT}, 'Q', 3, 0},  {{VK_SHIFT}, 'Q', 3, 0},  {{VK_CONTROL}, 'Q', 3, 1},
      {{}, 'Q', 6, 0},  // "Attenuator up" switches the automatic attenuator off first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    ui::Chord(c.modifiers, c.key);
    EXPECT_EQ(receiver.attenuatorLevel, c.level);
    EXPECT_EQ(receiver.attenuatorAuto, c.automatic);
  }
  EXPECT_EQ(panel->AttenLevelCombo->selected_index, 1) << "6 dB";
  // Switched off, no shortcut acts.
  panel->SwitchPower(false);
  ui::Chord({}, 'Q');
  EXPECT_EQ(receiver.attenuatorLevel, 6u);
  // The first ADC report replaces the initial text.
  receiver.adcPercent = 42;
  panel->OnReceiverEvent(&receiver, kReceiverEventADCLevel, 0);
  EXPECT_STREQ(panel->AdcValueLabel->caption.c_str(), "42 %");
}

// Tab walks the channels of both ranges, AM first, and wraps from the last FM channel.
TEST_F(ReceiverPanelTest, TabWalksBothRanges) {
  Open();
  CtbRangePanel* am = panel->AmPanel;
  CtbRangePanel* fm = panel->FmPanel;
  ui::Tap(VK_TAB);
  ASSERT_EQ(Selected(), am->ChannelPanels[0]) << "with none selected: the first AM channel";
  for (int i = 1; i < 8; ++i) ui::Tap(VK_TAB);
  EXPECT_EQ(Selected(), am->ChannelPanels[7]);
  ui::Tap(VK_TAB);
  EXPECT_EQ(Selected(), fm->ChannelPanels[0]) << "past the last AM channel: the first FM one";
  EXPECT_TRUE(fm->RxButtons[0]->checked);
  EXPECT_FALSE(am->RxButtons[7]->checked) << "the other range's button is released";
  for (int i = 1; i < 16; ++i) ui::Tap(VK_TAB);
  ASSERT_EQ(Selected(), fm->ChannelPanels[15]);
  ui::Pump(300);
  // The last FM channel was scrolled into view.
  const RECT& b = fm->ChannelPanels[15]->bounds;
  EXPECT_LE(b.bottom, fm->ChannelListPanel->GetHeight() - 4 + 1);
  // On the screen: its frame (1 pixel inside, on the left side) in the selected colour, the
  // one above it in the other.
  {
    CtbChannelPanel* last = fm->ChannelPanels[15];
    CtbChannelPanel* above = fm->ChannelPanels[14];
    const COLORREF selected = COLORREF(last->GetStyleValue(2)), unselected = COLORREF(last->GetStyleValue(3));
    ASSERT_NE(selected, unselected);
    ui::Painted();
    const POINT f = ScreenOf(last, 1, last->GetHeight() / 2), g = ScreenOf(above, 1, above->GetHeight() / 2);
    halvex_test::RootScreenshot shot;
    const std::string why = ShotUntil(shot, "panels_tab_to_last_fm_channel.png", [&] {
      return shot.Pixel(f.x, f.y) == selected && shot.Pixel(g.x, g.y) == unselected;
    });
    EXPECT_EQ(why, "") << "last " << std::hex << shot.Pixel(f.x, f.y) << ", above " << shot.Pixel(g.x, g.y);
  }
  ui::Tap(VK_TAB);
  EXPECT_EQ(Selected(), am->ChannelPanels[0]) << "and round again";
  EXPECT_EQ(panel->SelectedRangePanel, am);
  // "Activate FM mode" selects the FM range's current channel again.
  ui::Tap('F');
  EXPECT_EQ(Selected(), fm->ChannelPanels[15]);
}

// Left and Right step the master volume with no channel selected; an edit keeps them.
TEST_F(ReceiverPanelTest, LeftAndRightStepTheVolumeButAnEditKeepsThem) {
  Open();
  receiver.SetVolume(10);
  panel->VolumeControl->SetVolume(10);
  ui::Tap(VK_LEFT);
  ui::Settle(1500);
  EXPECT_EQ(receiver.masterVolume, 9u);
  EXPECT_EQ(panel->VolumeControl->level, 9u);
  ui::Tap(VK_RIGHT);
  ui::Settle(1500);
  EXPECT_EQ(receiver.masterVolume, 10u);
  // The range's threshold field (activity mode): the arrows move its caret.
  CtbRangePanel* am = panel->AmPanel;
  am->SetDisplayMode(2);
  ASSERT_TRUE(am->ThresholdEdit->IsVisible());
  host->Front();  // the volume pop-up had the activation
  POINT p = ui::ScreenCentre(am->ThresholdEdit);
  ui::Click(p.x, p.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return GetFocus() == am->ThresholdEdit->window; }, 2000));
  ui::Tap(VK_END);
  DWORD before = 0, after = 0;
  SendMessageA(am->ThresholdEdit->window, EM_GETSEL, reinterpret_cast<WPARAM>(&before), 0);
  ui::Tap(VK_LEFT);
  SendMessageA(am->ThresholdEdit->window, EM_GETSEL, reinterpret_cast<WPARAM>(&after), 0);
  EXPECT_EQ(after + 1, before) << "the caret moved one to the left";
  EXPECT_EQ(receiver.masterVolume, 10u) << "and the volume stayed";
}

// Stored values are seeded by Wine's reg tool; each loads within its place, and after a
// save each has its type and size again.
TEST_F(ReceiverPanelTest, StoredRangeValuesLoadWithinTheirPlaces) {
  Open();
  const std::string am = kKeyPath + "\\AM";
  auto add = [](const std::string& key, const char* name, const char* type, const std::string& data) {
    RunProgram("reg add \"" + key + "\" /v " + name + " /t " + type + " /d " + data + " /f");
  };
  add(am, "SpectrumMode", "REG_DWORD", "7");
  add(am, "SpectrumRBW", "REG_DWORD", "9");
  add(am + "\\Waterfall", "PaletteTop", "REG_DWORD", "300");
  add(am + "\\Waterfall", "PaletteBottom", "REG_DWORD", "300");
  add(am + "\\Waterfall", "Palette", "REG_SZ", "gRAY");
  add(am + "\\Activity", "Level", "REG_DWORD", "0xFFFFFFCE");
  add(am + "\\Activity", "ChannelStep", "REG_DWORD", "5");
  add(kKeyPath + "\\FM", "SpectrumMode", "REG_DWORD", "1");
  add(kKeyPath, "Volume", "REG_DWORD", "20");
  // A ratio that is no number from 0 to 1 (here NaN, and 1.5) loads as the default.
  add(kKeyPath, "PanelWidthRatio", "REG_BINARY", "000000000000F87F");
  add(kKeyPath + "\\FM", "PanelHeightRatio", "REG_BINARY", "000000000000F83F");
  add(kKeyPath, "Mute", "REG_DWORD", "1");
  HKEY key = Key();
  panel->LoadSettings(key);
  CtbRangePanel* a = panel->AmPanel;
  EXPECT_EQ(a->DisplayMode, 2) << "7 counts as activity";
  EXPECT_TRUE(receiver.ranges[0]->Activity().IsRunning()) << "its analysis runs";
  EXPECT_EQ(panel->FmPanel->DisplayMode, 1);
  EXPECT_FALSE(receiver.ranges[1]->Activity().IsRunning());
  EXPECT_EQ(a->RbwCombo->selected_index, 1) << "no such resolution: the default";
  EXPECT_EQ(a->Waterfall->handles[kHandleTop].value, 255);
  EXPECT_EQ(a->Waterfall->handles[kHandleBottom].value, 254);
  EXPECT_STREQ(a->PaletteCombo->items.String(a->PaletteCombo->selected_index).c_str(), "Gray");
  EXPECT_EQ(receiver.ranges[0]->Activity().Parameters().threshold, -50);
  EXPECT_EQ(a->ThresholdEdit->value, -50);
  EXPECT_EQ(a->StepCombo->selected_index, 0) << "no such AM step: the default";
  EXPECT_EQ(panel->WidthRatio, 0.5);
  EXPECT_EQ(panel->FmPanel->HeightRatio, 0.9);
  EXPECT_EQ(panel->AmPanel->GetWidth(), 630);
  EXPECT_EQ(panel->VolumeControl->level, 20u);
  EXPECT_EQ(panel->VolumeControl->muted, 1);
  EXPECT_EQ(receiver.masterVolume, 0u) << "muted";
  panel->SaveSettings(key);
  RegCloseKey(key);
  const std::string out = RunProgram("reg query \"" + am + "\" /s");
  for (const char* want : {"SpectrumMode    REG_DWORD    0x2", "SpectrumRBW    REG_DWORD    0x1",
                           "PaletteTop    REG_DWORD    0xff", "PaletteBottom    REG_DWORD    0xfe",
                           "Palette    REG_SZ    Gray", "Level    REG_DWORD    0xffffffce",
                           "SelectionVisibility    REG_DWORD    0x2", "PanelHeightRatio    REG_BINARY"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

// Activity values the threshold window could not have set load as the range's defaults and
// are written back so: a type beyond the two, an analysis width beyond its limits.
TEST_F(ReceiverPanelTest, ImpossibleActivityValuesLoadAsTheDefaults) {
  Open();
  const std::string activity = kKeyPath + "\\AM\\Activity";
  struct Case {
    const char* name;
    const char* data;
    const char* saved;
  } cases[] = {
      {"Type", "0xFFFFFFFF", "Type    REG_DWORD    0x0"},
      {"Type", "2", "Type    REG_DWORD    0x0"},
      {"Type", "1", "Type    REG_DWORD    0x1"},
      {"AnalysisBandwidth", "0xFFFFFFFF", "AnalysisBandwidth    REG_DWORD    0x2710"},  // 10 kHz
      {"AnalysisBandwidth", "0", "AnalysisBandwidth    REG_DWORD    0x2710"},
      {"AnalysisBandwidth", "20000", "AnalysisBandwidth    REG_DWORD    0x4e20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.data);
    RunProgram("reg add \"" + activity + "\" /v " + c.name + " /t REG_DWORD /d " + c.data + " /f");
    HKEY key = Key();
    panel->LoadSettings(key);
    panel->SaveSettings(key);
    RegCloseKey(key);
    const std::string out = RunProgram("reg query \"" + activity + "\" /v " + c.name);
    EXPECT_NE(out.find(c.saved), std::string::npos) << out;
  }
}

// A channel stored expanded with its recorder shown: once loaded, its spectrum stands above
// the recorder, with the level scale down to its foot, the frequency axis and the trace on
// the screen.
TEST_F(ReceiverPanelTest, ExpandedChannelWithItsRecorderShowsTheWholeSpectrum) {
  const std::string channel = kKeyPath + "\\AM\\Channel_0";
  auto add = [](const std::string& key, const char* name, const char* data) {
    RunProgram("reg add \"" + key + "\" /v " + name + " /t REG_DWORD /d " + data + " /f");
  };
  add(channel, "Enabled", "1");
  add(channel, "Expanded", "1");
  add(channel, "SpectrumMode", "0");
  add(channel + "\\Recorder", "Visible", "1");
  Open();
  HKEY key = Key();
  panel->LoadSettings(key);
  RegCloseKey(key);
  CtbChannelPanel* p = panel->AmPanel->ChannelPanels.front();
  ASSERT_TRUE(p->Expanded);
  ASSERT_TRUE(p->RecorderPanel->IsVisible());
  ASSERT_TRUE(p->Channel->SetFrequency(1000000));  // the demo's carrier
  CtbSpectrumDisplay* d = p->SpectrumDisplay;
  ASSERT_TRUE(ui::PumpUntil([&] { return p->SpectrumTrace->has_data; }, 10000)) << "channel spectra arrive";
  ui::Pump(500);
  ui::Painted();
  RECT display, recorder;
  GetWindowRect(d->window, &display);
  GetWindowRect(p->RecorderPanel->window, &recorder);
  EXPECT_LE(display.bottom, recorder.top) << "the recorder covers the spectrum's foot";
  auto screen = [&](int x, int y) {
    POINT s = {x + d->FrameWidth(), y + d->FrameWidth()};
    ClientToScreen(d->window, &s);
    return s;
  };
  halvex_test::RootScreenshot shot;
  int axis = 0, scale = 0, trace = 0;
  const std::string why = ShotUntil(shot, "panels_channel_expanded_with_recorder.png", [&] {
    axis = scale = trace = 0;
    // The frequency axis: text below the plot; the level scale's lower half: text left of it.
    for (int y = d->plot.bottom + 1; y < d->GetHeight() - 2 * d->FrameWidth(); ++y)
      for (int x = d->plot.left; x < d->plot.right; ++x) {
        const POINT s = screen(x, y);
        if (shot.Pixel(s.x, s.y) == d->GetTextColor()) ++axis;
      }
    for (int y = (d->plot.top + d->plot.bottom) / 2; y < d->plot.bottom; ++y)
      for (int x = 0; x < d->plot.left; ++x) {
        const POINT s = screen(x, y);
        if (shot.Pixel(s.x, s.y) == d->GetTextColor()) ++scale;
      }
    // The trace: pale yellow (0xA4F2F4), blended by the band fill and the layer, but
    // still bright in red and green and short of blue, as nothing else in the plot is.
    for (int y = d->plot.top; y < d->plot.bottom; ++y)
      for (int x = d->plot.left; x < d->plot.right; ++x) {
        const POINT s = screen(x, y);
        const COLORREF c = shot.Pixel(s.x, s.y);
        if (GetRValue(c) > 0xA0 && GetGValue(c) > 0xA0 && GetRValue(c) > GetBValue(c) + 0x30) ++trace;
      }
    return axis > 30 && scale > 30 && trace > 20;
  });
  EXPECT_TRUE(why.empty()) << why;
  EXPECT_GT(axis, 30) << "no frequency axis below the plot";
  EXPECT_GT(scale, 30) << "no level scale in the plot's lower half";
  EXPECT_GT(trace, 20) << "no trace in the plot";
}

// The resolution lists of both ranges, as written out for their sample rates.
TEST_F(ReceiverPanelTest, ResolutionListsOfBothRanges) {
  Open(false);
  const std::vector<std::string> am = {"3.4 kHz", "1.7 kHz", "845 Hz", "422 Hz", "211 Hz", "106 Hz"};
  const std::vector<std::string> fm = {"42.2 kHz", "21.1 kHz", "10.6 kHz", "5.3 kHz", "2.6 kHz", "1.3 kHz"};
  for (auto [range, texts] : {std::pair{panel->AmPanel, am}, std::pair{panel->FmPanel, fm}}) {
    ASSERT_EQ(range->RbwCombo->GetItemCount(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(range->RbwCombo->items.String(i).c_str(), texts[i].c_str());
  }
}

// A marker set in one display shows in the two others once; "Tune to marker" tunes the
// current channel and is not mirrored.
TEST_F(ReceiverPanelTest, MarkersAreMirroredOnce) {
  Open();
  CtbRangePanel* am = panel->AmPanel;
  am->Waterfall->SetMarker("Station", 1000000);
  EXPECT_EQ(am->SpectrumDisplay->marker_count, 1);
  EXPECT_EQ(am->ActivitySpectrum->marker_count, 1);
  EXPECT_EQ(am->Waterfall->marker_count, 1);
  am->SpectrumDisplay->SetMarkerReference(1000000);
  EXPECT_TRUE(am->Waterfall->reference_set);
  EXPECT_TRUE(am->ActivitySpectrum->reference_set);
  am->ActivitySpectrum->RemoveMarker(1000000);
  EXPECT_EQ(am->SpectrumDisplay->marker_count, 0);
  EXPECT_EQ(am->Waterfall->marker_count, 0);
  EXPECT_EQ(panel->FmPanel->SpectrumDisplay->marker_count, 0) << "the other range keeps its own";
}

}  // namespace

namespace {

// The mode buttons by the real mouse, and what each mode shows of the tool row.
TEST_F(ReceiverPanelTest, DisplayModesShowTheirTools) {
  Open();
  CtbRangePanel* fm = panel->FmPanel;
  struct Case {
    CtbButton* button;
    int mode;
    bool spectrum, waterfall, activity, palette, print, rbw, threshold;
  } cases[] = {
      {fm->WaterfallModeButton, 1, false, true, false, true, false, true, false},
      {fm->ActivityModeButton, 2, false, false, true, false, true, false, true},
      {fm->SpectrumModeButton, 0, true, false, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const POINT p = ui::ScreenCentre(c.button);
    ui::Click(p.x, p.y);
    EXPECT_EQ(fm->DisplayMode, c.mode);
    EXPECT_TRUE(c.button->checked);
    EXPECT_EQ(receiver.ranges[1]->Activity().IsRunning(), c.mode == 2) << "the analysis runs in mode 2 only";
    EXPECT_EQ(fm->SpectrumDisplay->IsVisible(), c.spectrum);
    EXPECT_EQ(fm->Waterfall->IsVisible(), c.waterfall);
    EXPECT_EQ(fm->ActivitySpectrum->IsVisible(), c.activity);
    EXPECT_EQ(fm->PaletteCombo->IsVisible(), c.palette);
    EXPECT_EQ(fm->FreezeButton->IsVisible(), c.palette);
    EXPECT_EQ(fm->PrintButton->IsVisible(), c.print);
    EXPECT_EQ(fm->RbwCombo->IsVisible(), c.rbw);
    EXPECT_EQ(fm->ThresholdEdit->IsVisible(), c.threshold);
    EXPECT_EQ(fm->StepCombo->IsVisible(), c.threshold);
    EXPECT_TRUE(fm->ZoomInButton->IsVisible());
    // On the screen, the display area shows the mode's display: the window under the
    // middle of the area is that display's (or one of its children). The area lies inside
    // the range's display rectangle, from 3 pixels below the mode buttons to 4 above its
    // foot, as far in from each side as the buttons stand.
    TmyControl* shown = c.spectrum ? static_cast<TmyControl*>(fm->SpectrumDisplay)
                        : c.waterfall ? static_cast<TmyControl*>(fm->Waterfall)
                                      : static_cast<TmyControl*>(fm->ActivitySpectrum);
    ui::Painted(2000);
    const RECT& area = fm->DisplayRect;
    const POINT middle = ScreenOf(fm, (area.left + area.right) / 2,
                                  (fm->SpectrumModeButton->bounds.bottom + 3 + area.bottom - 4) / 2);
    HWND under = WindowFromPoint(middle);
    EXPECT_TRUE(under == shown->window || IsChild(shown->window, under)) << "the shown display is on the screen";
    CtbButton* last = c.mode == 1 ? fm->FreezeButton : fm->PrintButton;
    EXPECT_EQ(last->bounds.right, fm->GetWidth() - 4);
  }
  // Zoom in, out and back on the shown display only.
  POINT p = ui::ScreenCentre(fm->ZoomInButton);
  ui::Click(p.x, p.y);
  ui::Pump(200);
  EXPECT_TRUE(fm->ZoomResetButton->IsEnabled()) << "zoomed in";
  EXPECT_EQ(fm->Waterfall->zoom_target, 1.0) << "the hidden displays keep theirs";
  p = ui::ScreenCentre(fm->ZoomResetButton);
  ui::Click(p.x, p.y);
  ui::Pump(200);
  EXPECT_FALSE(fm->ZoomResetButton->IsEnabled());
  // Ctrl+S steps the mode of the selected channel's range; 5 counts as 2.
  ui::Tap(VK_TAB);
  ASSERT_NE(Selected(), nullptr);
  CtbRangePanel* am = panel->AmPanel;
  ui::Chord({VK_CONTROL}, 'S');
  EXPECT_EQ(am->DisplayMode, 1);
  ui::Chord({VK_CONTROL}, 'S');
  EXPECT_EQ(am->DisplayMode, 2);
  ui::Chord({VK_CONTROL}, 'S');
  EXPECT_EQ(am->DisplayMode, 0);
  am->SetDisplayMode(5);
  EXPECT_EQ(am->DisplayMode, 2);
  EXPECT_TRUE(am->ActivityModeButton->checked);
}

// A click in a display tunes the range's current channel, to 1 kHz with Shift and to
// 100 Hz with Ctrl; the level scale keeps to its limits and to the front end's.
TEST_F(ReceiverPanelTest, ClicksTuneTheCurrentChannelAndLevelsKeepTheirLimits) {
  Open();
  CtbRangePanel* am = panel->AmPanel;
  ui::Tap(VK_TAB);
  CtbChannelPanel* current = Selected();
  ASSERT_EQ(current, am->ChannelPanels[0]);
  CtbSpectrumDisplay* d = am->SpectrumDisplay;
  struct Case {
    std::vector<WORD> modifiers;
    int x;
    uint64_t step;
  } cases[] = {{{VK_SHIFT}, 180, 1000}, {{VK_CONTROL}, 230, 100}, {{}, 260, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The plot's coordinates start inside the display's frame.
    const int frame = d->FrameWidth();
    const POINT p = ScreenOf(d, frame + d->plot.left + c.x, frame + (d->plot.top + d->plot.bottom) / 2);
    // The pointer first: Wine takes the modifiers from the display when the pointer moves.
    ui::MouseTo(p.x, p.y);
    ui::Settle();
    for (WORD m : c.modifiers) Hold(m, true);
    ui::Button(true, true);
    ui::Pump(20);
    ui::Button(true, false);
    ui::Settle();
    for (WORD m : c.modifiers) Hold(m, false);
    // The scale at the first zoom: the plot's W pixels show the whole span, pixel d from
    // its left edge (past the scroll) naming low edge + (d + 0.5) * span / (W - 1); the click
    // tunes to the nearest multiple of the step, halves up.
    ASSERT_EQ(d->zoom, 1.0);
    const double at = double(d->center_frequency) - double(d->span) / 2 +
                      (c.x + d->scroll_offset + 0.5) * double(d->span) / double(d->plot_width - 1);
    const double want = floor(at / double(c.step) + 0.5) * double(c.step);
    EXPECT_NEAR(double(current->Channel->Frequency()), want, c.step == 1 ? 1.0 : 0.0)
        << "clicked at " << at << " Hz";
  }
  struct Limit {
    int asked, floor, top;
  } limits[] = {{-130, -140, 10}, {-180, -170, 10}, {-150, -150, 10}};
  for (const Limit& l : limits) {
    int32_t floor = l.asked, top = 20;
    d->LevelFloorChangingEvent(d, &floor);
    d->LevelTopChangingEvent(d, &top);
    EXPECT_EQ(floor, l.floor);
    EXPECT_EQ(top, l.top);
  }
  int32_t top = -70;
  d->LevelTopChangingEvent(d, &top);
  EXPECT_EQ(top, -60);
  top = 0;
  d->LevelTopChangingEvent(d, &top);
  // The front end lowers the top: attenuator less preamplifier gain.
  struct Front {
    bool attenuator;
    uint32_t level;
    bool preamp;
    int top;
  } fronts[] = {{true, 21, true, 0}, {false, 3, true, -10}, {false, 3, false, 0}};
  for (const Front& f : fronts) {
    receiver.attenuatorEnabled = f.attenuator;
    receiver.attenuatorLevel = f.level;
    receiver.ApplyAttenuator();
    receiver.SetPreamp(f.preamp);
    EXPECT_EQ(d->level_top, f.top);
    EXPECT_EQ(d->level_floor, am->LevelFloor);
  }
}

// Keys and clicks handled after their modifiers were let go (the thread was busy) keep the
// modifiers they were typed with: Shift+comma tunes down, not up.
TEST_F(ReceiverPanelTest, ModifiersBelongToTheKeyThatCameWithThem) {
  Open();
  ui::Tap(VK_TAB);
  CtbChannelPanel* current = Selected();
  ASSERT_NE(current, nullptr);
  CtbReceiverChannel* ch = current->Channel;
  current->EnableButton->SetChecked(1, true);  // the arrows step only an enabled channel
  ASSERT_TRUE(ui::PumpUntil([&] { return current->FrequencyEdit->IsEnabled(); }, 3000));
  struct Case {
    std::vector<WORD> modifiers;
    WORD key;
    int64_t step;  // Hz
  } keys[] = {
      {{VK_SHIFT}, VK_OEM_COMMA, -5000}, {{}, VK_OEM_COMMA, 5000}, {{VK_SHIFT}, VK_OEM_PERIOD, -6000},
      {{VK_CONTROL}, VK_UP, 1},          {{VK_SHIFT}, VK_DOWN, -10}, {{}, VK_UP, 1000},
  };
  for (const Case& c : keys) {
    SCOPED_TRACE(std::to_string(&c - keys));
    ASSERT_TRUE(ch->SetFrequency(1000000));
    ui::Pump(50);
    ui::SyncDisplay();
    ui::HeldAround(c.modifiers, {ui::KeyInput(c.key, true), ui::KeyInput(c.key, false)});
    EXPECT_EQ(int64_t(ch->Frequency()), 1000000 + c.step);
  }
  // A Shift-click in the range spectrum tunes to the nearest kHz, a Ctrl-click to 100 Hz.
  CtbSpectrumDisplay* d = panel->AmPanel->SpectrumDisplay;
  struct Click {
    std::vector<WORD> modifiers;
    int x;
    uint64_t step;
  } clicks[] = {{{VK_SHIFT}, 180, 1000}, {{VK_CONTROL}, 233, 100}};
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.step);
    const POINT p = ScreenOf(d, d->plot.left + c.x, (d->plot.top + d->plot.bottom) / 2);
    ui::MouseTo(p.x, p.y);
    ui::SyncDisplay();
    ui::HeldAround(c.modifiers, {ui::ButtonInput(true, true), ui::ButtonInput(true, false)});
    const uint64_t clicked = d->cursor_frequency;
    EXPECT_EQ(ch->Frequency(), (clicked + c.step / 2) / c.step * c.step) << "clicked at " << clicked;
  }
}

// The wheel over a channel list that scrolls: 20 pixels a notch, never past the top.
TEST_F(ReceiverPanelTest, WheelScrollsTheChannelList) {
  Open();
  CtbRangePanel* fm = panel->FmPanel;
  for (CtbRangePanel* r : {panel->AmPanel, fm}) {
    r->HeightRatio = 0.6;
    r->Layout();
  }
  // The list's content against its height: 4 + n x (panel height + 4).
  const int list = fm->SplitPosition - 48;
  const int content = 4 + 16 * (fm->ChannelPanels[0]->GetHeight() + 4);
  ASSERT_GT(content, list);
  ASSERT_TRUE(fm->ChannelListScrollBar->IsVisible()) << "16 channels do not fit";
  EXPECT_EQ(fm->ChannelListScrollBar->maximum, content);
  EXPECT_EQ(fm->ChannelListScrollBar->page, list);
  EXPECT_LE(4 + 8 * (panel->AmPanel->ChannelPanels[0]->GetHeight() + 4), list);
  EXPECT_FALSE(panel->AmPanel->ChannelListScrollBar->IsVisible()) << "8 do";
  const POINT p = ui::ScreenCentre(fm->ChannelListPanel);
  ui::MouseTo(p.x, p.y);
  ui::Settle();
  auto wheel = [](int notches) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = DWORD(notches * WHEEL_DELTA);
    ui::Send(in);
    ui::Settle();
  };
  wheel(1);
  EXPECT_EQ(fm->ScrollOffset, 0) << "toward the top at the top";
  wheel(-2);
  EXPECT_EQ(fm->ScrollOffset, 40);
  EXPECT_EQ(fm->ChannelPanels[0]->bounds.top, 4 - 40);
  wheel(1);
  EXPECT_EQ(fm->ScrollOffset, 20);
}

}  // namespace

namespace {

// F2 to F12 recall the memory item bound to the key into the selected channel; F4 with Alt
// is left alone (the window's close), and digits do nothing while the receiver is off.
TEST_F(ReceiverPanelTest, FunctionKeysRecallTheFrequencyMemory) {
  Open();
  MemoryItemRecord record = {};
  record.frequency = 1234000;
  record.range_index = 0;
  record.hot_key = VK_F5;
  IMemoryItem* item = FrequencyMemory.AddItem(FrequencyMemory.GetRootFolder(), &record);
  ASSERT_NE(item, nullptr);
  record.frequency = 777000;
  record.hot_key = VK_F4;
  IMemoryItem* f4 = FrequencyMemory.AddItem(FrequencyMemory.GetRootFolder(), &record);
  AppContext.memory = &FrequencyMemory;
  ui::Tap(VK_TAB);
  CtbChannelPanel* current = Selected();
  ASSERT_NE(current, nullptr);
  ui::Tap(VK_F5);
  EXPECT_EQ(current->Channel->Frequency(), 1234000u);
  uint32_t key = VK_F4;
  Hold(VK_MENU, true);
  panel->HandleKey(nullptr, &key, 0);
  Hold(VK_MENU, false);
  EXPECT_EQ(key, uint32_t(VK_F4)) << "Alt+F4 passes untouched";
  EXPECT_EQ(current->Channel->Frequency(), 1234000u);
  panel->HandleKey(nullptr, &key, 0);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(current->Channel->Frequency(), 777000u) << "F4 alone recalls its item";
  // No item on F6: the key is taken all the same, nothing changes.
  key = VK_F6;
  panel->HandleKey(nullptr, &key, 0);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(current->Channel->Frequency(), 777000u);
  // Digits while off: taken, and no frequency entry starts.
  panel->SwitchPower(false);
  key = '5';
  panel->HandleKey(nullptr, &key, 0);
  EXPECT_EQ(key, 0u);
  FrequencyMemory.DeleteItem(item);
  FrequencyMemory.DeleteItem(f4);
  AppContext.memory = nullptr;
}

}  // namespace

namespace {

const char* g_awaited_caption = nullptr;
HWND g_window_seen = nullptr, g_owner_seen = nullptr;

// Runs inside the modal loop of the awaited window: notes it and closes it.
void CALLBACK CloseAwaitedWindow(HWND, UINT, UINT_PTR id, DWORD) {
  HWND w = FindWindowA(nullptr, g_awaited_caption);
  if (w == nullptr || !IsWindowVisible(w)) return;
  g_window_seen = w;
  g_owner_seen = GetWindow(w, GW_OWNER);
  KillTimer(nullptr, id);
  PostMessageA(w, WM_CLOSE, 0, 0);
}

// Clicks the button and returns the window of that caption it opened (closed by then, its
// owner in g_owner_seen), or null when none came.
HWND WindowOpenedBy(TmyControl* button, const char* caption) {
  g_awaited_caption = caption;
  g_window_seen = g_owner_seen = nullptr;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseAwaitedWindow);
  const POINT p = ui::ScreenCentre(button);
  ui::Click(p.x, p.y);
  ui::PumpUntil([] { return g_window_seen != nullptr; }, 5000);
  KillTimer(nullptr, timer);
  ui::Settle();
  return g_window_seen;
}

TEST_F(ReceiverPanelTest, ExclusionsButtonOpensTheRangesList) {
  Open();
  CtbRangePanel* fm = panel->FmPanel;
  fm->SetDisplayMode(2);
  CtbActivityExclusions& list = receiver.ranges[1]->Activity().Exclusions();
  const bool enabled = list.IsEnabled();
  HWND seen = WindowOpenedBy(fm->ExclusionsButton, "Exclusions");
  ASSERT_NE(seen, nullptr) << "the window opened";
  EXPECT_EQ(g_owner_seen, host->window) << "owned by the main window";
  EXPECT_EQ(fm->ExclusionsButton->checked != 0, enabled) << "the button follows the list";
  // The list's switch reaches the button through the observer.
  list.SetEnabled(enabled ? 0 : 1);
  EXPECT_EQ(fm->ExclusionsButton->checked != 0, !enabled);
  list.SetEnabled(enabled ? 1 : 0);
  // Closed, the window is kept for the next opening, which shows the same one.
  ASSERT_NE(fm->ExclusionsWindow, nullptr) << "kept after it closed";
  EXPECT_EQ(fm->ExclusionsWindow->window, seen);
  EXPECT_EQ(WindowOpenedBy(fm->ExclusionsButton, "Exclusions"), seen) << "opened again, the same window";
  // The owner's end takes the kept window first; the panel then has nothing to free.
  ASSERT_NE(fm->ExclusionsWindow, nullptr);
  DestroyWindow(fm->ExclusionsWindow->window);
  EXPECT_EQ(fm->ExclusionsWindow, nullptr) << "the panel lets go of a window that is gone";
}

// The exclusions window the range panel keeps between uses goes with the panel, while its
// owner (the main window) stays.
TEST_F(ReceiverPanelTest, ClosingThePanelTakesItsExclusionsWindow) {
  Open();
  CtbRangePanel* am = panel->AmPanel;
  am->SetDisplayMode(2);
  HWND seen = WindowOpenedBy(am->ExclusionsButton, "Exclusions");
  ASSERT_NE(seen, nullptr) << "the window opened";
  ASSERT_NE(am->ExclusionsWindow, nullptr) << "kept for the next use";
  ASSERT_TRUE(IsWindow(seen));
  delete panel;
  panel = nullptr;
  host->panel = nullptr;
  ui::Settle();
  EXPECT_FALSE(IsWindow(seen)) << "the kept window outlived its panel";
  EXPECT_TRUE(IsWindow(host->window));
}

}  // namespace

// The threshold dialog over the panel's frame and the print setup of both printouts open
// from the tool row of their display mode (print jobs belong to the program's main window,
// which this host is not).
TEST_F(ReceiverPanelTest, ThresholdAndPrintButtonsOpenTheirWindows) {
  Open();
  CtbRangePanel* am = panel->AmPanel;
  struct Case {
    int mode;
    CtbButton* CtbRangePanel::*button;
    const char* caption;
    bool over_the_frame;
  } cases[] = {
      {2, &CtbRangePanel::ThresholdButton, "Activity Threshold", true},
      {0, &CtbRangePanel::PrintButton, "Print", false},
      {2, &CtbRangePanel::PrintButton, "Print", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption + std::string(" in mode ") + std::to_string(c.mode));
    am->SetDisplayMode(c.mode);
    ui::Settle();
    HWND seen = WindowOpenedBy(am->*c.button, c.caption);
    ASSERT_NE(seen, nullptr) << "the window opened";
    if (c.over_the_frame) EXPECT_EQ(g_owner_seen, host->window) << "over the panel's frame";
    EXPECT_TRUE(ui::PumpUntil([&] { return !IsWindow(seen); }, 5000)) << "and closed again";
  }
}

namespace {

// A range's data thread inside the range panel's spectrum callback while the panels go: the
// panel waits for it to leave before its displays are deleted. A thread of the test holds
// the waterfall's lock, so the callback stays in flight while the window is destroyed.
TEST_F(ReceiverPanelTest, RangePanelWaitsForACallbackInFlightBeforeItsDisplaysGo) {
  Open(false);
  CtbRangePanel* am = panel->AmPanel;
  CtbReceiverRange* range = receiver.ranges[0];
  ASSERT_EQ(range->listener.load(), static_cast<IReceiverRangeCallback*>(am));
  std::vector<float> spectrum(1024, -100.0f);
  CtbWaterfall* waterfall = am->Waterfall;
  HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> order{0}, callback_left{0}, window_gone{0};
  std::atomic<bool> inside{false};
  std::thread holder([&] {
    waterfall->Lock();
    SetEvent(locked);
    Sleep(700);
    waterfall->Unlock();
  });
  ASSERT_EQ(WaitForSingleObject(locked, 5000), WAIT_OBJECT_0);
  std::thread feeder([&] {
    {
      // As the DDC1 thread does: the call counted, the listener taken, then called.
      CtbListenerSlot<IReceiverRangeCallback>::Call listener(range->listener);
      inside = true;
      if (listener) listener->OnRangeSpectrum(range, spectrum.data(), uint32_t(spectrum.size()));
      callback_left = ++order;
    }
  });
  halvex_test::WaitUntil([&] { return inside.load(); }, "the feeder's call of the spectrum callback");
  Sleep(200);  // in the callback, waiting for the waterfall
  DestroyWindow(panel->window);
  window_gone = ++order;
  panel = nullptr;
  host->panel = nullptr;
  halvex_test::Join(feeder, "the feeder (the range's data thread in the spectrum callback)");
  halvex_test::Join(holder, "the thread holding the waterfall's lock");
  CloseHandle(locked);
  EXPECT_NE(callback_left.load(), 0);
  EXPECT_LT(callback_left.load(), window_gone.load()) << "the panel went while its callback was still running";
  EXPECT_EQ(range->listener.load(), nullptr);
}

}  // namespace
