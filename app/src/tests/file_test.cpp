// Files and folders through the system's own file calls, command-line tokens, and profiler
// scopes timed against a controlled counter.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "src/myApplication.h"
#include "src/myFile.h"
#include "src/myProfiler.h"

namespace {

// The process id keeps test programs running side by side out of each other's files. GetTempPathA
// ends its result with a backslash, so none is added. The tests call this repeatedly; an already
// existing folder just makes CreateDirectoryA fail, which is ignored.
std::string temp_folder() {
  char t[MAX_PATH];
  GetTempPathA(MAX_PATH, t);
  std::string folder = std::string(t) + "halvex_fw_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// OPEN_ALWAYS in the system call creates a missing file. TmyFile must not do so when only read
// access is asked for; with write access added, the same mode does create it.
TEST(File, ReadOnlyOpenAlwaysNeverCreates) {
  const std::string path = temp_folder() + "\\absent.bin";
  // A file left by an earlier run would let the read-only open succeed.
  DeleteFileA(path.c_str());
  {
    TmyFile reader(path.c_str(), GENERIC_READ, OPEN_ALWAYS, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(reader.IsOpen());
    // Reading without an open file returns 0 and must not touch the buffer, which is null here.
    EXPECT_EQ(reader.Read(nullptr, 4), 0u);
  }
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  {
    TmyFile writer(path.c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.Write("0123456789", 10), 10u);
    EXPECT_EQ(writer.GetPosition(), 10u);
    EXPECT_EQ(writer.GetFileSize(), 10u);
    // The position counts from the start of the file, so the three bytes read are "456". The
    // zeroed fourth byte of the buffer ends the string.
    writer.Seek(4);
    char got[4] = {};
    EXPECT_EQ(writer.Read(got, 3), 3u);
    EXPECT_EQ(std::string(got), "456");
  }
  // The system agrees about what was written.
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 10u);
  DeleteFileA(path.c_str());
}

TEST(Folder, ExistenceAndCreation) {
  const std::string base = temp_folder();
  const std::string file = base + "\\plain.txt";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  struct Case {
    std::string path;
    // A trailing backslash is accepted, a plain file is not a folder, and the empty path counts as
    // existing.
    bool exists;
  } cases[] = {{base, true}, {base + "\\", true}, {file, false}, {"", true}, {base + "\\missing", false}};
  for (const Case& c : cases) EXPECT_EQ(DirectoryExists(c.path.c_str()), c.exists) << c.path;
  const std::string nested = base + "\\one\\two\\three";
  // CreateDirectoryA makes one level per call, so CreatePath has to create "one" and "two" before
  // "three".
  EXPECT_TRUE(CreatePath(nested.c_str()));
  EXPECT_NE(GetFileAttributesA((base + "\\one\\two").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(CreatePath(nested.c_str()));  // existing folders are fine
  // Without a drive the scan starts at the second character.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  // The relative path resolves against the current folder, which belongs to the whole process; it
  // is put back below so that later tests are not affected.
  SetCurrentDirectoryA(base.c_str());
  EXPECT_TRUE(CreatePath("rel\\inner"));
  EXPECT_TRUE(DirectoryExists((base + "\\rel\\inner").c_str()));
  SetCurrentDirectoryA(cwd);
}

// Quotes are dropped and only protect the blanks between them, even in the middle of a word:
// pre"mid dle"post becomes one token. Bytes above 0x7F are ordinary characters, not separators.
TEST(CommandLine, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"\"C:\\Program Files\\Halvex.exe\" /l", {"C:\\Program Files\\Halvex.exe", "/l"}},
      {"  a\tb ", {"a", "b"}},
      {"a \"\" b", {"a", "b"}},  // an empty pair of quotes does not end the list
      {"pre\"mid dle\"post x", {"premid dlepost", "x"}},
      {"C:\\D\xE9j\xE0\\a.exe /ll", {"C:\\D\xE9j\xE0\\a.exe", "/ll"}},
      {"\"unterminated tail", {"unterminated tail"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    const char* rest = c.text;
    for (;;) {
      TmyString token;
      rest = NextArgument(rest, &token);
      // An empty token is the end mark, which is why an empty pair of quotes has to be skipped and
      // not returned.
      if (token.IsEmpty()) break;
      got.emplace_back(token.c_str());
    }
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  // A token stops at 4,095 characters; the rest of it does not become another.
  const std::string longer = std::string(5000, 'k') + " next";
  TmyString token;
  const char* rest = NextArgument(longer.c_str(), &token);
  // Of the 5,000 characters 4,095 are kept. The returned pointer must lead past the other 905, so
  // that the next call yields "next".
  EXPECT_EQ(token.Length(), 4095u);
  NextArgument(rest, &token);
  EXPECT_STREQ(token.c_str(), "next");
}

// Time stands still unless a test moves this value, which makes the measured spans exact.
int64_t fake = 0;
int64_t fake_now() { return fake; }
std::vector<std::string> report;
void capture(const char* t) { report.emplace_back(t); }

TEST(Profiler, ReentrantScopesCountHitsAndTimeOnce) {
  ASSERT_EQ(Application.profiler, nullptr);
  // Set before the profiler is built, so that it never mixes real counter values with fake ones.
  SetCounterSource(fake_now);
  fake = 1000000;
  auto* profiler = new TmyProfiler;
  Application.profiler = profiler;
  // The entry keeps the pointer itself, as the name check below compares addresses. Static storage
  // keeps the names valid until the report is written.
  static const char file[] = "src\\probe", outer_name[] = "Probe::Outer", quick_name[] = "Probe::Quick";
  const int64_t f = profiler->clock.frequency;
  {
    TmyProfilerScope outer(77, file, outer_name);
    fake += f / 100;  // 10 ms
    {
      // Entering a scope that is already open adds a hit and depth but no time of its own.
      // Counting the inner span too would give 40 ms instead of 30.
      TmyProfilerScope again(77, file, outer_name);  // the same scope entered again
      fake += f / 100;
    }
    fake += f / 100;
  }
  {
    TmyProfilerScope quick(78, file, quick_name);
    fake += f / 1000;
  }
  const TmyProfilerEntry& e = profiler->table[77];
  EXPECT_EQ(e.name, outer_name);
  EXPECT_EQ(e.hits, 2u);
  EXPECT_EQ(e.depth, 0);
  // Written as three times f / 100 because the counter advanced in those steps; 3 * f / 100 could
  // round differently.
  EXPECT_EQ(e.total_ticks, uint64_t(3 * (f / 100)));  // the outer span, once
  EXPECT_EQ(profiler->table[78].hits, 1u);
  report.clear();
  SetTraceSink(capture);
  profiler->debug_flags = 1;
  // Detached first, so that no scope can reach the profiler while it is being deleted. The trace
  // sink stays set until the delete has written the report.
  Application.profiler = nullptr;
  delete profiler;  // the report
  SetTraceSink(nullptr);
  SetCounterSource(nullptr);
  ASSERT_EQ(report.size(), 5u);
  EXPECT_NE(report[0].find("Profiler report [running "), std::string::npos);
  EXPECT_NE(report[1].find("\t----------------\r\n"), std::string::npos);
  // Increasing time: the quick scope first, the largest last; the micro sign is one byte.
  EXPECT_NE(report[2].find("Probe::Quick, src\\probe[78] 1 hits"), std::string::npos) << report[2];
  EXPECT_NE(report[3].find("Probe::Outer, src\\probe[77] 2 hits"), std::string::npos) << report[3];
  EXPECT_NE(report[3].find("15000.000\xB5"), std::string::npos) << report[3];  // 30 ms over 2 hits
}

}  // namespace
