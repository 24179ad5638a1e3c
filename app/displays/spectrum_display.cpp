/*
 * Turns arrays of spectrum levels into pixel geometry and keeps that geometry in step with zoom,
 * scrolling, bandwidth and window size. New levels are copied into a trace under the trace lock,
 * and a posted message makes the window thread convert the stored data and paint it. View changes
 * recompute the scale first, then the scroll offset, then the marks, selections and trace points
 * that depend on both. Separate dirty flags for background and data record what the next paint has
 * to redraw. Cursor, marker and peak readouts use the per-column peaks when several bins share a
 * pixel, and the raw bins otherwise.
 */
#include "displays/spectrum_display.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <xmmintrin.h>

#include "displays/band_selection.h"
#include "displays/display_post.h"
#include "displays/spectrum_print_source.h"
#include "src/myScrollBar.h"

namespace {

// Levels as the geometry may use them: NaN is the lowest, and nothing leaves a range whose
// pixels still fit an int.
double sane_level(float v) {
  // Written as a negated comparison so that NaN, which fails every ordered comparison, takes this
  // branch too.
  if (!(v > -10000.0f)) return -10000.0;
  if (v > 10000.0f) return 10000.0;
  return double(v);
}

// Floor rounds the same way on both sides of zero: -1.2 becomes floor(-0.7) = -1, where a plain
// cast of -0.7 would give 0.
int round_to_int(double v) { return int(floor(v + 0.5)); }

}  // namespace

void LevelRange(const float* v, int n, float* lowest, float* highest) {
  // NaN counts as the lowest level: maxps hands back its second operand for a NaN.
  const __m128 low_limit = _mm_set1_ps(-10000.0f), high_limit = _mm_set1_ps(10000.0f);
  // The limits start swapped so that the first value replaces both. With n = 0 they stay swapped,
  // and the caller gets 10000 as lowest and -10000 as highest.
  __m128 lo = high_limit, hi = low_limit;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // The samples must be the first operand of the inner max; with the operands exchanged a NaN
    // would pass through into both results.
    const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v + i), low_limit), high_limit);
    lo = _mm_min_ps(lo, x);
    hi = _mm_max_ps(hi, x);
  }
  float l[4], h[4];
  _mm_storeu_ps(l, lo);
  _mm_storeu_ps(h, hi);
  float a = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
  float b = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
  // Up to three values remain after the groups of four. They get the same limits in scalar form,
  // so a level is treated alike wherever it stands in the array.
  for (; i < n; ++i) {
    float x = v[i];
    if (!(x >= -10000.0f)) x = -10000.0f;
    if (x > 10000.0f) x = 10000.0f;
    a = std::min(a, x), b = std::max(b, x);
  }
  *lowest = a, *highest = b;
}

// ---- traces ----------------------------------------------------------------------------

CtbSpectrumTrace::CtbSpectrumTrace(CtbSpectrumDisplay* owner) : display(owner) {
  AllocateGeometry(owner ? owner->plot_width : 2);
}

// The peaks, points and polyline counts all lie inside geometry_block, so one free releases the
// three of them.
CtbSpectrumTrace::~CtbSpectrumTrace() {
  free(values);
  free(geometry_block);
}

// Carves three arrays out of a single block. If the allocation fails, the old block and its
// pointers stay as they were, because realloc leaves the original alone. Success discards the old
// geometry, so it has to be computed again before it is drawn.
bool CtbSpectrumTrace::AllocateGeometry(int32_t columns) {
  if (columns < 2) columns = 2;
  // Three columns need 6 bytes of peaks; rounded up to the 4-byte alignment of POINT, the points
  // then begin at byte 8.
  const size_t peaks = size_t(columns) * sizeof(int16_t);
  // Must match the capacity used by UpdateGeometry's one-line branch. The bar branch needs only
  // two points per column.
  const size_t point_count = 4 * size_t(columns) + 128;
  const size_t count_count = 2 * size_t(columns) + 64;
  // Points stay aligned behind the peaks.
  const size_t points_at = (peaks + alignof(POINT) - 1) / alignof(POINT) * alignof(POINT);
  const size_t counts_at = points_at + point_count * sizeof(POINT);
  void* block = realloc(geometry_block, counts_at + count_count * sizeof(DWORD));
  if (!block) return false;
  geometry_block = block;
  geometry_columns = columns;
  // realloc may have moved the block, so the three pointers are derived again each time.
  column_peaks = static_cast<int16_t*>(block);
  points = reinterpret_cast<POINT*>(static_cast<char*>(block) + points_at);
  polyline_counts = reinterpret_cast<DWORD*>(static_cast<char*>(block) + counts_at);
  polyline_count = 0;
  geometry_valid = false;
  return true;
}

