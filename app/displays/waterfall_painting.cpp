// How the waterfall turns its line stores into pixels: layout, the 8-bit pixel buffer and
// the backing bitmap with one rendered line per history row, rendering a row at the
// current zoom and scroll, the paint with axes and overlays, and the image for saving.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "controls/ctb_component.h"
#include "displays/display_axes.h"
#include "displays/display_image.h"
#include "displays/frequency_text.h"
#include "displays/spectrum_indicator.h"
#include "displays/waterfall.h"
#include "src/myScrollBar.h"

namespace {

// The stock DC_BRUSH takes its colour from the DC, so no brush is created or has to be deleted.
// The right and bottom edges of r are not filled.
void fill(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Counts the digits before the decimal point: 5.9 gives 1 and 120 gives 3. Values below 1 count as
// one digit, which also keeps log10 away from zero.
int digits_of(double value) {
  const double v = floor(value);
  return v < 1 ? 1 : int(log10(v)) + 1;
}

// 1, 2, 5 or 10 times the decade of a: the seconds label step.
double seconds_step_of(double a) {
  // d is the decade of a, at least 1, so a step is never finer than a second: 0.86 gives 1, 3.2
  // gives 5 and 34 gives 50. The trunc removes any fraction pow leaves.
  double d = a >= 1 ? pow(10.0, trunc(log10(a))) : 1;
  d = trunc(d);
  if (d < 1) d = 1;
  const double e = a / d;
  return d * (e <= 1 ? 1 : e <= 2 ? 2 : e <= 5 ? 5 : 10);
}

// Rounds the width of 95 pixels in Hz up to 2, 5 or 10 times a decade, so grid lines stand at
// least 95 pixels apart. At 100 Hz a pixel, v is 9500, d is 1000, q is 9.5 and the step is 10000.
// The smallest result is 2, so the step can always serve as a divisor.
uint64_t grid_step_of(double hz_per_pixel) {
  const double v = 95 * hz_per_pixel;
  uint64_t d = 1;
  while (double(d) * 10 <= v) d *= 10;
  const double q = v / double(d);
  return d * (q > 5 ? 10 : q > 2 ? 5 : 2);
}

// The first dB step of 5 (screen) or 1, 2, 5 (image) and 10, 20, ... whose height exceeds a
// text line.
int db_step_of(double ppdb, int text_height, std::initializer_list<int> small) {
  // The small steps must come in ascending order, as the first one that fits wins. With a 13 pixel
  // text and 2 pixels per dB, 5 gives 10 pixels and fails, so the result is 10.
  for (int s : small)
    if (text_height < s * ppdb) return s;
  // This loop ends only for a ppdb above 0. Both callers see to that: they divide a height of at
  // least 1 by a range held at 1 or more.
  int s = 10;
  while (s * ppdb <= text_height) s += 10;
  return s;
}

}  // namespace

// ---- layout and scale ------------------------------------------------------------------

void CtbWaterfall::UpdateLayout() {
  // The text is measured on a screen DC, so the layout does not depend on having a window DC. The
  // font is taken out again before the DC is released.
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetFont());
  SIZE s = {0, 0};
  GetTextExtentPoint32A(dc, "-180", 4, &s);
  SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  text_width_180 = s.cx;
  const int cy = text_height = s.cy;
  RECT c;
  GetClientRect(&c);
  const int cw = c.right - c.left, ch = c.bottom - c.top;
  plot.left = s.cx + 15;
  plot.top = cy + 2;
  // Seconds the whole history covers: the defaults of 100 rows, 0.05 s and one spectrum per row
  // give 5 s.
  const double duration = history_rows * seconds_per_spectrum * spectra_per_row;
  // Room for the seconds labels, at two sevenths of the "-180" width per digit: with 28 pixels, 5
  // s needs 8 and 120 s needs 24. The small addend keeps a product that falls just short of a
  // whole number from being cut down by one.
  const int margin = int(double(s.cx) * 2 / 7 * digits_of(duration) + 1e-4);
  plot.right = cw - margin - 10;
  plot.bottom = ch - cy - 2;
  if (horizontal_bar_shown) plot.bottom -= kScrollBarThickness + 1;
  // A first height, needed only to decide on the vertical bar. It must come after the horizontal
  // bar has taken its share, and it is computed again below once the minimum size has been
  // applied.
  plot_height = plot.bottom - plot.top;
  vertical_bar_shown = plot_height < history_rows;
  if (vertical_bar_shown) plot.right -= kScrollBarThickness + 1;
  // A plot of at least 2 by 2 pixels keeps plot_width - 1 and plot_height - 1 above zero; the
  // axis, palette strip and handle code divide by the height.
  if (plot.right - plot.left < 2) plot.right = plot.left + 2;
  if (plot.bottom - plot.top < 2) plot.bottom = plot.top + 2;
  plot_width = plot.right - plot.left;
  plot_height = plot.bottom - plot.top;
  // The oldest row may not scroll past the far edge: 1000 rows in a plot of 400 allow a scroll of
  // at most 600. PaintRows relies on this to avoid wrapping round to rows newer than the scroll
  // position.
  if (vertical_scroll > history_rows - plot_height) vertical_scroll = std::max(0, history_rows - plot_height);
  // There is one interval fewer than there are rows: 100 rows over 5 s give 19.8 rows per second.
  rows_per_second = (history_rows - 1) / duration;
  seconds_per_row = 1 / rows_per_second;
  // The step must leave a text line and 4 pixels for each label. At 19.8 rows per second and a 13
  // pixel text that is 0.86 s, hence a step of 1 s.
  seconds_step = seconds_step_of((cy + 4) * seconds_per_row);
  pixels_per_db = double(plot_height - 1) / std::max(1, level_maximum - level_minimum);
  db_step = db_step_of(pixels_per_db, cy, {5});
  // The static parts are drawn from the values set here, so the next PaintDisplay has to run
  // DrawStatic again.
  axes_dirty = true;
}

