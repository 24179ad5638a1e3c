/*
 * Runs the waterfall window: new rows, settings, scrolling, resizing, mouse and timers. Rows go
 * into a history, and OnRowAdded renders the newest one into an 8-bit pixel buffer and posts a
 * single message, whose handler paints. A change of scale, view or direction clears the rendered
 * flag of the rows, so the next paint draws them again. The thread that adds rows and the window's
 * thread share the row flags, the scale and the buffer, which are changed under Lock.
 */
#include "displays/waterfall.h"

#include <math.h>
#include <mmsystem.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "displays/band_selection.h"
#include "displays/display_post.h"
#include "services/translation.h"
#include "src/myScrollBar.h"

namespace {

// The window is checked because PeekMessage with a null handle would take messages of any window
// of the calling thread.
void drop_queued(HWND window, UINT message) {
  MSG m;
  while (window && PeekMessageA(&m, window, message, message, PM_REMOVE)) {
  }
}

}  // namespace

// ---- construction ----------------------------------------------------------------------

CtbWaterfall::CtbWaterfall(HWND parent, std::shared_ptr<CtbWaterfallHistory> shown)
    : CtbSpectrumDataDisplay(parent, 100, 100, "__WATERFALL__"),
      history(shown ? std::move(shown) : std::make_shared<CtbWaterfallHistory>()),
      live(history->live),
      frozen_store(history->frozen_store),
      history_rows(history->history_rows),
      rows_added_frozen(history->rows_added_frozen),
      seconds_per_spectrum(history->seconds_per_spectrum),
      spectra_per_row(history->spectra_per_row),
      level_minimum(history->level_minimum),
      level_maximum(history->level_maximum),
      level_scale(history->level_scale),
      frozen(history->frozen) {
  center_frequency = 1000000;
  sample_rate = 50000;
  span = 50000;
  span_offset = 0;
  SetSelectionsVisible(false);
  selection_alpha = 0;
  // The cursor follows the pointer over the plot, and shows once the pointer put it there.
  cursor_tracking = true;
  TmyComponent::SetTextColor(0xE0A0A0);
  for (int i = 0; i < 256; ++i) palette[i] = RGB(i, i, i);
  handles[kHandleTop].value = 255;
  handles[kHandleBottom].value = 0;
  handles[kHandleGravity].value = 127;
  handles[kHandleTop].label = TmyString(TranslatedText(1201, "Top"));
  handles[kHandleBottom].label = TmyString(TranslatedText(1202, "Bottom"));
  handles[kHandleGravity].label = TmyString(TranslatedText(1200, "Gravity"));
  // One byte a pixel with a table of 256 colours: the buffer holds level indices and the table
  // turns them into colours. That is why readouts can get a level back from a pixel.
  dib.header.biSize = sizeof(BITMAPINFOHEADER);
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 8;
  dib.header.biCompression = BI_RGB;
  dib.header.biClrUsed = 256;
  BuildPalette();
  // The maximised state of the top-level window is remembered so that OnSize can tell maximising
  // and restoring from dragging an edge.
  root_window = parent ? GetAncestor(parent, GA_ROOT) : window;
  if (!root_window) root_window = window;
  root_zoomed = root_window && IsZoomed(root_window);
  window_visible = window && IsWindowVisible(window);
  if (window) {
    vertical_bar = new TmyScrollBar(window, true, kScrollBarThickness, 100, 0);
    horizontal_bar = new TmyScrollBar(window, false, 100, kScrollBarThickness, 0);
    for (TmyScrollBar* b : {vertical_bar, horizontal_bar}) {
      b->SetVisible(false);
      b->SetFrameWidth(0);
      b->minimum_thumb = 13;
    }
    vertical_bar->line_step = 1;
    // The horizontal bar counts in thousandths of a pixel, so one line step is one pixel. The
    // vertical bar counts rows.
    horizontal_bar->line_step = 1000;
    vertical_bar->ScrollEvent.Bind<&CtbWaterfall::OnVerticalScroll>(this);
    horizontal_bar->ScrollEvent.Bind<&CtbWaterfall::OnHorizontalScroll>(this);
  }
  UpdateLayout();
  Lock();
  EnsureBackingStore(true);
  Unlock();
  UpdateScale();
  PlaceScrollBars();
  UpdateSelectionPositions();
  Relayout(false);
  MeasureHandleLabels();
  LayoutPaletteHandles();
  // From now on each new row is rendered here; those kept before at the first paint.
  Lock();
  // Attached last, because a data thread may deliver a row as soon as the lock is released, and
  // rendering it needs the layout, scale and buffer made above.
  history->Attach(this);
  Unlock();
}

