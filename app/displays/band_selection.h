// A frequency band drawn over a display: where a channel is tuned and how wide its filter
// is. The operator drags its centre line, its edges or its body; the drag itself is the
// display's. Linked children repeat every change made through a setter.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "src/myString.h"

class CtbSpectrumDataDisplay;

// Placements: centred, below the frequency, above it, centred with both edges computed.
enum : int32_t {
  kPlacementCentred = 0,
  kPlacementBelow = 1,
  kPlacementAbove = 2,
  kPlacementEdges = 3,
};

// Line flags: each drawn and grabbable.
enum : uint32_t {
  kLineCentre = 1,
  kLineLower = 2,
  kLineUpper = 4,
  kLineBody = 8,
};

class CtbBandSelection {
 public:
  explicit CtbBandSelection(CtbSpectrumDataDisplay* display);
  virtual ~CtbBandSelection();
  CtbBandSelection(const CtbBandSelection&) = delete;
  CtbBandSelection& operator=(const CtbBandSelection&) = delete;

  void SetRange(uint64_t lower, uint64_t upper);
  void SetFrequency(int64_t hz);
  void SetRelative(bool on);
  void SetLines(uint32_t flags);
  void SetVisible(bool on);
  void SetPlacement(int32_t value);
  void SetWidth(uint32_t hz);
  void SetOpacity(uint8_t value);
  void SetTraceOpacity(uint8_t value);
  void SetLabel(TmyString text);
  void SetLabelVisible(bool on);
  void SetLineOnly(bool on);
  void AddChild(CtbBandSelection* child);

  void UpdatePosition();
  void FillBitmap();
  // Offset of the frequency from the display's centre.
  double Offset() const;

  uint32_t tag = 0;
  double frequency;
  bool relative = false;
  uint32_t width = 6000;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t centre_x = 0;
  bool visible = true;
  COLORREF edge_colour = 0x30C030;
  HCURSOR edge_cursor;
  COLORREF centre_colour = 0xFF5050;
  HCURSOR centre_cursor;
  HCURSOR body_cursor;
  uint8_t centre_button = 1;  // 1 left, 0 right
  COLORREF label_colour = 0x0000FF;
  bool label_visible = false;
  TmyString label;
  bool line_only = false;
  uint8_t keep_in_span = 0;
  CtbSpectrumDataDisplay* display;
  std::vector<CtbBandSelection*> children;
  CtbBandSelection* parent = nullptr;
  uint8_t opacity = 128;
  uint8_t trace_opacity = 255;
  int32_t placement = kPlacementCentred;
  uint32_t line_flags = kLineCentre | kLineLower | kLineUpper;
  COLORREF fill_colour = 0x808080;
  HBITMAP fill_bitmap = nullptr;
  int32_t fill_bitmap_width = 0, fill_bitmap_height = 0;

 private:
  void Repaint();
  // A setter's common course: nothing for an equal value, else store, recompute the
  // geometry when asked, repaint, and the same call on every child.
  template <class T>
  void Change(T CtbBandSelection::*field, T value, bool geometry, void (CtbBandSelection::*setter)(T)) {
    if (this->*field == value) return;
    this->*field = value;
    if (geometry) UpdatePosition();
    Repaint();
    for (CtbBandSelection* c : children) (c->*setter)(value);
  }
};