// Needs plot_width, so it belongs after UpdateLayout when the size has changed. The zoom is worked
// out again from the rounded width, so that it agrees with the pixels really used.
void CtbWaterfall::UpdateScale() {
  virtual_width = int64_t(zoom_current * plot_width + 0.5);
  if (virtual_width < 2) virtual_width = 2;
  total_width = virtual_width;
  effective_zoom = double(virtual_width) / plot_width;
  // The first and last virtual pixels stand on the two edges of the span, hence one pixel less
  // than the width. The minimum width of 2 keeps this above zero for the reciprocal on the next
  // line.
  pixels_per_hz = double(virtual_width - 1) / double(span);
  hz_per_pixel = 1 / pixels_per_hz;
  grid_step = grid_step_of(hz_per_pixel);
  // Without a store there is no bin count to divide by, and the bin scales keep their former
  // values. The bins cover the whole sample rate, not just the span: 1000 bins at 2,000,000 give
  // 2000 Hz each.
  if (live.width) {
    hz_per_bin = double(sample_rate) / live.width;
    bins_per_hz = 1 / hz_per_bin;
    pixels_per_bin = pixels_per_hz * hz_per_bin;
    bins_per_pixel = 1 / pixels_per_bin;
  }
}

// Makes the pixel buffer and the backing bitmap fit the plot width and history length, and marks
// the rows for rendering when either was changed or force is set. Returns false only when the
// pixel memory cannot be had.
bool CtbWaterfall::EnsureBackingStore(bool force) {
  if (plot_width != buffer_width || history_rows != buffer_height || !pixel_buffer) {
    // Lines of a DIB are padded to a multiple of 4 bytes: a plot of 1001 pixels takes 1004.
    const int32_t stride = (plot_width + 3) & ~3;
    const size_t need = size_t(stride) * size_t(history_rows);
    // Memory is replaced only when it is too small, so shrinking the window allocates nothing. The
    // old block goes before the new one is asked for, so its contents are lost and the rows must
    // be rendered again.
    if (need > pixel_capacity || !pixel_buffer) {
      if (pixel_buffer) VirtualFree(pixel_buffer, 0, MEM_RELEASE);
      pixel_buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, need, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      pixel_capacity = pixel_buffer ? need : 0;
      if (!pixel_buffer) {
        // With the sizes at zero and no buffer, the next call tries again, and until then the null
        // pixel_buffer keeps RenderRow and PaintRows from running.
        buffer_width = buffer_height = 0;
        return false;
      }
    }
    pixel_stride = stride;
    buffer_width = plot_width;
    buffer_height = history_rows;
    dib.header.biWidth = plot_width;
    dib.header.biHeight = history_rows;
    // The bitmap must be made from a window or screen DC: one made compatible with a fresh memory
    // DC would be monochrome.
    HDC screen = window ? ::GetDC(window) : ::GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // The bitmap too only grows, in each direction by itself. It has to be taken out of its DC
    // before DeleteObject, which fails on a selected bitmap.
    if (!backing_bitmap || backing_width < plot_width || backing_height < history_rows) {
      if (backing_dc) SelectObject(backing_dc, backing_old);
      if (backing_bitmap) DeleteObject(backing_bitmap);
      backing_width = std::max(backing_width, plot_width);
      backing_height = std::max(backing_height, history_rows);
      backing_bitmap = CreateCompatibleBitmap(screen, backing_width, backing_height);
    } else if (backing_dc) {
      // Even a bitmap that is kept must leave the old DC, because it can be selected into only one
      // DC at a time and the new DC takes it below.
      SelectObject(backing_dc, backing_old);
    }
    ::ReleaseDC(window, screen);
    if (backing_dc) DeleteDC(backing_dc);
    backing_dc = memory;
    backing_old = SelectObject(backing_dc, backing_bitmap);
    // The stride or the number of lines has changed, so pixels rendered before no longer stand
    // where they are looked for.
    force = true;
  }
  if (force) MarkRowsUnrendered();
  return true;
}

