// The real Halvex.exe as the operator meets it: program folders with and without their
// libraries, the selection window, the demo receiver, the main window and its settings in
// the registry afterwards. Input is real (SendInput), pictures come from the display.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/native_tool.h"
#include "support/program_process.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "program_support.h"
#include "support/skip.h"

namespace {

using halvex_test::ReadWholeFile;
using halvex_test::RunProgram;
using halvex_test::TempFolder;
using halvex_test::WriteWholeFile;
using namespace program_test;

std::string BinFolder() { return halvex_test::program_folder() + "\\"; }
std::string StandInFolder() { return halvex_test::program_folder() + "\\..\\standin\\"; }

// What a program folder holds.
enum class Api { kReal, kStandIn, kNoEntry, kMissing };
enum class Wave { kReal, kNoEntry, kMissing };

struct ProgramFolder {
  TempFolder dir{"prog"};
  ProgramFolder(Api api, Wave wave) {
    CopyFileA((BinFolder() + "Halvex.exe").c_str(), (dir / "Halvex.exe").c_str(), FALSE);
    switch (api) {
      case Api::kReal: CopyFileA((BinFolder() + "HalvexAPI.dll").c_str(), (dir / "HalvexAPI.dll").c_str(), FALSE); break;
      case Api::kStandIn:
        CopyFileA((StandInFolder() + "HalvexAPI.dll").c_str(), (dir / "HalvexAPI.dll").c_str(), FALSE);
        CopyFileA((BinFolder() + "HalvexAPI.dll").c_str(), (dir / "HalvexAPI_real.dll").c_str(), FALSE);
        break;
      case Api::kNoEntry: CopyFileA((StandInFolder() + "no_entry.dll").c_str(), (dir / "HalvexAPI.dll").c_str(), FALSE); break;
      case Api::kMissing: break;
    }
    switch (wave) {
      case Wave::kReal: CopyFileA((BinFolder() + "mlvwave.dll").c_str(), (dir / "mlvwave.dll").c_str(), FALSE); break;
      case Wave::kNoEntry: CopyFileA((StandInFolder() + "no_entry.dll").c_str(), (dir / "mlvwave.dll").c_str(), FALSE); break;
      case Wave::kMissing: break;
    }
    CreateDirectoryA((dir / "Defs").c_str(), nullptr);
  }
  void Cards(const std::string& lines) { WriteWholeFile(dir / "standin_cards.txt", lines); }
};

const char kCorvalen[] = "HKCU\\Software\\Corvalen";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { RunProgram(std::string("reg delete ") + kCorvalen + " /f"); }
  void TearDown() override { RunProgram(std::string("reg delete ") + kCorvalen + " /f"); }
};

TEST_F(ProgramTest, DemoReceiverFromAnEmptyRegistryToExit) {
  ProgramFolder folder(Api::kReal, Wave::kReal);
  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND select = WaitForWindow(program, "", "Corvalen Halvex");
  ASSERT_NE(select, nullptr) << "no card: the selection window";
  HWND owner = GetWindow(select, GW_OWNER);
  char owner_class[64] = {};
  GetClassNameA(owner, owner_class, sizeof(owner_class));
  EXPECT_STREQ(owner_class, "__SPLASH_WINDOW_CLASS__") << "owned by the splash window";
  RECT client;
  GetClientRect(select, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 260);
  halvex_test::RootScreenshot select_shot;
  select_shot.Take("program_select_receiver.png");
  ClickClient(select, kDemoX, kDemoY);
  HWND main = WaitForWindow(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO");
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 1265);
  EXPECT_EQ(client.bottom, 730);
  Sleep(1200);  // the clock ticks at least once
  halvex_test::RootScreenshot shot;
  // Without a picture the rest still runs; the test then ends as a skip that says why.
  const std::string why = shot.Take("program_main_window.png");
  if (why.empty()) {
    // The status row between its left controls and the logo: the panel's own face.
    POINT p = {client.right / 2, client.bottom - 2};
    ClientToScreen(main, &p);
    EXPECT_EQ(shot.Pixel(p.x, p.y), RGB(7, 7, 52)) << "the panel in [Window] Color";
    // The clock: text in the menu bar's right 400 pixels, in the menu text colour. The bar
    // lies right above the client area, one menu line high.
    RECT bar = MenuBarOf(main);
    int text_pixels = 0, left_half = 0;
    const COLORREF ink = GetSysColor(COLOR_MENUTEXT);
    for (int y = bar.top; y < bar.bottom; ++y)
      for (int x = bar.left; x < bar.right; ++x)
        if (shot.Pixel(x, y) == ink) (x >= bar.right - 400 ? text_pixels : left_half)++;
    EXPECT_GT(text_pixels, 40) << "date and time at the right of the menu bar";
    EXPECT_GT(left_half, 20) << "the menus at its left";
  }
  ExitByMenu(main);
  EXPECT_EQ(program.Wait(), 0);

  std::string ui = RunProgram("reg query HKCU\\Software\\Corvalen\\Halvex\\UI\\MainWindow");
  EXPECT_NE(ui.find("ShortcutsEnabled    REG_DWORD    0x1"), std::string::npos) << ui;
  EXPECT_NE(ui.find("MinAudioBufferSize    REG_DWORD    0xa0"), std::string::npos) << ui;
  EXPECT_NE(ui.find("MaxAudioBufferSize    REG_DWORD    0x190"), std::string::npos) << ui;
  EXPECT_NE(ui.find("TimeFormat    REG_DWORD    0x0"), std::string::npos) << ui;
  // The action table's default codes, in action order, 108 bytes little endian.
  const uint32_t defaults[27] = {0x000D, 0x0020, 0x4053, 0x4044, 0x4042, 0x6042, 0x00BC, 0x20BC, 0x00BE,
                                 0x20BE, 0x00BF, 0x20BF, 0x0041, 0x0046, 0x404D, 0x4041, 0x6041, 0x0051,
                                 0x2051, 0x4051, 0x404C, 0x604C, 0x0048, 0x2048, 0x40DE, 0x00DE, 0x20DE};
  std::string codes;
  for (uint32_t c : defaults) {
    char hex[12];
    snprintf(hex, sizeof(hex), "%02X%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
    codes += hex;
  }
  EXPECT_NE(ui.find("Shortcuts    REG_BINARY    " + codes), std::string::npos) << ui;
  std::string placement =
      RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \\MainWindow\" /v Placement");
  size_t at = placement.find("REG_BINARY    ");
  ASSERT_NE(at, std::string::npos) << placement;
  std::string hex = placement.substr(at + 14);
  hex = hex.substr(0, hex.find_first_of("\r\n"));
  EXPECT_EQ(hex.size(), 88u) << "44 bytes";
  std::string power = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \" /v Power");
  EXPECT_NE(power.find("Power    REG_DWORD    0x1"), std::string::npos) << power;
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL("the main window's pixels: " + why);
}

// A scheme file in the program's Defs folder, chosen from Options > Color Scheme with the
// keyboard, recolours the running program; the choice is stored for the receiver.
TEST_F(ProgramTest, SchemeChosenFromTheMenuRecoloursTheProgram) {
  ProgramFolder folder(Api::kReal, Wave::kReal);
  // Scheme files keep colours as the number of a Windows colour: blue, green, red.
  const int red = 0xE0, green = 0x90, blue = 0x10;
  halvex_test::NativeResult written = halvex_test::RunPython(
      "import sys\nopen(sys.argv[1], 'w').write('[Window]\\r\\nColor=#%02X%02X%02X\\r\\n' % (int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(folder.dir / "Defs\\Amber.nvkcsc")) + " " + std::to_string(blue) +
          " " + std::to_string(green) + " " + std::to_string(red));
  ASSERT_EQ(written.exit_code, 0) << written.output;
  const COLORREF amber = RGB(red, green, blue), standard = RGB(7, 7, 52);

  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = OpenDemo(program);
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
  Sleep(500);
  halvex_test::RootScreenshot before;
  ASSERT_EQ(before.Take("program_scheme_before.png"), "");
  const int standard_before = CountInClient(before, main, standard);
  ASSERT_GT(standard_before, 10000) << "the standard scheme's window colour at the start";
  EXPECT_EQ(CountInClient(before, main, amber), 0);

  // F10 takes the menu bar at "File"; Right goes to "Options", Down opens it at "Time";
  // two more reach "Color Scheme" past the separator; Right opens the scheme list, whose
  // first entry is "Amber" (sorted before "Blue (default)").
  SetForegroundWindow(main);
  Sleep(150);
  shell_test::TapKey(VK_F10);
  shell_test::TapKey(VK_RIGHT);
  shell_test::TapKey(VK_DOWN);
  ASSERT_TRUE(WaitForMenus(program, 1)) << "Options open";
  shell_test::TapKey(VK_DOWN);
  shell_test::TapKey(VK_DOWN);
  shell_test::TapKey(VK_RIGHT);
  ASSERT_TRUE(WaitForMenus(program, 2)) << "the scheme list open";
  shell_test::TapKey(VK_RETURN);
  ASSERT_TRUE(WaitForMenus(program, 0));

  // Everything drawn in the window colour takes the chosen one.
  halvex_test::RootScreenshot after;
  int amber_after = 0, standard_after = standard_before;
  for (int i = 0; i < 5 && standard_after >= standard_before / 20; ++i) {
    Sleep(300);
    ASSERT_EQ(after.Take("program_scheme_after.png"), "");
    amber_after = CountInClient(after, main, amber);
    standard_after = CountInClient(after, main, standard);
  }
  EXPECT_LT(standard_after, standard_before / 20) << "little of the old window colour is left";
  EXPECT_GT(amber_after, standard_before / 2) << "the chosen [Window] Color where the old one was";
  printf("window colour pixels: %d before, %d after (%d of the old colour left)\n", standard_before, amber_after,
         standard_after);

  // Both ranges run the demo's full signal path: a loaded machine may take a while to stop it.
  PostMessageA(main, WM_CLOSE, 0, 0);
  const int code = program.Wait(60000);
  EXPECT_EQ(code, 0) << "still shown: " << ShownWindows(program);
  const std::string stored =
      RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \" /s");
  EXPECT_NE(stored.find("ColorScheme    REG_SZ    Amber"), std::string::npos) << stored;
}

