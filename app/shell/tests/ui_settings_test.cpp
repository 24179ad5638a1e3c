// The main window's settings against the registry as Wine's reg tool writes and reads it.
#include <gtest/gtest.h>

#include <string>

#include "services/shortcuts.h"
#include "shell/ui_settings.h"
#include "support/run_program.h"

namespace {

using halvex_test::RunProgram;

// Used bare in the delete commands and inside quotes in Add and Query, where a subkey may hold
// blanks.
const char kUi[] = "HKCU\\Software\\Corvalen\\Halvex\\UI";

class UiSettingsTest : public ::testing::Test {
 protected:
  // The tests share the real per-user registry, so the whole subtree goes before each test as well
  // as after it; values left by an aborted run would otherwise pass for stored settings.
  void SetUp() override { RunProgram(std::string("reg delete ") + kUi + " /f"); }
  void TearDown() override { RunProgram(std::string("reg delete ") + kUi + " /f"); }
  static void Add(const std::string& key, const std::string& value, const std::string& type,
                  const std::string& data) {
    // The key is quoted because receiver names such as "DEMO  " end in blanks that must reach reg
    // intact. The data is passed as given, so a caller whose data holds a blank adds its own
    // quotes. The /f switch overwrites without a prompt, which would otherwise block the run.
    RunProgram("reg add \"" + std::string(kUi) + "\\" + key + "\" /v " + value + " /t " + type + " /d " + data +
               " /f");
  }
  static std::string Query(const std::string& key) {
    // /s descends into the subkeys, so one query of a receiver also shows its RTP, Paths and
    // MainWindow values.
    return RunProgram("reg query \"" + std::string(kUi) + "\\" + key + "\" /s");
  }
};

TEST_F(UiSettingsTest, EmptyRegistryGivesTheDefaults) {
  ResetShortcutKeys(CurrentShortcutKeys);
  // A planted wrong code: it has to be gone after loading, which shows that the shortcut table is
  // filled even when there is no key to read.
  CurrentShortcutKeys[0] = 0x1234;
  MainWindowSettings m;
  LoadMainWindowSettings(&m, "C:\\data\\");
  EXPECT_EQ(m.shortcuts_enabled, 1u);
  EXPECT_EQ(m.min_audio_buffer, 160u);
  EXPECT_EQ(m.max_audio_buffer, 400u);
  EXPECT_FALSE(m.utc);
  EXPECT_EQ(m.time_format, 0u);
  EXPECT_STREQ(m.shortcut_path, "C:\\data\\");
  EXPECT_EQ(CurrentShortcutKeys[0], 0x000Du) << "no stored codes: the defaults";
  ReceiverUiSettings r;
  LoadReceiverUiSettings("DEMO  ", &r, "C:\\data\\", "eth0");
  EXPECT_FALSE(r.has_color_scheme);
  EXPECT_EQ(r.rtp.Port, 5000);
  EXPECT_EQ(r.rtp.Address, 0x4101C0EFu);
  EXPECT_EQ(r.rtp.Adapter, "eth0");
  EXPECT_EQ(r.rtp.StreamingFormat, 0);
  EXPECT_FALSE(r.rtp.Enabled);
  EXPECT_STREQ(r.color_scheme_path, "C:\\data\\");
  EXPECT_FALSE(r.has_placement);
}

TEST_F(UiSettingsTest, StoredValuesAndTheirLimits) {
  // Values as another program (Wine's reg tool) leaves them.
  Add("MainWindow", "ShortcutsEnabled", "REG_DWORD", "0");
  // 240 lies within 1 to 2000 and is kept; the 9999999 below lies above 2000 and gives the default
  // 400, not the nearest limit.
  Add("MainWindow", "MinAudioBufferSize", "REG_DWORD", "240");
  Add("MainWindow", "MaxAudioBufferSize", "REG_DWORD", "9999999");
  // Any non-zero number reads as true, so 5 is as good as 1.
  Add("MainWindow", "UTC", "REG_DWORD", "5");
  Add("MainWindow", "TimeFormat", "REG_DWORD", "7");
  // Left without quotes on purpose: in a quoted argument the final backslash would escape the
  // closing quote and become part of the data.
  Add("MainWindow\\Paths", "ShortcutPath", "REG_SZ", "C:\\keys\\");
  Add("Receivers\\DEMO  ", "ColorScheme", "REG_SZ", "Night");
  // 70000 does not fit 16 bits; cut down to them it would pass as port 4464, so the expected 5000
  // also shows that the full number is checked.
  Add("Receivers\\DEMO  \\RTP", "Port", "REG_DWORD", "70000");
  Add("Receivers\\DEMO  \\RTP", "Address", "REG_DWORD", "0x0A01A8C0");
  Add("Receivers\\DEMO  \\RTP", "StreamingFormat", "REG_DWORD", "9");
  Add("Receivers\\DEMO  \\RTP", "Enabled", "REG_DWORD", "1");
  Add("Receivers\\DEMO  \\RTP", "Adapter", "REG_SZ", "\"Local Area\"");
  Add("Receivers\\DEMO  \\Paths", "ColorSchemePath", "REG_SZ", "C:\\schemes\\");
  MainWindowSettings m;
  LoadMainWindowSettings(&m, "C:\\data\\");
  EXPECT_EQ(m.shortcuts_enabled, 0u);
  EXPECT_EQ(m.min_audio_buffer, 240u);
  EXPECT_EQ(m.max_audio_buffer, 400u) << "beyond 40 blocks of 50 ms: the default";
  EXPECT_TRUE(m.utc);
  EXPECT_EQ(m.time_format, 0u) << "7 is no time format";
  EXPECT_STREQ(m.shortcut_path, "C:\\keys\\");
  ReceiverUiSettings r;
  LoadReceiverUiSettings("DEMO  ", &r, "C:\\data\\", "eth0");
  ASSERT_TRUE(r.has_color_scheme);
  EXPECT_STREQ(r.color_scheme, "Night");
  EXPECT_EQ(r.rtp.Port, 5000) << "no such port";
  EXPECT_EQ(r.rtp.Address, 0x0A01A8C0u);
  EXPECT_EQ(r.rtp.StreamingFormat, 0) << "no such format";
  EXPECT_TRUE(r.rtp.Enabled);
  EXPECT_EQ(r.rtp.Adapter, "Local Area");
  EXPECT_STREQ(r.color_scheme_path, "C:\\schemes\\");
  // The key of another receiver is another key: trailing blanks count.
  ReceiverUiSettings other;
  LoadReceiverUiSettings("DEMO", &other, "C:\\data\\", "");
  EXPECT_FALSE(other.has_color_scheme);
}

TEST_F(UiSettingsTest, PlacementMustHoldExactly44Bytes) {
  // A placement record as bytes in hex, the form reg takes; one byte short or long.
  auto placement = [](int show, int extra) {
    // Zeroed first, so fields not set below give the same bytes in every case.
    WINDOWPLACEMENT p = {};
    p.length = sizeof(p);
    p.showCmd = UINT(show);
    p.ptMaxPosition = {-1, -1};
    p.rcNormalPosition = {10, 20, 1200, 760};
    std::string s;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    for (size_t i = 0; i < sizeof(p); ++i) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%02X", bytes[i]);
      s += hex;
    }
    // Two hex digits make one byte: the full record has 88 digits, dropping two leaves 43 bytes,
    // and adding "00" makes 45.
    if (extra < 0) s.resize(s.size() - 2);
    if (extra > 0) s += "00";
    return s;
  };
  struct Case {
    int show, extra;
    bool taken;
    UINT expected_show;
  };
  // Each row is the stored show command, the change in length, whether the record is accepted, and
  // the command expected after loading. Hidden, minimised and unknown commands (12 is past the
  // last defined one) come back as SW_SHOWNORMAL. The last two rows have a wrong length, and their
  // expected command is not looked at.
  const Case cases[] = {{SW_SHOWNORMAL, 0, true, SW_SHOWNORMAL}, {SW_SHOWMAXIMIZED, 0, true, SW_SHOWMAXIMIZED},
                        {SW_SHOWMINIMIZED, 0, true, SW_SHOWNORMAL}, {SW_HIDE, 0, true, SW_SHOWNORMAL},
                        {SW_MINIMIZE, 0, true, SW_SHOWNORMAL},      {SW_SHOWMINNOACTIVE, 0, true, SW_SHOWNORMAL},
                        {SW_FORCEMINIMIZE, 0, true, SW_SHOWNORMAL}, {12, 0, true, SW_SHOWNORMAL},
                        {SW_SHOWNOACTIVATE, 0, true, SW_SHOWNOACTIVATE}, {SW_SHOWNORMAL, -1, false, 0},
                        {SW_SHOWNORMAL, 1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.show) + " " + std::to_string(c.extra));
    // Every case writes the same value, replacing the one from the case before.
    Add("Receivers\\DEMO  \\MainWindow", "Placement", "REG_BINARY", placement(c.show, c.extra));
    ReceiverUiSettings r;
    LoadReceiverUiSettings("DEMO  ", &r, "", "");
    EXPECT_EQ(r.has_placement, c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(r.placement.showCmd, c.expected_show);
    // The rectangle has to survive even where the show command was replaced.
    EXPECT_EQ(r.placement.rcNormalPosition.left, 10);
    EXPECT_EQ(r.placement.rcNormalPosition.bottom, 760);
  }
}

