// The spectrum graph: traces of float dB values over the sample-rate width, a level scale
// the operator can drag, a horizontal zoom of 1 to 200 with a scroll bar, the hand-over of
// new data from the receiver threads, the cursor level and the peak search, a wait
// animation and a message text. Painting is in spectrum_painting.cpp.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "displays/spectrum_data_display.h"

class CtbSpectrumDisplay;
class TmyScrollBar;
struct SpectrumPrintSource;

// The lowest and highest of n levels (n at least 1), NaN counting as the lowest.
void LevelRange(const float* values, int n, float* lowest, float* highest);

// Window timers of the spectrum display.
enum : UINT_PTR {
  kTimerWaitAnimation = 1,
  kTimerZoomAnimation = 2,
};

class CtbSpectrumTrace {
 public:
  explicit CtbSpectrumTrace(CtbSpectrumDisplay* display);
  virtual ~CtbSpectrumTrace();
  CtbSpectrumTrace(const CtbSpectrumTrace&) = delete;
  CtbSpectrumTrace& operator=(const CtbSpectrumTrace&) = delete;

  // Any thread: copies the values under the display's trace lock and queues at most one
  // repaint message for the display.
  void SetData(const float* data, int32_t value_count);
  void SetVisible(bool on);
  void Clear();
  // Computes the polylines for the display's current geometry; false when nothing changed.
  bool UpdateGeometry(bool forced);
  // Reallocates the geometry buffers for a plot width.
  bool AllocateGeometry(int32_t plot_width);

  float* values = nullptr;
  int32_t count = 0;
  bool has_data = false;
  bool new_data = false;
  double pixels_per_bin = 0;
  CtbSpectrumDisplay* display;
  COLORREF colour = 0xFFFFFF;
  double hz_per_bin = 0, bins_per_hz = 0, bins_per_pixel = 0;
  int16_t* column_peaks = nullptr;
  bool geometry_valid = false;
  POINT* points = nullptr;
  DWORD* polyline_counts = nullptr;
  int32_t polyline_count = 0;
  bool scales_valid = false;
  bool visible = true;
  int32_t print_colour_kind = 0;

  // The bin that ends each column when several share one, for the view they were walked for.
  std::vector<int32_t> column_ends;
  int64_t walk_first = -1, walk_last = -1;
  int32_t walk_width = -1, walk_left = -1;

  // Capacity of the geometry buffers, in plot columns.
  int32_t geometry_columns = 0;
  void* geometry_block = nullptr;
};

class CtbSpectrumDisplay : public CtbSpectrumDataDisplay {
 public:
  CtbSpectrumDisplay(HWND parent, int width, int height);
  ~CtbSpectrumDisplay() override;

  // Framework slots.
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void OnEnableStateChanged() override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;
  void SetFont(HFONT font) override;
  void SetTextBackColor(COLORREF colour) override;
  void SetTextColor(COLORREF colour) override;
  void SetDisabledTextColor(COLORREF colour) override;
  void SetBackColor(COLORREF colour) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Display slots.
  DisplayImage* RenderPlot() override;
  void InvalidatePlot() override;
  void PaintDisplay(HDC dc, const RECT* update) override;
  void ScrollChanged() override;
  void InvalidateData() override;
  void UpdateCursorReadout(bool repaint) override;
  bool FindNearestPeak(int x, uint64_t* frequency) override;
  void NotifyTune(int64_t* offset, uint64_t* frequency) override;
  void SetZoomView(double start_hz, double zoom) override;
  void MarkDirty() override;

  // The geometry of the saved image, for the layers a subclass adds to it.
  struct ImageGeometry {
    int left, right, top, bottom;
    double pixels_per_hz, pixels_per_db;
    double start;  // Hz at the plot's left edge
  };
  // Colours a subclass puts after the five fixed ones, before the traces'; their count.
  virtual int ImageColours(COLORREF* colours, int room) { return 0; }
  virtual void DrawImageBackground(HDC dc, const ImageGeometry& g) {}
  virtual void DrawImageOverMarkers(HDC dc, const ImageGeometry& g) {}
  virtual void DrawImageOverTraces(HDC dc, const ImageGeometry& g) {}

  // Layers the activity spectrum extends.
  virtual void DrawAxes(HDC background, HDC strip);
  virtual void DrawTraces(HDC dc);
  virtual void UpdateCursorLevel();

