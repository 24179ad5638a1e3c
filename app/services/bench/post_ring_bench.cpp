// Deferred-post ring: the cost of one post on the producer's side (the displays and channel
// panels post from the library's data threads) and the throughput to a window of the UI
// thread, with one and with four producing threads.
#include <windows.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "services/post_ring.h"

namespace {

constexpr UINT kProbe = WM_APP + 5;
std::atomic<long> received{0};

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kProbe) {
    received.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

HWND MakeWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PostRingBench";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "PostRingBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Enqueue cost alone: the poster is held, so every post takes a record and pushes it.
void EnqueueCost(HWND window) {
  TDeferredPostRing ring;
  ring.Start();
  SuspendThread(ring.Thread());
  constexpr int kPosts = kDeferredPostRecords;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPosts; ++i) ring.Post(window, kProbe, 0, i);
  double s = Seconds(start);
  printf("enqueue: %d posts, %.1f ns per post\n", kPosts, s * 1e9 / kPosts);
  ResumeThread(ring.Thread());
  MSG m;
  while (received.load() < kPosts && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  received = 0;
}

// Producers post as fast as the ring lets them; the UI thread takes what arrives.
void Throughput(HWND window, int producers, int per_producer) {
  TDeferredPostRing ring;
  ring.Start();
  std::atomic<long> dropped{0};
  const long total = long(producers) * per_producer;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < per_producer; ++i)
        while (!ring.Post(window, kProbe, 0, i)) {
          dropped.fetch_add(1);
          Sleep(0);  // the ring is full: let the poster catch up
        }
    });
  MSG m;
  while (received.load() < total && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  double s = Seconds(start);
  for (auto& t : threads) t.join();
  printf("throughput: %d producer(s), %ld messages in %.3f s, %.0f messages/s, %ld refused while full\n",
         producers, total, s, total / s, dropped.load());
  received = 0;
}

}  // namespace

int main() {
  HWND window = MakeWindow();
  EnqueueCost(window);
  Throughput(window, 1, 50000);
  Throughput(window, 4, 12500);
  // The displays' real load: 24 channel displays and 2 range displays at 20 frames/s each.
  printf("reference load: %d messages/s\n", (24 + 2) * 20);
  DestroyWindow(window);
  return 0;
}
