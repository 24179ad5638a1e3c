// The exclusion list and its file: files read and written by a reader of this test's own,
// the test against the list's spans, the sort orders, and what survives bad files, held
// files and failed writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "receiver/activity_exclusions.h"
#include "services/app_context.h"
#include "exclusion_file.h"
#include "test_support.h"

using namespace rcv_test;

namespace {

// Tests the exclusion list through its file and its notices. File images are built here byte by
// byte, with a header count that need not match the records, and saved files are read back by the
// suite's own parser, so an error in the list's layout cannot cancel itself out. Most file tests
// set the list's path before changing it, because changes are saved at once. An observer counts
// the notices, which shows what the list announces and what it passes over in silence. The last
// two tests cover sorting and observer lifetime and need no file.
std::vector<uint8_t> Build(uint32_t magic, uint32_t version, uint32_t enabled, uint32_t count,
                           const std::vector<ExclusionFileRecord>& records, bool fill_64 = false) {
  std::vector<uint8_t> b;
  auto put32 = [&](uint32_t v) {
    // Low byte first, so 0x83FB41A9 is stored as A9 41 FB 83.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put32(magic);
  put32(version);
  put32(enabled);
  put32(count);
  for (const ExclusionFileRecord& r : records) {
    b.push_back(r.enabled);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(r.from >> (8 * i)));
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(r.to >> (8 * i)));
    for (size_t c = 0; c < 64; ++c) {
      // Unused places are zero, or 'X' with fill_64. A text of 63 characters then has 'X' in the
      // 64th place and no terminator.
      wchar_t ch = c < r.description.size() ? r.description[c] : (fill_64 ? L'X' : 0);
      b.push_back(uint8_t(ch));
      b.push_back(uint8_t(ch >> 8));
    }
  }
  return b;
}

// At most 63 characters are copied, so the last place stays zero. The text goes through a local
// array and memcpy, which work whatever the alignment of the field inside the record.
ActivityExclusion Record(uint64_t from, uint64_t to, const wchar_t* text, uint8_t on = 1) {
  ActivityExclusion r = {};
  r.enabled = on;
  r.from = from;
  r.to = to;
  wchar_t d[64] = {};
  wcsncpy(d, text, 63);
  memcpy(r.description, d, sizeof(d));
  return r;
}

std::wstring Description(const ActivityExclusion* r) {
  wchar_t d[64];
  memcpy(d, r->description, sizeof(d));
  // The length is bounded by the field, so a description without a terminator comes back as 64
  // characters instead of running past the array.
  return std::wstring(d, wcsnlen(d, 64));
}

class Observer : public CtbActivityExclusionsCallback {
 public:
  void OnExclusionsChanged(CtbActivityExclusions*) override { ++notices; }
  int notices = 0;
};

class ExclusionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder takes the name of the running test, so tests do not meet each other's files.
    folder = ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    path = folder + "ActivityExclusions_AM.dat";
  }
  std::string folder, path;
};

TEST_F(ExclusionsTest, MissingFileStartsAnEmptyDisabledFile) {
  CtbActivityExclusions list;
  Observer o;
  list.AddCallback(&o);
  list.Load(path.c_str());
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.IsEnabled());
  EXPECT_EQ(o.notices, 1);
  const ExclusionFile f = ReadExclusionFile(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, 0x83FB41A9u);
  EXPECT_EQ(f.version, 0x00010000u);
  EXPECT_EQ(f.enabled, 0u);
  EXPECT_EQ(f.count, 0u);
  EXPECT_TRUE(f.records.empty());
  EXPECT_EQ(f.trailing, 0u);
}

