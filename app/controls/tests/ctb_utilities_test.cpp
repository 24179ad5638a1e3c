// The registry key holder against Wine's own reg tool, the reader/writer spin lock under
// real threads, and the sample history against a plain model of "the newest N samples".
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "controls/ctb_registry.h"
#include "controls/ctb_sample_history.h"
#include "controls/ctb_spin_lock.h"
#include "support/run_program.h"
#include "support/test_watch.h"

namespace {

const wchar_t kTestKey[] = L"Software\\HalvexTest\\CtbRegKey";

std::string RunReg(const std::string& args) { return halvex_test::RunProgram("reg.exe " + args); }

class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\HalvexTest\\CtbRegKey"); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\HalvexTest\\CtbRegKey"); }
};

TEST_F(RegKeyTest, WrittenStringIsWhatRegShows) {
  CtbRegKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, true));
  ASSERT_TRUE(key.WriteString(L"Device", "Wave Mapper"));
  const std::string out = RunReg("query HKCU\\Software\\HalvexTest\\CtbRegKey /v Device");
  EXPECT_NE(out.find("REG_SZ"), std::string::npos) << out;
  EXPECT_NE(out.find("Wave Mapper"), std::string::npos) << out;
}

TEST_F(RegKeyTest, ReadStringCases) {
  // Values put there by reg, then read through the holder.
  RunReg("add HKCU\\Software\\HalvexTest\\CtbRegKey /v Text /t REG_SZ /d Receiver /f");
  RunReg("add HKCU\\Software\\HalvexTest\\CtbRegKey /v Empty /t REG_SZ /d \"\" /f");
  RunReg("add HKCU\\Software\\HalvexTest\\CtbRegKey /v Number /t REG_DWORD /d 5 /f");
  CtbRegKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, false));
  // Values reg cannot write: a string stored without its terminator, and one of an odd
  // byte count (a terminator cut in half).
  const wchar_t bare[] = L"Bare";
  RegSetValueExW(key.Handle(), L"NoTerminator", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), 8);
  const wchar_t odd[] = L"Odd";
  RegSetValueExW(key.Handle(), L"OddLength", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), 7);
  struct Case {
    const wchar_t* name;
    uint32_t size;
    const char* fallback;
    const char* want;
  } cases[] = {
      {L"NoTerminator", 64, "x", "Bare"},     // terminated by the reader itself
      {L"OddLength", 64, "x", "Odd"},         // size / 2 characters
      {L"NoTerminator", 3, "x", "Ba"},
      {L"Text", 64, "x", "Receiver"},
      {L"Text", 5, "x", "Rece"},              // cut to the buffer, terminated
      {L"Empty", 64, "default", ""},          // an empty value is not the default
      {L"Missing", 8, "Defaulted123", "Default"},  // first 7 characters and a 0
      {L"Number", 64, "dflt", "dflt"},        // another type gives the default
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'Z', sizeof(buf));
    key.ReadString(c.name, buf, c.size, c.fallback);
    EXPECT_STREQ(buf, c.want) << "value " << (c.name[0] == L'T' ? "Text" : "other");
    EXPECT_EQ(buf[c.size - 1], 0);
  }
}

TEST_F(RegKeyTest, FailedOpenKeepsTheHeldKey) {
  CtbRegKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kTestKey, true));
  HKEY held = key.Handle();
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\HalvexTest\\Absent", false));
  EXPECT_FALSE(key.Open(nullptr, L"x", true));
  EXPECT_EQ(key.Handle(), held);
  EXPECT_TRUE(key.WriteString(L"Still", "usable"));
  char buf[16];
  EXPECT_STREQ(key.ReadString(L"Still", buf, sizeof(buf), ""), "usable");
  key.Close();
  EXPECT_FALSE(key.WriteString(L"After", "closed"));
}

TEST(SpinRwLockTest, WaitingWriterGoesBeforeNewReaders) {
  SpinRwLock lock;
  std::vector<int> order;
  std::atomic<int> stage{0};
  lock.AcquireShared();  // the first reader holds it
  std::thread writer([&] {
    AcquireWriteSpinLock(&lock);
    order.push_back(1);
    Sleep(50);
    order.push_back(2);
    lock.ReleaseExclusive();
  });
  // Wait until the writer has announced itself.
  for (int i = 0; i < 5000 && !(lock.Word() & SpinRwLock::kWaiting); ++i) Sleep(1);
  ASSERT_TRUE(lock.Word() & SpinRwLock::kWaiting);
  std::thread reader([&] {
    stage = 1;
    lock.AcquireShared();
    order.push_back(3);
    lock.ReleaseShared();
  });
  halvex_test::WaitUntil([&] { return stage.load() != 0; }, "the reader's start");
  Sleep(30);
  EXPECT_TRUE(order.empty());  // neither the writer nor the new reader got in
  lock.ReleaseShared();
  halvex_test::Join(writer, "the writer thread");
  halvex_test::Join(reader, "the reader thread");
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(lock.Word(), 0);
}

