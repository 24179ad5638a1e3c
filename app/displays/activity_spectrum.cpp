/*
 * Extends the spectrum display with a table of activity channels drawn as bars, a threshold line
 * that can be dragged, and shaded exclusion bands. SetChannels copies new records in under the
 * channel lock and marks what has become stale; the next DrawTraces rebuilds the layout, blends
 * the bands, draws the traces and writes the bars straight into the composite bitmap. When
 * channels are narrower than a pixel, a per-column cache keeps the strongest one. The threshold
 * line belongs to the background layer, so moving it must mark that layer dirty. The image methods
 * at the end draw the same elements with the scales of an exported picture.
 */
#include "displays/activity_spectrum.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "controls/ctb_component.h"
#include "displays/activity_printout.h"
#include "displays/display_axes.h"
#include "receiver/activity_exclusions.h"

namespace {
constexpr COLORREF kExclusionGrey = 0x808080;
// 48 of 255, about 19 percent grey. Screen and exported image share both constants so that the
// bands look alike.
constexpr uint8_t kExclusionAlpha = 48;
}  // namespace

CtbActivitySpectrum::CtbActivitySpectrum(HWND parent) : CtbSpectrumDisplay(parent, 100, 100) {
  InitializeCriticalSection(&channel_lock);
  drag_cursor = LoadCursorA(nullptr, IDC_SIZENS);
}

CtbActivitySpectrum::~CtbActivitySpectrum() {
  UnlinkScheme();
  free(channels);
  free(column_tops);
  free(column_channels);
  DeleteCriticalSection(&channel_lock);
}

// ---- the channel table -----------------------------------------------------------------

bool CtbActivitySpectrum::EnsureChannelCapacity(int32_t count) {
  // Grows the table to exactly count records and never shrinks it. Call it with the channel lock
  // held, because the block may move.
  if (count <= channel_capacity && channels) return true;
  auto* grown = static_cast<ActivityChannel*>(realloc(channels, size_t(count) * sizeof(ActivityChannel)));
  // A failed realloc leaves the old block allocated, so it is freed here and the capacity drops to
  // 0; the caller then has to set the count to 0.
  if (!grown) {
    free(channels);
    channels = nullptr;
    channel_capacity = 0;
    return false;
  }
  channels = grown;
  channel_capacity = count;
  return true;
}

// In column_channels, -1 means not worked out yet, -2 means no qualifying channel, and 0 or more
// is a channel index. The tops need no reset, since they are read after the index has been
// checked.
void CtbActivitySpectrum::ClearColumnCache() {
  if (!column_channels) return;
  for (int64_t c = 0; c < cache_width; ++c) column_channels[c] = -1;
}

void CtbActivitySpectrum::SetChannels(const ActivityChannel* records, int32_t count) {
  LockChannels();
  if (!records || count <= 0) {
    // Nothing to draw: the count says so too, so no stale length meets a freed table.
    free(channels);
    channels = nullptr;
    channel_capacity = 0;
    channel_count = 0;
  } else if (!EnsureChannelCapacity(count)) {
    channel_count = 0;
  } else {
    memcpy(channels, records, size_t(count) * sizeof(ActivityChannel));
    // New levels on the same grid leave the layout valid and just cost the column cache, which is
    // cleared below. A different count or first frequency shifts the bars and forces a new layout.
    if (count != channel_count || records[0].frequency != first_channel_frequency) {
      channel_count = count;
      first_channel_frequency = records[0].frequency;
      channel_layout_dirty = 1;
    }
  }
  ClearColumnCache();
  UnlockChannels();
}

void CtbActivitySpectrum::AllocateColumnCache() {
  if (cache_width != total_width || !column_channels) {
    free(column_tops);
    free(column_channels);
    column_tops = static_cast<int16_t*>(malloc(size_t(total_width) * sizeof(int16_t)));
    column_channels = static_cast<int32_t*>(malloc(size_t(total_width) * sizeof(int32_t)));
    // The two arrays exist together or not at all. After a failure the width of 0 no longer
    // matches total_width, so the next draw tries again, and DrawChannelBars skips the columns
    // meanwhile.
    if (!column_tops || !column_channels) {
      free(column_tops), free(column_channels);
      column_tops = nullptr, column_channels = nullptr;
      cache_width = 0;
      return;
    }
    cache_width = total_width;
  }
  ClearColumnCache();
}

