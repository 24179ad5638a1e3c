// The main window in the test process over the demo receiver: its class and size limits,
// the service menu after About with Ctrl and Alt, the clock's colour, factory defaults.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "controls/ctb_color_scheme_files.h"
#include "controls/ctb_color_scheme_manager.h"
#include "receiver/receiver.h"
#include "services/app_context.h"
#include "services/shortcuts.h"
#include "shell/main_window.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "input_from_thread.h"
#include "window_support.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace {

using halvex_test::RunProgram;

// Stands in for the scheme-file dialogs: answers with a prepared path, keeps what it saw.
struct SchemeDialog {
  std::string answer, initial_dir;
  HWND owner = nullptr;
  int calls = 0;
};
SchemeDialog scheme_dialog;

BOOL WINAPI AnswerSchemeDialog(OPENFILENAMEA* ofn) {
  ++scheme_dialog.calls;
  scheme_dialog.owner = ofn->hwndOwner;
  scheme_dialog.initial_dir = ofn->lpstrInitialDir != nullptr ? ofn->lpstrInitialDir : "";
  if (scheme_dialog.answer.empty()) return FALSE;
  strcpy(ofn->lpstrFile, scheme_dialog.answer.c_str());
  return TRUE;
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppContext.Init();
    InitShortcutActions();
    ASSERT_EQ(LoadReceiverApi(), 0);
  }
  void SetUp() override {
    RunProgram("reg delete HKCU\\Software\\Corvalen /f");
    ASSERT_TRUE(receiver.Open(nullptr));
    main = new CMainWnd(&receiver);
    ShowWindow(main->window, SW_SHOW);
    // In front with the keyboard focus, and staying so.
    for (int i = 0; i < 20; ++i) {
      SetForegroundWindow(main->window);
      SetActiveWindow(main->window);
      ui::Pump(30);
    }
  }
  void TearDown() override {
    if (IsWindow(main_hwnd())) DestroyWindow(main_hwnd());
    ui::Pump(100);
    receiver.Close();
    AppContext.service_menu_shown = false;
    RunProgram("reg delete HKCU\\Software\\Corvalen /f");
  }
  HWND main_hwnd() const { return window_handle != nullptr ? window_handle : main->window; }

  CtbReceiver receiver;
  CMainWnd* main = nullptr;
  HWND window_handle = nullptr;
};

// Opens a menu-bar entry with the mouse and chooses its last item with the keys. Runs on a
// thread of its own: the menu's loop holds the window's thread while it is open.
void ChooseLastItem(POINT entry) {
  shell_test::PressAt(entry);
  Sleep(400);
  shell_test::TapKey(VK_UP);
  shell_test::TapKey(VK_RETURN);
}

