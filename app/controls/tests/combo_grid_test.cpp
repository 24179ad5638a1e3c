// The themed combo box under real input, and the string grid's key hook, scroll bars and
// background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_grid_panel.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

// Parks the pointer well below the host, which spans 150 to 450 vertically, and lets that move be
// handled before the test creates its controls. Otherwise a pointer left by an earlier test could
// hover one of them.
struct Bench {
  ui::Host host{150, 150, 400, 300};
  Bench() {
    ui::MouseTo(5, 1000);
    ui::Pump(20);
    host.Front();
  }
};

struct Selections {
  int fired = 0;
  void OnChange(TmyControl*) { ++fired; }
};

// Global because the trace sink is a plain function pointer and carries no context. A test clears
// it before use.
std::vector<std::string> trace_lines;
void CollectTrace(const char* text) { trace_lines.push_back(text); }

TEST(ThemedComboBox, BuiltWithTheListButtonAndItsLook) {
  Bench b;
  CtbComboBox fixed(b.host.Window(), 20, 20, 150);
  // A width of -1 leaves the choice to the framework, so the exact width is checked only for the
  // other box.
  CtbComboBox framework_width(b.host.Window(), 20, 60, -1);
  for (CtbComboBox* c : {&fixed, &framework_width}) {
    EXPECT_EQ(c->bounds.bottom - c->bounds.top, 19);
    ASSERT_NE(c->drop_down_list, nullptr);
    const RECT& arrow = c->drop_down_list->button->Bounds();
    // The arrow starts on the combo's last column, so the two overlap by one pixel.
    EXPECT_EQ(arrow.left, c->bounds.right - 1);
    EXPECT_EQ(arrow.right - arrow.left, 15);
    EXPECT_FALSE(c->button->IsVisible()) << "the framework's own button is hidden";
    EXPECT_EQ(c->GetTextBackColor(), COLORREF(0x801010));
    EXPECT_EQ(c->GetFrameStyle(), 6);
  }
  EXPECT_EQ(fixed.bounds.right - fixed.bounds.left, 150);
  // Wheel and stepping keys leave the selection; only a debugger line is written.
  for (const char* t : {"AM", "FM"}) fixed.items.InsertString(t, -1);
  fixed.SetItemIndex(0);
  SetTraceSink(CollectTrace);
  trace_lines.clear();
  // The wheel distance is the signed high word of the parameter: -1 becomes 0xFFFF there, and the
  // trace below must show it as -1 again.
  fixed.OnMouseWheel(WPARAM(uint32_t(uint16_t(-1)) << 16), &fixed);
  fixed.DispatchKeyDown(VK_DOWN, 0);
  // Detached before the checks, so that later tests do not write into trace_lines.
  SetTraceSink(nullptr);
  EXPECT_EQ(fixed.selected_index, 0);
  EXPECT_EQ(trace_lines, (std::vector<std::string>{"CtbComboBox::DoOnStep(-1)\n",
                                                   "CtbComboBox::DoOnStep(1)\n"}));
}

TEST(ThemedComboBox, APressOnTheTextOpensTheListWhichPicksAndCloses) {
  Bench b;
  CtbComboBox combo(b.host.Window(), 20, 20, 150);
  for (const char* t : {"LSB", "USB", "AM", "FM"}) combo.items.InsertString(t, -1);
  combo.drop_down_list->animation = 0;
  Selections sel;
  combo.SelectionChangedEvent.Bind<&Selections::OnChange>(&sel);
  ctl_test::Script s;
  bool opened = false;
  // Runs from a timer inside the list's own loop. Returning false retries at the next tick, so the
  // keys are sent only once the list is open to read them.
  s.Add([&] {
    if (!combo.drop_down_list->window) return false;
    opened = true;
    ctl_test::PressKey(VK_DOWN);
    ctl_test::PressKey(VK_DOWN);
    ctl_test::PressKey(VK_RETURN);
    return true;
  });
  s.Start();
  const RECT r = ScreenRectOf(&combo);
  // 30 pixels in and 9 down is the middle row of the 19-pixel box, on the text and away from the
  // arrow at the right.
  ui::Click(r.left + 30, r.top + 9);
  // Waits for both the script and the closing of the list, and fails after 8 seconds instead of
  // waiting for ever.
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Done() && !combo.drop_down_list->window; }, 8000));
  EXPECT_TRUE(opened);
  EXPECT_EQ(combo.selected_index, 1);
  EXPECT_STREQ(combo.GetText().c_str(), "USB");
  // Three keys were sent but two events are expected, so the count is not simply one per key.
  EXPECT_EQ(sel.fired, 2);
  combo.SelectDropDownItem(4);  // past the end: ignored
  EXPECT_EQ(combo.selected_index, 1);
}

