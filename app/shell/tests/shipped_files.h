// What a program folder brings with it, met as the operator meets it in the running
// Halvex.exe: each colour scheme of its Defs folder chosen from Options > Color Scheme, each
// waterfall palette chosen in the AM range's palette list, the language list and the help
// file. Expected colours come from the files as Python reads them (app/defs/tests).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "program_support.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/screenshot.h"

namespace shipped {

using program_test::Running;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

inline halvex_test::NativeResult Checker(const std::string& mode, const std::string& windows_path) {
  return halvex_test::RunNative("/usr/bin/python3 " + halvex_test::ShellQuote(HALVEX_DEFS_CHECK) + " " + mode +
                                " " + halvex_test::ShellQuote(halvex_test::UnixPath(windows_path)));
}

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::string ShotName(const std::string& prefix, std::string what) {
  for (char& c : what)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return prefix + "_" + what + ".png";
}

struct SchemeColours {
  std::string name;
  COLORREF window = 0;     // [Window] Color
  COLORREF spectrum = 0;   // [WidebandSpectrum] Color
  COLORREF waterfall = 0;  // [WidebandWaterfall] Color
  COLORREF button = 0;            // [Button] Color
  COLORREF button_disabled = 0;   // [Button] TextColorDisabled
  COLORREF window_text = 0;       // [Window] TextColor
  COLORREF splitter = 0;          // [Splitter] Color
  COLORREF edit = 0;              // [Edit] Color
};

// The scheme files of a Defs folder with their window, wideband display and button colours,
// as configparser reads them.
inline std::vector<SchemeColours> SchemesOf(const std::string& defs) {
  std::vector<SchemeColours> out;
  const halvex_test::NativeResult py = Checker("colours", defs);
  EXPECT_EQ(py.exit_code, 0) << py.output;
  for (const std::string& line : Lines(py.output)) {
    std::vector<size_t> tabs;
    for (size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', at + 1)) tabs.push_back(at);
    if (tabs.size() < 8) continue;
    const auto colour = [&](size_t at) {
      return COLORREF(strtoul(line.substr(at + 1, 8).c_str(), nullptr, 16)) & 0xFFFFFF;
    };
    out.push_back({line.substr(0, tabs[0]), colour(tabs[0]), colour(tabs[1]), colour(tabs[2]), colour(tabs[3]),
                   colour(tabs[4]), colour(tabs[5]), colour(tabs[6]),
                   colour(tabs[7])});
  }
  return out;
}

struct DisplaySearch {
  std::vector<HWND> all;
  std::vector<bool> spectrum;  // of each: a spectrum display, else a waterfall
};

inline BOOL CALLBACK CollectDisplay(HWND w, LPARAM p) {
  auto* found = reinterpret_cast<DisplaySearch*>(p);
  char name[64] = "";
  GetClassNameA(w, name, sizeof name);
  const bool spectrum = strcmp(name, "__SPECTRUM__") == 0;
  if (IsWindowVisible(w) && (spectrum || strcmp(name, "__WATERFALL__") == 0)) {
    found->all.push_back(w);
    found->spectrum.push_back(spectrum);
  }
  return TRUE;
}

// The spectrum displays and waterfalls shown in the main window.
inline DisplaySearch ShownDisplays(HWND main) {
  DisplaySearch found;
  EnumChildWindows(main, CollectDisplay, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Pixels of `colour` in the client area of `w`, those of the displays left out: a display
// takes its own section's colour, which may be another scheme's window colour.
inline int CountOutsideDisplays(const halvex_test::RootScreenshot& shot, HWND w, const std::vector<HWND>& displays,
                                COLORREF colour) {
  RECT client;
  GetClientRect(w, &client);
  POINT origin = {0, 0};
  ClientToScreen(w, &origin);
  std::vector<RECT> skip;
  for (HWND d : displays) {
    RECT r;
    GetWindowRect(d, &r);
    skip.push_back(r);
  }
  int n = 0;
  for (int y = origin.y; y < origin.y + client.bottom; ++y)
    for (int x = origin.x; x < origin.x + client.right; ++x) {
      const POINT pt = {x, y};
      if (std::any_of(skip.begin(), skip.end(), [&](const RECT& r) { return PtInRect(&r, pt) != FALSE; })) continue;
      if (shot.Pixel(x, y) == colour) ++n;
    }
  return n;
}

// Where a spectrum display or waterfall shows its ground colour: in the margin above the
// plot, two rows inside the 5-pixel frame, a quarter of the way across, clear of the
// scale's top label at the left and of the cursor readout centred above the plot.
inline POINT DisplayGround(HWND display) {
  RECT r;
  GetWindowRect(display, &r);
  return {r.left + (r.right - r.left) / 4, r.top + 5 + 2};
}

// F10 takes the menu bar at "File", Right goes to "Options" and Down opens it at its
// first item; `downs` more Downs walk its items, separators skipped.
inline bool OpenOptionsAt(const Running& program, HWND main, int downs) {
  SetForegroundWindow(main);
  Sleep(150);
  shell_test::TapKey(VK_F10);
  shell_test::TapKey(VK_RIGHT);
  shell_test::TapKey(VK_DOWN);
  if (!program_test::WaitForMenus(program, 1)) return false;
  for (int i = 0; i < downs; ++i) shell_test::TapKey(VK_DOWN);
  return true;
}

// Every scheme of the folder's Defs, chosen in turn from Options > Color Scheme (its list
// sorted with the built-in "Blue (default)"), takes the whole window: the status row's
// middle, most of what was drawn in the previous window colour outside the displays, and
// the ground of each range panel's wideband spectrum or waterfall.
inline void ChooseEachScheme(const Running& program, HWND main, const std::string& folder, const std::string& shots) {
  std::vector<SchemeColours> schemes = SchemesOf(folder + "Defs\\");
  ASSERT_GE(schemes.size(), 4u) << "scheme files in " << folder << "Defs";
  std::vector<SchemeColours> menu = schemes;
  menu.push_back({"Blue (default)", RGB(7, 7, 52)});
  std::sort(menu.begin(), menu.end(), [](const SchemeColours& a, const SchemeColours& b) {
    return Lower(a.name) < Lower(b.name);
  });
  RECT client;
  GetClientRect(main, &client);
  POINT status = {client.right / 2, client.bottom - 2};
  ClientToScreen(main, &status);
  const DisplaySearch displays = ShownDisplays(main);
  ASSERT_EQ(displays.all.size(), 2u) << "the wideband spectrum or waterfall of each range panel";
  COLORREF previous = RGB(7, 7, 52);
  halvex_test::RootScreenshot first;
  ASSERT_EQ(first.Take(ShotName(shots, "scheme_start")), "");
  int previous_count = CountOutsideDisplays(first, main, displays.all, previous);
  ASSERT_GT(previous_count, 10000) << "the built-in scheme's window colour at the start";
  // The schemes in file order, each found at its place in the sorted menu.
  for (const SchemeColours& s : schemes) {
    SCOPED_TRACE(s.name);
    const int index = int(std::find_if(menu.begin(), menu.end(), [&](const SchemeColours& m) {
                            return m.name == s.name;
                          }) - menu.begin());
    ASSERT_TRUE(OpenOptionsAt(program, main, 2)) << "Options open at Color Scheme";
    shell_test::TapKey(VK_RIGHT);
    ASSERT_TRUE(program_test::WaitForMenus(program, 2)) << "the scheme list open";
    for (int i = 0; i < index; ++i) shell_test::TapKey(VK_DOWN);
    shell_test::TapKey(VK_RETURN);
    ASSERT_TRUE(program_test::WaitForMenus(program, 0));
    halvex_test::RootScreenshot after;
    int now = 0, left = previous_count, grounds = 0;
    const int shown = int(displays.all.size());
    const auto ground = [&](size_t k) { return displays.spectrum[k] ? s.spectrum : s.waterfall; };
    for (int i = 0; i < 5 && (left >= previous_count / 20 || grounds < shown); ++i) {
      Sleep(300);
      ASSERT_EQ(after.Take(ShotName(shots, "scheme_" + s.name)), "");
      now = CountOutsideDisplays(after, main, displays.all, s.window);
      left = CountOutsideDisplays(after, main, displays.all, previous);
      grounds = 0;
      for (size_t k = 0; k < displays.all.size(); ++k) {
        const POINT g = DisplayGround(displays.all[k]);
        grounds += after.Pixel(g.x, g.y) == ground(k);
      }
    }
    EXPECT_EQ(after.Pixel(status.x, status.y), s.window) << "the status row in [Window] Color";
    for (size_t k = 0; k < displays.all.size(); ++k) {
      const POINT g = DisplayGround(displays.all[k]);
      EXPECT_EQ(after.Pixel(g.x, g.y), ground(k))
          << "the display at (" << g.x << ", " << g.y << ") in [Wideband"
          << (displays.spectrum[k] ? "Spectrum" : "Waterfall") << "] Color";
    }
    EXPECT_LT(left, previous_count / 20) << "little of the previous window colour is left";
    EXPECT_GT(now, previous_count / 2) << "the scheme's window colour where the previous one was";
    printf("%s: %d pixels of its window colour, %d of the previous one left\n", s.name.c_str(), now, left);
    previous = s.window;
    previous_count = now;
  }
}

struct Palette {
  std::string name;
  std::vector<COLORREF> entries;  // 256, lowest level first
};

// The palettes the combo must list: the built-in "Gray" and every file of the folder's
// Defs as Python reads it, in ascending order of names without regard to case.
inline std::vector<Palette> PalettesOf(const std::string& defs) {
  std::vector<Palette> out;
  Palette gray{"Gray", {}};
  for (int i = 0; i < 256; ++i) gray.entries.push_back(RGB(i, i, i));
  out.push_back(gray);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((defs + "*.pal").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string file = data.cFileName;
    Palette p{file.substr(0, file.rfind('.')), {}};
    const halvex_test::NativeResult py = Checker("pal", defs + file);
    EXPECT_EQ(py.exit_code, 0) << py.output;
    for (const std::string& line : Lines(py.output)) {
      int r = 0, g = 0, b = 0;
      if (sscanf(line.c_str(), "%d %d %d", &r, &g, &b) == 3) p.entries.push_back(RGB(r, g, b));
    }
    EXPECT_EQ(p.entries.size(), 256u) << file;
    if (p.entries.size() == 256) out.push_back(p);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(out.begin(), out.end(), [](const Palette& a, const Palette& b) { return Lower(a.name) < Lower(b.name); });
  return out;
}

struct ChildSearch {
  std::vector<HWND> found;
};

inline BOOL CALLBACK CollectChild(HWND w, LPARAM p) {
  reinterpret_cast<ChildSearch*>(p)->found.push_back(w);
  return TRUE;
}

inline RECT ScreenRect(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

// The visible direct children of a window.
inline std::vector<HWND> ShownChildren(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c)) out.push_back(c);
  return out;
}

// The left one of the receiver panel's two range panels (the AM range).
inline HWND AmRangePanel(HWND main) {
  HWND best = nullptr;
  HWND panel = GetWindow(main, GW_CHILD);
  for (HWND c : ShownChildren(panel)) {
    const RECT r = ScreenRect(c);
    if (r.bottom - r.top > 300 && (best == nullptr || r.left < ScreenRect(best).left)) best = c;
  }
  return best;
}

// Where the waterfall's palette strip shows `p`: five pixels wide up the plot's left edge,
// from 6 to 2 pixels left of it, its rows bottom-up the entries round(k x 255 / (rows - 1)).
// Inside the display's frame (of width f) the plot begins the width of "-180" plus 15 in,
// a text line plus 2 below the top, and ends a text line plus 2 above the bottom, less the
// scroll bar's 13 pixels and a gap when it shows. The frame width and the bar are the two
// things not known from outside: each is tried.
struct Strip {
  int x = 0, bottom = 0, rows = 0;
  bool found = false;
  std::string where;
};

inline bool StripShows(const halvex_test::RootScreenshot& shot, int x, int bottom, int rows, const Palette& p) {
  for (int k = 0; k < rows; ++k)
    if (shot.Pixel(x, bottom - k) != p.entries[size_t(int(k * 255.0 / (rows - 1) + 0.5))]) return false;
  return true;
}

inline Strip FindStrip(const halvex_test::RootScreenshot& shot, HWND waterfall, const Palette& p) {
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE s = {0, 0};
  GetTextExtentPoint32A(dc, "-180", 4, &s);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  const RECT r = ScreenRect(waterfall);
  Strip found;
  char where[160];
  snprintf(where, sizeof where, "waterfall (%ld, %ld)-(%ld, %ld), \"-180\" %ld x %ld", r.left, r.top, r.right,
           r.bottom, s.cx, s.cy);
  found.where = where;
  for (int frame = 0; frame <= 8 && !found.found; ++frame)
    for (int bar : {0, 14}) {
      const int x = r.left + frame + s.cx + 15 - 4;
      const int bottom = r.bottom - frame - s.cy - 2 - bar - 1;
      const int rows = (r.bottom - r.top) - 2 * frame - 2 * s.cy - 4 - bar;
      if (rows > 16 && StripShows(shot, x, bottom, rows, p)) {
        found = {x, bottom, rows, true, where};
        break;
      }
    }
  return found;
}

struct TopLevels {
  DWORD pid;
  std::vector<HWND> shown;
};

inline BOOL CALLBACK CollectTopLevel(HWND w, LPARAM p) {
  auto* t = reinterpret_cast<TopLevels*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == t->pid && IsWindowVisible(w)) t->shown.push_back(w);
  return TRUE;
}

// The visible top-level windows of the program.
inline std::vector<HWND> ShownTopLevels(const Running& program) {
  TopLevels t{program.pi.dwProcessId, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&t));
  return t.shown;
}

// A top-level window of the program shown since `before` was taken (a drop-down list).
inline HWND WaitForNewTopLevel(const Running& program, const std::vector<HWND>& before, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 25) {
    for (HWND w : ShownTopLevels(program))
      if (std::find(before.begin(), before.end(), w) == before.end()) return w;
    Sleep(25);
  }
  return nullptr;
}

// The AM range shows its waterfall (stored before the start: "SpectrumMode" 1).
inline void ShowWaterfallAtStart() {
  halvex_test::RunProgram(
      "reg add \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \\AM\" /v SpectrumMode /t REG_DWORD /d 1 /f");
}

// Every palette chosen in the AM waterfall's palette combo by the real mouse and keys:
// a press on its text opens its list, Home goes to the first entry, Down steps, Return
// takes it. The strip beside the plot then shows the palette's entries, row by row.
inline void ChooseEachPalette(const Running& program, HWND main, const std::string& folder, const std::string& shots) {
  const std::vector<Palette> palettes = PalettesOf(folder + "Defs\\");
  ASSERT_GE(palettes.size(), 7u) << "Gray and the palette files of " << folder << "Defs";
  HWND range = AmRangePanel(main);
  ASSERT_NE(range, nullptr) << "the AM range panel";
  // The palette combo: 71 x 19, the only one of that size in the range's tool row; the
  // waterfall below it, 3 pixels under the tool row.
  HWND combo = nullptr, waterfall = nullptr;
  for (HWND c : ShownChildren(range)) {
    RECT cr;
    GetClientRect(c, &cr);
    if (cr.right == 71 && cr.bottom == 19) combo = c;
  }
  ASSERT_NE(combo, nullptr) << "the palette combo of the AM range";
  const RECT cb = ScreenRect(combo);
  for (HWND c : ShownChildren(range)) {
    const RECT r = ScreenRect(c);
    if (r.right - r.left > 400 && r.top >= cb.bottom && r.top <= cb.bottom + 8) waterfall = c;
  }
  ASSERT_NE(waterfall, nullptr) << "the AM waterfall under its tool row";

  halvex_test::RootScreenshot start;
  ASSERT_EQ(start.Take(ShotName(shots, "palette_start")), "");
  const auto gray = std::find_if(palettes.begin(), palettes.end(), [](const Palette& p) { return p.name == "Gray"; });
  const Strip at_start = FindStrip(start, waterfall, *gray);
  ASSERT_TRUE(at_start.found) << "the strip shows Gray, the default, at the start: " << at_start.where;

  for (size_t index = 0; index < palettes.size(); ++index) {
    const Palette& p = palettes[index];
    SCOPED_TRACE(p.name);
    SetForegroundWindow(main);
    Sleep(100);
    const std::vector<HWND> before = ShownTopLevels(program);
    ui::MouseTo((cb.left + cb.right) / 2, (cb.top + cb.bottom) / 2);
    Sleep(100);
    ui::Button(true, true);
    Sleep(60);
    ui::Button(true, false);
    HWND list = WaitForNewTopLevel(program, before, 8000);
    ASSERT_NE(list, nullptr) << "a press on the combo's text opens its list";
    Sleep(300);
    shell_test::TapKey(VK_HOME);
    for (size_t i = 0; i < index; ++i) shell_test::TapKey(VK_DOWN);
    shell_test::TapKey(VK_RETURN);
    for (int i = 0; i < 200 && IsWindow(list) && IsWindowVisible(list); ++i) Sleep(25);
    EXPECT_FALSE(IsWindow(list) && IsWindowVisible(list)) << "Return closes the list";
    halvex_test::RootScreenshot shot;
    bool shown = false;
    for (int i = 0; i < 5 && !shown; ++i) {
      Sleep(400);
      ASSERT_EQ(shot.Take(ShotName(shots, "palette_" + p.name)), "");
      shown = StripShows(shot, at_start.x, at_start.bottom, at_start.rows, p);
    }
    EXPECT_TRUE(shown) << "entry " << index << " of the sorted list recolours the strip with " << p.name;
  }
}

// Options > Languages, there only when Defs holds a second language, opens the window.
inline void LanguagesOffered(const Running& program, HWND main) {
  ASSERT_TRUE(OpenOptionsAt(program, main, 3)) << "Options open at the item after Color Scheme";
  shell_test::TapKey(VK_RETURN);
  HWND languages = program_test::WaitForWindow(program, "", "Languages", 8000);
  EXPECT_NE(languages, nullptr) << "Options > Languages opens the language window";
  halvex_test::RootScreenshot shot;
  (void)shot.Take("package_languages.png");
  if (languages != nullptr) PostMessageA(languages, WM_CLOSE, 0, 0);
  HWND other = program_test::WaitForWindow(program, "", "RTP Settings", 500);
  if (other != nullptr) PostMessageA(other, WM_CLOSE, 0, 0);
  Sleep(500);
}

// Help > Contents asks HTML Help for the folder's Halvex.chm. Under Wine no HTML engine
// renders its pages, so what is checked is that the program found the file: it does not
// answer with the box for a missing help file.
inline void HelpOpens(const Running& program, HWND main) {
  SetForegroundWindow(main);
  Sleep(150);
  shell_test::TapKey(VK_F10);
  shell_test::TapKey(VK_RIGHT);
  shell_test::TapKey(VK_RIGHT);
  shell_test::TapKey(VK_DOWN);
  ASSERT_TRUE(program_test::WaitForMenus(program, 1)) << "Help open at Contents";
  shell_test::TapKey(VK_RETURN);
  HWND box = program_test::WaitForWindow(program, "#32770", "Error", 6000);
  halvex_test::RootScreenshot shot;
  (void)shot.Take("package_help_contents.png");
  if (box != nullptr) {
    const std::string text = program_test::BoxText(box);
    EXPECT_EQ(text.find("The Help file is missing."), std::string::npos) << text;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
}

}  // namespace shipped