CtbWaterfall::~CtbWaterfall() {
  Lock();
  // Detaching comes first and under the lock, so no row can be rendered into buffers that are
  // being freed below.
  history->Attach(nullptr);
  Unlock();
  UnlinkScheme();
  if (resize_timer) timeKillEvent(resize_timer);
  resize_timer = 0;
  if (window)
    for (UINT_PTR id : {kTimerResizeEnd, kTimerWaterfallWait, kTimerSelectionHide, kTimerSelectionFade, kTimerPaletteSlide})
      KillTimer(window, id);
  if (pixel_buffer) VirtualFree(pixel_buffer, 0, MEM_RELEASE);
  pixel_buffer = nullptr;
  DeletePaintBitmaps();
  if (backing_dc) {
    // A bitmap should not be deleted while it is selected into a device context, so the old one
    // goes back in before the context and then the bitmap are deleted.
    SelectObject(backing_dc, backing_old);
    DeleteDC(backing_dc);
  }
  if (backing_bitmap) DeleteObject(backing_bitmap);
}

// ---- data input ------------------------------------------------------------------------

void CtbWaterfall::AddSpectrum(const float* values, int32_t count) { history->AddSpectrum(values, count); }

void CtbWaterfall::OnRowAdded(bool width_changed) {
  // The scale depends on the number of bins in a row, so it is brought up to date before RenderRow
  // uses it.
  if (width_changed) UpdateScale();
  RenderRow(live.position, true);
  // One message stands for any number of new rows: the ring is not flooded. A message the
  // ring refused leaves nothing pending, so the next row tries again.
  // A hidden waterfall renders its rows at the show; one off the screen looks again now
  // and then.
  if (!repaint_pending && window && window_visible && PostsFrame())
    repaint_pending = PostDisplayMessage(window, kMsgNewData, 0, 0);
}

// ---- settings --------------------------------------------------------------------------

void CtbWaterfall::SetCenterFrequency(uint64_t hz) {
  if (hz == center_frequency) return;
  center_frequency = hz;
  UpdateSelectionPositions();
  ClampCursorToView(false, true);
  UpdateMarkerPixels();
  axes_dirty = true;
  Invalidate();
}

bool CtbWaterfall::SetBandwidth(uint32_t data_width, double offset, uint32_t usable) {
  // Written as a negated comparison so that a NaN offset is refused along with negative ones.
  if (data_width == 0 || !(offset >= 0)) return false;
  usable = std::min(data_width, usable);
  if (usable == 0) usable = 1;
  // The usable part is kept inside the data: with 64000 Hz of data, 10000 usable and an offset of
  // 60000, the offset becomes 54000.
  offset = std::min(double(data_width - usable), offset);
  if (data_width == sample_rate && offset == span_offset && usable == span) return true;
  Lock();
  sample_rate = data_width;
  span_offset = offset;
  span = usable;
  // The offset is a fraction of the distance from the first point to the last, hence the - 1, and
  // a width of 1 would divide by zero. The three derived values change under one lock, so a row is
  // not rendered with a mix of old and new.
  offset_fraction = data_width > 1 ? offset / double(data_width - 1) : 0;
  offset_ratio = offset_fraction;
  span_ratio = double(usable) / double(data_width);
  Unlock();
  Relayout(true);
  return true;
}

// Zooms about the middle of the view, which Relayout keeps in place. Values below 1 are raised to
// 1, while those above 200 are dropped and not cut to 200.
void CtbWaterfall::SetZoom(double z) {
  if (!isfinite(z)) return;
  z = std::max(1.0, z);
  if (z == zoom_target || z > 200) return;  // values above 200 are ignored
  zoom_target = zoom_current = z;
  horizontal_bar_shown = zoom_current > 1;
  if (horizontal_bar) horizontal_bar->SetVisible(horizontal_bar_shown);
  Relayout(true);
  LayoutPaletteHandles();
  ZoomChangedEvent(this, zoom_target);
}

