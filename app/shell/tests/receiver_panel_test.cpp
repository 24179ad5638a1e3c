// The receiver panel as the main window meets it, over the real library's demo receiver.
#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>

#include <string>

#include "panels/receiver_panel.h"
#include "receiver/receiver.h"
#include "shell/app_context.h"
#include "shell/memory.h"
#include "shell/shortcuts.h"
#include "src/my_Edit.h"
#include "window_support.h"

namespace {

// Runs a receiver panel in a plain host window over a demo receiver and checks its caption, power,
// key handling and stored settings. SetUp binds the receiver API, puts the global shortcut state
// into a known condition and makes the host. Each test then calls Open() itself, because the
// caption test needs a panel before any receiver is open. The tests share the global AppContext,
// so one that changes it puts it back.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadReceiverApi(), 0) << "HalvexAPI.dll beside the test";
    ResetShortcutKeys(CurrentShortcutKeys);
    AppContext.shortcuts_enabled = 1;
    host = new ui::Host(50, 50, 400, 300, "panel host");
  }
  // The panel goes first because it holds a pointer to the receiver and switches its power off
  // when deleted. A test that deletes the panel itself must null the pointer, or it would be
  // deleted twice here.
  void TearDown() override {
    delete panel;
    panel = nullptr;
    receiver.Close();
    DestroyWindow(host->window);
  }
  void Open() {
    ASSERT_TRUE(receiver.Open(nullptr));
    panel = new CtbReceiverPanel(host, &receiver);
  }

  CtbReceiver receiver;
  ui::Host* host = nullptr;
  CtbReceiverPanel* panel = nullptr;
};

TEST_F(PanelTest, CaptionNamesTheReceiverWithoutTrailingBlanks) {
  panel = new CtbReceiverPanel(host, &receiver);
  EXPECT_STREQ(panel->GetCaption().c_str(), "Corvalen Halvex") << "no receiver open";
  // Open() overwrites the pointer, so this first panel has to go before it.
  delete panel;
  panel = nullptr;
  Open();
  EXPECT_STREQ(panel->serial, "DEMO  ") << "the key name keeps the blanks";
  EXPECT_STREQ(panel->GetCaption().c_str(), "Corvalen Halvex - DEMO");
  RECT client;
  GetClientRect(host->window, &client);
  EXPECT_EQ(panel->GetWidth(), client.right) << "the panel fills its window";
}

TEST_F(PanelTest, StoredPowerSwitchesTheReceiverOnAtTheFirstTick) {
  Open();
  receiver.SetPower(false);
  panel->StartPower(false);
  ui::Pump(200);
  EXPECT_EQ(receiver.power, 0u);
  panel->StartPower(true);
  // Nothing has pumped messages since StartPower(true), so the stored power cannot have taken
  // effect yet.
  EXPECT_EQ(receiver.power, 0u) << "not before the tick";
  ASSERT_TRUE(ui::PumpUntil([&] { return receiver.power != 0; }, 3000));
  delete panel;  // the program ends: the receiver goes off with its panel
  panel = nullptr;
  EXPECT_EQ(receiver.power, 0u);
}

