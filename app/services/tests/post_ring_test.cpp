/*
 * Sends numbered messages through a deferred-post ring to a window of the test thread and checks
 * what arrives: each producer's order, the drops of a full ring, and bursts sent while the ring's
 * own thread is at work. The window procedure runs only while the test thread pumps, so a test can
 * read the results after pumping without a lock. Each test starts its own ring before it posts.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "services/post_ring.h"
#include "support/test_watch.h"

namespace {

constexpr UINT kProbe = WM_APP + 77;

// A message-only window of the test thread that records what reaches it.
class Receiver {
 public:
  Receiver() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "PostRingProbe";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "PostRingProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    // The pointer is stored after creation, so messages sent while the window is being created
    // find null in Proc and go to DefWindowProcA.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Receiver() { DestroyWindow(window); }

  // Pumps until `count` probes arrived or the time is up.
  void PumpUntil(size_t count, DWORD timeout_ms = 20000) {
    DWORD start = GetTickCount();
    MSG msg;
    // The unsigned difference stays right when the tick count wraps. One message is taken per
    // turn, so pumping stops at exactly `count` probes and leaves later ones queued.
    while (received.size() < count && GetTickCount() - start < timeout_ms) {
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      else MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

  HWND window;
  std::vector<std::pair<WPARAM, LPARAM>> received;

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Receiver*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (m == kProbe && self != nullptr) {
      self->received.emplace_back(wp, lp);
      return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
};

TEST(DeferredPostRing, PostsEachThreadsMessagesInOrder) {
  TDeferredPostRing ring;
  ASSERT_TRUE(ring.Start());
  EXPECT_EQ(GetThreadPriority(ring.Thread()), THREAD_PRIORITY_HIGHEST);
  Receiver receiver;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ring.Post(receiver.window, kProbe, WPARAM(t), LPARAM(i));
        if (i % 97 == 0) Sleep(0);
      }
    });
  receiver.PumpUntil(kThreads * kEach);
  for (auto& p : producers) halvex_test::Join(p, "a producer thread");
  receiver.PumpUntil(kThreads * kEach);
  ASSERT_EQ(receiver.received.size(), size_t(kThreads * kEach)) << ring.DroppedCount() << " dropped";
  // Order is checked per producer, not between producers: each thread's numbers must run 0, 1, 2
  // and so on, which catches a gap, a repeat or a swap.
  std::vector<LPARAM> next(kThreads, 0);
  for (auto& [thread, sequence] : receiver.received) {
    ASSERT_LT(thread, WPARAM(kThreads));
    ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(ring.PostCount(), uint32_t(kThreads * kEach));
  EXPECT_EQ(ring.DroppedCount(), 0u);
}

TEST(DeferredPostRing, AFullRingDropsAndCountsInsteadOfReusingWaitingRecords) {
  TDeferredPostRing ring;
  ASSERT_TRUE(ring.Start());
  Receiver receiver;
  // The poster cannot run: every record fills and waits.
  ASSERT_NE(SuspendThread(ring.Thread()), DWORD(-1));
  int refused = 0;
  // The ring holds 10000 records, so posts 0 to 9999 are kept and the last 50 of the 10050 are
  // refused.
  for (int i = 0; i < 10050; ++i) refused += !ring.Post(receiver.window, kProbe, 0, LPARAM(i));
  EXPECT_EQ(ring.DroppedCount(), 50u);
  EXPECT_EQ(refused, 50) << "the poster hears of every drop";
  ResumeThread(ring.Thread());
  receiver.PumpUntil(10000);
  receiver.PumpUntil(10001, 300);  // nothing more may come
  ASSERT_EQ(receiver.received.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(receiver.received[size_t(i)].second, LPARAM(i));
  // Posted records are free again.
  receiver.received.clear();
  for (int i = 0; i < 10000; ++i) ring.Post(receiver.window, kProbe, 1, LPARAM(i));
  receiver.PumpUntil(10000);
  EXPECT_EQ(receiver.received.size(), 10000u);
  EXPECT_EQ(ring.DroppedCount(), 50u);
  // Refused posts count too: 10050 + 10000.
  EXPECT_EQ(ring.PostCount(), 20050u);
}

TEST(DeferredPostRing, BurstWhileBusyArrivesInFull) {
  TDeferredPostRing ring;
  ASSERT_TRUE(ring.Start());
  Receiver receiver;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 300; ++i) ring.Post(receiver.window, kProbe, WPARAM(round), LPARAM(i));
    // Pauses of 0, 1 and 2 ms let the bursts meet the poster at different points of its work.
    Sleep(round % 3);
  }
  receiver.PumpUntil(6000);
  ASSERT_EQ(receiver.received.size(), 6000u);
  // Entry 301, for example, must be round 1, number 1.
  for (size_t k = 0; k < receiver.received.size(); ++k)
    ASSERT_EQ(receiver.received[k], std::make_pair(WPARAM(k / 300), LPARAM(k % 300)));
  ring.Stop();
  EXPECT_FALSE(ring.Running());
  ring.Post(receiver.window, kProbe, 0, 0);  // stopped: waits, nobody posts it
  receiver.PumpUntil(6001, 200);
  EXPECT_EQ(receiver.received.size(), 6000u);
}

}  // namespace