// Puts the frequency start, counted from the beginning of the span, at the left edge instead of
// keeping the middle. Unlike SetZoom it takes zooms below 1 and above 200, and it does not limit
// the start.
void CtbWaterfall::SetZoomView(double start, double z) {
  if (!isfinite(z) || z <= 0 || !isfinite(start)) return;
  zoom_target = zoom_current = effective_zoom = z;
  horizontal_bar_shown = z > 1;
  if (horizontal_bar) horizontal_bar->SetVisible(horizontal_bar_shown);
  Lock();
  UpdateLayout();
  UpdateScale();
  // pixels_per_hz depends on the zoom, so the offset is computed after UpdateScale.
  scroll_offset = pixels_per_hz * start;
  EnsureBackingStore(true);
  UpdateSelectionPositions();
  Unlock();
  UpdateHorizontalBar();
  PlaceScrollBars();
  UpdateMarkerPixels();
  axes_dirty = true;
  Invalidate();
  ZoomChangedEvent(this, zoom_target);
}

void CtbWaterfall::ResetLevelRange() {
  if (!history->SetLevelRange(-150, 0)) return;
  Lock();
  // The rendered pixels are indices on the old level scale and would stand for wrong levels on the
  // new one.
  MarkRowsUnrendered();
  Unlock();
  Relayout(true);
}

void CtbWaterfall::ResetHistory() {
  if (!history->SetHistoryRows(600)) return;
  Relayout(true);
  axes_dirty = true;
}

void CtbWaterfall::SetFrozen(bool on) {
  if (on == frozen) return;
  history->SetFrozen(on);
  // Freezing needs no redraw, as the picture simply stays. Unfreezing brings in the rows collected
  // meanwhile, so the scale is refreshed and the rows are rendered again.
  if (on) return;
  Lock();
  UpdateScale();
  MarkRowsUnrendered();
  Unlock();
  Relayout(true);
}

void CtbWaterfall::Clear() {
  history->Clear();
  Relayout(false);
  // The levels were read from a row that is gone; they become valid again with the next rendered
  // row.
  for (int i = 0; i < marker_count; ++i) markers[i].level_valid = false;
  Invalidate();
}

void CtbWaterfall::SetDirection(int value) {
  value = value ? 1 : 0;
  if (value == direction) return;
  Lock();
  direction = value;
  MarkRowsUnrendered();
  Unlock();
  // The vertical bar runs the other way in the other direction, so its position is worked out
  // again for the same vertical_scroll.
  UpdateVerticalBar();
  axes_dirty = true;
  Invalidate();
}

void CtbWaterfall::ToggleDirection() { SetDirection(direction ? 0 : 1); }

void CtbWaterfall::SetWaitAnimation(uint32_t duration, uint32_t elapsed) {
  // A short wait, or a frozen display, ends a running animation instead of starting one. The limit
  // also keeps the timer interval, a ninth of the duration, at 16 ms or more.
  if (frozen || duration < 150) {
    if (window) KillTimer(window, kTimerWaterfallWait);
    if (wait_animation_running) {
      wait_animation_running = false;
      axes_dirty = true;
      Invalidate();
    }
    return;
  }
  // A new-data message still in the queue would stop the animation as soon as it was handled. As
  // its message is removed, repaint_pending is cleared too; otherwise no later row would post one.
  drop_queued(window, kMsgNewData);
  Lock();
  repaint_pending = false;
  Unlock();
  // A wait that began before the window was made shows the dots it has reached.
  wait_step = int32_t(std::min<uint64_t>(9, uint64_t(elapsed) * 9 / duration));
  wait_animation_running = true;
  axes_dirty = true;
  // A wait of 900 ms that is 450 ms old starts at step 4, and the timer adds a step each 100 ms.
  // At step 9 nothing is left to animate and no timer is needed.
  if (wait_step < 9) SetTimer(kTimerWaterfallWait, duration / 9);
  Invalidate();
}

void CtbWaterfall::SetMessageText(const char* text) {
  if (text && *text) {
    if (IsEnabled()) {
      drop_queued(window, kMsgNewData);
      Lock();
      repaint_pending = false;
      Unlock();
    }
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    // Longer texts are cut.
    strncpy(message_text, text, sizeof message_text - 1);
    message_text[sizeof message_text - 1] = 0;
  } else {
    message_text[0] = 0;
  }
  axes_dirty = true;
  Invalidate();
}

