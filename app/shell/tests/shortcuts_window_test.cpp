// The window "Keyboard Shortcuts" under real input: capture edits, duplicates, the enable
// switch, OK and Cancel, and shortcut files through the file dialogs' seam.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "services/app_context.h"
#include "services/shortcuts.h"
#include "shell/file_dialogs.h"
#include "shell/shortcuts_window.h"
#include "src/myLabel.h"
#include "support/native_tool.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "input_from_thread.h"
#include "window_support.h"
#include "support/test_watch.h"

namespace {

// Drives the real shortcuts window with mouse and keyboard events and compares its texts, colours,
// codes and result with the expected ones. RunShortcuts shows the window on the test's thread and
// runs the test's lambda on a second one, where Click and Press play the operator. A lambda has to
// end by closing the window, or ShowModal does not return. Values needed later are copied out of
// the window, since it is deleted before RunShortcuts returns.
CtbShortcutsWindow* window_under_test = nullptr;

// Runs the window modally while `driver` acts on it from another thread; the result.
int RunShortcuts(const std::function<void(CtbShortcutsWindow*)>& driver) {
  window_under_test = new CtbShortcutsWindow(nullptr);
  CtbShortcutsWindow* w = window_under_test;
  std::thread t([&] {
    // Waits at most 100 x 20 ms = 2 s for the window to show, then goes on anyway. The foreground
    // call matters because key events go to the foreground window.
    for (int i = 0; i < 100 && !IsWindowVisible(w->window); ++i) Sleep(20);
    Sleep(200);
    SetForegroundWindow(w->window);
    Sleep(100);
    driver(w);
  });
  int result = w->ShowModal();
  // The driver may still use w after its last click, so it is joined before the delete.
  halvex_test::Join(t, "the thread driving the shortcuts window");
  delete w;
  window_under_test = nullptr;
  return result;
}

void Click(CtbShortcutsWindow* w, TmyControl* c) {
  // Bounds are in client coordinates, so the centre is converted to the screen: an edit from x 140
  // to 245 is hit at 192. The pauses give the window's thread time to handle each event.
  POINT p = {(c->Bounds().left + c->Bounds().right) / 2, (c->Bounds().top + c->Bounds().bottom) / 2};
  ClientToScreen(w->window, &p);
  ui::MouseTo(p.x, p.y);
  Sleep(60);
  ui::Button(true, true);
  Sleep(60);
  ui::Button(true, false);
  Sleep(120);
}

void Press(WORD vk, bool down) {
  // One call is one edge, so a press needs its release, or the key stays down for whatever
  // follows.
  ui::Key(vk, down);
  Sleep(120);
}

std::string Text(CtbEdit2* e) { return e->GetText().c_str(); }

class ShortcutsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that end with OK write into global codes and the global switch. Without a fresh start,
    // the 0x4044 expected for action 3 would depend on the test run before.
    InitShortcutActions();
    AppContext.shortcuts_enabled = 1;
  }
};

TEST_F(ShortcutsWindowTest, LayoutInColumnsOfSeven) {
  // Checks in a driver use EXPECT: a failing ASSERT would leave the lambda before the click on
  // Cancel, and the window would stay open.
  RunShortcuts([](CtbShortcutsWindow* w) {
    for (uint32_t i = 0; i < kShortcutCount; ++i) {
      // The column comes from the quotient, the row from the remainder: i = 8 is column 1, row 1,
      // so its label sits at 245, 37 and its edit at x 370.
      const int x = 15 + 230 * int(i / 7), y = 15 + 22 * int(i % 7);
      EXPECT_EQ(w->labels[i]->Left(), x);
      EXPECT_EQ(w->labels[i]->Top(), y);
      EXPECT_EQ(w->edits[i]->Left(), x + 125);
      EXPECT_EQ(w->edits[i]->GetWidth(), 105);
    }
    // Load 445 left of the last edit's right edge (935), the buttons on one row 20 below
    // the lowest edit (166): Load 490, Save 558, Default 646, Enable 714, OK 802, Cancel 870.
    EXPECT_EQ(w->load_button->Left(), 490);
    EXPECT_EQ(w->save_button->Left(), 558);
    EXPECT_EQ(w->default_button->Left(), 646);
    EXPECT_EQ(w->enable_button->Left(), 714);
    EXPECT_EQ(w->ok_button->Left(), 802);
    EXPECT_EQ(w->cancel_button->Left(), 870);
    EXPECT_EQ(w->cancel_button->Top(), 186);
    RECT client;
    GetClientRect(w->window, &client);
    EXPECT_EQ(client.right, 935 + 15);
    EXPECT_EQ(client.bottom, 186 + 19 + 15);
    EXPECT_EQ(Text(w->edits[5]), "Shift Ctrl B");
    EXPECT_TRUE(w->enable_button->checked);
    halvex_test::RootScreenshot shot;
    shot.Take("shortcuts_window.png");
    Click(w, w->cancel_button);
  });
}

