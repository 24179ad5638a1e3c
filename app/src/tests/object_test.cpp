// Object model: the red-black type registry checked by an independent walk, the framework's
// registrations, trace lines captured from the trace sink, and the timed lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/myApplication.h"
#include "src/myComponents.h"
#include "src/myList.h"
#include "src/myObject.h"
#include "support/test_watch.h"

namespace {

// Black height of the subtree, or -1 when a rule is broken below n.
int check_red_black(const TmyTreeNode* n, const void* low, const void* high) {
  if (!n) return 1;
  const auto key = reinterpret_cast<uintptr_t>(n->key);
  if ((low && key <= reinterpret_cast<uintptr_t>(low)) || (high && key >= reinterpret_cast<uintptr_t>(high)))
    return -1;
  if (n->left && n->left->parent != n) return -1;
  if (n->right && n->right->parent != n) return -1;
  if (n->colour == 1 && ((n->left && n->left->colour == 1) || (n->right && n->right->colour == 1)))
    return -1;
  const int l = check_red_black(n->left, low, n->key);
  const int r = check_red_black(n->right, n->key, high);
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n->colour == 0 ? 1 : 0);
}

int count_half(const TmyTreeNode* n) {
  if (!n) return 0;
  return ((n->left == nullptr) != (n->right == nullptr)) + count_half(n->left) + count_half(n->right);
}

TEST(TypeRegistry, TenThousandRandomKeysKeepTheRules) {
  TmyBinaryTree tree;
  std::mt19937 rng(7);
  std::set<uintptr_t> keys;
  std::vector<TmyTypeEntry> entries(10000);
  int inserted = 0;
  for (int i = 0; i < 10000; ++i) {
    const uintptr_t key = (rng() | 1u) & 0x7FFFFFFFu;
    entries[size_t(i)] = {reinterpret_cast<const void*>(key), uint32_t(i), nullptr};
    const int r = tree.RegisterTypeId(entries[size_t(i)].key, &entries[size_t(i)]);
    EXPECT_EQ(r, keys.insert(key).second ? 1 : 0);
    inserted += r;
  }
  ASSERT_EQ(tree.node_count, uint32_t(inserted));
  ASSERT_EQ(tree.root->colour, 0);
  ASSERT_EQ(tree.root->parent, nullptr);
  EXPECT_GT(check_red_black(tree.root, nullptr, nullptr), 0);
  // Height of a red-black tree of n nodes is at most 2 log2(n + 1).
  EXPECT_LE(tree.Depth(), int(2 * log2(double(inserted) + 1)));
  EXPECT_EQ(tree.CountHalfNodes(), count_half(tree.root));
  for (int i = 0; i < 10000; i += 97) {
    const TmyTypeEntry* e = tree.FindTypeId(entries[size_t(i)].key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, entries[size_t(i)].key);
  }
  EXPECT_EQ(tree.FindTypeId(reinterpret_cast<const void*>(uintptr_t(2))), nullptr);  // keys are odd
  TmyList collected;
  EXPECT_EQ(tree.CollectEntries(&collected), inserted);
  for (uint32_t i = 1; i < collected.Count(); ++i)
    EXPECT_LT(reinterpret_cast<uintptr_t>(static_cast<TmyTypeEntry*>(collected.Item(int(i) - 1))->key),
              reinterpret_cast<uintptr_t>(static_cast<TmyTypeEntry*>(collected.Item(int(i)))->key));
  // A present key is refused and changes nothing.
  TmyTypeEntry duplicate = {entries[0].key, 999, "dup"};
  EXPECT_EQ(tree.RegisterTypeId(duplicate.key, &duplicate), 0);
  EXPECT_EQ(tree.FindTypeId(duplicate.key)->id, 0u);
  EXPECT_EQ(tree.node_count, uint32_t(inserted));
}

TEST(TypeRegistry, EmptyAndLoneRoot) {
  TmyBinaryTree tree;
  EXPECT_EQ(tree.Depth(), 0);
  EXPECT_EQ(tree.FindTypeId(&tree), nullptr);
  TmyTypeEntry e = {&tree, 1, "x"};
  tree.RegisterTypeId(&tree, &e);
  EXPECT_EQ(tree.Depth(), 1);
  EXPECT_EQ(tree.CountHalfNodes(), 0);
}

TEST(TypeRegistry, ConstructorsRegisterTheirChain) {
  ASSERT_NE(TypeRegistry, nullptr);
  auto* window = new TmyComponent("registry", WS_OVERLAPPED, 0, 0, 0, 50, 50, nullptr);
  struct Expect {
    uint32_t id;
    const char* name;
  } chain[] = {{3, "Component"}, {1, "Control"}, {36, "Object"}, {34, "Application"}, {69, "Set"}};
  std::set<std::string> names;
  TmyList all;
  TypeRegistry->CollectEntries(&all);
  for (uint32_t i = 0; i < all.Count(); ++i) {
    const auto* e = static_cast<const TmyTypeEntry*>(all.Item(int(i)));
    if (e->name) names.insert(std::string(e->name) + "=" + std::to_string(e->id));
  }
  for (const Expect& x : chain) EXPECT_TRUE(names.count(std::string(x.name) + "=" + std::to_string(x.id))) << x.name;
  const TmyTypeEntry* own = TypeRegistry->FindTypeId(ClassKeyOf(window));
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->name, "Component");
  DestroyWindow(window->window);
}

// ---- trace lines ---------------------------------------------------------------------

std::vector<std::string> captured;
void capture(const char* text) { captured.emplace_back(text); }