void CtbWaterfall::SetTiming(double seconds, int32_t per_row) {
  if (!history->SetTiming(seconds, per_row)) return;
  Clear();
  axes_dirty = true;
  Invalidate();
}

// Clears just the rendered bit and keeps the other flags. Both stores are covered, so the live and
// the frozen rows are drawn again. The lock must be held, as the data thread sets the same flags.
void CtbWaterfall::MarkRowsUnrendered() {
  for (WaterfallLineStore* s : {&live, &frozen_store})
    if (s->flags)
      for (int32_t r = 0; r < history_rows; ++r) s->flags[r] &= uint8_t(~kRowRendered);
  rows_dirty = true;
}

// ---- scroll bars and relayout -----------------------------------------------------------

void CtbWaterfall::PlaceScrollBars() {
  RECT c;
  GetClientRect(&c);
  if (vertical_bar) {
    vertical_bar->SetVisible(vertical_bar_shown);
    if (vertical_bar_shown)
      vertical_bar->SetBounds(c.right - kScrollBarThickness, c.top + plot.top, kScrollBarThickness, plot_height);
  }
  if (horizontal_bar) {
    horizontal_bar->SetVisible(horizontal_bar_shown);
    if (horizontal_bar_shown)
      horizontal_bar->SetBounds(c.left + plot.left, c.bottom - kScrollBarThickness, plot_width, kScrollBarThickness);
  }
}

void CtbWaterfall::UpdateHorizontalBar() {
  if (!horizontal_bar) return;
  auto saved = horizontal_bar->ScrollEvent;
  // The event is taken off while the bar is set from code. Otherwise the bar would report a
  // scroll, and OnHorizontalScroll would start another round of redrawing.
  horizontal_bar->ScrollEvent.Clear();
  horizontal_bar->SetRange(0, virtual_width * 1000, int64_t(plot_width) * 1000, int64_t(scroll_offset * 1000));
  horizontal_bar->SetPosition(int64_t(scroll_offset * 1000));
  horizontal_bar->ScrollEvent = saved;
}

void CtbWaterfall::UpdateVerticalBar() {
  if (!vertical_bar || !vertical_bar_shown) return;
  auto saved = vertical_bar->ScrollEvent;
  vertical_bar->ScrollEvent.Clear();
  // vertical_scroll counts rows from the newest one. With the newest at the bottom the bar is
  // mirrored: 600 rows, a plot of 300 and no scroll give 300, the lower end of the bar.
  const int64_t position = direction == 0 ? vertical_scroll : history_rows - vertical_scroll - plot_height;
  vertical_bar->SetRange(0, history_rows, plot_height, position);
  vertical_bar->SetPosition(position);
  vertical_bar->ScrollEvent = saved;
}

void CtbWaterfall::OnHorizontalScroll(TmyControl*) {
  const double offset = double(horizontal_bar->position) * 0.001;
  // An unchanged offset ends here, so a bar that reports the position it already had costs no
  // redraw.
  if (offset == scroll_offset) return;
  scroll_offset = offset;
  ScrollChanged();
}

void CtbWaterfall::OnVerticalScroll(TmyControl*) {
  const int32_t p = int32_t(vertical_bar->position);
  vertical_scroll = direction == 0 ? p : history_rows - p - plot_height;
  // When the plot is higher than the history the mirrored value goes negative: 300 rows in a plot
  // of 400 give -100, which becomes 0.
  if (vertical_scroll < 0) vertical_scroll = 0;
  axes_dirty = true;
  Invalidate();
}

void CtbWaterfall::Relayout(bool invalidate) {
  Lock();
  // The frequency in the middle of the plot is taken with the old scale, before UpdateLayout and
  // UpdateScale replace it. With 101 pixels at 1000 Hz each it is 50 kHz. After a change to 500 Hz
  // a pixel the new offset is 100 - 50 = 50, and 50 kHz is in the middle again.
  const double centre = (double(plot_width - 1) / 2 + scroll_offset) * hz_per_pixel;
  UpdateLayout();
  UpdateScale();
  axes_dirty = true;
  scroll_offset = pixels_per_hz * centre - double(plot_width - 1) / 2;
  const double limit = double(virtual_width - plot_width);
  // The upper limit is applied before the lower one, so a picture narrower than the plot, with a
  // negative limit, ends at 0.
  if (scroll_offset > limit) scroll_offset = limit;
  if (scroll_offset < 0) scroll_offset = 0;
  // The scale or the palette may have changed: every row is drawn again at the next paint.
  EnsureBackingStore(true);
  UpdateSelectionPositions();
  Unlock();
  UpdateHorizontalBar();
  UpdateVerticalBar();
  PlaceScrollBars();
  if (invalidate) Invalidate();
  LayoutPaletteHandles();
  UpdateMarkerPixels();
}

