// The main window over the demo receiver, started on stored placements that the operator's
// own use rarely leaves: seeded by Wine's reg tool before the window is made.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "services/app_context.h"
#include "shell/main_window.h"
#include "services/shortcuts.h"
#include "shipped_files.h"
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
    // As the program's start: the data threads' repaints reach the windows through it.
    if (!AppContext.post_ring.Running()) {
      ASSERT_TRUE(AppContext.post_ring.Start());
    }
  }
  void SetUp() override { RunProgram("reg delete HKCU\\Software\\Corvalen /f"); }
  void TearDown() override {
    Close();
    ColorSchemeManager().ClearSchemes();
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

// A windowless control's box on the screen.
RECT ScreenBox(TmyControl* c) {
  RECT r = c->bounds;
  // The framework takes the box's corner through its windowless parents to the screen.
  POINT corner = {0, 0};
  c->ClientToScreen(&corner, false);
  OffsetRect(&r, corner.x - r.left, corner.y - r.top);
  return r;
}

// The colours of a rectangle of the screen, most frequent first.
std::vector<std::pair<COLORREF, int>> ColoursIn(const halvex_test::RootScreenshot& shot, const RECT& r) {
  std::map<COLORREF, int> count;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) ++count[shot.Pixel(x, y)];
  std::vector<std::pair<COLORREF, int>> out(count.begin(), count.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string Hex(COLORREF c) {
  char s[16];
  snprintf(s, sizeof s, "#%06lX", static_cast<unsigned long>(c));
  return s;
}

std::string Listed(const std::vector<std::pair<COLORREF, int>>& colours) {
  std::string s;
  for (size_t i = 0; i < colours.size() && i < 24; ++i) s += Hex(colours[i].first) + " x" + std::to_string(colours[i].second) + " ";
  return s;
}

// Each scheme of the program's Defs folder, stored as the receiver's scheme: the volume
// button of a channel that is switched off shows the scheme's button face and its speaker
// in the scheme's disabled text colour, as Python reads them from the scheme file.
TEST_F(StoredStateTest, SwitchedOffChannelsVolumeButtonTakesEachSchemesColours) {
  CtbColorSchemeManager& schemes = ColorSchemeManager();
  schemes.ClearSchemes();
  schemes.LoadSchemeFolder(AppContext.builtin_scheme_folder.c_str(), 1);
  schemes.SortSchemes();
  const std::vector<shipped::SchemeColours> files = shipped::SchemesOf(AppContext.builtin_scheme_folder.c_str());
  ASSERT_GE(files.size(), 4u) << "Python read the scheme files";
  for (const shipped::SchemeColours& file : files) {
    SCOPED_TRACE(file.name);
    RegAdd(kUiReceiver, "ColorScheme", "REG_SZ", "\"" + file.name + "\"");
    Start();
    ASSERT_NE(main, nullptr);
    CtbChannelPanel* channel = main->receiver_panel->AmPanel->ChannelPanels[0];
    ASSERT_FALSE(channel->Channel->enabled) << "channels start switched off";
    ASSERT_FALSE(channel->VolumeControl->IsEnabled());
    ui::Painted();
    halvex_test::RootScreenshot shot;
    ASSERT_EQ(shot.Take(shipped::ShotName("volume_off", file.name)), "");
    RECT face = ScreenBox(channel->VolumeControl);
    InflateRect(&face, -1, -1);  // inside the frame
    const auto colours = ColoursIn(shot, face);
    // The speaker's mask tints its full coverage to 255/256 of the colour.
    int speaker_pixels = 0;
    const auto close_to = [](COLORREF a, COLORREF b) {
      for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
      return true;
    };
    for (const auto& [colour, n] : colours)
      if (close_to(colour, file.button_disabled)) speaker_pixels += n;
    EXPECT_GE(speaker_pixels, 40) << "the speaker in [Button] TextColorDisabled " << Hex(file.button_disabled)
                                  << "; the button shows " << Listed(colours);
    // The face, shaded from [Button] Color, as the switched-off RTP button beside it: their
    // columns just inside the frame, where neither draws its speaker or its text.
    ASSERT_FALSE(channel->RtpButton->IsEnabled());
    const RECT rtp = ScreenBox(channel->RtpButton);
    ASSERT_EQ(rtp.bottom - rtp.top, face.bottom - face.top + 2) << "buttons of one height";
    bool in_colour = false;
    std::string volume_column, rtp_column;
    for (int y = face.top; y < face.bottom; ++y) {
      const COLORREF v = shot.Pixel(face.left, y), r = shot.Pixel(rtp.left + 1, y);
      volume_column += Hex(v) + " ", rtp_column += Hex(r) + " ";
      in_colour = in_colour || v == file.button;
    }
    EXPECT_EQ(volume_column, rtp_column) << "the volume button's face as the RTP button's";
    EXPECT_TRUE(in_colour) << "the face shades from [Button] Color " << Hex(file.button) << ": " << volume_column;
    Close();
  }
}


// The scheme of a name among the program's scheme files, loaded and stored as the
// receiver's scheme, with its colours as Python reads them from the file.
shipped::SchemeColours StoreScheme(const std::string& name) {
  CtbColorSchemeManager& schemes = ColorSchemeManager();
  schemes.ClearSchemes();
  schemes.LoadSchemeFolder(AppContext.builtin_scheme_folder.c_str(), 1);
  schemes.SortSchemes();
  for (const shipped::SchemeColours& s : shipped::SchemesOf(AppContext.builtin_scheme_folder.c_str()))
    if (s.name == name) {
      RegAdd(kUiReceiver, "ColorScheme", "REG_SZ", "\"" + name + "\"");
      return s;
    }
  ADD_FAILURE() << "no scheme file " << name;
  return {};
}

// A channel expanded on its settings page with its recorder, as stored: the recorder's
// options, opened with the mouse, leave the page's two groups where they are, framed and
// whole; the recorder's four check boxes stand in one column and its fields take the
// scheme's field colour.
TEST_F(StoredStateTest, RecorderOptionsLeaveTheSettingsPageInView) {
  const shipped::SchemeColours scheme = StoreScheme("Daylight");
  const std::string channel_key = kUiReceiver + "\\AM\\Channel_0";
  RegAdd(channel_key, "Enabled", "REG_DWORD", "1");  // a channel switched off takes no clicks
  RegAdd(channel_key, "Expanded", "REG_DWORD", "1");
  RegAdd(channel_key, "SpectrumMode", "REG_DWORD", "3");
  RegAdd(channel_key + "\\Recorder", "Visible", "REG_DWORD", "1");
  Start();
  ASSERT_NE(main, nullptr);
  CtbChannelPanel* channel = main->receiver_panel->AmPanel->ChannelPanels[0];
  ASSERT_TRUE(channel->Expanded && channel->View == 3 && channel->RecorderVisible) << "the stored state is shown";
  CtbRecorderPanel* recorder = channel->RecorderPanel.Made();
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(ui::PumpUntil([&] { return recorder->IsEnabled(); }, 10000)) << "the channel runs";
  SetForegroundWindow(main->window);
  ui::Painted();
  const RECT options = ScreenBox(recorder->OptionsButton);
  ui::PointerTo({(options.left + options.right) / 2, (options.top + options.bottom) / 2});
  ui::Button(true, true);
  ui::Pump(30);
  ui::Button(true, false);
  ASSERT_TRUE(ui::PumpUntil([&] { return recorder->expanded && recorder->animation_timer == 0; }, 10000))
      << "the options open";
  ui::Painted();
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("recorder_options_over_settings.png"), "");

  POINT origin = {0, 0};
  ClientToScreen(channel->window, &origin);
  // The frames of "Audio" and "Gain": rounded rectangles from 7 pixels above each group's
  // top to its bottom, the caption breaking the top line from x 20; sides and bottom whole.
  for (const RECT* group : {&channel->AudioGroupRect, &channel->GainGroupRect}) {
    RECT g = *group;
    OffsetRect(&g, origin.x, origin.y);
    const char* name = group == &channel->AudioGroupRect ? "Audio" : "Gain";
    int off = 0, seen = 0;
    for (int x = g.left + 3; x < g.right - 3; ++x, ++seen) off += shot.Pixel(x, g.bottom - 1) != scheme.window_text;
    for (int y = g.top - 7 + 3; y < g.bottom - 3; ++y, seen += 2)
      off += (shot.Pixel(g.left, y) != scheme.window_text) + (shot.Pixel(g.right - 1, y) != scheme.window_text);
    EXPECT_EQ(off, 0) << "of the " << seen << " pixels of the " << name << " frame's sides and bottom, " << off
                      << " are not in [Window] TextColor " << Hex(scheme.window_text);
  }
  RECT r;
  GetWindowRect(recorder->window, &r);
  EXPECT_GE(r.top, origin.y + channel->GainGroupRect.bottom) << "the recorder starts below the Gain group";
  // The check boxes' squares: the first pixel from the left of each box's middle row that
  // is not the recorder's body.
  std::vector<int> squares;
  for (CtbCheckBox* box : {recorder->SquelchCheck, recorder->FrequencyCheck, recorder->DateCheck,
                           recorder->ShowAbsoluteTimeCheck}) {
    const RECT b = ScreenBox(box);
    const int y = (b.top + b.bottom) / 2;
    int x = b.left - 40;
    while (x < b.right && shot.Pixel(x, y) == scheme.window) ++x;
    squares.push_back(x);
  }
  for (size_t i = 1; i < squares.size(); ++i)
    EXPECT_EQ(squares[i], squares[0]) << "check box " << i << "'s square stands where the first one's does";
  // The file name, prebuffer, if-exists and part-size fields: their last columns before the
  // frame (right of any text) in [Edit] Color.
  const std::pair<const char*, TmyComponent*> fields[] = {{"file name", recorder->FileEdit},
                                                          {"prebuffer", recorder->PrebufferEdit},
                                                          {"if exists", recorder->IfExistsCombo},
                                                          {"part size", recorder->SplitSizeEdit}};
  for (const auto& [name, field] : fields) {
    RECT f;
    GetWindowRect(field->window, &f);
    const int x = f.right - 3, y = (f.top + f.bottom) / 2;
    if (field == recorder->SplitSizeEdit || field == recorder->PrebufferEdit) {
      // A unit's field: left of its value (right-aligned) and of its unit, the first columns.
      EXPECT_EQ(Hex(shot.Pixel(f.left + 2, y)), Hex(scheme.edit)) << "the " << name << " field";
    } else {
      EXPECT_EQ(Hex(shot.Pixel(x, y)), Hex(scheme.edit)) << "the " << name << " field";
    }
  }
}

// Stored split ratios of the two ranges, the window maximised on the display: each range's
// splitter and wideband display stand where the ratio puts them. The split is (client height
// - 13) x ratio, at least 200, leaving at least 159 + 13 pixels below it; the displays start
// 31 pixels below the split (splitter 5, tool row 4 + 19 + 3) and end 4 above the bottom.
TEST_F(StoredStateTest, MaximisedRangesSplitAtTheirStoredRatios) {
  const shipped::SchemeColours scheme = StoreScheme("Daylight");
  struct Range {
    const char* key;
    double ratio;
    bool stored;
  } ranges[] = {{"AM", 0.5, true}, {"FM", 0.9, false}};  // FM as nothing is stored: 0.9
  for (const Range& range : ranges) {
    if (!range.stored) continue;
    std::string hex;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&range.ratio);
    for (size_t i = 0; i < sizeof range.ratio; ++i) {
      char two[4];
      snprintf(two, sizeof two, "%02X", bytes[i]);
      hex += two;
    }
    RegAdd(kUiReceiver + "\\" + range.key, "PanelHeightRatio", "REG_BINARY", hex);
  }
  Start();
  ASSERT_NE(main, nullptr);
  ShowWindow(main->window, SW_MAXIMIZE);
  ui::Painted();
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("maximised_split.png"), "");
  CtbRangePanel* panels[2] = {main->receiver_panel->AmPanel, main->receiver_panel->FmPanel};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(ranges[i].key);
    RECT client;
    GetClientRect(panels[i]->window, &client);
    const int h = client.bottom;
    int split = int((h - 13) * ranges[i].ratio);
    if (split < 200) split = 200;
    if ((h - 13) - split < 159) split = h - 172;
    POINT origin = {0, 0};
    ClientToScreen(panels[i]->window, &origin);
    const int x = origin.x + client.right / 2, top = origin.y + split;
    // The splitter's grip: three lines, one pixel apart, in [Splitter] Color.
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(Hex(shot.Pixel(x, top + y)), Hex(y % 2 == 0 ? scheme.splitter : scheme.window))
          << "row " << y << " of the splitter at " << split << " of " << h;
    // The spectrum display: its field's colour fills most of its rectangle, and the row
    // above it is the panel's.
    RECT shown;
    GetWindowRect(panels[i]->SpectrumDisplay->window, &shown);
    EXPECT_EQ(shown.top, top + 31) << "the display's top";
    EXPECT_EQ(shown.bottom, origin.y + h - 4) << "the display's bottom";
    int field = 0, all = 0;
    for (int y = top + 31; y < origin.y + h - 4; ++y, ++all) field += shot.Pixel(shown.right - 20, y) == scheme.spectrum;
    EXPECT_GT(field, all / 2) << "the display's field in [WidebandSpectrum] Color " << Hex(scheme.spectrum)
                              << " from the split on";
    EXPECT_EQ(Hex(shot.Pixel(shown.right - 20, top + 30)), Hex(scheme.window)) << "the row above the display";
  }
}

}  // namespace
