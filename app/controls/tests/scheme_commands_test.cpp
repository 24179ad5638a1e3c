// The main window's scheme-file commands: what the file dialogs are asked for, a name
// typed without extension into the system's own dialog, and failed writes.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "controls/ctb_color_scheme_files.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_timer.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

// The fake dialog records what it was asked and answers with a prepared path.
struct DialogCall {
  int calls = 0;
  std::string title, def_ext, filter, initial_dir;
  DWORD flags = 0;
  std::string answer;
};
DialogCall dialog_call;

BOOL WINAPI FakeDialog(OPENFILENAMEA* ofn) {
  DialogCall& c = dialog_call;
  ++c.calls;
  c.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
  c.def_ext = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
  c.filter.clear();
  for (const char* f = ofn->lpstrFilter; f && *f; f += strlen(f) + 1) {
    c.filter += f;
    c.filter += '\0';
  }
  c.initial_dir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  c.flags = ofn->Flags;
  if (c.answer.empty()) return FALSE;
  strcpy(ofn->lpstrFile, c.answer.c_str());
  return TRUE;
}

// Closes the first box with that caption by a click on its OK button; keeps its text.
struct BoxCloser {
  const char* caption;
  std::string text;
  bool seen = false;
  void Tick(CtbTimer* t) {
    HWND box = ctl_test::FindProcessWindow(caption, "#32770");
    if (!box) return;
    t->Stop();
    seen = true;
    char buf[256] = "";
    GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);  // the static text of a message box
    text = buf;
    RECT ok;
    GetWindowRect(GetDlgItem(box, IDOK), &ok);
    ui::Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
  }
};

class SchemeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ctl_test::TempFolder("commands");
    SetSchemeFileDialogs(FakeDialog, FakeDialog);
    dialog_call = DialogCall();
  }
  void TearDown() override {
    SetSchemeFileDialogs(nullptr, nullptr);
    ColorSchemeManager().SelectScheme(kBuiltInSchemeName);
  }
  std::string folder_;
};

TEST_F(SchemeCommandsTest, SaveAsksForTheSchemeExtensionAndRemembersTheFolder) {
  char folder[MAX_PATH];
  strcpy(folder, folder_.c_str());
  const std::string sub = folder_ + "sub\\";
  CreateDirectoryA(sub.c_str(), nullptr);
  dialog_call.answer = sub + "Saved.nvkcsc";
  EXPECT_TRUE(SaveColorSchemeCommand(nullptr, folder));
  EXPECT_EQ(dialog_call.title, "Save Color Scheme");
  EXPECT_EQ(dialog_call.def_ext, "nvkcsc");
  EXPECT_EQ(dialog_call.filter, std::string("Color scheme files (*.nvkcsc)\0*.nvkcsc", 39));
  EXPECT_EQ(dialog_call.initial_dir, folder_);
  const DWORD want = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_ENABLESIZING | OFN_EXPLORER;
  EXPECT_EQ(dialog_call.flags & want, want);
  EXPECT_STREQ(folder, sub.c_str());
  EXPECT_NE(ctl_test::ReadWholeFile(sub + "Saved.nvkcsc").find("[Window]\r\nColor=#340707\r\n"),
            std::string::npos);
  // Cancelled: nothing written, the folder stays.
  dialog_call.answer.clear();
  EXPECT_FALSE(SaveColorSchemeCommand(nullptr, folder));
  EXPECT_STREQ(folder, sub.c_str());
}

