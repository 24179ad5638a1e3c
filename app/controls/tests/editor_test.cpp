// The colour-scheme editor as the operator meets it: its layout read from the screen, a
// value typed into a row recolouring the dialog and its owner, Cancel bringing the colours
// back, OK keeping them, and the system's colour chooser driving a row live, with its
// custom colours read back by Wine's reg tool.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "controls/ctb_color_scheme_editor.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"
#include "support/run_program.h"

namespace {

// The editor's owner: a registered frame window of its own.
struct EditorBench {
  CtbFrameWindow* owner;
  // The built-in scheme's colour words as they were before the test, put back by the destructor.
  uint32_t saved[kSchemeWordCount];
  EditorBench() {
    CtbColorSchemeManager& m = ColorSchemeManager();
    // Each test starts from the built-in colours, which is what makes fixed expectations such as
    // 0x340707 possible.
    m.SelectScheme(kBuiltInSchemeName);
    memcpy(saved, m.builtin.values, sizeof saved);
    ui::MouseTo(5, 1000);
    owner = new CtbFrameWindow("ctl editor owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1280, 1024,
                               nullptr);
    // Registration is what lets the manager recolour this window; the tests read the owner's
    // colours to see that a change reaches beyond the dialog.
    m.RegisterComponent(owner);
    SetForegroundWindow(owner->Window());
    ui::Pump(50);
  }
  ~EditorBench() {
    delete owner;
    CtbColorSchemeManager& m = ColorSchemeManager();
    // Undoes what a test kept with OK, which would otherwise carry over into the next test's
    // starting colours.
    m.ApplyValues(saved);
  }
  // Looked up anew in each step, because the dialog exists only while ShowColorSchemeEditor runs.
  // Null means that it is not open yet, and the steps use that to wait.
  static CtbColorSchemeEditWindow* Dialog() {
    HWND w = ctl_test::FindProcessWindow("Color Scheme");
    return w ? dynamic_cast<CtbColorSchemeEditWindow*>(ControlFromHwnd(w)) : nullptr;
  }
  static POINT Centre(TmyControl* c) {
    const RECT r = ScreenRectOf(c);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Does not pump messages itself, so a step that needs the effect of a click reads it in a later
  // step.
  static void ClickOn(TmyControl* c) {
    const POINT p = Centre(c);
    ui::MouseTo(p.x, p.y);
    ui::Button(true, true);
    ui::Button(true, false);
  }
};

// The step copies its measurements into locals while the dialog is open, then closes it. They are
// compared after ShowColorSchemeEditor has returned, when the dialog's controls can no longer be
// asked.
TEST(SchemeEditor, LayoutOfTheDialogAndItsFirstGroup) {
  EditorBench b;
  ctl_test::Script s;
  RECT client = {}, list = {}, ok = {}, cancel = {};
  std::vector<std::string> list_texts;
  int edits_made = 0, rows_shown = 0;
  RECT row_label = {}, row_swatch = {}, row_edit = {}, row_button = {};
  std::string first_edit_text, skip;
  bool value_font_fixed = false;
  int six_digits = 0;
  COLORREF background = 0, swatch_pixel = 0;
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    if (!d) return false;
    ::GetClientRect(d->Window(), &client);
    list = d->group_list->Bounds();
    for (int g = 0; g < kEditorGroupCount; ++g)
      list_texts.push_back(d->group_list->GetCell(g, 0).c_str());
    // Counts over the rows of all groups, while rows_shown covers the first group alone. Equal
    // numbers show that the other groups have no edits yet.
    for (CtbColorControl* r : d->rows) edits_made += r->value_edit != nullptr;
    rows_shown = int(d->group_rows[0].size());
    CtbColorControl* first = d->group_rows[0][0];
    row_label = first->label->Bounds();
    row_swatch = first->swatch->Bounds();
    row_edit = first->value_edit->Bounds();
    row_button = first->button->Bounds();
    first_edit_text = first->value_edit->GetText().c_str();
    {
      HDC dc = GetDC(nullptr);
      // The edit's font is selected into a screen context just for measuring. The old font goes
      // back before the release, since a shared context must not keep a font it does not own.
      HGDIOBJ old = SelectObject(dc, first->value_edit->GetFont());
      TEXTMETRICW tm = {};
      GetTextMetricsW(dc, &tm);
      value_font_fixed = !(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // the bit set means variable
      SIZE six = {};
      GetTextExtentPoint32A(dc, "888888", 6, &six);
      six_digits = six.cx;
      SelectObject(dc, old);
      ReleaseDC(nullptr, dc);
    }
    ok = d->ok_button->Bounds();
    cancel = d->cancel_button->Bounds();
    ui::Pump(100);
    halvex_test::RootScreenshot shot;
    // An empty result means the screenshot was taken. Otherwise the pixel checks are left out and
    // the layout is still tested.
    skip = shot.Take("scheme_editor.png");
    if (skip.empty()) {
      POINT origin = {0, 0};
      ::ClientToScreen(d->Window(), &origin);
      // x 5 is left of the list's 15-pixel margin and y 400 is below its end at 275, so this is
      // plain dialog background.
      background = shot.Pixel(origin.x + 5, origin.y + 400);
      // Row 3, "Disabled text color": 0xAA5555 in its swatch.
      swatch_pixel = shot.Pixel(origin.x + 318 + 9, origin.y + 37 + 2 * 22 + 9);
    }
    EditorBench::ClickOn(d->cancel_button);
    return true;
  });
  s.Start();
  // Blocks until the dialog closes, and the script's step runs meanwhile. False is the answer for
  // Cancel.
  EXPECT_FALSE(ShowColorSchemeEditor(b.owner->Window()));
  ASSERT_TRUE(s.Done());
  EXPECT_EQ(client.right, 425);
  EXPECT_EQ(client.bottom, 560);
  EXPECT_EQ(list.left, 15);
  EXPECT_EQ(list.top, 15);
  EXPECT_EQ(list.right - list.left, 135);
  EXPECT_EQ(list.bottom - list.top, 260);
  EXPECT_EQ(list_texts, (std::vector<std::string>{
                            " Windows and panels", " Edit and combo boxes", " Buttons",
                            " Scrollbars", " S-meter", " Knob", " DDC1 spectrum",
                            " DDC1 waterfall", " DDC2 spectrum", " Audio spectrum",
                            " Wideband spectrum", " Wideband waterfall"}));
  EXPECT_EQ(rows_shown, 9);
  EXPECT_EQ(edits_made, 9) << "edits are made only for rows that were shown";
  EXPECT_EQ(row_label.left, 170);
  EXPECT_EQ(row_label.top, 37);
  EXPECT_EQ(row_label.right - row_label.left, 147);
  // Swatches start at x 318 and rows follow every 22 pixels from y 37, so the third swatch is
  // sampled at (327, 37 + 44 + 9 = 90).
  EXPECT_EQ(row_swatch.left, 318);
  EXPECT_EQ(row_edit.left, 340);
  EXPECT_EQ(row_edit.right - row_edit.left, 50);
  EXPECT_EQ(row_button.left, 391);
  EXPECT_EQ(first_edit_text, "340707");
  // The values are set in Courier New, a fixed-pitch face: where it is missing, the fallback
  // is fixed-pitch too, so six digits keep inside the 50-pixel field with room for its frame
  // and margins, not cut to "3407..." as a proportional fallback's 48 pixels were.
  EXPECT_TRUE(value_font_fixed);
  // Leaves 8 of the field's 50 pixels for the frame and margins, so six digits may take 42 at
  // most.
  EXPECT_LE(six_digits, 50 - 8);
  EXPECT_EQ(ok.left, 277);
  EXPECT_EQ(ok.top, 526);
  EXPECT_EQ(cancel.left, 345);
  if (skip.empty()) {
    // The word 0x340707 as a COLORREF has blue in the high byte: red 7, green 7, blue 0x34 = 52.
    EXPECT_EQ(background, RGB(7, 7, 52));
    EXPECT_EQ(swatch_pixel, RGB(0x55, 0x55, 0xAA));
  }
}

// Replaces the text of a row's value edit by typing, then Enter.
void TypeValue(CtbColorControl* row, const char* hex) {
  EditorBench::ClickOn(row->value_edit);
  ctl_test::PressKey(VK_END);
  // Eight presses are more than the six digits a value has, and extra ones do nothing in an empty
  // field.
  for (int i = 0; i < 8; ++i) ctl_test::PressKey(VK_BACK);
  // Characters are passed as virtual key codes, which match ASCII for 0 to 9 and capital A to F
  // only. A lower-case "a" is 0x61, the code of numeric keypad 1, so hex must use capitals.
  for (const char* c = hex; *c; ++c) ctl_test::PressKey(WORD(*c));
  ctl_test::PressKey(VK_RETURN);
}

TEST(SchemeEditor, ATypedValueRecoloursTheDialogAndItsOwnerAndCancelRestores) {
  EditorBench b;
  ctl_test::Script s;
  COLORREF dialog_during = 0, owner_during = 0, screen_owner = 0, screen_dialog = 0;
  uint32_t word_during = 0;
  std::string skip;
  s.Add([&] { return EditorBench::Dialog() != nullptr; });
  s.Add([&] {
    TypeValue(EditorBench::Dialog()->group_rows[0][0], "102030");
    return true;
  });
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    // Typing changes the colours through a short timer, so the step repeats until nothing is
    // pending and the manager holds the new word.
    if (d->apply_pending || ColorSchemeManager().Value(0) != 0x102030) return false;
    dialog_during = d->GetBackColor();
    owner_during = b.owner->GetBackColor();
    word_during = ColorSchemeManager().Value(0);
    // Gives both windows time to repaint before the screen is read.
    ui::Pump(150);
    halvex_test::RootScreenshot shot;
    skip = shot.Take("scheme_editor_typed.png");
    if (skip.empty()) {
      POINT origin = {0, 0};
      ::ClientToScreen(d->Window(), &origin);
      screen_dialog = shot.Pixel(origin.x + 5, origin.y + 400);
      // Close to the lower right corner of the 1280 x 1024 owner.
      screen_owner = shot.Pixel(1270, 1000);
    }
    EditorBench::ClickOn(d->cancel_button);
    return true;
  });
  s.Start();
  EXPECT_FALSE(ShowColorSchemeEditor(b.owner->Window()));
  ASSERT_TRUE(s.Done());
  // "#102030" is red 0x30, green 0x20, blue 0x10.
  EXPECT_EQ(word_during, 0x102030u);
  EXPECT_EQ(dialog_during, COLORREF(0x102030));
  EXPECT_EQ(owner_during, COLORREF(0x102030));
  if (skip.empty()) {
    EXPECT_EQ(screen_dialog, RGB(0x30, 0x20, 0x10));
    EXPECT_EQ(screen_owner, RGB(0x30, 0x20, 0x10));
  }
  // Cancel: the colours the windows had when the dialog opened.
  EXPECT_EQ(ColorSchemeManager().Value(0), 0x340707u);
  // Cancel has to reach the registered windows as well as the manager's table.
  EXPECT_EQ(b.owner->GetBackColor(), COLORREF(0x340707));
}