void CtbWaterfall::ScrollChanged() {
  Lock();
  // The buffer holds the visible columns alone, so a sideways move makes each rendered row stale.
  MarkRowsUnrendered();
  UpdateSelectionPositions();
  Unlock();
  axes_dirty = true;
  UpdateMarkerPixels();
  ClampCursorToView(false, true);
  Invalidate();
  if (horizontal_bar) {
    auto saved = horizontal_bar->ScrollEvent;
    horizontal_bar->ScrollEvent.Clear();
    horizontal_bar->SetPosition(int64_t(scroll_offset * 1000));
    horizontal_bar->ScrollEvent = saved;
  }
}

// ---- display slots ---------------------------------------------------------------------

void CtbWaterfall::InvalidatePlot() { Invalidate(); }
void CtbWaterfall::InvalidateData() { Invalidate(); }
void CtbWaterfall::MarkDirty() {}

void CtbWaterfall::SetReadoutReference(uint64_t hz) {
  if (hz == readout_reference) return;
  readout_reference = hz;
  if (relative_readout && IsEnabled()) UpdateCursorReadout(true);
}

// Returns the index under the cursor in the newest row, or -1 when that row is not rendered. It
// takes no lock itself, so the caller must hold it. The cursor position counts from the start of
// the zoomed picture, which is why the scroll offset is subtracted.
int32_t CtbWaterfall::CursorPixelValue() const {
  if (!pixel_buffer || live.count == 0 || !(live.flags[live.position] & kRowRendered)) return -1;
  int column = int(floor(cursor_position - scroll_offset + 0.5));
  column = std::clamp(column, 0, plot_width - 1);
  return BufferLine(BufferRow(live.position))[column];
}

void CtbWaterfall::UpdateCursorReadout(bool repaint) {
  // The data thread renders rows meanwhile: the pixel is read under the lock.
  Lock();
  const int32_t pixel = CursorPixelValue();
  Unlock();
  if (pixel >= 0) {
    // Undoes the level scale: index 85 gives 85 / 1.7 - 150 = -100 dB. One index is about 0.6 dB,
    // which is the resolution of the readout. With no pixel to read, the last level stays.
    cursor_level = float(pixel) / level_scale + float(level_minimum);
    level_readout_valid = true;
  }
  if (repaint) Invalidate();
}

void CtbWaterfall::UpdateMarkerLevelsFromRow() {
  Lock();
  const bool data = pixel_buffer && live.count > 0 && (live.flags[live.position] & kRowRendered);
  const uint8_t* line = data ? BufferLine(BufferRow(live.position)) : nullptr;
  for (int i = 0; i < marker_count; ++i) {
    MarkerRecord& m = markers[i];
    const int column = m.x - plot.left;
    // A marker scrolled out of the plot has no pixel to read, so it loses its level until it is
    // visible again.
    if (!line || column < 0 || column >= plot_width) {
      m.level_valid = false;
      continue;
    }
    // Rounded down to whole dB: index 128 is about -74.7 dB and is stored as -75.
    m.level = int16_t(floor(float(line[column]) / level_scale + float(level_minimum)));
    m.level_valid = true;
  }
  Unlock();
}

// Looks for the brightest pixel of the newest rendered row within 10 columns of x. Among equals
// the leftmost wins, since a later one has to be strictly brighter. Without a rendered row it
// returns false and leaves *frequency untouched.
bool CtbWaterfall::FindNearestPeak(int x, uint64_t* frequency) {
  Lock();
  const bool data = pixel_buffer && live.count > 0 && (live.flags[live.position] & kRowRendered);
  if (!data) {
    Unlock();
    return false;
  }
  const uint8_t* line = BufferLine(BufferRow(live.position));
  const int c = x - plot.left;
  const int lo = std::clamp(c - 10, 0, plot_width - 1), hi = std::clamp(c + 10, 0, plot_width - 1);
  int best = lo;
  for (int k = lo + 1; k <= hi; ++k)
    if (line[k] > line[best]) best = k;
  Unlock();
  *frequency = FrequencyAtX(best + plot.left);
  return true;
}

