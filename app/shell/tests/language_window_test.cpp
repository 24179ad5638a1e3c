// The "Languages" window over language files of a folder of its own: the stored language
// chosen in the list, another one picked with the real mouse and keys and stored on OK,
// nothing stored on Esc; the setting is read back with Wine's reg tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_dropdown.h"
#include "services/app_context.h"
#include "services/translation.h"
#include "shell/language_window.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "input_from_thread.h"
#include "window_support.h"
#include "support/test_watch.h"

namespace {

using halvex_test::RunProgram;

const char kHalvexKey[] = "HKCU\\Software\\Corvalen\\Halvex";

// The window that ShowLanguageWindow makes: the one top-level "Languages" of this thread.
HWND LanguagesWindow() {
  HWND w = FindWindowA(nullptr, "Languages");
  return w != nullptr && GetWindowThreadProcessId(w, nullptr) != 0 && IsWindowVisible(w) ? w : nullptr;
}

class LanguageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppContext.Init();
    saved_defs = AppContext.defs_texts_folder;
    for (const char* name : {"Svenska", "Deutsch"}) {
      const std::string file = defs / (std::string("Language-") + name + ".lng");
      HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(h);
    }
    AppContext.defs_texts_folder = TmyString(defs.path().c_str());
  }
  void TearDown() override {
    AppContext.defs_texts_folder = saved_defs;
    RunProgram(std::string("reg delete ") + kHalvexKey + " /v Language /f");
  }
  std::string Stored() {
    const std::string out = RunProgram(std::string("reg query ") + kHalvexKey + " /v Language");
    const size_t at = out.find("REG_SZ    ");
    if (at == std::string::npos) return "";
    return out.substr(at + 10, out.find_first_of("\r\n", at) - at - 10);
  }

  halvex_test::TempFolder defs{"defs"};
  TmyString saved_defs;
};

TEST_F(LanguageWindowTest, ListsTheFilesWithTheStoredOneOrEnglishChosen) {
  struct Case {
    const char* stored;
    int index;
  };
  // The list is sorted with English among the files: Deutsch, English, Svenska.
  const Case cases[] = {{"svenska", 2}, {"Klingon", 1}, {"Deutsch", 0}};
  std::vector<std::string> list;
  ListLanguages(&list);
  ASSERT_EQ(list, (std::vector<std::string>{"Deutsch", "English", "Svenska"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(WriteLanguageSetting(c.stored), ERROR_SUCCESS);
    CtbLangWindow w(nullptr, list);
    ASSERT_EQ(w.languages->GetItemCount(), 3);
    EXPECT_EQ(std::string(w.languages->items.String(0).c_str()), " Deutsch") << "one leading blank";
    EXPECT_EQ(w.languages->selected_index, c.index);
    // Label 19 high at 15; the notes 15 below it and 15 apart; OK 19 high, 30 below the
    // last note's top; 15 below OK.
    RECT client;
    GetClientRect(w.window, &client);
    EXPECT_EQ(client.bottom, 15 + 19 + 15 + 15 + 15 + 30 + 19 + 15) << "the notes clear of the label and the list";
  }
}

TEST_F(LanguageWindowTest, APickedLanguageIsStoredOnOkAndNothingOnEscape) {
  ASSERT_EQ(WriteLanguageSetting("Svenska"), ERROR_SUCCESS);
  std::string picture = "not taken";
  bool opened = false;
  std::thread driver([&] {
    HWND w = nullptr;
    for (int i = 0; i < 400 && (w = LanguagesWindow()) == nullptr; ++i) Sleep(25);
    if (w == nullptr) return;
    Sleep(300);
    auto* window = static_cast<CtbLangWindow*>(ControlFromHwnd(w));
    CtbComboBox* combo = window->languages;
    combo->drop_down_list->animation = 0;
    POINT at = {30, combo->GetHeight() / 2};
    combo->ClientToScreen(&at, true);
    shell_test::PressAt(at);
    for (int i = 0; i < 200 && combo->drop_down_list->window == nullptr; ++i) Sleep(25);
    opened = combo->drop_down_list->window != nullptr;
    Sleep(200);
    // From Svenska up twice to Deutsch, taken with Enter; Enter again is OK.
    shell_test::TapKey(VK_UP);
    shell_test::TapKey(VK_UP);
    shell_test::TapKey(VK_RETURN);
    for (int i = 0; i < 200 && combo->drop_down_list->window != nullptr; ++i) Sleep(25);
    Sleep(200);
    halvex_test::RootScreenshot shot;
    picture = shot.Take("language_window.png");
    shell_test::TapKey(VK_RETURN);
  });
  ShowLanguageWindow(nullptr);
  halvex_test::Join(driver, "the driver thread");
  EXPECT_TRUE(opened) << "the press opened the list";
  EXPECT_EQ(picture, "");
  EXPECT_EQ(Stored(), "Deutsch");
  EXPECT_EQ(LanguagesWindow(), nullptr) << "the window is gone";

  std::thread escape([&] {
    for (int i = 0; i < 400 && LanguagesWindow() == nullptr; ++i) Sleep(25);
    Sleep(300);
    shell_test::TapKey(VK_ESCAPE);
  });
  ShowLanguageWindow(nullptr);
  halvex_test::Join(escape, "the escape thread");
  EXPECT_EQ(Stored(), "Deutsch") << "Esc stores nothing";
}

}  // namespace