TEST_F(ProgramTest, MissingLibrariesEndTheStartWithTheirText) {
  struct Case {
    const char* name;
    Api api;
    Wave wave;
    const char* text;
  };
  const Case cases[] = {
      {"no HalvexAPI.dll", Api::kMissing, Wave::kReal, "Unable to load HalvexAPI.dll."},
      {"HalvexAPI.dll without its entry", Api::kNoEntry, Wave::kReal, "Unable to load valid HalvexAPI.dll"},
      {"no mlvwave.dll", Api::kReal, Wave::kMissing, "Unable to load mlvwave.dll."},
      {"mlvwave.dll without its entry", Api::kReal, Wave::kNoEntry, "Unable to load valid mlvwave.dll."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(c.api, c.wave);
    Running program(folder.dir.path());
    ASSERT_TRUE(program.started);
    HWND box = WaitForWindow(program, "#32770", "Corvalen Halvex");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), c.text);
    char owner_class[64] = {};
    GetClassNameA(GetWindow(box, GW_OWNER), owner_class, sizeof(owner_class));
    EXPECT_STREQ(owner_class, "__SPLASH_WINDOW_CLASS__");
    PressEnter(box);
    EXPECT_EQ(program.Wait(), 0);
  }
  std::string left = RunProgram(std::string("reg query ") + kCorvalen + " /s");
  EXPECT_EQ(left.find("MainWindow"), std::string::npos) << "no settings written: " << left;
}

TEST_F(ProgramTest, LanguageFileTranslatesTheWaveLibraryText) {
  ProgramFolder folder(Api::kReal, Wave::kMissing);
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import sys\nopen(sys.argv[1], 'wb').write('45=Kein mlvwave.dll.\\n43=Kein Winsock.\\n'.encode('utf-16'))\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(folder.dir / "Defs\\Language-Deutsch.lng")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  RunProgram("reg add HKCU\\Software\\Corvalen\\Halvex /v Language /t REG_SZ /d Deutsch /f");
  Running program(folder.dir.path());
  HWND box = WaitForWindow(program, "#32770", "Corvalen Halvex");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(BoxText(box), "Kein mlvwave.dll.");
  PressEnter(box);
  EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ProgramTest, CancelInTheSelectionLeavesTheRegistryAsItWas) {
  RunProgram("reg add HKCU\\Software\\Corvalen\\Halvex /v Language /t REG_SZ /d English /f");
  TempFolder dir("reg");
  RunProgram(std::string("reg export ") + kCorvalen + " " + (dir / "before.reg") + " /y");
  ProgramFolder folder(Api::kReal, Wave::kReal);
  Running program(folder.dir.path());
  HWND select = WaitForWindow(program, "", "Corvalen Halvex");
  ASSERT_NE(select, nullptr);
  ClickClient(select, 230 + 25, 221 + 9);  // Cancel at (W - 70, H - 39), 50 x 19
  EXPECT_EQ(program.Wait(), 0);
  RunProgram(std::string("reg export ") + kCorvalen + " " + (dir / "after.reg") + " /y");
  EXPECT_EQ(ReadWholeFile(dir / "after.reg"), ReadWholeFile(dir / "before.reg"));
}

// The cards the selection window's grid lists, as the screen shows them: its text lines
// (light on the grid's dark face) left of the scroll bar, in client (22..225, 40..160),
// less the header's.
int ListedCards(const halvex_test::RootScreenshot& shot, HWND select) {
  POINT o = {0, 0};
  ClientToScreen(select, &o);
  int lines = 0;
  bool in_line = false;
  for (int y = 40; y < 160; ++y) {
    bool lit = false;
    for (int x = 22; x < 225 && !lit; ++x) {
      const COLORREF c = shot.Pixel(o.x + x, o.y + y);
      lit = GetRValue(c) > 150 && GetGValue(c) > 150 && GetBValue(c) > 150;
    }
    if (lit && !in_line) ++lines;
    in_line = lit;
  }
  return lines - 1;
}

// The cards each enumeration of the stand-in library found, with its time (GetTickCount).
struct Enumeration {
  DWORD at = 0;
  std::string serials;
};

std::vector<Enumeration> Enumerations(const ProgramFolder& folder) {
  std::vector<Enumeration> found;
  const std::string log = ReadWholeFile(folder.dir / "standin_enumerations.txt");
  size_t from = 0;
  for (size_t eol; (eol = log.find('\n', from)) != std::string::npos; from = eol + 1) {
    const std::string line = log.substr(from, eol - from);
    const size_t space = line.find(' ');
    found.push_back({DWORD(strtoul(line.c_str(), nullptr, 10)), space == std::string::npos ? "" : line.substr(space)});
  }
  return found;
}

// The first enumeration at or after `after`, waited for (at most 20 s); at == 0 when none came.
Enumeration EnumerationAfter(const ProgramFolder& folder, DWORD after) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 20000) {
    for (const Enumeration& e : Enumerations(folder))
      if (LONG(e.at - after) >= 0) return e;
    Sleep(25);
  }
  return {};
}

// Screenshots until `shows` holds for one (at most four); the last one's verdict.
template <class Shows>
bool ShotShows(halvex_test::RootScreenshot& shot, const char* name, Shows shows) {
  for (int i = 0; i < 4; ++i) {
    const std::string why = shot.Take(name);
    if (!why.empty()) {
      ADD_FAILURE() << why;
      return false;
    }
    if (shows()) return true;
    Sleep(200);
  }
  return false;
}

