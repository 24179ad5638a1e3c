// The German language file that comes with the program against the program's own texts:
// the numbers come from every place of use in the sources (program_texts.inc, made at
// build time), the file is read by the program's loader and, as a second reader, by
// Python's UTF-16 codec.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "services/translation.h"
#include "support/native_tool.h"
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

const char kDefs[] = HALVEX_SOURCE_DIR "/app/defs/";

// The folder as the program names its Defs folder: a Windows path ending in a backslash.
std::string DefsFolder() { return halvex_test::WindowsPath(kDefs); }

class LanguageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearTranslationTable(); }
  void TearDown() override { ClearTranslationTable(); }
};

TEST_F(LanguageFileTest, EveryTextOfTheProgramHasAGermanTextWithItsConversions) {
  ASSERT_GT(sizeof(kProgramTexts) / sizeof(kProgramTexts[0]), 0u);
  LoadLanguageFileFrom(DefsFolder().c_str(), "Deutsch");
  int translated = 0;
  for (const ProgramText& t : kProgramTexts) {
    SCOPED_TRACE(std::to_string(t.number) + " \"" + t.english + "\" at " + t.where);
    const char* loaded = LoadedText(t.number);
    ASSERT_NE(loaded, nullptr) << "no German text";
    EXPECT_TRUE(SameConversions(loaded, t.english)) << "German: \"" << loaded << "\"";
    // What the place of use shows: the German text, not its English fallback.
    EXPECT_EQ(TranslatedText(t.number, t.english), loaded);
    EXPECT_NE(loaded[0], '\0');
    ++translated;
  }
  printf("%d texts of the program translated\n", translated);
}

// Python reads the file by itself: every line is a number of the program (a typo would make
// a text nobody shows), each number once, and its printf conversions are the English text's,
// by a pattern of its own.
TEST_F(LanguageFileTest, PythonFindsTheSameNumbersAndConversions) {
  halvex_test::TempFolder dir("lngcheck");
  std::ostringstream english;
  for (const ProgramText& t : kProgramTexts) {
    std::string text = t.english;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "\\n");
    english << t.number << '\t' << text << '\n';
  }
  halvex_test::WriteWholeFile(dir / "english.tsv", english.str());
  const char program[] =
      "import re, sys\n"
      "conv = re.compile(r'%[-+ #0]*[0-9*]*(?:\\.[0-9*]+)?(?:hh|h|ll|l|L|z|j|t|I64|I32|I)?[diouxXeEfFgGaAcspn%]')\n"
      "english = {}\n"
      "for line in open(sys.argv[2], encoding='cp1252'):\n"
      "    n, text = line.rstrip('\\n').split('\\t', 1)\n"
      "    english[int(n)] = text.replace('\\\\n', '\\n')\n"
      "data = open(sys.argv[1], 'rb').read().decode('utf-16')\n"
      "seen, faults = set(), []\n"
      "for line in re.split(r'[\\r\\n]', data):\n"
      "    if not line.strip():\n"
      "        continue\n"
      "    n, text = line.split('=', 1)\n"
      "    n = int(n)\n"
      "    text = re.sub('(?i)\\\\[crlf\\\\]', '\\n', text)\n"
      "    if n in seen: faults.append('%d twice' % n)\n"
      "    seen.add(n)\n"
      "    if n not in english: faults.append('%d is no number of the program' % n); continue\n"
      "    if conv.findall(text) != conv.findall(english[n]):\n"
      "        faults.append('%d: %r against %r' % (n, conv.findall(text), conv.findall(english[n])))\n"
      "    text.encode('cp1252')\n"
      "missing = sorted(set(english) - seen)\n"
      "if missing: faults.append('untranslated: %r' % missing)\n"
      "print('%d lines, %d numbers of the program' % (len(seen), len(english)))\n"
      "print('\\n'.join(faults))\n"
      "sys.exit(1 if faults else 0)\n";
  halvex_test::NativeResult r =
      halvex_test::RunPython(program, halvex_test::ShellQuote(std::string(kDefs) + "Language-Deutsch.lng") + " " +
                                          halvex_test::ShellQuote(halvex_test::UnixPath(dir / "english.tsv")));
  ASSERT_TRUE(r.ran) << "python3 did not run";
  EXPECT_EQ(r.exit_code, 0) << r.output;
  printf("%s", r.output.c_str());
}

}  // namespace