TEST(SchemeEditor, OkKeepsAChangeThatStillWaitsForItsTimer) {
  EditorBench b;
  ctl_test::Script s;
  bool pending_before_ok = false;
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    if (!d) return false;
    d->group_rows[0][1]->value_edit->SetValue(int64_t(0x00AA11));  // "Text color"
    pending_before_ok = d->apply_pending;
    // Calls the handler directly. A real click would need messages to be pumped, and the 10 ms
    // timer could then fire first and hide what is tested.
    d->OnButton(d->ok_button);  // at once, before the 10 ms have passed
    return true;
  });
  s.Start();
  EXPECT_TRUE(ShowColorSchemeEditor(b.owner->Window()));
  EXPECT_TRUE(pending_before_ok);
  EXPECT_EQ(ColorSchemeManager().Value(1), 0x00AA11u);
  // The owner's text colour shows that OK applied the waiting change and did not merely store it.
  EXPECT_EQ(b.owner->GetTextColor(), COLORREF(0x00AA11));
}

TEST(SchemeEditor, TheSameValueAgainStartsNoTimerAndTheEmptyListAreaKeepsTheGroup) {
  EditorBench b;
  ctl_test::Script s;
  // This and the two group numbers start at values the expectations reject, so a step that never
  // ran makes the test fail.
  bool pending_after_same = true;
  int group_after_empty = -1, group_after_click = -1;
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    if (!d) return false;
    CtbColorControl* row = d->group_rows[0][0];
    // Writes back the colour the row already has, which must not count as a change.
    row->value_edit->SetValue(int64_t(*row->value));
    pending_after_same = d->apply_pending;
    // Twelve rows of 18 pixels leave the list's bottom empty.
    const RECT r = ScreenRectOf(d->group_list);
    // Twelve rows end at 12 * 18 = 216 of the list's 260 pixels; this press lands at 250, below
    // the last row.
    ui::MouseTo(r.left + 40, r.bottom - 10);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    group_after_empty = d->current_group;
    const RECT r = ScreenRectOf(d->group_list);
    // The middle of row 5: 5 * 18 + 9 = 99 pixels below the list's top.
    ui::MouseTo(r.left + 40, r.top + 5 * 18 + 9);  // " Knob"
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    if (d->current_group != 5) return false;
    group_after_click = d->current_group;
    EditorBench::ClickOn(d->cancel_button);
    return true;
  });
  s.Start();
  ShowColorSchemeEditor(b.owner->Window());
  EXPECT_FALSE(pending_after_same);
  EXPECT_EQ(group_after_empty, 0);
  EXPECT_EQ(group_after_click, 5);
}

