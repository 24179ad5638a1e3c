// The main window's first screen in each language that comes with the program: every text
// that a label, button or list draws with an ellipsis for what does not fit is measured in
// its own font against the room it is given. The program's DrawText calls are watched
// through this test program's import table, so every control is seen as it paints.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "displays/threshold_window.h"
#include "panels/channel_panel.h"
#include "panels/rtp_settings_window.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "receiver/activity_exclusions_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "shell/about.h"
#include "shell/language_window.h"
#include "shell/shortcuts_window.h"
#include "services/app_context.h"
#include "shell/main_window.h"
#include "services/shortcuts.h"
#include "services/translation.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/skip.h"
#include "window_support.h"
#include "support/test_watch.h"

namespace {

using DrawTextAFn = int(WINAPI*)(HDC, LPCSTR, int, LPRECT, UINT);
DrawTextAFn real_draw_text = nullptr;

// The menu texts of the bar and of its menus, by position; separators give "".
std::vector<std::string> MenuTexts(HWND window) {
  std::vector<std::string> texts;
  HMENU bar = GetMenu(window);
  for (int i = 0; i < GetMenuItemCount(bar); ++i) {
    char text[256] = {};
    GetMenuStringA(bar, UINT(i), text, sizeof text, MF_BYPOSITION);
    texts.push_back(text);
    HMENU sub = GetSubMenu(bar, i);
    for (int j = 0; sub != nullptr && j < GetMenuItemCount(sub); ++j) {
      char item[256] = {};
      GetMenuStringA(sub, UINT(j), item, sizeof item, MF_BYPOSITION);
      texts.push_back(std::string("  ") + item);
    }
  }
  return texts;
}

struct Drawing {
  std::set<std::string> texts;                  // every text drawn
  std::map<std::string, std::string> cut;       // text -> "needs N pixels, has M"
};
Drawing drawing;

int WINAPI WatchedDrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
  if (text != nullptr && rect != nullptr && !(format & DT_CALCRECT)) {
    const std::string s = count < 0 ? std::string(text) : std::string(text, size_t(count));
    drawing.texts.insert(s);
    if ((format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) && !s.empty()) {
      RECT need = {0, 0, 0, 0};
      real_draw_text(dc, s.c_str(), -1, &need, (format & (DT_NOPREFIX | DT_EXPANDTABS)) | DT_SINGLELINE | DT_CALCRECT);
      const int room = rect->right - rect->left;
      if (need.right - need.left > room)
        drawing.cut[s] = "needs " + std::to_string(need.right - need.left) + " pixels, has " + std::to_string(room);
    }
  }
  return real_draw_text(dc, text, count, rect, format);
}

// Points this program's import of user32's DrawTextA at the watcher.
bool WatchDrawText() {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "DrawTextA"));
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), "user32.dll") != 0) continue;
    for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function != 0; ++t) {
      if (reinterpret_cast<void*>(t->u1.Function) != target) continue;
      DWORD old = 0;
      VirtualProtect(&t->u1.Function, sizeof(t->u1.Function), PAGE_READWRITE, &old);
      real_draw_text = reinterpret_cast<DrawTextAFn>(target);
      t->u1.Function = reinterpret_cast<ULONG_PTR>(&WatchedDrawTextA);
      VirtualProtect(&t->u1.Function, sizeof(t->u1.Function), old, &old);
      return true;
    }
  }
  return false;
}

// The texts of some numbers as Python reads them from the language file (cp1252, as the
// program's code page has them), one per line.
std::map<int, std::string> TextsFromFile(const char* language, const std::vector<int>& numbers) {
  std::string list;
  for (int n : numbers) list += std::to_string(n) + " ";
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import re, sys\n"
      "texts = {}\n"
      "for line in re.split(r'[\\r\\n]', open(sys.argv[1], 'rb').read().decode('utf-16')):\n"
      "    if '=' in line:\n"
      "        n, t = line.split('=', 1)\n"
      "        texts[int(n)] = t\n"
      "for n in sys.argv[2:]:\n"
      "    sys.stdout.buffer.write(('%s=%s\\n' % (n, texts[int(n)])).encode('cp1252'))\n",
      halvex_test::ShellQuote(std::string(HALVEX_SOURCE_DIR "/app/defs/Language-") + language + ".lng") + " " + list);
  std::map<int, std::string> out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[atoi(line.c_str())] = line.substr(eq + 1);
  }
  return out;
}

