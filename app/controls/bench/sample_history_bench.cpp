// CtbSampleHistory::Append on the data path: a one-second history at 25 MS/s fed with the
// receiver model's blocks (50 ms of the FM and AM ranges, 50 ms of an FM channel), for
// 4- and 8-byte samples. Prints the real-time factor against 25 MS/s and the ratio of its
// speed to memmove of the same bytes into the same buffer.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "controls/ctb_sample_history.h"

namespace {

constexpr uint32_t kRate = 25000000;     // samples per second of the FM range
constexpr uint32_t kCapacity = kRate;    // one second kept
constexpr double kSignalSeconds = 2.0;   // fed per measurement

double Now() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

template <class T>
void Run(const char* name, uint32_t block, uint32_t length_factor) {
  CtbSampleHistory<T> history;
  if (!history.Allocate(kCapacity, kCapacity * length_factor)) {
    printf("%-6s block %8u  buffer %ux: no memory\n", name, block, length_factor);
    return;
  }
  T* source = static_cast<T*>(malloc(size_t(block) * sizeof(T)));
  // The copy's own target: one second, far beyond any cache like the history.
  T* target = static_cast<T*>(malloc(size_t(kCapacity) * sizeof(T)));
  if (!source || !target) {
    printf("%-6s no memory\n", name);
    free(source);
    free(target);
    return;
  }
  memset(source, 0x5A, size_t(block) * sizeof(T));
  memset(target, 0, size_t(kCapacity) * sizeof(T));
  const uint64_t blocks = uint64_t(kSignalSeconds * kRate / block);
  // Warm the pages: one pass of the buffer.
  for (uint64_t i = 0; i < uint64_t(kCapacity) * length_factor / block; ++i) history.Append(source, block);

  // Best of three for both, taken in turns.
  const uint64_t slots = kCapacity / block;
  double append = 1e30, copy = 1e30;
  for (int round = 0; round < 3; ++round) {
    double t0 = Now();
    for (uint64_t i = 0; i < blocks; ++i) history.Append(source, block);
    append = std::min(append, Now() - t0);
    // memmove of the same bytes, walking its own buffer.
    t0 = Now();
    for (uint64_t i = 0; i < blocks; ++i)
      memmove(target + (i % slots) * block, source, size_t(block) * sizeof(T));
    copy = std::min(copy, Now() - t0);
  }

  const double samples = double(blocks) * block;
  printf("%-6s block %8u  buffer %ux capacity:  %8.1f MS/s  real-time factor %6.2f  "
         "memmove %8.1f MS/s  ratio %.2f\n",
         name, block, length_factor, samples / append / 1e6, samples / append / kRate,
         samples / copy / 1e6, copy / append);
  volatile uint32_t sink = history.Count() + uint32_t(target[block % slots].i);
  (void)sink;
  free(source);
  free(target);
}

}  // namespace

int main() {
  printf("CtbSampleHistory::Append, one second at %u samples/s, %.0f s of signal each\n", kRate,
         kSignalSeconds);
  const uint32_t blocks[] = {1250000, 100000, 15625};
  for (uint32_t factor : {2u, 3u}) {
    for (uint32_t b : blocks) Run<SamplePair16>("4-byte", b, factor);
    for (uint32_t b : blocks) Run<SamplePair32>("8-byte", b, factor);
  }
  return 0;
}
