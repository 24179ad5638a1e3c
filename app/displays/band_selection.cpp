/*
 * Turns a band's frequency, width and placement into pixel columns, and paints, hit-tests and
 * drags bands on the display that lists them. UpdatePosition() is the link between the two sides:
 * it writes left, right and centre_x, which HitTestSelection() and DrawSelections() read as they
 * stand, so a change to the frequency, width or placement needs it before the next paint. A drag
 * starts from the hit_selection and hit_part held by the display and writes the band's fields
 * directly, not through the setters, so linked children do not follow from here. List order is
 * stacking order, with the last entry in front. The indicator at the end flips its phase on a
 * timer and asks the display to redraw.
 */
#include "displays/band_selection.h"

#include <math.h>

#include <algorithm>

#include "displays/spectrum_data_display.h"
#include "displays/spectrum_indicator.h"

// ---- the selection ---------------------------------------------------------------------

CtbBandSelection::CtbBandSelection(CtbSpectrumDataDisplay* owner)
    : frequency(owner ? double(owner->center_frequency) : 0.0), display(owner) {
  // These are shared system cursors, so the destructor has nothing to destroy for them.
  edge_cursor = LoadCursorA(nullptr, IDC_SIZEWE);
  centre_cursor = LoadCursorA(nullptr, IDC_SIZEWE);
  body_cursor = LoadCursorA(nullptr, IDC_HAND);
}