int CALLBACK CountFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  ++*reinterpret_cast<int*>(found);
  return 0;
}

// Arial, or Liberation Sans with its metrics, for which the labels are laid out.
bool HasArialMetrics() {
  HDC dc = GetDC(nullptr);
  int found = 0;
  for (const char* face : {"Arial", "Liberation Sans"}) {
    LOGFONTA lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    strcpy(lf.lfFaceName, face);
    EnumFontFamiliesExA(dc, &lf, CountFace, reinterpret_cast<LPARAM>(&found), 0);
  }
  ReleaseDC(nullptr, dc);
  return found > 0;
}

class FirstScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppContext.Init();
    ASSERT_EQ(LoadReceiverApi(), 0);
    ASSERT_TRUE(WatchDrawText()) << "this program imports DrawTextA from user32";
  }
  void SetUp() override {
    if (!HasArialMetrics())
      HALVEX_SKIP_MISSING_TOOL("no face with Arial's metrics (Arial or Liberation Sans): scripts/setup.sh installs "
                               "fonts-liberation");
    halvex_test::RunProgram("reg delete HKCU\\Software\\Corvalen /f");
  }
  void TearDown() override {
    ClearTranslationTable();
    InitShortcutActions();
    halvex_test::RunProgram("reg delete HKCU\\Software\\Corvalen /f");
  }

  std::vector<std::string> menus;

  void OtherPages(const std::string& language);

  // Makes the main window over the demo receiver in the loaded language, paints all of
  // it, keeps the picture and closes it again.
  void PaintFirstScreen(const std::string& picture) {
    InitShortcutActions();
    CtbReceiver receiver;
    ASSERT_TRUE(receiver.Open(nullptr));
    auto* main = new CMainWnd(&receiver);
    HWND window = main->window;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    ui::Pump(1500);
    drawing = Drawing();
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ui::Pump(800);
    halvex_test::RootScreenshot shot;
    EXPECT_EQ(shot.Take(picture), "");
    menus = MenuTexts(window);
    DestroyWindow(window);
    ui::Pump(200);
    receiver.Close();
  }
};

TEST_F(FirstScreenTest, NoTextIsCutInEnglishOrGermanAndTheMenusFollowTheLanguage) {
  struct Case {
    const char* language;  // null: the built-in English texts
    const char* picture;
  };
  const Case cases[] = {{nullptr, "first_screen_english.png"}, {"Deutsch", "first_screen_deutsch.png"}};
  // Texts of the status row, the range panels' tool rows and the channel panels' header
  // rows, all on the first screen.
  const std::vector<int> shown = {180, 181, 182, 183, 184, 200, 201, 202, 300, 301};
  // The menus: File (Exit), Options (Time, Keyboard shortcuts, Color Scheme, Languages, RTP
  // Streaming, Restore factory defaults) and Help (Contents, About), with their separators.
  const std::vector<int> menu_numbers = {50, 67, 68, 74, 80, 92, 96, 97, 98, 116, 117, 119};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "English");
    ClearTranslationTable();
    const std::string defs = halvex_test::WindowsPath(HALVEX_SOURCE_DIR "/app/defs") + "\\";
    if (c.language != nullptr) LoadLanguageFileFrom(defs.c_str(), c.language);
    // The program's Defs folder as it comes: the languages found there decide the menu.
    std::vector<std::string> languages;
    ListLanguagesIn(defs.c_str(), &languages);
    AppContext.more_than_one_language = languages.size() >= 2;
    PaintFirstScreen(c.picture);
    EXPECT_GT(drawing.texts.size(), 20u) << "the first screen was painted";
    for (const auto& [text, why] : drawing.cut) ADD_FAILURE() << "\"" << text << "\" is cut: it " << why;
    if (c.language != nullptr) {
      const std::map<int, std::string> expected = TextsFromFile(c.language, shown);
      ASSERT_EQ(expected.size(), shown.size()) << "Python read the file";
      for (const auto& [number, text] : expected)
        EXPECT_EQ(drawing.texts.count(text), 1u) << number << " \"" << text << "\" is drawn";
      // The Languages entry is there: the folder holds a second language.
      std::map<int, std::string> m = TextsFromFile(c.language, menu_numbers);
      ASSERT_EQ(m.size(), menu_numbers.size());
      const std::vector<std::string> expected_menus = {
          m[50], "  " + m[67], m[68], "  " + m[74], "  " + m[80], "  ", "  " + m[92], "  " + m[96], "  ",
          "  " + m[97], "  ", "  " + m[98], m[116], "  " + m[117], "  ", "  " + m[119]};
      EXPECT_EQ(menus, expected_menus);
    }
    printf("%s: %zu texts drawn, %zu cut\n", c.language ? c.language : "English", drawing.texts.size(),
           drawing.cut.size());
  }
}

