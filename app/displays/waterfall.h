// The recent history of a spectrum as a picture: each spectrum becomes a row of palette
// indices, rows scroll past the newest one, and a 256-entry palette stretched between two
// positions and bent around a third colours them. The rows are a history's, which may have
// been kept before the window was made (waterfall_history.h); new ones are rendered on the
// data thread into an 8-bit buffer and copied into a backing bitmap under the history's
// lock; the UI thread copies the backing bitmap to the window. Painting:
// waterfall_painting.cpp; palette and its editor: waterfall_palette.cpp.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <memory>

#include "displays/spectrum_data_display.h"
#include "displays/waterfall_history.h"
#include "src/myString.h"

class TmyScrollBar;

inline constexpr UINT kMsgWaterfallRelayout = WM_APP + 1001;
inline constexpr UINT kMsgResizeDot = WM_APP + 1002;

enum : UINT_PTR {
  kTimerResizeEnd = 4,
  kTimerWaterfallWait = 6,
  kTimerSelectionHide = 7,
  kTimerSelectionFade = 8,
  kTimerPaletteSlide = 9,
};

// The palette range a waterfall takes: top 1..255, bottom 0..254 and below the top,
// gravity 0..255.
void CheckPaletteRange(int* top, int* bottom, int* gravity);

// The effective palette: range stage between bottom and top, then the gravity stage.
void BuildPaletteMap(const COLORREF* palette, int top, int bottom, int gravity, bool gravity_on,
                     COLORREF* effective);

struct PaletteHandle {
  int32_t y = 0;
  uint8_t value = 0;
  TmyString label;
  SIZE label_size = {0, 0};
  RECT box = {0, 0, 0, 0};
};

enum : int {
  kHandleTop = 0,
  kHandleBottom = 1,
  kHandleGravity = 2,
};

