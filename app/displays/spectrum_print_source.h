// What the spectrum printout copies from a spectrum display at the moment of printing.
// The display fills the record from its own fields and copies the traces' values under its
// data lock: the data threads reallocate them whenever the bin count changes, so the record
// holds no pointer into the display.
#pragma once
#include <stdint.h>

#include <vector>

struct SpectrumPrintTrace {
  std::vector<float> values;  // level per bin
  bool has_data = false;
  bool visible = false;
  int32_t color_id = 0;           // print colour item
};

struct SpectrumPrintMarker {
  char name[65] = {};
  uint64_t frequency = 0;  // Hz
  int16_t level = 0;
  bool level_valid = false;
};

inline constexpr int kMaxSpectrumMarkers = 32;

struct SpectrumPrintSource {
  uint64_t centre_frequency = 0;    // Hz
  int32_t span = 0;                 // Hz
  double hz_per_pixel = 0;
  double scroll = 0;                // pixels
  int32_t plot_width = 0;           // pixels
  int32_t level_bottom = 0;
  int32_t level_top = 0;
  bool relative_levels = false;     // dB instead of dBm
  int32_t spectrum_width = 0;       // Hz covered by the bins
  double first_bin_distance = 0;    // Hz from the first bin to the range's lower edge
  std::vector<SpectrumPrintTrace> traces;
  std::vector<SpectrumPrintMarker> markers;  // at most 32
  uint64_t reference_frequency = 0;
  bool relative_markers = false;
};