TEST(ThemedComboBox, DisablingItClosesItsListAndASecondPressOpensNoOther) {
  Bench b;
  CtbComboBox combo(b.host.Window(), 20, 20, 150);
  for (const char* t : {"one", "two"}) combo.items.InsertString(t, -1);
  combo.drop_down_list->animation = 0;
  ctl_test::Script s;
  // Kept only to compare addresses; it is not dereferenced, since that window may be gone by the
  // next step.
  CtbDropDownListWindow* first = nullptr;
  bool second_seen = false;
  s.Add([&] {
    if (!combo.drop_down_list->window) return false;
    first = combo.drop_down_list->window;
    // A press on the text again, while the list is open.
    const RECT r = ScreenRectOf(&combo);
    ui::MouseTo(r.left + 30, r.top + 9);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  // Runs at a later tick than the press, which gives the list's loop time to react. A closed list
  // passes as well; only a different window counts as a second one.
  s.Add([&] {
    second_seen = combo.drop_down_list->window && combo.drop_down_list->window != first;
    return true;
  });
  s.Start();
  const RECT r = ScreenRectOf(&combo);
  ui::Click(r.left + 30, r.top + 9);
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Done() && !combo.drop_down_list->window; }, 8000));
  EXPECT_FALSE(second_seen);

  // The second half opens the same list again with a script of its own, as the first has run out
  // of steps.
  ctl_test::Script d;
  bool disabled_arrow = false;
  d.Add([&] {
    if (!combo.drop_down_list->window) return false;
    // Disables the window through the system call, not through a method of the combo. EnableWindow
    // sends WM_ENABLE before it returns, so the arrow's state can be read on the next line.
    EnableWindow(combo.Window(), FALSE);
    disabled_arrow = !combo.drop_down_list->button->IsEnabled();
    return true;
  });
  d.Start();
  ui::MouseTo(5, 1000);
  ui::Pump(30);
  ui::Click(r.left + 30, r.top + 9);
  // No key or further press is sent in this half, so the list must close because the combo was
  // disabled.
  ASSERT_TRUE(ui::PumpUntil([&] { return d.Done() && !combo.drop_down_list->window; }, 8000));
  EXPECT_TRUE(disabled_arrow);
}

// Records each key it is offered but marks only Delete as handled, so one hook shows both a
// consumed key and one passed on.
struct KeyHook {
  std::vector<uint32_t> seen;
  void OnKey(CtbStringGrid*, uint32_t key, uint32_t, uint8_t* handled) {
    seen.push_back(key);
    if (key == VK_DELETE) *handled = 1;
  }
};

TEST(ThemedStringGrid, TheKeyHookGoesFirstAndCanConsumeAKey) {
  Bench b;
  CtbStringGrid grid(&b.host, 20, 20, 200, 150, 2, 6, 90, 0, true, 0, true);
  for (int r = 1; r < 6; ++r) grid.SetCell(r, 0, TmyString(("row " + std::to_string(r)).c_str()));
  grid.SetSelectedRow(2);
  KeyHook hook;
  grid.KeyPreHandler.Bind<&KeyHook::OnKey>(&hook);
  // Calls the handler directly, so the test needs neither focus nor a message loop.
  grid.OnKeyDown(VK_DELETE, 0);
  EXPECT_EQ(grid.selected_row, 2) << "the hook took Delete";
  grid.OnKeyDown(VK_DOWN, 0);
  // Both keys must be listed in order: the hook sees a key whether or not it then consumes it.
  EXPECT_EQ(hook.seen, (std::vector<uint32_t>{VK_DELETE, VK_DOWN}));
  // Down reached the grid and moved its current row.
  EXPECT_NE(grid.current_row, -1);

  // Slim bars: 13 pixels, arrows at glyph size 7 with the framework's arrow glyphs.
  EXPECT_EQ(grid.horizontal_bar->GetHeight(), 13);
  EXPECT_EQ(grid.vertical_bar->GetWidth(), 13);
  EXPECT_EQ(grid.vertical_bar->first_arrow->glyph_code, 18u);
  EXPECT_EQ(grid.vertical_bar->second_arrow->glyph_code, 19u);
  // The horizontal pair runs downwards, 17 then 16, while the vertical pair runs upwards, 18 then
  // 19.
  EXPECT_EQ(grid.horizontal_bar->first_arrow->glyph_code, 17u);
  EXPECT_EQ(grid.horizontal_bar->second_arrow->glyph_code, 16u);
  EXPECT_EQ(grid.vertical_bar->first_arrow->glyph_size, 7);
}

TEST(ThemedStringGrid, ItsBackgroundReachesItsBarsAndNoSharingControl) {
  Bench b;
  Tmy_Panel holder(&b.host, 300, 250);
  CtbStringGrid grid(&holder, 0, 0, 200, 150, 2, 4, 90, 0, true, 0, true);
  Tmy_Label sibling("shares the look", &holder, 0, 200, 100, 19);
  // Read before the grid changes, because the label may share its look with the grid through their
  // common parent. A colour written into a shared look would show up here.
  const COLORREF before = sibling.GetBackColor();
  grid.SetBackColor(0x123456);
  EXPECT_EQ(grid.GetBackColor(), COLORREF(0x123456));
  EXPECT_EQ(grid.horizontal_bar->GetBackColor(), COLORREF(0x123456));
  EXPECT_EQ(grid.vertical_bar->GetBackColor(), COLORREF(0x123456));
  EXPECT_EQ(sibling.GetBackColor(), before);
  // Registered, it takes the window colours, the selected-row colour and the header's.
  ColorSchemeManager().SelectScheme(kBuiltInSchemeName);
  // The scheme is chosen before registering, so the colours expected below do not depend on what
  // an earlier test selected.
  ColorSchemeManager().RegisterStringGrid(&grid);
  EXPECT_EQ(grid.GetTextBackColor(), COLORREF(0x340707));
  EXPECT_EQ(grid.GetTextColor(), COLORREF(0xFFCCCC));
  EXPECT_EQ(grid.GetStyleValue(9), int32_t(0xA06060));
  EXPECT_EQ(grid.GetBackColor(), COLORREF(0x903030)) << "the header colour";
  EXPECT_EQ(grid.GetStyleValue(10), int32_t(0xFFCCCC)) << "the header text colour";
  // After registration the bar no longer follows the grid's background, now 0x903030, but has the
  // window colour, the same as the grid's text background.
  EXPECT_EQ(grid.vertical_bar->GetBackColor(), COLORREF(0x340707));
  EXPECT_EQ(grid.vertical_bar->thumb->GetBackColor(), COLORREF(0x701010));
}

}  // namespace
