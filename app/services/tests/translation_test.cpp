/*
 * Writes small language files into a temporary folder, loads or lists them and compares the
 * outcome with the file rules: line syntax, byte-order marks, sizes, refused names, matching
 * conversions and the sorted language list. Python encodes the files that hold real text; those
 * with unusual sizes or dummy contents are written directly. The table is global, so the fixture
 * clears it before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/translation.h"
#include "support/native_tool.h"
#include "support/temp_folder.h"

using halvex_test::NativeResult;
using halvex_test::RunPython;
using halvex_test::ShellQuote;
using halvex_test::TempFolder;
using halvex_test::UnixPath;
using halvex_test::WriteWholeFile;

namespace {

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearTranslationTable(); }
  void TearDown() override { ClearTranslationTable(); }

  // Python's UTF-16 codec writes the file: with a byte-order mark for "utf-16", without
  // for "utf-16-le".
  void WriteLanguage(const std::string& file, const std::string& python_text,
                     const char* codec = "utf-16") {
    // `python_text` is one or more Python string literals, which Python joins and unescapes; that
    // is why their backslashes are doubled in the C++ source.
    NativeResult r = RunPython(std::string("import sys\nopen(sys.argv[1], 'wb').write(") +
                                   python_text + ".encode('" + codec + "'))\n",
                               ShellQuote(UnixPath(dir / file)));
    ASSERT_TRUE(r.ran && r.exit_code == 0) << r.output;
  }

  TempFolder dir{"lang"};
};

TEST_F(TranslationTest, LanguageFileLinesFollowTheRules) {
  WriteLanguage("Language-Deutsch.lng",
                "'  12  = mit Leerzeichen\\r\\n'"
                "'13=Zeile eins[crlf]Zeile zwei[CrLf]\\n'"
                "'32768=zu gross\\n-1=negativ\\n12a=Buchstaben\\n=leer\\n'"
                "'14=erst\\r14=dann\\n'"
                "'15=Gr\\u00fc\\u00dfe \\u4e2d\\n'"
                "'16=a=b=c\\n'"
                "'ohne Gleichheitszeichen\\n'"
                "'\\u00a0 17=high blank is part of the number'"
                "'\\n32767=last slot'");
  LoadLanguageFileFrom(dir.path().c_str(), "Deutsch");
  struct Case {
    uint32_t number;
    const char* expected;  // null: no text
  };
  // Slot 14 shows that a lone carriage return ends a line and that the later of two texts for one
  // number wins. Slot 17 stays empty because a no-break space counts as a character of the number,
  // not as a blank. The literal for 15 is split so that the e does not become part of the hex
  // escape.
  const Case cases[] = {
      {12, " mit Leerzeichen"},
      {13, "Zeile eins\nZeile zwei\n"},
      {14, "dann"},
      {15, "Gr\xfc\xdf" "e ?"},  // characters the code page lacks become its default
      {16, "a=b=c"},
      {17, nullptr},
      {32767, "last slot"},
      {1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    if (c.expected == nullptr) EXPECT_EQ(LoadedText(c.number), nullptr);
    else {
      ASSERT_NE(LoadedText(c.number), nullptr);
      EXPECT_STREQ(LoadedText(c.number), c.expected);
    }
  }
  EXPECT_STREQ(TranslatedText(12, "English twelve"), " mit Leerzeichen");
  EXPECT_STREQ(TranslatedText(1, "Cancel"), "Cancel");
  // Number 40000 lies beyond the 32768 slots, so it must fall back without reading the table.
  EXPECT_STREQ(TranslatedText(40000, "Out of range"), "Out of range");
}

TEST_F(TranslationTest, FilesWithAndWithoutByteOrderMarkReadTheSame) {
  WriteLanguage("Language-A.lng", "'45=Eins\\n46=Zwei'", "utf-16");
  WriteLanguage("Language-B.txt", "'45=Eins\\n46=Zwei'", "utf-16-le");
  LoadLanguageFileFrom(dir.path().c_str(), "A");
  // Copied into strings, since clearing the table frees the texts.
  std::string a45 = LoadedText(45), a46 = LoadedText(46);
  ClearTranslationTable();
  LoadLanguageFileFrom(dir.path().c_str(), "B");  // the .txt form when there is no .lng
  ASSERT_NE(LoadedText(45), nullptr);
  EXPECT_EQ(a45, LoadedText(45));
  EXPECT_EQ(a46, "Zwei");
  EXPECT_STREQ(LoadedText(46), "Zwei");
}

TEST_F(TranslationTest, FilesOfTheWrongSizeOrPlaceGiveNoTexts) {
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  WriteWholeFile(dir / "Language-Tiny.lng", std::string("7\0=", 3));
  LoadLanguageFileFrom(dir.path().c_str(), "Tiny");
  EXPECT_EQ(LoadedText(7), nullptr) << "below 4 bytes";
  // Four bytes is the smallest file that is read: "8=" gives slot 8 an empty text, which is not
  // the same as having none.
  WriteWholeFile(dir / "Language-Four.lng", std::string("8\0=\0", 4));
  LoadLanguageFileFrom(dir.path().c_str(), "Four");
  ASSERT_NE(LoadedText(8), nullptr);
  EXPECT_STREQ(LoadedText(8), "");
  // An odd last byte is dropped: "5=x" and half a character.
  WriteWholeFile(dir / "Language-Odd.lng", std::string("5\0=\0x\0y", 7));
  LoadLanguageFileFrom(dir.path().c_str(), "Odd");
  EXPECT_STREQ(LoadedText(5), "x");
  // A name that reaches another folder loads nothing.
  CreateDirectoryA((dir / "sub").c_str(), nullptr);
  WriteLanguage("Language-Inside.lng", "'6=inside'");
  // Without the check the first two would open "<dir>Language-Inside.lng".
  for (const char* name : {"x\\..\\..\\Language-Inside", "x/../../Language-Inside", "C:Inside",
                           "", ".Inside"}) {
    SCOPED_TRACE(name);
    LoadLanguageFileFrom((dir / "sub\\").c_str(), name);
    EXPECT_EQ(LoadedText(6), nullptr);
  }
  LoadLanguageFileFrom(dir.path().c_str(), "Missing");
  EXPECT_EQ(LoadedText(6), nullptr);
  // The same file loads by its plain name, so the nulls above come from the refused names and not
  // from an unreadable file.
  LoadLanguageFileFrom(dir.path().c_str(), "Inside");
  EXPECT_STREQ(LoadedText(6), "inside");
}

TEST_F(TranslationTest, TranslationsMustKeepTheConversionsOfTheEnglishText) {
  WriteLanguage("Language-F.lng",
                "'140=Datei %s nicht erstellt.\\n'"
                "'900=Empf\\u00e4nger %d\\n'"
                "'1170=RX %u %s\\n'"
                "'1448=AVG %.2f s\\n'"
                "'1449=%n\\n'"
                "'501=Version 100%%\\n'"
                "'6=Fehler %s'");
  LoadLanguageFileFrom(dir.path().c_str(), "F");
  struct Case {
    uint32_t number;
    const char* english;
    bool translated;
  };
  // 900 has %d where the English text has %s, 1170 adds a %s, 6 adds one where the English text
  // has none, and 1449 tries %n.
  const Case cases[] = {
      {140, "Failed to create %s file.", true},
      {900, "Failed to open Dravik receiver [%s].", false},
      {1170, "Tune RX %u to cursor", false},
      {1448, "AVG %.1f s", true},  // precision differs, the argument does not
      {1449, "FREQUENCY %.6f MHz", false},
      {501, "Version", true},      // a literal percent is no conversion
      {6, "Error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Pointers are compared: a refused translation returns the very `english` pointer passed in.
    // The second lookup takes the answer remembered for the slot.
    EXPECT_EQ(TranslatedText(c.number, c.english) != c.english, c.translated);
    EXPECT_EQ(TranslatedText(c.number, c.english) != c.english, c.translated) << "second lookup";
  }
  EXPECT_NE(LoadedText(900), nullptr) << "still there for places that do not format it";
  EXPECT_TRUE(SameConversions("%I64d Hz", "%I64d Hz"));
  // The length modifier is part of a conversion, a star takes an argument of its own, and "% o" is
  // a conversion with a space flag.
  EXPECT_FALSE(SameConversions("%I64d", "%d"));
  EXPECT_FALSE(SameConversions("%*d", "%d"));
  EXPECT_FALSE(SameConversions("50% off", "50 off"));
}

TEST_F(TranslationTest, LanguageListIsSortedWithEnglishInItsPlace) {
  for (const char* name : {"Language-Deutsch.lng", "Language-Svenska.txt", "Language-aaa.lng",
                           "Language-aaa.txt", "Language-.lng", "Language-English.lng",
                           "Language-Other.doc", "Language-X.LNG"})
    WriteWholeFile(dir / name, "x");
  CreateDirectoryA((dir / "Language-Folder.lng").c_str(), nullptr);
  std::vector<std::string> list;
  ListLanguagesIn(dir.path().c_str(), &list);
  // "aaa" is listed twice, once for each extension. The file without a name, the .doc file and the
  // folder are left out, and the English file adds no second entry.
  EXPECT_EQ(list, (std::vector<std::string>{"aaa", "aaa", "Deutsch", "English", "Svenska", "X"}));
  TempFolder empty("lang");
  ListLanguagesIn(empty.path().c_str(), &list);
  EXPECT_EQ(list, std::vector<std::string>{"English"});
}

}  // namespace