// Must run under the channel lock. It picks the drawing mode: from one pixel per channel upwards
// bars are placed one by one, below that channels are gathered into columns. 10000 channels at
// 0.05 pixels each give 500 columns of 20 channels.
void CtbActivitySpectrum::UpdateChannelLayout() {
  const double p = channel_step * pixels_per_hz;
  pixels_per_channel = p;
  channels_per_pixel = p > 0 ? 1 / p : 0;
  column_count = 0;
  if (p < 1) {
    const double columns = floor(ceil(channel_count * p) + 0.0001);
    // The cache has total_width entries, so the column count may not exceed that.
    column_count = int32_t(std::min<double>(columns, double(total_width)));
  }
  first_channel_offset = (double(first_channel_frequency) - LowEdge()) * pixels_per_hz;
  channel_layout_dirty = 0;
  // DrawChannelBars compares this with the current scale to notice a zoom.
  layout_pixels_per_hz = pixels_per_hz;
  if (p < 1) {
    AllocateColumnCache();
  } else {
    ClearColumnCache();
  }
}

// NaN is treated as -10000 dB, which lands far below the plot, so the bar has no rows to draw.
int CtbActivitySpectrum::BarTop(float level) const {
  const double v = isnan(level) ? -10000.0 : std::clamp(double(level), -10000.0, 10000.0);
  return int(plot.top + (level_top - v) * pixels_per_db);
}

void CtbActivitySpectrum::ComputeColumn(int32_t column) {
  // The channels of a column, the last one limited to the table.
  int64_t first = int64_t(floor(column * channels_per_pixel + 0.5));
  // Each column ends just before the next one begins, so no channel is counted twice or lost. At
  // 2.5 channels per pixel, column 3 covers channels 8 and 9 and column 4 starts at 10.
  int64_t last = int64_t(floor((column + 1) * channels_per_pixel + 0.5)) - 1;
  last = std::min<int64_t>(last, channel_count - 1);
  int32_t best = -1;
  for (int64_t i = std::max<int64_t>(0, first); i <= last; ++i)
    if (Qualifies(channels[i]) && (best < 0 || channels[i].level > channels[best].level)) best = int32_t(i);
  column_channels[column] = best < 0 ? -2 : best;
  // Tops are stored in 16 bits, so a far-off value is limited rather than wrapped round.
  column_tops[column] = int16_t(best < 0 ? 0 : std::clamp(BarTop(channels[best].level), -32768, 32767));
}

// Expects one weight per plot column; a negative weight marks a column under an exclusion band.
// Direct pixel writes ignore the clip region of the device context, so this mark is what keeps
// bars out of the bands.
void CtbActivitySpectrum::DrawChannelBars(const std::vector<int>& column_weights) {
  if (!composite_bits) return;
  LockChannels();
  if (!channels || channel_count <= 0) {
    UnlockChannels();
    return;
  }
  if (channel_layout_dirty || layout_pixels_per_hz != pixels_per_hz || cache_width != total_width)
    UpdateChannelLayout();
  GdiFlush();  // what GDI drew so far lies under the bars
  const int fw = FrameWidth(), stride = allocated_width;
  // COLORREF holds red in the low byte while the bitmap holds blue there, so the two are swapped:
  // RGB(255, 128, 0) becomes 0xFF8000.
  const uint32_t pixel = uint32_t(GetBValue(channel_bar_colour)) | uint32_t(GetGValue(channel_bar_colour)) << 8 |
                         uint32_t(GetRValue(channel_bar_colour)) << 16;
  // As a GDI line from top down to the plot's bottom, clipped to the plot: the bottom row is
  // not drawn.
  auto bar = [&](int x, int top) {
    const int column = x - plot.left;
    // This test also keeps the writes within the bitmap's width and the weights array, as a
    // three-pixel bar can reach one pixel past the plot.
    if (column < 0 || column >= plot_width || column_weights[size_t(column)] < 0) return;
    const int y0 = std::max(top, int(plot.top)), y1 = int(plot.bottom);
    // Plot coordinates start inside the frame, whereas the bitmap includes it, hence fw in both
    // directions.
    uint32_t* at = composite_bits + size_t(y0 + fw) * size_t(stride) + size_t(x + fw);
    for (int y = y0; y < y1; ++y, at += stride) *at = pixel;
  };
  const double low = LowEdge();
  if (pixels_per_channel >= 1) {
    const double left_hz = low + scroll_offset * hz_per_pixel;
    // First channel at or right of the left edge: 30 kHz past the first channel with a 12.5 kHz
    // step gives 2.4, so index 3. A window that starts before the grid begins at channel 0.
    int64_t index = int64_t(ceil((left_hz - first_channel_frequency) / channel_step));
    if (index < 0) index = 0;
    // Bars are three pixels wide once channels are at least five pixels apart, otherwise one.
    const int half = pixels_per_channel >= 5 ? 1 : 0;
    for (; index < channel_count; ++index) {
      const double x = plot.left + (index * channel_step + first_channel_frequency - low) * pixels_per_hz - scroll_offset;
      const int xi = int(x);
      if (xi >= plot.right) break;
      const ActivityChannel& c = channels[index];
      if (!Qualifies(c)) continue;
      const int top = BarTop(c.level);
      for (int dx = -half; dx <= half; ++dx) bar(xi + dx, top);
    }
  } else if (column_channels) {
    // Columns count from the first channel, not from the screen edge, so scrolling can reuse
    // cached results. With the first channel at offset 40 and a scroll of 100, drawing starts at
    // column 60, which lands on plot.left.
    int64_t c = std::max<int64_t>(0, int64_t(scroll_offset - first_channel_offset));
    const int64_t end = std::min<int64_t>(c + plot_width, column_count);
    for (; c < end; ++c) {
      if (column_channels[c] == -1) ComputeColumn(int32_t(c));
      if (column_channels[c] < 0) continue;
      bar(int(plot.left + c + first_channel_offset - scroll_offset), column_tops[c]);
    }
  }
  UnlockChannels();
}