// Copies the caller's levels, so the buffer can be reused on return. The lock is held throughout
// because the window thread reads values and count while it builds geometry.
void CtbSpectrumTrace::SetData(const float* data, int32_t value_count) {
  if (!data || value_count <= 0) return;  // an empty spectrum would divide by its count
  display->LockTraces();
  // Memory is touched only when the number of bins changes. If growing fails, the previous
  // spectrum stays in place and the new one is dropped.
  if (value_count != count) {
    float* grown = static_cast<float*>(realloc(values, size_t(value_count) * sizeof(float)));
    if (!grown) {
      display->UnlockTraces();
      return;
    }
    values = grown;
    count = value_count;
    // The scales are per bin, so a different bin count makes them stale.
    scales_valid = false;
  }
  memcpy(values, data, size_t(value_count) * sizeof(float));
  // Read before has_data is set: it decides whether the message is posted unconditionally and
  // whether its wparam asks for the background as well.
  const bool had_data = has_data;
  new_data = true;
  has_data = true;
  // A hidden display takes its data at the show; one off the screen looks again now and
  // then. The first data after a clear always posts: it carries the background's redraw.
  const bool shown = display->window_visible || display->popup;
  // At most one ordinary message is outstanding. Data arriving while it is queued overwrites the
  // values, and the one frame then shows the newest spectrum.
  if (!had_data || (!display->repaint_pending && shown && display->PostsFrame())) {
    // The pending flag is raised only if the post succeeds; otherwise the next SetData would wait
    // for a message that never comes.
    if (display->window &&
        PostDisplayMessage(display->window, kMsgNewData, had_data ? 1 : 0, 0))
      display->repaint_pending = true;
  }
  display->UnlockTraces();
}

// Geometry is built for hidden traces as well, so showing one again needs only a repaint and no
// recalculation.
void CtbSpectrumTrace::SetVisible(bool on) {
  if (on == visible) return;
  visible = on;
  display->data_dirty = true;
  display->Invalidate();
}

// Drops the spectrum but keeps its buffer. Since has_data is now false, the next SetData counts as
// the first one and posts with wparam 0. A repaint is requested only if there was geometry to
// remove.
void CtbSpectrumTrace::Clear() {
  if (geometry_valid) {
    display->data_dirty = true;
    display->Invalidate();
  }
  geometry_valid = false;
  has_data = false;
  scales_valid = false;
  if (display->LastTrace() == this) display->level_readout_valid = false;
}

// Rebuilds points from the stored levels and returns true if what is drawn may have changed,
// including when a drawn trace has become empty. It takes no lock itself; UpdateTraceGeometry
// holds it around the call. Without forced, only unread data is processed.
bool CtbSpectrumTrace::UpdateGeometry(bool forced) {
  if (!has_data || (!new_data && !forced)) return false;
  new_data = false;
  CtbSpectrumDisplay& d = *display;
  // The block only grows here: a narrower plot keeps the larger arrays.
  if (geometry_columns < d.plot_width && !AllocateGeometry(d.plot_width)) return false;
  if (!scales_valid || forced) {
    hz_per_bin = double(d.sample_rate) / count;
    bins_per_hz = double(count) / double(d.sample_rate);
    // Dividing by span_ratio gives the width the whole sample rate would take at this zoom. With
    // 801 total pixels, ratio 1 and 4096 bins this is 800 / 4096, about 0.2 pixels per bin; with
    // ratio 0.5 it is 1601 / 4096, about 0.39.
    pixels_per_bin = (double(d.total_width) / d.span_ratio - 1) / count;
    bins_per_pixel = pixels_per_bin > 0 ? 1 / pixels_per_bin : 0;
    scales_valid = true;
  }
  const double h = d.hz_per_pixel;
  // Distance in Hz from the first bin to the left edge of the plot. The first bin is rounded down
  // and the last one up, so bins partly in view at either edge are included: edges at bins 2.5 and
  // 7.1 give 2 and 8.
  const double dz = h * d.scroll_offset + d.span_offset;
  const int64_t first = std::max<int64_t>(0, int64_t(bins_per_hz * dz));
  const int64_t last = std::min<int64_t>(count - 1, int64_t(ceil((double(d.plot_width - 1) * h + dz) * bins_per_hz)));
  const bool was_valid = geometry_valid;
  if (first >= last) {
    geometry_valid = false;
    polyline_count = 0;
    return was_valid;
  }
  const double top = d.plot.top, height = d.plot_height, ppdb = d.pixels_per_db, floor_db = d.level_floor;
  if (pixels_per_bin < 1) {
    // Several bins per column: one vertical segment per column with its peak. The scale
    // falls as the level rises, so a column's ends come from its strongest and weakest bin.
    // Which bins end a column depends only on the view: the walk runs when that changes.
    if (first != walk_first || last != walk_last || d.plot_width != walk_width || d.plot.left != walk_left) {
      // An integer error term spreads the bins evenly without accumulating fractions. For bins 0
      // to 10 and five columns, n = 10, step = 4 and e starts at 5; it drops below zero at bins 1,
      // 3, 6 and 8, and the last bin is added after the loop, giving ends 1, 3, 6, 8, 10.
      column_ends.clear();
      const int64_t n = last - first, step = d.plot_width - 1;
      int64_t e = n / 2;
      for (int64_t bin = first; bin <= last && int(column_ends.size()) < d.plot_width; ++bin) {
        e -= step;
        if (e < 0) {
          e += n;
          column_ends.push_back(int32_t(bin));
        }
      }
      if (int(column_ends.size()) < d.plot_width) column_ends.push_back(int32_t(last));
      walk_first = first, walk_last = last, walk_width = d.plot_width, walk_left = d.plot.left;
    }
    // Folds the constant part of the level-to-y formula. With top 10, height 200, 2 pixels per dB
    // and floor -120, base is -30, and a level of -50 lands at y = 70, which is 140 pixels above
    // the bottom at 210.
    const double base = top + height + ppdb * floor_db;
    int64_t start = first;
    const int columns = int(column_ends.size());
    for (int c = 0; c < columns; ++c) {
      const int64_t end = column_ends[size_t(c)];
      float strongest, weakest;
      // The range includes both end bins. Since neighbouring columns share one bin, their level
      // ranges touch and the trace shows no vertical gaps.
      LevelRange(values + start, int(end - start + 1), &weakest, &strongest);
      const int x = d.plot.left + c;
      POINT* p = points + 2 * c;
      p[0] = {x, round_to_int(base - ppdb * strongest)};
      // The extra pixel keeps a column whose strongest and weakest bins are equal from collapsing
      // to a single point.
      p[1] = {x, round_to_int(base - ppdb * weakest) + 1};
      polyline_counts[c] = 2;
      // Filled in this branch only, so readers must check pixels_per_bin < 1 and geometry_valid
      // before using the peaks.
      column_peaks[c] = int16_t(std::clamp(round_to_int(strongest), -32768, 32767));
      start = end;  // the bin that ends a column also starts the next
    }
    polyline_count = columns;
  } else {
    const double ppb = pixels_per_bin;
    // The first bin may lie left of the plot. The small addition keeps a position meant to be a
    // whole pixel, but computed as 99.9999999, from being cut to 99.
    double xa = double(first) * ppb - d.scroll_offset + d.plot.left - d.pixels_per_hz * d.span_offset + 1e-5;
    int n = 0;
    const int capacity = 4 * geometry_columns + 128;
    for (int64_t bin = first; bin <= last && n < capacity; ++bin, xa += ppb) {
      const double v = sane_level(values[bin]);
      points[n++] = {int(xa), int(height - (v - floor_db) * ppdb + top)};
    }
    // Here all the bins form one connected line, unlike the separate two-point segments above.
    polyline_counts[0] = DWORD(n);
    polyline_count = 1;
  }
  geometry_valid = true;
  return true;
}

