/*
 * Tests the program-wide AppContext object: its start and shutdown, the version block of a file,
 * the notices to time listeners, time formatting and the audio block counts. The tests share that
 * one global object, so those that change its time settings put them back to 0 at the end.
 * Expected folders and the afternoon marker are asked from Windows at run time, so they follow the
 * machine and user the tests run under.
 */
#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "services/app_context.h"
#include "services/memory.h"
#include "support/temp_folder.h"

namespace {

// Cuts at the last backslash and drops it, so the result has no trailing separator; the comparison
// with the Defs folder adds its own.
std::string ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\'));
}

TEST(AppContext, InitFillsFoldersAndShutdownEmptiesIt) {
  AppContext.Init();
  ASSERT_TRUE(AppContext.initialised);
  char documents[MAX_PATH] = {}, pictures[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents);
  SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures);
  EXPECT_EQ(std::string(AppContext.data_folder.c_str()), std::string(documents) + "\\Corvalen\\Halvex\\");
  EXPECT_NE(GetFileAttributesA(AppContext.data_folder.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the data folder is created";
  EXPECT_EQ(std::string(AppContext.pictures_folder.c_str()), std::string(pictures) + "\\");
  EXPECT_STREQ(AppContext.image_folder, AppContext.pictures_folder.c_str());
  EXPECT_EQ(std::string(AppContext.program_folder.c_str()), ProgramFolder());
  EXPECT_EQ(std::string(AppContext.defs_folder.c_str()), ProgramFolder() + "\\Defs\\");
  EXPECT_EQ(std::string(AppContext.user_scheme_folder.c_str()),
            std::string(AppContext.data_folder.c_str()) + "ColorSchemes\\");
  EXPECT_EQ(std::string(AppContext.user_palette_folder.c_str()),
            std::string(AppContext.data_folder.c_str()) + "Palettes\\");
  EXPECT_EQ(AppContext.shortcuts_enabled, 1u);
  EXPECT_TRUE(AppContext.open_audio_on_configuration);
  ASSERT_NE(AppContext.DefaultPalette(), nullptr);
  EXPECT_STREQ(AppContext.DefaultPalette()->name.c_str(), "Gray");
  LOGFONTA font = {};
  GetObjectA(AppContext.ui_font, sizeof(font), &font);
  // A negative height asks for 11 units of character height, without the internal leading that a
  // positive one would include.
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_STREQ(font.lfFaceName, "Arial");
  EXPECT_TRUE(AppContext.post_ring.Running());
  EXPECT_EQ(GetThreadPriority(AppContext.post_ring.Thread()), THREAD_PRIORITY_HIGHEST);
  // The test program carries a version block like Halvex.exe.
  EXPECT_EQ(AppContext.version[0], 1u);
  EXPECT_EQ(AppContext.version[1], 0u);
  EXPECT_EQ(AppContext.version[2], 5u);
  EXPECT_STREQ(AppContext.legal_notice.c_str(), "(C) 2026 Corvalen. All rights reserved")
      << "without its closing full stop";

  // The shutdown gives the memory back and stops the poster.
  AppContext.memory = &FrequencyMemory;
  AppContext.Shutdown();
  EXPECT_FALSE(AppContext.initialised);
  EXPECT_EQ(AppContext.memory, nullptr);
  EXPECT_FALSE(AppContext.post_ring.Running());
  EXPECT_TRUE(AppContext.palettes.empty());
  AppContext.Shutdown();  // harmless twice
}

TEST(AppContext, FileWithoutVersionBlockGivesTheDefaults) {
  // A file that is no program at all has no version block either.
  halvex_test::TempFolder dir("ver");
  std::string path = dir / "plain.dll";
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(f, "not a program", 13, &written, nullptr);
  CloseHandle(f);
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
  // The nines, and the "x" below, differ from the expected defaults, so an output left unwritten
  // shows up as a failure.
  uint32_t version[4] = {9, 9, 9, 9};
  TmyString notice("x");
  ReadFileVersion(wide, version, &notice);
  EXPECT_EQ(version[0], 0u);
  EXPECT_EQ(version[1], 1u);
  EXPECT_EQ(version[2], 1u);
  EXPECT_EQ(version[3], 1u);
  EXPECT_STREQ(notice.c_str(), kBuiltInLegalNotice);
}

// Writes its id into a log shared by the listeners, so one vector records both who was told and in
// what order. Nothing here registers explicitly: the base class does that on construction and
// takes the listener off again on destruction. The log is not owned and must outlive the listener.
class Listener : public TTimeFormatChangeCallback {
 public:
  explicit Listener(std::vector<int>* log, int id) : log_(log), id_(id) {}
  void OnTimeFormatChanged() override { log_->push_back(id_); }

 private:
  std::vector<int>* log_;
  int id_;
};

TEST(AppContext, TimeListenersHearChangesOnlyInOrder) {
  std::vector<int> log;
  // Sets the starting values before the listeners exist, so that repeating them below is a true
  // no-change.
  AppContext.SetUtc(false);
  AppContext.SetTimeFormat(0);
  {
    Listener a(&log, 1), c(&log, 3);
    auto b = std::make_unique<Listener>(&log, 2);
    // Registration order: a, c, b.
    AppContext.SetUtc(false);
    AppContext.SetTimeFormat(0);
    EXPECT_TRUE(log.empty()) << "unchanged settings tell nobody";
    AppContext.SetUtc(true);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 2}));
    {
      Listener d(&log, 4);
      log.clear();
      AppContext.SetTimeFormat(2);
      EXPECT_EQ(log, (std::vector<int>{1, 3, 2, 4}));
    }
    log.clear();
    // The new listener is built before the old one is destroyed, so the order is briefly 1, 3, 2,
    // 5 and then 1, 3, 5.
    b = std::make_unique<Listener>(&log, 5);  // 2 leaves, 5 comes in at the end
    AppContext.SetTimeFormat(1);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 5}));
  }
  EXPECT_TRUE(AppContext.time_listeners.empty());
  AppContext.SetUtc(false);
  AppContext.SetTimeFormat(0);
}