// ---- the threshold and the exclusion bands ---------------------------------------------

int CtbActivitySpectrum::ThresholdY() const {
  // The small addend keeps a product that falls just short of a whole pixel from being floored to
  // the row above.
  return plot.top + int(floor((level_top - threshold) * pixels_per_db + 0.00001));
}

void CtbActivitySpectrum::DrawAxes(HDC g, HDC s) {
  CtbSpectrumDisplay::DrawAxes(g, s);
  if (!threshold_line_shown || !IsEnabled() || wait_animation_running) return;
  // Remembered for OverThresholdLine, so the mouse is tested against the line as last drawn.
  threshold_line_y = ThresholdY();
  HGDIOBJ old = SelectObject(g, GetStockObject(DC_PEN));
  SetDCPenColor(g, threshold_colour);
  DrawLine(g, plot.left, threshold_line_y, plot.right, threshold_line_y);
  SelectObject(g, old);
}

// Returns the union of the visible bands as a region the caller must delete, or null when
// exclusions are off. If weights are passed, the covered columns are set to -1 for
// DrawChannelBars.
HRGN CtbActivitySpectrum::DrawExclusionBands(HDC dc, std::vector<int>* column_weights) {
  if (!exclusions || !exclusions->IsEnabled()) return nullptr;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  HDC memory = CreateCompatibleDC(dc);
  // A grey tile 100 pixels wide is blended repeatedly along a band; a band of 250 pixels takes
  // pieces of 100, 100 and 50.
  HBITMAP grey = CreateCompatibleBitmap(dc, 100, std::max(1, plot_height));
  HGDIOBJ old = SelectObject(memory, grey);
  RECT all = {0, 0, 100, std::max(1, plot_height)};
  SetDCBrushColor(memory, kExclusionGrey);
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  POINT origin;
  GetViewportOrgEx(dc, &origin);
  exclusions->lock.AcquireShared();
  for (size_t k = exclusions->records.size(); k-- > 0;) {
    const ActivityExclusion* e = exclusions->records[k];
    if (!e->enabled) continue;
    int x1 = ClientXOfDataPixel(DataPixelOf(e->from)), x2 = ClientXOfDataPixel(DataPixelOf(e->to));
    if (x2 < plot.left || x1 >= plot.right) continue;
    x1 = std::max(x1, int(plot.left)), x2 = std::min(x2, int(plot.right));
    if (x2 <= x1) continue;
    // Clip regions use device coordinates, so the viewport origin is added to the logical ones.
    HRGN band = CreateRectRgn(x1 + origin.x, plot.top + origin.y, x2 + origin.x, plot.bottom + origin.y);
    CombineRgn(region, region, band, RGN_OR);
    DeleteObject(band);
    if (column_weights)
      for (int x = x1; x < x2; ++x) (*column_weights)[size_t(x - plot.left)] = -1;
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, kExclusionAlpha, 0};
    for (int x = x1; x < x2; x += 100) {
      const int w = std::min(100, x2 - x);
      AlphaBlend(dc, x, plot.top, w, plot_height, memory, 0, 0, w, plot_height, bf);
    }
  }
  exclusions->lock.ReleaseShared();
  SelectObject(memory, old);
  DeleteObject(grey);
  DeleteDC(memory);
  return region;
}