// Paints the whole window again and gives what was cut on the way.
std::map<std::string, std::string> CutWhenPainted(HWND window, int settle_ms = 600) {
  ui::Pump(settle_ms);
  drawing = Drawing();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ui::Pump(400);
  return drawing.cut;
}

// Beyond the first screen: the other display modes of both ranges, and every page of an
// expanded channel of each range with its recorder and the recorder's options.
TEST_F(FirstScreenTest, NoTextIsCutOnTheOtherPagesOfTheMainWindow) {
  for (const char* language : {static_cast<const char*>(nullptr), "Deutsch"}) {
    SCOPED_TRACE(language ? language : "English");
    ClearTranslationTable();
    if (language != nullptr)
      LoadLanguageFileFrom((halvex_test::WindowsPath(HALVEX_SOURCE_DIR "/app/defs") + "\\").c_str(), language);
    OtherPages(language ? "deutsch" : "english");
  }
}

void FirstScreenTest::OtherPages(const std::string& language) {
  InitShortcutActions();
  CtbReceiver receiver;
  ASSERT_TRUE(receiver.Open(nullptr));
  auto* main = new CMainWnd(&receiver);
  HWND window = main->window;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  ui::Pump(1500);
  std::map<std::string, std::string> cut;
  auto look = [&](const std::string& where, const char* picture) {
    for (const auto& [text, why] : CutWhenPainted(window)) cut["\"" + text + "\" (" + where + ")"] = why;
    if (picture != nullptr) {
      halvex_test::RootScreenshot shot;
      EXPECT_EQ(shot.Take(picture), "");
    }
  };
  CtbReceiverPanel* panel = main->receiver_panel;
  ASSERT_NE(panel, nullptr);
  for (int mode : {1, 2}) {
    panel->AmPanel->SetDisplayMode(mode);
    panel->FmPanel->SetDisplayMode(mode);
    look("display mode " + std::to_string(mode), (language + (mode == 1 ? "_waterfalls.png" : "_activity.png")).c_str());
  }
  for (CtbRangePanel* range : {panel->AmPanel, panel->FmPanel}) {
    ASSERT_FALSE(range->ChannelPanels.empty());
    CtbChannelPanel* channel = range->ChannelPanels[0];
    channel->SetExpanded(true);
    const char* names[4] = {"spectrum page", "waterfall page", "audio page", "settings page"};
    CtbButton* tabs[4] = {channel->SpectrumTabButton, channel->WaterfallTabButton, channel->AudioTabButton,
                          channel->SettingsTabButton};
    for (int i = 0; i < 4; ++i) {
      tabs[i]->SetChecked(1, true);
      look(names[i], range == panel->AmPanel && i == 3 ? (language + "_channel_settings.png").c_str() : nullptr);
    }
    tabs[0]->SetChecked(1, true);
    channel->RecButton->SetChecked(1, true);
    look("recorder", nullptr);
    ASSERT_NE(channel->RecorderPanel, nullptr);
    channel->RecorderPanel->OptionsButton->SetChecked(1, true);
    ui::Pump(1500);  // the options area slides open
    look("recorder options", range == panel->AmPanel ? (language + "_recorder_options.png").c_str() : nullptr);
    channel->RecorderPanel->OptionsButton->SetChecked(0, true);
    channel->RecButton->SetChecked(0, true);
    channel->SetExpanded(false);
  }
  for (const auto& [text, why] : cut) ADD_FAILURE() << text << " is cut: it " << why;
  DestroyWindow(window);
  ui::Pump(200);
  receiver.Close();
}