TEST(AppContext, TimeFormats) {
  SYSTEMTIME t = {};
  t.wYear = 2026, t.wMonth = 3, t.wDay = 4, t.wHour = 14, t.wMinute = 5, t.wSecond = 9;
  struct Case {
    uint32_t format;
    const char* expected;  // null: nothing written
  };
  // The afternoon marker is the user locale's own (another test's process may have changed
  // the prefix's locale).
  char pm[16] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_S2359, pm, sizeof(pm));
  const std::string twelve = std::string("02:05:09 ") + pm;
  const Case cases[] = {{1, twelve.c_str()}, {2, "14:05:09"}, {3, nullptr}, {7, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Set on the field and not through SetTimeFormat, so no listener is involved.
    AppContext.time_format = c.format;
    char a[32] = "untouched";
    wchar_t w[64] = L"untouched";
    int na = FormatTimeA(a, t), nw = FormatTimeW(w, t);
    if (c.expected == nullptr) {
      EXPECT_EQ(na, 0);
      EXPECT_EQ(nw, 0);
      EXPECT_STREQ(a, "untouched");
      continue;
    }
    EXPECT_STREQ(a, c.expected);
    char narrowed[64];
    WideCharToMultiByte(CP_ACP, 0, w, -1, narrowed, 64, nullptr, nullptr);
    EXPECT_STREQ(narrowed, c.expected);
  }
  AppContext.time_format = 0;
  char a[32] = {};
  // Format 0 is checked for minutes and seconds alone, which leaves the form of the hour open.
  EXPECT_GT(FormatTimeA(a, t), 0);
  EXPECT_NE(std::string(a).find("05:09"), std::string::npos) << a;
}

TEST(AppContext, AudioBlockCounts) {
  struct Case {
    uint32_t minimum, maximum, prebuffer, queued;
  };
  // The rows fit blocks of 50 with the queue held between 1 and 40: 160 / 50 gives 3 and 400 / 50
  // gives 8, 5000 would give 100 and comes out as 40, and 25 would give 0 and comes out as 1. A
  // minimum above the maximum, 500 against 100, must yield a prebuffer below the queue of 2.
  const Case cases[] = {{160, 400, 3, 8},  {0, 0, 0, 1},       {500, 100, 1, 2},
                        {100, 5000, 2, 40}, {24, 25, 0, 1},    {2000, 2000, 40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    uint32_t pre = 99, most = 99;
    DeriveAudioBlockCounts(c.minimum, c.maximum, &pre, &most);
    EXPECT_EQ(pre, c.prebuffer);
    EXPECT_EQ(most, c.queued);
  }
}

}  // namespace