void CtbWaterfall::ScrollToSelection(CtbBandSelection* selection) {
  CtbSpectrumDataDisplay::ScrollToSelection(selection);
  if (selection_mode == 1) {
    if (!selections_active) SetSelectionsVisible(true);
    UpdateSelectionPositions();
    Invalidate();
    StartFadeIn();
  }
}

// ---- selection fading ------------------------------------------------------------------

void CtbWaterfall::StartFadeIn() {
  // A pending hide would turn the fade round halfway, so it is cancelled first. selection_alpha is
  // not reset: a half-faded selection brightens from where it is, and from 0 it takes four steps
  // of 64 to reach 256.
  if (window) KillTimer(window, kTimerSelectionHide);
  if (!selections_active) SetSelectionsVisible(true);
  selection_fade_step = 64;
  SetTimer(kTimerSelectionFade, 20);
}

void CtbWaterfall::StartFadeOut() {
  selection_fade_step = -64;
  SetTimer(kTimerSelectionFade, 20);
}

// Mode 0 keeps the selections shown, mode 1 shows them and hides them again after the delay, and
// any other mode fades them out.
void CtbWaterfall::SetSelectionVisibility(int mode) {
  if (mode == selection_mode) return;
  selection_mode = mode;
  if (mode == 0) {
    if (!selections_active) StartFadeIn();
    if (window) KillTimer(window, kTimerSelectionHide);
  } else if (mode == 1) {
    if (selections_active) SetTimer(kTimerSelectionHide, selection_hide_delay);
    else StartFadeIn();
  } else {
    if (window) KillTimer(window, kTimerSelectionHide);
    if (selections_active) StartFadeOut();
  }
}

// ---- appearance and state --------------------------------------------------------------

void CtbWaterfall::SetTextBackColor(COLORREF colour) {
  if (colour == GetTextBackColor()) return;
  TmyComponent::SetTextBackColor(colour);
  for (TmyScrollBar* b : {vertical_bar, horizontal_bar})
    if (b) b->SetTextBackColor(colour);
  Relayout(true);
}

void CtbWaterfall::SetTextColor(COLORREF colour) {
  if (colour == GetTextColor()) return;
  TmyComponent::SetTextColor(colour);
  Relayout(true);
}

void CtbWaterfall::SetDisabledTextColor(COLORREF colour) {
  if (colour == GetDisabledTextColor()) return;
  TmyComponent::SetDisabledTextColor(colour);
  Relayout(true);
}

void CtbWaterfall::SetBackColor(COLORREF colour) {
  if (colour == GetBackColor()) return;
  TmyComponent::SetBackColor(colour);
  Relayout(true);
}

void CtbWaterfall::SetFont(HFONT value) {
  TmyComponent::SetFont(value);
  MeasureHandleLabels();
  Relayout(false);
  LayoutPaletteHandles();
  Invalidate();
}

void CtbWaterfall::SetEnabled(bool enabled) {
  TmyComponent::SetEnabled(enabled);
  axes_dirty = true;
  // The animation timer would go on changing a disabled display, so it is stopped here.
  if (!enabled && wait_animation_running) {
    KillTimer(window, kTimerWaterfallWait);
    wait_animation_running = false;
  }
  Invalidate();
}

void CtbWaterfall::SetVisible(bool visible) {
  const bool was = window_visible;
  // Under the lock: a data thread that saw the waterfall hidden left no message, and the
  // show below renders what it stored.
  Lock();
  window_visible = visible;
  Unlock();
  if (visible) {
    Relayout(true);
    if (selection_mode == 1 && !was) {
      if (!selections_active) SetSelectionsVisible(true);
      // On becoming visible the selections start at full strength with no fade in, and the hide
      // delay begins at once. The check of the former state keeps a repeated call from restarting
      // it.
      selection_alpha = 256;
      SetTimer(kTimerSelectionHide, selection_hide_delay);
    }
  }
  CtbSpectrumDataDisplay::SetVisible(visible);
  if (!visible) DeletePaintBitmaps();
}

// ---- size, live resizing ----------------------------------------------------------------