TEST_F(SchemeCommandsTest, AFailedWriteIsReportedAndTheOldFileSurvives) {
  // Another program holds the file open and shares nothing.
  const std::string locked = folder_ + "Locked.nvkcsc";
  ASSERT_TRUE(ctl_test::WriteWholeFile(locked, "[Window]\r\nColor=#123456\r\n"));
  HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  CreateDirectoryA((folder_ + "Folder.nvkcsc").c_str(), nullptr);
  CtbColorSchemeManager& m = ColorSchemeManager();
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {{"a file held open", locked},
               {"a folder of that name", folder_ + "Folder.nvkcsc"},
               {"a missing folder", folder_ + "none\\X.nvkcsc"}};
  for (const Case& c : cases) EXPECT_FALSE(m.SaveScheme(&m.builtin, c.path.c_str())) << c.what;
  CloseHandle(holder);
  EXPECT_EQ(ctl_test::ReadWholeFile(locked), "[Window]\r\nColor=#123456\r\n");

  // Through the command the operator is told.
  BoxCloser closer{"Error"};
  CtbTimer timer;
  timer.Bind<&BoxCloser::Tick>(&closer);
  timer.Start(50);
  char folder[MAX_PATH] = "";
  dialog_call.answer = folder_ + "Folder.nvkcsc";
  EXPECT_FALSE(SaveColorSchemeCommand(nullptr, folder));
  EXPECT_TRUE(closer.seen);
  EXPECT_EQ(closer.text, "Failed to write file.");
}

TEST_F(SchemeCommandsTest, LoadMakesTheChosenFileCurrent) {
  ASSERT_TRUE(ctl_test::WriteWholeFile(folder_ + "Dusk.nvkcsc", "[Window]\r\nColor=#203040\r\n"));
  char folder[MAX_PATH] = "";
  dialog_call.answer = folder_ + "Dusk.nvkcsc";
  ASSERT_TRUE(LoadColorSchemeCommand(nullptr, folder));
  EXPECT_EQ(dialog_call.title, "Load Color Scheme");
  EXPECT_EQ(dialog_call.flags & OFN_FILEMUSTEXIST, DWORD(OFN_FILEMUSTEXIST));
  EXPECT_STREQ(folder, folder_.c_str());
  CtbColorSchemeManager& m = ColorSchemeManager();
  ASSERT_NE(m.file_scheme, nullptr);
  EXPECT_EQ(m.current, m.file_scheme);
  EXPECT_STREQ(m.current->name, "Dusk");
  EXPECT_EQ(m.current->location, 0);
  EXPECT_EQ(m.Value(0), 0x203040u);
}

// Types into the system's save dialog once it shows.
struct SaveDialogTyper {
  const char* name;
  bool typed = false;
  void Tick(CtbTimer* t) {
    HWND dialog = ctl_test::FindProcessWindow("Save Color Scheme");
    if (!dialog) return;
    t->Stop();
    // Queued, not pumped here: the dialog's own loop must see the keys.
    for (const char* c = name; *c; ++c) {
      ui::Key(WORD(toupper(*c)), true);
      ui::Key(WORD(toupper(*c)), false);
    }
    ui::Key(VK_RETURN, true);
    ui::Key(VK_RETURN, false);
    typed = true;
  }
};

TEST_F(SchemeCommandsTest, ANameTypedWithoutExtensionIsSavedAsASchemeFile) {
  SetSchemeFileDialogs(nullptr, nullptr);  // the system's own dialog
  SaveDialogTyper typer{"mine"};
  CtbTimer timer;
  timer.Bind<&SaveDialogTyper::Tick>(&typer);
  timer.Start(100);
  char folder[MAX_PATH];
  strcpy(folder, folder_.c_str());
  const bool saved = SaveColorSchemeCommand(nullptr, folder);
  ASSERT_TRUE(typer.typed) << "the save dialog did not show";
  ASSERT_TRUE(saved);
  EXPECT_EQ(GetFileAttributesA((folder_ + "mine").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(GetFileAttributesA((folder_ + "mine.nvkcsc").c_str()), INVALID_FILE_ATTRIBUTES);
  // So the folder read at the next start lists it.
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.ClearSchemes();
  m.LoadSchemeFolder(folder_.c_str(), 0);
  ASSERT_EQ(m.schemes.size(), 2u);
  EXPECT_STREQ(m.schemes[1]->name, "mine");
  m.ClearSchemes();
}

}  // namespace
