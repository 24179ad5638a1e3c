// The printable snapshot of a spectrum display: frequency window, level range, the visible
// parts of its traces and its markers, drawn with axes, grid and labels.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "displays/spectrum_print_source.h"
#include "services/printer.h"

class CtbSpectrumPrintContent : public TPrintContent {
 public:
  struct Trace {
    std::vector<float> values;
    int32_t count = 0;
    double first_frequency = 0;  // Hz of the first value
    double bin_width = 0;        // Hz between values
    int32_t color_id = 0;
  };
  struct Marker {
    uint64_t frequency = 0;
    int16_t level = 0;
    uint8_t level_valid = 0;
    char name[65] = {};
  };

  int GetPointCount() override;
  ~CtbSpectrumPrintContent() override;
  void Render(TPrinter* job, HDC dc, int a, int b, int left, int top, int right,
              int bottom) override;

  uint64_t left_frequency = 0;
  uint64_t right_frequency = 0;
  int32_t level_bottom = 0;
  int32_t level_top = 0;
  char level_format[8] = "%d dBm";
  std::vector<Trace> traces;
  std::vector<Marker> markers;  // ascending frequency
  uint64_t reference_frequency = 0;
  uint8_t relative_markers = 0;
};

// The snapshot; the caller owns it and fills the header fields.
CtbSpectrumPrintContent* CreateSpectrumPrintContent(const SpectrumPrintSource& display);

// The level step of the grid: 1, 2, 5, 10, 20, 30 ... until one step is at least
// `spacing` dots; 0 when the scale gives no room (no grid then).
int LevelGridStep(int spacing, double dots_per_level);
// The frequency step of the grid for a minimum step in Hz: 2, 5 or 10 times the decade
// below it, at least 1 Hz; 0 when the minimum is no usable number.
uint64_t FrequencyGridStep(double minimum_hz);