// The system's chooser opened from a row's "..." button.
TEST(SchemeEditor, TheChooserDrivesItsRowLiveAndKeepsTheCustomColours) {
  EditorBench b;
  // Clears the stored colours first, so the value read at the end was written during this test.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Corvalen\\Halvex\\UI\\ColorDialog");
  ctl_test::Script s;
  bool has_fields = false;
  uint32_t live = 0, after_300 = 0, after_100 = 0, after_cancel = 0;
  uint32_t expected_live = 0;
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    if (!d) return false;
    EditorBench::ClickOn(d->group_rows[0][0]->button);  // opens the chooser, loop inside
    return true;
  });
  // Declared outside the steps because the later ones share it; the lambdas hold it by reference.
  HWND chooser = nullptr;
  s.Add([&] {
    chooser = GetForegroundWindow();
    // The chooser is recognised by its red field, control 706. Until it is in front, the step
    // repeats.
    if (!chooser || !GetDlgItem(chooser, 706)) return false;
    has_fields = GetDlgItem(chooser, 703) && GetDlgItem(chooser, 707) && GetDlgItem(chooser, 708);
    // Red 200, typed into the chooser's red field.
    SetFocus(GetDlgItem(chooser, 706));
    // Selects the whole text, so the typed digits replace the old red value and are not added to
    // it.
    SendDlgItemMessageA(chooser, 706, EM_SETSEL, 0, -1);
    for (const char* c = "200"; *c; ++c) ctl_test::PressKey(WORD(*c));
    return true;
  });
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    BOOL ok = FALSE;
    const UINT g = GetDlgItemInt(chooser, 707, &ok, FALSE);
    const UINT bl = GetDlgItemInt(chooser, 708, &ok, FALSE);
    // Packs a COLORREF with red lowest. Green and blue are read from the chooser and not assumed;
    // if they still are 7 and 52, the result is 0x3407C8.
    expected_live = 200 | g << 8 | bl << 16;
    live = d->working_values[0];
    // The digits arrive one by one, so the step repeats until the row has caught up. The part
    // below therefore runs once, from a known colour.
    if (live != expected_live) return false;
    // Wine's chooser turns a red of 300 into 255 itself before the hook reads it, so the
    // hook's own guard is shown on fields of the test's own, while this row is chosen.
    HWND own = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const char* texts[3] = {"300", "16", "32"};
    for (int i = 0; i < 3; ++i)
      CreateWindowA("EDIT", texts[i], WS_CHILD, 0, 0, 5, 5, own, HMENU(INT_PTR(706 + i)), nullptr, nullptr);
    // The hook gets a plain window whose children carry the ids 706 to 708, the fields it reads.
    // With red at 300 the row must keep the colour it had.
    ColorDialogHook(own, WM_COMMAND, MAKEWPARAM(706, EN_CHANGE), 0);
    after_300 = d->working_values[0];
    SetDlgItemTextA(own, 706, "100");
    ColorDialogHook(own, WM_COMMAND, MAKEWPARAM(706, EN_CHANGE), 0);
    // With red now in range all three fields count: 100, 16 and 32 give 0x201064.
    after_100 = d->working_values[0];
    DestroyWindow(own);
    return true;
  });
  s.Add([&] {
    // Posted, so the chooser closes from its own message loop after this step has returned.
    PostMessageA(chooser, WM_COMMAND, IDCANCEL, LPARAM(GetDlgItem(chooser, IDCANCEL)));
    return true;
  });
  s.Add([&] {
    CtbColorSchemeEditWindow* d = EditorBench::Dialog();
    // The row is read only once the chooser's window is gone, when the old colour must be back.
    if (IsWindow(chooser)) return false;
    after_cancel = d->working_values[0];
    EditorBench::ClickOn(d->cancel_button);
    return true;
  });
  s.Start(60);
  ShowColorSchemeEditor(b.owner->Window());
  ASSERT_TRUE(s.Done());
  ASSERT_TRUE(has_fields) << "the chooser's fields 703 to 708";
  EXPECT_EQ(live, expected_live) << "the red field drove the row";
  EXPECT_EQ(after_300, expected_live) << "a field above 255 changes nothing";
  EXPECT_EQ(after_100, 100u | 16u << 8 | 32u << 16);
  EXPECT_EQ(after_cancel, 0x340707u) << "a cancelled chooser restores the row";
  const std::string out = halvex_test::RunProgram(
      "reg.exe query HKCU\\Software\\Corvalen\\Halvex\\UI\\ColorDialog /v CustomColors");
  const size_t at = out.find("REG_BINARY");
  ASSERT_NE(at, std::string::npos) << out;
  std::string hex;
  // The 10 skips "REG_BINARY" itself, whose letters E, B and A would otherwise be counted as hex
  // digits.
  for (size_t i = at + 10; i < out.size(); ++i)
    if (isxdigit(uint8_t(out[i]))) hex += out[i];
  // 16 * 4 = 64 bytes, printed as two digits each.
  EXPECT_EQ(hex.size(), 128u) << "16 colours of 4 bytes: " << out;
}

}  // namespace
