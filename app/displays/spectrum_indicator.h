// A small box over the plot of a display in which the owner writes a short status text;
// it may blink. The display owns, places and draws its indicators.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_timer.h"

class CtbSpectrumDataDisplay;

// Position modes.
enum : int32_t {
  kIndicatorTopRow = 0,
  kIndicatorTopLeft = 1,
  kIndicatorTopRight = 2,
  kIndicatorBottomRow = 3,
  kIndicatorBottomLeft = 4,
  kIndicatorBottomRight = 5,
};

class CtbSpectrumIndicator {
 public:
  explicit CtbSpectrumIndicator(CtbSpectrumDataDisplay* display);
  virtual ~CtbSpectrumIndicator();
  CtbSpectrumIndicator(const CtbSpectrumIndicator&) = delete;
  CtbSpectrumIndicator& operator=(const CtbSpectrumIndicator&) = delete;

  // Timer callback: toggles the phase.
  void Blink(CtbTimer* timer);
  void DeleteFace();

  int32_t position_mode = kIndicatorTopRight;
  CtbSpectrumDataDisplay* display;
  HBITMAP face = nullptr;
  int32_t width = 50, height = 15;
  int32_t top = 0, left = 0;
  COLORREF background = 0x800000, text = 0xFF9090, frame = 0xFF6060;
  uint8_t alpha = 192;
  bool visible = false;
  bool refill = true;
  uint32_t blink_interval = 0;
  bool blink_phase = true;
  CtbTimer timer;
  bool follow_display_colours = true;
};
