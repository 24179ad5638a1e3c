// Timing shared by the benchmark and its native peers, in seconds per call: the best of
// many short timed windows. The machine is shared: a window that another process
// interrupts only ever runs long, and windows of about a millisecond are short enough that
// many of them run whole even when every core is contended, where windows of ten
// milliseconds hardly ever do.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

inline double SecondsPerCall(const std::function<void()>& call, double budget = 0.1) {
  using clock = std::chrono::steady_clock;
  constexpr double window = 1e-3;
  call();
  int calls = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) call();
    if (std::chrono::duration<double>(clock::now() - t0).count() >= window / 2) break;
    calls *= 2;
  }
  double best = 1e30, spent = 0;
  for (int rep = 0; rep < 15 || spent < budget; ++rep) {
    const auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) call();
    const double t = std::chrono::duration<double>(clock::now() - t0).count();
    spent += t;
    best = std::min(best, t / calls);
  }
  return best;
}