struct DialogSearch {
  HWND main, found;
};

BOOL CALLBACK FindDialog(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<DialogSearch*>(p);
  if (w != s->main && IsWindowVisible(w) && (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// Runs a modal window of this thread, paints it whole once it shows, closes it, and gives
// what its painting cut.
std::map<std::string, std::string> CutInDialog(HWND main, const char* picture, const std::function<void()>& open) {
  drawing = Drawing();
  const DWORD ui_thread = GetCurrentThreadId();
  std::thread closer([main, ui_thread, picture] {
    for (int i = 0; i < 400; ++i) {
      DialogSearch s{main, nullptr};
      EnumThreadWindows(ui_thread, FindDialog, reinterpret_cast<LPARAM>(&s));
      if (s.found != nullptr) {
        Sleep(800);
        RedrawWindow(s.found, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        Sleep(600);
        halvex_test::RootScreenshot shot;
        (void)shot.Take(picture);
        PostMessageA(s.found, WM_CLOSE, 0, 0);
        return;
      }
      Sleep(25);
    }
  });
  open();
  halvex_test::Join(closer, "the closer thread");
  ui::Pump(200);
  return drawing.cut;
}

// The windows the main window and its panels open: every text of each drawn in its room.
TEST_F(FirstScreenTest, NoTextIsCutInTheDialogs) {
  for (const char* language : {static_cast<const char*>(nullptr), "Deutsch"}) {
    SCOPED_TRACE(language ? language : "English");
    const std::string prefix = language ? "deutsch_" : "english_";
    ClearTranslationTable();
    if (language != nullptr)
      LoadLanguageFileFrom((halvex_test::WindowsPath(HALVEX_SOURCE_DIR "/app/defs") + "\\").c_str(), language);
    InitShortcutActions();
    CtbReceiver receiver;
    ASSERT_TRUE(receiver.Open(nullptr));
    auto* main = new CMainWnd(&receiver);
    HWND window = main->window;
    ShowWindow(window, SW_SHOW);
    ui::Pump(1500);
    CtbRangePanel* range = main->receiver_panel->AmPanel;
    struct Dialog {
      const char* name;
      std::function<void()> open;
    };
    const Dialog dialogs[] = {
        {"threshold", [&] { CtbThresholdWindow::ShowModal(range); }},
        {"rtp_settings", [&] {
           CtbRTPSettings record;
           CtbRTPSettingsWindow::ShowModal(window, record);
         }},
        {"exclusions", [&] {
           auto* w = new CtbActivityExclusionsWindow(&range->Range->Activity().Exclusions(), main);
           w->ShowModal();
           delete w;
         }},
        {"exclusion_edit", [&] {
           ActivityExclusion record = {1, 990000, 1010000, L"Ortssender"};
           CtbActivityExclusionEditWindow::ShowModal(main, &record, "New", range->Range);
         }},
        {"shortcuts", [&] { ShowShortcutsWindow(main); }},
        {"languages", [&] { ShowLanguageWindow(main); }},
        {"about", [&] { ShowAboutWindow(main); }},
    };
    for (const Dialog& d : dialogs) {
      for (const auto& [text, why] : CutInDialog(window, (prefix + d.name + ".png").c_str(), d.open))
        ADD_FAILURE() << "\"" << text << "\" (" << d.name << ") is cut: it " << why;
    }
    DestroyWindow(window);
    ui::Pump(200);
    receiver.Close();
  }
}

}  // namespace
