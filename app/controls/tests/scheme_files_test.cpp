// Scheme files against a second reader and writer: Python writes files (with the whole
// record each must load as) before this test runs, and reads back what this test writes,
// with a section, key and default table of its own (scheme_files.py).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "controls/ctb_color_scheme_files.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/tests/controls_support.h"
#include "support/skip.h"

namespace {

std::string SchemeDir() {
  const char* d = getenv("HALVEX_SCHEME_DIR");
  return d ? std::string(d) + "\\" : std::string();
}

#define REQUIRE_SCHEME_DIR()                                                              \
  const std::string dir = SchemeDir();                                                    \
  if (dir.empty()) HALVEX_SKIP_MISSING_TOOL("HALVEX_SCHEME_DIR is set by CTest after Python wrote " \
                                   "the files (run through ctest)");

std::vector<uint32_t> ReadExpectation(const std::string& path) {
  std::vector<uint32_t> words;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) words.push_back(uint32_t(strtoul(line.c_str(), nullptr, 16)));
  return words;
}

void ExpectWords(const CtbColorScheme& s, const std::vector<uint32_t>& want, const char* what) {
  ASSERT_EQ(want.size(), size_t(kSchemeWordCount)) << what;
  for (int w = 0; w < kSchemeWordCount; ++w)
    EXPECT_EQ(s.values[w], want[w]) << what << ": word " << w;
}

CtbColorScheme Blank() {
  CtbColorScheme s;
  memset(&s, 0, sizeof(s));
  return s;
}

TEST(SchemeFiles, FilesWrittenElsewhereLoadAsPythonExpects) {
  REQUIRE_SCHEME_DIR();
  struct Case {
    const char* file;
    const char* expectation;
    const char* name;
  } cases[] = {
      {"Night.nvkcsc", "Night.nvkcsc.expect", "Night"},
      // other case, comments, LF lines, repeats, "A04040", "#", "# FF", "#0xFF", 8 digits
      {"Edited.nvkcsc", "Edited.nvkcsc.expect", "Edited"},
      {"Tabbed.nvkcsc", "Tabbed.nvkcsc.expect", "Tabbed"},  // CR LF, [TabControl]
      {"Deep.Blue.nvkcsc", "Deep.Blue.nvkcsc.alone", "Deep.Blue"},
      {".nvkcsc", ".nvkcsc.expect", ""},
  };
  CtbColorSchemeManager& m = ColorSchemeManager();
  for (const Case& c : cases) {
    CtbColorScheme s = Blank();
    s.location = 7;
    m.LoadScheme(&s, (dir + c.file).c_str());
    EXPECT_STREQ(s.name, c.name);
    EXPECT_EQ(s.location, 7) << "reading leaves the location alone";
    ExpectWords(s, ReadExpectation(dir + c.expectation), c.file);
  }
  // A file that does not exist: the name from the path and the defaults.
  CtbColorScheme missing = Blank();
  m.LoadScheme(&missing, (dir + "Absent.nvkcsc").c_str());
  EXPECT_STREQ(missing.name, "Absent");
  ExpectWords(missing, ReadExpectation(dir + ".nvkcsc.expect"), "missing file");
}

TEST(SchemeFiles, ASecondOpenedFileReusesTheFileScheme) {
  REQUIRE_SCHEME_DIR();
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.OpenSchemeFile((dir + "Tabbed.nvkcsc").c_str());
  ASSERT_NE(m.file_scheme, nullptr);
  CtbColorScheme* first = m.file_scheme;
  EXPECT_EQ(m.current, first);
  EXPECT_EQ(first->location, 0);
  m.OpenSchemeFile((dir + "Deep.Blue.nvkcsc").c_str());
  EXPECT_EQ(m.file_scheme, first);
  EXPECT_EQ(m.current, first);
  EXPECT_STREQ(first->name, "Deep.Blue");
  // Every word with a default is reset; [TabControl] keeps the first file's words.
  ExpectWords(*first, ReadExpectation(dir + "Deep.Blue.nvkcsc.expect"), "reused file scheme");
  // Choosing a listed scheme forgets the file scheme.
  EXPECT_TRUE(m.SelectScheme(kBuiltInSchemeName));
  EXPECT_EQ(m.file_scheme, nullptr);
  EXPECT_EQ(m.current, &m.builtin);
}