DWORD WINAPI TakeAndReleaseExclusive(void* p) {
  auto* l = static_cast<SpinRwLock*>(p);
  l->AcquireExclusive();
  l->ReleaseExclusive();
  return 0;
}

// A writer's release leaves the waiting bit of another writer in place, so readers that
// arrive meanwhile still queue behind that writer. The waiting writer is held still (its
// thread suspended in its spin) while the word is read.
TEST(SpinRwLockTest, ReleasingWriterKeepsTheWaitingBit) {
  SpinRwLock lock;
  lock.AcquireExclusive();
  HANDLE waiting = CreateThread(nullptr, 0, TakeAndReleaseExclusive, &lock, 0, nullptr);
  ASSERT_NE(waiting, nullptr);
  for (int i = 0; i < 5000 && !(lock.Word() & SpinRwLock::kWaiting); ++i) Sleep(1);
  ASSERT_TRUE(lock.Word() & SpinRwLock::kWaiting);
  ASSERT_NE(SuspendThread(waiting), DWORD(-1));
  lock.ReleaseExclusive();
  EXPECT_EQ(lock.Word(), SpinRwLock::kWaiting);
  ResumeThread(waiting);
  EXPECT_EQ(WaitForSingleObject(waiting, 10000), DWORD(WAIT_OBJECT_0));
  CloseHandle(waiting);
  EXPECT_EQ(lock.Word(), 0);
}

TEST(SpinRwLockTest, ManyReadersAndWritersKeepACounterExact) {
  SpinRwLock lock;
  int64_t value = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AcquireWriteSpinLock(&lock);
        value += 1;
        lock.ReleaseExclusive();
      }
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        lock.AcquireShared();
        const int64_t a = value;
        const int64_t b = value;
        if (a != b) torn = true;
        lock.ReleaseShared();
      }
    });
  for (auto& t : threads) halvex_test::Join(t, "a reader or writer thread");
  EXPECT_EQ(value, 80000);
  EXPECT_FALSE(torn);
  EXPECT_EQ(lock.Word(), 0);
}

// Appends runs of numbered samples and compares with "the newest N of all so far".
TEST(SampleHistoryTest, KeepsTheNewestSamplesInOrder) {
  struct Case {
    const char* name;
    uint32_t capacity, length;
    std::vector<uint32_t> appends;
  } cases[] = {
      {"fits behind, then overflows the capacity, then moves to the front", 4, 6, {3, 2, 2}},
      {"more than the capacity at once", 4, 6, {9}},
      {"empty history with no room behind", 4, 6, {3, 3, 0, 2}},
      {"kept samples moved with the new ones", 5, 8, {2, 4, 1, 3, 4}},
      {"one at a time", 3, 3, {1, 1, 1, 1, 1}},
      {"capacity equal to the storage", 8, 8, {5, 5, 8, 1}},
      {"long run", 16, 48, {7, 13, 2, 40, 1, 1, 15, 16, 3}},
  };
  for (const Case& c : cases) {
    CtbSampleHistory<uint32_t> h;
    ASSERT_TRUE(h.Allocate(c.capacity, c.length));
    std::deque<uint32_t> model;
    uint32_t next = 0;
    for (uint32_t a : c.appends) {
      std::vector<uint32_t> run(a);
      for (uint32_t& v : run) v = next++;
      h.Append(run.data(), a);
      for (uint32_t v : run) model.push_back(v);
      while (model.size() > c.capacity) model.pop_front();
      ASSERT_EQ(h.Count(), model.size()) << c.name;
      EXPECT_EQ(h.Start() + h.Count(), h.WritePosition()) << c.name;
      EXPECT_LE(h.WritePosition(), c.length) << c.name;
      for (uint32_t i = 0; i < h.Count(); ++i) ASSERT_EQ(h.Oldest()[i], model[i]) << c.name;
    }
  }
}

TEST(SampleHistoryTest, WindowsAdvanceByEveryNewSample) {
  CtbSampleHistory<uint32_t> h;
  ASSERT_TRUE(h.Allocate(4, 12));
  const uint32_t first[3] = {0, 1, 2};
  EXPECT_EQ(h.AppendAndTakeWindow(first, 3), nullptr);  // not full yet
  const uint32_t one = 3;
  const uint32_t* w = h.AppendAndTakeWindow(&one, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
  const uint32_t two = 4;
  w = h.AppendAndTakeWindow(&two, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  h.SetCapacity(2);  // a new capacity empties the history
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.AppendAndTakeWindow(&two, 1), nullptr);
}

}  // namespace
