// The receiver panel over the demo receiver, built once for the whole program, and the
// helpers with which the channel panel cases drive its first AM channel by real input.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "controls/ctb_combo_box.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_volume_control.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/palette.h"
#include "services/shortcuts.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/test_watch.h"
#include "window_support.h"

namespace channel_test {

constexpr int kClientWidth = 1265;
constexpr int kClientHeight = 800;
// The demo receiver's device settings, which the receiver model writes when the panel goes.
constexpr wchar_t kDemoKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";

// The main window's part: forwards every key-down of its children to the panel.
class PanelHost : public ui::Host {
 public:
  PanelHost() : ui::Host(0, 0, kClientWidth, kClientHeight, "channel panel host") {}
  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override {
    if (panel) panel->HandleKey(reporter, key, flags);
  }
  CtbReceiverPanel* panel = nullptr;
};

inline POINT ScreenOf(TmyControl* c, int x, int y) {
  POINT p = {x, y};
  c->ClientToScreen(&p, true);
  return p;
}

inline void ClickOn(TmyControl* c) {
  const POINT p = ui::ScreenCentre(c);
  ui::Click(p.x, p.y);
  ui::Settle();
}

// A click whose release is the last thing sent: what follows is left for the caller to
// watch message by message.
inline void PressAndRelease(TmyControl* c) {
  const POINT p = ui::ScreenCentre(c);
  ui::MouseTo(p.x, p.y);
  ui::Settle();
  ui::Button(true, true);
  ui::Pump(30);
  ui::Button(true, false);
}

// What the window of an edit shows.
inline std::string Text(TmyControl* edit) {
  char text[128] = {};
  GetWindowTextA(edit->window, text, sizeof text);
  return text;
}

// Screen point of a plot coordinate of a display (plot coordinates start inside its frame).
inline POINT PlotPoint(CtbSpectrumDataDisplay* d, int x, int y) {
  POINT p = {x + d->FrameWidth(), y + d->FrameWidth()};
  ClientToScreen(d->Window(), &p);
  return p;
}

// Moves the pointer and waits until the system has it there.
inline void PointerTo(POINT p) {
  ui::PointerTo(p);
  ui::Pump(40);
}

// A drag with the left button in the given number of moves.
inline void Drag(POINT from, POINT to, int steps = 10) {
  PointerTo(from);
  ui::Button(true, true);
  ui::Settle();
  for (int i = 1; i <= steps; ++i) {
    ui::MouseTo(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
    ui::Pump(20);
  }
  ui::Settle();
  ui::Button(true, false);
  ui::Settle();
}

// Clicks an edit, selects its whole text by keys and types the new one, then Enter.
inline void TypeInto(TmyControl* edit, const wchar_t* text) {
  ClickOn(edit);
  ui::PumpUntil([&] { return GetFocus() == edit->window; }, 2000);
  ui::Tap(VK_END);
  ui::Chord({VK_SHIFT}, VK_HOME);
  ui::TypeText(text);
  ui::Tap(VK_RETURN);
  ui::Settle();
}

// Opens a list box by a click (its list runs a modal loop) and walks it by keys from
// another thread: Down `steps` times (Up for a negative count), then Enter.
inline void ChooseInList(TmyControl* combo, int steps) {
  const POINT p = ui::ScreenCentre(combo);
  std::thread keys([steps] {
    Sleep(600);
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
      ui::Key(steps < 0 ? VK_UP : VK_DOWN, true);
      Sleep(40);
      ui::Key(steps < 0 ? VK_UP : VK_DOWN, false);
      Sleep(150);
    }
    ui::Key(VK_RETURN, true);
    Sleep(40);
    ui::Key(VK_RETURN, false);
  });
  ui::Click(p.x, p.y);
  halvex_test::Join(keys, "the keys thread");
  ui::Settle();
}

// A registry key of this program's own, written by reg add and read by reg query.
struct StoredKey {
  explicit StoredKey(const char* name = "FirstShow") {
    path = std::string("Software\\HalvexTest\\") + name + std::to_string(GetCurrentProcessId());
    wide.assign(path.begin(), path.end());
  }
  ~StoredKey() { halvex_test::RunProgram("reg delete \"HKCU\\" + path + "\" /f", &code); }
  void Add(const std::string& sub, const char* name, const char* type, const std::string& data) {
    halvex_test::RunProgram("reg add \"HKCU\\" + path + sub + "\" /v " + name + " /t " + type + " /d \"" + data +
                                "\" /f",
                            &code);
    EXPECT_EQ(code, 0u) << sub << " " << name;
  }
  std::string Query(const std::string& sub) {
    return halvex_test::RunProgram("reg query \"HKCU\\" + path + sub + "\" /s", &code);
  }
  void Load(CtbChannelPanel* p) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    p->LoadSettings(key);
    RegCloseKey(key);
  }
  void Save(CtbChannelPanel* p) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    p->SaveSettings(key);
    RegCloseKey(key);
  }
  std::string path;
  std::wstring wide;
  DWORD code = 1;
};

