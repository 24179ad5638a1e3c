// The rows of a waterfall, kept whether or not a window shows them: each spectrum becomes a
// row of palette indices over a fixed level range (one byte a bin), several spectra per row
// merge by their maximum, and a ring keeps the newest rows. A data thread adds rows under
// the lock; a waterfall window that shows the history renders each new row as it comes and
// all of them when it is made. No window and no GDI object: a panel keeps one from its start.
#pragma once
#include <windows.h>
#include <stdint.h>

// Palette index of a level: clamp(round-half-even((v - minimum) x scale)), saturated
// before any conversion; NaN gives 0.
uint8_t WaterfallIndex(float value, float minimum, float scale);

struct WaterfallLineStore {
  int32_t width = 0;
  int32_t count = 0;
  uint8_t* data = nullptr;  // (width + 1) x H: rows, then one flag byte per row
  uint8_t* flags = nullptr;
  int32_t position = 0;

  bool Create(int32_t row_width, int32_t rows);
  void Free();
  uint8_t* Row(int32_t r) const { return data + size_t(r) * size_t(width); }
};

enum : uint8_t {
  kRowHasData = 1,
  kRowRendered = 2,  // set by the window that rendered the row
};

class CtbWaterfallHistory {
 public:
  // What shows the history: told of each new live row under the lock (width_changed when
  // the row began a store of a new bin count).
  class View {
   public:
    virtual void OnRowAdded(bool width_changed) = 0;

   protected:
    ~View() = default;
  };

  CtbWaterfallHistory();
  ~CtbWaterfallHistory();
  CtbWaterfallHistory(const CtbWaterfallHistory&) = delete;
  CtbWaterfallHistory& operator=(const CtbWaterfallHistory&) = delete;

  // Any thread. While frozen the rows go into the frozen store and the live one stays.
  void AddSpectrum(const float* values, int32_t count);
  // Each takes the lock and says whether it changed anything. A new level range leaves the
  // rows' indices as they are; a new history length or timing drops the rows.
  bool SetLevelRange(int16_t minimum, int16_t maximum);
  bool SetHistoryRows(int32_t rows);
  bool SetTiming(double seconds, int32_t spectra_per_row);
  void Clear();
  // Freezing copies the live rows aside; thawing shows what came meanwhile.
  void SetFrozen(bool on);
  // The caller holds the lock.
  void Attach(View* view) { view_ = view; }
  // Bytes the rows take now.
  size_t Bytes() const;

  void Lock() { EnterCriticalSection(&lock); }
  void Unlock() { LeaveCriticalSection(&lock); }

  WaterfallLineStore live, frozen_store;
  int32_t history_rows = 100;
  int32_t rows_added_frozen = 0;
  double seconds_per_spectrum = 0.05;
  int32_t spectra_per_row = 1;
  int32_t merge_countdown = 0;
  int16_t level_minimum = -150, level_maximum = 0;
  float level_scale = 1.7f;
  bool frozen = false;
  CRITICAL_SECTION lock;

 private:
  View* view_ = nullptr;
};
