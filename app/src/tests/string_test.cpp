// Reference-counted strings: the text operations against worked examples, the sizing rules,
// copy-on-write sharing, and references taken and dropped from two threads at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/myString.h"
#include "support/test_watch.h"

namespace {

// Digits count from the first one that is not zero: 0.042 needs just 2, and 12345 at 2 digits is
// filled up with zeros to 12000. Rounding can carry into a new place, as 999.96 at 4 digits does.
// For 0.0 the zero before the point counts too, hence 0.00 for 3.
TEST(String, FromDoubleCountsSignificantDigits) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {5.3, 1, "5"},          {0.42, 1, "0.4"},     {0.042, 2, "0.042"},
      {-1.25, 3, "-1.25"},    {12345, 2, "12000"},  {0.0, 3, "0.00"},
      {1.5, 4, "1.500"},      {-0.0005, 1, "-0.0005"}, {999.96, 4, "1000"},
      // Longer than 16 characters: the whole number, not a cut-off other number.
      {1.25e20, 3, "125000000000000000000"},
      {123456789.125, 12, "123456789.125"},
  };
  for (const Case& c : cases) {
    const TmyString s = TmyString::FromDouble(c.value, c.digits);
    EXPECT_STREQ(s.c_str(), c.text) << c.value << " with " << c.digits << " digits";
    EXPECT_EQ(s.Length(), strlen(c.text));
    // The text reads back as the value rounded to those digits.
    char expected[64];
    // %e prints one digit before the point, so digits - 1 decimals make the same number of
    // significant digits: 12345 with 2 becomes 1.2e+04, which reads back as 12000.
    snprintf(expected, sizeof expected, "%.*e", c.digits - 1, c.value);
    EXPECT_DOUBLE_EQ(strtod(s.c_str(), nullptr), strtod(expected, nullptr)) << c.text;
  }
}

