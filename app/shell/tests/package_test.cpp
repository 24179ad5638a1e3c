// The program folder as a user receives it: run by package_test.sh in a fresh Wine prefix,
// where the zip of scripts/package.sh was unpacked into an empty folder (named by
// HALVEX_PACKAGE_DIR). Halvex.exe starts from there on the demo receiver and offers what
// the folder brings: its schemes, palettes, the second language and the help file.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <string>

#include "program_support.h"
#include "shipped_files.h"
#include "support/native_tool.h"

namespace {

std::string PackageFolder() {
  char path[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("HALVEX_PACKAGE_DIR", path, sizeof path)) return std::string();
  std::string p = path;
  if (!p.empty() && p.back() != '\\') p += '\\';
  return p;
}

// The machine a PE file is built for, read from its headers.
WORD MachineOf(const std::string& path) {
  const std::string data = halvex_test::ReadWholeFile(path);
  if (data.size() < 0x40 || data[0] != 'M' || data[1] != 'Z') return 0;
  const uint32_t pe = *reinterpret_cast<const uint32_t*>(data.data() + 0x3C);
  if (data.size() < pe + 6 || data.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  return *reinterpret_cast<const WORD*>(data.data() + pe + 4);
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = PackageFolder();
    ASSERT_FALSE(folder.empty()) << "HALVEX_PACKAGE_DIR names no folder: package_test.sh runs this program";
  }
  // Halvex.exe from the package on the demo receiver.
  HWND StartOnTheDemo() {
    program = std::make_unique<program_test::Running>(folder);
    EXPECT_TRUE(program->started) << folder << "Halvex.exe";
    if (!program->started) return nullptr;
    HWND main = program_test::OpenDemo(*program);
    EXPECT_NE(main, nullptr) << "the main window on the demo receiver";
    Sleep(800);
    return main;
  }
  void Exit(HWND main) {
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->Wait(60000), 0);
  }
  std::string folder;
  std::unique_ptr<program_test::Running> program;
};

TEST_F(PackageTest, HoldsTheProgramTheLibrariesOfBothKindsAndTheDriver) {
  struct Case {
    const char* file;
    WORD machine;
  } cases[] = {
      {"Halvex.exe", IMAGE_FILE_MACHINE_I386},         {"HalvexAPI.dll", IMAGE_FILE_MACHINE_I386},
      {"mlvwave.dll", IMAGE_FILE_MACHINE_I386},        {"x64\\HalvexAPI.dll", IMAGE_FILE_MACHINE_AMD64},
      {"x64\\mlvwave.dll", IMAGE_FILE_MACHINE_AMD64},  {"Driver\\Dravikx64.sys", IMAGE_FILE_MACHINE_AMD64},
      {"Driver\\drvsetup.exe", IMAGE_FILE_MACHINE_AMD64},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineOf(folder + c.file), c.machine) << c.file;
  EXPECT_GE(shipped::SchemesOf(folder + "Defs\\").size(), 4u);
  EXPECT_GE(shipped::PalettesOf(folder + "Defs\\").size(), 7u);
}

TEST_F(PackageTest, TheDemoOffersItsPalettesAndSchemes) {
  shipped::ShowWaterfallAtStart();
  HWND main = StartOnTheDemo();
  ASSERT_NE(main, nullptr);
  shipped::ChooseEachPalette(*program, main, folder, "package");
  shipped::ChooseEachScheme(*program, main, folder, "package");
  Exit(main);
}

TEST_F(PackageTest, OptionsOffersDeutsch) {
  // A package without its language file is a fault of the packing, not of this machine.
  ASSERT_TRUE(shipped::Exists(folder + "Defs\\Language-Deutsch.lng")) << "the package holds no Defs\\Language-Deutsch.lng";
  HWND main = StartOnTheDemo();
  ASSERT_NE(main, nullptr);
  shipped::LanguagesOffered(*program, main);
  Exit(main);
}

TEST_F(PackageTest, HelpContentsFindsTheHelpFile) {
  ASSERT_TRUE(shipped::Exists(folder + "Halvex.chm")) << "the package holds no Halvex.chm";
  HWND main = StartOnTheDemo();
  ASSERT_NE(main, nullptr);
  shipped::HelpOpens(*program, main);
  Exit(main);
}

}  // namespace