TEST_F(UiSettingsTest, SavedValuesAsRegReadsThem) {
  ResetShortcutKeys(CurrentShortcutKeys);
  MainWindowSettings m;
  // The two buffer sizes are left at their defaults, so 160 and 400 are expected below as 0xa0 and
  // 0x190.
  m.shortcuts_enabled = 1;
  m.time_format = 2;
  m.utc = true;
  strcpy(m.shortcut_path, "C:\\keys\\");
  ASSERT_TRUE(SaveMainWindowSettings(m));
  std::string main = Query("MainWindow");
  // reg separates name, type and data by four spaces and prints a DWORD in hex without leading
  // zeros; the search strings depend on that layout.
  EXPECT_NE(main.find("ShortcutsEnabled    REG_DWORD    0x1"), std::string::npos) << main;
  EXPECT_NE(main.find("MinAudioBufferSize    REG_DWORD    0xa0"), std::string::npos) << main;
  EXPECT_NE(main.find("MaxAudioBufferSize    REG_DWORD    0x190"), std::string::npos) << main;
  EXPECT_NE(main.find("UTC    REG_DWORD    0x1"), std::string::npos) << main;
  EXPECT_NE(main.find("TimeFormat    REG_DWORD    0x2"), std::string::npos) << main;
  EXPECT_NE(main.find("ShortcutPath    REG_SZ    C:\\keys\\"), std::string::npos) << main;
  // The 27 codes of the table, little endian, 108 bytes.
  std::string codes;
  for (uint32_t i = 0; i < kShortcutCount; ++i) {
    char hex[16];
    uint32_t c = CurrentShortcutKeys[i];
    // Lowest byte first, as the value lies in memory: code 0x0000000D becomes "0D000000".
    snprintf(hex, sizeof(hex), "%02X%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
    codes += hex;
  }
  // 27 codes of 4 bytes, two digits per byte. Without this check a changed table size would go
  // unnoticed, since the expected text is built from the same count.
  EXPECT_EQ(codes.size(), 216u);
  EXPECT_NE(main.find("Shortcuts    REG_BINARY    " + codes), std::string::npos) << main;

  ReceiverUiSettings r;
  strcpy(r.color_scheme, "Blue (default)");
  r.rtp.Adapter = "eth0";
  r.has_placement = true;
  // The length field stays 0 here, so the 2C expected below can only come from the save function.
  r.placement.showCmd = SW_SHOWNORMAL;
  r.placement.rcNormalPosition = {1, 2, 3, 4};
  CtbRegKey key;
  ASSERT_TRUE(SaveReceiverUiSettings("DEMO  ", r, true, &key));
  EXPECT_TRUE(key.IsOpen()) << "left open for the panel";
  // Closed before the query; the same object is then opened again by the second save.
  key.Close();
  std::string rx = Query("Receivers\\DEMO  ");
  EXPECT_NE(rx.find("ColorScheme    REG_SZ    Blue (default)"), std::string::npos) << rx;
  EXPECT_NE(rx.find("Port    REG_DWORD    0x1388"), std::string::npos) << rx;
  EXPECT_NE(rx.find("Address    REG_DWORD    0x4101c0ef"), std::string::npos) << rx;
  // The record starts with its length field: 44 is 0x2C, stored low byte first.
  EXPECT_NE(rx.find("Placement    REG_BINARY    2C000000"), std::string::npos) << rx;
  // A scheme loaded from a file leaves the stored name alone.
  strcpy(r.color_scheme, "From a file");
  ASSERT_TRUE(SaveReceiverUiSettings("DEMO  ", r, false, &key));
  // The struct now says "From a file", yet the name from the first save must still be there
  // because the flag was false.
  EXPECT_NE(Query("Receivers\\DEMO  ").find("Blue (default)"), std::string::npos);
}

}  // namespace