TEST_F(ExclusionsTest, ChangesRewriteTheFileSortedByFrom) {
  CtbActivityExclusions list;
  list.path = path.c_str();
  Observer o;
  list.AddCallback(&o);
  const ActivityExclusion a = Record(1000000, 1100000, L"Local interferer");
  const ActivityExclusion b = Record(600000, 610000, L"Known station");
  const ActivityExclusion c = Record(600000, 605000, L"Narrow");
  // Add returns the stored record, and that pointer is the handle for SetItemEnabled, Replace and
  // Remove. It has to stay good through later additions and the sorting that goes with saving.
  ActivityExclusion* sa = list.Add(&a);
  ActivityExclusion* sb = list.Add(&b);
  list.Add(&c);
  list.SetEnabled(1);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(o.notices, 4);
  ExclusionFile f = ReadExclusionFile(path);
  ASSERT_EQ(f.records.size(), 3u);
  EXPECT_EQ(f.count, 3u);
  EXPECT_EQ(f.enabled, 1u);
  // By from, ties by to.
  EXPECT_EQ(f.records[0].description, L"Narrow");
  EXPECT_EQ(f.records[1].description, L"Known station");
  EXPECT_EQ(f.records[2].description, L"Local interferer");
  EXPECT_EQ(f.records[2].from, 1000000u);
  EXPECT_EQ(f.records[2].to, 1100000u);

  list.SetItemEnabled(sb, false);
  f = ReadExclusionFile(path);
  EXPECT_EQ(f.records[1].enabled, 0);
  // Both ends are equal, a span of a single frequency. At 2000000 it still sorts last, so it is
  // found at index 2 again.
  const ActivityExclusion moved = Record(2000000, 2000000, L"Moved up");
  list.Replace(sa, &moved);
  f = ReadExclusionFile(path);
  EXPECT_EQ(f.records[2].description, L"Moved up");
  list.Remove(sb);
  f = ReadExclusionFile(path);
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.count, 2u);
  // Four notices from before, plus one each for SetItemEnabled, Replace and Remove.
  EXPECT_EQ(o.notices, 7);

  // A record that is not in the list changes nothing and tells nobody.
  ActivityExclusion stranger = Record(1, 2, L"stranger");
  const std::vector<uint8_t> before = ReadFileBytes(path);
  const FILETIME t0 = {};
  (void)t0;
  list.Remove(&stranger);
  list.Replace(&stranger, &moved);
  list.SetItemEnabled(&stranger, false);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(o.notices, 7);
  list.RemoveCallback(&o);
}

TEST_F(ExclusionsTest, SpansIncludeBothEndsOnlyWhileEnabled) {
  CtbActivityExclusions list;
  list.path = path.c_str();
  // Add wants a pointer, and the cast makes the temporary something whose address can be taken.
  // The temporary is gone at the end of the statement, so the list must hold its own copy for the
  // checks below.
  list.Add(&(const ActivityExclusion&)Record(998000, 1002000, L"carrier"));
  list.Add(&(const ActivityExclusion&)Record(1500000, 1600000, L"off", 0));
  struct Case {
    uint64_t f;
    bool list_on, want;
  } cases[] = {
      {998000, true, true},   {1002000, true, true}, {997999, true, false},
      {1002001, true, false}, {999000, true, true},  {1550000, true, false},  // disabled record
      {999000, false, false},                                                  // list switched off
  };
  for (const Case& c : cases) {
    list.SetEnabled(c.list_on ? 1 : 0);
    EXPECT_EQ(list.IsExcluded(c.f), c.want) << c.f << (c.list_on ? " list on" : " list off");
  }
}

TEST_F(ExclusionsTest, LoadTakesEveryWholeRecordWhateverTheCountSays) {
  std::vector<ExclusionFileRecord> five;
  // The start frequencies run downwards, from 500000 to 496000, so the ascending order checked
  // below has to come from loading and not from the file.
  for (uint64_t i = 0; i < 5; ++i) five.push_back({1, 500000 - i * 1000, 501000 - i * 1000, L"r"});
  std::vector<uint8_t> bytes = Build(0x83FB41A9, 0x00010000, 1, 3, five);
  // The 100 added bytes fall short of the 145 a record needs, and the header claims 3 records
  // where 5 are whole. Only the file's length gives the right number.
  bytes.resize(bytes.size() + 100);  // and a truncated sixth record
  ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
  CtbActivityExclusions list;
  list.Load(path.c_str());
  ASSERT_EQ(list.Count(), 5u);
  EXPECT_TRUE(list.IsEnabled());
  for (uint32_t i = 1; i < 5; ++i) EXPECT_LT(list.Item(i - 1)->from, list.Item(i)->from);
  EXPECT_EQ(ReadFileBytes(path), bytes);  // loading writes nothing
}

