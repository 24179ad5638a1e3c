// Themed edits: the preset lists of the number fields by table, their texts, the edit with
// remembered strings under typed input, and the arrow button's hover rule.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_edits.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

// Reads every index up to Count(), so it suits short lists only. The whole-range test below probes
// single indices instead, because its counts may be huge.
std::vector<int64_t> All(const EditPresets& p) {
  std::vector<int64_t> v;
  for (int64_t i = 0; i < p.Count(); ++i) v.push_back(p.Value(i));
  return v;
}

TEST(EditPresets, MinimumMultiplesAndMaximum) {
  // A list is the minimum, the multiples of step strictly between the limits, then the maximum.
  // Steps count from zero, not from the minimum: 5..25 by 10 gives 5, 10, 20, 25 and not 5, 15,
  // 25. Step 0 gives the same list as step 1, and a limit that is itself a multiple appears once.
  struct Case {
    int64_t minimum, maximum, step;
    std::vector<int64_t> presets;
  } cases[] = {
      {0, 25, 10, {0, 10, 20, 25}},
      {5, 25, 10, {5, 10, 20, 25}},
      {3, 7, 1, {3, 4, 5, 6, 7}},
      {3, 7, 0, {3, 4, 5, 6, 7}},
      {-25, -5, 10, {-25, -20, -10, -5}},
      {-15, 15, 10, {-15, -10, 0, 10, 15}},
      {0, 30, 10, {0, 10, 20, 30}},
      {3, 7, 10, {3, 7}},  // no multiple in between
  };
  for (const Case& c : cases) {
    const EditPresets p{c.minimum, c.maximum, c.step};
    EXPECT_EQ(All(p), c.presets) << c.minimum << ".." << c.maximum << " step " << c.step;
    // IndexOf must undo Value for each preset, the uneven first and last gaps included.
    for (size_t i = 0; i < c.presets.size(); ++i)
      EXPECT_EQ(p.IndexOf(c.presets[i]), int64_t(i)) << "index of " << c.presets[i];
  }
  // A value between presets maps to the one below it.
  EXPECT_EQ((EditPresets{0, 25, 10}).IndexOf(15), 1);
  // 17 lies between 10 at index 1 and 20 at index 2. Dividing the distance from the minimum, (17 -
  // 5) / 10, also gives 1, but for 10 it would give 0, which the round trip above excludes.
  EXPECT_EQ((EditPresets{5, 25, 10}).IndexOf(17), 1);
}

TEST(EditPresets, WholeRangeLimitsNeitherOverflowNorWrap) {
  const struct {
    int64_t step;
  } steps[] = {{1}, {2}, {1000}, {INT64_MAX}};
  for (auto s : steps) {
    // The distance between these limits is 2^64 - 1, which an int64_t cannot hold, so a plain
    // maximum - minimum would overflow.
    const EditPresets p{INT64_MIN, INT64_MAX, s.step};
    const int64_t n = p.Count();
    EXPECT_GT(n, 1) << s.step;
    // With step 1 the range holds 2^64 values, so the count has to be capped rather than exact.
    EXPECT_LE(n, int64_t(1) << 50) << s.step;
    EXPECT_EQ(p.Value(0), INT64_MIN);
    // Far indices stay within the limits, in order.
    EXPECT_GE(p.Value(INT64_MAX), p.Value(n - 1)) << s.step;
    // EXPECT_GT above does not end the test, so a count of 1 can still arrive here; the condition
    // then keeps the index from becoming -1.
    EXPECT_GE(p.Value(n - 1), p.Value(n > 1 ? n - 2 : 0)) << s.step;
    for (int64_t v : {INT64_MAX, int64_t(0), INT64_MIN + 1}) {
      // Even a value beyond the last counted preset, such as INT64_MAX with step 1, must map to an
      // index below n.
      const int64_t index = p.IndexOf(v);
      EXPECT_GE(index, 0) << s.step << " " << v;
      EXPECT_LT(index, n) << s.step << " " << v;
    }
    // Monotonic over a few presets.
    for (int64_t i = 1; i < 4 && i < n; ++i) EXPECT_GT(p.Value(i), p.Value(i - 1)) << s.step;
  }
}

