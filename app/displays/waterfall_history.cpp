/*
 * Keeps the recent spectra as rows of one-byte palette indices in a ring, one byte per bin. Each
 * arriving spectrum is quantised with the current level range and then either merged into the
 * newest row or put in a new one. While frozen, the live rows stand still and new data goes to a
 * second store, which replaces the live one on release. Changing the row count or the timing
 * empties both stores, and the next spectrum allocates again at its own width.
 */
#include "displays/waterfall_history.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// With levels from -120 to -20 the scale is 2.55, so a value of -100 gives 20 * 2.55, index 51.
uint8_t WaterfallIndex(float value, float minimum, float scale) {
  const float v = (value - minimum) * scale;
  // Saturated before the conversion; NaN takes the lowest index.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(lrintf(v));  // nearest, halves to even
}

// ---- line stores -----------------------------------------------------------------------

bool WaterfallLineStore::Create(int32_t row_width, int32_t rows) {
  Free();
  if (row_width <= 0 || rows <= 0) return false;
  // One zeroed block holds the rows and, behind them, one flag byte per row: 1024 bins by 500 rows
  // take 512500 bytes, with the flags at 512000.
  data = static_cast<uint8_t*>(calloc(size_t(row_width + 1), size_t(rows)));
  if (!data) return false;
  width = row_width;
  flags = data + size_t(row_width) * size_t(rows);
  count = 0;
  position = 0;
  return true;
}

void WaterfallLineStore::Free() {
  free(data);
  data = nullptr;
  flags = nullptr;
  width = count = position = 0;
}

// ---- the history -----------------------------------------------------------------------

CtbWaterfallHistory::CtbWaterfallHistory() { InitializeCriticalSection(&lock); }

CtbWaterfallHistory::~CtbWaterfallHistory() {
  live.Free();
  frozen_store.Free();
  DeleteCriticalSection(&lock);
}

void CtbWaterfallHistory::AddSpectrum(const float* values, int32_t count) {
  if (!values || count <= 0) return;
  Lock();
  WaterfallLineStore& store = frozen ? frozen_store : live;
  bool width_changed = false;
  if (count != store.width) {
    // A failed allocation leaves the width at 0, so this spectrum is dropped and the next one
    // tries again.
    if (!store.Create(count, history_rows)) {
      Unlock();
      return;
    }
    if (&store == &live) width_changed = true;
    else rows_added_frozen = 0;
  }
  auto quantise = [&](uint8_t* row, bool merge) {
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t v = WaterfallIndex(values[i], float(level_minimum), level_scale);
      // Merging keeps the maximum of each bin, so a short peak survives in a row that covers
      // several spectra.
      row[i] = merge ? std::max(row[i], v) : v;
    }
  };
  if (store.count == 0) {
    store.position = 0;
    quantise(store.Row(0), false);
    store.flags[0] = kRowHasData;
    store.count = 1;
    // With 3 spectra per row, the first starts the row, the next two merge into it and the fourth
    // opens a new one.
    merge_countdown = spectra_per_row - 1;
  } else if (merge_countdown > 0) {
    --merge_countdown;
    quantise(store.Row(store.position), true);
    // The row's content changed, so it has to be rendered again.
    store.flags[store.position] &= uint8_t(~kRowRendered);
  } else {
    if (store.count < history_rows) {
      ++store.position;
      ++store.count;
    } else {
      // A full ring overwrites its oldest row: with 500 rows, position 499 is followed by 0.
      store.position = (store.position + 1) % history_rows;
    }
    quantise(store.Row(store.position), false);
    store.flags[store.position] = kRowHasData;
    merge_countdown = spectra_per_row - 1;
    if (&store == &frozen_store) ++rows_added_frozen;
  }
  if (&store == &live && view_) view_->OnRowAdded(width_changed);
  Unlock();
}

bool CtbWaterfallHistory::SetLevelRange(int16_t minimum, int16_t maximum) {
  if (maximum <= minimum) return false;
  Lock();
  const bool changed = minimum != level_minimum || maximum != level_maximum;
  level_minimum = minimum, level_maximum = maximum;
  // Rows already stored keep the indices they got under the former range.
  level_scale = 255.0f / float(maximum - minimum);
  Unlock();
  return changed;
}

bool CtbWaterfallHistory::SetHistoryRows(int32_t rows) {
  if (rows <= 0 || rows == history_rows) return false;
  Lock();
  history_rows = rows;
  live.Free();
  frozen_store.Free();
  Unlock();
  return true;
}

bool CtbWaterfallHistory::SetTiming(double seconds, int32_t per_row) {
  // A time scale of zero would divide the rows per second by zero.
  if (!(seconds > 0) || !isfinite(seconds)) return false;
  if (per_row < 1) per_row = 1;
  if (seconds == seconds_per_spectrum && per_row == spectra_per_row) return false;
  Lock();
  seconds_per_spectrum = seconds;
  spectra_per_row = per_row;
  live.Free();
  frozen_store.Free();
  rows_added_frozen = 0;
  Unlock();
  return true;
}

void CtbWaterfallHistory::Clear() {
  Lock();
  live.Free();
  frozen_store.Free();
  rows_added_frozen = 0;
  Unlock();
}

void CtbWaterfallHistory::SetFrozen(bool on) {
  Lock();
  if (on == frozen) {
    Unlock();
    return;
  }
  if (on) {
    rows_added_frozen = 0;
    frozen_store.Free();
    if (live.width && frozen_store.Create(live.width, history_rows)) {
      frozen_store.count = live.count;
      frozen_store.position = live.position;
      // The copy takes the flag bytes along, as they share the block.
      memcpy(frozen_store.data, live.data, size_t(live.width + 1) * size_t(history_rows));
      for (int32_t r = 0; r < history_rows; ++r) frozen_store.flags[r] &= kRowHasData;
    }
    frozen = true;
  } else {
    live.Free();
    // The buffer changes owner here; frozen_store is then reset without Free, which would release
    // the rows live now holds.
    live = frozen_store;
    frozen_store = WaterfallLineStore{};
    frozen = false;
  }
  Unlock();
}

size_t CtbWaterfallHistory::Bytes() const {
  size_t n = 0;
  for (const WaterfallLineStore* s : {&live, &frozen_store})
    if (s->data) n += size_t(s->width + 1) * size_t(history_rows);
  return n;
}
