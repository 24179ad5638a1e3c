/*
 * Turns a spectrum into a floor curve of the same length. Process converts the window from Hz to
 * bins, moves it along by a hop that may be fractional, and writes each window's chosen value plus
 * margin over the bins around its centre. The two work buffers are kept between calls and grow
 * when a larger size is asked for.
 */
#include "noise_floor.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

CtbNoiseFloorEstimator::CtbNoiseFloorEstimator() { InitializeCriticalSection(&lock); }

CtbNoiseFloorEstimator::~CtbNoiseFloorEstimator() {
  Lock();
  free(window);
  free(output);
  window = output = nullptr;
  windowCapacity = outputCapacity = 0;
  Unlock();
  DeleteCriticalSection(&lock);
}

// Old contents are not kept when the buffer grows. If memory runs out, the buffer is null and the
// capacity 0, so the next call tries again.
static bool EnsureFloats(float*& buffer, uint32_t& capacity, uint32_t n) {
  if (buffer && capacity >= n) return true;
  free(buffer);
  capacity = 0;
  buffer = static_cast<float*>(malloc(size_t(n ? n : 1) * sizeof(float)));
  if (!buffer) return false;
  capacity = n;
  return true;
}

bool CtbNoiseFloorEstimator::EnsureWindowBuffer(uint32_t n) {
  return EnsureFloats(window, windowCapacity, n);
}

bool CtbNoiseFloorEstimator::EnsureOutputBuffer(uint32_t n) {
  return EnsureFloats(output, outputCapacity, n);
}

void SortFloatsAscending(int first, int last, float* values) {
  while (first < last) {
    const float pivot = values[(first + last) / 2];
    int i = first, j = last;
    while (i <= j) {
      while (values[i] < pivot) ++i;
      while (values[j] > pivot) --j;
      if (i <= j) {
        const float t = values[i];
        values[i] = values[j];
        values[j] = t;
        ++i;
        --j;
      }
    }
    // The left part is sorted by recursion and the right part by the next pass of the outer loop.
    if (first < j) SortFloatsAscending(first, j, values);
    first = i;
  }
}

const float* CtbNoiseFloorEstimator::Process(const float* spectrum, uint32_t n_bins) {
  if (!spectrum || n_bins == 0) return nullptr;
  Lock();
  const double bins = double(n_bins);
  // Parameters come from the operator's settings: keep every window at least one bin
  // wide and every hop positive, so the slide always ends.
  const double rate = sampleRate ? double(sampleRate) : bins;
  double width = double(windowWidth);
  if (width > rate) width = rate;
  // With 100000 Hz over 1000 bins, a window of 10000 Hz is 100 bins wide, and an overlap of 0.9
  // gives a hop of about 10 bins.
  double w = width / (rate / bins);
  if (w < 1.0) w = 1.0;
  uint32_t n = uint32_t(floor(w + 0.5));
  if (n < 1) n = 1;
  if (n > n_bins) n = n_bins;
  double ov = overlap;
  // Written as a negation so that a NaN also becomes 0; the percentile below does the same.
  if (!(ov >= 0.0)) ov = 0.0;
  if (ov > 0.99) ov = 0.99;
  const double h = (1.0 - ov) * w;
  double p = percentile;
  if (!(p >= 0.0)) p = 0.0;
  if (p > 1.0) p = 1.0;
  // For n = 100 and a percentile of 0.2 this is floor(19.8 + 0.5) = 20, and it never exceeds n -
  // 1.
  const uint32_t k = uint32_t(floor(double(n - 1) * p + 0.5));
  if (!EnsureWindowBuffer(n) || !EnsureOutputBuffer(n_bins)) {
    Unlock();
    return nullptr;
  }
  // Staying below n_bins - n keeps s + n inside the spectrum. When the window covers the whole
  // spectrum, 1.0 still lets the loop run.
  const double limit = n_bins == n ? 1.0 : double(n_bins - n);
  // Each value reaches halfway to the next window's centre: with n = 100 and a hop of 10 the first
  // fills bins 0 to 54, the second 55 to 64.
  const double reach = (double(n) + h) * 0.5 + 0.9999;
  double t = 0.0;
  uint32_t filled = 0;
  float v = 0.0f;
  while (t < limit) {
    const uint32_t s = uint32_t(floor(t));
    for (uint32_t i = 0; i < n; ++i) window[i] = spectrum[s + i];
    // Only the k-th smallest value is wanted: a selection gives what a full sort would.
    std::nth_element(window, window + k, window + n);
    v = window[k] + margin;
    double mr = floor(reach + t);
    uint32_t m = mr >= bins ? n_bins : uint32_t(mr);
    for (; filled < m; ++filled) output[filled] = v;
    t += h;
  }
  // The bins beyond the last window's reach take its value.
  for (; filled < n_bins; ++filled) output[filled] = v;
  float* result = output;
  Unlock();
  return result;
}
