// How the spectrum display turns its state into pixels: layout, the three back buffers,
// the axes and grid, the traces with the selections' trace opacity, the wait animation,
// the message, and the 16-colour image of the whole span for saving.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "controls/ctb_component.h"
#include "displays/band_selection.h"
#include "displays/display_axes.h"
#include "displays/display_image.h"
#include "displays/frequency_text.h"
#include "displays/spectrum_display.h"

namespace {

SIZE measure(HDC dc, const char* text) {
  SIZE s = {0, 0};
  GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
  return s;
}

void fill(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

}  // namespace

// ---- layout ----------------------------------------------------------------------------

void CtbSpectrumDisplay::Layout() {
  HDC screen = GetDC();
  HDC dc = screen ? screen : ::GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetFont());
  const SIZE s = measure(dc, "-180");
  SelectObject(dc, old);
  if (screen) ReleaseDC(screen);
  else ::ReleaseDC(nullptr, dc);
  const int tw = s.cx, th = s.cy;
  RECT c;
  GetClientRect(&c);
  plot.left = tw + 7;
  plot.top = th + 2;
  plot.right = c.right - c.left - 5;
  axis_text_height = th;
  // One text line for the frequency labels fits below the plot, and the scroll bar below that: for
  // a client height of 300 and text 13 high the bottom is 285, or 271 with the bar.
  plot.bottom = scroll_bar_visible ? c.bottom - c.top - kScrollBarHeight - th - 3 : c.bottom - c.top - th - 2;
  plot_width = plot.right - plot.left;
  plot_height = plot.bottom - th - 2;
  if (plot_width < 2) {
    plot_width = 2;
    plot.right = plot.left + 1;
  }
  if (plot_height < 2) {
    plot_height = 2;
    plot.bottom = th + 3;
  }
  // Top and floor may be equal only in a caller's bug; the scale never divides by zero.
  const int range = std::max(1, abs(level_top - level_floor));
  // The top level sits on the first row and the floor on the last, hence one interval less than
  // rows: 281 rows and a range of 140 dB give 2 pixels per dB.
  pixels_per_db = double(plot_height - 1) / range;
  db_per_pixel = 1 / pixels_per_db;
  // Takes the first step of 5, 10, 20, 30 and so on whose lines lie further apart than the text is
  // high. At 2 pixels per dB and text 13 high, 5 dB gives 10 pixels, too few, and 10 dB gives 20.
  level_step = 5;
  if (th >= 5 * pixels_per_db) {
    level_step = 10;
    while (th >= level_step * pixels_per_db) level_step += 10;
  }
  // SetData may be copying values on another thread under this lock, so the buffers are changed
  // under it too.
  LockTraces();
  for (CtbSpectrumTrace* t : traces) t->AllocateGeometry(plot_width);
  UnlockTraces();
  indicator_layout_dirty = true;
}

double CtbSpectrumDisplay::LevelY(double level) const {
  return plot.top + (level_top - level) * pixels_per_db;
}

// ---- bitmaps and the paint -------------------------------------------------------------

void CtbSpectrumDisplay::DeleteBitmaps() {
  // A DC goes first, so that its bitmap is no longer selected when it is deleted.
  for (HDC* d : {&composite_dc, &background_dc, &strip_dc}) {
    if (*d) DeleteDC(*d);
    *d = nullptr;
  }
  for (HBITMAP* b : {&composite, &background_bitmap, &strip_bitmap}) {
    if (*b) DeleteObject(*b);
    *b = nullptr;
  }
  composite_bits = nullptr;
  bitmap_width = bitmap_height = allocated_width = allocated_height = 0;
}

