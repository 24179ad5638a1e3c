/*
 * Checks how TIniFile parses, looks up, creates and writes sections and keys. Documents come from
 * text written to a temporary folder or are built through GetKey, and the tests compare the parsed
 * content, flattened by Dump, or the exact bytes saved. GetKey creates what it does not find,
 * whereas GetColor only looks. Names match in either letter case but keep the spelling and place
 * of their first appearance.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/ini_file.h"
#include "support/native_tool.h"
#include "support/temp_folder.h"

using halvex_test::ReadWholeFile;
using halvex_test::TempFolder;
using halvex_test::WriteWholeFile;

namespace {

// Holds pointers into the document's own strings, so an entry is good only while the TIniFile
// lives and is not changed.
struct Entry {
  const char* section;  // null: the keys before the first header
  const char* key;
  const char* value;
};

// Every key of the document, in document order.
std::vector<Entry> Dump(const TIniFile& ini) {
  std::vector<Entry> out;
  // The null section keeps global keys apart from those of a section with an empty name, which
  // "[]" gives.
  for (TIniKey* k : ini.global.keys) out.push_back({nullptr, k->name.c_str(), k->value.c_str()});
  for (TIniSection* s : ini.sections)
    for (TIniKey* k : s->keys) out.push_back({s->name.c_str(), k->name.c_str(), k->value.c_str()});
  return out;
}

// Owns its key and value, unlike Entry, since some expected texts are built at run time.
struct Expected {
  const char* section;
  std::string key;
  std::string value;
};

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Expected> expected;
};

TEST(IniFile, ParsesLinesAsWritten) {
  // 5 + 4995 makes 5000 characters. The first read takes 4094 of them, which leaves 4094 - 5 =
  // 4089 for the value; the other 906 form the ignored line.
  const std::string long_line = "Long=" + std::string(4995, 'x');
  const ParseCase cases[] = {
      {"value keeps its blanks", "[Window]\n  Color = #FF0000\n", {{"Window", "Color", " #FF0000"}}},
      {"value runs to the end of the line",
       "[A]\nk= a = b ;c #d \r\n",
       {{"A", "k", " a = b ;c #d "}}},
      {"comments only at the line start", "; x=1\n  # y=2\n[A]\nz=3 ; not a comment\n",
       {{"A", "z", "3 ; not a comment"}}},
      {"a later header of the same name continues the section",
       "[Window]\na=1\n[Other]\nb=2\n[window]\nc=3\n",
       {{"Window", "a", "1"}, {"Window", "c", "3"}, {"Other", "b", "2"}}},
      {"a key given twice keeps the later value in the earlier place",
       "[S]\nk=1\nm=2\nK=3\n", {{"S", "k", "3"}, {"S", "m", "2"}}},
      {"header name trimmed, text after the bracket ignored", "[ Section name  ] trailing\nk=v\n",
       {{"Section name", "k", "v"}}},
      {"a bare bracket returns to the global keys", "[S]\na=1\n[  \nb=2\n[\nc=3\n",
       {{nullptr, "b", "2"}, {nullptr, "c", "3"}, {"S", "a", "1"}}},
      {"a missing closing bracket is accepted", "[Open\nk=v\n", {{"Open", "k", "v"}}},
      {"empty brackets name a section with no name", "[]\nk=v\n", {{"", "k", "v"}}},
      {"lines without an equals sign are ignored", "[S]\njust text\nk=v\n", {{"S", "k", "v"}}},
      {"a line starting with the equals sign has an empty key", "[S]\n=v\n", {{"S", "", "v"}}},
      // 4094 characters per read: the rest of the line is a line of its own, which has no
      // equals sign and so is ignored.
      {"a line longer than 4094 characters is read in pieces", "[S]\n" + long_line + "\n",
       {{"S", "Long", std::string(4089, 'x')}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("ini");
    WriteWholeFile(dir / "a.ini", c.text);
    TIniFile ini;
    ini.Load((dir / "a.ini").c_str());
    std::vector<Entry> got = Dump(ini);
    // Stops the test on a count mismatch, as the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.expected[i].section == nullptr) EXPECT_EQ(got[i].section, nullptr);
      else {
      ASSERT_NE(got[i].section, nullptr);
      EXPECT_STREQ(got[i].section, c.expected[i].section);
    }
      EXPECT_EQ(got[i].key, c.expected[i].key);
      EXPECT_EQ(got[i].value, c.expected[i].value);
    }
  }
}

TEST(IniFile, ReadsColoursOnlyFromHashAndHexDigits) {
  struct ColourCase {
    const char* value;
    uint32_t expected;
  };
  // 0xDEAD is the default passed in and marks a refused text. A blank before the hash is skipped
  // and a tab after the digits is accepted, but a trailing space is refused, as is a letter past
  // f. The digits need not be six, and a 0x after the hash is read over.
  const ColourCase cases[] = {
      {" #FF0000", 0xFF0000},   {"#FF0000 ", 0xDEAD},  {"#", 0xDEAD},
      {"FF0000", 0xDEAD},       {"#1234567", 0x1234567}, {"#ffffffff", 0xFFFFFFFF},
      {"#0x10", 0x10},          {"#12g", 0xDEAD},      {"#FF0000\t", 0xFF0000},
  };
  TIniFile ini;
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.value);
    ini.GetKey("Window", "Color")->value = c.value;
    EXPECT_EQ(ini.GetColor("Window", "Color", 0xDEAD), c.expected);
  }
  size_t sections = ini.sections.size();
  EXPECT_EQ(ini.GetColor("Missing", "Color", 7u), 7u);
  EXPECT_EQ(ini.GetColor("Window", "Missing", 8u), 8u);
  EXPECT_EQ(ini.sections.size(), sections) << "GetColor creates nothing";
  // The same names through GetKey do add the section, at the end of the list.
  ini.GetKey("Missing", "Color");
  ASSERT_EQ(ini.sections.size(), sections + 1);
  EXPECT_EQ(ini.sections.back()->name, "Missing");
}

TEST(IniFile, TrimTextKeepsTrailingSpaces) {
  EXPECT_EQ(TrimText("  \t a b  \r\n"), "a b  ");
  EXPECT_EQ(TrimText(" \t\r\n"), "");
  EXPECT_EQ(TrimText(""), "");
}

// Reading the file back with Load alone would miss a mistake that Save and Load share, hence the
// foreign reader.
TEST(IniFile, SavedDocumentReadsBackInPython) {
  TempFolder dir("ini");
  TIniFile ini;
  ini.GetKey("Window", "Color")->value = "#FF0000";
  ini.GetKey("Window", "Text")->value = "#00FF00";
  ini.GetKey("Button", "Face")->value = "#123456";
  ini.GetKey("Empty", "Key")->value = "";
  ASSERT_TRUE(ini.Save((dir / "scheme.nvkcsc").c_str()));
  // configparser, keeping the keys' letter case, lists what it reads.
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "    for k, v in c.items(s):\n"
      "        print(f'{s}|{k}|{v}')\n",
      halvex_test::ShellQuote(halvex_test::UnixPath(dir / "scheme.nvkcsc")));
  ASSERT_TRUE(r.ran);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "Window|Color|#FF0000\nWindow|Text|#00FF00\nButton|Face|#123456\nEmpty|Key|\n");
  // The exact bytes: CRLF line ends, no blanks around the equals sign, and an empty line after
  // each section, the last included.
  EXPECT_EQ(ReadWholeFile(dir / "scheme.nvkcsc"),
            "[Window]\r\nColor=#FF0000\r\nText=#00FF00\r\n\r\n[Button]\r\nFace=#123456\r\n\r\n"
            "[Empty]\r\nKey=\r\n\r\n");
}

TEST(IniFile, GlobalKeysAreWrittenFirstWithoutHeader) {
  TempFolder dir("ini");
  TIniFile ini;
  ini.GetKey("S", "a")->value = "1";
  // Added after S but written before it: global keys have no header, so placed later they would
  // read back as keys of the section above.
  ini.GetKey(nullptr, "g")->value = "2";
  ini.GetKey("T", "b")->value = "";
  ASSERT_TRUE(ini.Save((dir / "a.ini").c_str()));
  EXPECT_EQ(ReadWholeFile(dir / "a.ini"), "g=2\r\n\r\n[S]\r\na=1\r\n\r\n[T]\r\nb=\r\n\r\n");
  TIniFile again;
  again.Load((dir / "a.ini").c_str());
  EXPECT_EQ(again.GetKey(nullptr, "g")->value, "2");
  // The global keys are held apart and do not count as a section.
  EXPECT_EQ(again.sections.size(), 2u);
}

TEST(IniFile, FailedSaveKeepsTheOldFile) {
  TempFolder dir("ini");
  const std::string path = dir / "keep.ini";
  WriteWholeFile(path, "[Old]\nk=v\n");
  TIniFile ini;
  ini.GetKey("New", "k")->value = "w";
  // Another program holds the file open without sharing: it cannot be replaced.
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ini.Save(path.c_str()));
  // Asked before CloseHandle, which could change the thread's last error.
  EXPECT_NE(GetLastError(), 0u);
  CloseHandle(holder);
  EXPECT_EQ(ReadWholeFile(path), "[Old]\nk=v\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.ini"}) << "no temporary file is left";
  // A folder that does not exist cannot take the file at all.
  EXPECT_FALSE(ini.Save((dir / "missing\\x.ini").c_str()));
  // Once free, the save goes through.
  EXPECT_TRUE(ini.Save(path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), "[New]\r\nk=w\r\n\r\n");
}

TEST(IniFile, MissingFileGivesAnEmptyDocument) {
  TIniFile ini;
  // Filled first, to show that a Load that finds no file still empties the document.
  ini.GetKey("S", "k")->value = "v";
  ini.Load("Z:\\no\\such\\file.ini");
  EXPECT_TRUE(ini.sections.empty());
  EXPECT_TRUE(ini.global.keys.empty());
  EXPECT_EQ(ini.GetColor("S", "k", 5u), 5u);
}

// A file of 100,000 distinct sections, and one of a section with 100,000 distinct keys,
// load whole and are found by name in any case. Found by a walk through the list, such a
// file took minutes; the bound only catches that.
TEST(IniFile, HundredThousandSectionsOrKeysLoad) {
  TempFolder dir("ini_many");
  constexpr int kCount = 100000;
  std::string sections, keys = "[Window]\n";
  for (int i = 0; i < kCount; ++i) {
    // The decimal digits are read back as hexadecimal: section 99999 gets #199999, which GetColor
    // returns as 0x199999.
    sections += "[Section" + std::to_string(i) + "]\nColor=#" + std::to_string(100000 + i) + "\n";
    keys += "Key" + std::to_string(i) + "=#" + std::to_string(100000 + i) + "\n";
  }
  sections += "[SECTION7]\ncolor=#AB\n";  // the same section and key again, another case
  WriteWholeFile(dir / "sections.nvkcsc", sections);
  WriteWholeFile(dir / "keys.nvkcsc", keys);
  {
    TIniFile ini;
    const DWORD start = GetTickCount();
    ini.Load((dir / "sections.nvkcsc").c_str());
    // Unsigned subtraction gives the right span even when the tick count wraps to 0 during the
    // load.
    EXPECT_LT(GetTickCount() - start, 15000u);
    ASSERT_EQ(ini.sections.size(), size_t(kCount));
    EXPECT_EQ(ini.GetColor("section99999", "COLOR", 0), 0x199999u);
    EXPECT_EQ(ini.GetColor("Section7", "Color", 0), 0xABu) << "the later value, in the first place";
    // Color and color must end up as one key; a lookup that minded the case would leave two here.
    EXPECT_EQ(ini.sections[7]->keys.size(), 1u);
    EXPECT_EQ(ini.GetColor("Section100000", "Color", 5), 5u);
  }
  {
    TIniFile ini;
    const DWORD start = GetTickCount();
    ini.Load((dir / "keys.nvkcsc").c_str());
    EXPECT_LT(GetTickCount() - start, 15000u);
    ASSERT_EQ(ini.sections.size(), 1u);
    ASSERT_EQ(ini.sections[0]->keys.size(), size_t(kCount));
    // Fast lookup must not cost the file order: the key numbered 54321 still stands at that
    // position.
    EXPECT_EQ(ini.sections[0]->keys[54321]->name, "Key54321");
    EXPECT_EQ(ini.GetColor("WINDOW", "key54321", 0), 0x154321u);
  }
}

}  // namespace
