// Noise floor of a power spectrum: a low percentile of the bins in a window that slides
// across the spectrum, raised by a margin. Strong stations do not lift it as long as they
// fill fewer than (1 - percentile) of a window's bins.
#pragma once
#include <windows.h>
#include <stdint.h>

class CtbNoiseFloorEstimator {
 public:
  CtbNoiseFloorEstimator();
  ~CtbNoiseFloorEstimator();
  CtbNoiseFloorEstimator(const CtbNoiseFloorEstimator&) = delete;
  CtbNoiseFloorEstimator& operator=(const CtbNoiseFloorEstimator&) = delete;

  // The floor curve (n floats, owned, valid until the next call), or null without memory.
  const float* Process(const float* spectrum, uint32_t n);
  bool EnsureWindowBuffer(uint32_t n);
  bool EnsureOutputBuffer(uint32_t n);

  void Lock() { EnterCriticalSection(&lock); }
  void Unlock() { LeaveCriticalSection(&lock); }

  CRITICAL_SECTION lock;
  // Written under the lock by the activity monitor.
  uint32_t sampleRate = 100000;  // Hz spanned by the spectrum
  uint32_t windowWidth = 10000;  // Hz
  double overlap = 0.9;          // 0 .. 0.99
  double percentile = 0.2;       // 0 .. 1
  float margin = 10.0f;          // dB

  float* window = nullptr;
  uint32_t windowCapacity = 0;
  float* output = nullptr;
  uint32_t outputCapacity = 0;
};

// Sorts values[first .. last] ascending in place.
void SortFloatsAscending(int first, int last, float* values);