TEST_F(ExclusionsTest, DescriptionKeepsSixtyThreeCharacters) {
  const std::wstring text63(63, L'd');
  std::vector<ExclusionFileRecord> one = {{1, 1, 2, std::wstring(63, L'e')}};
  std::vector<uint8_t> bytes = Build(0x83FB41A9, 0x00010000, 0, 1, one, true);  // 64th is 'X'
  ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
  CtbActivityExclusions list;
  list.path = path.c_str();
  list.Load(path.c_str());
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(Description(list.Item(0)), std::wstring(63, L'e'));
  ActivityExclusion r = Record(5, 6, text63.c_str());
  wchar_t full[64];
  for (wchar_t& ch : full) ch = L'f';
  // All 64 places now hold 'f', replacing the text set above, so the list itself has to cut the
  // description to 63 and terminate it.
  memcpy(r.description, full, sizeof(full));  // no terminator at all
  ActivityExclusion* stored = list.Add(&r);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Description(stored), std::wstring(63, L'f'));
  const ExclusionFile f = ReadExclusionFile(path);
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[1].description, std::wstring(63, L'f'));
}

// Unlike a missing file, one that is too short for a header or has another magic or version must
// not be replaced by an empty one: the bytes stay, the list stays empty and observers hear
// nothing.
TEST_F(ExclusionsTest, ForeignFilesAreLeftAlone) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header of 15 bytes", std::vector<uint8_t>(15, 0xA9)},
      {"wrong magic", Build(0x12345678, 0x00010000, 1, 0, {{1, 1, 2, L"x"}})},
      {"newer version", Build(0x83FB41A9, 0x00010001, 1, 0, {{1, 1, 2, L"x"}})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(path, c.bytes.data(), c.bytes.size()));
    CtbActivityExclusions list;
    Observer o;
    list.AddCallback(&o);
    list.Load(path.c_str());
    EXPECT_EQ(list.Count(), 0u) << c.name;
    EXPECT_FALSE(list.IsEnabled()) << c.name;
    EXPECT_EQ(o.notices, 0) << c.name;
    EXPECT_EQ(ReadFileBytes(path), c.bytes) << c.name;
    list.RemoveCallback(&o);
  }
}

TEST_F(ExclusionsTest, FileHeldByAnotherProgramSurvivesLoad) {
  const std::vector<uint8_t> bytes = Build(0x83FB41A9, 0x00010000, 1, 1, {{1, 7, 8, L"kept"}});
  ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
  // Share mode 0 makes every other attempt to open the file fail until this handle is closed,
  // including attempts from this same process.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A new list and one that already holds the file's records (loaded while it was free):
  // neither starts a new file, and the one keeps what it had.
  CtbActivityExclusions fresh, loaded;
  fresh.path = path.c_str();
  loaded.path = path.c_str();
  CloseHandle(held);
  loaded.Load(path.c_str());
  ASSERT_EQ(loaded.Count(), 1u);
  held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The file exists but cannot be opened. If this were taken for a missing file, an empty one
  // would be started in its place and the record lost.
  fresh.Load(path.c_str());
  loaded.Load(path.c_str());
  EXPECT_EQ(loaded.Count(), 1u) << "the list keeps its records";
  EXPECT_TRUE(loaded.IsEnabled());
  CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(path), bytes);
  // Loaded again once it is free, nothing was lost.
  fresh.Load(path.c_str());
  ASSERT_EQ(fresh.Count(), 1u);
  EXPECT_EQ(Description(fresh.Item(0)), L"kept");
}

// Stands in for WriteFile and fails on every second call. The counter lives as long as the
// process, so which write fails depends on the calls made before; in the save below, the header is
// call 1 and the first record call 2.
BOOL WINAPI FailingWrite(HANDLE h, LPCVOID p, DWORD n, LPDWORD done, LPOVERLAPPED o) {
  static int calls = 0;
  if (++calls % 2 == 0) {  // the first record's write fails
    SetLastError(ERROR_DISK_FULL);
    *done = 0;
    return FALSE;
  }
  return WriteFile(h, p, n, done, o);
}