// The cursor, tuned line and markers are drawn before the clip is set, and the bands next, because
// their region then has to be cut out of the clip before the traces follow. Bars come last and
// cover the traces.
void CtbActivitySpectrum::DrawTraces(HDC dc) {
  DrawCursorReadout(dc);
  if (tuned_line_shown && tuned_line_valid) DrawTunedLine(dc);
  DrawMarkers(dc);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, plot.left, plot.top, plot.right, plot.bottom);
  std::vector<int> weights(static_cast<size_t>(plot_width), int(trace_opacity));
  if (exclusions_shown) {
    if (HRGN bands = DrawExclusionBands(dc, &weights)) {
      // Region coordinates are the device's: neither traces nor bars cover a band.
      ExtSelectClipRgn(dc, bands, RGN_DIFF);
      DeleteObject(bands);
    }
  }
  LockTraces();
  DrawAllTraces(dc, weights, {});
  // Released before DrawChannelBars takes the channel lock. Code that needs both takes the trace
  // lock first, as CreatePrintContent does, and the opposite order could deadlock.
  UnlockTraces();
  DrawChannelBars(weights);
  RestoreDC(dc, saved);
}

// ---- the cursor ------------------------------------------------------------------------

int64_t CtbActivitySpectrum::SnapFrequency(bool relative, int64_t frequency, bool keep) {
  return CtbSpectrumDataDisplay::SnapFrequency(relative, frequency, keep);
}

void CtbActivitySpectrum::UpdateCursorLevel() {
  LockChannels();
  if (channels && channel_count > 0 && channel_step > 0) {
    const double at = (double(int64_t(cursor_frequency)) - first_channel_frequency) / channel_step;
    // Rounds to the nearest channel: 60 kHz past the first one with a 25 kHz step gives 2.4, so
    // channel 2. The cursor moves onto it if it is included and has at least one hit.
    const int64_t index = int64_t(floor(at + 0.5));
    if (index >= 0 && index < channel_count) {
      const ActivityChannel& c = channels[index];
      if (c.included && c.hits >= 1) {
        cursor_frequency = c.frequency;
        cursor_position = DataPixelOf(cursor_frequency);
        cursor_level = c.level;
        level_readout_valid = true;
        UnlockChannels();
        return;
      }
    }
  }
  UnlockChannels();
  // Without such a channel the level comes from the base class, provided the last trace has data.
  // The channel lock has already been given up here.
  if (CtbSpectrumTrace* t = LastTrace(); t && t->has_data) CtbSpectrumDisplay::UpdateCursorLevel();
}

void CtbActivitySpectrum::UpdateCursorReadout(bool repaint) {
  // Snapping to an occupied channel when one lies under the cursor; otherwise the level
  // stays as it was, but the line still follows the mouse.
  LockChannels();
  if (channels && channel_count > 0 && channel_step > 0) {
    // The index is checked: a cursor beyond the grid has no channel.
    const int64_t index =
        int64_t(floor((double(int64_t(cursor_frequency)) - first_channel_frequency) / channel_step + 0.5));
    if (index >= 0 && index < channel_count && channels[index].included && channels[index].hits >= 1) {
      cursor_frequency = channels[index].frequency;
      cursor_position = DataPixelOf(cursor_frequency);
      cursor_level = channels[index].level;
      level_readout_valid = true;
    }
  }
  UnlockChannels();
  // With repaint false the view is just marked dirty, and the caller has to trigger the painting.
  data_dirty = true;
  if (repaint) Invalidate();
}

// ---- the threshold drag ----------------------------------------------------------------

bool CtbActivitySpectrum::OverThresholdLine(int x, int y) const {
  // Grabs the line on its own row and one row either side.
  return threshold_line_shown && x >= plot.left && x < plot.right && abs(y - threshold_line_y) < 2;
}

void CtbActivitySpectrum::OnLButtonDown(uint32_t keys, int x, int y) {
  const int px = x - FrameWidth(), py = y - FrameWidth();
  if (interactive && OverThresholdLine(px, py)) {
    dragging = 1;
    // The start values stay fixed during the drag, so moves are measured from them and rounding
    // does not add up.
    drag_start_y = py;
    drag_start_threshold = threshold;
    // Set just around the base handler, which still receives the press with the frame included in
    // its coordinates.
    interaction_suppressed = true;
    CtbSpectrumDisplay::OnLButtonDown(keys, x, y);
    interaction_suppressed = false;
    return;
  }
  CtbSpectrumDisplay::OnLButtonDown(keys, x, y);
}