// Cards the stand-in lists come and go while the window is open: the window looks every
// 5 s; an added card shows at the next look, within 5 s; a removed one stays through the
// first look without it and leaves at the second, 5 to 10 s after it went. A loaded
// machine may run the timer late: the upper limits allow that much.
TEST_F(ProgramTest, ScriptedCardsComeAndGo) {
  constexpr DWORD kLook = 5000, kLate = 1500;
  ProgramFolder folder(Api::kStandIn, Wave::kReal);
  folder.Cards("SN000001\nSN000002 fail\n");
  Running program(folder.dir.path());
  HWND select = WaitForWindow(program, "", "Corvalen Halvex");
  ASSERT_NE(select, nullptr);
  halvex_test::RootScreenshot shot;
  EXPECT_TRUE(ShotShows(shot, "program_two_cards.png", [&] { return ListedCards(shot, select) == 2; }))
      << "two cards listed, not " << ListedCards(shot, select);

  const DWORD added = GetTickCount();
  folder.Cards("SN000001\nSN000002 fail\nSN000003\n");
  Enumeration look = EnumerationAfter(folder, added);
  ASSERT_NE(look.at, 0u) << "the window looks for cards again";
  EXPECT_NE(look.serials.find("SN000003"), std::string::npos) << look.serials;
  EXPECT_LE(look.at - added, kLook + kLate) << "the added card is found within 5 s";
  // Whenever a card comes, the next look is at most one period away.
  DWORD previous = 0;
  for (const Enumeration& e : Enumerations(folder))
    if (LONG(e.at - added) < 0) previous = e.at;
  ASSERT_NE(previous, 0u) << "a look before the card came";
  EXPECT_LE(look.at - previous, kLook + kLate) << "the window looks for cards every 5 s";
  EXPECT_TRUE(ShotShows(shot, "program_three_cards.png", [&] { return ListedCards(shot, select) == 3; }))
      << "the added card shows: " << ListedCards(shot, select) << " listed";

  const DWORD removed = GetTickCount();
  folder.Cards("SN000002 fail\nSN000003\n");
  const Enumeration first = EnumerationAfter(folder, removed);
  ASSERT_NE(first.at, 0u);
  EXPECT_EQ(first.serials.find("SN000001"), std::string::npos) << first.serials;
  // Still listed after one look without it; the picture must be of the time before the next.
  const bool kept = ShotShows(shot, "program_card_kept.png", [&] { return ListedCards(shot, select) == 3; });
  const DWORD kept_taken = GetTickCount();
  const Enumeration second = EnumerationAfter(folder, first.at + 1);
  ASSERT_NE(second.at, 0u);
  ASSERT_LT(LONG(kept_taken - second.at), 0) << "the picture after the first look came too late to tell";
  EXPECT_TRUE(kept) << "a card missing at one look stays listed";
  EXPECT_GE(second.at - removed, kLook - 250) << "not gone before 5 s";
  EXPECT_LE(second.at - removed, 2 * kLook + kLate) << "gone within 10 s";
  EXPECT_TRUE(ShotShows(shot, "program_card_removed.png", [&] { return ListedCards(shot, select) == 2; }))
      << "two cards left after the second look, not " << ListedCards(shot, select);

  // The failing card: select its row (the first now) and press OK.
  ClickClient(select, 150, 40 + 19);
  ClickClient(select, 177 + 25, 221 + 9);
  HWND box = WaitForWindow(program, "#32770", "Error", 5000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(BoxText(box), "Failed to open Dravik receiver [SN000002].");
  PressEnter(box);
  Sleep(300);
  EXPECT_TRUE(IsWindow(select)) << "the window stays";
  ClickClient(select, 230 + 25, 221 + 9);
  EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ProgramTest, TheOnlyGoodCardOpensWithoutAQuestion) {
  ProgramFolder folder(Api::kStandIn, Wave::kReal);
  folder.Cards("SN000042\n");
  Running program(folder.dir.path());
  HWND main = WaitForWindow(program, "Corvalen_Halvex", "Corvalen Halvex - SN000042");
  ASSERT_NE(main, nullptr);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(), 0);
}

// The receiver stored off: the ranges wait disabled until Power is clicked; the panel's
// values are in the registry after File > Exit.
TEST_F(ProgramTest, ReceiverPanelPowersTheDemoAndKeepsItsSettings) {
  RunProgram("reg add \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \" /v Power /t REG_DWORD /d 0 /f");
  ProgramFolder folder(Api::kReal, Wave::kReal);
  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = OpenDemo(program);
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
  Sleep(500);
  std::vector<HWND> ranges = RangePanels(main);
  ASSERT_EQ(ranges.size(), 2u) << "the AM and FM range panels";
  RECT am, fm, client;
  GetWindowRect(ranges[0], &am);
  GetWindowRect(ranges[1], &fm);
  GetClientRect(main, &client);
  EXPECT_EQ(am.right - am.left, 630);
  EXPECT_EQ(fm.right - fm.left, 630);
  EXPECT_EQ(fm.left - am.right, 5) << "the splitter between them";
  EXPECT_FALSE(IsWindowEnabled(ranges[0])) << "stored off: nothing switched on";
  EXPECT_FALSE(IsWindowEnabled(ranges[1]));
  halvex_test::RootScreenshot off;
  off.Take("program_receiver_panel_off.png");
  // "Power" sits at the status row's right end, 8 pixels in, 70 x 19, 3 below the row's top.
  ClickClient(main, client.right - 8 - 35, client.bottom - 27 + 3 + 9);
  bool on = false;
  for (int i = 0; i < 100 && !on; ++i, Sleep(50)) on = IsWindowEnabled(ranges[0]) && IsWindowEnabled(ranges[1]);
  EXPECT_TRUE(on) << "a click on Power switches the demo on";
  Sleep(1000);
  halvex_test::RootScreenshot shot;
  shot.Take("program_receiver_panel_on.png");
  ExitByMenu(main);
  EXPECT_EQ(program.Wait(), 0);
  const std::string key = "HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  ";
  const std::string values = RunProgram("reg query \"" + key + "\"");
  // 0.5 as a little-endian double.
  EXPECT_NE(values.find("PanelWidthRatio    REG_BINARY    000000000000E03F"), std::string::npos) << values;
  EXPECT_NE(values.find("Volume    REG_DWORD    0xf"), std::string::npos) << values;
  EXPECT_NE(values.find("Mute    REG_DWORD    0x0"), std::string::npos) << values;
  for (const char* sub : {"\\AM", "\\FM", "\\AM\\Waterfall", "\\FM\\Activity"}) {
    DWORD code = 0;
    RunProgram("reg query \"" + key + sub + "\"", &code);
    EXPECT_EQ(code, 0u) << sub;
  }
  const std::string am_values = RunProgram("reg query \"" + key + "\\AM\"");
  EXPECT_NE(am_values.find("PanelHeightRatio    REG_BINARY"), std::string::npos) << am_values;
  EXPECT_NE(am_values.find("SpectrumMode    REG_DWORD    0x0"), std::string::npos) << am_values;
  const std::string power = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \" /v Power");
  EXPECT_NE(power.find("Power    REG_DWORD    0x1"), std::string::npos) << power;
}

// Everything the program stores, as Wine's reg tool lists it.
std::string StoredSettings() { return RunProgram(std::string("reg query ") + kCorvalen + " /s"); }

// Started and closed on the demo again and again, both ranges in the spectrum, waterfall
// and activity modes in turn: no run may crash, fault or leave the stored settings other
// than its like before it. HALVEX_CLOSE_RUNS gives the number of runs (9 by default).
TEST_F(ProgramTest, StartsAndClosesOnTheDemoWithoutAFault) {
  ProgramFolder folder(Api::kReal, Wave::kReal);
  int runs = 9;
  char wanted[16] = {};
  if (GetEnvironmentVariableA("HALVEX_CLOSE_RUNS", wanted, sizeof wanted) && atoi(wanted) > 0) runs = atoi(wanted);
  const std::string demo = "HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  ";
  std::string stored[3];
  int faulted = 0, failed = 0;
  for (int run = 0; run < runs && faulted + failed < 3; ++run) {
    const int mode = run % 3;
    SCOPED_TRACE("run " + std::to_string(run) + ", display mode " + std::to_string(mode));
    for (const char* range : {"\\AM", "\\FM"})
      RunProgram("reg add \"" + demo + range + "\" /v SpectrumMode /t REG_DWORD /d " + std::to_string(mode) + " /f");
    int code = -2;
    std::vector<std::string> faults;
    {
      Running program(folder.dir.path());
      ASSERT_TRUE(program.started);
      HWND main = OpenDemo(program);
      ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
      Sleep(1500);  // spectra, waterfall rows and activity results flow
      PostMessageA(main, WM_CLOSE, 0, 0);
      code = program.Wait(30000);
      faults = program.process.Faults();
    }
    EXPECT_EQ(code, 0);
    if (code != 0) ++failed;
    if (!faults.empty()) ++faulted;
    const std::string after = StoredSettings();
    if (stored[mode].empty()) {
      stored[mode] = after;
      const std::string power = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  \" /v Power");
      EXPECT_NE(power.find("Power    REG_DWORD    0x1"), std::string::npos) << power;
      const std::string am = RunProgram("reg query \"" + demo + "\\AM\" /v SpectrumMode");
      EXPECT_NE(am.find("SpectrumMode    REG_DWORD    0x" + std::to_string(mode)), std::string::npos) << am;
    } else {
      EXPECT_EQ(after, stored[mode]) << "the stored settings changed";
    }
  }
  EXPECT_EQ(faulted, 0) << "runs whose Wine output shows a crash";
}

}  // namespace