// The bitmaps only grow: a smaller window reuses them, so rows stay allocated_width apart. On
// failure the whole set is deleted, and the caller has to test composite.
void CtbSpectrumDisplay::EnsureBitmaps(HDC dc, int w, int h) {
  if (composite && w <= allocated_width && h <= allocated_height) {
    bitmap_width = w, bitmap_height = h;
    return;
  }
  DeleteBitmaps();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height puts the top row first in memory, which the address sum in
  // DrawColumnSegments needs.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  composite = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  composite_bits = static_cast<uint32_t*>(bits);
  background_bitmap = CreateCompatibleBitmap(dc, w, h);
  strip_bitmap = CreateCompatibleBitmap(dc, w, std::max(1, axis_text_height));
  if (!composite || !background_bitmap || !strip_bitmap) {
    DeleteBitmaps();
    return;
  }
  composite_dc = CreateCompatibleDC(dc);
  background_dc = CreateCompatibleDC(dc);
  strip_dc = CreateCompatibleDC(dc);
  if (!composite_dc || !background_dc || !strip_dc) {
    DeleteBitmaps();
    return;
  }
  SelectObject(composite_dc, composite);
  SelectObject(background_dc, background_bitmap);
  SelectObject(strip_dc, strip_bitmap);
  allocated_width = bitmap_width = w;
  allocated_height = bitmap_height = h;
  data_dirty = background_dirty = true;
}

// Works in stages: axes to the background, background plus traces to the composite, composite to
// the window. The first two are skipped while nothing is dirty. background_dirty is looked at only
// when data_dirty is set as well, so whoever sets the first must set the second.
void CtbSpectrumDisplay::PaintDisplay(HDC dc, const RECT* update) {
  CtbSpectrumDataDisplay::PaintDisplay(dc, update);
  const int W = client_width, H = client_height;
  if (W <= 0 || H <= 0) return;
  EnsureBitmaps(dc, W, H);
  if (!composite) return;
  const int fw = FrameWidth();
  // Each paint starts the DCs from the state they were made in and leaves them so.
  HDC c = composite_dc, g = background_dc, s = strip_dc;
  const int saved_c = SaveDC(c);
  if (data_dirty) {
    if (background_dirty) {
      const int saved_g = SaveDC(g), saved_s = SaveDC(s);
      SetViewportOrgEx(g, fw, fw, nullptr);
      SetViewportOrgEx(s, fw, 0, nullptr);
      DrawAxes(g, s);
      RestoreDC(s, saved_s);
      RestoreDC(g, saved_g);
      background_dirty = false;
    }
    // Covers the old traces with the background. Both DCs still have their origin at 0 here, so
    // the frame area is copied too; the shift into the frame comes after.
    BitBlt(c, 0, 0, W, H, g, 0, 0, SRCCOPY);
    SetViewportOrgEx(c, fw, fw, nullptr);
    SelectObject(c, GetStockObject(DC_PEN));
    SelectObject(c, GetStockObject(DC_BRUSH));
    // A message takes the place of traces and animation, even on a disabled display.
    if (message_text[0]) {
      DrawMessageText(c);
    } else if (IsEnabled()) {
      if (wait_animation_running) {
        DrawWaitAnimation(c);
      } else {
        DrawTraces(c);
        DrawIndicators(c);
      }
      if (rubber_band) {
        const int lo = std::min(press_x, rubber_band_x), hi = std::max(press_x, rubber_band_x);
        if (hi >= plot.left && lo < plot.right) {
          const int x0 = std::max(lo, int(plot.left)), x1 = std::min(hi, int(plot.right) - 1);
          // The strip holds the same labels in swapped colours, so copying its columns highlights
          // the dragged range. The source adds fw because the strip's origin is back at 0 while
          // the composite's is shifted. Strip labels start at row 1, so row plot.bottom + 1 lays
          // them over the background's at plot.bottom + 2.
          BitBlt(c, x0, plot.bottom + 1, x1 - x0 + 1, axis_text_height, s, x0 + fw, 0, SRCCOPY);
        }
      }
    }
    data_dirty = false;
  }
  // Has to precede the copy to the window: with the origin still shifted by fw, r would read from
  // the wrong place.
  RestoreDC(c, saved_c);
  RECT inner = {fw, fw, W - fw, H - fw}, r = inner;
  if (update) IntersectRect(&r, &inner, update);
  if (r.right > r.left && r.bottom > r.top)
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, c, r.left, r.top, SRCCOPY);
  PaintEvent(this, dc);
}

