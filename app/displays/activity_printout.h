// The printable snapshot of the activity view: its visible frequency window with the
// spectrum traces, the threshold line, the occupied channels and the exclusion bands,
// drawn in the printer's colours in physical units.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "services/printer.h"

// Print colour items of the printout.
enum : int32_t {
  kPrintGraph = 1,
  kPrintThreshold = 8,
  kPrintChannelLevel = 9,
  kPrintExclusion = 11,
};

class CtbActivityPrintContent : public TPrintContent {
 public:
  struct Trace {
    std::vector<float> values;
    int32_t count = 0;
    double first_frequency = 0;  // Hz of the first value
    double step = 0;             // Hz between values
    int32_t colour_item = 0;
  };
  struct Channel {
    uint32_t index;
    int32_t level;  // dB, truncated
  };
  struct Band {
    uint64_t from, to;
  };

  int GetPointCount() override;
  ~CtbActivityPrintContent() override;
  void Render(TPrinter* job, HDC dc, int dpi_x, int dpi_y, int left, int top, int right, int bottom) override;

  uint64_t from = 0, to = 0;
  double channel_step = 0;
  uint64_t first_channel_frequency = 0;
  int32_t level_floor = -140, level_top = 0;
  std::vector<Channel> channels;
  uint8_t threshold_shown = 0;
  int32_t threshold = 0;
  std::vector<Trace> traces;
  std::vector<Band> bands;
};