// ---- the display -----------------------------------------------------------------------

CtbSpectrumDisplay::CtbSpectrumDisplay(HWND parent, int width, int height)
    : CtbSpectrumDataDisplay(parent, width, height, "__SPECTRUM__") {
  // The lock must exist before anything below can take it.
  InitializeCriticalSection(&trace_lock);
  window_visible = window && IsWindowVisible(window);
  cursor_tracking = true;
  // The base setters are called directly, because this class's own versions would also invalidate
  // the plot.
  TmyComponent::SetTextBackColor(0x100000);
  TmyComponent::SetTextColor(0xE0A0A0);
  TmyComponent::SetDisabledTextColor(0x803030);
  if (window) {
    scroll_bar = new TmyScrollBar(window, false, width, kScrollBarHeight, 0);
    scroll_bar->SetVisible(false);
    scroll_bar->SetTextBackColor(0x100000);
    scroll_bar->line_step = 1000;  // one pixel, in thousandths
    scroll_bar->ScrollEvent.Bind<&CtbSpectrumDisplay::OnScrollBar>(this);
  }
  // UpdateScale divides by plot_width, so it follows the layout.
  Layout();
  UpdateScale();
}

// Timers stop first so that no tick is left to run against deleted traces, and the lock goes last.
CtbSpectrumDisplay::~CtbSpectrumDisplay() {
  UnlinkScheme();
  if (window) {
    KillTimer(window, kTimerWaitAnimation);
    KillTimer(window, kTimerZoomAnimation);
  }
  for (CtbSpectrumTrace* t : traces) delete t;
  traces.clear();
  DeleteBitmaps();
  DeleteCriticalSection(&trace_lock);
}

// The display takes ownership: its destructor deletes the traces in this list.
void CtbSpectrumDisplay::AddTrace(CtbSpectrumTrace* trace) {
  LockTraces();
  traces.push_back(trace);
  UnlockTraces();
}

// The right limit comes before zero on purpose. If the spectrum is narrower than the plot, say 400
// pixels in 500, the limit is -100 and the second test brings the offset back to 0.
void CtbSpectrumDisplay::LimitScroll() {
  const double limit = double(total_width - plot_width);
  if (scroll_offset > limit) scroll_offset = limit;
  if (scroll_offset < 0) scroll_offset = 0;
}

// Rejects a zero rate and a negative or NaN offset, and fits the rest into range: rate 48000 with
// span 60000 and offset 100 becomes span 48000 and offset 0. Values equal to the current ones
// return true without clearing the traces.
bool CtbSpectrumDisplay::SetBandwidth(uint32_t rate, double offset, uint32_t span_hz) {
  if (rate == 0 || !(offset >= 0)) return false;
  if (span_hz > rate) span_hz = rate;
  if (span_hz == 0) span_hz = 1;
  if (offset > double(rate - span_hz)) offset = double(rate - span_hz);
  if (rate == sample_rate && offset == span_offset && span_hz == span) return true;
  if (window) KillTimer(window, kTimerZoomAnimation);
  LockTraces();
  ClearTraces();
  // How far the plot's middle lies from the span's middle, in Hz. It has to be taken with the old
  // scale; once UpdateScale has run, the same distance is turned back into a scroll offset so the
  // view keeps its place.
  const double centre = (double(plot_width - 1) / 2 + scroll_offset) * hz_per_pixel - double(span) / 2;
  sample_rate = rate;
  span_offset = offset;
  span = span_hz;
  offset_ratio = rate > 1 ? offset / double(rate - 1) : 0;
  span_ratio = double(span_hz) / double(rate);
  UpdateScale();
  scroll_offset = (double(span) / 2 + centre) * pixels_per_hz - double(plot_width - 1) / 2;
  LimitScroll();
  UpdateSelectionPositions();
  UpdateTraceGeometry(true, false);
  ClampCursorToView(true, true);
  UnlockTraces();
  data_dirty = background_dirty = true;
  Invalidate();
  return true;
}

