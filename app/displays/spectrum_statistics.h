// A sliding window over the last N spectra of one source: per bin the average, the maximum
// and the minimum, with values kept as 16-bit integers in 1/8 dB. A receiver thread pushes
// and reads while the UI thread may change the window length; the object's own lock
// serialises them.
#pragma once
#include <windows.h>
#include <stdint.h>

// 8 x dB to the nearest integer, halves to even, saturated to 16 bits; NaN is the lowest.
int16_t QuantiseEighthDb(float db);

class CtbSpectrumStatistics {
 public:
  CtbSpectrumStatistics();
  ~CtbSpectrumStatistics();
  CtbSpectrumStatistics(const CtbSpectrumStatistics&) = delete;
  CtbSpectrumStatistics& operator=(const CtbSpectrumStatistics&) = delete;

  // The caller holds the lock. N or bins 0 frees everything (empty statistics). Keeps the
  // newest spectra when only N changes; false when the buffer cannot be had.
  bool SetLength(int32_t window, int32_t bin_count);
  void Push(const float* db, int32_t bin_count);
  bool GetAverage(float* out);
  bool GetMax(float* out);
  bool GetMin(float* out);

  void Lock() { EnterCriticalSection(&lock); }
  void Unlock() { LeaveCriticalSection(&lock); }

  // Fields in order.
  bool track_extremes = false;
  int32_t bins = 0;
  int32_t window_length = 0;
  int32_t filled = 0;
  int32_t* sums = nullptr;  // start of the one allocation
  int32_t ring_index = 0;
  int16_t** rows = nullptr;
  int16_t* maximum = nullptr;
  int16_t* minimum = nullptr;
  int32_t* maximum_count = nullptr;
  int32_t* minimum_count = nullptr;
  int16_t* staging = nullptr;
  CRITICAL_SECTION lock;

 private:
  void PushQuantised(const int16_t* v);
  int16_t RescanMax(int32_t bin, int32_t* count) const;
  int16_t RescanMin(int32_t bin, int32_t* count) const;
};
