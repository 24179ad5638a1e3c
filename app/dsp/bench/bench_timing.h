// Timing shared by the benchmark and its native peers: best of several timed runs (other
// work shares the machine), in seconds per call.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

inline double SecondsPerCall(const std::function<void()>& call, double budget = 0.05) {
  using clock = std::chrono::steady_clock;
  call();
  int calls = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) call();
    if (std::chrono::duration<double>(clock::now() - t0).count() >= budget / 5) break;
    calls *= 2;
  }
  double best = 1e30;
  for (int rep = 0; rep < 7; ++rep) {
    const auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) call();
    best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / calls);
  }
  return best;
}
