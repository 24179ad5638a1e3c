// The built help file "Halvex.chm" read by a second tool: libchm's extract_chmLib unpacks
// it, and check_chm.py lists its contents tree and index and follows every link and picture
// of every page; the messages it quotes are held against the program's own texts. Free
// Pascal's chmls prints the viewer's window the file defines.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <sstream>
#include <string>

#include "support/native_tool.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

struct ProgramText {
  uint32_t number;
  const char* english;
  const char* where;
};

const ProgramText kProgramTexts[] = {
#include "program_texts.inc"
};

std::string HelpFile() {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string folder = module;
  return folder.substr(0, folder.find_last_of('\\')) + "\\Halvex.chm";
}

TEST(HelpFile, ContentsIndexLinksAndPicturesResolveInTheBuiltFile) {
  const std::string chm = HelpFile();
  ASSERT_NE(GetFileAttributesA(chm.c_str()), INVALID_FILE_ATTRIBUTES) << "the build makes " << chm;
  halvex_test::NativeResult tool = halvex_test::RunNative("command -v extract_chmLib");
  if (tool.exit_code != 0)
    HALVEX_SKIP_MISSING_TOOL("extract_chmLib (libchm-bin, which scripts/setup.sh installs) is not installed");
  halvex_test::TempFolder dir("chm");
  std::ostringstream english;
  for (const ProgramText& t : kProgramTexts) {
    std::string text = t.english;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "\\n");
    english << t.number << '\t' << text << '\n';
  }
  halvex_test::WriteWholeFile(dir / "english.tsv", english.str());
  const std::string out = halvex_test::UnixPath(dir / "out");
  halvex_test::NativeResult x = halvex_test::RunNative(
      "extract_chmLib " + halvex_test::ShellQuote(halvex_test::UnixPath(chm)) + " " + halvex_test::ShellQuote(out));
  ASSERT_EQ(x.exit_code, 0) << x.output;
  halvex_test::NativeResult check = halvex_test::RunNative(
      "/usr/bin/python3 " + halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/help/tests/check_chm.py") + " " +
      halvex_test::ShellQuote(out) + " " + halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/help") + " " +
      halvex_test::ShellQuote(halvex_test::UnixPath(dir / "english.tsv")));
  printf("%s", check.output.c_str());
  EXPECT_EQ(check.exit_code, 0) << check.output;
  halvex_test::RunNative("rm -rf " + halvex_test::ShellQuote(out));
}

// The viewer's window as the help file defines it, read back by Free Pascal's chmls: its
// navigation pane is wide enough for the contents' titles. A width left empty in the
// project is stored as 0, and the viewer then opens with a pane of a few pixels.
TEST(HelpFile, TheViewersNavigationPaneHasRoomForTheContents) {
  const std::string chm = HelpFile();
  ASSERT_NE(GetFileAttributesA(chm.c_str()), INVALID_FILE_ATTRIBUTES) << "the build makes " << chm;
  if (halvex_test::RunNative("command -v chmls").exit_code != 0)
    HALVEX_SKIP_MISSING_TOOL("chmls (fp-utils, which scripts/setup.sh installs) is not installed");
  halvex_test::NativeResult windows =
      halvex_test::RunNative("chmls printwindows " + halvex_test::ShellQuote(halvex_test::UnixPath(chm)));
  ASSERT_EQ(windows.exit_code, 0) << windows.output;
  const char kWidth[] = "Width of the navigation pane in pixels";
  const size_t at = windows.output.find(kWidth);
  ASSERT_NE(at, std::string::npos) << windows.output;
  const size_t colon = windows.output.find(':', at);
  ASSERT_NE(colon, std::string::npos) << windows.output;
  const unsigned long width = strtoul(windows.output.c_str() + colon + 1, nullptr, 16);
  EXPECT_GE(width, 200u) << windows.output;
}

}  // namespace