// ---- axes ------------------------------------------------------------------------------

void CtbSpectrumDisplay::DrawAxes(HDC g, HDC s) {
  const int fw = FrameWidth();
  const int W = client_width, H = client_height;
  fill(g, {-fw, -fw, W, H}, GetTextBackColor());
  fill(s, {-fw, 0, W, axis_text_height}, GetTextColor());
  const bool enabled = IsEnabled();
  const COLORREF text = enabled ? GetTextColor() : GetDisabledTextColor();
  const COLORREF major = enabled ? major_grid : major_grid_disabled;
  const COLORREF minor = enabled ? minor_grid : minor_grid_disabled;
  const bool lines = !wait_animation_running && !message_text[0];
  HFONT font = GetFont();
  HGDIOBJ old_gf = SelectObject(g, font), old_sf = SelectObject(s, font);
  HGDIOBJ old_gp = SelectObject(g, GetStockObject(DC_PEN));
  SetBkMode(g, TRANSPARENT);
  SetBkMode(s, TRANSPARENT);
  ::SetTextColor(g, text);
  ::SetTextColor(s, GetTextBackColor());

  // Level grid.
  const double top_y = plot.top;
  // The small addend keeps a product such as 27.9999999 from being cut to 27 instead of 28.
  auto y_of = [&](int32_t level) { return int(top_y + (level_top - level) * pixels_per_db + 1e-5); };
  if (level_top >= 0 && lines) {
    SetDCPenColor(g, minor);
    DrawLine(g, plot.left, plot.top, plot.right, plot.top);
  }
  WalkLevelLines(level_top, level_step, plot.top, plot.bottom, y_of, [&](int32_t level, int y) {
    DrawLevelLabel(g, level, nullptr, plot.left - 2, y);
    if (lines && y != plot.bottom) {
      SetDCPenColor(g, major);
      DrawLine(g, plot.left, y, plot.right, y);
    }
  });

  // Frequency grid.
  const double start = LowEdge();
  // The frequency at the plot's left edge. Dividing and multiplying by a step rounds a positive
  // one down to a multiple, so the walk starts at or left of the edge: 100030000 with a step of
  // 25000 starts at 100025000.
  const int64_t f0 = int64_t(start + hz_per_pixel * scroll_offset);
  auto x_of = [&](int64_t f) { return (double(f) - start) * pixels_per_hz + plot.left - scroll_offset; };
  if (lines) {
    SetDCPenColor(g, minor);
    WalkFrequencyLines(f0 / minor_step * minor_step, minor_step, plot.left, plot.right, x_of,
                       [&](int64_t, int x) { DrawLine(g, x, plot.top, x, plot.bottom); });
  }
  const int label_right = W - 2 * fw - 2;
  WalkFrequencyLines(f0 / major_step * major_step, major_step, plot.left, plot.right, x_of,
                     [&](int64_t f, int x) {
                       if (lines) {
                         SetDCPenColor(g, major);
                         DrawLine(g, x, plot.top, x, plot.bottom);
                       }
                       char label[kFrequencyTextSize];
                       FormatFrequencyText(label, f);
                       DrawCentredLabel(g, label, x, plot.bottom + 2, plot.left, label_right);
                       DrawCentredLabel(s, label, x, 1, plot.left, label_right);
                     });

  // Plot frame, open at the top.
  SetDCPenColor(g, enabled ? GetTextColor() : GetDisabledTextColor());
  MoveToEx(g, plot.left, plot.top, nullptr);
  LineTo(g, plot.left, plot.bottom - 1);
  LineTo(g, plot.right - 1, plot.bottom - 1);
  // LineTo leaves out its end point, so ending at plot.top - 1 still paints the row plot.top.
  LineTo(g, plot.right - 1, plot.top - 1);
  // Selections are part of the background, so a change to one shows only after background_dirty is
  // set.
  if (enabled && lines) DrawSelections(g, 256);
  SelectObject(g, old_gp);
  SelectObject(g, old_gf);
  SelectObject(s, old_sf);
}

