// The main window over the demo receiver, started on stored placements that the operator's
// own use rarely leaves: seeded by Wine's reg tool before the window is made.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "receiver/receiver.h"
#include "services/app_context.h"
#include "shell/main_window.h"
#include "services/shortcuts.h"
#include "support/run_program.h"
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
    // As the program's start: the data threads' repaints reach the windows through it.
    if (!AppContext.post_ring.Running()) {
      ASSERT_TRUE(AppContext.post_ring.Start());
    }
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
      {"minimised without activation (7)", SW_SHOWMINNOACTIVE, {0, 20, 1200, 800}, false},
      {"forced minimised (11)", SW_FORCEMINIMIZE, {0, 20, 1200, 800}, false},
      {"minimised (2)", SW_SHOWMINIMIZED, {0, 20, 1200, 800}, false},
      {"far right and down", SW_SHOWNORMAL, {5000, 4000, 6300, 4800}, false},
      {"far left and up", SW_SHOWNORMAL, {-9000, -7000, -7700, -6200}, false},
      {"larger than any screen", SW_SHOWNORMAL, {-32768, -32768, 32767, 32767}, false},
      {"half off the screen's left", SW_SHOWNORMAL, {-200, 40, 1080, 840}, true},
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

// A channel never expanded makes neither its displays nor its recorder panel: what is stored
// for them goes back as a shown panel would have stored it, values no control could set
// held to what the controls take, when the window goes.
TEST_F(StoredStateTest, SettingsOfPartsNeverShownGoBackAsShownPartsStoreThem) {
  const std::string channel = kUiReceiver + "\\FM\\Channel_5";
  // A palette that is not in the list: the program's default one.
  const int fallback = AppContext.default_palette;
  const std::string palette = fallback >= 0 && size_t(fallback) < AppContext.palettes.size()
                                  ? AppContext.palettes[size_t(fallback)]->name.c_str()
                                  : "Gray";
  struct Value {
    const char* sub;
    const char* name;
    const char* type;
    std::string data;
    std::string shown;  // as reg query shows it
  } values[] = {
      {"\\Waterfall", "PaletteTop", "REG_DWORD", "300", "0xff"},
      {"\\Waterfall", "PaletteBottom", "REG_DWORD", "260", "0xfe"},
      {"\\Waterfall", "Direction", "REG_DWORD", "7", "0x1"},
      {"\\Waterfall", "Palette", "REG_SZ", "\"No such palette\"", palette},
      {"", "DDC2AVG", "REG_DWORD", "99", "0x14"},
      {"\\Recorder", "FilePath", "REG_SZ", "\"C:\\no such folder\\Take  one.mvw\"",
       "C:\\no such folder\\Take  one.wav"},
      {"\\Recorder", "ShowAbsoluteTime", "REG_DWORD", "0", "0x0"},
  };
  for (const Value& v : values) RegAdd(channel + v.sub, v.name, v.type, v.data);
  Start();
  ASSERT_NE(main, nullptr);
  ui::Pump(200);
  Close();  // the window saves its settings as it goes
  for (const Value& v : values) {
    DWORD code = 1;
    const std::string out = RunProgram("reg query \"" + channel + v.sub + "\" /v " + v.name, &code);
    EXPECT_EQ(code, 0u) << v.name;
    const std::string line = std::string(v.name) + "    " + v.type + "    " + v.shown;
    const size_t at = out.find(line);
    EXPECT_TRUE(at != std::string::npos && (at + line.size() == out.size() || out[at + line.size()] == '\r' ||
                                            out[at + line.size()] == '\n'))
        << v.name << ": " << out;
  }
}

}  // namespace