// Parks the pointer low on the screen before the window comes to the front, so that a position
// left by an earlier test does not hover over a control.
struct Bench {
  ui::Host host{150, 150, 400, 200};
  Bench() {
    ui::MouseTo(5, 1000);
    host.Front();
  }
};

TEST(ThemedEdits, PresetTextsFollowTheUnitAndTheDecimals) {
  Bench b;
  CtbFrequencyEdit f(b.host.Window(), 10, 10, 120, 1000000, 0, 2000000000);
  struct Case {
    int unit;  // index into the framework's unit table: Hz, kHz, MHz, GHz
    const char* text;
  } cases[] = {{1, "1000.000"}, {2, "1.000000"}, {0, "1000000"}, {3, "0.001000000"}};
  for (const Case& c : cases) {
    // The unit sets both the divisor and the decimals: 1000000 Hz is 1000.000 in kHz and
    // 0.001000000 in GHz, so a single hertz stays visible in each unit.
    f.SetFixedUnit(c.unit);
    EXPECT_STREQ(f.PresetText(1000000).c_str(), c.text) << f.GetSuffix().c_str();
  }
  // The value is an integer scaled by the decimals: with 2 decimals, 1234 stands for 12.34.
  CtbFloatEdit d(b.host.Window(), 10, 40, 120, 2, 1234, -100, 100000);
  EXPECT_STREQ(d.PresetText(1234).c_str(), "12.34");
  d.substitute_enabled = true;
  d.substitute_value = -1;
  // -1 is within the limits, yet it equals the substitute value, so the text replaces the number.
  // The ordinary value set next brings the digits back.
  d.SetValue(int64_t(-1));
  EXPECT_STREQ(d.GetText().c_str(), "N/A");
  d.SetValue(int64_t(250));
  EXPECT_STREQ(d.GetText().c_str(), "2.50");
  CtbIntEdit i(b.host.Window(), 10, 70, 120, 0, 5, -10, 10);
  EXPECT_STREQ(i.PresetText(-7).c_str(), "-7");
  // -10 to 10 in steps of one makes 21 presets, so index 20 is -10 + 20 = 10, the maximum.
  EXPECT_EQ(i.GetDropDownItemCount(), 21);
  i.SelectDropDownItem(20);
  EXPECT_EQ(i.value, 10);
  EXPECT_EQ(i.GetDropDownSelection(), 20);
}

struct ComboCounter {
  int changes = 0;
  void OnChange(CtbEditCombo*) { ++changes; }
};

TEST(ThemedEdits, EditComboItemsByCaseAndTheArrowButton) {
  Bench b;
  CtbEditCombo e(b.host.Window(), 10, 10, 150);
  EXPECT_EQ(e.drop_down_list, nullptr) << "no button before the first item";
  const int width = e.GetWidth();
  e.AddItem("abc");
  e.AddItem("ABC");
  EXPECT_EQ(e.ItemCount(), 1) << "equal without regard to case";
  ASSERT_NE(e.drop_down_list, nullptr);
  // The button is 15 pixels wide but overlaps the edit's right edge by one, so the edit gives up
  // only 14.
  EXPECT_EQ(e.GetWidth(), width - 14);
  // The button sits at the edit's right edge, as high as the edit.
  const RECT& eb = e.Bounds();
  const RECT& bb = e.drop_down_list->button->Bounds();
  EXPECT_EQ(bb.left, eb.right - 1);
  EXPECT_EQ(bb.top, eb.top);
  EXPECT_EQ(bb.right - bb.left, 15);
  EXPECT_EQ(bb.bottom - bb.top, eb.bottom - eb.top);
  e.ClearItems();
  EXPECT_EQ(e.drop_down_list, nullptr);
  EXPECT_EQ(e.GetWidth(), width) << "the 14 pixels come back";

  CtbEditCombo cs(b.host.Window(), 10, 40, 150);
  // Set before the first AddItem, because the duplicate check happens as items are added.
  cs.case_sensitive = 1;
  for (const char* t : {"abc", "ABC", "Abd"}) cs.AddItem(t);
  ASSERT_EQ(cs.ItemCount(), 3);
  // lstrcmpA is the system's word order, not byte order: a lower-case letter before the
  // same letter in upper case.
  std::vector<std::string> system_order = {"abc", "ABC", "Abd"};
  std::sort(system_order.begin(), system_order.end(),
            [](const std::string& a, const std::string& b) { return lstrcmpA(a.c_str(), b.c_str()) < 0; });
  for (size_t k = 0; k < 3; ++k) EXPECT_STREQ(cs.items[k], system_order[k].c_str());
  EXPECT_NE(system_order[0], "ABC") << "byte order would put upper case first";
}

