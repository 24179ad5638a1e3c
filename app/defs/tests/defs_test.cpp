// The Defs folder of the build, read by the program's own readers and by Python: every
// scheme file loads into the 200 words configparser finds in it, and every palette file
// into the 256 colours Python reads from it, listed by the program in its sorted order.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"
#include "services/palette.h"
#include "support/native_tool.h"
#include "support/screenshot.h"

namespace {

std::string DefsFolder() { return halvex_test::program_folder() + "\\Defs\\"; }

// Python's lines for a mode of the checker ("words" of the folder, "pal" of a file).
halvex_test::NativeResult Checker(const std::string& mode, const std::string& windows_path) {
  return halvex_test::RunNative("/usr/bin/python3 " + halvex_test::ShellQuote(HALVEX_DEFS_CHECK) + " " + mode +
                                " " + halvex_test::ShellQuote(halvex_test::UnixPath(windows_path)));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesOf(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((DefsFolder() + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(DefsFolder, EverySchemeFileLoadsAsConfigparserReadsIt) {
  const halvex_test::NativeResult py = Checker("words", DefsFolder());
  ASSERT_TRUE(py.ran) << "python3 did not run";
  ASSERT_EQ(py.exit_code, 0) << py.output;
  std::map<std::string, std::vector<uint32_t>> expected;
  for (const std::string& line : Lines(py.output)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::istringstream words(line.substr(tab + 1));
    std::vector<uint32_t>& w = expected[line.substr(0, tab)];
    for (std::string hex; words >> hex;) w.push_back(uint32_t(strtoul(hex.c_str(), nullptr, 16)));
    ASSERT_EQ(w.size(), size_t(kSchemeWordCount)) << line;
  }
  ASSERT_GE(expected.size(), 4u) << "the schemes that come with the program";
  EXPECT_EQ(FilesOf("*.nvkcsc").size(), expected.size());

  for (const auto& [name, words] : expected) {
    SCOPED_TRACE(name);
    CtbColorScheme scheme = {};
    ColorSchemeManager().LoadScheme(&scheme, (DefsFolder() + name + ".nvkcsc").c_str());
    EXPECT_STREQ(scheme.name, name.c_str());
    for (int w = 0; w < kSchemeWordCount; ++w) EXPECT_EQ(scheme.values[w], words[w]) << "word " << w;
    // Every colour of the file differs from the built-in scheme somewhere: it is a scheme
    // of its own, not the defaults under another name.
    EXPECT_NE(scheme.values[0], ColorSchemeManager().builtin.values[0]) << "[Window] Color";
  }

  // The start-up read of the folder: each file once, marked as one that came with the
  // program, sorted in with the built-in scheme.
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.ClearSchemes();
  m.LoadSchemeFolder(DefsFolder().c_str(), 1);
  m.SortSchemes();
  std::vector<std::string> listed, want = {"Blue (default)"};
  for (const CtbColorScheme* s : m.schemes) {
    listed.push_back(s->name);
    EXPECT_EQ(s->location, 1) << s->name;
  }
  for (const auto& e : expected) want.push_back(e.first);
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  EXPECT_EQ(listed, want);
  EXPECT_EQ(m.user_count, 0);
  m.ClearSchemes();
}

TEST(DefsFolder, EveryPaletteFileLoadsAsPythonReadsItInSortedOrder) {
  const std::vector<std::string> files = FilesOf("*.pal");
  ASSERT_GE(files.size(), 6u) << "the palettes that come with the program";
  CtbPaletteList list;
  uint32_t grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = RGB(i, i, i);
  AddPaletteFromColours(&list, "Gray", grey);
  ScanPaletteFolder(&list, DefsFolder().c_str());
  SortPalettes(&list);
  ASSERT_EQ(list.size(), files.size() + 1);

  std::vector<std::string> names, want = {"gray"};
  for (const CtbPalette* p : list) names.push_back(Lower(p->name.c_str()));
  for (const std::string& f : files) want.push_back(Lower(f.substr(0, f.rfind('.'))));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want) << "ascending without regard to case";
  EXPECT_GE(FindPalette(list, "Gray"), 0);

  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const CtbPalette* p = list[size_t(FindPalette(list, f.substr(0, f.rfind('.')).c_str()))];
    const halvex_test::NativeResult py = Checker("pal", DefsFolder() + f);
    ASSERT_EQ(py.exit_code, 0) << py.output;
    const std::vector<std::string> entries = Lines(py.output);
    ASSERT_EQ(entries.size(), 256u);
    int distinct = 0;
    for (int i = 0; i < 256; ++i) {
      int r = -1, g = -1, b = -1;
      ASSERT_EQ(sscanf(entries[size_t(i)].c_str(), "%d %d %d", &r, &g, &b), 3);
      EXPECT_EQ(p->colours[i], uint32_t(RGB(r, g, b))) << "entry " << i;
      if (i > 0 && p->colours[i] != p->colours[i - 1]) ++distinct;
    }
    // A palette to tell levels apart: most of its steps change the colour.
    EXPECT_GT(distinct, 150) << "colour changes between neighbouring entries";
    EXPECT_NE(p->colours[0], p->colours[255]);
  }
  ClearPalettes(&list);
}

}  // namespace
