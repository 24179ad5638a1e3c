/*
 * Loads palettes from text files, colour arrays and whole folders into a CtbPaletteList, and
 * checks the 256 colours and the name each palette ends up with. Names depend on the order of
 * loading, because a later palette gives way to an earlier one of the same name, so the tests add
 * to the list in a set order before they sort and search it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/palette.h"
#include "support/native_tool.h"
#include "support/temp_folder.h"

using halvex_test::TempFolder;
using halvex_test::WriteWholeFile;

namespace {

// The list holds plain pointers, so the destructor clears it, also when a failed ASSERT leaves the
// test early.
struct Palettes {
  CtbPaletteList list;
  ~Palettes() { ClearPalettes(&list); }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (CtbPalette* p : list) n.push_back(p->name.c_str());
    return n;
  }
};

TEST(Palette, FileLinesFillFromTheTopEntryDown) {
  TempFolder dir("pal");
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += std::to_string(i) + " 1 2\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int, COLORREF>> entries;  // index, colour
  };
  const Case cases[] = {
      {"one blue line", "0 0 255\n", {{255, 0xFF0000}, {254, 0}, {0, 0}}},
      {"clamped and trailing text", "300 -5 128 extra text\n", {{255, RGB(255, 0, 128)}}},
      {"numbers far beyond int", "99999999999999999999 -99999999999999999999 7\n", {{255, RGB(255, 0, 7)}}},
      {"300 lines: line 256 is entry 0", three_hundred, {{255, RGB(0, 1, 2)}, {0, RGB(255, 1, 2)}}},
      {"a blank line is black and shifts nothing", "1 1 1\n\n3 3 3\n",
       {{255, RGB(1, 1, 1)}, {254, 0}, {253, RGB(3, 3, 3)}}},
      {"fewer than three numbers", "5 6\n7 8 9\n", {{255, 0}, {254, RGB(7, 8, 9)}}},
      {"white space of any kind between numbers", "\t 10\t20   30\r\n", {{255, RGB(10, 20, 30)}}},
      {"an empty file is all black", "", {{255, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(dir / "p.pal", c.text);
    Palettes p;
    CtbPalette* palette = LoadPaletteFile(&p.list, (dir / "p.pal").c_str());
    ASSERT_NE(palette, nullptr);
    for (auto [index, colour] : c.entries) EXPECT_EQ(palette->colours[index], colour) << index;
  }
  Palettes p;
  EXPECT_EQ(LoadPaletteFile(&p.list, (dir / "none.pal").c_str()), nullptr);
  EXPECT_TRUE(p.list.empty());
}

TEST(Palette, NamesStayUniqueAndSorted) {
  TempFolder user("pal"), defs("pal");
  WriteWholeFile(user / "Fire.pal", "255 0 0\n");
  WriteWholeFile(defs / "fire.pal", "0 255 0\n");
  WriteWholeFile(defs / "Fire.pal.bak", "0 0 0\n");
  WriteWholeFile(user / "Gray.pal", "1 2 3\n");
  WriteWholeFile(user / "my.ocean.pal", "0 0 9\n");
  WriteWholeFile(defs / "aurora.pal", "");
  WriteWholeFile(defs / "ice.pal", "");
  CreateDirectoryA((defs / "folder.pal").c_str(), nullptr);
  Palettes p;
  uint32_t grey[256];
  for (uint32_t i = 0; i < 256; ++i) grey[i] = RGB(i, i, i);
  // The built-in ramp goes in first and keeps the name Gray; the file of the same name becomes
  // Gray (1).
  AddPaletteFromColours(&p.list, "Gray", grey);
  ScanPaletteFolder(&p.list, user.path().c_str());
  // The other folder is passed with its trailing separator, this one without, so both forms must
  // work.
  std::string defs_without_slash = defs.path().substr(0, defs.path().size() - 1);
  ScanPaletteFolder(&p.list, defs_without_slash.c_str());
  ScanPaletteFolder(&p.list, "");
  SortPalettes(&p.list);
  // The .bak file and the directory named folder.pal are left out. Only the last extension is
  // removed, hence my.ocean, and sorting ignores case, or aurora would follow Gray.
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"aurora", "Fire", "fire (1)", "Gray", "Gray (1)",
                                                 "ice", "my.ocean"}));
  int gray = FindPalette(p.list, "GRAY");
  ASSERT_EQ(gray, 3);
  EXPECT_EQ(p.list[size_t(gray)]->colours[200], RGB(200, 200, 200)) << "the built-in ramp";
  EXPECT_EQ(p.list[size_t(FindPalette(p.list, "Fire"))]->colours[255], RGB(255, 0, 0))
      << "the user folder is scanned first";
  EXPECT_EQ(FindPalette(p.list, "Fire (2)"), -1);
  Palettes q;
  WriteWholeFile(user / ".pal", "1 1 1\n");
  // Nothing would be left of this name without its extension, so it is kept whole.
  EXPECT_STREQ(LoadPaletteFile(&q.list, (user / ".pal").c_str())->name.c_str(), ".pal");
}

// A choice stored under a shipped palette's former name keeps that palette; a palette that
// still carries the old name is taken first.
TEST(Palette, AChoiceStoredUnderAFormerNameKeepsItsPalette) {
  uint32_t ramp[256];
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = RGB(0, i, 0);
  Palettes p;
  for (const char* name : {"Gray", "Negative", "Phosphor"}) AddPaletteFromColours(&p.list, name, ramp);
  // The search ignores case for former names too, but needs the whole name: Green alone finds
  // nothing.
  EXPECT_EQ(FindPalette(p.list, "green phosphor"), 2);
  EXPECT_EQ(FindPalette(p.list, "Inverted Gray"), 1);
  EXPECT_EQ(FindPalette(p.list, "Green"), -1);
  AddPaletteFromColours(&p.list, "Green Phosphor", ramp);
  // The former name led to entry 2 until now; a palette that really has the name wins, although it
  // stands later in the list.
  EXPECT_EQ(FindPalette(p.list, "Green Phosphor"), 3);
}

}  // namespace