void CtbSpectrumDisplay::SetCenterFrequency(uint64_t hz) {
  if (hz == center_frequency) return;
  // The handler gets a pointer and may change the frequency. The comparison is repeated because it
  // can refuse the move by writing the current value back.
  CenterChangingEvent(this, &hz);
  if (hz == center_frequency) return;
  center_frequency = hz;
  ClampCursorToView(true, true);
  UpdateSelectionPositions();
  UpdateMarkerPixels();
  data_dirty = background_dirty = true;
  Invalidate();
  CenterChangedEvent(this);
}

void CtbSpectrumDisplay::PlaceScrollBar() {
  if (!scroll_bar) return;
  RECT r;
  GetClientRect(&r);
  scroll_bar->SetBounds(r.left + 1, r.bottom - 1 - kScrollBarHeight, r.right - r.left - 2, kScrollBarHeight);
}

void CtbSpectrumDisplay::SetScrollBarShown(bool shown) {
  // Stored even when no scroll bar exists, since the zoom code compares against it to decide
  // whether a new layout is due.
  scroll_bar_visible = shown;
  if (!scroll_bar) return;
  if (shown) PlaceScrollBar();
  scroll_bar->SetVisible(shown);
}

// Range and position are in thousandths of a pixel. The handler is detached meanwhile: an offset
// of 12.3456 is stored as 12345, and OnScrollBar would read that back as 12.345, see a change and
// overwrite the exact offset.
void CtbSpectrumDisplay::UpdateScrollBarRange() {
  if (!scroll_bar || !scroll_bar_visible) return;
  auto saved = scroll_bar->ScrollEvent;
  scroll_bar->ScrollEvent.Clear();
  scroll_bar->SetRange(0, total_width * 1000, int64_t(plot_width) * 1000, int64_t(scroll_offset * 1000));
  scroll_bar->SetPosition(int64_t(scroll_offset * 1000));
  scroll_bar->ScrollEvent = saved;
}

void CtbSpectrumDisplay::SetZoom(double z) {
  if (!isfinite(z)) return;
  if (z < 1) z = 1;
  if (z == zoom_target) return;
  // The target is compared again after the limit, so asking for 500 while already at 200 does
  // nothing.
  if (z > 200) z = 200;
  if (z == zoom_target) return;
  if (zoom_animation) {
    // A fifth of the way from the old target to the new one, but at least 0.1. Going from 1 to 3
    // gives steps of 0.4, the first applied at once and the others by the timer; going from 1 to
    // 1.2 takes two steps of 0.1.
    double step = (z - zoom_target) * 0.2;
    if (fabs(step) < 0.1) step = step < 0 ? -0.1 : 0.1;
    zoom_step = step;
    zoom_target = z;
    zoom += step;
    if ((step > 0 && zoom >= zoom_target) || (step < 0 && zoom <= zoom_target)) zoom = zoom_target;
    SetTimer(kTimerZoomAnimation, 20);
  } else {
    zoom = zoom_target = z;
  }
  const bool shown = zoom > 1;
  const bool changed = shown != scroll_bar_visible;
  SetScrollBarShown(shown);
  ApplyZoom(changed, true);
  // Listeners receive the final zoom, even while the animation is still on its way there.
  ZoomChangedEvent(this, zoom_target);
}

// Changes the scale while holding the frequency in the middle of the plot. That centre must be
// read before the layout and UpdateScale replace the values it is computed from, and the scroll
// offset must be settled before cursor, selections, geometry and markers use it.
void CtbSpectrumDisplay::ApplyZoom(bool relayout, bool repaint) {
  const double centre = (double(plot_width - 1) / 2 + scroll_offset) * hz_per_pixel;
  if (relayout) {
    Layout();
    background_dirty = true;
  }
  UpdateScale();
  scroll_offset = centre * pixels_per_hz - double(plot_width - 1) / 2;
  LimitScroll();
  UpdateScrollBarRange();
  ClampCursorToView(false, true);
  UpdateSelectionPositions();
  // A hidden display skips this work; SetVisible forces it when the window is shown.
  if (window_visible || popup) UpdateTraceGeometry(true, false);
  data_dirty = true;
  if (repaint) Invalidate();
  UpdateMarkerPixels();
}

void CtbSpectrumDisplay::SetZoomView(double start, double z) {
  // A zoom that is not a positive number would divide by zero or poison every pixel.
  if (!isfinite(z) || z <= 0 || !isfinite(start)) return;
  const double previous = zoom_target;
  // Setting both values lets a zoom timer that is still running end on its next tick without
  // moving the view. Unlike SetZoom, this accepts factors below 1 and above 200.
  zoom = zoom_target = z;
  const bool shown = z > 1;
  if (shown != scroll_bar_visible) {
    SetScrollBarShown(shown);
    Layout();
    background_dirty = true;
  }
  UpdateScale();
  scroll_offset = start * pixels_per_hz;
  UpdateScrollBarRange();
  ClampCursorToView(false, true);
  UpdateSelectionPositions();
  if (window_visible || popup) UpdateTraceGeometry(true, false);
  data_dirty = true;
  UpdateMarkerPixels();
  if (z != previous) ZoomChangedEvent(this, zoom_target);
}