void CtbActivitySpectrum::OnMouseMove(uint32_t keys, int x, int y) {
  const int px = x - FrameWidth(), py = y - FrameWidth();
  if (dragging) {
    // Moving up raises the threshold: from -90 dB at 0.5 dB per pixel, 7 pixels up give -86.5,
    // floored to -87.
    int32_t value = int32_t(floor((drag_start_y - py) * db_per_pixel + drag_start_threshold));
    value = std::clamp(value, level_floor, level_top);
    // The event gets a pointer, so a handler can replace the value before it is compared and
    // stored.
    ThresholdChangingEvent(this, &value);
    if (value != threshold) {
      threshold = value;
      // The line lives in the background layer.
      data_dirty = background_dirty = true;
      Invalidate();
    }
  }
  CtbSpectrumDisplay::OnMouseMove(keys, x, y);
  // Runs after the base handler so that the drag cursor is the last one set.
  if (interactive && OverThresholdLine(px, py)) {
    SetCursor(drag_cursor);
    ::SetCursor(drag_cursor);
  }
}

void CtbActivitySpectrum::OnLButtonUp(uint32_t keys, int x, int y) {
  // The threshold already holds its final value from the moves, so ending the drag just clears the
  // flags.
  dragging = 0;
  level_drag = 0;
  CtbSpectrumDataDisplay::OnLButtonUp(keys, x, y);
}

// ---- the saved image -------------------------------------------------------------------

int CtbActivitySpectrum::ImageColours(COLORREF* colours, int room) {
  // Fills at most room entries and returns how many were written. The band colour comes from the
  // same blend as in DrawImageBackground, so the listed colour matches the painted one.
  int n = 0;
  if (room > n) colours[n++] = BlendColor(kExclusionGrey, GetTextBackColor(), kExclusionAlpha);
  if (room > n) colours[n++] = channel_bar_colour;
  if (threshold_line_shown && room > n) colours[n++] = threshold_colour;
  return n;
}

void CtbActivitySpectrum::DrawImageBackground(HDC dc, const ImageGeometry& g) {
  if (!exclusions || !exclusions->IsEnabled()) return;
  // The blend is worked out once and painted opaque, so overlapping bands do not darken here as
  // they do on screen.
  const COLORREF band = BlendColor(kExclusionGrey, GetTextBackColor(), kExclusionAlpha);
  SetDCBrushColor(dc, band);
  exclusions->lock.AcquireShared();
  for (size_t k = exclusions->records.size(); k-- > 0;) {
    const ActivityExclusion* e = exclusions->records[k];
    if (!e->enabled) continue;
    int x1 = int((double(e->from) - g.start) * g.pixels_per_hz + g.left);
    int x2 = int((double(e->to) - g.start) * g.pixels_per_hz + g.left);
    if (x2 < g.left || x1 >= g.right) continue;
    x1 = std::max(x1, g.left), x2 = std::min(x2, g.right);
    RECT r = {x1, g.top, x2, g.bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }
  exclusions->lock.ReleaseShared();
}

void CtbActivitySpectrum::DrawImageOverMarkers(HDC dc, const ImageGeometry& g) {
  if (!threshold_line_shown) return;
  // Same rounding as ThresholdY, with the picture's own top and scale.
  const int y = int(floor(g.top + (level_top - threshold) * g.pixels_per_db + 0.00001));
  SetDCPenColor(dc, threshold_colour);
  DrawLine(dc, g.left, y, g.right, y);
}

void CtbActivitySpectrum::DrawImageOverTraces(HDC dc, const ImageGeometry& g) {
  LockChannels();
  if (channels && channel_count > 0) {
    // The spacing in pixels, made odd and limited to 1 to 3: a spacing of 4 gives 3, 2 gives 1,
    // and 0 becomes -1 and then 1.
    int width = int(floor(channel_step * g.pixels_per_hz + 0.5));
    if (width % 2 == 0) --width;
    width = std::clamp(width, 1, 3);
    LOGBRUSH lb = {BS_SOLID, channel_bar_colour, 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, DWORD(width), &lb, 0, nullptr);
    HGDIOBJ old = SelectObject(dc, pen);
    for (int32_t i = 0; i < channel_count; ++i) {
      const ActivityChannel& c = channels[i];
      const int x = int(floor((i * channel_step + first_channel_frequency - g.start) * g.pixels_per_hz + g.left + 0.5));
      if (x < g.left) continue;
      // Positions rise with the index, so no later channel can fall inside the plot.
      if (x >= g.right) break;
      if (!c.active) continue;  // the exported picture shows excluded channels too
      const double level = isnan(c.level) ? -10000.0 : std::clamp(double(c.level), -10000.0, 10000.0);
      const int y = int(floor(g.bottom - (level - level_floor) * g.pixels_per_db + 0.5));
      DrawLine(dc, x, y, x, g.bottom);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  UnlockChannels();
}