TEST_F(MainWindowTest, ClassSizeAndCaption) {
  char cls[64] = {}, title[64] = {};
  GetClassNameA(main->window, cls, sizeof(cls));
  GetWindowTextA(main->window, title, sizeof(title));
  EXPECT_STREQ(cls, "Corvalen_Halvex");
  EXPECT_STREQ(title, "Corvalen Halvex - DEMO");
  EXPECT_EQ(ControlFromHwnd(main->window), main) << "the class's window still reaches the object";
  RECT client;
  GetClientRect(main->window, &client);
  EXPECT_EQ(client.right, kMinClientWidth);
  EXPECT_EQ(client.bottom, kMinClientHeight);
  // The smallest size the operator can drag to: the frame around 1,265 x 730.
  RECT outer;
  GetWindowRect(main->window, &outer);
  MINMAXINFO info = {};
  SendMessageA(main->window, WM_GETMINMAXINFO, 0, LPARAM(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, (outer.right - outer.left) - client.right + 1265);
  EXPECT_EQ(info.ptMinTrackSize.y, (outer.bottom - outer.top) - client.bottom + 730);
  HMENU bar = GetMenu(main->window);
  EXPECT_EQ(GetMenuItemCount(bar), 3) << "File, Options, Help";
  EXPECT_EQ(AppContext.main_window, main);
}

TEST_F(MainWindowTest, ServiceMenuAfterAboutWithCtrlAndAlt) {
  HMENU bar = GetMenu(main->window);
  {
    RECT help;
    GetMenuItemRect(main->window, bar, 2, &help);
    const POINT entry = {(help.left + help.right) / 2, (help.top + help.bottom) / 2};
    bool found = false, keys_down = false, about_after_click = true;
    std::thread driver([entry, &found, &keys_down, &about_after_click] {
      ChooseLastItem(entry);  // Help > About
      HWND about = nullptr;
      for (int i = 0; i < 200 && about == nullptr; ++i) {
        HWND w = FindWindowA(nullptr, "About");
        if (w != nullptr && IsWindowVisible(w)) about = w;
        Sleep(20);
      }
      if (about == nullptr) {
        halvex_test::RootScreenshot shot;
        shot.Take("main_window_no_about.png");
        // A menu still open would hold the window's thread: close it.
        for (int i = 0; i < 2; ++i) {
          ui::Key(VK_ESCAPE, true);
          Sleep(50);
          ui::Key(VK_ESCAPE, false);
          Sleep(100);
        }
        return;
      }
      found = true;
      Sleep(300);
      SetForegroundWindow(about);
      Sleep(200);
      POINT ok = {430 - 85 + 32, 122 + 106 + 9};  // the OK button by the About layout
      ClientToScreen(about, &ok);
      ui::MouseTo(ok.x, ok.y);
      Sleep(100);
      ui::Key(VK_CONTROL, true);
      ui::Key(VK_MENU, true);
      for (int i = 0; i < 50 && !((GetAsyncKeyState(VK_CONTROL) & 0x8000) && (GetAsyncKeyState(VK_MENU) & 0x8000)); ++i)
        Sleep(20);
      Sleep(60);
      keys_down = (GetAsyncKeyState(VK_CONTROL) & 0x8000) && (GetAsyncKeyState(VK_MENU) & 0x8000);
      ui::Button(true, true);
      Sleep(60);
      ui::Button(true, false);
      Sleep(300);
      about_after_click = IsWindow(about) != FALSE;
      ui::Key(VK_MENU, false);
      ui::Key(VK_CONTROL, false);
      // Should the click have gone astray, the window must not stay and hold the test.
      Sleep(1500);
      if (IsWindow(about)) PostMessageA(about, WM_CLOSE, 0, 0);
      // A released Alt may have put the main window's menu bar into menu mode: leave it.
      ui::Key(VK_ESCAPE, true);
      Sleep(50);
      ui::Key(VK_ESCAPE, false);
    });
    ui::PumpUntil([&] { return GetMenuItemCount(bar) == 4; }, 8000);
    halvex_test::Join(driver, "the driver thread");
    ui::Pump(300);
    EXPECT_TRUE(found) << "Help > About opened the About window";
    EXPECT_TRUE(keys_down) << "Ctrl and Alt held at the click";
    EXPECT_FALSE(about_after_click) << "the click ended the window";
    ASSERT_EQ(GetMenuItemCount(bar), 4) << "Service, once";
    char text[32] = {};
    GetMenuStringA(bar, 2, text, sizeof(text), MF_BYPOSITION);
    EXPECT_STREQ(text, "Service");
    GetMenuStringA(bar, 3, text, sizeof(text), MF_BYPOSITION);
    EXPECT_STREQ(text, "Help");
  }
  EXPECT_TRUE(AppContext.service_menu_shown);
  // A second service request adds nothing.
  main->ShowServiceMenu();
  EXPECT_EQ(GetMenuItemCount(bar), 4);
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 2)), 3) << "Load, Save and Edit color scheme";
}