void CtbSpectrumDisplay::OnScrollBar(TmyControl*) {
  if (!scroll_bar_visible) return;
  const double offset = double(scroll_bar->position) * 0.001;
  if (offset == scroll_offset) return;
  scroll_offset = offset;
  ScrollChanged();
}

void CtbSpectrumDisplay::UpdateScale() {
  total_width = int64_t(zoom * plot_width + 0.5);
  // At least two pixels, so that the divisions by total_width - 1 below stay finite.
  if (total_width < 2) total_width = 2;
  // The zoom after rounding to whole pixels: 1.5 on a 333-pixel plot gives 500 pixels and so about
  // 1.5015.
  effective_zoom = double(total_width) / plot_width;
  pixels_per_hz = double(total_width - 1) / double(span);
  hz_per_pixel = double(span) / double(total_width - 1);
  // The Hz covered by 95 pixels, the least distance between major lines. At 100 Hz per pixel this
  // is 9500, so decade is 1000 and q is 9.5, which picks a major step of 10000 and a minor step of
  // 2000.
  const double r = hz_per_pixel * 95;
  int64_t decade = 1;  // 10^trunc(log10 r), at least 1
  while (double(decade) * 10 <= r) decade *= 10;
  const double q = r / double(decade);
  if (q > 5) {
    major_step = 10 * decade, minor_step = 2 * decade;
  } else if (q > 2) {
    major_step = 5 * decade, minor_step = decade;
  } else {
    major_step = 2 * decade, minor_step = decade;
  }
  data_dirty = background_dirty = true;
  UpdateMarkerPixels();
}

// Only the flags are reset; the sample buffers stay allocated. The next data for each trace
// therefore counts as its first and brings the background's redraw with it.
void CtbSpectrumDisplay::ClearTraces() {
  LockTraces();
  for (CtbSpectrumTrace* t : traces) {
    t->has_data = false;
    t->geometry_valid = false;
    t->scales_valid = false;
  }
  level_readout_valid = false;
  for (int i = 0; i < marker_count; ++i) markers[i].level_valid = false;
  UnlockTraces();
  data_dirty = true;
  Invalidate();
}

void CtbSpectrumDisplay::SendTraceToBack(CtbSpectrumTrace* trace) {
  LockTraces();
  auto it = std::find(traces.begin(), traces.end(), trace);
  const bool moved = traces.size() >= 2 && it != traces.end();
  if (moved) {
    traces.erase(it);
    traces.insert(traces.begin(), trace);
  }
  UnlockTraces();
  if (!moved) return;
  data_dirty = true;
  Invalidate();
}

namespace {
// The window is tested because PeekMessage with a null handle would take messages from any window
// of the thread. Callers must clear repaint_pending afterwards, or SetData would go on relying on
// a message that has been removed.
void drop_queued_new_data(HWND window) {
  MSG m;
  while (window && PeekMessageA(&m, window, kMsgNewData, kMsgNewData, PM_REMOVE)) {
  }
}
}  // namespace

// Shows progress in nine steps over the period, in milliseconds. A disabled display or a period
// below 150 stops a running animation instead.
void CtbSpectrumDisplay::SetWaitAnimation(uint32_t period, uint32_t elapsed) {
  if (IsEnabled() && period >= 150) {
    drop_queued_new_data(window);
    LockTraces();
    repaint_pending = false;
    UnlockTraces();
    // A wait that began before the window was made shows the dots it has reached.
    wait_step = int32_t(std::min<uint64_t>(9, uint64_t(elapsed) * 9 / period));
    wait_animation_running = true;
    data_dirty = background_dirty = true;
    // With period 900 and elapsed 250, the step starts at 2 and advances every 100 ms. A wait
    // already at 9 is complete and needs no timer.
    if (wait_step < 9) SetTimer(kTimerWaitAnimation, period / 9);
    ClearTraces();
    Invalidate();
    return;
  }
  if (window) KillTimer(window, kTimerWaitAnimation);
  if (wait_animation_running) {
    wait_animation_running = false;
    data_dirty = background_dirty = true;
    Invalidate();
  }
}

void CtbSpectrumDisplay::SetMessageText(const char* text) {
  if (text && *text) {
    if (IsEnabled()) {
      drop_queued_new_data(window);
      LockTraces();
      repaint_pending = false;
      UnlockTraces();
    }
    strncpy(message_text, text, sizeof message_text - 1);
    // strncpy writes no terminator when the text fills the buffer.
    message_text[sizeof message_text - 1] = 0;
  } else {
    message_text[0] = 0;
  }
  data_dirty = background_dirty = true;
  ClearTraces();
  Invalidate();
}