TEST(ThemedEdits, TypingAnItemSelectsItAndFurtherTypingClearsIt) {
  Bench b;
  CtbEditCombo e(b.host.Window(), 10, 10, 150);
  ComboCounter counter;
  e.SelectionChangedEvent.Bind<&ComboCounter::OnChange>(&counter);
  // The items are kept sorted, not in the order added: Backup is 0, Main 1 and North 2. The
  // indices below rely on this.
  for (const char* t : {"Main", "Backup", "North"}) e.AddItem(t);
  ui::Click(ScreenRectOf(&e).left + 20, ScreenRectOf(&e).top + 9);
  ui::PumpUntil([&] { return GetFocus() == e.Window(); }, 2000);
  // Virtual key codes of letters are their upper-case ASCII codes; with no Shift held they type
  // lower case. The prefixes "n" to "nort" equal no item, so only the last key changes the
  // selection.
  for (const char* c = "north"; *c; ++c) ui::Tap(WORD(toupper(*c)));
  ui::PumpUntil([&] { return e.selection >= 0; }, 2000);
  EXPECT_STREQ(e.GetText().c_str(), "north");
  EXPECT_EQ(e.selection, 2) << "typed text equal to an item without regard to case";
  EXPECT_EQ(counter.changes, 1);
  ui::Tap('X');
  ui::PumpUntil([&] { return e.selection < 0; }, 2000);
  EXPECT_EQ(e.selection, -1);
  EXPECT_EQ(counter.changes, 2);
  // Choosing from the list sets the text without re-matching it.
  e.SetSelection(0);
  EXPECT_STREQ(e.GetText().c_str(), "Backup");
  EXPECT_EQ(counter.changes, 3);
}


TEST(ThemedEdits, WithTheFocusInTheFieldOnlyAClickOpensTheList) {
  Bench b;
  CtbIntEdit i(b.host.Window(), 10, 10, 100, 0, 3, 0, 9);
  i.ShowDropDownButton();
  ASSERT_NE(i.drop_down_list, nullptr);
  i.drop_down_list->animation = 0;
  const RECT field = ScreenRectOf(&i);
  ui::Click(field.left + 10, field.top + 9);
  ASSERT_TRUE(ui::PumpUntil([&] { return GetFocus() == i.Window(); }, 2000));
  const RECT button = ScreenRectOf(i.drop_down_list->button);
  ui::MouseTo((button.left + button.right) / 2, (button.top + button.bottom) / 2);
  ui::Pump(1400);  // past the hover delay
  EXPECT_EQ(i.drop_down_list->window, nullptr) << "no hover opening while the field has the focus";
  ctl_test::Script s;
  int64_t rows = -1, selected = -1;
  // Returns false until the list window exists, so the step waits for the opening. The keys are
  // only queued with Key, leaving them to the message loop that serves the list.
  s.Add([&] {
    if (!i.drop_down_list->window) return false;
    rows = i.drop_down_list->window->visible_rows;
    selected = i.GetDropDownSelection();
    ui::Key(VK_DOWN, true);
    ui::Key(VK_DOWN, false);
    ui::Key(VK_RETURN, true);
    ui::Key(VK_RETURN, false);
    return true;
  });
  s.Start();
  ui::Button(true, true);
  ui::Pump(20);
  ui::Button(true, false);
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Done() && !i.drop_down_list->window; }, 8000));
  // The limits 0 to 9 give ten presets, and the starting value 3 sits at index 3. The initial -1
  // would show that the step never ran.
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(i.value, 4) << "Down picked the next preset";
}