TEST_F(MainWindowTest, ClockTurnsGreyWhenAnotherWindowIsActive) {
  RECT clock = main->ClockRect();
  RECT w;
  GetWindowRect(main->window, &w);
  OffsetRect(&clock, w.left, w.top);
  auto count = [&](COLORREF colour, const char* name) {
    halvex_test::RootScreenshot shot;
    if (!shot.Take(name).empty()) return -1;
    int n = 0;
    for (int y = clock.top; y < clock.bottom; ++y)
      for (int x = clock.left; x < clock.right; ++x) n += shot.Pixel(x, y) == colour;
    return n;
  };
  ui::Pump(700);
  const COLORREF ink = GetSysColor(COLOR_MENUTEXT), grey = GetSysColor(COLOR_GRAYTEXT);
  int active_ink = count(ink, "main_window_clock_active.png");
  if (active_ink < 0) HALVEX_SKIP_MISSING_TOOL("no screenshot of the display");
  EXPECT_GT(active_ink, 40);
  auto* other = new ui::Host(600, 600, 200, 150, "other");  // deletes itself with its window
  other->Front();
  ui::Pump(400);
  const int inactive_grey = count(grey, "main_window_clock_inactive.png");
  const int inactive_ink = count(ink, "main_window_clock_inactive2.png");
  ASSERT_GE(inactive_grey, 0) << "no screenshot of the display";
  ASSERT_GE(inactive_ink, 0) << "no screenshot of the display";
  EXPECT_GT(inactive_grey, 40);
  EXPECT_LT(inactive_ink, active_ink / 4);
  DestroyWindow(other->window);
}

// The glyphs of the caption's minimise and close buttons, as the screen shows them: Wine
// draws them from the Marlett font, and where that font is missing it draws the letters
// "0" and "r" instead. The glyphs are the black pixels of the caption's right end, one
// group of columns per button (a greyed maximise button has none): the first a flat bar at
// the bottom, the last a cross reaching all four corners of its box, symmetric about its
// middle.
TEST_F(MainWindowTest, CaptionButtonsShowTheirSymbols) {
  ui::Pump(300);
  RECT w;
  GetWindowRect(main->window, &w);
  POINT client = {0, 0};
  ClientToScreen(main->window, &client);
  const int top = w.top + GetSystemMetrics(SM_CYFRAME), bottom = client.y - GetSystemMetrics(SM_CYMENU);
  const int right = w.right - GetSystemMetrics(SM_CXFRAME), left = right - 4 * GetSystemMetrics(SM_CXSIZE);
  ASSERT_GT(bottom - top, 8) << "a caption above the menu bar";
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("main_window_caption.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  auto black = [&](int x, int y) {
    const COLORREF c = shot.Pixel(x, y);
    return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 120;
  };
  struct Glyph {
    int x0, y0 = INT_MAX, x1, y1 = -1, pixels = 0;
  };
  std::vector<Glyph> glyphs;
  for (int x = left; x < right; ++x) {
    Glyph column{x};
    column.x1 = x;
    for (int y = top; y < bottom; ++y)
      if (black(x, y)) column.y0 = std::min(column.y0, y), column.y1 = std::max(column.y1, y), ++column.pixels;
    if (column.pixels == 0) continue;
    if (!glyphs.empty() && glyphs.back().x1 == x - 1) {
      Glyph& g = glyphs.back();
      g.x1 = x, g.y0 = std::min(g.y0, column.y0), g.y1 = std::max(g.y1, column.y1), g.pixels += column.pixels;
    } else {
      glyphs.push_back(column);
    }
  }
  std::string found;
  for (const Glyph& g : glyphs)
    found += " [" + std::to_string(g.x1 - g.x0 + 1) + "x" + std::to_string(g.y1 - g.y0 + 1) + " at " +
             std::to_string(g.x0) + "," + std::to_string(g.y0) + "]";
  ASSERT_GE(glyphs.size(), 2u) << "the minimise and close buttons' glyphs:" << found;
  const Glyph &minimise = glyphs.front(), &close = glyphs.back();
  EXPECT_LE((minimise.y1 - minimise.y0 + 1) * 2, minimise.x1 - minimise.x0 + 1) << "minimise: a flat bar" << found;
  EXPECT_GT(minimise.y0, (top + bottom) / 2) << "minimise: the bar at the bottom" << found;
  auto ink_around = [&](int cx, int cy) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (black(cx + dx, cy + dy)) return true;
    return false;
  };
  EXPECT_TRUE(ink_around(close.x0 + 1, close.y0 + 1) && ink_around(close.x1 - 1, close.y0 + 1) &&
              ink_around(close.x0 + 1, close.y1 - 1) && ink_around(close.x1 - 1, close.y1 - 1))
      << "close: a cross to all four corners" << found;
  int mirrored = 0;
  for (int y = close.y0; y <= close.y1; ++y)
    for (int x = close.x0; x <= close.x1; ++x) mirrored += black(x, y) && black(close.x0 + close.x1 - x, y);
  EXPECT_GE(mirrored * 10, close.pixels * 8) << "close: symmetric about its middle" << found;
}