// Forced is for view changes, which move every point even without new data. The invalidation waits
// until the lock is released and is skipped if no trace changed.
void CtbSpectrumDisplay::UpdateTraceGeometry(bool forced, bool repaint) {
  bool changed = false;
  LockTraces();
  for (CtbSpectrumTrace* t : traces)
    if (t->has_data && (t->new_data || forced)) changed |= t->UpdateGeometry(forced);
  UnlockTraces();
  if (!changed) return;
  data_dirty = true;
  if (repaint && IsEnabled()) InvalidateInside();
}

// The caller holds the lock and has checked that the last trace exists and has data. The result is
// a whole-dB column peak when bins share pixels, and otherwise the value of the nearest bin.
void CtbSpectrumDisplay::UpdateCursorLevel() {
  CtbSpectrumTrace* t = LastTrace();
  if (t->pixels_per_bin < 1 && t->geometry_valid) {
    int column = int(cursor_position - scroll_offset + 0.5);
    column = std::clamp(column, 0, plot_width - 1);
    cursor_level = t->column_peaks[column];
  } else {
    if (!t->scales_valid) return;
    // The cursor counts zoomed pixels from the start of the span, and count * offset_ratio adds
    // the bins before it. At position 100 with 0.5 bins per pixel, 1000 bins and a ratio of 0.25,
    // this gives bin 300.
    int64_t bin = int64_t(cursor_position * t->bins_per_pixel + t->count * offset_ratio + 0.5);
    bin = std::clamp<int64_t>(bin, 0, t->count - 1);
    cursor_level = t->values[bin];
  }
  level_readout_valid = true;
}

void CtbSpectrumDisplay::UpdateCursorReadout(bool repaint) {
  data_dirty = true;
  LockTraces();
  CtbSpectrumTrace* t = LastTrace();
  if (cursor_line_shown && t && t->has_data) UpdateCursorLevel();
  UnlockTraces();
  if (repaint) InvalidateInside();
}

void CtbSpectrumDisplay::UpdateMarkerLevels() {
  LockTraces();
  CtbSpectrumTrace* t = LastTrace();
  const bool data = t && t->has_data && t->scales_valid;
  for (int i = 0; i < marker_count; ++i) {
    MarkerRecord& m = markers[i];
    // Cleared first, so a marker outside the plot or without data reports no level rather than an
    // old one.
    m.level_valid = false;
    if (!data) continue;
    if (t->pixels_per_bin < 1) {
      const int column = m.x - plot.left;
      if (t->geometry_valid && column >= 0 && column < plot_width) {
        m.level = t->column_peaks[column];
        m.level_valid = true;
      }
    } else {
      // A marker's x is a position on screen, so the scroll offset is added and the plot's left
      // edge removed before scaling to bins.
      const int64_t bin =
          int64_t((double(m.x) + scroll_offset - plot.left) * t->bins_per_pixel + t->count * offset_ratio + 0.5);
      if (bin >= 0 && bin < t->count) {
        m.level = int16_t(std::clamp(floor(sane_level(t->values[bin])), -32768.0, 32767.0));
        m.level_valid = true;
      }
    }
  }
  UnlockTraces();
}

// Finds the strongest level within ten pixels on either side, and on a tie the lowest frequency.
// It fails without data or for an x outside the plot, leaving the output untouched; a result at or
// below zero is reported as 0.
bool CtbSpectrumDisplay::FindNearestPeak(int x, uint64_t* frequency) {
  LockTraces();
  CtbSpectrumTrace* t = LastTrace();
  const int c = x - plot.left;
  if (!t || !t->has_data || !t->scales_valid || c < 0 || c >= plot_width) {
    UnlockTraces();
    return false;
  }
  const int lo = std::max(0, c - 10), hi = std::min(c + 10, plot_width - 1);
  double f;
  if (t->pixels_per_bin < 1 && t->geometry_valid) {
    int best = lo;
    for (int k = lo + 1; k <= hi; ++k)
      if (t->column_peaks[k] > t->column_peaks[best]) best = k;
    // A column peak does not tell which bin caused it, so the middle of the column is reported.
    // The other branch can name the bin itself.
    f = LowEdge() + (best + scroll_offset) * hz_per_pixel + hz_per_pixel / 2 + 1e-10;
  } else {
    auto bin_of = [&](int column) {
      return std::clamp<int64_t>(int64_t((column + scroll_offset) * t->bins_per_pixel + t->count * offset_ratio + 0.5),
                                 0, t->count - 1);
    };
    const int64_t b0 = bin_of(lo), b1 = bin_of(hi);
    int64_t best = b0;
    for (int64_t b = b0 + 1; b <= b1; ++b)
      if (t->values[b] > t->values[best]) best = b;
    f = LowEdge() + (double(best) - t->count * offset_ratio) * t->hz_per_bin + 1e-10;
  }
  UnlockTraces();
  *frequency = f <= 0 ? 0 : uint64_t(f);
  return true;
}

void CtbSpectrumDisplay::NotifyTune(int64_t* offset, uint64_t* frequency) {
  // The base class receives both values by pointer, so the frequency is stored only after it
  // returns.
  CtbSpectrumDataDisplay::NotifyTune(offset, frequency);
  tuned_frequency = *frequency;
  tuned_line_valid = true;
  if (tuned_line_shown) InvalidateData();
}

void CtbSpectrumDisplay::InvalidatePlot() {
  data_dirty = background_dirty = true;
  Invalidate();
}

void CtbSpectrumDisplay::InvalidateData() {
  data_dirty = true;
  InvalidateInside();
}

