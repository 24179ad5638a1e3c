// A small harness for the DSP benchmarks: each bench file registers its cases with
// HALVEX_BENCH; bench_main runs them all, or those whose name contains an argument.
#pragma once
#include <chrono>
#include <cstdio>

namespace halvex_bench {

using bench_fn = void (*)();
int add(const char* name, bench_fn fn);

inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best seconds per call of body over `runs` runs of at least min_time each: other work on
// the machine only ever slows a run down.
template <class Body>
double best_seconds_per_call(Body&& body, int runs = 7, double min_time = 0.05) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    long calls = 0;
    const double start = now_seconds();
    double elapsed;
    do {
      body();
      ++calls;
      elapsed = now_seconds() - start;
    } while (elapsed < min_time);
    if (elapsed / double(calls) < best) best = elapsed / double(calls);
  }
  return best;
}

}  // namespace halvex_bench

#define HALVEX_BENCH(name)                                                         \
  static void name();                                                              \
  [[maybe_unused]] static const int name##_registered = halvex_bench::add(#name, name); \
  static void name()
