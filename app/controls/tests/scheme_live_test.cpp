// Live recolouring on the screen: a frame window with the themed controls takes the
// built-in scheme when it registers and a file's colours when that scheme is selected; the
// X display, read by ImageMagick, shows both.
#include <gtest/gtest.h>

#include <string>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_frame_window.h"
#include "controls/ctb_grid_panel.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"
#include "support/screenshot.h"
#include "support/skip.h"

namespace {

constexpr int kLeft = 100, kTop = 100, kWidth = 360, kHeight = 240;

// Every kind of themed control this window can hold, registered as their creators do.
struct SchemeWindow {
  CtbFrameWindow* frame;
  Tmy_Label* label;
  CtbLabel* value;
  CtbCheckBox* check;
  CtbButton* button;
  CtbScrollBar2* bar;
  CtbPanel* panel;
  CtbEdit* edit;

  SchemeWindow() {
    CtbColorSchemeManager& m = ColorSchemeManager();
    frame = new CtbFrameWindow("ctl scheme", WS_POPUP | WS_VISIBLE, 0, kLeft, kTop, kWidth,
                               kHeight, nullptr);
    label = new Tmy_Label("Plain label", frame, 20, 20, 120, 19);
    value = new CtbLabel("", frame, 20, 60, 120, 19);
    check = new CtbCheckBox(frame, "Check", 20, 100, 120);
    button = new CtbButton("OK", frame, 20, 140, 65, 19);
    bar = new CtbScrollBar2(frame);
    bar->SetBounds(kWidth - 13, 0, 13, kHeight);
    panel = new CtbPanel("", frame->Window(), 200, 20, 120, 80, WS_CHILD | WS_VISIBLE);
    edit = new CtbEdit(frame->Window(), 200, 140, 120);
    m.RegisterComponent(frame);
    m.RegisterValueLabel(value);
    m.RegisterCheckBox(check);
    m.RegisterButton(button);
    m.RegisterScrollBar2(bar);
    m.RegisterPanel(panel);
    m.RegisterEdit(edit);
    SetForegroundWindow(frame->Window());
    ui::Pump(100);
  }
  ~SchemeWindow() { delete frame; }  // its children go with it
};

struct Sample {
  const char* what;
  int x, y;  // in the frame's client area
};
const Sample kSamples[] = {
    {"window background", 5, 5},
    {"value label field", 80, 69},
    {"check box field", 26, 109},
    {"panel", 290, 90},
    {"edit field", 300, 149},
};

// Screen pixels at the samples, from a picture of the whole display; taken again (a few
// times) while the window's background is not yet the one expected, as a loaded machine
// may show a repaint late.
std::vector<COLORREF> Take(const char* name, COLORREF background, std::string* skip) {
  std::vector<COLORREF> got;
  for (int attempt = 0; attempt < 5; ++attempt) {
    halvex_test::RootScreenshot shot;
    *skip = shot.Take(name);
    got.clear();
    if (!skip->empty()) return got;
    for (const Sample& s : kSamples) got.push_back(shot.Pixel(kLeft + s.x, kTop + s.y));
    if (got[0] == background) break;
    ui::Pump(200);
  }
  return got;
}

TEST(SchemeOnScreen, ControlsFollowTheSelectedScheme) {
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.SelectScheme(kBuiltInSchemeName);
  SchemeWindow w;
  std::string skip;
  const std::vector<COLORREF> builtin = Take("scheme_builtin.png", RGB(7, 7, 52), &skip);
  if (!skip.empty()) HALVEX_SKIP_MISSING_TOOL(skip);
  // Blue (default): the window 0x340707 is red 7, green 7, blue 52; the fields 0x802020.
  const COLORREF want_builtin[] = {RGB(7, 7, 52), RGB(32, 32, 128), RGB(32, 32, 128),
                                   RGB(7, 7, 52), RGB(32, 32, 128)};
  for (size_t i = 0; i < builtin.size(); ++i)
    EXPECT_EQ(builtin[i], want_builtin[i]) << kSamples[i].what;

  // A scheme from a file: "#" then blue, green, red.
  const std::string folder = ctl_test::TempFolder("live");
  ASSERT_TRUE(ctl_test::WriteWholeFile(folder + "Copper.nvkcsc",
                                       "[Window]\r\nColor=#1030C0\r\n[Edit]\r\nColor=#40FF00\r\n"));
  m.LoadSchemeFolder(folder.c_str(), 0);
  ASSERT_TRUE(m.SelectScheme("Copper"));
  ui::Pump(150);
  const std::vector<COLORREF> copper = Take("scheme_copper.png", RGB(0xC0, 0x30, 0x10), &skip);
  ASSERT_TRUE(skip.empty()) << skip;
  const COLORREF want_copper[] = {RGB(0xC0, 0x30, 0x10), RGB(0x00, 0xFF, 0x40),
                                  RGB(0x00, 0xFF, 0x40), RGB(0xC0, 0x30, 0x10),
                                  RGB(0x00, 0xFF, 0x40)};
  for (size_t i = 0; i < copper.size(); ++i)
    EXPECT_EQ(copper[i], want_copper[i]) << kSamples[i].what;
  // The manager's own values say the same.
  EXPECT_EQ(w.frame->GetBackColor(), RGB(0xC0, 0x30, 0x10));
  m.SelectScheme(kBuiltInSchemeName);
  m.ClearSchemes();
}

// Frame recalculations an edit's window receives (each SetWindowPos with SWP_FRAMECHANGED
// sends one WM_NCCALCSIZE), counted by a subclass in front of its procedure.
// Each window keeps its own procedure (a thunk per control) in a property.
struct FrameCount {
  static inline int count = 0;
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCALCSIZE) ++count;
    return CallWindowProcA(reinterpret_cast<WNDPROC>(GetPropA(w, "ctl previous")), w, msg, wp, lp);
  }
  static void Attach(HWND w) {
    SetPropA(w, "ctl previous",
             reinterpret_cast<HANDLE>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc))));
  }
  static void Detach(HWND w) {
    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RemovePropA(w, "ctl previous")));
  }
};

