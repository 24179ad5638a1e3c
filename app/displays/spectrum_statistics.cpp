/*
 * Keeps a ring of quantised spectra and updates per-bin sums, extremes and tie counts as rows
 * enter and leave, so a reader need not go through the whole window. Push takes the lock, adapts
 * to a changed bin count, quantises into staging and hands over to PushQuantised. SetLength puts
 * all arrays into one block and replays the old rows through the same PushQuantised. The getters
 * take the lock too and convert eighths back to dB.
 */
#include "spectrum_statistics.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// -73.3 dB gives -586.4 and is stored as -586, which reads back as -73.25 dB.
int16_t QuantiseEighthDb(float db) {
  const float v = db * 8.0f;
  // Saturate in float first: a conversion of an out-of-range value is undefined.
  if (!(v >= -32768.0f)) return INT16_MIN;  // also NaN
  if (v >= 32767.0f) return INT16_MAX;
  return int16_t(lrintf(v));  // the default rounding mode: nearest, halves to even
}

namespace {
// Rounds n up to a multiple of a: 10 and 8 give 17 / 8 * 8 = 16.
uint64_t align_up(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }
}  // namespace

CtbSpectrumStatistics::CtbSpectrumStatistics() { InitializeCriticalSection(&lock); }

CtbSpectrumStatistics::~CtbSpectrumStatistics() {
  // sums is the start of the single block, so this releases the rows and all other arrays too.
  free(sums);
  DeleteCriticalSection(&lock);
}

// Detaches the old block and clears the state before anything can fail, so a refused size leaves
// empty statistics. The old block stays alive until its rows have been replayed.
bool CtbSpectrumStatistics::SetLength(int32_t window, int32_t bin_count) {
  int32_t* old_buffer = sums;
  int16_t** old_rows = rows;
  const int32_t old_n = window_length, old_bins = bins, old_filled = filled, old_ring = ring_index;
  sums = nullptr, rows = nullptr, maximum = minimum = staging = nullptr;
  maximum_count = minimum_count = nullptr;
  filled = 0, ring_index = 0;
  window_length = window, bins = bin_count;
  if (window <= 0 || bin_count <= 0) {
    free(old_buffer);
    return true;
  }
  // Sized from the element types (the row pointers are 8 bytes on a 64-bit build), in 64
  // bits, so that a huge window is refused instead of wrapping the size.
  const uint64_t b = uint64_t(bin_count), n = uint64_t(window);
  uint64_t at = 0;
  const uint64_t sums_at = at; at += b * sizeof(int32_t);
  const uint64_t max_at = at; at += b * sizeof(int16_t);
  const uint64_t min_at = at; at += b * sizeof(int16_t);
  const uint64_t staging_at = at; at += b * sizeof(int16_t);
  // Three 16-bit arrays can end off a 4-byte boundary: with 5 bins they end at byte 50, and the
  // counts start at 52.
  at = align_up(at, alignof(int32_t));
  const uint64_t max_count_at = at; at += b * sizeof(int32_t);
  const uint64_t min_count_at = at; at += b * sizeof(int32_t);
  at = align_up(at, alignof(int16_t*));
  const uint64_t rows_at = at; at += n * sizeof(int16_t*);
  const uint64_t data_at = at;
  at += n * b * sizeof(int16_t);  // both below 2^31: no 64-bit overflow
  if (at > uint64_t(SIZE_MAX) / 2) {
    window_length = 0, bins = 0;
    free(old_buffer);
    return false;
  }
  char* block = static_cast<char*>(calloc(1, size_t(at)));
  if (!block) {
    free(old_buffer);
    return false;
  }
  sums = reinterpret_cast<int32_t*>(block + sums_at);
  maximum = reinterpret_cast<int16_t*>(block + max_at);
  minimum = reinterpret_cast<int16_t*>(block + min_at);
  staging = reinterpret_cast<int16_t*>(block + staging_at);
  maximum_count = reinterpret_cast<int32_t*>(block + max_count_at);
  minimum_count = reinterpret_cast<int32_t*>(block + min_count_at);
  rows = reinterpret_cast<int16_t**>(block + rows_at);
  for (uint64_t r = 0; r < n; ++r) rows[r] = reinterpret_cast<int16_t*>(block + data_at) + r * b;

  // Old rows fit only an unchanged bin count. A window of 1 starts empty.
  if (window > 1 && old_buffer && old_filled > 0 && old_bins == bin_count) {
    const int32_t keep = old_filled < window ? old_filled : window;
    // Replaying from old to new rebuilds the sums and leaves the newest row at ring_index.
    // Shrinking a full ring of 5 with old_ring 1 to 3 pushes rows 4, 0 and 1.
    for (int32_t k = keep; k >= 1; --k) {
      // The k-th newest row of the old ring, oldest first.
      const int32_t r = ((old_ring - (k - 1)) % old_n + old_n) % old_n;
      PushQuantised(old_rows[r]);
    }
  }
  free(old_buffer);
  return true;
}