// ---- traces ----------------------------------------------------------------------------

void CtbSpectrumDisplay::DrawTunedLine(HDC dc) {
  // The unsigned difference becomes negative for a frequency below the centre. At 250 kHz below,
  // with a span of 1 MHz, 0.001 pixels per Hz and a scroll offset of 50, the column is 200.
  const int64_t column =
      int64_t((double(int64_t(tuned_frequency - center_frequency)) + double(span) / 2) * pixels_per_hz - scroll_offset);
  if (column < 0 || column >= plot_width) return;
  SetDCPenColor(dc, tuned_line_colour);
  DrawLine(dc, plot.left + int(column), plot.top, plot.left + int(column), plot.bottom);
}

void CtbSpectrumDisplay::DrawTraceLines(HDC dc, CtbSpectrumTrace* t, uint32_t weight) {
  // Opacity is a mix with the background colour, drawn as a solid line, so grid and markers do not
  // shine through.
  SetDCPenColor(dc, BlendColor(t->colour, GetTextBackColor(), weight));
  PolyPolyline(dc, t->points, t->polyline_counts, DWORD(t->polyline_count));
}

// Writes the composite's memory directly, so neither the DC's clip nor its origin applies: the
// limits of the plot and the offset by fw are worked out here. The caller must hold the trace lock
// and have flushed GDI.
void CtbSpectrumDisplay::DrawColumnSegments(CtbSpectrumTrace* t, const std::vector<int>& weights) {
  const int fw = FrameWidth(), stride = allocated_width;
  // Blends per weight, made once: a display has one weight and a few selections.
  int cached_weight[4] = {-2, -2, -2, -2};
  uint32_t cached_pixel[4] = {};
  int next = 0;
  auto pixel_of = [&](int weight) {
    // -2 marks a free slot and cannot match, because negative weights are skipped before the call.
    for (int i = 0; i < 4; ++i)
      if (cached_weight[i] == weight) return cached_pixel[i];
    const COLORREF c = BlendColor(t->colour, GetTextBackColor(), uint32_t(weight));
    // COLORREF keeps red in the low byte and the 32-bit DIB keeps blue there, so the two change
    // places: 0x0000FF becomes 0xFF0000.
    const uint32_t p = uint32_t(GetBValue(c)) | uint32_t(GetGValue(c)) << 8 | uint32_t(GetRValue(c)) << 16;
    cached_weight[next] = weight, cached_pixel[next] = p;
    next = (next + 1) & 3;
    return p;
  };
  for (int32_t k = 0; k < t->polyline_count; ++k) {
    const POINT* p = t->points + 2 * k;
    const int column = p[0].x - plot.left;
    if (column < 0 || column >= plot_width) continue;
    const int weight = weights[size_t(column)];
    if (weight < 0) continue;
    // As a GDI line from the first point to the second: the last pixel is not drawn.
    const int y0 = std::max(int(p[0].y), int(plot.top)), y1 = std::min(int(p[1].y), int(plot.bottom));
    if (y1 <= y0) continue;
    const uint32_t colour = pixel_of(weight);
    // Rows are as long as the bitmap was made, not as the present window is wide.
    uint32_t* at = composite_bits + size_t(y0 + fw) * size_t(stride) + size_t(p[0].x + fw);
    for (int y = y0; y < y1; ++y, at += stride) *at = colour;
  }
}