TEST_F(MainWindowTest, SettingsSavedAtTheEndAndFactoryDefaults) {
  AppContext.SetUtc(true);
  AppContext.SetTimeFormat(2);
  // Stored rubbish first: a time format of 7 comes back as 0 after the save.
  RunProgram("reg add HKCU\\Software\\Corvalen\\Halvex\\UI\\MainWindow /v TimeFormat /t REG_DWORD /d 7 /f");
  main->LoadSettings();
  EXPECT_EQ(AppContext.time_format, 0u);
  EXPECT_FALSE(AppContext.utc) << "not stored: the default";
  AppContext.SetUtc(true);
  main->rtp.Port = 6000;
  main->RestoreFactoryDefaults();
  EXPECT_FALSE(AppContext.utc) << "factory defaults switch UTC off";
  EXPECT_EQ(main->rtp.Port, 5000);
  EXPECT_EQ(main->rtp.Address, 0x4101C0EFu);
  EXPECT_EQ(ColorSchemeManager().current, &ColorSchemeManager().builtin);
  RECT client;
  GetClientRect(main->window, &client);
  EXPECT_EQ(client.right, 1265);
  // Closing saves: the values are in the registry once the window is gone.
  window_handle = main->window;
  DestroyWindow(main->window);
  ui::Pump(200);
  std::string saved = RunProgram("reg query HKCU\\Software\\Corvalen\\Halvex\\UI\\MainWindow");
  EXPECT_NE(saved.find("TimeFormat    REG_DWORD    0x0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("UTC    REG_DWORD    0x0"), std::string::npos) << saved;
  std::string rx = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \" /s");
  EXPECT_NE(rx.find("Placement    REG_BINARY"), std::string::npos) << rx;
  EXPECT_NE(rx.find("ColorScheme    REG_SZ    Blue (default)"), std::string::npos) << rx;
  EXPECT_NE(rx.find("PanelWidthRatio    REG_BINARY"), std::string::npos) << rx;
}

// Service > Load and Save color scheme: a file read in becomes the current scheme without
// being stored by name, the file's folder becomes the next dialog's and is stored, and the
// current scheme goes out as a file Python reads.
TEST_F(MainWindowTest, SchemeFilesLoadedAndSavedFromTheMainWindow) {
  halvex_test::TempFolder dir("schemes");
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import sys\nopen(sys.argv[1], 'w').write('[Window]\\r\\nColor=#102030\\r\\n')\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(dir / "Dusk.nvkcsc")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  SetSchemeFileDialogs(AnswerSchemeDialog, AnswerSchemeDialog);
  scheme_dialog = SchemeDialog();

  // Cancelled: nothing changes.
  main->LoadColorScheme();
  EXPECT_EQ(scheme_dialog.calls, 1);
  EXPECT_EQ(scheme_dialog.owner, main->window);
  EXPECT_EQ(ColorSchemeManager().current, &ColorSchemeManager().builtin);

  scheme_dialog.answer = dir / "Dusk.nvkcsc";
  main->LoadColorScheme();
  CtbColorScheme* loaded = ColorSchemeManager().current;
  ASSERT_NE(loaded, &ColorSchemeManager().builtin);
  EXPECT_STREQ(loaded->name, "Dusk");
  EXPECT_EQ(loaded->values[0], 0x102030u) << "[Window] Color as the file's number";
  EXPECT_TRUE(main->scheme_from_file);
  EXPECT_EQ(std::string(main->scheme_folder), dir.path());
  // On the screen: the window's faces take the file's colour. "#102030" is the number
  // 0x102030 taken as a colour value, blue in the high byte: red 0x30, green 0x20, blue
  // 0x10, which no face of the built-in scheme has.
  {
    RECT w;
    GetWindowRect(main->window, &w);
    const int enough = (w.right - w.left) * (w.bottom - w.top) / 20;
    int dusk = 0;
    for (int tries = 0; tries < 5 && dusk <= enough; ++tries) {  // a loaded machine paints late
      ui::Painted();
      halvex_test::RootScreenshot shot;
      ASSERT_EQ(shot.Take("main_window_scheme_from_file.png"), "");
      dusk = 0;
      for (int y = w.top; y < w.bottom; ++y)
        for (int x = w.left; x < w.right; ++x) dusk += shot.Pixel(x, y) == RGB(0x30, 0x20, 0x10);
    }
    EXPECT_GT(dusk, enough) << "pixels of the scheme's window colour";
  }

  scheme_dialog.answer = dir / "Copy.nvkcsc";
  main->SaveColorScheme();
  EXPECT_EQ(scheme_dialog.initial_dir, dir.path()) << "the folder of the file loaded before";
  r = halvex_test::RunPython(
      "import sys, configparser\nc = configparser.ConfigParser()\nc.optionxform = str\n"
      "c.read(sys.argv[1])\nprint(c['Window']['Color'], len(c.sections()))\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(dir / "Copy.nvkcsc")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.substr(0, 8), "#102030 ") << r.output;
  EXPECT_GT(atoi(r.output.c_str() + 8), 10) << "every section of the scheme is written: " << r.output;
  SetSchemeFileDialogs(nullptr, nullptr);

  window_handle = main->window;
  DestroyWindow(main->window);
  ui::Pump(200);
  std::string rx = RunProgram("reg query \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \" /s");
  EXPECT_EQ(rx.find("ColorScheme    REG_SZ"), std::string::npos) << "a scheme from a file is not stored by name: " << rx;
  EXPECT_NE(rx.find("ColorSchemePath    REG_SZ    " + dir.path()), std::string::npos) << rx;
  ColorSchemeManager().SelectScheme(ColorSchemeManager().builtin.name);
}

// The visible top-level window of this process with the title, owned by the owner.
HWND OwnedWindow(const char* title, HWND owner) {
  HWND w = FindWindowA(nullptr, title);
  return w != nullptr && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == owner ? w : nullptr;
}

// Options > RTP Streaming and Service > Edit color scheme, chosen with the mouse and keys,
// open their dialogs over the main window; closing them changes nothing.
TEST_F(MainWindowTest, RtpStreamingAndTheSchemeEditorOpenFromTheMenus) {
  main->ShowServiceMenu();
  HMENU bar = GetMenu(main->window);
  struct Case {
    const char* name;
    int bar_item;
    int ups;  // from the menu's end: Options ... RTP Streaming, separator, Restore factory defaults
    const char* title;
  };
  const Case cases[] = {{"RTP Streaming", 1, 2, "RTP Settings"}, {"Edit color scheme", 2, 1, "Color Scheme"}};
  const uint32_t port = main->rtp.Port, address = main->rtp.Address;
  const CtbColorScheme* scheme = ColorSchemeManager().current;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT r;
    ASSERT_TRUE(GetMenuItemRect(main->window, bar, UINT(c.bar_item), &r));
    const POINT entry = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const HWND owner = main->window;
    std::atomic<bool> seen{false};
    ui::Foreground(main->window);
    std::thread driver([&] {
      shell_test::PressAt(entry);
      Sleep(400);
      for (int i = 0; i < c.ups; ++i) shell_test::TapKey(VK_UP);
      shell_test::TapKey(VK_RETURN);
      HWND dialog = nullptr;
      for (int i = 0; i < 400 && (dialog = OwnedWindow(c.title, owner)) == nullptr; ++i) Sleep(25);
      seen = dialog != nullptr;
      if (!seen) {
        shell_test::TapKey(VK_ESCAPE);  // a menu left open would hold the window's thread
        shell_test::TapKey(VK_ESCAPE);
        return;
      }
      Sleep(300);
      halvex_test::RootScreenshot shot;
      shot.Take(std::string("main_window_") + (c.bar_item == 1 ? "rtp" : "scheme_editor") + ".png");
      PostMessageA(dialog, WM_CLOSE, 0, 0);
    });
    const bool came_and_went = ui::PumpUntil([&] { return seen && OwnedWindow(c.title, owner) == nullptr; }, 20000);
    halvex_test::Join(driver, "the driver thread");
    ASSERT_TRUE(came_and_went) << "the dialog came and went";
  }
  EXPECT_EQ(main->rtp.Port, port);
  EXPECT_EQ(main->rtp.Address, address);
  EXPECT_EQ(ColorSchemeManager().current, scheme);
}

}  // namespace