// Needs an allocated block, the lock held and bins values in v. It has three cases: the first row,
// a ring still filling, and a full ring where the oldest row leaves.
void CtbSpectrumStatistics::PushQuantised(const int16_t* v) {
  const int32_t b = bins;
  if (filled == 0) {
    for (int32_t i = 0; i < b; ++i) {
      rows[0][i] = maximum[i] = minimum[i] = v[i];
      sums[i] = v[i];
      maximum_count[i] = minimum_count[i] = 1;
    }
    filled = 1;
    ring_index = 0;
    return;
  }
  if (filled < window_length) {
    // No row leaves while the ring fills, so extremes can only be matched or exceeded and no
    // rescan is needed.
    ++ring_index;
    int16_t* row = rows[ring_index];
    for (int32_t i = 0; i < b; ++i) {
      row[i] = v[i];
      sums[i] += v[i];
    }
    if (track_extremes) {
      for (int32_t i = 0; i < b; ++i) {
        if (v[i] == maximum[i]) ++maximum_count[i];
        else if (v[i] > maximum[i]) maximum[i] = v[i], maximum_count[i] = 1;
        if (v[i] == minimum[i]) ++minimum_count[i];
        else if (v[i] < minimum[i]) minimum[i] = v[i], minimum_count[i] = 1;
      }
    }
    ++filled;
    return;
  }
  // In a full ring the slot after the newest row holds the oldest one.
  ring_index = (ring_index + 1) % window_length;
  int16_t* row = rows[ring_index];
  for (int32_t i = 0; i < b; ++i) {
    // Read before the overwrite: the sum and both extremes need the value that leaves.
    const int16_t old = row[i];
    sums[i] += int32_t(v[i]) - old;
    row[i] = v[i];
    if (!track_extremes) continue;
    int16_t& m = maximum[i];
    int32_t& k = maximum_count[i];
    // A rescan is needed only when the last row holding the maximum leaves and the new value is
    // lower. With 80, 72, 76 and 80 replaced by 72, it finds 76 with count 1. If old and new both
    // equal the maximum, the count stays.
    if (v[i] != m) {
      if (v[i] > m) {
        m = v[i], k = 1;
      } else if (old == m) {
        if (k == 1) m = RescanMax(i, &k);
        else --k;
      }
    } else if (old != m) {
      ++k;
    }
    int16_t& lo = minimum[i];
    int32_t& kl = minimum_count[i];
    // Mirrors the maximum, with the comparisons reversed.
    if (v[i] != lo) {
      if (v[i] < lo) {
        lo = v[i], kl = 1;
      } else if (old == lo) {
        if (kl == 1) lo = RescanMin(i, &kl);
        else --kl;
      }
    } else if (old != lo) {
      ++kl;
    }
  }
}

// The rescans count the rows that hold the new extreme, so the count keeps its meaning
// and a tie does not cost another rescan when one of its rows leaves.
int16_t CtbSpectrumStatistics::RescanMax(int32_t bin, int32_t* count) const {
  int16_t m = rows[0][bin];
  int32_t k = 1;
  // Reads all window_length rows, which is valid because only the full-ring case calls it, after
  // the new value has been stored.
  for (int32_t r = 1; r < window_length; ++r) {
    if (rows[r][bin] > m) m = rows[r][bin], k = 1;
    else if (rows[r][bin] == m) ++k;
  }
  *count = k;
  return m;
}

int16_t CtbSpectrumStatistics::RescanMin(int32_t bin, int32_t* count) const {
  int16_t m = rows[0][bin];
  int32_t k = 1;
  for (int32_t r = 1; r < window_length; ++r) {
    if (rows[r][bin] < m) m = rows[r][bin], k = 1;
    else if (rows[r][bin] == m) ++k;
  }
  *count = k;
  return m;
}

void CtbSpectrumStatistics::Push(const float* db, int32_t bin_count) {
  Lock();
  // A new bin count discards the history. With a window of 0 this leaves sums null and the
  // spectrum is ignored.
  if (bin_count != bins) SetLength(window_length, bin_count);
  if (sums && db) {
    for (int32_t i = 0; i < bins; ++i) staging[i] = QuantiseEighthDb(db[i]);
    PushQuantised(staging);
  }
  Unlock();
}

// Returns false and leaves out untouched while no spectrum is held; otherwise out needs room for
// bins values. A caller may already hold the lock, as a critical section can be entered again by
// its owner.
bool CtbSpectrumStatistics::GetAverage(float* out) {
  Lock();
  const bool ok = sums && filled > 0;
  if (ok) {
    // Converts eighths and divides by the rows present, not the window length: a sum of -2400 over
    // 4 rows gives -75 dB.
    const float scale = 0.125f / float(filled);
    for (int32_t i = 0; i < bins; ++i) out[i] = scale * float(sums[i]);
  }
  Unlock();
  return ok;
}

bool CtbSpectrumStatistics::GetMax(float* out) {
  Lock();
  const bool ok = sums && filled > 0;
  if (ok)
    for (int32_t i = 0; i < bins; ++i) out[i] = 0.125f * float(maximum[i]);
  Unlock();
  return ok;
}

// A NaN input was stored as -32768, so it shows up here as -4096 dB when extremes are tracked.
bool CtbSpectrumStatistics::GetMin(float* out) {
  Lock();
  const bool ok = sums && filled > 0;
  if (ok)
    for (int32_t i = 0; i < bins; ++i) out[i] = 0.125f * float(minimum[i]);
  Unlock();
  return ok;
}