TEST(ThemedEdits, TheThumbDragEndsAtTheLastItemAndKeepsTheText) {
  Bench b;
  CtbEditCombo e(b.host.Window(), 10, 10, 150);
  // Three-digit numbers keep the sorted order equal to the numeric one, so index 29 is Station
  // 129.
  for (int n = 0; n < 30; ++n) e.AddItem(("Station " + std::to_string(100 + n)).c_str());
  e.drop_down_list->animation = 0;
  e.SetSelection(0);
  ctl_test::Script s;
  s.Add([&] {
    if (!e.drop_down_list->window) return false;
    RECT r;
    GetWindowRect(e.drop_down_list->window->window, &r);
    // With item 0 selected the list starts at its top, so this point near the right edge falls on
    // the scroll thumb. The move to 900 pixels below the top then overshoots, and the drag must
    // stop at the last item.
    ui::MouseTo(r.right - 6, r.top + 1 + 8);
    ui::Button(true, true);
    ui::MouseTo(r.right - 6, r.top + 900);
    return true;
  });
  // The release is a step of its own, so the drag can be handled first. Escape closes the list
  // without returning to item 0.
  s.Add([&] {
    ui::Button(true, false);
    ui::Key(VK_ESCAPE, true);
    ui::Key(VK_ESCAPE, false);
    return true;
  });
  s.Start();
  const RECT button = ScreenRectOf(e.drop_down_list->button);
  ui::Click((button.left + button.right) / 2, (button.top + button.bottom) / 2);
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Done() && !e.drop_down_list->window; }, 8000));
  EXPECT_EQ(e.selection, 29);
  EXPECT_STREQ(e.GetText().c_str(), "Station 129");
}

TEST(ThemedEdits, RegisteredEditsTakeTheEditColours) {
  Bench b;
  CtbColorSchemeManager& m = ColorSchemeManager();
  // The manager is shared between tests, so the scheme is chosen explicitly before any colour is
  // compared.
  m.SelectScheme(kBuiltInSchemeName);
  CtbEdit plain(b.host.Window(), 10, 10, 100);
  CtbIntEdit number(b.host.Window(), 10, 40, 100, 0, 1, 0, 9);
  // The arrow button has to exist before registration for its colours to be checked below.
  number.ShowDropDownButton();
  m.RegisterEdit(&plain);
  m.RegisterIntEdit(&number);
  for (TmyControl* c : {static_cast<TmyControl*>(&plain), static_cast<TmyControl*>(&number)}) {
    // COLORREF holds blue in the high byte, as 0x00BBGGRR: 0x802020 is blue 0x80 with green and
    // red 0x20, a dark blue.
    EXPECT_EQ(c->GetTextBackColor(), COLORREF(0x802020));
    EXPECT_EQ(c->GetTextColor(), COLORREF(0xFFCCCC));
    EXPECT_EQ(c->GetDisabledTextColor(), COLORREF(0xAA5555));
    EXPECT_EQ(c->GetFrameStyle(), 6);
    EXPECT_EQ(c->GetFrameWidth(), 1);
  }
  CtbButton* arrow = number.drop_down_list->button;
  EXPECT_EQ(arrow->GetBackColor(), COLORREF(0x902020));
  EXPECT_EQ(arrow->GetTextBackColor(), COLORREF(0xFFAAAA));
  EXPECT_EQ(arrow->glyph_colour, COLORREF(0xFFCCCC));
  EXPECT_EQ(arrow->glyph_down_colour, COLORREF(0xFFCCCC));
}

}  // namespace
