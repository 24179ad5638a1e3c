// Containers: growth and bounds of buffers and lists, owning lists and their events, bit
// sets, and the callback quicksort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "src/myList.h"

namespace {

// Capacities are in bytes and an item takes 4. Items two to five need 8, 12, 16 and 20 bytes, and
// doubling from 4 gives 8, 16, 16 and 32. The items are small numbers cast to pointers, which the
// test never dereferences.
TEST(List, GrowthDoublesFromOneItem) {
  TmyList list;
  // Index -1 appends, and the return value is the index the item received.
  EXPECT_EQ(list.InsertAt(reinterpret_cast<void*>(1), -1), 0);
  EXPECT_EQ(list.GetCapacity(), 4u);
  const uint32_t expected[] = {8, 16, 16, 32};
  for (int i = 0; i < 4; ++i) {
    list.InsertAt(reinterpret_cast<void*>(uintptr_t(i + 2)), -1);
    EXPECT_EQ(list.GetCapacity(), expected[i]);
  }
  // Items from the index on move up.
  list.InsertAt(reinterpret_cast<void*>(99), 1);
  EXPECT_EQ(list.Item(0), reinterpret_cast<void*>(1));
  EXPECT_EQ(list.Item(1), reinterpret_cast<void*>(99));
  EXPECT_EQ(list.Item(2), reinterpret_cast<void*>(2));
  // An index past the end gives null rather than an error, so a caller cannot tell it from a
  // stored null.
  EXPECT_EQ(list.Item(100), nullptr);
  // Removal keeps the capacity; Clear leaves the minimum of 4 bytes.
  const uint32_t before = list.GetCapacity();
  // The list now holds 1, 99, 2, 3, 4, 5, so the last item is 5; removal hands the pointer back.
  EXPECT_EQ(list.RemoveAt(int(list.Count()) - 1), reinterpret_cast<void*>(5));
  EXPECT_EQ(list.GetCapacity(), before);
  EXPECT_EQ(list.RemoveAt(50), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetCapacity(), 4u);
}

TEST(List, MaximumRefusesTheThirdItem) {
  // The arguments are the minimum and maximum number of items. A refused insert returns -1 and
  // leaves the count alone.
  TmyList list(1, 2);
  EXPECT_EQ(list.InsertAt(reinterpret_cast<void*>(1), -1), 0);
  EXPECT_EQ(list.InsertAt(reinterpret_cast<void*>(2), -1), 1);
  EXPECT_EQ(list.InsertAt(reinterpret_cast<void*>(3), -1), -1);
  EXPECT_EQ(list.Count(), 2u);
  // A minimum of three items keeps 3 * 4 = 12 bytes even after Clear.
  TmyList bounded(3, 8);
  bounded.Clear();
  EXPECT_EQ(bounded.GetCapacity(), 12u);  // max(minimum, 4)
}

TEST(Buffer, EraseAndSizeBounds) {
  struct Case {
    const char* what;
    uint32_t position, count;
    int result;
    const char* left;
  } cases[] = {
      {"middle", 2, 3, 1, "ab" "fghij"},
      {"range past the size cuts the tail", 6, 100, 1, "abcdef"},
      {"at the size", 10, 2, 1, "abcdefghij"},
      {"position past the size does nothing", 11, 1, 0, "abcdefghij"},
      {"huge count does not wrap", 3, 0xFFFFFFFFu, 1, "abc"},
  };
  // Each case starts from the same ten bytes. The middle case drops c, d and e. Position 10 is
  // still accepted and removes nothing, while 11 is refused with 0. In the last case 3 +
  // 0xFFFFFFFF would wrap to 2 in 32 bits, yet everything from position 3 must go.
  for (const Case& c : cases) {
    TmyBuffer b;
    b.SetSize(10);
    memcpy(b.data, "abcdefghij", 10);
    EXPECT_EQ(b.Erase(c.position, c.count), c.result) << c.what;
    // The buffer holds no terminator, so the string is built from its explicit size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.GetSize()), c.left) << c.what;
  }
  TmyBuffer capped(0, 100);
  // A size above the maximum is cut to it, and the return value is the size actually reached.
  EXPECT_EQ(capped.SetSize(500), 100u);
  EXPECT_LE(capped.GetCapacity(), 100u);
  EXPECT_EQ(capped.GetFree(), capped.GetCapacity() - 100u);
}

TEST(StringList, EventsAndOwnership) {
  struct Counter {
    int changes = 0;
    void OnChange(TmyStringList*) { ++changes; }
  } counter;
  const TmyString kept("kept");
  {
    TmyStringList list;
    list.ChangeEvent.Bind<&Counter::OnChange>(&counter);
    list.InsertString(kept, -1);
    list.InsertString(TmyString("b"), -1);
    list.InsertString(TmyString("a"), 0);
    EXPECT_EQ(counter.changes, 3);
    // One reference belongs to the local variable and one to the list: inserting shares the string
    // instead of copying its characters.
    EXPECT_EQ(kept.RefCount(), 2);
    EXPECT_STREQ(list.String(0).c_str(), "a");
    EXPECT_STREQ(list.String(1).c_str(), "kept");
    list.RemoveAt(7);  // nothing there: no event
    EXPECT_EQ(counter.changes, 3);
    // Reset just before the scope ends, so the next count comes from the destructor alone. The
    // counter is declared outside the scope because it must outlive the list that reports to it.
    counter.changes = 0;
  }
  // Destroying a list of three strings reports three changes and releases them.
  EXPECT_EQ(counter.changes, 3);
  EXPECT_EQ(kept.RefCount(), 1);

  counter.changes = 0;
  TmyStringList full(1, 1);
  full.ChangeEvent.Bind<&Counter::OnChange>(&counter);
  EXPECT_EQ(full.InsertString(kept, -1), 0);
  EXPECT_EQ(full.InsertString(kept, -1), -1);  // a full list keeps nothing, reports nothing
  EXPECT_EQ(counter.changes, 1);
  // Two references, not three: the refused insert must not leave one behind.
  EXPECT_EQ(kept.RefCount(), 2);
}

TEST(TypeList, DeletesWhatItOwns) {
  // Static because a local struct cannot use the function's automatic variables.
  static int alive = 0;
  struct Item {
    Item() { ++alive; }
    ~Item() { --alive; }
  };
  {
    TmyTypeList<Item> list;
    for (int i = 0; i < 5; ++i) list.InsertAt(new Item, -1);
    list.RemoveAt(0);
    EXPECT_EQ(alive, 4);
    // Detach hands the item over without deleting it, so the count stays at 4 and the caller must
    // delete it. The three items left are deleted with the list.
    Item* detached = list.Detach(0);
    EXPECT_EQ(alive, 4);
    delete detached;
    EXPECT_EQ(list.Detach(10), nullptr);
  }
  EXPECT_EQ(alive, 0);
}

TEST(Set, RangesWordsAndFirstFree) {
  // The last two arguments are the lowest and highest member, both included. Nine members fit one
  // 32-bit word, and the 64 of the next set need two.
  TmySet small(8, 0, 8);
  EXPECT_EQ(small.word_count, 1u);
  small.Set(8);
  small.Set(9);  // outside the range: ignored
  EXPECT_EQ(small.Test(8), 1);
  EXPECT_EQ(small.Test(9), 0);
  for (uint32_t i = 0; i <= 8; ++i) small.Set(i);
  EXPECT_EQ(small.FirstFree(), -1);  // the next free bit, 9, is out of range

  TmySet two(32, 0, 63);
  EXPECT_EQ(two.word_count, 2u);
  // Members 0 to 39 fill the first word and eight bits of the second, so the search must cross a
  // word boundary to find 32 + 8 = 40.
  for (uint32_t i = 0; i < 40; ++i) two.Set(i);
  EXPECT_EQ(two.FirstFree(), 40);
  two.Clear(7);
  EXPECT_EQ(two.FirstFree(), 7);

  // Members keep their own numbers when the range starts above zero: FirstFree answers 101, not a
  // bit index of 1.
  TmySet offset(64, 100, 160);
  offset.Set(100);
  EXPECT_EQ(offset.FirstFree(), 101);
  EXPECT_EQ(offset.Test(99), 0);
  // An oversized first argument is reported by throwing an int, which a handler for std::exception
  // would not catch.
  EXPECT_THROW(TmySet(0x100001, 0, 10), int);
}

// The sort sees only indexes and passes this table back through its context pointer. Access with
// at() turns an index outside the array into an exception instead of a stray read.
struct SortTable {
  std::vector<int> values;
  int compares = 0, swaps = 0;
  static int Less(void* c, int a, int b) {
    auto* t = static_cast<SortTable*>(c);
    ++t->compares;
    return t->values.at(size_t(a)) < t->values.at(size_t(b));
  }
  static void Swap(void* c, int a, int b) {
    auto* t = static_cast<SortTable*>(c);
    ++t->swaps;
    std::swap(t->values.at(size_t(a)), t->values.at(size_t(b)));
  }
};

TEST(QuickSort, DegenerateRangesCallNothing) {
  struct Case {
    // The upper index comes first, as in the QuickSort call. A high of -1 with a low of 0 is what
    // an empty array gives through n - 1.
    int high, low;
  } cases[] = {{3, 3}, {1, 4}, {-1, 0}, {-5, 2}};
  for (const Case& c : cases) {
    // The values are in falling order, so any work done on them would show in the counters.
    SortTable t{{4, 3, 2, 1, 0}};
    QuickSort(&t, SortTable::Less, SortTable::Swap, c.high, c.low, false);
    EXPECT_EQ(t.compares, 0) << c.high << ".." << c.low;
    EXPECT_EQ(t.swaps, 0);
  }
  SortTable pair{{2, 1}};
  QuickSort(&pair, SortTable::Less, SortTable::Swap, 1, 0, false);
  EXPECT_EQ(pair.values, (std::vector<int>{1, 2}));
  EXPECT_LE(pair.swaps, 1);
}

TEST(QuickSort, RandomArraysMatchStdSort) {
  // The fixed seed repeats the same arrays in each run, so a failing round can be reproduced from
  // its number.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + int(rng() % 200);
    // A spread of 1 makes all keys equal. Equal integers are indistinguishable, so the comparison
    // with std::sort does not depend on either sort being stable.
    const int spread = 1 + int(rng() % 50);  // many equal keys in some rounds
    SortTable t;
    for (int i = 0; i < n; ++i) t.values.push_back(int(rng() % uint32_t(spread)));
    std::vector<int> expected = t.values;
    const bool descending = round % 2;
    // The upper index is inclusive. Odd rounds sort downwards through the flag, with the same Less
    // callback.
    QuickSort(&t, SortTable::Less, SortTable::Swap, n - 1, 0, descending);
    if (descending)
      std::sort(expected.begin(), expected.end(), std::greater<int>());
    else
      std::sort(expected.begin(), expected.end());
    ASSERT_EQ(t.values, expected) << "round " << round << " n " << n;
  }
}

}  // namespace