class CtbWaterfall : public CtbSpectrumDataDisplay, private CtbWaterfallHistory::View {
 public:
  // Shows the given history, or one of its own; a history shared with its keeper lives as
  // long as either.
  explicit CtbWaterfall(HWND parent, std::shared_ptr<CtbWaterfallHistory> history = nullptr);
  ~CtbWaterfall() override;

  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnRButtonDown(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;
  void SetFont(HFONT font) override;
  void SetTextBackColor(COLORREF colour) override;
  void SetTextColor(COLORREF colour) override;
  void SetDisabledTextColor(COLORREF colour) override;
  void SetBackColor(COLORREF colour) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void SetReadoutReference(uint64_t hz) override;
  DisplayImage* RenderPlot() override;
  void ScrollToSelection(CtbBandSelection* selection) override;
  void InvalidatePlot() override;
  void PaintDisplay(HDC dc, const RECT* update) override;
  void ScrollChanged() override;
  void InvalidateData() override;
  void UpdateCursorReadout(bool repaint) override;
  bool FindNearestPeak(int x, uint64_t* frequency) override;
  void SetZoomView(double start_hz, double zoom) override;
  void MarkDirty() override;

  // Any thread.
  void AddSpectrum(const float* values, int32_t count);

  void SetCenterFrequency(uint64_t hz);
  bool SetBandwidth(uint32_t data_width, double offset_hz, uint32_t usable);
  void SetZoom(double zoom);
  void SetPalette(const COLORREF* palette);
  void SetPaletteRange(int top, int bottom, int gravity, bool gravity_on);
  void ResetLevelRange();
  void ResetHistory();
  void SetFrozen(bool on);
  void Clear();
  void ToggleDirection();
  void SetDirection(int value);
  void SetSelectionVisibility(int mode);
  // elapsed_ms: how long the wait has already lasted (a window made during it).
  void SetWaitAnimation(uint32_t duration_ms, uint32_t elapsed_ms = 0);
  void SetMessageText(const char* text);
  // Seconds per spectrum and spectra per row, with the lock held by the caller's wish.
  void SetTiming(double seconds, int32_t spectra_per_row);

  void Relayout(bool invalidate);
  void UpdateLayout();
  void UpdateScale();
  bool EnsureBackingStore(bool force);
  void RenderRow(int32_t row, bool copy);
  void RenderAllRows();
  void CopyRowsToBacking();
  void DrawStatic(HDC a, HDC b, HDC c);
  void DrawPaletteOverlay(HDC dc);
  void DrawCursorLine(HDC dc);
  void BuildPalette();
  void MeasureHandleLabels();
  void LayoutPaletteHandles();
  void MarkRowsUnrendered();
  // Backing row of store row r.
  int32_t BackingRow(int32_t r) const { return direction == 0 ? history_rows - 1 - r : r; }
  // Pixel-buffer row of store row r.
  int32_t BufferRow(int32_t r) const { return direction == 0 ? r : history_rows - 1 - r; }
  uint8_t* BufferLine(int32_t buffer_row) const {
    return pixel_buffer + size_t(buffer_row) * size_t(pixel_stride);
  }

  // The history's lock guards the window's rendering state as well.
  void Lock() { history->Lock(); }
  void Unlock() { history->Unlock(); }

  const std::shared_ptr<CtbWaterfallHistory> history;
  // The history's fields under the names the painting uses.
  WaterfallLineStore &live, &frozen_store;
  int32_t& history_rows;
  int32_t& rows_added_frozen;
  double& seconds_per_spectrum;
  int32_t& spectra_per_row;
  int16_t &level_minimum, &level_maximum;
  float& level_scale;
  const bool& frozen;
  COLORREF palette[256];
  PaletteHandle handles[3];
  bool gravity_enabled = false;
  COLORREF effective_palette[256];
  bool overlay_shown = false;
  int32_t slide_offset = 0;
  int32_t slide_step = -15;
  int32_t hovered_handle = -1;
  bool handle_drag = false;
  int32_t drag_cursor_y = 0, drag_handle_y = 0;
  RECT gravity_box = {0, 0, 0, 0};
  struct PaletteDib {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } dib = {};
  double hz_per_bin = 0, bins_per_hz = 0, pixels_per_bin = 0, bins_per_pixel = 0;
  double offset_fraction = 0;
  int32_t direction = 0;
  int32_t vertical_scroll = 0;
  double zoom_target = 1.0, zoom_current = 1.0, effective_zoom = 1.0;
  int32_t selection_mode = 1;
  uint32_t selection_hide_delay = 2000;
  int32_t selection_alpha = 0;
  int32_t selection_fade_step = 64;
  bool resize_animation = true;
  bool resize_mode = false;
  int32_t dot_index = 0, dot_step = 1;
  UINT resize_timer = 0;
  bool cursor_line_enabled = false;
  // The pointer has been over the plot: the cursor line and readout stand where it left them.
  bool cursor_placed = false;
  bool cursor_row_known = false;
  int32_t cursor_row = 0;
  HWND root_window = nullptr;
  bool root_zoomed = false;
  bool window_visible = false;
  bool axes_dirty = true, rows_dirty = true;
  bool repaint_pending = false;  // a new-data message is queued

  // Pixel buffer and backing bitmap.
  uint8_t* pixel_buffer = nullptr;
  size_t pixel_capacity = 0;
  int32_t pixel_stride = 0;
  int32_t buffer_width = 0, buffer_height = 0;  // what the DIB header describes
  HDC backing_dc = nullptr;
  HBITMAP backing_bitmap = nullptr;
  HGDIOBJ backing_old = nullptr;
  int32_t backing_width = 0, backing_height = 0;
  // Paint bitmaps: A the client area, B the inverted frequency band, C the normal band.
  HBITMAP paint_a = nullptr, paint_b = nullptr, paint_c = nullptr;
  // Memory DCs that hold the three paint bitmaps for as long as they live.
  HDC paint_a_dc = nullptr, paint_b_dc = nullptr, paint_c_dc = nullptr;
  int32_t paint_width = 0, paint_height = 0;
  int32_t text_height = 0;
  double pixels_per_db = 1;
  int32_t db_step = 10;
  double seconds_step = 1;
  double rows_per_second = 20, seconds_per_row = 0.05;
  uint64_t grid_step = 1000;
  int64_t virtual_width = 2;
  int32_t text_width_180 = 0;
  TmyScrollBar* vertical_bar = nullptr;
  TmyScrollBar* horizontal_bar = nullptr;
  bool vertical_bar_shown = false, horizontal_bar_shown = false;

  static constexpr int kScrollBarThickness = 13;

 private:
  // Under the history's lock, on the data thread.
  void OnRowAdded(bool width_changed) override;
  void OnHorizontalScroll(TmyControl* bar);
  void OnVerticalScroll(TmyControl* bar);
  void PlaceScrollBars();
  void UpdateHorizontalBar();
  void UpdateVerticalBar();
  void UpdateMarkerLevelsFromRow();
  void DeletePaintBitmaps();
  void StartFadeIn();
  void StartFadeOut();
  void EndResizeMode();
  void StepResizeDot();
  // Mouse handling of the palette editor; true when the event was taken.
  bool PaletteMouseDown(bool left, int x, int y);
  bool PaletteMouseMove(int x, int y);
  bool PaletteMouseUp(int x, int y);
  void DragHandleTo(int y);
  void ApplyPaletteChange();
  void PaintRows(HDC dc, int dest_x, int dest_y);
  int32_t CursorPixelValue() const;
  static void CALLBACK ResizeTimerProc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
};