// A scheme change that gives edits a new field, text and disabled-text colour repaints
// each edit once, not once per colour: with 24 channels' edits every repaint is a round
// of window-manager calls, and the per-colour repaints made the change take most of a
// second under full load.
TEST(SchemeOnScreen, SchemeChangeRecalculatesEachEditsFrameOnce) {
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.SelectScheme(kBuiltInSchemeName);
  SchemeWindow w;
  CtbEdit* second = new CtbEdit(w.frame->Window(), 200, 180, 120);
  m.RegisterEdit(second);
  ui::Pump(100);
  const std::string folder = ctl_test::TempFolder("once");
  ASSERT_TRUE(ctl_test::WriteWholeFile(
      folder + "Moss.nvkcsc",
      "[Window]\r\nColor=#204010\r\n[Edit]\r\nColor=#30A050\r\nTextColor=#F0F0E0\r\n"
      "TextColorDisabled=#708070\r\n"));
  m.LoadSchemeFolder(folder.c_str(), 0);
  for (CtbEdit* e : {w.edit, second}) FrameCount::Attach(e->Window());
  FrameCount::count = 0;
  ASSERT_TRUE(m.SelectScheme("Moss"));
  const int during = FrameCount::count;
  ui::Pump(150);
  EXPECT_EQ(during, 2) << "frame recalculations of the two edits while the scheme changed";
  // The repaint still comes: the field shows the new colour ("#" then blue, green, red).
  std::string skip;
  const std::vector<COLORREF> moss = Take("scheme_moss.png", RGB(0x10, 0x40, 0x20), &skip);
  if (!skip.empty()) HALVEX_SKIP_MISSING_TOOL(skip);
  EXPECT_EQ(moss[4], RGB(0x50, 0xA0, 0x30)) << kSamples[4].what;
  for (CtbEdit* e : {w.edit, second}) FrameCount::Detach(e->Window());
  m.SelectScheme(kBuiltInSchemeName);
  m.ClearSchemes();
}

}  // namespace