TEST_F(PanelTest, ShortcutsAndFunctionKeys) {
  Open();
  receiver.SetAttenuatorEnabled(false);
  // Ctrl A is "Attenuator on" while Ctrl is held.
  host->Front();
  ui::Key(VK_CONTROL, true);
  // Injected keys reach the key state with a delay, so wait for the high bit, which means down,
  // before calling HandleKey.
  ASSERT_TRUE(ui::PumpUntil([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }, 2000));
  uint32_t key = 'A';
  // HandleKey takes the key by pointer and sets it to 0 when it consumes it, so the key is loaded
  // afresh before each call.
  panel->HandleKey(nullptr, &key, 0);
  EXPECT_EQ(key, 0u) << "consumed";
  EXPECT_EQ(panel->last_action, 16u);
  EXPECT_EQ(receiver.attenuatorEnabled, 1u);
  // Keys typed into an edit are no shortcuts.
  Tmy_Edit edit(host, 0, 0, 50, 19);
  key = 'A';
  panel->last_action = 0;
  panel->HandleKey(&edit, &key, 0);
  EXPECT_EQ(key, uint32_t('A'));
  EXPECT_EQ(panel->last_action, 0u);
  // Switched off, no shortcut acts.
  AppContext.shortcuts_enabled = 0;
  // Ctrl is still down here, so only the cleared shortcuts_enabled can explain why the key
  // survives.
  key = 'A';
  panel->HandleKey(nullptr, &key, 0);
  EXPECT_EQ(key, uint32_t('A'));
  ui::Key(VK_CONTROL, false);
  AppContext.shortcuts_enabled = 1;
  ui::PumpUntil([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) == 0; }, 2000);
  // Function keys look up the memory; F1 and F4 with Alt are not theirs.
  AppContext.memory = &FrequencyMemory;
  struct Case {
    uint32_t key;
    bool alt;
    bool consumed;
  };
  // F4 appears twice to isolate Alt: alone it is consumed, with Alt it stays. F1 stays even
  // without Alt.
  const Case cases[] = {{VK_F2, false, true},  {VK_F5, false, true}, {VK_F12, false, true},
                        {VK_F4, false, true},  {VK_F4, true, false}, {VK_F1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.alt) {
      ui::Key(VK_MENU, true);
      ui::PumpUntil([] { return (GetAsyncKeyState(VK_MENU) & 0x8000) != 0; }, 2000);
    }
    key = c.key;
    panel->HandleKey(nullptr, &key, 0);
    if (c.alt) {
      ui::Key(VK_MENU, false);
      ui::PumpUntil([] { return (GetAsyncKeyState(VK_MENU) & 0x8000) == 0; }, 2000);
    }
    EXPECT_EQ(key == 0, c.consumed);
  }
  AppContext.memory = nullptr;
}

TEST_F(PanelTest, SettingsReadWithinTheirLimits) {
  Open();
  HKEY key = nullptr;
  std::wstring name = L"Software\\HalvexTest\\Panel" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  struct Case {
    double ratio;
    DWORD volume;
    double expected_ratio;
    uint32_t expected_volume;
  };
  // Each value is judged on its own, and a bad one falls back to its default instead of the
  // nearest limit: 1.5 with volume 31 loads as 0.5 and 31, while NaN with 40 loads as 0.5 and 15.
  const Case cases[] = {{0.7, 20, 0.7, 20}, {NAN, 40, 0.5, 15}, {1.5, 31, 0.5, 31}, {-0.1, 0, 0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    RegSetValueExW(key, L"PanelWidthRatio", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&c.ratio), 8);
    RegSetValueExW(key, L"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.volume), 4);
    panel->LoadSettings(key);
    if (isnan(c.expected_ratio)) continue;
    EXPECT_EQ(panel->width_ratio, c.expected_ratio);
    EXPECT_EQ(panel->volume, c.expected_volume);
    EXPECT_EQ(receiver.masterVolume, c.expected_volume);
  }
  panel->width_ratio = 0.25;
  panel->mute = 1;
  panel->SaveSettings(key);
  double ratio = 0;
  DWORD size = sizeof(ratio), type = 0, mute = 0;
  RegQueryValueExW(key, L"PanelWidthRatio", nullptr, &type, reinterpret_cast<BYTE*>(&ratio), &size);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(ratio, 0.25);
  // The query replaces size with the byte count it returned, 8 for the double, so it is set again
  // for the 4-byte value.
  size = sizeof(mute);
  RegQueryValueExW(key, L"Mute", nullptr, &type, reinterpret_cast<BYTE*>(&mute), &size);
  EXPECT_EQ(mute, 1u);
  // The panel holds ratio 0.25 and volume 0 from the last case, so 0.5 and 15 can only come from
  // the reset.
  panel->ResetSettings();
  EXPECT_EQ(panel->width_ratio, 0.5);
  EXPECT_EQ(panel->volume, 15u);
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
}

}  // namespace