// The first channel (which every case's set-up expands) collapsed, so the others show;
// and any other a case before left expanded.
inline CtbChannelPanel* Fresh(CtbRangePanel* am, CtbChannelPanel* first, size_t index) {
  first->SetExpanded(false);
  for (CtbChannelPanel* p : am->ChannelPanels) p->SetExpanded(false);
  ui::Settle();
  return am->ChannelPanels.size() > index ? am->ChannelPanels[index] : nullptr;
}

// The receiver panel on the demo, made once for the program: making its 24 channel panels
// is the slow part, and every case resets the one channel panel it drives.
class ChannelPanelInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The cases share the panel and what they make in it (pages, their timers, the channel's
    // threads): the suite answers for it after its TearDownTestSuite.
    halvex_test::KeepsStateAcrossCases();
    if (LoadReceiverApi() != 0 || LoadWaveApi() != 0) return;
    if (!AppContext.post_ring.Running()) AppContext.post_ring.Start();
    if (AppContext.palettes.empty()) {
      uint32_t grey[256], warm[256];
      for (int i = 0; i < 256; ++i) grey[i] = RGB(i, i, i), warm[i] = RGB(i, i / 2, 0);
      AddPaletteFromColours(&AppContext.palettes, "Warm", warm);
      AddPaletteFromColours(&AppContext.palettes, "Gray", grey);
      AppContext.default_palette = 0;
    }
    ResetShortcutKeys(CurrentShortcutKeys);
    AppContext.shortcuts_enabled = 1;
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
    receiver = new CtbReceiver;
    if (!receiver->Open(nullptr)) return;
    receiver->SetPower(false);
    host = new PanelHost();
    panel = new CtbReceiverPanel(host, receiver);
    host->panel = panel;
    panel->SetBounds(0, 0, kClientWidth, kClientHeight);
    panel->StartPower(true);
    ui::PumpUntil([&] { return panel->PowerOn; }, 10000);
    // Only the AM range streams: the demo makes the FM range's 25 MS/s in real time.
    if (receiver->device && receiver->ranges[1] && receiver->ranges[1]->ddc1Index >= 0)
      receiver->device->StopDDC(uint32_t(receiver->ranges[1]->ddc1Index));
    ui::Pump(100);
  }
  static void TearDownTestSuite() {
    delete panel;
    panel = nullptr;
    if (receiver) receiver->Close();
    delete receiver;
    receiver = nullptr;
    if (host) DestroyWindow(host->window);
    host = nullptr;
    ui::Settle();
    RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  }

  // A click on the header's free face, between the level and the expand button, selects
  // the channel; the host is brought to the front for the keys that follow.
  static bool SelectByHeader(CtbChannelPanel* p) {
    const POINT face = ScreenOf(p, (p->LevelLabel->bounds.right + p->ExpandButton->bounds.left) / 2, 13);
    ui::Click(face.x, face.y);
    ui::Settle();
    const bool selected = ui::PumpUntil([&] { return panel->SelectedChannel == p; }, 2000);
    host->Front();
    return selected;
  }
  void SetUp() override {
    ASSERT_NE(panel, nullptr) << "the demo receiver opens and HalvexAPI.dll and mlvwave.dll load";
    ASSERT_TRUE(panel->PowerOn) << "the demo powers up";
    am = panel->AmPanel;
    cp = am->ChannelPanels.front();
    channel = cp->Channel;
    // Every case starts from the same channel panel: on, selected, expanded on page 0,
    // tools and recorder hidden, unzoomed.
    if (!channel->enabled) cp->EnableButton->SetChecked(1, true);
    ASSERT_TRUE(ui::PumpUntil([&] { return channel->running != 0; }, 5000));
    cp->Select(true);
    if (cp->ToolsButton->checked) cp->ToolsButton->SetChecked(0, true);
    if (cp->RecButton->checked) cp->RecButton->SetChecked(0, true);
    cp->SetExpanded(true);
    cp->SetView(0);
    for (CtbSpectrumDisplay* d : {cp->SpectrumDisplay, cp->AudioSpectrumDisplay}) d->SetZoom(1.0);
    cp->Waterfall->SetZoom(1.0);
    ASSERT_TRUE(channel->SetFrequency(1000000));
    host->Front();
    ui::Painted(2000);
  }

  // The panel's rectangle on the screen lies inside the host's: a click lands on it.
  void ExpectOnScreen(TmyControl* c) {
    RECT r, h;
    GetWindowRect(c->window ? c->window : cp->window, &r);
    GetWindowRect(host->window, &h);
    EXPECT_TRUE(r.left >= h.left && r.right <= h.right && r.top >= h.top && r.bottom <= h.bottom);
  }

  static CtbReceiver* receiver;
  static PanelHost* host;
  static CtbReceiverPanel* panel;
  CtbRangePanel* am = nullptr;
  CtbChannelPanel* cp = nullptr;
  CtbReceiverChannel* channel = nullptr;
};

}  // namespace channel_test