void CALLBACK CtbWaterfall::ResizeTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  // Runs on the multimedia timer's own thread. SendNotifyMessage does not wait for a window of
  // another thread, so the window's thread can wait for this callback in timeKillEvent without the
  // two blocking each other.
  SendNotifyMessageA(reinterpret_cast<HWND>(user), kMsgResizeDot, 0, 0);
}

void CtbWaterfall::OnSize() {
  CtbSpectrumDataDisplay::OnSize();
  // Relayout changes plot_width, so the old value is kept to see whether the width changed. A
  // change of height alone starts no resize mode.
  const int old_width = plot_width;
  Relayout(false);
  const bool zoomed = root_window && IsZoomed(root_window);
  if (plot_width != old_width && resize_animation && window && IsWindowVisible(window) && IsEnabled() &&
      live.count > 0 && zoomed == root_zoomed) {
    // Just the first size change of a drag starts the dot timer; the later ones find resize_mode
    // set.
    if (!resize_mode) {
      dot_index = 0;
      dot_step = 1;
      resize_timer = timeSetEvent(40, 5, &CtbWaterfall::ResizeTimerProc, DWORD_PTR(window),
                                  TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    }
    Lock();
    resize_mode = true;
    Unlock();
    // Each further size change sets this timer again, so resize mode ends 300 ms after the last
    // one.
    SetTimer(kTimerResizeEnd, 300);
  }
  root_zoomed = zoomed;
  if (!cursor_row_known || cursor_row < plot.top || cursor_row >= plot.bottom) cursor_row = (plot.top + plot.bottom) / 2;
  Invalidate();
}

// The index runs 0 to 7 and back. Stepping to 8 gives 6 and stepping to -1 gives 1, so the dot at
// either end is shown once and not twice in a row.
void CtbWaterfall::StepResizeDot() {
  dot_index += dot_step;
  if (dot_index < 0) dot_index = 1, dot_step = 1;
  if (dot_index >= 8) dot_index = 6, dot_step = -1;
  Invalidate();
}

void CtbWaterfall::EndResizeMode() {
  KillTimer(window, kTimerResizeEnd);
  Lock();
  // Cleared before the timer is stopped, because WndProc ignores a dot message that arrives late
  // once the flag is off. The rows are marked since painting was held back during the resize.
  resize_mode = false;
  MarkRowsUnrendered();
  Unlock();
  axes_dirty = true;
  if (resize_timer) timeKillEvent(resize_timer);
  resize_timer = 0;
  Sleep(50);
  drop_queued(window, kMsgResizeDot);
  Invalidate();
}

// ---- mouse -----------------------------------------------------------------------------

void CtbWaterfall::OnLButtonDown(uint32_t keys, int x, int y) {
  // The palette editor is asked first. When it takes the click, the call goes straight to
  // TmyComponent and passes over the spectrum display, so the click does not also act on the plot
  // beneath.
  if (PaletteMouseDown(true, x - FrameWidth(), y - FrameWidth())) {
    TmyComponent::OnLButtonDown(keys, x, y);
    return;
  }
  CtbSpectrumDataDisplay::OnLButtonDown(keys, x, y);
}

void CtbWaterfall::OnRButtonDown(uint32_t keys, int x, int y) {
  if (PaletteMouseDown(false, x - FrameWidth(), y - FrameWidth())) {
    TmyComponent::OnRButtonDown(keys, x, y);
    return;
  }
  CtbSpectrumDataDisplay::OnRButtonDown(keys, x, y);
}

void CtbWaterfall::OnMouseMove(uint32_t keys, int x, int y) {
  const int px = x - FrameWidth(), py = y - FrameWidth();
  if (PaletteMouseMove(px, py)) {
    TmyComponent::OnMouseMove(keys, x, y);
    return;
  }
  const bool inside = px >= plot.left && px < plot.right && py >= plot.top && py < plot.bottom;
  if (inside) {
    cursor_placed = true;
    // Any movement over the plot starts the fade in again. At full strength it merely restarts the
    // hide delay, so the selections stay while the pointer moves.
    if (selection_mode == 1 && interactive) StartFadeIn();
    if (cursor_line_enabled) {
      cursor_row = py;
      cursor_row_known = true;
      Invalidate();
    }
  }
  CtbSpectrumDataDisplay::OnMouseMove(keys, x, y);
}

void CtbWaterfall::OnLButtonUp(uint32_t keys, int x, int y) {
  if (PaletteMouseUp(x - FrameWidth(), y - FrameWidth())) {
    TmyComponent::OnLButtonUp(keys, x, y);
    return;
  }
  CtbSpectrumDataDisplay::OnLButtonUp(keys, x, y);
}

// ---- timers and messages ---------------------------------------------------------------

void CtbWaterfall::OnTimer(uint32_t id) {
  switch (id) {
    case kTimerResizeEnd:
      EndResizeMode();
      return;
    case kTimerWaterfallWait:
      if (++wait_step > 8) KillTimer(window, kTimerWaterfallWait);
      axes_dirty = true;
      Invalidate();
      return;
    case kTimerSelectionHide:
      // The timer is left running here, so the hiding is tried again after another delay.
      if (button_down && hit_selection) return;  // not while a selection is dragged
      KillTimer(window, kTimerSelectionHide);
      StartFadeOut();
      return;
    case kTimerSelectionFade:
      selection_alpha += selection_fade_step;
      if (selection_fade_step < 0 && selection_alpha <= 0) {
        selection_alpha = 0;
        KillTimer(window, kTimerSelectionFade);
        // The selections are switched off at alpha 0 and not at the start of the fade, as they
        // must be drawn until then.
        SetSelectionsVisible(false);
        axes_dirty = true;
      } else if (selection_fade_step > 0 && selection_alpha >= 256) {
        selection_alpha = 256;
        KillTimer(window, kTimerSelectionFade);
        // The hide delay counts from the end of the fade in, and applies only in the mode that
        // hides by itself.
        if (selection_mode == 1) SetTimer(kTimerSelectionHide, selection_hide_delay);
      }
      Invalidate();
      return;
    case kTimerPaletteSlide:
      // An offset of 0 is the editor fully in view, and the negative limit puts it wholly left of
      // the plot. overlay_shown goes off at that limit, so the editor is still drawn while it
      // slides out.
      slide_offset += slide_step;
      if (slide_step > 0 && slide_offset >= 0) {
        slide_offset = 0;
        KillTimer(window, kTimerPaletteSlide);
      } else if (slide_step < 0 && slide_offset <= plot.left - handles[kHandleGravity].box.right) {
        slide_offset = plot.left - handles[kHandleGravity].box.right;
        KillTimer(window, kTimerPaletteSlide);
        overlay_shown = false;
      }
      Invalidate();
      return;
    default:
      CtbSpectrumDataDisplay::OnTimer(id);
  }
}

LRESULT CtbWaterfall::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgNewData: {
      Lock();
      // Cleared before painting: a row that arrives during the paint can then post a message of
      // its own. Cleared afterwards, the flag could hide that row until another one came.
      repaint_pending = false;
      const bool resizing = resize_mode;
      Unlock();
      if (wait_animation_running) {
        wait_animation_running = false;
        axes_dirty = true;
        KillTimer(window, kTimerWaterfallWait);
        Invalidate();
      }
      // Nothing is lost by returning here: EndResizeMode and SetVisible both have the rows drawn
      // again.
      if (resizing || !window_visible) return 0;
      // Off the screen the frame waits for the paint that shows the window again.
      const bool seen = OnScreen();
      Lock();
      off_screen = !seen;
      Unlock();
      if (!seen) return 0;
      UpdateMarkerLevelsFromRow();
      UpdateCursorReadout(false);
      PaintInsideNow();
      return 0;
    }
    case WM_PAINT:
      // Catches up on the marker levels and the cursor readout, which were skipped while the
      // window was off the screen, before the base class paints.
      if (off_screen) {
        Lock();
        off_screen = false;
        Unlock();
        UpdateMarkerLevelsFromRow();
        UpdateCursorReadout(false);
      }
      break;
    case kMsgWaterfallRelayout:
      Lock();
      MarkRowsUnrendered();
      Unlock();
      Relayout(true);
      return 0;
    case kMsgResizeDot:
      if (resize_mode) StepResizeDot();
      return 0;
    case WM_CAPTURECHANGED:
      // lparam is the window that gets the capture. If it is another one, the button-up may never
      // arrive here, so the drag of a palette handle ends now.
      if (reinterpret_cast<HWND>(lparam) != window) handle_drag = false;
      break;
    default:
      break;
  }
  return CtbSpectrumDataDisplay::WndProc(message, wparam, lparam);
}