void CtbSpectrumDisplay::MarkDirty() { data_dirty = true; }

void CtbSpectrumDisplay::OnEnableStateChanged() { InvalidatePlot(); }

// Follows a change of scroll_offset by the caller. The scroll bar's handler is detached for the
// same reason as in UpdateScrollBarRange.
void CtbSpectrumDisplay::ScrollChanged() {
  UpdateMarkerPixels();
  ClampCursorToView(true, true);
  UpdateSelectionPositions();
  UpdateTraceGeometry(true, true);
  data_dirty = background_dirty = true;
  Invalidate();
  if (scroll_bar) {
    auto saved = scroll_bar->ScrollEvent;
    scroll_bar->ScrollEvent.Clear();
    scroll_bar->SetPosition(int64_t(scroll_offset * 1000));
    scroll_bar->ScrollEvent = saved;
  }
}

// ---- appearance, state, size -----------------------------------------------------------

void CtbSpectrumDisplay::SetTextBackColor(COLORREF colour) {
  if (colour == GetTextBackColor()) return;
  TmyComponent::SetTextBackColor(colour);
  if (scroll_bar) scroll_bar->SetTextBackColor(colour);
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetTextColor(COLORREF colour) {
  if (colour == GetTextColor()) return;
  TmyComponent::SetTextColor(colour);
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetDisabledTextColor(COLORREF colour) {
  if (colour == GetDisabledTextColor()) return;
  TmyComponent::SetDisabledTextColor(colour);
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetBackColor(COLORREF colour) {
  if (colour == GetBackColor()) return;
  TmyComponent::SetBackColor(colour);
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetFont(HFONT value) {
  TmyComponent::SetFont(value);
  // The layout comes first because the scale, selection positions and trace points all depend on
  // the plot's size.
  Layout();
  UpdateScale();
  UpdateSelectionPositions();
  UpdateTraceGeometry(true, false);
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetEnabled(bool enabled) {
  TmyComponent::SetEnabled(enabled);
  if (!enabled) {
    // Disabling ends a wait for good; enabling the display again does not restart it.
    if (wait_animation_running) {
      if (window) KillTimer(window, kTimerWaitAnimation);
      wait_animation_running = false;
    }
    background_dirty = true;
  }
  InvalidatePlot();
}

void CtbSpectrumDisplay::SetVisible(bool visible) {
  // Under the lock: a data thread that saw the display hidden left no message, and the
  // show below takes what it stored.
  LockTraces();
  // Must be set before ApplyZoom, which builds the trace geometry only for a visible display or a
  // popup.
  window_visible = visible;
  UnlockTraces();
  if (visible) {
    background_dirty = true;
    ApplyZoom(true, true);
  }
  CtbSpectrumDataDisplay::SetVisible(visible);
  if (!visible) DeleteBitmaps();
}

void CtbSpectrumDisplay::OnSize() {
  CtbSpectrumDataDisplay::OnSize();
  PlaceScrollBar();
  data_dirty = background_dirty = true;
  // A full relayout that keeps the centre frequency in place as the width changes.
  ApplyZoom(true, false);
  if (scroll_bar) scroll_bar->Invalidate();
}

// ---- mouse: the level drag -------------------------------------------------------------

void CtbSpectrumDisplay::OnLButtonDown(uint32_t keys, int x, int y) {
  // A press left of the plot's edge, with 3 pixels of tolerance, starts a level drag. The lower
  // half moves the floor and the upper half the top: with the plot from 10 to 210, y = 150 takes
  // the floor.
  if (level_drag_enabled && x - FrameWidth() < plot.left - 3) {
    const int py = y - FrameWidth();
    level_drag = py > (plot.top + plot.bottom) / 2 ? 1 : 2;
    level_drag_start_value = level_drag == 1 ? level_floor : level_top;
    level_drag_start_y = y;
    interaction_suppressed = true;
    CtbSpectrumDataDisplay::OnLButtonDown(keys, x, y);
    interaction_suppressed = false;
    return;
  }
  CtbSpectrumDataDisplay::OnLButtonDown(keys, x, y);
}

void CtbSpectrumDisplay::OnMouseMove(uint32_t keys, int x, int y) {
  if (popup) return;
  if (level_drag == 1 || level_drag == 2) {
    // Measured from the start of the drag, so rounding does not add up from move to move. Eleven
    // pixels down at 0.5 dB per pixel from -120 gives -114.5, floored to -115.
    int32_t value = int32_t(floor(double(y - level_drag_start_y) * db_per_pixel + level_drag_start_value));
    auto& event = level_drag == 1 ? LevelFloorChangingEvent : LevelTopChangingEvent;
    // Without a handler the levels stay put. With one, the value it leaves behind is what gets
    // stored.
    if (event.IsSet()) {
      event(this, &value);
      int32_t& stored = level_drag == 1 ? level_floor : level_top;
      const int32_t other = level_drag == 1 ? level_top : level_floor;
      // Top and floor never meet: the scale divides by their distance.
      if (value != stored && value != other) {
        stored = value;
        ApplyZoom(true, true);
      }
    }
    interaction_suppressed = true;
    CtbSpectrumDataDisplay::OnMouseMove(keys, x, y);
    interaction_suppressed = false;
    return;
  }
  CtbSpectrumDataDisplay::OnMouseMove(keys, x, y);
  if (wait_animation_running) hit_selection = nullptr, hit_part = 0;
}

void CtbSpectrumDisplay::OnLButtonUp(uint32_t keys, int x, int y) {
  level_drag = 0;
  CtbSpectrumDataDisplay::OnLButtonUp(keys, x, y);
}

void CtbSpectrumDisplay::OnTimer(uint32_t timer_id) {
  if (timer_id == kTimerWaitAnimation) {
    // Only the timer ends here. The animation flag stays set, so the finished wait remains in
    // effect until data arrives or it is stopped.
    if (++wait_step >= 9) KillTimer(window, kTimerWaitAnimation);
    data_dirty = background_dirty = true;
    Invalidate();
    return;
  }
  if (timer_id == kTimerZoomAnimation) {
    zoom += zoom_step;
    // Passing the target snaps to it exactly, and a zero step also ends the timer, which would
    // otherwise run forever.
    if ((zoom_step > 0 && zoom >= zoom_target) || (zoom_step < 0 && zoom <= zoom_target) || zoom_step == 0) {
      zoom = zoom_target;
      KillTimer(window, kTimerZoomAnimation);
    }
    const bool shown = zoom > 1;
    const bool changed = shown != scroll_bar_visible;
    SetScrollBarShown(shown);
    ApplyZoom(changed, true);
    return;
  }
  CtbSpectrumDataDisplay::OnTimer(timer_id);
}

LRESULT CtbSpectrumDisplay::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgNewData) {
    if (wait_animation_running) {
      KillTimer(window, kTimerWaitAnimation);
      wait_animation_running = false;
      background_dirty = true;
    }
    // The flag is cleared even though nothing is drawn, so that posting can resume once the window
    // is shown.
    if (!window_visible && !popup) {
      LockTraces();
      repaint_pending = false;
      UnlockTraces();
      return 0;
    }
    if (wparam == 0) background_dirty = true;
    data_dirty = true;
    // Off the screen the frame waits for the paint that shows the window again.
    const bool seen = OnScreen();
    // The pending flag drops before the frame is taken, so data arriving during the drawing posts
    // a message of its own.
    LockTraces();
    repaint_pending = false;
    off_screen = !seen;
    UnlockTraces();
    if (!seen) return 0;
    TakeFrame();
    PaintInsideNow();
    return 0;
  }
  // The stored spectrum is converted just before the base class handles the paint, which then
  // shows current data.
  if (message == WM_PAINT && off_screen) {
    LockTraces();
    off_screen = false;
    UnlockTraces();
    TakeFrame();
  }
  // When another window takes the mouse, the button-up may never arrive here, so the drag ends
  // now.
  if (message == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lparam) != window) level_drag = 0;
  return CtbSpectrumDataDisplay::WndProc(message, wparam, lparam);
}

// One lock spans the whole frame, so trace, markers and cursor all describe the same spectrum. The
// geometry goes first because the two readouts use its column peaks.
void CtbSpectrumDisplay::TakeFrame() {
  LockTraces();
  UpdateTraceGeometry(false, false);
  UpdateMarkerLevels();
  CtbSpectrumTrace* t = LastTrace();
  if (cursor_line_shown && t && t->has_data) {
    ResnapCursor();
    UpdateCursorLevel();
  }
  UnlockTraces();
  data_dirty = true;
}

// ---- printing --------------------------------------------------------------------------

void CtbSpectrumDisplay::FillPrintSource(SpectrumPrintSource* out) {
  out->centre_frequency = center_frequency;
  out->span = int32_t(span);
  out->hz_per_pixel = hz_per_pixel;
  out->scroll = scroll_offset;
  out->plot_width = plot_width;
  out->level_bottom = level_floor;
  out->level_top = level_top;
  out->relative_levels = level_unit != 0;
  out->spectrum_width = int32_t(sample_rate);
  out->first_bin_distance = span_offset;
  out->traces.clear();
  // The levels are copied under the lock, so printing can take its time while new data keeps
  // arriving.
  LockTraces();
  for (CtbSpectrumTrace* t : traces) {
    SpectrumPrintTrace p;
    // A cleared trace still holds its old values, which is why has_data travels with them.
    if (t->values && t->count > 0) p.values.assign(t->values, t->values + t->count);
    p.has_data = t->has_data;
    p.visible = t->visible;
    p.color_id = t->print_colour_kind;
    out->traces.push_back(std::move(p));
  }
  UnlockTraces();
  out->markers.clear();
  for (int i = 0; i < marker_count && i < kMaxSpectrumMarkers; ++i) {
    const MarkerRecord& m = markers[i];
    SpectrumPrintMarker p;
    if (m.has_label) {
      // The label is the text before its line break.
      const char* end = strchr(m.text, '\n');
      // A text of "M1", a line break and "-50" yields the name "M1". Longer names are cut to leave
      // room for the terminator.
      const size_t n = std::min<size_t>(end ? size_t(end - m.text) : strlen(m.text), sizeof p.name - 1);
      memcpy(p.name, m.text, n);
      p.name[n] = 0;
    }
    p.frequency = m.frequency;
    p.level = m.level;
    p.level_valid = m.level_valid;
    out->markers.push_back(p);
  }
  out->reference_frequency = reference_frequency;
  out->relative_markers = reference_set;
}