// ---- rows ------------------------------------------------------------------------------

void CtbWaterfall::RenderRow(int32_t r, bool copy) {
  // These returns come before the flag is set, so a row that arrives while the window is hidden or
  // has no buffer is not marked as rendered.
  if (!window_visible || !pixel_buffer || !live.data || r < 0 || r >= history_rows) return;
  live.flags[r] |= kRowRendered;
  uint8_t* out = BufferLine(BufferRow(r));
  const uint8_t* row = live.Row(r);
  const int32_t w = live.width, pw = plot_width;
  // Bin position of the leftmost pixel: the scrolled distance plus the bins that lie below the
  // shown band. With 1000 bins, a fraction of 0.1, a scroll of 50 pixels and 0.5 bins per pixel it
  // is 125.
  const double origin = scroll_offset * bins_per_pixel + w * offset_fraction;
  if (pixels_per_bin >= 1) {
    // Interpolated with 8-bit weights; the bin index is clamped, so no scroll reads past
    // the row.
    double p = origin * 256;
    const double step = bins_per_pixel * 256;
    for (int x = 0; x < pw; ++x, p += step) {
      // t counts in 1/256 of a bin: 640 means bin 2 and a weight of 128 for bin 3. Values of 100
      // and 201 then give 150. The two weights add up to 256, so the result cannot exceed a byte.
      int64_t t = int64_t(p);
      if (t < 0) t = 0;
      int64_t k = t >> 8;
      const int f = int(t & 255);
      // The last bin has no right neighbour to blend with, so from there on its value is repeated.
      if (k >= w - 1) {
        out[x] = row[w - 1];
      } else {
        out[x] = uint8_t((row[k] * (256 - f) + row[k + 1] * f) >> 8);
      }
    }
  } else {
    // With more bins than pixels each pixel shows the peak of its bins, so a narrow signal does
    // not vanish when zoomed out. Both ends are clamped to the row.
    const int64_t first = std::max<int64_t>(0, int64_t(origin));
    const int64_t last = std::min<int64_t>(w - 1, int64_t(ceil((scroll_offset + pw - 1) * bins_per_pixel + w * offset_fraction)));
    const int64_t n = last - first;
    int x = 0;
    if (n >= 0) {
      // An integer error term shares the bins out without a division per pixel. For 9 bins on 5
      // pixels, n is 8 and acc starts at 4: bins 0 and 1 make pixel 0, bins 2 and 3 pixel 1, and
      // so on up to bin 7.
      int64_t acc = n / 2;
      uint8_t peak = 0;
      for (int64_t b = first; b <= last; ++b) {
        peak = std::max(peak, row[b]);
        acc -= pw - 1;
        if (acc < 0) {
          if (x < pw) out[x++] = peak;
          peak = 0;
          acc += n;
        }
      }
      // The last group is still open when the bins run out; in the example above it is bin 8,
      // which becomes pixel 4.
      if (x < pw) out[x++] = peak;
    }
    // Where the store ends before the plot does, the rest is set to index 0; otherwise pixels of
    // the row that used this line before would remain.
    for (; x < pw; ++x) out[x] = 0;
  }
  // A single new row is copied at once through a header that describes one line. RenderAllRows
  // passes false and copies the whole buffer in one call instead.
  if (copy && !resize_mode && backing_dc) {
    PaletteDib one = dib;
    one.header.biHeight = 1;
    StretchDIBits(backing_dc, 0, BackingRow(r), pw, 1, 0, 0, pw, 1, out,
                  reinterpret_cast<const BITMAPINFO*>(&one), DIB_RGB_COLORS, SRCCOPY);
    GdiFlush();
  }
}

// PaintDisplay calls this under the lock, since a data thread may be adding rows to the same
// store. Rows that hold no data yet are passed over.
void CtbWaterfall::RenderAllRows() {
  rows_dirty = false;
  if (!live.data) return;
  for (int32_t r = 0; r < history_rows; ++r)
    if (live.flags[r] & kRowHasData) RenderRow(r, false);
  CopyRowsToBacking();
}