namespace {

using halvex_test::RunNative;
using halvex_test::UnixPath;

// What Halvex.exe plays: the run's home folder routes ALSA's default device into a file
// (HALVEX_AUDIO_CAPTURE names that folder; Wine's audio of a started program reads it).
struct Capture {
  std::string folder, file;
  bool ready = false;
  Capture() {
    char home[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("HALVEX_AUDIO_CAPTURE", home, sizeof home)) return;
    folder = home;
    file = folder + "/capture.raw";
    const std::string conf = "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + file +
                             "\"\n  format \"raw\"\n}\n";
    ready = RunNative("mkdir -p '" + folder + "' && rm -f '" + file + "' && printf '%s' '" + conf + "' > '" + folder +
                      "/.asoundrc'").exit_code == 0;
  }
  size_t Size() const {
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    if (!GetFileAttributesExA(halvex_test::WindowsPath(file).c_str(), GetFileExInfoStandard, &a)) return 0;
    return size_t(a.nFileSizeLow);
  }
};

// sox's reading of one channel of a sound: its RMS amplitude, that of its 900-1,100 Hz band
// and its rough frequency. `input` is sox's input part (format options and the file).
struct SoxReading {
  bool ok = false;
  double rms = 0, tone_rms = 0, frequency = 0;
  std::string log;
  // The share of the sound in the tone's band: near 1 for the tone, small for noise.
  double Tone() const { return rms > 0 ? tone_rms / rms : 0; }
};

double StatValue(const std::string& out, const char* name) {
  const size_t at = out.find(name);
  if (at == std::string::npos) return -1;
  return atof(out.c_str() + out.find(':', at) + 1);
}

SoxReading ReadWithSox(const std::string& input, int channel, const std::string& trim = "") {
  SoxReading r;
  const std::string base = "/usr/bin/sox " + input + " -n " + trim + " remix " + std::to_string(channel);
  halvex_test::NativeResult all = RunNative(base + " stat");
  halvex_test::NativeResult band = RunNative(base + " sinc -t 50 900-1100 stat");
  r.log = all.output + band.output;
  r.ok = all.exit_code == 0 && band.exit_code == 0;
  r.rms = StatValue(all.output, "RMS     amplitude");
  r.frequency = StatValue(all.output, "Rough   frequency");
  r.tone_rms = StatValue(band.output, "RMS     amplitude");
  return r;
}

// The capture (32-bit float stereo at 48 kHz) from a byte offset, `seconds` long.
SoxReading CaptureReading(const Capture& c, size_t from_byte, double seconds, int channel) {
  return ReadWithSox("-t raw -r 48000 -e floating-point -b 32 -c 2 '" + c.file + "'", channel,
                     "trim " + std::to_string(from_byte / 8) + "s " + std::to_string(seconds));
}

// Waits until the capture holds `seconds` of sound (48 kHz, 8 bytes a frame) past byte
// `from`: what was played since then; false when it did not come within 20 s.
bool WaitForCapture(const Capture& c, size_t from, double seconds) {
  const size_t want = from + size_t(seconds * 48000) * 8;
  const DWORD start = GetTickCount();
  while (c.Size() < want) {
    if (GetTickCount() - start > 20000) return false;
    Sleep(20);
  }
  return true;
}

// A UDP port nobody holds now, from the system.
int FreeUdpPort() {
  halvex_test::NativeResult r = RunNative(
      "/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
      "s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])\"");
  return r.exit_code == 0 ? atoi(r.output.c_str()) : 0;
}

void Shot(const char* name) {
  halvex_test::RootScreenshot shot;
  (void)shot.Take(name);
}

// The operator's course through the demo: power, the first AM channel started and tuned by
// the keyboard, its sound, mute, its RTP stream decoded by ffmpeg, a recording read by sox
// and played back, then the settings after File > Exit.
TEST_F(ProgramTest, EndToEndOnTheDemo) {
  Capture capture;
  if (!capture.ready) HALVEX_SKIP_MISSING_TOOL("no audio capture folder for this run (HALVEX_AUDIO_CAPTURE)");
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  halvex_test::TempFolder work("e2e");
  const std::string recording = work / "e2e.wav";
  const std::string receiver = "HKCU\\Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";
  const std::string channel_key = "HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \\AM\\Channel_0";
  RunProgram("reg add \"" + receiver + "\" /v Power /t REG_DWORD /d 0 /f");
  // The first AM channel streams to this machine (no adapter: Wine sends a stream bound to
  // an Ethernet adapter out by that device only) and records into the test's folder.
  RunProgram("reg add \"" + channel_key + "\\RTP\" /v Address /t REG_DWORD /d 16777343 /f");  // 127.0.0.1
  RunProgram("reg add \"" + channel_key + "\\RTP\" /v Port /t REG_DWORD /d " + std::to_string(port) + " /f");
  RunProgram("reg add \"" + channel_key + "\\RTP\" /v Adapter /t REG_SZ /d \"\" /f");
  RunProgram("reg add \"" + channel_key + "\\RTP\" /v StreamingFormat /t REG_DWORD /d 0 /f");
  RunProgram("reg add \"" + channel_key + "\\RTP\" /v Enabled /t REG_DWORD /d 1 /f");
  RunProgram("reg add \"" + channel_key + "\\Recorder\" /v FilePath /t REG_SZ /d \"" + recording + "\" /f");

  ProgramFolder folder(Api::kReal, Wave::kReal);
  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = OpenDemo(program);
  ASSERT_NE(main, nullptr);
  Sleep(500);
  std::vector<HWND> ranges = RangePanels(main);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_FALSE(IsWindowEnabled(ranges[0])) << "stored off";
  Shot("e2e_1_off.png");
  RECT client;
  GetClientRect(main, &client);
  ClickClient(main, client.right - 8 - 35, client.bottom - 27 + 3 + 9);
  bool on = false;
  for (int i = 0; i < 100 && !on; ++i, Sleep(50)) on = IsWindowEnabled(ranges[0]) && IsWindowEnabled(ranges[1]);
  ASSERT_TRUE(on) << "Power switches the demo on";

  // Tab selects the first AM channel, Enter starts it, digits and Enter tune it. Its edits
  // are the topmost of the AM panel: frequency, then bandwidth.
  Tap(VK_TAB);
  Tap(VK_RETURN);
  TypeDigits("1000");
  Tap(VK_RETURN);
  std::vector<HWND> edits = EditsOf(ranges[0]);
  ASSERT_GE(edits.size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return TextOf(edits[0]) == "1000.000"; })) << "1,000 kHz: " << TextOf(edits[0]);
  Shot("e2e_2_tuned.png");
  // The channel's gain control settles within two seconds of sound; the second after that is read.
  const size_t tuned = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, tuned, 2.0));
  const size_t heard = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, heard, 1.0));
  for (int ch : {1, 2}) {
    SoxReading r = CaptureReading(capture, heard, 1.0, ch);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NEAR(r.frequency, 1000, 50) << "channel " << ch << ": " << r.log;
    EXPECT_GT(r.Tone(), 0.8) << "channel " << ch << ": the tone carries the sound\n" << r.log;
  }
  const SoxReading tone = CaptureReading(capture, heard, 1.0, 1);

  // A click on the channel's speaker (19 x 19, 3 pixels left of the frequency edit) mutes
  // it: what is played from then on is silent; a second click brings the sound back. The
  // clicks open its volume popup, which goes when the pointer leaves it.
  HWND channel_panel = GetParent(edits[0]);
  RECT edit_rect;
  GetWindowRect(edits[0], &edit_rect);
  MapWindowPoints(nullptr, channel_panel, reinterpret_cast<POINT*>(&edit_rect), 2);
  // What is played half a second after a click (the output's queue drains first).
  auto played_rms = [&] {
    const size_t clicked = capture.Size();
    EXPECT_TRUE(WaitForCapture(capture, clicked, 0.5));
    const size_t from = capture.Size();
    EXPECT_TRUE(WaitForCapture(capture, from, 0.5));
    return CaptureReading(capture, from, 0.5, 1).rms;
  };
  ClickAt(channel_panel, edit_rect.left - 3 - 10, edit_rect.top + 9);
  EXPECT_LT(played_rms(), 1e-5) << "silent after the mute";
  ClickAt(channel_panel, edit_rect.left - 3 - 10, edit_rect.top + 9);
  EXPECT_GT(played_rms(), 0.1 * tone.rms) << "heard again";
  {
    POINT away = {client.right / 2, client.bottom - 40};
    ClientToScreen(main, &away);
    ui::MouseTo(away.x, away.y);
    Sleep(800);
  }

  // The RTP stream, decoded by ffmpeg from an SDP description of it.
  const std::string sdp = work / "stream.sdp", decoded = work / "rtp.wav";
  WriteWholeFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Halvex\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                          std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
  halvex_test::NativeResult ff = RunNative("timeout 30 /usr/bin/ffmpeg -hide_banner -loglevel error "
                                           "-protocol_whitelist file,udp,rtp -i '" + UnixPath(sdp) +
                                           "' -t 2 -y '" + UnixPath(decoded) + "'");
  EXPECT_EQ(ff.exit_code, 0) << ff.output;
  {
    SoxReading r = ReadWithSox("'" + UnixPath(decoded) + "'", 1);
    EXPECT_NEAR(r.frequency, 1000, 50) << r.log;
    EXPECT_GT(r.Tone(), 0.8) << r.log;
  }

  // Space expands the channel; its REC button (25 x 19, left of the tool column's 19-pixel button
  // at the right edge, in the page row) shows the recorder, whose record button (19 x 19 at
  // 9 + 63, 9) records and stop button (at 9 + 42) stops: 3 s of the tone.
  Tap(VK_SPACE);
  RECT panel_rect;
  EXPECT_TRUE(WaitFor([&] {
    GetClientRect(channel_panel, &panel_rect);
    return panel_rect.bottom > 100;
  })) << "expanded";
  Sleep(200);  // the expanded controls are laid out by the time they are clicked
  const POINT rec = RecButtonOf(channel_panel);
  ClickAt(channel_panel, rec.x, rec.y);
  Sleep(300);
  HWND recorder = RecorderPanelOf(channel_panel);
  ASSERT_NE(recorder, nullptr) << "the recorder is shown";
  Shot("e2e_3_recorder.png");
  ClickAt(recorder, 9 + 63 + 9, 9 + 9);
  Sleep(3000);
  ClickAt(recorder, 9 + 42 + 9, 9 + 9);
  Sleep(500);
  Shot("e2e_3_recorded.png");
  {
    const std::string file = "'" + UnixPath(recording) + "'";
    halvex_test::NativeResult info = RunNative("/usr/bin/sox --i -r " + file + " && /usr/bin/sox --i -c " + file +
                                               " && /usr/bin/sox --i -b " + file + " && /usr/bin/sox --i -D " + file);
    ASSERT_EQ(info.exit_code, 0) << info.output;
    int rate = 0, channels = 0, bits = 0;
    double seconds = 0;
    sscanf(info.output.c_str(), "%d %d %d %lf", &rate, &channels, &bits, &seconds);
    EXPECT_EQ(rate, 8000) << info.output;
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_NEAR(seconds, 3.0, 0.6);
    SoxReading r = ReadWithSox(file, 1);
    EXPECT_NEAR(r.frequency, 1000, 50) << r.log;
  }

  // Retuned to 1,200 kHz the tone is gone; the play button (at 9, 9) plays the recording
  // back (looping, as the player always does here) and stop ends it: the tone only while
  // it plays.
  TypeDigits("1200");
  Tap(VK_RETURN);
  EXPECT_TRUE(WaitFor([&] { return TextOf(edits[0]) == "1200.000"; })) << TextOf(edits[0]);
  // Half a second for the output's queue of the old frequency, then one second read.
  size_t at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 0.5));
  at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 1.0));
  {
    SoxReading r = CaptureReading(capture, at, 1.0, 1);
    EXPECT_LT(r.Tone(), 0.5) << "no tone at 1,200 kHz\n" << r.log;
  }
  ClickAt(recorder, 9 + 9, 9 + 9);
  at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 0.5));
  at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 1.0));
  Shot("e2e_4_playback.png");
  {
    SoxReading r = CaptureReading(capture, at, 1.0, 1);
    EXPECT_NEAR(r.frequency, 1000, 50) << "the recording plays\n" << r.log;
    EXPECT_GT(r.Tone(), 0.8) << r.log;
  }
  ClickAt(recorder, 9 + 42 + 9, 9 + 9);
  at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 0.5));
  at = capture.Size();
  ASSERT_TRUE(WaitForCapture(capture, at, 1.0));
  Shot("e2e_5_played.png");
  {
    SoxReading r = CaptureReading(capture, at, 1.0, 1);
    EXPECT_LT(r.Tone(), 0.5) << "the playback has stopped\n" << r.log;
  }

  // The RTP dialog by real input: the button 6 pixels right of the bandwidth edit opens it;
  // a new address and the port are typed over (End, then Backspace clears a field); OK sits
  // 83 pixels left of Cancel, whose right edge is 15 in from the dialog's; 127.0.0.2 is no
  // multicast address, and Enter answers the question with its first button, Yes.
  {
    const POINT rtp = RtpButtonOf(channel_panel);
    ClickAt(channel_panel, rtp.x, rtp.y);
    HWND dialog = WaitForWindow(program, "", "RTP Settings", 5000);
    ASSERT_NE(dialog, nullptr) << "the RTP button opens the dialog";
    std::vector<HWND> fields = EditsOf(dialog);
    ASSERT_GE(fields.size(), 2u) << "address and port";
    auto type_over = [&](HWND field, const char* text) {
      RECT r;
      GetClientRect(field, &r);
      ClickAt(field, r.right / 2, r.bottom / 2);
      Tap(VK_END);
      for (int i = 0; i < 24; ++i) ui::Key(VK_BACK, true), ui::Key(VK_BACK, false);
      Sleep(200);
      TypeDigits(text);
    };
    type_over(fields[0], "127.0.0.2");
    type_over(fields[1], "5000");
    EXPECT_EQ(TextOf(fields[0]), "127.0.0.2");
    Shot("e2e_6_rtp_dialog.png");
    RECT dc;
    GetClientRect(dialog, &dc);
    ClickAt(dialog, dc.right - 15 - 80 - 83 + 40, dc.bottom - 15 - 9);
    HWND question = WaitForWindow(program, "#32770", "Confirm", 5000);
    ASSERT_NE(question, nullptr) << "the multicast question";
    PressEnter(question);
    for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(50);
    EXPECT_FALSE(IsWindow(dialog)) << "OK closes the dialog";
  }

  ExitByMenu(main);
  EXPECT_EQ(program.Wait(), 0);
  const std::string values = RunProgram("reg query \"" + channel_key + "\"");
  EXPECT_NE(values.find("Enabled    REG_DWORD    0x1"), std::string::npos) << values;
  const std::string rtp = RunProgram("reg query \"" + channel_key + "\\RTP\"");
  EXPECT_NE(rtp.find("Address    REG_DWORD    0x200007f"), std::string::npos) << rtp;
  EXPECT_NE(rtp.find("Port    REG_DWORD    0x1388"), std::string::npos) << rtp;
  EXPECT_NE(rtp.find("StreamingFormat    REG_DWORD    0x0"), std::string::npos) << rtp;
  for (const char* sub : {"\\RTP", "\\Recorder", "\\Waterfall"}) {
    DWORD code = 0;
    RunProgram("reg query \"" + channel_key + sub + "\"", &code);
    EXPECT_EQ(code, 0u) << sub;
  }
}

}  // namespace

