// The common base of the frequency-domain windows (spectrum display, waterfall, activity
// spectrum): everything that ties a horizontal pixel to a frequency, the cursor and its
// readout, tuning by click and drag, band-selection dragging, smooth scrolling, the
// right-button rubber band zoom, the indicator boxes, the markers with their menu, and the
// owner callbacks through which the panels follow the operator.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_scheme_object.h"
#include "src/myComponents.h"

class CtbBandSelection;
class CtbSpectrumIndicator;
struct DisplayImage;

// Posted (deferred) to a display's window when a data thread handed it new values.
inline constexpr UINT kMsgNewData = WM_APP + 1000;

inline constexpr int kMaxMarkers = 32;
inline constexpr int kMarkerTextSize = 129;

struct MarkerRecord {
  char text[kMarkerTextSize];  // label, line break, frequency text; or the frequency text
  bool has_label;
  uint64_t frequency;
  int16_t level;
  bool level_valid;
  int32_t x;
};

// MarkerEvent codes.
enum : int32_t {
  kMarkerSet = 0,
  kMarkerRemoved = 1,
  kMarkersCleared = 2,
  kMarkerReferenceSet = 3,
  kMarkerReferenceCancelled = 4,
  kMarkerTuneRequest = 5,
};

// Parts of a band selection hit by the mouse.
enum : int32_t {
  kHitCentre = 1,
  kHitLowerEdge = 2,
  kHitUpperEdge = 4,
  kHitBody = 8,
};

// Window timers of the base.
enum : UINT_PTR {
  kTimerSelectionDrag = 50,
  kTimerSmoothScroll = 51,
};

class CtbSpectrumDataDisplay : public TmyComponent, public CtbColorSchemeObject {
 public:
  // parent may be null (a popup); class_name is "__SPECTRUM__" or "__WATERFALL__".
  CtbSpectrumDataDisplay(HWND parent, int width, int height, const char* class_name);
  ~CtbSpectrumDataDisplay() override;

  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnRButtonDown(uint32_t keys, int x, int y) override;
  void OnRButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetVisible(bool visible) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Operations added by this class, in this order.
  virtual void SetReadoutReference(uint64_t hz);
  virtual void ClearMarkers();
  virtual DisplayImage* RenderPlot() = 0;
  virtual void ScrollToSelection(CtbBandSelection* selection);
  virtual void InvalidatePlot() = 0;
  virtual void PaintDisplay(HDC dc, const RECT* update);
  virtual void ScrollChanged();
  virtual void InvalidateData() = 0;
  virtual void UpdateCursorReadout(bool repaint) = 0;
  virtual bool FindNearestPeak(int x, uint64_t* frequency) = 0;
  virtual void NotifyTune(int64_t* offset, uint64_t* frequency);
  virtual void SetZoomView(double start_hz, double zoom) = 0;
  virtual void MarkDirty() = 0;
  virtual int64_t SnapFrequency(bool relative, int64_t frequency, bool keep_in_span);

  // ---- frequency geometry (S span, C centre, h Hz per pixel, p pixels per Hz) ----------
  // Data pixel of a frequency: (f - C + S/2) x p, the difference taken signed.
  double DataPixelOf(uint64_t frequency) const;
  double DataPixelOfOffset(double offset_from_centre) const;
  // Client x (plot coordinates) of a data pixel, rounded.
  int ClientXOfDataPixel(double data_pixel) const;
  // Frequency of the middle of the pixel column at plot x.
  uint64_t FrequencyAtX(int x) const;
  // Frequency of the middle of data pixel d.
  uint64_t FrequencyOfDataPixel(double d) const;
  double LowEdge() const { return double(center_frequency) - double(span) / 2.0; }

  void SetSelectionsVisible(bool visible);
  void ClampCursorToView(bool repaint, bool snap);
  void ResnapCursor();
  void DrawCursorReadout(HDC dc);
  // The readout above the plot as it is drawn: the frequency, and the level when known.
  std::wstring CursorReadoutText() const;
  void FormatCursorReadout(wchar_t* frequency_part, wchar_t* level_part, wchar_t* reserve) const;

  // Indicators.
  void LayoutIndicators();
  void DrawIndicators(HDC dc);
  void RefreshIndicators(bool refill);

  // Band selections.
  void BringSelectionToFront(CtbBandSelection* selection);
  CtbBandSelection* HitTestSelection(int32_t* part, int x, int y, bool pressed, int button);
  void DrawSelections(HDC dc, int alpha);
  // Owners remove a selection here before deleting it; forgets it as hovered or dragged.
  bool RemoveSelection(CtbBandSelection* selection);
  void UpdateSelectionPositions();
  void HandleSelectionDrag(int x);

  // Markers.
  void SetMarker(const char* label, uint64_t frequency);
  void RemoveMarker(uint64_t frequency);
  void SetMarkerReference(uint64_t frequency);
  void CancelMarkerReference();
  void UpdateMarkerPixels();
  void DrawMarkers(HDC dc);
  // Lines over area and stacked labels gap pixels right of them (or ending left of them at
  // the right edge), at the x that x_of gives each marker.
  void DrawMarkerSet(HDC dc, const RECT& area, int gap, const std::function<int(const MarkerRecord&)>& x_of);
  // Composes the drawn label of a marker (reference distance, level) into buffer.
  void ComposeMarkerLabel(const MarkerRecord& marker, char* buffer, size_t size) const;
  void ShowContextMenu(int x, int y);
  // Index of the marker whose x is nearest to x, -1 without markers.
  int NearestMarker(int x) const;