TEST_F(ShortcutsWindowTest, CaptureEditTakesTheKeysPressedInIt) {
  std::string after_ctrl, after_b, after_focus;
  uint32_t code = 0;
  int result = RunShortcuts([&](CtbShortcutsWindow* w) {
    Click(w, w->edits[0]);
    after_focus = Text(w->edits[0]);
    Press(VK_CONTROL, true);
    after_ctrl = Text(w->edits[0]);
    Press('B', true);
    Press('B', false);
    Press(VK_CONTROL, false);
    after_b = Text(w->edits[0]);
    code = w->edits[0]->code;
    // Enter in a capture edit is a key like any other.
    Click(w, w->edits[1]);
    Press(VK_RETURN, true);
    Press(VK_RETURN, false);
    Click(w, w->ok_button);
  });
  EXPECT_EQ(after_focus, "") << "the edit empties when it takes the focus";
  EXPECT_EQ(after_ctrl, "Ctrl ");
  EXPECT_EQ(after_b, "Ctrl B");
  // 0x4000 stands for Ctrl and 0x42 is the virtual key of B. Enter without a modifier, checked
  // below, is plain 0x0D.
  EXPECT_EQ(code, 0x4042u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(CurrentShortcutKeys[0], 0x4042u) << "OK takes the edits' codes";
  EXPECT_EQ(CurrentShortcutKeys[1], 0x000Du);
}

// Red ink in a label's rectangle on the screen: pure red, or a blend of red into the
// window's grey where the text's edges are smoothed.
int RedPixels(const halvex_test::RootScreenshot& shot, CtbShortcutsWindow* w, Tmy_Label* label) {
  RECT r = label->Bounds();
  MapWindowPoints(w->window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const COLORREF c = shot.Pixel(x, y);
      // Pure red, 255/0/0, passes; a grey of 192/192/192 fails, since 192 + 96 is not below 192.
      n += GetRValue(c) > 0xB0 && GetGValue(c) + 0x60 < GetRValue(c) && GetBValue(c) + 0x60 < GetRValue(c);
    }
  return n;
}

TEST_F(ShortcutsWindowTest, DuplicatesTurnBothNamesRedAndCancelKeepsTheCodes) {
  COLORREF first = 0, second = 0, other = 0;
  std::string picture = "not taken";
  int red[3] = {};
  int result = RunShortcuts([&](CtbShortcutsWindow* w) {
    // Action 3 starts as Ctrl D and is given Ctrl S here, the keys action 2 already has.
    Click(w, w->edits[3]);
    Press(VK_CONTROL, true);
    Press('S', true);
    Press('S', false);
    Press(VK_CONTROL, false);
    first = w->labels[2]->GetTextColor();
    second = w->labels[3]->GetTextColor();
    other = w->labels[4]->GetTextColor();
    // What the operator sees: the two names drawn in red, the next one not. A loaded
    // machine may paint late: a few pictures at most.
    for (int tries = 0; tries < 5; ++tries) {
      Sleep(300);
      halvex_test::RootScreenshot shot;
      picture = shot.Take("shortcuts_duplicates.png");
      for (int i = 0; i < 3; ++i) red[i] = RedPixels(shot, w, w->labels[2 + i]);
      // Ends early when no picture could be taken or when both names show red; the counts are
      // those of the last picture.
      if (!picture.empty() || (red[0] > 20 && red[1] > 20)) break;
    }
    Click(w, w->cancel_button);
  });
  EXPECT_EQ(first, 0x0000FFu);
  EXPECT_EQ(second, 0x0000FFu);
  EXPECT_NE(other, 0x0000FFu);
  ASSERT_EQ(picture, "");
  EXPECT_GT(red[0], 20) << "the first name is not red on the screen";
  EXPECT_GT(red[1], 20) << "the second name is not red on the screen";
  EXPECT_EQ(red[2], 0) << "a name without a duplicate is red on the screen";
  EXPECT_EQ(result, 2);
  EXPECT_EQ(CurrentShortcutKeys[3], 0x4044u) << "Cancel changes nothing";
}

TEST_F(ShortcutsWindowTest, EnableSwitchAndEscape) {
  int result = RunShortcuts([](CtbShortcutsWindow* w) {
    Click(w, w->enable_button);
    Click(w, w->ok_button);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(AppContext.shortcuts_enabled, 0u);
  result = RunShortcuts([](CtbShortcutsWindow* w) {
    // The switch opens off here, as the first run stored 0. The click turns it on, so 0 afterwards
    // proves that Esc dropped the change.
    Click(w, w->enable_button);
    Press(VK_ESCAPE, true);
    Press(VK_ESCAPE, false);
  });
  EXPECT_EQ(result, 2) << "Esc from the window clicks Cancel";
  EXPECT_EQ(AppContext.shortcuts_enabled, 0u);
}

// The dialog functions take no extra argument for a test, so the path to answer and the extension
// asked for travel through these two strings.
std::string dialog_path;
std::string dialog_extension;

BOOL WINAPI AnswerDialog(OPENFILENAMEA* ofn) {
  dialog_extension = ofn->lpstrDefExt != nullptr ? ofn->lpstrDefExt : "";
  strncpy(ofn->lpstrFile, dialog_path.c_str(), ofn->nMaxFile - 1);
  return TRUE;
}

TEST_F(ShortcutsWindowTest, FilesSaveLoadAndRefuseBrokenOnes) {
  halvex_test::TempFolder dir("kscw");
  // Both seams stay replaced until the last lines of the test set them back; an ASSERT in between
  // could leave AnswerDialog in place for later tests.
  OpenFileDialogSeam = AnswerDialog;
  SaveFileDialogSeam = AnswerDialog;
  dialog_path = dir / "mine.lumarkksc";
  RunShortcuts([](CtbShortcutsWindow* w) {
    // Set in the edit alone and followed by Cancel, so the file proves that Save writes the edits'
    // codes and not those in force.
    w->edits[0]->code = 0x7070;
    Click(w, w->save_button);
    Click(w, w->cancel_button);
  });
  EXPECT_EQ(dialog_extension, "lumarkksc");
  EXPECT_STREQ(AppContext.shortcut_folder, dir.path().c_str()) << "the folder is remembered";
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import struct, sys\nd = open(sys.argv[1], 'rb').read()\nprint(len(d), hex(struct.unpack('<I', d[12:16])[0]))\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(dialog_path)));
  EXPECT_EQ(r.output, "120 0x7070\n");

  // A file one byte short: the corrupt-file box, and the edits keep their codes.
  std::string broken = halvex_test::ReadWholeFile(dialog_path).substr(0, 119);
  halvex_test::WriteWholeFile(dir / "broken.lumarkksc", broken);
  dialog_path = dir / "broken.lumarkksc";
  std::string box_text;
  uint32_t kept = 0;
  RunShortcuts([&](CtbShortcutsWindow* w) {
    // Started before the click, because the box holds up the window's thread until something
    // closes it.
    std::thread closer([&] { box_text = shell_test::CloseBox("Error", 3000); });
    Click(w, w->load_button);
    halvex_test::Join(closer, "the closer thread");
    Sleep(200);
    kept = w->edits[0]->code;
    dialog_path = "";
    Click(w, w->cancel_button);
  });
  EXPECT_EQ(box_text, "The file is corrupted or it does not contain\nvalid Norviki keyboard shortcuts.");
  // The broken file still has 0x7070 for action 0, so a partly loaded file would show here.
  EXPECT_EQ(kept, 0x000Du);
  OpenFileDialogSeam = GetOpenFileNameA;
  SaveFileDialogSeam = GetSaveFileNameA;
}

}  // namespace