namespace {

struct Shown {
  DWORD pid;
  HWND main;
  int n = 0;
};

BOOL CALLBACK CountShown(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Shown*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == s->pid && w != s->main && IsWindowVisible(w)) ++s->n;
  return TRUE;
}

// Visible top-level windows of the process besides the main window: menus, dialogs,
// message boxes and drop-down lists.
int ShownBesides(const Running& r, HWND main) {
  Shown s{r.pi.dwProcessId, main};
  EnumWindows(CountShown, reinterpret_cast<LPARAM>(&s));
  return s.n;
}

// The AM range's display: the widest shown child in the lower half of its range panel.
HWND AmDisplay(HWND main) {
  std::vector<HWND> ranges = RangePanels(main);
  if (ranges.empty()) return nullptr;
  RECT panel;
  GetWindowRect(ranges[0], &panel);
  HWND best = nullptr;
  int widest = 0;
  for (HWND c = GetWindow(ranges[0], GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    if (!IsWindowVisible(c) || r.top < (panel.top + panel.bottom) / 2 || r.bottom - r.top < 60) continue;
    if (r.right - r.left > widest) widest = r.right - r.left, best = c;
  }
  return best;
}

void Keys(std::initializer_list<WORD> keys) {
  for (WORD k : keys) Tap(k);
}

// Options > RTP Streaming, an address that is no multicast one, OK: the question box comes
// over the dialog (two nested loops). OK sits 83 pixels left of Cancel, whose right edge is
// 15 in from the dialog's.
bool OpenQuestionOverTheRtpDialog(HWND, const Running& program) {
  Keys({VK_F10, VK_RIGHT, VK_DOWN, VK_UP, VK_UP, VK_RETURN});
  HWND dialog = WaitForWindow(program, "", "RTP Settings", 5000);
  if (dialog == nullptr) return false;
  std::vector<HWND> fields = EditsOf(dialog);
  if (fields.empty()) return false;
  RECT r;
  GetClientRect(fields[0], &r);
  ClickAt(fields[0], r.right / 2, r.bottom / 2);
  Tap(VK_END);
  for (int i = 0; i < 24; ++i) ui::Key(VK_BACK, true), ui::Key(VK_BACK, false);
  Sleep(200);
  TypeDigits("127.0.0.2");
  RECT dc;
  GetClientRect(dialog, &dc);
  ClickAt(dialog, dc.right - 15 - 80 - 83 + 40, dc.bottom - 15 - 9);
  return WaitForWindow(program, "#32770", "Confirm", 5000) != nullptr;
}

// Help > About, OK clicked with Ctrl and Alt held (the Service menu comes), Service > Edit
// color scheme, then a row's "..." button: the colour chooser over the scheme editor.
bool OpenColourChooser(HWND main, const Running& program) {
  // File, Options, Help: About ends Help (Left from File would reach the system menu).
  Keys({VK_F10, VK_RIGHT, VK_RIGHT, VK_DOWN, VK_UP, VK_RETURN});
  HWND about = WaitForWindow(program, "", "About", 5000);
  if (about == nullptr) return false;
  SetForegroundWindow(about);
  Sleep(200);
  POINT ok = {430 - 85 + 32, 122 + 106 + 9};  // the OK button by the About layout
  ClientToScreen(about, &ok);
  ui::MouseTo(ok.x, ok.y);
  Sleep(100);
  ui::Key(VK_CONTROL, true);
  ui::Key(VK_MENU, true);
  Sleep(150);
  ui::Button(true, true);
  Sleep(60);
  ui::Button(true, false);
  Sleep(300);
  ui::Key(VK_MENU, false);
  ui::Key(VK_CONTROL, false);
  Sleep(300);
  for (int i = 0; i < 40 && IsWindow(about); ++i) Sleep(50);
  if (IsWindow(about)) return false;
  // A released Alt may leave the menu bar in menu mode.
  Tap(VK_ESCAPE);
  SetForegroundWindow(main);
  Sleep(200);
  // The bar now reads File, Options, Service, Help; Edit color scheme ends Service.
  Keys({VK_F10, VK_RIGHT, VK_RIGHT, VK_DOWN, VK_UP, VK_RETURN});
  HWND editor = WaitForWindow(program, "", "Color Scheme", 5000);
  if (editor == nullptr) return false;
  // The first group's first row ("Background color") sits 22 below its header at 15; its
  // "..." button, 19 x 19, at 391.
  Sleep(500);
  ClickAt(editor, 391 + 9, 15 + 22 + 9);
  return WaitForWindow(program, "#32770", "Color", 5000) != nullptr;
}

// A nested loop of the program and how it is opened: at once, or in several steps that
// say whether the loop's window came.
struct NestedCase {
  const char* name;
  void (*open)(HWND main);
  bool (*open_in_steps)(HWND main, const Running& program);
};

// For each case: the loop opened over the demo, WM_CLOSE to the main window; the main
// window goes, and the process ends within 2 s of it.
void CloseDuringEach(const NestedCase* cases, size_t count, const char* shot_prefix) {
  for (size_t i = 0; i < count; ++i) {
    const NestedCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ProgramFolder folder(Api::kReal, Wave::kReal);
    Running program(folder.dir.path());
    ASSERT_TRUE(program.started);
    HWND main = OpenDemo(program);
    ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
    SetForegroundWindow(main);
    Sleep(800);
    if (c.open_in_steps != nullptr) {
      const bool came = c.open_in_steps(main, program);
      if (!came) {
        halvex_test::RootScreenshot failed;
        failed.Take(std::string("program_close_during_") + shot_prefix + std::to_string(i) + "_not_opened.png");
      }
      ASSERT_TRUE(came) << "the loop's window came up: " << ShownWindows(program);
    } else {
      c.open(main);
    }
    bool open = false;
    for (int i = 0; i < 200 && !open; ++i, Sleep(50)) open = ShownBesides(program, main) > 0;
    ASSERT_TRUE(open) << "the loop's window came up";
    Sleep(300);
    halvex_test::RootScreenshot shot;
    shot.Take(std::string("program_close_during_") + shot_prefix + std::to_string(i) + ".png");
    PostMessageA(main, WM_CLOSE, 0, 0);
    // The main window goes first (saving and taking down its windows takes a while under
    // Wine); the process must end right after it.
    for (int i = 0; i < 600 && IsWindow(main); ++i) Sleep(50);
    EXPECT_FALSE(IsWindow(main)) << "the main window closed";
    EXPECT_EQ(program.Wait(2000), 0) << "the process ended within 2 s of its main window";
  }
}

// A close that reaches the main window while one of the program's nested loops runs (a
// menu, a dialog, a drop-down list) ends the process: the loop ends, and the WM_QUIT it
// could take reaches the loop outside.
TEST_F(ProgramTest, CloseDuringANestedLoopEndsTheProcess) {
  const NestedCase cases[] = {
      {"marker menu of the AM spectrum",
       [](HWND main) {
         HWND display = AmDisplay(main);
         RECT r;
         GetClientRect(display, &r);
         POINT p = {r.right / 2, r.bottom / 2};
         ClientToScreen(display, &p);
         ui::MouseTo(p.x, p.y);
         Sleep(100);
         ui::Button(false, true);
         Sleep(80);
         ui::Button(false, false);
       }},
      {"File menu", [](HWND) { Keys({VK_F10, VK_DOWN}); }},
      {"RTP settings dialog", [](HWND) { Keys({VK_F10, VK_RIGHT, VK_DOWN, VK_UP, VK_UP, VK_RETURN}); }},
      {"keyboard shortcuts window", [](HWND) { Keys({VK_F10, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}); }},
      {"About window", [](HWND) { Keys({VK_F10, VK_LEFT, VK_DOWN, VK_UP, VK_RETURN}); }},
      {"drop-down list of the AM range's first combo box",
       [](HWND main) {
         std::vector<HWND> ranges = RangePanels(main);
         HWND combo = nullptr;
         int left = INT_MAX;
         for (HWND c = GetWindow(ranges[0], GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
           RECT r;
           GetWindowRect(c, &r);
           const int w = r.right - r.left, h = r.bottom - r.top;
           if (IsWindowVisible(c) && h < 30 && w >= 40 && w <= 120 && r.left < left) left = r.left, combo = c;
         }
         RECT r;
         GetClientRect(combo, &r);
         ClickAt(combo, r.right - 6, r.bottom / 2);
       }},
  };
  CloseDuringEach(cases, sizeof cases / sizeof cases[0], "");
}

// The same for a loop inside a dialog's own loop: a message box over a dialog, the colour
// chooser over the scheme editor.
TEST_F(ProgramTest, CloseDuringALoopInsideADialogEndsTheProcess) {
  const NestedCase cases[] = {
      {"question box over the RTP settings dialog", nullptr, OpenQuestionOverTheRtpDialog},
      {"colour chooser over the scheme editor", nullptr, OpenColourChooser},
  };
  CloseDuringEach(cases, sizeof cases / sizeof cases[0], "in_dialog_");
}

// Where Wine has no display to draw on, no window can be made: the start ends quietly,
// without a fault, and stores nothing.
TEST_F(ProgramTest, WithoutADisplayTheStartEndsQuietly) {
  ProgramFolder folder(Api::kReal, Wave::kReal);
  for (const char* environment : {"-u DISPLAY", "DISPLAY=:32767"}) {
    SCOPED_TRACE(environment);
    Running program(folder.dir.path(), environment);
    ASSERT_TRUE(program.started);
    EXPECT_EQ(program.Wait(60000), 0);  // a fault in Wine's output fails the run as it goes
    DWORD code = 0;
    const std::string stored = RunProgram(std::string("reg query ") + kCorvalen + "\\Halvex\\UI /s", &code);
    EXPECT_NE(code, 0u) << "nothing stored: " << stored;
  }
}

// The system's own text for an error code, as FormatMessage gives it.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = text ? text : "";
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A card that opens but cannot be powered (another program holds it): the power-on says
// why, with the system's text for the error; the receiver stays off, and the stored choice
// of the operator (on) is kept for the next start.
TEST_F(ProgramTest, PowerOnThatFailsSaysWhyAndKeepsTheStoredChoice) {
  ProgramFolder folder(Api::kStandIn, Wave::kReal);
  folder.Cards("SN000077 nopower\n");
  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND box = WaitForWindow(program, "#32770", "Error", 30000);
  EXPECT_NE(box, nullptr) << "a box for the failed power-on";
  if (box != nullptr) {
    const std::string text = BoxText(box);
    EXPECT_NE(text.find("Failed to power on the receiver."), std::string::npos) << text;
    const std::string busy = SystemText(ERROR_BUSY);
    EXPECT_FALSE(busy.empty());
    EXPECT_NE(text.find(busy), std::string::npos) << text;
    EXPECT_NE(text.find("(0x000000AA)"), std::string::npos) << text;
    halvex_test::RootScreenshot shot;
    shot.Take("program_power_on_failed.png");
    PressEnter(box);
  }
  HWND main = WaitForWindow(program, "Corvalen_Halvex", "Corvalen Halvex - SN000077");
  ASSERT_NE(main, nullptr);
  std::vector<HWND> ranges = RangePanels(main);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_FALSE(IsWindowEnabled(ranges[0])) << "the receiver stays off";
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(), 0);
  const std::string power = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\Receivers\\SN000077\" /v Power");
  EXPECT_NE(power.find("Power    REG_DWORD    0x1"), std::string::npos) << power;
}