// Indices become colours in this copy, through the table in dib. After a palette change the rows
// must therefore be copied again, even though their indices are the same.
void CtbWaterfall::CopyRowsToBacking() {
  if (!backing_dc || !pixel_buffer || live.count == 0) return;
  // Bottom-up: buffer line m lands on image line H - 1 - m, the backing row of its store row.
  StretchDIBits(backing_dc, 0, 0, plot_width, history_rows, 0, 0, plot_width, history_rows, pixel_buffer,
                reinterpret_cast<const BITMAPINFO*>(&dib), DIB_RGB_COLORS, SRCCOPY);
  GdiFlush();
}

// ---- static parts ----------------------------------------------------------------------

void CtbWaterfall::DrawStatic(HDC a, HDC b, HDC c) {
  // Draws everything that changes only with layout, scale or colours. a receives the whole
  // picture; b and c receive just the frequency axis, b in swapped colours for the rubber band and
  // c in normal colours for wiping that highlight off again.
  const int fw = FrameWidth();
  const COLORREF background = GetTextBackColor();
  const bool enabled = IsEnabled();
  const COLORREF text = enabled ? GetTextColor() : GetDisabledTextColor();
  fill(a, {-fw, -fw, client_width, client_height}, background);
  fill(b, {-fw, 0, client_width, text_height}, GetTextColor());
  fill(c, {-fw, 0, client_width, text_height + 1}, background);
  // Palette strip, grey in the disabled colour when disabled.
  for (int k = 0; k < plot_height; ++k) {
    COLORREF e = effective_palette[int(k * 255.0 / (plot_height - 1) + 0.5)];
    if (!enabled) {
      const COLORREF d = GetDisabledTextColor();
      // The weighted brightness of the entry scales the disabled colour: a brightness of 128 with
      // a channel of 160 gives 80.
      const int l = std::min(255, int(0.3 * GetRValue(e) + 0.59 * GetGValue(e) + 0.11 * GetBValue(e)));
      e = RGB((l * GetRValue(d)) >> 8, (l * GetGValue(d)) >> 8, (l * GetBValue(d)) >> 8);
    }
    const int y = plot.bottom - 1 - k;
    fill(a, {plot.left - 6, y, plot.left - 1, y + 1}, e);
  }
  HGDIOBJ fonts[3] = {SelectObject(a, GetFont()), SelectObject(b, GetFont()), SelectObject(c, GetFont())};
  HGDIOBJ pens[3] = {SelectObject(a, GetStockObject(DC_PEN)), SelectObject(b, GetStockObject(DC_PEN)),
                     SelectObject(c, GetStockObject(DC_PEN))};
  for (HDC d : {a, b, c}) SetBkMode(d, TRANSPARENT);
  ::SetTextColor(a, text), ::SetTextColor(c, text), ::SetTextColor(b, background);
  SetDCPenColor(a, text), SetDCPenColor(c, text), SetDCPenColor(b, background);
  // dB axis.
  for (int value = db_step * (level_maximum / db_step);; value -= db_step) {
    const int y = int(plot.top + plot_height - 1 - (value - level_minimum) * pixels_per_db);
    if (y >= plot.bottom) break;
    DrawLine(a, plot.left - 9, y, plot.left - 6, y);
    DrawLevelLabel(a, value, nullptr, plot.left - 10, y);
  }
  // Frequency axis: the arithmetic is signed, so an edge below 0 Hz stays below.
  const double low = double(int64_t(center_frequency)) - double(span) / 2;
  const double left_hz = low + scroll_offset * hz_per_pixel;
  const int64_t step = int64_t(grid_step);
  auto x_of = [&](int64_t f) { return (double(f) - low) * pixels_per_hz + plot.left - scroll_offset; };
  WalkFrequencyLines(FloorToMultiple(int64_t(floor(left_hz)), step), step, plot.left, plot.right, x_of,
                     [&](int64_t f, int x) {
                       DrawLine(a, x, plot.bottom, x, plot.bottom + 3);
                       DrawLine(b, x, 0, x, 3);
                       DrawLine(c, x, 0, x, 3);
                       char label[kFrequencyTextSize];
                       FormatFrequencyText(label, f);
                       DrawCentredLabel(a, label, x, plot.bottom + 2, plot.left, plot.right);
                       DrawCentredLabel(b, label, x, 2, plot.left, plot.right);
                       DrawCentredLabel(c, label, x, 2, plot.left, plot.right);
                     });
  // Time axis: seconds since the newest row.
  const double first = floor(trunc(seconds_per_row * vertical_scroll + 1e-5) / seconds_step) * seconds_step;
  for (double value = first;; value += seconds_step) {
    const double rows = value * rows_per_second - vertical_scroll;
    const int y = direction == 1 ? int(plot.bottom - 1 - rows) : int(plot.top + rows);
    if (y < plot.top || y >= plot.bottom) break;
    DrawLine(a, plot.right, y, plot.right + 3, y);
    char label[32];
    snprintf(label, sizeof label, "%.0f", value);
    SIZE s = {0, 0};
    GetTextExtentPoint32A(a, label, int(strlen(label)), &s);
    TextOutA(a, plot.right + 5, y - s.cy / 2, label, int(strlen(label)));
    // Tenths of a second get short ticks only when a second takes 50 rows or more, so they are at
    // least about 5 pixels apart.
    if (rows_per_second >= 50 && seconds_step == 1) {
      for (int t = 1; t < 10; ++t) {
        const double r2 = (value + t / 10.0) * rows_per_second - vertical_scroll;
        const int y2 = direction == 1 ? int(plot.bottom - 1 - r2) : int(plot.top + r2);
        if (y2 >= plot.top && y2 < plot.bottom) DrawLine(a, plot.right, y2, plot.right + 2, y2);
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    HDC d = i == 0 ? a : i == 1 ? b : c;
    SelectObject(d, pens[i]);
    SelectObject(d, fonts[i]);
  }
}

// ---- paint -----------------------------------------------------------------------------

void CtbWaterfall::DeletePaintBitmaps() {
  // The DCs go first, because a bitmap cannot be deleted while it is selected into one. The null
  // checks let this also clear up after only some of the objects could be made.
  for (HDC* d : {&paint_a_dc, &paint_b_dc, &paint_c_dc}) {
    if (*d) DeleteDC(*d);
    *d = nullptr;
  }
  for (HBITMAP* p : {&paint_a, &paint_b, &paint_c}) {
    if (*p) DeleteObject(*p);
    *p = nullptr;
  }
  paint_width = paint_height = 0;
}

void CtbWaterfall::DrawCursorLine(HDC dc) {
  if (!cursor_line_enabled || !cursor_row_known) return;
  // This colour has an effect because PaintDisplay has selected the stock DC_PEN into the DC
  // before it calls here.
  SetDCPenColor(dc, cursor_colour);
  DrawLine(dc, plot.left, cursor_row, plot.right, cursor_row);
}

// Copies the visible part of the ring from the backing bitmap in one or two pieces. With direction
// 0 the newest row is at the top and store row r is read from backing line H - 1 - r; otherwise
// the newest is at the bottom and row r is read from line r.
void CtbWaterfall::PaintRows(HDC dc, int dx, int dy) {
  const int H = history_rows, count = live.count;
  // n is the store row at the plot's newest edge. In a part-filled store, scrolling past the
  // oldest row wraps n to a row not yet written: position 29, scroll 40 and H 100 give 89, which
  // is not below a count of 30, so nothing is drawn.
  int n = live.position - vertical_scroll;
  if (n < 0) n += H;
  if (n >= count) return;
  const int ph = plot_height;
  const bool full = count == H;
  auto blit = [&](int plot_row, int backing_row, int rows) {
    if (rows > 0)
      BitBlt(dc, dx + plot.left, dy + plot.top + plot_row, plot_width, rows, backing_dc, 0, backing_row, SRCCOPY);
  };
  if (direction == 0) {
    if (n < ph - 1) {
      blit(0, H - n - 1, n + 1);
      if (full) blit(n + 1, 0, std::min(ph, H) - (n + 1));
    } else {
      blit(0, H - n - 1, ph);
    }
  } else {
    if (n < ph - 1) {
      blit(ph - 1 - n, 0, n + 1);
      if (full) {
        const int k = std::min(ph, H) - (n + 1);
        blit(ph - 1 - n - k, H - k, k);
      }
    } else {
      blit(0, n - ph + 1, ph);
    }
  }
}

// Composes the display in bitmap a and copies it to dc at the end, which avoids flicker. The rows
// go through a only when something has to be drawn over them; otherwise they go straight from the
// backing bitmap to dc.
void CtbWaterfall::PaintDisplay(HDC dc, const RECT* update) {
  CtbSpectrumDataDisplay::PaintDisplay(dc, update);
  const int W = client_width, Hc = client_height, fw = FrameWidth();
  if (W <= 0 || Hc <= 0) return;
  // The bitmaps are kept while the client area fits into them and are made anew when it outgrows
  // either dimension. If any of the six objects fails, all are freed and the next paint tries
  // again.
  if (!paint_a || W > paint_width || Hc > paint_height) {
    DeletePaintBitmaps();
    paint_a = CreateCompatibleBitmap(dc, W, Hc);
    paint_b = CreateCompatibleBitmap(dc, W, std::max(1, text_height));
    paint_c = CreateCompatibleBitmap(dc, W, text_height + 1);
    paint_a_dc = CreateCompatibleDC(dc);
    paint_b_dc = CreateCompatibleDC(dc);
    paint_c_dc = CreateCompatibleDC(dc);
    if (!paint_a || !paint_b || !paint_c || !paint_a_dc || !paint_b_dc || !paint_c_dc) {
      DeletePaintBitmaps();
      return;
    }
    SelectObject(paint_a_dc, paint_a);
    SelectObject(paint_b_dc, paint_b);
    SelectObject(paint_c_dc, paint_c);
    paint_width = W, paint_height = Hc;
    // New bitmaps have no contents yet, so the static parts must be drawn whether or not the
    // layout changed.
    axes_dirty = true;
  }
  // Each paint starts the DCs from the state they were made in and leaves them so.
  HDC a = paint_a_dc, b = paint_b_dc, c = paint_c_dc;
  const int saved_a = SaveDC(a), saved_b = SaveDC(b), saved_c = SaveDC(c);
  // Moves the origin inside the frame, so that plot coordinates can be used unchanged in a.
  SetViewportOrgEx(a, fw, fw, nullptr);
  SetViewportOrgEx(b, fw, 0, nullptr);
  SetViewportOrgEx(c, fw, 0, nullptr);
  if (axes_dirty) {
    DrawStatic(a, b, c);
    axes_dirty = false;
  } else {
    // Puts the plain frequency axis back, as the last paint may have left a highlighted piece of b
    // on it.
    BitBlt(a, -fw, plot.bottom, W, text_height + 1, c, -fw, 0, SRCCOPY);
  }
  HGDIOBJ old_pen = SelectObject(a, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(a, GetStockObject(DC_BRUSH));
  const COLORREF background = GetTextBackColor(), text = GetTextColor();
  bool rows_in_window = false;
  RECT plot_on_window = {plot.left + fw, plot.top + fw, plot.right + fw, plot.bottom + fw};
  if (message_text[0]) {
    fill(a, plot, background);
    HGDIOBJ f = SelectObject(a, GetFont());
    ::SetTextColor(a, text);
    SetBkMode(a, TRANSPARENT);
    RECT r = plot;
    DrawTextA(a, message_text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(a, f);
  } else if (IsEnabled()) {
    if (rubber_band) {
      const int lo = std::min(press_x, rubber_band_x), hi = std::max(press_x, rubber_band_x);
      // The highlighted axis piece runs between the press and the pointer in either direction, cut
      // to the plot.
      const int x0 = std::max(lo, int(plot.left)), x1 = std::min(hi, int(plot.right) - 1);
      if (x1 >= x0) BitBlt(a, x0, plot.bottom, x1 - x0 + 1, text_height, b, x0, 0, SRCCOPY);
    }
    // Eight dots of 10 pixels at a spacing of 12 are 7 x 12 + 10 = 94 pixels wide.
    const int box_left = plot.left + (plot_width - 94) / 2, box_top = plot.top + (plot_height - 10) / 2;
    if (wait_animation_running) {
      fill(a, plot, background);
      const COLORREF faint = BlendColor(text, background, 80);
      for (int i = 0; i < 8; ++i) {
        const int x = box_left + i * 12;
        const bool on = i < std::min(wait_step, 8);
        SetDCPenColor(a, on ? text : faint), SetDCBrushColor(a, on ? text : faint);
        if (on) RoundRect(a, x, box_top, x + 10, box_top + 10, 2, 2);
        else RoundRect(a, x + 2, box_top + 2, x + 8, box_top + 8, 2, 2);
      }
    } else if (resize_mode) {
      fill(a, plot, background);
      fill(a, {box_left, box_top, box_left + 96, box_top + 10}, background);
      // The dot passed just before is drawn in a middle size and shade, which shows the direction
      // the animation runs in.
      const int behind = dot_index - dot_step;
      for (int i = 0; i < 8; ++i) {
        const int x = box_left + i * 12;
        COLORREF colour = BlendColor(text, background, 80);
        int size = 6;
        if (i == dot_index) colour = text, size = 10;
        else if (i == behind) colour = BlendColor(text, background, 160), size = 8;
        const int o = (10 - size) / 2;
        SetDCPenColor(a, colour), SetDCBrushColor(a, colour);
        RoundRect(a, x + o, box_top + o, x + o + size, box_top + o + size, 2, 2);
      }
    } else {
      fill(a, {plot.left, -fw, plot.right, plot.top}, background);
      const bool overlays = (selections_active && !selections.empty()) || cursor_line_shown || overlay_shown ||
                            marker_count > 0 || cursor_line_enabled;
      const bool any_indicator = std::any_of(indicators.begin(), indicators.end(),
                                             [](CtbSpectrumIndicator* i) { return i->visible; });
      // The plot in A is cleared and framed each time, so nothing of an earlier overlay stays.
      fill(a, plot, background);
      SetDCPenColor(a, text);
      MoveToEx(a, plot.left - 1, plot.top, nullptr);
      LineTo(a, plot.left - 1, plot.bottom);
      LineTo(a, plot.right, plot.bottom);
      LineTo(a, plot.right, plot.top - 1);
      // The rows and the backing bitmap must not change between rendering and copying, so the lock
      // is held until the indicators are drawn.
      Lock();
      if (pixel_buffer && live.count > 0) {
        if (rows_dirty) RenderAllRows();
        if (overlays || any_indicator) {
          // PaintRows is given the frame width as an offset, so the moved origin has to be taken
          // back meanwhile or the frame would count twice.
          SetViewportOrgEx(a, 0, 0, nullptr);
          PaintRows(a, fw, fw);
          SetViewportOrgEx(a, fw, fw, nullptr);
        } else {
          PaintRows(dc, fw, fw);
          rows_in_window = true;
        }
      }
      if (any_indicator) DrawIndicators(a);
      Unlock();
      DrawSelections(a, selection_alpha);
      if (cursor_placed) DrawCursorReadout(a);
      DrawCursorLine(a);
      DrawMarkers(a);
      DrawPaletteOverlay(a);
    }
  }
  SelectObject(a, old_brush);
  SelectObject(a, old_pen);
  SetViewportOrgEx(a, 0, 0, nullptr);
  // The rows are already in the window. Without this exclusion the copy of a below would cover
  // them with its cleared plot.
  if (rows_in_window) ExcludeClipRect(dc, plot_on_window.left, plot_on_window.top, plot_on_window.right, plot_on_window.bottom);
  RECT inner = {fw, fw, W - fw, Hc - fw}, r = inner;
  if (update) IntersectRect(&r, &inner, update);
  if (r.right > r.left && r.bottom > r.top) BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, a, r.left, r.top, SRCCOPY);
  // The exclusion was meant for that copy alone; it is lifted so that the PaintEvent handler can
  // draw on the plot as well.
  SelectClipRgn(dc, nullptr);
  RestoreDC(c, saved_c), RestoreDC(b, saved_b), RestoreDC(a, saved_a);
  PaintEvent(this, dc);
}

// ---- the image for saving --------------------------------------------------------------

DisplayImage* CtbWaterfall::RenderPlot() {
  Lock();
  const int32_t w = live.width;
  if (w <= 0 || !live.data) {
    Unlock();
    return nullptr;
  }
  // The image ignores zoom and scroll: every bin of the usable band gets one column, and the last
  // one is held within the store.
  const int64_t first = int64_t(w * offset_fraction);
  const int64_t last = std::min<int64_t>(int64_t(ceil((double(span) + span_offset) * w / sample_rate)), w - 1);
  const int n = int(last - first + 1);
  // At least 253 rows, so that the palette strip has a line for each of the indices 3 to 255,
  // however few rows there are.
  const int rows = std::max(live.count, 253);
  RGBQUAD table[256];
  memcpy(table, dib.colours, sizeof table);
  // The first three entries are given up for background, text and markers, so that GDI finds these
  // colours exactly. Rows and palette strip therefore use only indices from 3 up.
  table[0] = ToRgbQuad(GetTextBackColor());
  table[1] = ToRgbQuad(GetTextColor());
  table[2] = ToRgbQuad(marker_colour);
  HDC screen = ::GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  SIZE s180 = {0, 0};
  GetTextExtentPoint32A(dc, "-180", 4, &s180);
  const int cy = s180.cy;
  char duration[32];
  snprintf(duration, sizeof duration, "%.0f", rows * seconds_per_spectrum * spectra_per_row);
  SIZE sd = {0, 0};
  GetTextExtentPoint32A(dc, duration, int(strlen(duration)), &sd);
  const int L = s180.cx + 15, top = cy / 2, bottom = cy / 2 + rows;
  const int width = n + L + sd.cx + 7, height = cy + rows + cy / 2 + 4;
  void* bits = nullptr;
  HBITMAP section = CreatePaletteSection(width, height, 8, table, 256, &bits);
  if (!section) {
    SelectObject(dc, old_font);
    DeleteDC(dc);
    Unlock();
    return nullptr;
  }
  HGDIOBJ old_bitmap = SelectObject(dc, section);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  const int stride = (width + 3) & ~3;
  auto pixel = [&](int x, int y) -> uint8_t& {
    return static_cast<uint8_t*>(bits)[size_t(height - 1 - y) * size_t(stride) + size_t(x)];
  };
  memset(bits, 0, size_t(stride) * size_t(height));  // index 0 is the background
  // Palette strip and rows straight into the pixels (indices, not nearest colours), before
  // GDI draws the axes and the markers over them.
  for (int j = 0; j < rows; ++j) {
    // Runs from 255 in the top line to 3 in the bottom one, clear of the three reserved entries.
    const uint8_t index = uint8_t(255 - int(j * 252.0 / (rows - 1) + 0.5));
    for (int x = L - 6; x <= L - 2; ++x) pixel(x, top + j) = index;
  }
  for (int k = 0; k < live.count; ++k) {
    // Steps back from the newest row through the ring: with position 2 and 100 rows, k = 3 gives
    // -1 and so row 99.
    int r = live.position - k;
    if (r < 0) r += history_rows;
    const uint8_t* src = live.Row(r) + first;
    const int y = direction == 1 ? bottom - 1 - k : top + k;
    for (int x = 0; x < n; ++x) pixel(L + x, y) = std::max<uint8_t>(src[x], 3);
  }
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, GetTextColor());
  SetDCPenColor(dc, GetTextColor());
  // dB axis.
  const double ppdb = double(rows - 1) / std::max(1, level_maximum - level_minimum);
  const int step = db_step_of(ppdb, cy, {1, 2, 5});
  for (int value = step * (level_maximum / step);; value -= step) {
    const int y = int(top + rows - 1 - (value - level_minimum) * ppdb);
    if (y >= bottom) break;
    DrawLine(dc, L - 9, y, L - 6, y);
    DrawLevelLabel(dc, value, nullptr, L - 11, y);
  }
  // Frame: left, bottom and right plot edges.
  MoveToEx(dc, L - 1, top, nullptr);
  LineTo(dc, L - 1, bottom);
  LineTo(dc, L + n, bottom);
  LineTo(dc, L + n, top - 1);
  // Time axis from the newest row.
  const double rps = (rows - 1) / (rows * seconds_per_spectrum * spectra_per_row);
  const double sstep = seconds_step_of((cy + 4) / rps);
  for (double value = 0;; value += sstep) {
    const double r = value * rps;
    const int y = direction == 1 ? int(bottom - 1 - r) : int(top + r);
    if (y < top || y >= bottom) break;
    DrawLine(dc, L + n, y, L + n + 3, y);
    char label[32];
    snprintf(label, sizeof label, "%.0f", value);
    TextOutA(dc, L + n + 5, y - cy / 2, label, int(strlen(label)));
  }
  // Frequency axis over the usable band.
  const double hpp = n > 1 ? double(span) / (n - 1) : double(span);
  const int64_t fstep = int64_t(grid_step_of(hpp));
  const double low = double(int64_t(center_frequency)) - double(span) / 2;
  auto x_of = [&](int64_t f) { return (double(f) - low) / hpp + L; };
  WalkFrequencyLines(FloorToMultiple(int64_t(floor(low)), fstep), fstep, L, L + n, x_of, [&](int64_t f, int x) {
    DrawLine(dc, x, bottom, x, bottom + 3);
    char label[kFrequencyTextSize];
    FormatFrequencyText(label, f);
    DrawCentredLabel(dc, label, x, bottom + 2, L, L + n);
  });
  // Markers.
  if (marker_count) {
    RECT area = {L, top, L + n, bottom};
    DrawMarkerSet(dc, area, 5, [&](const MarkerRecord& m) {
      return int((double(int64_t(m.frequency)) - low) * (n - 1) / double(span) + L + 0.5);
    });
  }
  // GDI batches its drawing, so it is flushed before the section's pixels are used outside this
  // DC.
  GdiFlush();
  SelectObject(dc, old_pen);
  // The section outlives the DC, so it is deselected first. It goes on in the returned
  // DisplayImage, a new object for the caller; without rows or without a section the result is
  // null.
  SelectObject(dc, old_bitmap);
  SelectObject(dc, old_font);
  DeleteDC(dc);
  Unlock();
  return new DisplayImage(section, 256, table);
}