TEST_F(ExclusionsTest, FailedWriteKeepsTheOldFile) {
  CtbActivityExclusions list;
  list.path = path.c_str();
  list.Add(&(const ActivityExclusion&)Record(1, 2, L"first"));
  const std::vector<uint8_t> before = ReadFileBytes(path);
  ASSERT_EQ(ParseExclusionFile(before).records.size(), 1u);
  ExclusionFileWrite = FailingWrite;
  list.Add(&(const ActivityExclusion&)Record(3, 4, L"second"));
  // Restored before the first check, so a failing expectation cannot leave the faulty writer in
  // place for later saves.
  ExclusionFileWrite = WriteFile;
  EXPECT_EQ(list.LastSaveError(), uint32_t(ERROR_DISK_FULL));
  EXPECT_EQ(list.Count(), 2u);  // memory keeps both
  EXPECT_EQ(ReadFileBytes(path), before);
  // A failed save must also clear away its temporary file, besides leaving the old one untouched.
  EXPECT_FALSE(FileExists(path + ".tmp"));
  list.SetEnabled(1);  // the next change writes both
  EXPECT_EQ(list.LastSaveError(), 0u);
  EXPECT_EQ(ReadExclusionFile(path).records.size(), 2u);
}

TEST_F(ExclusionsTest, OpenNamesTheFileByRangeType) {
  EXPECT_EQ(CtbActivityExclusions::FileNameFor(0), "ActivityExclusions_AM.dat");
  EXPECT_EQ(CtbActivityExclusions::FileNameFor(1), "ActivityExclusions_FM.dat");
}

TEST(ExclusionOrderTest, PredicatesSortAsTheWindowColumnsDo) {
  // The records are chosen to tie: delta and Gamma share both ends, alpha and beta share the upper
  // one, and alpha and ALPHA differ only in case.
  std::vector<ActivityExclusion> r = {
      Record(300, 400, L"beta", 1), Record(100, 400, L"alpha", 0), Record(100, 200, L"Gamma", 1),
      Record(100, 200, L"delta", 0), Record(500, 600, L"ALPHA", 1),
  };
  std::vector<void*> p;
  for (auto& x : r) p.push_back(&x);
  auto names = [&](PointerOrder order, bool ascending) {
    // Each sort starts from a copy in the original order, so no result depends on the one before.
    // The bounds passed are inclusive, 0 to 4 here.
    std::vector<void*> q = p;
    if (ascending)
      QuickSortPointers(0, int(q.size()) - 1, q.data(), order);
    else
      QuickSortPointersDescending(0, int(q.size()) - 1, q.data(), order);
    std::vector<std::wstring> out;
    for (void* x : q) out.push_back(Description(static_cast<ActivityExclusion*>(x)));
    return out;
  };
  using W = std::vector<std::wstring>;
  // Three records start at 100. The upper end puts alpha (400) behind the two that end at 200, and
  // the description, compared without case, puts delta before Gamma.
  EXPECT_EQ(names(CompareExclusionsByFrom, true), (W{L"delta", L"Gamma", L"alpha", L"beta", L"ALPHA"}));
  EXPECT_EQ(names(CompareExclusionsByTo, true), (W{L"delta", L"Gamma", L"alpha", L"beta", L"ALPHA"}));
  EXPECT_EQ(names(CompareExclusionsByFrom, false), (W{L"ALPHA", L"beta", L"alpha", L"Gamma", L"delta"}));
  // Descriptions without case; equal ones by from.
  EXPECT_EQ(names(CompareExclusionsByDescription, true), (W{L"alpha", L"ALPHA", L"beta", L"delta", L"Gamma"}));
  // Disabled first ("after" means enabled), then by to, then from, then description.
  EXPECT_EQ(names(CompareExclusionsByEnabled, true), (W{L"delta", L"alpha", L"Gamma", L"beta", L"ALPHA"}));
}

TEST(ExclusionObserverTest, DestroyedObserverAndListForgetEachOther) {
  CtbActivityExclusions a, b;
  {
    // The observer goes first here: its destruction must take it off both lists, or they would
    // keep pointers to a dead object.
    Observer o;
    a.AddCallback(&o);
    b.AddCallback(&o);
    a.AddCallback(&o);  // once only
    EXPECT_EQ(a.observers.size(), 1u);
    EXPECT_EQ(o.lists.size(), 2u);
  }
  EXPECT_TRUE(a.observers.empty());
  EXPECT_TRUE(b.observers.empty());
  Observer survivor;
  {
    // Now the list goes first, and the observer that outlives it must drop its entry for that
    // list.
    CtbActivityExclusions c;
    c.AddCallback(&survivor);
  }
  EXPECT_TRUE(survivor.lists.empty());
}

}  // namespace