// The texts of some numbers as Python reads them from the German language file of the
// sources, in the program's code page: the expected menu and window texts.
std::vector<std::string> GermanTexts(const std::vector<int>& numbers) {
  std::string list;
  for (int n : numbers) {
    list += ' ';
    list += std::to_string(n);
  }
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import re, sys\n"
      "texts = {}\n"
      "for line in re.split(r'[\\r\\n]', open(sys.argv[1], 'rb').read().decode('utf-16')):\n"
      "    if '=' in line:\n"
      "        n, t = line.split('=', 1)\n"
      "        texts[int(n)] = re.sub('(?i)\\\\[crlf\\\\]', '\\n', t)\n"
      "for n in sys.argv[2:]:\n"
      "    sys.stdout.buffer.write(texts[int(n)].replace('\\n', '\\\\n').encode('cp1252') + b'\\n')\n",
      halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/defs/Language-Deutsch.lng") + list);
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = r.output.find('\n', from)) != std::string::npos; from = at + 1) {
    std::string line = r.output.substr(from, at - from);
    for (size_t p; (p = line.find("\\n")) != std::string::npos;) {
      line[p] = '\n';
      line.erase(p + 1, 1);
    }
    out.push_back(line);
  }
  return out;
}

// Opens the bar's menu `menu` places right of "File" by the keyboard and takes its entry
// `downs` steps below the first; false when the menu did not open.
bool ChooseMenuEntry(const Running& program, HWND main, int menu, int downs) {
  SetForegroundWindow(main);
  Sleep(150);
  shell_test::TapKey(VK_F10);
  for (int i = 0; i < menu; ++i) shell_test::TapKey(VK_RIGHT);
  shell_test::TapKey(VK_DOWN);
  if (!WaitForMenus(program, 1)) {
    shell_test::TapKey(VK_ESCAPE);
    shell_test::TapKey(VK_ESCAPE);
    return false;
  }
  Sleep(100);
  for (int i = 0; i < downs; ++i) shell_test::TapKey(VK_DOWN);
  shell_test::TapKey(VK_RETURN);
  return true;
}

