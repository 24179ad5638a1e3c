// The activity view of a range: the monitor's spectrum (and the noise floor) as traces,
// with a bar for every occupied and included channel, the threshold line the operator
// drags, grey bands over the excluded frequency ranges, and a cursor that snaps to
// occupied channels. Channel tables arrive on the monitor's worker thread.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "displays/spectrum_display.h"
#include "receiver/activity_monitor.h"

class CtbActivityExclusions;
class CtbActivityPrintContent;

class CtbActivitySpectrum : public CtbSpectrumDisplay {
 public:
  explicit CtbActivitySpectrum(HWND parent);
  ~CtbActivitySpectrum() override;

  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void UpdateCursorReadout(bool repaint) override;
  int64_t SnapFrequency(bool relative, int64_t frequency, bool keep_in_span) override;
  void UpdateCursorLevel() override;
  void DrawAxes(HDC background, HDC strip) override;
  void DrawTraces(HDC dc) override;
  int ImageColours(COLORREF* colours, int room) override;
  void DrawImageBackground(HDC dc, const ImageGeometry& g) override;
  void DrawImageOverMarkers(HDC dc, const ImageGeometry& g) override;
  void DrawImageOverTraces(HDC dc, const ImageGeometry& g) override;

  // The monitor's worker: copies the table under the channel lock.
  void SetChannels(const ActivityChannel* records, int32_t count);
  CtbActivityPrintContent* CreatePrintContent();

  void UpdateChannelLayout();
  // Bars of the qualifying channels, straight into the composite's pixels; columns of
  // weight -1 (inside an excluded band) stay as they are.
  void DrawChannelBars(const std::vector<int>& column_weights);
  // Draws the enabled exclusions over the plot and returns their region (null: none); their
  // columns are left out of the traces' column weights.
  HRGN DrawExclusionBands(HDC dc, std::vector<int>* column_weights);
  void LockChannels() { EnterCriticalSection(&channel_lock); }
  void UnlockChannels() { LeaveCriticalSection(&channel_lock); }
  // y of the threshold line on the screen's level scale.
  int ThresholdY() const;
  bool OverThresholdLine(int x, int y) const;

  uint8_t threshold_line_shown = 0;
  int32_t threshold = -100;
  int32_t threshold_line_y = 0;
  COLORREF threshold_colour = 0xFFFFFF;
  HCURSOR drag_cursor;
  uint8_t dragging = 0;
  int32_t drag_start_y = 0, drag_start_threshold = 0;
  int32_t exclusions_shown = 0;
  CtbActivityExclusions* exclusions = nullptr;
  COLORREF channel_bar_colour = 0x0000FF;
  CRITICAL_SECTION channel_lock;
  ActivityChannel* channels = nullptr;
  int32_t channel_capacity = 0;
  int32_t channel_count = 0;
  uint8_t channel_layout_dirty = 0;
  double pixels_per_channel = 1.0, channels_per_pixel = 1.0;
  double channel_step = 9000.0;
  uint32_t first_channel_frequency = 0;
  double first_channel_offset = 0;
  int16_t* column_tops = nullptr;
  int32_t* column_channels = nullptr;
  int32_t column_count = 0;
  int64_t cache_width = 0;      // the zoomed width the cache was made for
  double layout_pixels_per_hz = 0;  // the scale the layout was made with

 private:
  bool EnsureChannelCapacity(int32_t count);
  void AllocateColumnCache();
  void ClearColumnCache();
  void ComputeColumn(int32_t column);
  bool Qualifies(const ActivityChannel& c) const { return c.frames != 0 && c.included && c.active; }
  int BarTop(float level) const;
};