// Unlinks in both directions, so neither the parent's list nor a child's parent pointer is left
// dangling. Children are not owned and live on without a parent.
CtbBandSelection::~CtbBandSelection() {
  if (parent) {
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  for (CtbBandSelection* c : children) c->parent = nullptr;
  if (fill_bitmap) DeleteObject(fill_bitmap);
}

// A band has at most one parent; a second link is ignored. Linking copies nothing: the child keeps
// its own values until the next setter call on the parent.
void CtbBandSelection::AddChild(CtbBandSelection* child) {
  if (!child || child == this || child->parent) return;
  child->parent = this;
  children.push_back(child);
}

// A relative band already stores its frequency as an offset, so the display's centre is subtracted
// only from an absolute one.
double CtbBandSelection::Offset() const {
  return relative ? frequency : frequency - double(display->center_frequency);
}

void CtbBandSelection::Repaint() {
  if (visible && display->selections_active) display->InvalidatePlot();
}

// Expects lower <= upper, with a difference that fits 32 bits. The centre may fall on half a
// hertz: 1000 to 1003 gives 1001.5 and width 3. An unchanged range returns before the children are
// reached.
void CtbBandSelection::SetRange(uint64_t lower, uint64_t upper) {
  const double f = (double(lower) + double(upper)) / 2;
  const uint32_t w = uint32_t(upper - lower);
  if (f == frequency && w == width) return;
  frequency = f, width = w;
  UpdatePosition();
  Repaint();
  for (CtbBandSelection* c : children) c->SetRange(lower, upper);
}

void CtbBandSelection::SetFrequency(int64_t hz) {
  if (double(hz) == frequency) return;
  frequency = double(hz);
  UpdatePosition();
  Repaint();
  for (CtbBandSelection* c : children) c->SetFrequency(hz);
}

void CtbBandSelection::SetRelative(bool on) {
  // The stored number is not converted; the same value is now read differently by Offset(), so the
  // columns must be recomputed.
  Change(&CtbBandSelection::relative, on, true, &CtbBandSelection::SetRelative);
}

void CtbBandSelection::SetLines(uint32_t flags) {
  Change(&CtbBandSelection::line_flags, flags, false, &CtbBandSelection::SetLines);
}

void CtbBandSelection::SetVisible(bool on) {
  if (on == visible) return;
  visible = on;
  // Repaint() would do nothing here when hiding, because visible is already false, and the band
  // would stay on screen.
  display->InvalidatePlot();
  // Forgetting the hit ends a running drag, since HandleSelectionDrag() returns when there is no
  // hit selection.
  if (!on && display->hit_selection == this) {
    display->hit_selection = nullptr;
    display->hit_part = 0;
  }
  for (CtbBandSelection* c : children) c->SetVisible(on);
}

void CtbBandSelection::SetPlacement(int32_t value) {
  Change(&CtbBandSelection::placement, value, true, &CtbBandSelection::SetPlacement);
}

void CtbBandSelection::SetWidth(uint32_t w) {
  if (w != width) {
    // The handler gets the address of w and may adjust it or put the old width back, hence the
    // second comparison. The children below receive the adjusted value, even when this band's own
    // width did not change.
    display->SelectionWidthChangingEvent(display, this, &w);
    if (w != width) {
      width = w;
      UpdatePosition();
      Repaint();
      display->SelectionWidthChangedEvent(display, this);
    }
  }
  for (CtbBandSelection* c : children) c->SetWidth(w);
}

void CtbBandSelection::SetOpacity(uint8_t value) {
  Change(&CtbBandSelection::opacity, value, false, &CtbBandSelection::SetOpacity);
}

void CtbBandSelection::SetTraceOpacity(uint8_t value) {
  Change(&CtbBandSelection::trace_opacity, value, false, &CtbBandSelection::SetTraceOpacity);
}

void CtbBandSelection::SetLabel(TmyString text) {
  label = text;
  if (label_visible && visible) display->InvalidatePlot();
  for (CtbBandSelection* c : children) c->SetLabel(text);
}

void CtbBandSelection::SetLabelVisible(bool on) {
  if (on == label_visible) return;
  label_visible = on;
  if (visible) display->InvalidatePlot();
  for (CtbBandSelection* c : children) c->SetLabelVisible(on);
}

void CtbBandSelection::SetLineOnly(bool on) {
  if (on == line_only) return;
  line_only = on;
  UpdatePosition();
  if (visible) display->InvalidatePlot();
  for (CtbBandSelection* c : children) c->SetLineOnly(on);
}

// Computes the columns from the display's current scale, scroll and plot. The right column is
// exclusive. Except for separately computed edges, the width is rounded up and kept at 3 pixels or
// more, so a narrow band stays visible when zoomed out.
void CtbBandSelection::UpdatePosition() {
  const CtbSpectrumDataDisplay& d = *display;
  const double f = Offset();
  const double w_hz = double(width);
  const double p = d.pixels_per_hz;
  int w = int(ceil(p * w_hz));
  if (w < 3) w = 3;
  // Maps an offset from the display's centre to a window column. With span 2000, 0.5 pixels per
  // Hz, no scroll and plot.left 40, offset 300 gives (1000 + 300) * 0.5 + 40 = 690.
  auto X = [&](double g) { return (double(d.span) / 2 + g) * p - d.scroll_offset + d.plot.left; };
  const double half_floor = floor(w_hz / 2);
  switch (placement) {
    case kPlacementCentred:
      // One edge is taken from the scale and the other from w, so rounding does not make the
      // band's width flicker as it moves on one side of the centre. With the scale above, f = 300
      // and width 100 give w = 50, right = 716 and left = 666.
      centre_x = int(X(f) + 0.5);
      if (f > 0) {
        right = int(X(f + w_hz / 2) + 0.5) + 1;
        left = right - w;
      } else {
        left = int(X(f - w_hz / 2));
        right = left + 1 + w;
      }
      break;
    case kPlacementBelow:
      // The frequency is the band's upper end here, so the centre line shares the last column,
      // right - 1.
      if (f - half_floor > 0) {
        centre_x = int(X(f));
        right = centre_x + 1;
        left = right - w;
      } else {
        left = int(X(f - w_hz));
        right = left + 1 + w;
        centre_x = right - 1;
      }
      break;
    case kPlacementAbove:
      // The frequency is the lower end here, so left and centre_x are the same column.
      if (half_floor + f > 0) {
        right = int(X(f + w_hz) + 0.5) + 1;
        left = centre_x = right - w;
      } else {
        left = centre_x = int(X(f));
        right = left + 1 + w;
      }
      break;
    default:
      // Both edges are rounded on their own and w is not used, so the 3 pixel minimum does not
      // apply.
      centre_x = int(X(f) + 0.5);
      left = int(X(f - w_hz / 2));
      right = int(X(f + w_hz / 2) + 0.5) + 1;
      break;
  }
  if (line_only) {
    // Three columns with the centre line in the middle, whatever the width in Hz.
    left = centre_x - 1;
    right = centre_x + 2;
  }
  top = d.plot.top;
  bottom = d.plot.bottom;
  // The fill is a tile at most 100 pixels wide that DrawSelections() repeats across the band. It
  // is rebuilt only when its size changes, so moving a band costs no new bitmap.
  const int bw = std::min(100, d.plot_width);
  const int bh = std::min(d.plot_height, bottom - top);
  if (fill_bitmap && fill_bitmap_width == bw && fill_bitmap_height == bh) return;
  if (fill_bitmap) DeleteObject(fill_bitmap);
  // Cleared before the size test, so an empty plot leaves null, which the drawing code skips, and
  // not a deleted handle.
  fill_bitmap = nullptr;
  fill_bitmap_width = bw, fill_bitmap_height = bh;
  if (bw <= 0 || bh <= 0) return;
  HDC screen = GetDC(nullptr);
  fill_bitmap = CreateCompatibleBitmap(screen, bw, bh);
  ReleaseDC(nullptr, screen);
  FillBitmap();
}

// The colour is baked into the tile, so a new fill_colour shows only after this has run again.
void CtbBandSelection::FillBitmap() {
  if (!fill_bitmap) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(memory, fill_bitmap);
  HBRUSH brush = CreateSolidBrush(fill_colour);
  RECT r = {0, 0, fill_bitmap_width, fill_bitmap_height};
  FillRect(memory, &r, brush);
  DeleteObject(brush);
  // A bitmap can be selected into one DC at a time; it must be released here before
  // DrawSelections() can select it.
  SelectObject(memory, old);
  DeleteDC(memory);
}

// ---- the display's list ----------------------------------------------------------------

void CtbSpectrumDataDisplay::BringSelectionToFront(CtbBandSelection* selection) {
  // Moving the entry to the end puts it on top for painting and first for hit-testing, which walks
  // the list backwards.
  if (!selection || selection->display != this) return;
  auto it = std::find(selections.begin(), selections.end(), selection);
  if (it == selections.end()) return;
  selections.erase(it);
  selections.push_back(selection);
  InvalidatePlot();
}

CtbBandSelection* CtbSpectrumDataDisplay::HitTestSelection(int32_t* part, int x, int y, bool pressed,
                                                           int button) {
  *part = 0;
  if (selections.empty()) return nullptr;
  // Hovering counts only within the plot's height; a press is not tested for y here.
  if (!pressed && (y < plot.top || y >= plot.bottom)) return nullptr;
  for (auto it = selections.rbegin(); it != selections.rend(); ++it) {
    CtbBandSelection* s = *it;
    if (!s->visible) continue;
    const bool left_or_hover = !pressed || button == 1;
    // The centre line is tested first, with 2 pixels of tolerance, so it wins on narrow bands.
    // With line_only, all line flags and centre_x 100, a hover at 98 to 102 hits the centre, 97
    // the lower edge, and 103 or 104 the upper edge.
    if ((s->line_flags & kLineCentre) && abs(x - s->centre_x) <= 2 && (!pressed || button == s->centre_button)) {
      *part = kHitCentre;
      return s;
    }
    // With placement above, the lower edge coincides with the centre line and is not a handle of
    // its own; the same holds for the upper edge with placement below.
    if ((s->line_flags & kLineLower) && s->placement != kPlacementAbove && abs(x - s->left) <= 2 && left_or_hover) {
      *part = kHitLowerEdge;
      return s;
    }
    if ((s->line_flags & kLineUpper) && s->placement != kPlacementBelow && abs(x - s->right) <= 2 && left_or_hover) {
      *part = kHitUpperEdge;
      return s;
    }
    if ((s->line_flags & kLineBody) && x >= s->left && x < s->right && left_or_hover) {
      *part = kHitBody;
      return s;
    }
  }
  return nullptr;
}

void CtbSpectrumDataDisplay::DrawSelections(HDC dc, int alpha) {
  if (!selections_active || selections.empty()) return;
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  SetBkMode(dc, TRANSPARENT);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, plot.left, plot.top, plot.right, plot.bottom);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  int label_y = plot.top + selection_label_offset;
  for (CtbBandSelection* s : selections) {
    if (!s->visible) continue;
    RECT band = {s->left, plot.top, s->right, plot.bottom}, r;
    // A band scrolled out of the plot is skipped whole, so its label takes up no row either.
    if (!IntersectRect(&r, &band, &plot)) continue;
    // An alpha of 256 means full strength. With opacity 255 the product is 256, which would wrap
    // to 0 in the 8-bit blend constant and make the band vanish, hence the limit of 255.
    const int constant = std::min(255, alpha * int(s->opacity) / 255);
    if (s->fill_bitmap && s->fill_bitmap_width > 0 && constant > 0) {
      HGDIOBJ old = SelectObject(memory, s->fill_bitmap);
      BLENDFUNCTION bf = {AC_SRC_OVER, 0, uint8_t(constant), 0};
      // Source and destination widths are equal, so nothing is stretched: 250 visible pixels with
      // a 100 pixel tile are drawn as 100, 100 and 50.
      for (int x = r.left; x < r.right; x += s->fill_bitmap_width) {
        const int w = std::min(s->fill_bitmap_width, int(r.right - x));
        AlphaBlend(dc, x, r.top, w, s->fill_bitmap_height, memory, 0, 0, w, s->fill_bitmap_height, bf);
      }
      SelectObject(memory, old);
    }
    if (alpha == 256 && interactive) {
      auto line = [&](int x, COLORREF c) {
        SetDCPenColor(dc, c);
        MoveToEx(dc, x, plot.top, nullptr);
        LineTo(dc, x, plot.bottom);
      };
      if (s->line_flags & kLineCentre) line(s->centre_x, s->centre_colour);
      if ((s->line_flags & kLineLower) && s->placement != kPlacementAbove) line(s->left, s->edge_colour);
      if ((s->line_flags & kLineUpper) && s->placement != kPlacementBelow) line(s->right - 1, s->edge_colour);
    }
    if (s->label_visible && s->label.Length()) {
      ::SetTextColor(dc, s->label_colour);
      RECT m = {0, 0, 0, 0};
      DrawTextA(dc, s->label.c_str(), -1, &m, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
      const int w = m.right - m.left;
      RECT t;
      UINT align;
      // The label goes left of the centre line if it fits in the plot, otherwise right. With
      // plot.left 40, centre_x 60 and a 30 pixel text, the left start would be 25, so it runs from
      // 70 to 100.
      if (s->centre_x - 5 - w >= plot.left) {
        t = {s->centre_x - 5 - w, label_y, s->centre_x - 5, label_y + int(tm.tmHeight)};
        align = DT_RIGHT;
      } else {
        t = {s->centre_x + 10, label_y, s->centre_x + 10 + w, label_y + int(tm.tmHeight)};
        align = DT_LEFT;
      }
      DrawTextA(dc, s->label.c_str(), -1, &t, align | DT_NOPREFIX | DT_SINGLELINE);
      // Each label drawn moves the next one down a row, so labels of neighbouring bands do not
      // cover each other.
      label_y += int(tm.tmHeight) + 1;
    }
  }
  SelectObject(dc, old_pen);
  DeleteDC(memory);
  // Drops the plot clipping and the text colour set since SaveDC().
  RestoreDC(dc, saved);
  SelectObject(dc, old_font);
}

// ---- dragging --------------------------------------------------------------------------

void CtbSpectrumDataDisplay::HandleSelectionDrag(int x) {
  CtbBandSelection* s = hit_selection;
  if (!s) return;
  const double h = hz_per_pixel;
  if (hit_part == kHitCentre || hit_part == kHitBody) {
    const bool body = hit_part == kHitBody;
    if (s->placement == kPlacementEdges) {
      const int64_t low0 = int64_t(floor(s->frequency - double(s->width) / 2));
      const int64_t high0 = low0 + s->width;
      // Movement is measured from the press point, not from the last mouse position, so rounding
      // does not add up. The small addend keeps a product just under a whole number from losing 1
      // Hz in trunc().
      int64_t low = int64_t(floor(trunc(double(x - press_x) * h + 1e-6) + drag_start_frequency -
                                  double(s->width) / 2));
      int64_t high = low + s->width;
      SelectionRangeChangingEvent(this, s, &low, &high, kHitCentre);
      // Compared after the handler ran, since it may have snapped the range back to where it was.
      if (low == low0 && high == high0) return;
      s->width = uint32_t(high - low);
      s->frequency = double(low + high) / 2;
      s->UpdatePosition();
      InvalidatePlot();
      SelectionRangeChangedEvent(this, s, low, high);
      return;
    }
    int64_t f = int64_t(trunc(double(x - press_x) * h + drag_start_frequency + 1e-6));
    SelectionMovingEvent(this, s, &f, body);
    if (double(f) == s->frequency) return;
    s->frequency = double(f);
    s->UpdatePosition();
    InvalidatePlot();
    SelectionMovedEvent(this, s, body);
    // The view follows a selection moved out of the plot.
    const int c = s->centre_x;
    if (c >= plot.right) {
      double offset = scroll_offset + double(c - plot.right);
      const double limit = double(total_width - plot_width);
      scroll_offset = offset > limit ? limit : offset;
    } else if (c < plot.left) {
      const double offset = scroll_offset - double(plot.left - c);
      scroll_offset = offset < 0 ? 0 : offset;
    } else {
      return;
    }
    ScrollChanged();
    // After scrolling, the old press column stands for another frequency. The drag restarts from
    // the current frequency and centre line, otherwise the scrolled distance would be counted
    // again.
    drag_start_frequency = s->frequency;
    press_x = s->centre_x;
    return;
  }
  if (hit_part != kHitLowerEdge && hit_part != kHitUpperEdge) return;
  if (x < plot.left) x = plot.left;
  if (x > plot.right - 1) x = plot.right - 1;
  const bool lower = hit_part == kHitLowerEdge;
  if (s->placement == kPlacementEdges) {
    int64_t low, high;
    if (lower) {
      // The opposite edge stays fixed and the dragged one follows. At 10 Hz per pixel, dragging
      // the lower edge 10 pixels left turns a start width of 6000 into 6100.
      high = int64_t(floor(s->frequency + double(s->width) / 2));
      low = high - int64_t(trunc(double(press_x - x) * h + double(drag_start_width) + 1e-7));
    } else {
      low = int64_t(floor(s->frequency - double(s->width) / 2));
      high = low + int64_t(trunc(ceil(double(x - press_x) * h) + double(drag_start_width) + 1e-7));
    }
    SelectionRangeChangingEvent(this, s, &low, &high, lower ? kHitLowerEdge : kHitUpperEdge);
    const int64_t low0 = int64_t(floor(s->frequency - double(s->width) / 2));
    if (low == low0 && high == low0 + int64_t(s->width)) return;
    s->width = uint32_t(high - low);
    s->frequency = double(low + high) / 2;
    s->UpdatePosition();
    InvalidatePlot();
    SelectionRangeChangedEvent(this, s, low, high);
    return;
  }
  double w;
  if (s->placement == kPlacementCentred) {
    // Both edges move about the fixed centre, so each pixel counts twice: 5 pixels at 10 Hz add
    // 100 Hz.
    w = lower ? double(press_x - x) * 2 * h + double(drag_start_width) + 1e-7
              : ceil(double(x - press_x) * 2 * h) + double(drag_start_width) + 1e-7;
    if (s->keep_in_span) {
      // Both edges move: the one moving away from the drag stops at the span's edge, so the
      // width is twice the distance from the centre to that edge.
      const double half_span = double(span) / 2;
      const double centre = s->relative ? s->frequency : s->frequency - double(center_frequency);
      // With half a span of 10000 and the centre at +3000, a lower-edge drag has room 7000 and
      // stops at width 14000. A centre outside the span can make the room negative, and then no
      // limit applies.
      const double room = lower ? half_span - centre : centre + half_span;
      if (room >= 0 && w / 2 > room) w = 2 * room;
    }
  } else {
    w = lower ? double(press_x - x) * h + double(drag_start_width) + 1e-7
              : double(x - press_x) * h + double(drag_start_width) + 1e-7;
  }
  int64_t nw = int64_t(trunc(w));
  const int64_t floor_width = lower ? 1 : 0;
  // Dragging an edge past the centre or the far edge makes the width negative; it is limited in 64
  // bits before the cast to 32.
  if (nw < floor_width) nw = floor_width;
  if (nw > int64_t(UINT32_MAX)) nw = UINT32_MAX;
  uint32_t value = uint32_t(nw);
  if (value == s->width) return;
  SelectionWidthChangingEvent(this, s, &value);
  if (value == s->width) return;
  s->width = value;
  s->UpdatePosition();
  InvalidatePlot();
  // The handler may have changed the width, so the next move is measured from the accepted width
  // and the edge's new column.
  drag_start_width = s->width;
  int column = lower ? s->left : s->right;
  if (column < 0) column = 0;
  if (column > plot.right - 1) column = plot.right - 1;
  press_x = column;
  SelectionWidthChangedEvent(this, s);
}

// ---- indicators ------------------------------------------------------------------------

CtbSpectrumIndicator::CtbSpectrumIndicator(CtbSpectrumDataDisplay* owner) : display(owner) {
  timer.Bind<&CtbSpectrumIndicator::Blink>(this);
}

CtbSpectrumIndicator::~CtbSpectrumIndicator() {
  // The timer is bound to this object, so it is stopped before anything is torn down.
  timer.Stop();
  DeleteFace();
}

// Can be called repeatedly: the handle is cleared and the face is marked for refilling.
void CtbSpectrumIndicator::DeleteFace() {
  if (face) DeleteObject(face);
  face = nullptr;
  refill = true;
}

void CtbSpectrumIndicator::Blink(CtbTimer*) {
  blink_phase = !blink_phase;
  refill = true;
  // The phase keeps flipping while hidden; only the redraw is held back.
  if (visible) display->InvalidateData();
}