// Options, its entry `downs` steps below "Time".
bool ChooseOptionsEntry(const Running& program, HWND main, int downs) {
  return ChooseMenuEntry(program, main, 1, downs);
}

// Help > Contents: the third entry of the bar, its first item.
bool ChooseHelpContents(const Running& program, HWND main) { return ChooseMenuEntry(program, main, 2, 0); }

// A program folder as a user has it with the German language file of the sources.
void AddGerman(const ProgramFolder& folder) {
  ASSERT_TRUE(CopyFileA((halvex_test::WindowsPath(HALVEX_SOURCE_DIR "/app/defs/Language-Deutsch.lng")).c_str(),
                        (folder.dir / "Defs\\Language-Deutsch.lng").c_str(), FALSE));
}

// Options > Languages offers Deutsch beside English; chosen by the mouse and keys, it is
// stored, and the program started again shows German windows and message boxes, the texts
// Python reads from the language file.
TEST_F(ProgramTest, GermanChosenUnderLanguagesAfterARestart) {
  ProgramFolder folder(Api::kReal, Wave::kReal);
  AddGerman(folder);
  {
    Running program(folder.dir.path());
    ASSERT_TRUE(program.started);
    HWND main = OpenDemo(program);
    ASSERT_NE(main, nullptr);
    // Time, Keyboard shortcuts, (separator), Color Scheme, Languages: the entry is there
    // with a second language (without it the same keys reach RTP Streaming).
    ASSERT_TRUE(ChooseOptionsEntry(program, main, 3)) << "Options opened";
    HWND languages = WaitForWindow(program, "", "Languages", 15000);
    ASSERT_NE(languages, nullptr);
    // The list is 10 pixels right of the label "Choose language" (at 15, 15, 19 high): a
    // point 150 in lies inside it for any label of 5 to 125 pixels. It opens at English,
    // the stored default; Up goes to Deutsch (sorted first) and Enter takes it.
    ClickClient(languages, 150, 15 + 9);
    Sleep(500);
    shell_test::TapKey(VK_UP);
    shell_test::TapKey(VK_RETURN);
    Sleep(400);
    Shot("program_languages_deutsch_chosen.png");
    shell_test::TapKey(VK_RETURN);  // OK
    for (int i = 0; i < 100 && IsWindow(languages); ++i) Sleep(50);
    EXPECT_FALSE(IsWindow(languages)) << "OK closes the window";
    const std::string stored = RunProgram("reg query HKCU\\Software\\Corvalen\\Halvex /v Language");
    EXPECT_NE(stored.find("REG_SZ    Deutsch"), std::string::npos) << stored;
    ExitByMenu(main);
    EXPECT_EQ(program.Wait(60000), 0);
  }

  // The Languages window's caption and the help box's text and caption. Under Wine the
  // menus of another process cannot be read (GetSubMenu gives null): the German menu texts
  // are read with GetMenuString from the main window made in the test's own process, in
  // text_fit_test.cpp.
  const std::vector<int> numbers = {1120, 146, 6};
  const std::vector<std::string> german = GermanTexts(numbers);
  ASSERT_EQ(german.size(), numbers.size()) << "Python read the language file";
  Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = OpenDemo(program);
  ASSERT_NE(main, nullptr) << "the demo opens as before";
  Sleep(1000);
  Shot("program_main_window_deutsch.png");

  // A window's caption: the Languages window again, now with its German title.
  ASSERT_TRUE(ChooseOptionsEntry(program, main, 3)) << "Options opened";
  HWND languages = WaitForWindow(program, "", german[0], 15000);
  ASSERT_NE(languages, nullptr) << "the window \"" << german[0] << "\"";
  char caption[128] = {};
  SendMessageA(languages, WM_GETTEXT, sizeof caption, reinterpret_cast<LPARAM>(caption));
  EXPECT_EQ(std::string(caption), german[0]);
  SetForegroundWindow(languages);
  Sleep(100);
  shell_test::TapKey(VK_ESCAPE);
  for (int i = 0; i < 100 && IsWindow(languages); ++i) Sleep(50);

  // A message box: this folder has no help file.
  ASSERT_TRUE(ChooseHelpContents(program, main)) << "Help opened";
  HWND box = WaitForWindow(program, "#32770", german[2], 15000);
  ASSERT_NE(box, nullptr) << "the box \"" << german[2] << "\"";
  EXPECT_EQ(BoxText(box), german[1]);
  Shot("program_help_missing_deutsch.png");
  PressEnter(box);
  Sleep(300);
  ExitByMenu(main);
  EXPECT_EQ(program.Wait(60000), 0);
}

// A demo receiver that refuses to open: in English the demo's own text, in German the
// card's text of the language file with the demo named as its serial number (Python fills
// the file's "%s"), never the "[%s]" itself.
TEST_F(ProgramTest, TheDemoReceiverThatFailsIsNamedInEitherLanguage) {
  const std::vector<std::string> german = GermanTexts({900, 6});
  ASSERT_EQ(german.size(), 2u);
  std::string expected_german = german[0];
  const size_t conversion = expected_german.find("%s");
  ASSERT_NE(conversion, std::string::npos) << expected_german;
  expected_german.replace(conversion, 2, "DEMO");
  struct Case {
    const char* language;
    std::string caption, text;
  };
  const Case cases[] = {{"English", "Error", "Failed to open Dravik demo receiver."},
                        {"Deutsch", german[1], expected_german}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ProgramFolder folder(Api::kStandIn, Wave::kReal);
    AddGerman(folder);
    folder.Cards("DEMO fail\n");
    RunProgram(std::string("reg add HKCU\\Software\\Corvalen\\Halvex /v Language /t REG_SZ /d ") + c.language + " /f");
    Running program(folder.dir.path());
    ASSERT_TRUE(program.started);
    HWND select = WaitForWindow(program, "", "Corvalen Halvex");
    ASSERT_NE(select, nullptr) << "the only card fails: the selection window";
    ClickClient(select, kDemoX, kDemoY);
    HWND box = WaitForWindow(program, "#32770", c.caption, 8000);
    ASSERT_NE(box, nullptr) << "the box \"" << c.caption << "\"";
    EXPECT_EQ(BoxText(box), c.text);
    PressEnter(box);
    Sleep(300);
    ClickClient(select, 230 + 25, 221 + 9);  // Cancel
    EXPECT_EQ(program.Wait(), 0);
  }
}

