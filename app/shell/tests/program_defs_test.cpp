// The schemes and palettes of the build's Defs folder in the real program: a program folder
// with Halvex.exe, its libraries and a copy of bin\Defs, each scheme and each palette chosen
// by real input and seen on the display.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "program_support.h"
#include "shipped_files.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"

namespace {

const char kCorvalen[] = "HKCU\\Software\\Corvalen";

// A test declares this before its Running object, so the program is ended before the folder that
// it runs from is removed.
struct BuiltFolder {
  halvex_test::TempFolder dir{"defs"};
  BuiltFolder() {
    const std::string bin = halvex_test::program_folder() + "\\";
    for (const char* f : {"Halvex.exe", "HalvexAPI.dll", "mlvwave.dll"})
      CopyFileA((bin + f).c_str(), (dir / f).c_str(), FALSE);
    CreateDirectoryA((dir / "Defs").c_str(), nullptr);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((bin + "Defs\\*").c_str(), &data);
    // Without a Defs folder to copy, the new one stays empty and the constructor just returns; the
    // palette test then fails on its empty list.
    if (find == INVALID_HANDLE_VALUE) return;
    do
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        CopyFileA((bin + "Defs\\" + data.cFileName).c_str(), (dir / "Defs\\" + data.cFileName).c_str(), FALSE);
    while (FindNextFileA(find, &data));
    FindClose(find);
  }
};

class ShippedDefsTest : public ::testing::Test {
 protected:
  // The program's settings are deleted before and after each test, so neither an earlier run nor
  // the other test decides what it starts with.
  void SetUp() override { halvex_test::RunProgram(std::string("reg delete ") + kCorvalen + " /f"); }
  void TearDown() override { halvex_test::RunProgram(std::string("reg delete ") + kCorvalen + " /f"); }
};

TEST_F(ShippedDefsTest, EachSchemeChosenFromTheMenuRecoloursTheProgram) {
  BuiltFolder folder;
  program_test::Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = program_test::OpenDemo(program);
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
  Sleep(500);
  shipped::ChooseEachScheme(program, main, folder.dir.path(), "defs");
  // The message is only posted, so the test goes straight on to Wait, which gives -1 if the
  // program has not ended in 60 s and so fails the comparison with 0.
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(60000), 0);
}

TEST_F(ShippedDefsTest, EachPaletteChosenInTheComboRecoloursTheWaterfall) {
  // Called after SetUp has deleted the settings and before the program starts; the other way round
  // the deletion could undo it.
  shipped::ShowWaterfallAtStart();
  BuiltFolder folder;
  program_test::Running program(folder.dir.path());
  ASSERT_TRUE(program.started);
  HWND main = program_test::OpenDemo(program);
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver";
  Sleep(800);
  shipped::ChooseEachPalette(program, main, folder.dir.path(), "defs");
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(60000), 0);
  // The last one chosen is stored by its name.
  const std::string stored = halvex_test::RunProgram(
      "reg query \"HKCU\\Software\\Corvalen\\Halvex\\UI\\Receivers\\DEMO  \\AM\\Waterfall\" /v Palette");
  // Listed from the copied folder, the one the program itself was given. Taking back() relies on
  // ChooseEachPalette going through the palettes in this same order.
  const std::vector<shipped::Palette> palettes = shipped::PalettesOf(folder.dir / "Defs\\");
  ASSERT_FALSE(palettes.empty());
  EXPECT_NE(stored.find("Palette    REG_SZ    " + palettes.back().name), std::string::npos) << stored;
}

}  // namespace