void CtbSpectrumDisplay::DrawAllTraces(HDC dc, const std::vector<int>& weights,
                                       const std::vector<CtbBandSelection*>& recoloured) {
  // GDI draws only the traces of one point per bin; they are clipped to the plot, within
  // what the caller's clip leaves.
  int saved = 0;
  for (CtbSpectrumTrace* t : traces) {
    if (!t->visible || !t->geometry_valid || t->polyline_count <= 0) continue;
    if (t->pixels_per_bin < 1 && composite_bits) {
      GdiFlush();  // what GDI drew so far lies under the columns
      DrawColumnSegments(t, weights);
      continue;
    }
    if (!saved) {
      saved = SaveDC(dc);
      IntersectClipRect(dc, plot.left, plot.top, plot.right, plot.bottom);
      SelectObject(dc, GetStockObject(DC_PEN));
    }
    const int inner = SaveDC(dc);
    // The trace is drawn once outside the recoloured bands and once inside each. Where two bands
    // overlap, the later one is drawn over the earlier, which matches the column weights.
    for (CtbBandSelection* s : recoloured) ExcludeClipRect(dc, s->left, plot.top, s->right, plot.bottom);
    DrawTraceLines(dc, t, trace_opacity);
    RestoreDC(dc, inner);
    for (CtbBandSelection* s : recoloured) {
      const int band = SaveDC(dc);
      IntersectClipRect(dc, std::max(s->left, int(plot.left)), plot.top, std::min(s->right, int(plot.right)),
                        plot.bottom);
      DrawTraceLines(dc, t, s->trace_opacity);
      RestoreDC(dc, band);
    }
  }
  if (saved) RestoreDC(dc, saved);
}

void CtbSpectrumDisplay::DrawTraces(HDC dc) {
  DrawCursorReadout(dc);
  if (tuned_line_shown && tuned_line_valid) DrawTunedLine(dc);
  DrawMarkers(dc);
  // Selections that show the traces at another opacity: their columns take its weight, the
  // later of two overlapping selections on top.
  std::vector<CtbBandSelection*> recoloured;
  std::vector<int> weights(static_cast<size_t>(plot_width), int(trace_opacity));
  if (selections_active) {
    for (CtbBandSelection* s : selections) {
      if (!s->visible || s->trace_opacity == trace_opacity) continue;
      if (s->right <= plot.left || s->left >= plot.right) continue;
      recoloured.push_back(s);
      // Clamped to the plot so that the index stays within weights: with plot.left 40 a selection
      // from 30 to 60 sets entries 0 to 19.
      for (int x = std::max(s->left, int(plot.left)); x < std::min(s->right, int(plot.right)); ++x)
        weights[size_t(x - plot.left)] = s->trace_opacity;
    }
  }
  LockTraces();
  DrawAllTraces(dc, weights, recoloured);
  UnlockTraces();
}

void CtbSpectrumDisplay::DrawWaitAnimation(HDC dc) {
  const COLORREF text = GetTextColor();
  const COLORREF faint = BlendColor(text, GetTextBackColor(), 80);
  // Eight squares at a pitch of 12, the last 10 wide, make 7 * 12 + 10 = 94 pixels, centred in the
  // plot.
  const int top = plot.top + (plot_height - 10) / 2, left = plot.left + (plot_width - 94) / 2;
  const int on = std::min(wait_step, 8);
  for (int i = 0; i < 8; ++i) {
    const int x = left + i * 12;
    if (i < on) {
      SetDCPenColor(dc, text), SetDCBrushColor(dc, text);
      RoundRect(dc, x, top, x + 10, top + 10, 2, 2);
    } else {
      SetDCPenColor(dc, faint), SetDCBrushColor(dc, faint);
      RoundRect(dc, x + 2, top + 2, x + 8, top + 8, 2, 2);
    }
  }
}