// The title a help viewer may show: the guide's window caption from the project file or the
// first page's title, as Python reads them from the help sources.
std::vector<std::string> GuideTitles() {
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import re, sys\n"
      "hhp = open(sys.argv[1] + '/Halvex.hhp', encoding='cp1252').read()\n"
      "print(re.search(r'^Title=(.*)$', hhp, re.M).group(1).strip())\n"
      "page = open(sys.argv[1] + '/index.html', encoding='cp1252').read()\n"
      "print(re.search(r'<title>(.*?)</title>', page, re.S).group(1).strip())\n",
      halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/help"));
  std::vector<std::string> titles;
  size_t from = 0;
  for (size_t at; (at = r.output.find('\n', from)) != std::string::npos; from = at + 1)
    titles.push_back(r.output.substr(from, at - from));
  return titles;
}

// The guide's contents tree as Python reads it from the help sources: the number of its
// top-level entries and of all its entries.
struct GuideContents {
  int top_level = 0, all = 0;
};

GuideContents ReadGuideContents() {
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import html.parser, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "    depth, top, all = 0, 0, 0\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        if tag == 'ul': self.depth += 1\n"
      "        elif tag == 'object' and dict(attrs).get('type', '').lower() == 'text/sitemap':\n"
      "            self.all += 1\n"
      "            self.top += self.depth == 1\n"
      "    def handle_endtag(self, tag):\n"
      "        if tag == 'ul': self.depth -= 1\n"
      "p = P()\n"
      "p.feed(open(sys.argv[1] + '/Halvex.hhc', encoding='cp1252').read())\n"
      "print(p.top, p.all)\n",
      halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/help"));
  GuideContents c;
  if (r.exit_code == 0) sscanf(r.output.c_str(), "%d %d", &c.top_level, &c.all);
  return c;
}

struct ChildList {
  HWND tree = nullptr;
  std::string all;
};

BOOL CALLBACK ListViewerChildren(HWND w, LPARAM p) {
  auto* list = reinterpret_cast<ChildList*>(p);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  RECT r;
  GetWindowRect(w, &r);
  char line[160];
  snprintf(line, sizeof line, "[%s %ld,%ld %ldx%ld%s] ", cls, r.left, r.top, r.right - r.left, r.bottom - r.top,
           IsWindowVisible(w) ? "" : " hidden");
  list->all += line;
  if (strcmp(cls, "SysTreeView32") == 0 && IsWindowVisible(w) && list->tree == nullptr) list->tree = w;
  return TRUE;
}

// The viewer's navigation pane shows the guide's contents tree: a visible tree of every
// entry of the contents, wide enough for its titles, and on the screen one row of text per
// top-level entry (the tree opens collapsed) from the top of the tree, below them none.
void ExpectContentsTreeShown(HWND viewer, const GuideContents& contents) {
  ChildList children;
  for (int i = 0; i < 100 && children.tree == nullptr; ++i, Sleep(50)) {
    children = ChildList{};
    EnumChildWindows(viewer, ListViewerChildren, reinterpret_cast<LPARAM>(&children));
  }
  ASSERT_NE(children.tree, nullptr) << "a contents tree in the viewer: " << children.all;
  HWND tree = children.tree;
  const int count = int(SendMessageA(tree, TVM_GETCOUNT, 0, 0));
  EXPECT_EQ(count, contents.all) << "the tree holds every entry of the contents";
  RECT client;
  GetClientRect(tree, &client);
  const int row = int(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(row, 0);
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("program_help_contents_tree.png"), "");
  POINT origin = {0, 0};
  ClientToScreen(tree, &origin);
  // The tree's own background: its bottom right corner, below and right of every title.
  const COLORREF back = shot.Pixel(origin.x + client.right - 2, origin.y + client.bottom - 2);
  auto ink = [&](int y) {
    int left = INT_MAX, right = -1;
    for (int x = 0; x < client.right; ++x) {
      const COLORREF c = shot.Pixel(origin.x + x, origin.y + y);
      const int d = abs(GetRValue(c) - GetRValue(back)) + abs(GetGValue(c) - GetGValue(back)) +
                    abs(GetBValue(c) - GetBValue(back));
      if (d > 180) left = std::min(left, x), right = std::max(right, x);
    }
    return right < 0 ? 0 : right - left + 1;
  };
  auto row_ink = [&](int i) {
    int widest = 0;
    for (int y = i * row; y < (i + 1) * row && y < client.bottom; ++y) widest = std::max(widest, ink(y));
    return widest;
  };
  EXPECT_GE(client.right, 200) << "the navigation pane's tree is " << client.right << " pixels wide: "
                               << children.all;
  ASSERT_GT(client.bottom, (contents.top_level + 1) * row) << "room for every top-level entry: " << children.all;
  std::string bare;
  for (int i = 0; i < contents.top_level; ++i)
    if (row_ink(i) < 40) bare += " " + std::to_string(i);
  EXPECT_EQ(bare, "") << "rows of the tree that show no title (rows of " << row << " pixels)";
  EXPECT_EQ(row_ink(contents.top_level), 0) << "no row below the " << contents.top_level << " top-level entries";
}

struct ViewerSearch {
  DWORD pid;
  HWND found = nullptr;
  std::string title;
};

BOOL CALLBACK FindViewer(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<ViewerSearch*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (pid != s->pid || strcmp(cls, "HH Parent") != 0) return TRUE;
  char title[256] = {};
  GetWindowTextA(w, title, sizeof title);
  s->found = w;
  s->title = title;
  return FALSE;
}

// Help > Contents with "Halvex.chm" beside the program opens it through HTML Help and shows
// no box; without the file the program says it is missing. Wine has no HTML engine here, so
// the page itself is not rendered: what shows that the program asked HTML Help for the right
// file is the viewer's window (class "HH Parent") carrying the title from inside that file,
// and its navigation pane showing that file's contents tree.
TEST_F(ProgramTest, HelpContentsOpensTheGuideBesideTheProgram) {
  const std::vector<std::string> titles = GuideTitles();
  ASSERT_EQ(titles.size(), 2u) << "Python read the help sources";
  const GuideContents contents = ReadGuideContents();
  ASSERT_GT(contents.top_level, 0) << "Python read the contents file";
  struct Case {
    const char* name;
    bool with_file;
  };
  for (const Case& c : {Case{"with Halvex.chm", true}, Case{"without it", false}}) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(Api::kReal, Wave::kReal);
    if (c.with_file) {
      ASSERT_TRUE(CopyFileA((BinFolder() + "Halvex.chm").c_str(), (folder.dir / "Halvex.chm").c_str(), FALSE))
          << "the build makes Halvex.chm";
    }
    Running program(folder.dir.path());
    ASSERT_TRUE(program.started);
    HWND main = OpenDemo(program);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(ChooseHelpContents(program, main)) << "Help opened";
    ViewerSearch viewer{program.pi.dwProcessId, nullptr, ""};
    HWND box = nullptr;
    // HTML Help loads on first use: on a loaded machine that takes its time.
    for (int i = 0; i < 600 && viewer.found == nullptr && box == nullptr; ++i) {
      Sleep(50);
      EnumWindows(FindViewer, reinterpret_cast<LPARAM>(&viewer));
      Search s{program.pi.dwProcessId, "#32770", "Error"};
      EnumWindows(SearchWindows, reinterpret_cast<LPARAM>(&s));
      box = s.found;
    }
    Sleep(500);
    Shot(c.with_file ? "program_help_contents.png" : "program_help_missing.png");
    if (c.with_file) {
      ASSERT_NE(viewer.found, nullptr) << "an HTML Help viewer window of the program";
      EXPECT_TRUE(viewer.title == titles[0] || viewer.title == titles[1])
          << "the viewer shows the guide: \"" << viewer.title << "\"";
      Search s{program.pi.dwProcessId, "#32770", "Error"};
      EnumWindows(SearchWindows, reinterpret_cast<LPARAM>(&s));
      EXPECT_EQ(s.found, nullptr) << "no box";
      if (s.found != nullptr) PressEnter(s.found);
      ExpectContentsTreeShown(viewer.found, contents);
    } else {
      ASSERT_NE(box, nullptr) << "the missing-file box";
      EXPECT_EQ(BoxText(box), "The Help file is missing.\nThere will be no help facilities available.");
      PressEnter(box);
    }
    Sleep(300);
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.Wait(60000), 0);
  }
}

}  // namespace