  // Joins the scheme manager's list of a display kind and takes the current colours.
  void JoinSchemeKind(int kind);

  int FrameWidth() const { return FrameThickness(); }
  bool IsPopup() const { return popup; }
  void DrawOuterFrame(HDC dc);
  // Invalidates the client area inside the frame: what new data change.
  void InvalidateInside();
  // Whether some of the window can be on the screen: shown with every ancestor, its top
  // window not minimised, and not wholly outside an ancestor's client area (a channel
  // panel scrolled away). Reads only what the process keeps of its windows.
  bool OnScreen() const;
  // Paints the inside of a frame of new data straight through a DC of the window: no
  // invalidation and no WM_PAINT, each a round trip to the window server.
  void PaintInsideNow();
  // A data thread's test whether a frame of new data is worth a message: always while on
  // the screen; off it, one frame in kOffScreenFrames, which looks again. Call under the
  // lock that guards off_screen.
  bool PostsFrame() { return !off_screen || ++off_screen_frames % kOffScreenFrames == 0; }
  static constexpr uint32_t kOffScreenFrames = 8;

  // ---- owner callbacks -----------------------------------------------------------------
  TmyCallback<CtbSpectrumDataDisplay*, double> ZoomChangedEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbSpectrumIndicator*, HDC, RECT*> IndicatorTextEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*, uint32_t*> SelectionWidthChangingEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*> SelectionWidthChangedEvent;
  TmyCallback<CtbSpectrumDataDisplay*, int32_t, uint64_t, char*> MarkerEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*, int64_t*, bool> SelectionMovingEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*, bool> SelectionMovedEvent;
  TmyCallback<CtbSpectrumDataDisplay*, int64_t*, uint64_t*> TuneEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*, int64_t*, int64_t*, int32_t>
      SelectionRangeChangingEvent;
  TmyCallback<CtbSpectrumDataDisplay*, CtbBandSelection*, int64_t, int64_t> SelectionRangeChangedEvent;
  TmyCallback<CtbSpectrumDataDisplay*, uint32_t*> RxCountEvent;
  TmyCallback<CtbSpectrumDataDisplay*, uint32_t, int32_t*> RxEnabledEvent;
  TmyCallback<CtbSpectrumDataDisplay*, uint32_t, uint64_t> RxTuneEvent;

  // ---- members, in declaration order -------------------------------------------------
  RECT plot = {0, 0, 2, 2};  // plot coordinates: client less the frame width
  int32_t plot_width = 2, plot_height = 2;
  int64_t total_width = 2;
  int32_t axis_text_height = 0;
  uint64_t center_frequency = 100000000;
  double pixels_per_hz = 0, hz_per_pixel = 0;
  double scroll_offset = 0;
  int32_t readout_unit = 1;  // 0 kHz, 1 MHz
  bool cursor_line_shown = true;
  uint64_t cursor_frequency = 100000000;
  double cursor_position = 0;
  bool readout_outside_plot = false;
  bool level_readout_valid = false;
  float cursor_level = 0;
  bool cursor_tracking = false;
  bool relative_readout = false;
  uint64_t readout_reference = 0;
  COLORREF cursor_colour = 0x2010FF;
  bool wait_animation_running = false;
  int32_t wait_step = 0;
  char message_text[512] = {};
  int32_t selection_label_offset = 5;
  uint32_t sample_rate = 100000;
  uint32_t span = 100000;
  double span_offset = 0;
  double offset_ratio = 0, span_ratio = 1;
  COLORREF marker_colour = 0xFFAAAA;
  int32_t level_unit = 0;  // 0 dBm, other dB
  int32_t hit_part = 0;
  CtbBandSelection* hit_selection = nullptr;
  bool button_down = false, click_pending = false;
  HCURSOR cursor_shape = nullptr;
  int32_t press_x = 0;
  double drag_start_frequency = 0;
  uint32_t drag_start_width = 0;
  bool selections_active = true;
  int32_t last_drag_x = 0;
  bool tuning_drag = false;
  bool popup = false;
  bool rubber_band = false;
  int32_t rubber_band_x = 0;
  int64_t scroll_target = 0;
  int32_t scroll_step = 0;
  std::vector<CtbBandSelection*> selections;
  std::vector<CtbSpectrumIndicator*> indicators;
  bool indicator_layout_dirty = false;
  COLORREF indicator_background = 0x0000FF, indicator_text = 0xFFFFFF, indicator_frame = 0x009090;
  uint8_t indicator_alpha = 160;
  bool interaction_suppressed = false;
  bool interactive = true;
  bool frame_drawn = true;
  // Set by the UI thread when a frame of new data found the window off the screen (see
  // OnScreen) and left it unpainted; cleared by the next paint, which catches up.
  bool off_screen = false;
  uint32_t off_screen_frames = 0;
  MarkerRecord markers[kMaxMarkers] = {};
  int32_t marker_count = 0;
  bool reference_set = false;
  uint64_t reference_frequency = 0;
  int32_t indicator_gap = 2;
  bool tuning_items = true;

 protected:
  // The cursor line follows the mouse; shared by the subclasses' mouse handlers.
  void TrackCursor(int x, int y);
  void EndDrags(bool other_window_took_capture);
  // A press: starts a drag of the hovered selection when the button may take it.
  bool PressSelection(int x, int y, int button);
  void SetHitCursor();
  void StepSmoothScroll();
  void FinishRubberBand();
};