struct SinkScope {
  SinkScope() {
    captured.clear();
    SetTraceSink(capture);
  }
  ~SinkScope() { SetTraceSink(nullptr); }
};

class Unnamed : public TmyObject {};

class Numbered : public TmyObject {
 public:
  Numbered() { RegisterType(this, 4321, nullptr); }
};

int64_t fake_counter = 0;
int64_t fake_now() { return fake_counter; }

// One test, in order: the thread form switches on for good once a second thread traces.
TEST(Trace, LineFormsSequenceDepthAndCutting) {
  // As at process start, whatever other tests traced before.
  TraceState = {};
  SinkScope sink;
  const int64_t per_ms = TraceClock.frequency / 1000;
  SetCounterSource(fake_now);
  fake_counter = TraceClock.start + 1234 * per_ms;

  TmyObject quiet;  // built with the default flags 0: never traces
  DebugPrint(&quiet, 0, "nothing %d", 1);
  EXPECT_TRUE(captured.empty());

  Unnamed unnamed;
  unnamed.debug_flags = 1;
  DebugPrint(&unnamed, 0, "first %d", 7);
  fake_counter += 25 * per_ms;
  Numbered numbered;
  numbered.debug_flags = 1;
  DebugPrint(&numbered, 0, "second");
  ASSERT_EQ(captured.size(), 2u);
  char expected[128];
  snprintf(expected, sizeof expected, "   0: [    1234]\t<   unknown:%08lX>\tfirst 7\r\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&unnamed)));
  EXPECT_EQ(captured[0], expected);
  snprintf(expected, sizeof expected, "   1: [      25]\t< Type:4321:%08lX>\tsecond\r\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&numbered)));
  EXPECT_EQ(captured[1], expected);

  // Depth: +600 gives 500 blanks; -1000 after the line leaves 0.
  DebugPrint(&unnamed, 600, "deep");
  DebugPrint(&unnamed, -1000, "x");
  DebugPrint(&unnamed, 0, "flat");
  ASSERT_EQ(captured.size(), 5u);
  const std::string& deep = captured[2];
  const size_t text_at = deep.rfind('\t') + 1;
  EXPECT_EQ(deep.substr(text_at), std::string(500, ' ') + "deep\r\n");
  EXPECT_EQ(captured[3].substr(captured[3].rfind('\t') + 1), std::string(500, ' ') + "x\r\n");
  EXPECT_EQ(captured[4].substr(captured[4].rfind('\t') + 1), "flat\r\n");

  // An overlong text is cut so that the whole line, still ending its line, fits 1024 bytes.
  const std::string big(3000, 'q');
  DebugPrint(&unnamed, 0, "%s", big.c_str());
  ASSERT_EQ(captured.size(), 6u);
  EXPECT_EQ(captured[5].size(), 1023u);
  EXPECT_EQ(captured[5].substr(1021), "\r\n");

  // Bit 0 clear: no debugger line (no log file in tests either).
  unnamed.debug_flags = 2;
  DebugPrint(&unnamed, 0, "log only");
  EXPECT_EQ(captured.size(), 6u);
  unnamed.debug_flags = 1;

  std::thread other([&] { DebugPrint(&unnamed, 0, "other thread"); });
  halvex_test::Join(other, "the other thread");
  DebugPrint(&unnamed, 0, "back");
  ASSERT_EQ(captured.size(), 8u);
  const std::regex threaded(R"(^ *\d+: \[ *\d+\]\t< *unknown:[0-9A-F]{8}- *[0-9a-f]+>\t.*\r\n$)");
  EXPECT_TRUE(std::regex_match(captured[6], threaded)) << captured[6];
  EXPECT_TRUE(std::regex_match(captured[7], threaded)) << captured[7];
  char own_thread[16];
  snprintf(own_thread, sizeof own_thread, "-%6lx>", GetCurrentThreadId());
  EXPECT_NE(captured[7].find(own_thread), std::string::npos) << captured[7];
  // Numbers run on from 0; the log-only line took number 6 without reaching the debugger.
  for (size_t i = 0; i < captured.size(); ++i)
    EXPECT_EQ(std::stoi(captured[i]), int(i < 6 ? i : i + 1)) << captured[i];
  SetCounterSource(nullptr);
}

TEST(TimeCounter, ElapsedFromTheCounter) {
  TmyTimeCounter clock;
  SetCounterSource(fake_now);
  fake_counter = clock.start + clock.frequency * 3 + clock.frequency / 2;
  EXPECT_EQ(clock.Elapsed(1000), 3500);
  EXPECT_EQ(clock.ElapsedNs(), 3500000000LL);
  // Days of nanoseconds do not overflow.
  fake_counter = clock.start + clock.frequency * 86400 * 30;
  EXPECT_EQ(clock.ElapsedNs(), 86400LL * 30 * 1000000000LL);
  SetCounterSource(nullptr);
}

TEST(CriticalSection, RecursiveAndNamed) {
  TmyCriticalSection lock("Probe");
  EXPECT_STREQ(lock.name, "Probe");
  lock.Enter();
  lock.Enter();  // the owner may enter again
  std::atomic<bool> got{false};
  std::thread other([&] {
    lock.Enter();
    got = true;
    lock.Leave();
  });
  Sleep(50);
  EXPECT_FALSE(got);
  lock.Leave();
  Sleep(20);
  EXPECT_FALSE(got);
  lock.Leave();
  halvex_test::Join(other, "the other thread");
  EXPECT_TRUE(got);
  // Without tracing nothing is counted.
  EXPECT_EQ(lock.hits, 0u);
}

}  // namespace