void CtbSpectrumDisplay::DrawMessageText(HDC dc) {
  HGDIOBJ old = SelectObject(dc, GetFont());
  ::SetTextColor(dc, GetTextColor());
  SetBkMode(dc, TRANSPARENT);
  RECT r = plot;
  DrawTextA(dc, message_text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

// ---- the image for saving --------------------------------------------------------------

DisplayImage* CtbSpectrumDisplay::RenderPlot() {
  HDC screen = ::GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  const SIZE s = measure(dc, "-180");
  const int tw = s.cx, th = s.cy;
  // Held until the last trace is drawn: the width and the lines depend on the same count and
  // values, which SetData could change in between.
  LockTraces();
  COLORREF colours[16] = {GetTextBackColor(), GetTextColor(), major_grid, minor_grid, marker_colour};
  // A 4-bit palette has 16 places: five fixed, then the subclass's, then one per trace.
  // ImageColours must not return more than the room of 11. Traces that find no place are left out
  // of the image.
  int n = 5 + ImageColours(colours + 5, 11);
  int64_t w = 400;
  std::vector<CtbSpectrumTrace*> drawn;
  for (CtbSpectrumTrace* t : traces) {
    if (!t->visible || !t->has_data || n >= 16) continue;
    colours[n++] = t->colour;
    drawn.push_back(t);
    // One column per bin inside the span, for the trace with the most bins, but at least 400: 4096
    // bins with a span_ratio of 0.5 give 2048.
    w = std::max<int64_t>(w, int64_t(ceil(t->count * span_ratio)));
  }
  const int left = tw + 4, right = left + int(w), top = th / 2, bottom = th / 2 + 350;
  const int width = right + 2, height = th + th / 2 + 354;
  RGBQUAD table[16];
  for (int i = 0; i < n; ++i) table[i] = ToRgbQuad(colours[i]);
  void* bits = nullptr;
  HBITMAP dib = CreatePaletteSection(width, height, 4, table, n, &bits);
  if (!dib) {
    UnlockTraces();
    SelectObject(dc, old_font);
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ old_bitmap = SelectObject(dc, dib);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  fill(dc, {0, 0, width, height}, colours[0]);
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, colours[1]);
  const double range_db = std::max(1, level_top - level_floor);
  const ImageGeometry geometry = {left, right, top, bottom, double(w - 1) / double(span), 349.0 / range_db, LowEdge()};
  DrawImageBackground(dc, geometry);

  // Levels.
  const int range = std::max(1, level_top - level_floor);
  const double ppdb = 349.0 / range;
  int step = 1;
  // The step is the first of 1, 2, 5, 10, 20 and so on whose lines are further apart than the text
  // height. A range of 140 gives 2.49 pixels per dB; with text 13 high 5 dB is 12.5 pixels, too
  // few, so 10 is taken.
  if (ppdb <= th) {
    const int ladder[] = {2, 5};
    step = 0;
    for (int v : ladder)
      if (!step && v * ppdb > th) step = v;
    if (!step)
      for (step = 10; step * ppdb <= th; step += 10) {
      }
  }
  SetDCPenColor(dc, colours[3]);
  DrawLine(dc, left, top, right, top);
  auto y_of = [&](int32_t level) { return int(top + (level_top - level) * ppdb + 0.5); };
  WalkLevelLines(level_top, step, top, bottom, y_of, [&](int32_t level, int y) {
    DrawLevelLabel(dc, level, nullptr, tw + 2, y);
    if (y != bottom) {
      SetDCPenColor(dc, colours[2]);
      DrawLine(dc, left, y, right, y);
    }
  });

  // Frequencies over the whole span.
  const double hpp = double(span) / double(w - 1), ppx = double(w - 1) / double(span);
  // Hz covered by 95 pixels, the least distance of two major lines. Its decade and the quotient q
  // pick 2, 5 or 10 decades: a span of 2 MHz over 2001 columns gives 1000 Hz per pixel, rr 95000,
  // decade 10000 and q 9.5, thus major 100000 and minor 20000.
  const double rr = hpp * 95;
  int64_t decade = 1;
  while (double(decade) * 10 <= rr) decade *= 10;
  const double q = rr / double(decade);
  const int64_t major = q > 5 ? 10 * decade : q > 2 ? 5 * decade : 2 * decade;
  const int64_t minor = q > 5 ? 2 * decade : decade;
  const double start = LowEdge();
  const int64_t ts = int64_t(start);
  auto x_of = [&](int64_t f) { return (double(f) - start) * ppx + left; };
  SetDCPenColor(dc, colours[3]);
  WalkFrequencyLines(ts - ts % minor, minor, left, right, x_of,
                     [&](int64_t, int x) { DrawLine(dc, x, top, x, bottom); });
  WalkFrequencyLines(ts - ts % major, major, left, right, x_of, [&](int64_t f, int x) {
    SetDCPenColor(dc, colours[2]);
    DrawLine(dc, x, top, x, bottom);
    char label[kFrequencyTextSize];
    FormatFrequencyText(label, f);
    DrawCentredLabel(dc, label, x, bottom + 2, left, right - 1);
  });
  SetDCPenColor(dc, colours[1]);
  MoveToEx(dc, left, top, nullptr);
  LineTo(dc, left, bottom - 1);
  LineTo(dc, right - 1, bottom - 1);
  LineTo(dc, right - 1, top - 1);

  // Markers.
  if (marker_count) {
    RECT area = {left, top, right, bottom};
    // The stored m.x belongs to the zoom and scroll of the screen, so x is worked out again for
    // the image.
    DrawMarkerSet(dc, area, 5, [&](const MarkerRecord& m) {
      return int((double(int64_t(m.frequency)) - start) * ppx + left + 0.5);
    });
  }
  DrawImageOverMarkers(dc, geometry);

  // Traces, one polyline each, clipped to the plot.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, left, top, right, bottom);
  std::vector<POINT> points;
  // Trace colours are the last ones in the table, in the order of drawn.
  const int first_trace_colour = n - int(drawn.size());
  for (size_t k = 0; k < drawn.size(); ++k) {
    CtbSpectrumTrace* t = drawn[k];
    const int64_t b0 = int64_t(offset_ratio * t->count);
    // The values cover the whole sample rate, the image only the span. The last bin is rounded up
    // and capped: 1000 bins at 1 MHz, a span of 500 kHz and a span_offset of 250 kHz end at bin
    // 750.
    const int64_t b1 = std::min<int64_t>(t->count - 1, int64_t(ceil((double(span) + span_offset) * t->count / sample_rate)));
    points.clear();
    for (int64_t b = b0; b <= b1; ++b) {
      // The limits keep y within int. A NaN passes through clamp, and converting it to int is
      // undefined, so the next line makes it the lowest level.
      const double v = std::clamp(double(t->values[b]), -10000.0, 10000.0);
      const double level = isnan(t->values[b]) ? -10000.0 : v;
      const int x = int((double(b) * sample_rate / t->count - span_offset) * ppx + left);
      points.push_back({x, int(bottom - (level - level_floor) * ppdb + 0.5)});
    }
    if (points.empty()) continue;
    // Polyline leaves out the last pixel and needs two points; the extra one shows the last bin
    // and makes a single bin drawable.
    points.push_back({points.back().x + 1, points.back().y});
    SetDCPenColor(dc, colours[first_trace_colour + int(k)]);
    Polyline(dc, points.data(), int(points.size()));
  }
  DrawImageOverTraces(dc, geometry);
  RestoreDC(dc, saved);
  UnlockTraces();
  // GDI may still hold drawing back; after the flush the bits in memory are complete.
  GdiFlush();
  SelectObject(dc, old_pen);
  SelectObject(dc, old_bitmap);
  SelectObject(dc, old_font);
  DeleteDC(dc);
  // The DIB is not deleted here; it goes with the image that the caller gets.
  return new DisplayImage(dib, uint32_t(n), table);
}