  bool SetBandwidth(uint32_t rate, double offset_hz, uint32_t span_hz);
  void SetCenterFrequency(uint64_t hz);
  void SetZoom(double zoom);
  void ApplyZoom(bool relayout, bool repaint);
  void ClearTraces();
  void SendTraceToBack(CtbSpectrumTrace* trace);
  // elapsed_ms: how long the wait has already lasted (a window made during it).
  void SetWaitAnimation(uint32_t period_ms, uint32_t elapsed_ms = 0);
  void SetMessageText(const char* text);
  // What the spectrum printout copies: the view, the traces and the markers, with the
  // trace lock to read them under.
  void FillPrintSource(SpectrumPrintSource* out);
  void UpdateMarkerLevels();
  // Takes the traces' new values into their polylines, the marker levels and the cursor
  // level: what a frame of new data changes before it is painted.
  void TakeFrame();
  void UpdateTraceGeometry(bool forced, bool repaint);
  void Layout();
  void UpdateScale();
  void DrawWaitAnimation(HDC dc);
  void DrawMessageText(HDC dc);
  void DrawTunedLine(HDC dc);
  // The polylines of one trace in the blend of its colour.
  void DrawTraceLines(HDC dc, CtbSpectrumTrace* t, uint32_t weight);
  // The visible traces in list order: a trace of one segment per column goes straight into
  // the composite's pixels with the weight of its column (-1 leaves the column out); the
  // others through GDI, in the display's weight and again inside each recoloured selection.
  void DrawAllTraces(HDC dc, const std::vector<int>& column_weights,
                     const std::vector<CtbBandSelection*>& recoloured);
  void DrawColumnSegments(CtbSpectrumTrace* t, const std::vector<int>& column_weights);
  // y of a level on the screen scale.
  double LevelY(double level) const;

  void LockTraces() { EnterCriticalSection(&trace_lock); }
  void UnlockTraces() { LeaveCriticalSection(&trace_lock); }
  CtbSpectrumTrace* LastTrace() const { return traces.empty() ? nullptr : traces.back(); }
  void AddTrace(CtbSpectrumTrace* trace);

  TmyCallback<CtbSpectrumDisplay*, int32_t*> LevelFloorChangingEvent;
  TmyCallback<CtbSpectrumDisplay*, int32_t*> LevelTopChangingEvent;
  TmyCallback<CtbSpectrumDisplay*, uint64_t*> CenterChangingEvent;
  TmyCallback<CtbSpectrumDisplay*> CenterChangedEvent;
  TmyCallback<CtbSpectrumDisplay*, int32_t*> ThresholdChangingEvent;

  HBITMAP composite = nullptr, background_bitmap = nullptr, strip_bitmap = nullptr;
  // Memory DCs that hold the three bitmaps for as long as they live: a paint makes none.
  HDC composite_dc = nullptr, background_dc = nullptr, strip_dc = nullptr;
  uint32_t* composite_bits = nullptr;  // the composite is a top-down 32-bit DIB section
  int32_t bitmap_width = 0, bitmap_height = 0;
  int32_t allocated_width = 0, allocated_height = 0;
  bool data_dirty = true;
  bool background_dirty = true;
  bool window_visible = false;
  uint8_t trace_opacity = 255;
  COLORREF major_grid = 0x703030, major_grid_disabled = 0x602020;
  COLORREF minor_grid = 0x401010, minor_grid_disabled = 0x300808;
  int32_t level_floor = -140, level_top = 0;
  double pixels_per_db = 1, db_per_pixel = 1;
  int32_t level_step = 5;
  int64_t major_step = 1, minor_step = 1;
  double zoom_target = 1.0;
  double effective_zoom = 1.0;
  double zoom = 1.0;
  bool zoom_animation = false;
  double zoom_step = 0;
  bool repaint_pending = false;
  COLORREF tuned_line_colour = 0x00FFFF;
  bool level_drag_enabled = false;
  int32_t level_drag = 0;  // 0 none, 1 floor, 2 top
  int32_t level_drag_start_y = 0, level_drag_start_value = 0;
  bool tuned_line_shown = false;
  bool tuned_line_valid = false;
  uint64_t tuned_frequency = 0;
  CRITICAL_SECTION trace_lock;
  std::vector<CtbSpectrumTrace*> traces;
  TmyScrollBar* scroll_bar = nullptr;
  bool scroll_bar_visible = false;

  static constexpr int kScrollBarHeight = 13;

 protected:
  void OnScrollBar(TmyControl* bar);
  void EnsureBitmaps(HDC dc, int w, int h);
  void DeleteBitmaps();
  void SetScrollBarShown(bool shown);
  void PlaceScrollBar();
  void UpdateScrollBarRange();
  void DrawLevelLabels(HDC dc, bool lines, double level_top_y, int step, double ppdb, int plot_left,
                       int plot_right, int plot_top, int plot_bottom, int label_right, bool screen);
  // Clamps the scroll offset into 0 .. total width - plot width.
  void LimitScroll();
};