// The unit is the largest that leaves at least 1 before the point, so 999 stays in Hz and 1000
// becomes 1 kHz; trailing zeros go. The INT64 limits need all 19 digits, more than a double holds,
// and INT64_MIN cannot be negated in 64 bits to split off its sign.
TEST(String, FormatFrequencyWithUnits) {
  struct Case {
    int64_t hz;
    const char* text;
  } cases[] = {
      {97750000, "97.75 MHz"}, {1000000000, "1 GHz"}, {140000, "140 kHz"},
      {1500, "1.5 kHz"},       {1000001, "1.000001 MHz"}, {999, "999 Hz"},
      {0, "0 Hz"},             {-2500, "-2.5 kHz"},   {1000, "1 kHz"},
      {INT64_MIN, "-9223372036.854775808 GHz"},       {INT64_MAX, "9223372036.854775807 GHz"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatFrequency(c.hz).c_str(), c.text) << c.hz;
}

TEST(String, IntegerTexts) {
  const std::pair<int64_t, const char*> decimal[] = {
      {0, "0"}, {-7, "-7"}, {1234567890123, "1234567890123"},
      {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  for (auto& [v, text] : decimal) {
    const TmyString s = TmyString::FromInt64(v);
    EXPECT_STREQ(s.c_str(), text);
    // The capacity does not follow the text: a single 0 gets the same 33 as the 20 characters of
    // INT64_MIN. The hexadecimal texts below likewise all get 18.
    EXPECT_EQ(s.Capacity(), 33u);
    EXPECT_EQ(strtoll(s.c_str(), nullptr, 10), v);
  }
  const std::pair<uint64_t, const char*> hex[] = {
      {0, "0"}, {0x00FF, "ff"}, {0xDEADBEEF12ull, "deadbeef12"}, {UINT64_MAX, "ffffffffffffffff"}};
  for (auto& [v, text] : hex) {
    const TmyString s = TmyString::FromInt64Hex(v);
    EXPECT_STREQ(s.c_str(), text);
    EXPECT_EQ(s.Capacity(), 18u);
  }
}

// A dot starts an extension only after the last backslash, so my.folder stays whole, and of
// rec.2024.mvw only .mvw goes. The folder comes back without its closing backslash; a path ending
// in one has an empty name.
TEST(String, PathParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* without_extension;
  } cases[] = {
      {"C:\\data\\rec.2024.mvw", "C:\\data", "rec.2024.mvw", "C:\\data\\rec.2024"},
      {"name.txt", "", "name.txt", "name"},
      {"C:\\my.folder\\file", "C:\\my.folder", "file", "C:\\my.folder\\file"},
      {"plain", "", "plain", "plain"},
      {"C:\\trailing\\", "C:\\trailing", "", "C:\\trailing\\"},
  };
  for (const Case& c : cases) {
    const TmyString p(c.path);
    EXPECT_STREQ(p.FilePath().c_str(), c.folder) << c.path;
    EXPECT_STREQ(p.FileName().c_str(), c.name) << c.path;
    EXPECT_STREQ(p.RemoveExtension().c_str(), c.without_extension) << c.path;
  }
  // Nothing to cut: the same buffer comes back.
  const TmyString plain("plain");
  EXPECT_TRUE(plain.FileName().SharesBufferWith(plain));
  EXPECT_TRUE(plain.RemoveExtension().SharesBufferWith(plain));
}

TEST(String, EditingOperations) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so the table can hold them.
    // Each returns a std::string copy, because the pointer from c_str() must not outlive the local
    // TmyString.
    std::string (*run)();
    const char* expected;
  } cases[] = {
      {"trim of two blanks, a letter and a tab", [] { TmyString s("  a\t"); return std::string(s.Trim().c_str()); }, "a"},
      {"trim of blanks only", [] { TmyString s("    "); return std::string(s.Trim().c_str()); }, ""},
      {"trim keeps a leading 0xE9", [] { TmyString s("\xE9t\xE9 "); return std::string(s.Trim().c_str()); }, "\xE9t\xE9"},
      {"drop last of empty", [] { TmyString s(""); s.DropLast(); return std::string(s.c_str()); }, ""},
      {"drop last", [] { TmyString s("abc"); s.DropLast(); return std::string(s.c_str()); }, "ab"},
      {"left 100 of abc", [] { return std::string(TmyString("abc").Left(100).c_str()); }, "abc"},
      {"left 2", [] { return std::string(TmyString("abc").Left(2).c_str()); }, "ab"},
      {"left of empty", [] { return std::string(TmyString("").Left(5).c_str()); }, ""},
      {"concat", [] { return std::string(TmyString("ab").Concat("cd").c_str()); }, "abcd"},
      {"concat chars", [] { return std::string(TmyString::ConcatChars("x-", TmyString("y")).c_str()); }, "x-y"},
      {"append new line", [] { TmyString s("a"); return std::string(s.AppendNewLine().c_str()); }, "a\r\n"},
      {"append itself", [] { TmyString s("ab"); s.Append(s); return std::string(s.c_str()); }, "abab"},
      {"lower", [] { return std::string(TmyString("AbZ\xC9").ToLower().c_str()); }, "abz\xC9"},
      {"upper", [] { return std::string(TmyString("aBz\xE9").ToUpper().c_str()); }, "ABZ\xE9"},
      {"repeat", [] { return std::string(TmyString::Repeat('=', 5).c_str()); }, "====="},
      {"format", [] { TmyString s; s.Format("%d-%s", 42, "x"); return std::string(s.c_str()); }, "42-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(String, Searching) {
  const TmyString s("abcabc");
  // The second argument of Find is the length of the text sought; that of FindChar is the index to
  // start from, so 'c' from 3 is found at 5, and from 6, the string's length, not at all.
  EXPECT_EQ(s.Find("ca", 2), 2);
  EXPECT_EQ(s.Find("abcabcd", 7), -1);  // longer than the string
  EXPECT_EQ(s.Find("x", 1), -1);
  EXPECT_EQ(s.FindChar('c', 0), 2);
  EXPECT_EQ(s.FindChar('c', 3), 5);
  EXPECT_EQ(s.FindChar('c', 6), -1);
}

TEST(String, Capacities) {
  EXPECT_EQ(TmyString().Capacity(), 17u);
  // The cast picks the constructor that takes a length. One is added for the terminator, with a
  // floor of 17: 5 gives 17, 40 gives 41. The floor holds neither for -1, which gives 1, nor for
  // text, where hello takes 5 + 1.
  EXPECT_EQ(TmyString(int32_t(5)).Capacity(), 17u);
  EXPECT_EQ(TmyString(int32_t(40)).Capacity(), 41u);
  EXPECT_EQ(TmyString(int32_t(-1)).Capacity(), 1u);
  EXPECT_EQ(TmyString("hello").Capacity(), 6u);
  // Left sizes from what it keeps, not from the count asked for.
  EXPECT_EQ(TmyString("abc").Left(0x7FFFFFF0u).Capacity(), 17u);
  EXPECT_EQ(TmyString::FromDouble(1.5, 2).Capacity(), 17u);
  EXPECT_EQ(TmyWideString(L"ab").Capacity(), 3u);
  EXPECT_EQ(TmyWideString(L"ab").Concat(TmyWideString(L"c")).Capacity(), 5u);
}

TEST(String, AtOutsideTheCapacityWritesNothing) {
  TmyString s("abc");
  const TmyString shared(s);
  s.At(s.Capacity() + 5) = 'X';
  EXPECT_STREQ(s.c_str(), "abc");
  // Index 1 is inside the capacity, so this write counts. The buffer came from a copy, so s needs
  // a private one before the write, or shared would change too.
  s.At(1) = 'X';
  EXPECT_STREQ(s.c_str(), "aXc");
  EXPECT_STREQ(shared.c_str(), "abc");
}

TEST(String, CopyOnWrite) {
  TmyString a("shared");
  TmyString b(a);
  EXPECT_TRUE(a.SharesBufferWith(b));
  EXPECT_EQ(a.RefCount(), 2);
  b.Append(TmyString("!"));
  EXPECT_STREQ(a.c_str(), "shared");
  EXPECT_STREQ(b.c_str(), "shared!");
  EXPECT_EQ(a.RefCount(), 1);
  b = a;
  EXPECT_EQ(a.RefCount(), 2);
  b = b;  // the same object: nothing changes
  EXPECT_EQ(a.RefCount(), 2);
}

TEST(String, WideOperations) {
  const TmyWideString w(L"Hello World");
  EXPECT_EQ(w.Mid(6, 100).Equals(TmyWideString(L"World")), 1);
  EXPECT_EQ(w.Mid(11, 3).Length(), 0u);  // start at the length
  EXPECT_EQ(w.Mid(0, 5).Capacity(), 7u);
  // Counts beyond the end are cut before sizing, so the result is whole.
  const TmyWideString r = w.Replace(6, 1000, TmyWideString(L"there, and a much longer tail"));
  EXPECT_STREQ(r.c_str(), L"Hello there, and a much longer tail");
  // 6 characters kept, 29 put in and 1 terminator; only the 5 characters that exist after index 6
  // are taken out, not 1000.
  EXPECT_EQ(r.Capacity(), 6u + 29u + 1u);
  EXPECT_STREQ(w.Replace(100, 0, TmyWideString(L"!")).c_str(), L"Hello World!");
  EXPECT_STREQ(w.ToUpper().c_str(), L"HELLO WORLD");
  EXPECT_STREQ(w.ToLower().c_str(), L"hello world");
  EXPECT_EQ(w.Equals(TmyWideString(L"hello world")), 0);
  TmyWideString s(L"a");
  s.AppendSpace();
  EXPECT_STREQ(s.c_str(), L"a ");
  EXPECT_STREQ(TmyWideString::Repeat(L'x', 3).c_str(), L"xxx");
  EXPECT_STREQ(TmyWideString::FromAnsi("abc").c_str(), L"abc");
  EXPECT_STREQ(TmyWideString(L"abc").ToNarrow().c_str(), "abc");
}

// The byte literal is split before its last letter because a hex escape takes in every hex digit
// that follows, and e is one.
TEST(String, CodePageConversions) {
  // The system's own converters are the second opinion.
  const char ansi[] = "Gr\xFC\xDF" "e";
  wchar_t expected[16];
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, expected, 16);
  ASSERT_GT(n, 0);
  const TmyWideString w = TmyWideString::FromAnsi(ansi);
  EXPECT_STREQ(w.c_str(), expected);
  // The length passed was -1, so n already counts the terminator, and the capacity has one
  // character to spare.
  EXPECT_EQ(w.Capacity(), uint32_t(n) + 1);
  EXPECT_STREQ(w.ToNarrow().c_str(), ansi);
  EXPECT_STREQ(TmyString::FromWide(L"abc", 2).c_str(), "ab");
}

// Two threads copy, drop and make private references to the same buffers; a count that
// is not atomic, or a private copy read after release, shows up as corrupt text or a crash.
TEST(String, TwoThreadsCopyReleaseAndReserve) {
  std::vector<TmyString> shared;
  // The vector is filled before the threads start and they only read it, so the reference counts
  // are what both change in these strings.
  for (int i = 0; i < 64; ++i) shared.emplace_back(TmyString::Repeat(char('a' + i % 26), 40));
  std::atomic<bool> bad{false};
  auto worker = [&](int seed) {
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (int round = 0; round < 20000; ++round) {
      x = x * 1664525u + 1013904223u;
      const TmyString& source = shared[x % shared.size()];
      TmyString copy(source);
      copy.Reserve(64 + x % 64);  // private now: the other owner may release meanwhile
      copy.At(0) = 'Z';
      const char want = char('a' + (x % shared.size()) % 26);
      // The Z would show in source if the copy still shared its buffer; the length and index 1
      // show that Reserve carried the text over.
      if (copy.Length() != 40 || copy.c_str()[1] != want || source.c_str()[0] != want) bad = true;
      TmyString again(source);
      TmyString third = again;
      if (third.c_str()[39] != want) bad = true;
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  halvex_test::Join(a, "the first copying thread");
  halvex_test::Join(b, "the second copying thread");
  EXPECT_FALSE(bad);
  // Both threads are joined and their copies gone, so the vector's own reference must be the only
  // one left; a higher count means a release was lost.
  for (const TmyString& s : shared) EXPECT_EQ(s.RefCount(), 1);
}

}  // namespace