uint32_t ChangedWord(int w) { return ((uint32_t(w) * 0x010203u) ^ 0x5A5A5Au) & 0xFFFFFFu; }

TEST(SchemeFiles, WrittenForTheSecondReaderAndReadBack) {
  REQUIRE_SCHEME_DIR();
  const std::string out = dir + "written\\";
  CreateDirectoryA(out.c_str(), nullptr);
  CtbColorSchemeManager& m = ColorSchemeManager();
  ASSERT_TRUE(m.SaveScheme(&m.builtin, (out + "builtin.nvkcsc").c_str()));

  CtbColorScheme changed = Blank();
  for (int w = 0; w < kSchemeWordCount; ++w) changed.values[w] = ChangedWord(w);
  ASSERT_TRUE(m.SaveScheme(&changed, (out + "changed.nvkcsc").c_str()));

  // Eight digits survive a read and a write.
  CtbColorScheme edited = Blank();
  m.LoadScheme(&edited, (dir + "Edited.nvkcsc").c_str());
  ASSERT_TRUE(m.SaveScheme(&edited, (out + "Edited_back.nvkcsc").c_str()));

  // Read back: every file word returns; flags and opacities come back as a read sets them.
  CtbColorScheme back = Blank();
  m.LoadScheme(&back, (out + "changed.nvkcsc").c_str());
  EXPECT_STREQ(back.name, "changed");
  const SchemeWordTable t = SchemeWords();
  std::set<int> file_words;
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].key) file_words.insert(t.entries[i].word);
  EXPECT_EQ(file_words.size(), 172u);
  for (int w : file_words) EXPECT_EQ(back.values[w], ChangedWord(w)) << "word " << w;
  for (int w : {16, 21, 26, 31, 36}) EXPECT_EQ(back.values[w], 0u) << "flat buttons, word " << w;
  EXPECT_EQ(back.values[66], 1u);
  for (int w : {74, 85, 98, 111, 131, 153, 176}) EXPECT_EQ(back.values[w], 176u) << w;
}

TEST(SchemeFiles, FolderListsEveryMatchAndSkipsFolders) {
  REQUIRE_SCHEME_DIR();
  // A folder of its own, with a sub-folder that matches the pattern.
  const std::string own = ctl_test::TempFolder("scheme_folder");
  CopyFileA((dir + "Night.nvkcsc").c_str(), (own + "Night.nvkcsc").c_str(), FALSE);
  CopyFileA((dir + "Deep.Blue.nvkcsc").c_str(), (own + "Deep.Blue.nvkcsc").c_str(), FALSE);
  CopyFileA((dir + "Night.nvkcsc").c_str(), (own + "night.txt").c_str(), FALSE);
  CreateDirectoryA((own + "Folder.nvkcsc").c_str(), nullptr);

  CtbColorSchemeManager& m = ColorSchemeManager();
  m.ClearSchemes();
  m.LoadSchemeFolder(own.c_str(), 0);
  m.LoadSchemeFolder(own.c_str(), 1);
  m.LoadSchemeFolder((own + "missing\\").c_str(), 0);
  std::multiset<std::string> names;
  for (CtbColorScheme* s : m.schemes) names.insert(s->name);
  EXPECT_EQ(names, (std::multiset<std::string>{kBuiltInSchemeName, "Night", "Night", "Deep.Blue",
                                               "Deep.Blue"}));
  EXPECT_EQ(m.user_count, 2);
  m.SortSchemes();
  // Case-blind order; the built-in scheme sorts with the others.
  std::vector<std::string> order;
  for (CtbColorScheme* s : m.schemes) order.push_back(s->name);
  EXPECT_EQ(order, (std::vector<std::string>{kBuiltInSchemeName, "Deep.Blue", "Deep.Blue", "Night",
                                             "Night"}));
  m.ClearSchemes();
  EXPECT_EQ(m.schemes.size(), 1u);
  EXPECT_EQ(m.user_count, 0);
}

}  // namespace
