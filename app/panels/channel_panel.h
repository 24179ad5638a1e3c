// The window of one DDC2 channel inside its range panel: on/off, volume, tuning,
// bandwidth, RTP, the smoothed level; expanded, one of four pages (channel spectrum,
// waterfall, audio spectrum, settings) with its tools, and the channel's recorder panel.
// The panel is the channel's one listener.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>

#include "controls/ctb_component.h"
#include "panels/callback_gate.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_timer.h"
#include "controls/ctb_volume_control.h"
#include "displays/band_selection.h"
#include "displays/spectrum_display.h"
#include "displays/spectrum_indicator.h"
#include "displays/spectrum_statistics.h"
#include "displays/waterfall.h"
#include "panels/channel_level.h"
#include "panels/channel_rtp_stream.h"
#include "receiver/audio_output.h"
#include "receiver/receiver_callbacks.h"

class CtbRangePanel;
class CtbReceiverChannel;
class CtbRecorderPanel;
class CtbRXButton;
class CtbRegKey;

// Posted to the channel panel by the RTP restarter: wParam 1 when the stream runs.
inline constexpr UINT kMsgRtpRestarted = WM_APP + 1236;

inline constexpr int kChannelExpandedHeight = 257;
inline constexpr int kChannelCollapsedHeight = 27;

class CtbChannelPanel : public CtbComponent, public IReceiverChannelCallback {
 public:
  CtbChannelPanel(CtbRangePanel* range_panel, CtbReceiverChannel* channel, int index);
  ~CtbChannelPanel() override;

  void OnPaint(HDC dc) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // IReceiverChannelCallback.
  void OnChannelEvent(CtbReceiverChannel* sender, uint32_t code) override;
  void OnChannelSpectrum(CtbReceiverChannel* sender, const float* spectrum, uint32_t bins) override;
  void OnSignalLevel(CtbReceiverChannel* sender, float peak_dbm, float rms_dbm) override;
  void OnAudioData(CtbReceiverChannel* sender, const float* frames, uint32_t count,
                   uint32_t stage) override;
  void OnAudioOutput(CtbReceiverChannel* sender, float* frames, uint32_t count) override;
  void OnAudioSpectrum(CtbReceiverChannel* sender, const float* spectrum, uint32_t bins) override;

  // Called by the range and receiver panels.
  void Select(bool value);
  void UpdateSelectionLook();
  void DoAction(uint32_t id);
  void StepFrequency(int direction);
  void StepVolume(int step);
  void StartFrequencyEntry(uint32_t character, LPARAM key_data);
  uint32_t ClampToRange(uint32_t hz) const;
  // `adapters`: the system's adapters when the caller listed them for many channels.
  void SetRtpSettings(const CtbRTPSettings& record, const TNetworkAdapterList* adapters = nullptr);
  void LoadSettings(HKEY range_key);
  void SaveSettings(HKEY range_key);

  // Layout and pages.
  void Layout();
  void UpdateVisibility();
  void UpdateEnabledState();
  void UpdateSquelchControls();
  void SetExpanded(bool value);
  // Shows or hides the recorder strip (while expanded) and lays the displays out around it.
  void ShowRecorder(bool shown);
  void SetView(int page);
  void UpdateViewButtons();

  // Reactions to channel events, also run at construction.
  void UpdateShiftSelections();
  void UpdateBandwidthControls();
  void UpdateAudioFilterButton();
  void UpdateAudioFilterControls();
  void UpdateAgcControls();
  void UpdateAgcTimes();
  void UpdateAgcGainLabel();
  void UpdateRtpAddressLabel();
  void ApplySpectrumAveraging();
  void ApplyAudioAveraging();
  // The RTP button, the address label and the RX button after a restart of the stream.
  void ShowRtpRestarted(bool running);
  void StartRtp(const TNetworkAdapterList* adapters = nullptr);
  void StopRtp();
  uint32_t TunedFrequency() const;

  // Header row, tabs and tool row.
  CtbButton* EnableButton = nullptr;
  CtbVolumeControl* VolumeControl = nullptr;
  CtbFrequencyEdit* FrequencyEdit = nullptr;
  Tmy_Label* BandwidthLabel = nullptr;
  CtbFrequencyEdit* BandwidthEdit = nullptr;
  CtbButton* RtpButton = nullptr;
  CtbLabel* RtpAddressLabel = nullptr;
  Tmy_Label* LevelLabel = nullptr;
  CtbButton* ExpandButton = nullptr;
  CtbButton *SpectrumTabButton = nullptr, *WaterfallTabButton = nullptr, *AudioTabButton = nullptr,
            *SettingsTabButton = nullptr;
  Tmy_Label* RbwLabel = nullptr;
  CtbComboBox *SpectrumRbwCombo = nullptr, *AudioRbwCombo = nullptr;
  CtbButton* SquelchButton = nullptr;
  CtbIntEdit* SquelchLevelEdit = nullptr;
  Tmy_Label* AvgLabel = nullptr;
  CtbFloatEdit *SpectrumAvgEdit = nullptr, *AudioAvgEdit = nullptr;
  Tmy_Label* PaletteLabel = nullptr;
  CtbComboBox* PaletteCombo = nullptr;
  CtbButton* RecButton = nullptr;
  CtbRecorderPanel* RecorderPanel = nullptr;
  CtbButton *ToolsButton = nullptr, *ZoomInButton = nullptr, *ZoomOutButton = nullptr,
            *ZoomResetButton = nullptr, *ScrollToChannelButton = nullptr, *SaveImageButton = nullptr,
            *PrintButton = nullptr, *MaxHoldButton = nullptr, *MinHoldButton = nullptr,
            *ClearWaterfallButton = nullptr, *DirectionButton = nullptr, *FreezeButton = nullptr,
            *SelectionVisibleButton = nullptr;
  // Displays.
  CtbSpectrumDisplay* SpectrumDisplay = nullptr;
  CtbSpectrumTrace *SpectrumLiveTrace = nullptr, *SpectrumMaxTrace = nullptr, *SpectrumMinTrace = nullptr,
                   *SpectrumTrace = nullptr;
  CtbBandSelection *SpectrumFilterSelection = nullptr, *SpectrumTuneSelection = nullptr;
  CtbSpectrumStatistics SpectrumStatistics;
  CtbWaterfall* Waterfall = nullptr;
  CtbBandSelection *WaterfallFilterSelection = nullptr, *WaterfallTuneSelection = nullptr;
  CtbSpectrumDisplay* AudioSpectrumDisplay = nullptr;
  CtbSpectrumTrace *AudioLiveTrace = nullptr, *AudioMaxTrace = nullptr, *AudioMinTrace = nullptr,
                   *AudioTrace = nullptr;
  CtbSpectrumStatistics AudioStatistics;
  CtbBandSelection* AudioFilterSelection = nullptr;
  CtbSpectrumIndicator *AudioIndicator = nullptr, *SpectrumIndicator = nullptr;
  CtbBandSelection *RangeSpectrumSelection = nullptr, *RangeTuneSelection = nullptr;
  // Settings page.
  CtbButton* FilterButton = nullptr;
  Tmy_Label* LowLabel = nullptr;
  CtbFrequencyEdit* LowCutEdit = nullptr;
  Tmy_Label* HighLabel = nullptr;
  CtbFrequencyEdit* HighCutEdit = nullptr;
  Tmy_Label* DeemphasisLabel = nullptr;
  CtbFloatEdit* DeemphasisEdit = nullptr;
  Tmy_Label* AudioGainLabel = nullptr;
  CtbIntEdit* AudioGainEdit = nullptr;
  CtbButton *AgcButton = nullptr, *ManualButton = nullptr;
  Tmy_Label* AgcSpeedLabel = nullptr;
  CtbComboBox* AgcSpeedCombo = nullptr;
  Tmy_Label* AttackLabel = nullptr;
  CtbFloatEdit* AttackEdit = nullptr;
  Tmy_Label* DecayLabel = nullptr;
  CtbFloatEdit* DecayEdit = nullptr;
  Tmy_Label* GainLabel = nullptr;
  CtbLabel* AgcGainLabel = nullptr;
  CtbIntEdit* GainEdit = nullptr;
  Tmy_Label* RefLevelLabel = nullptr;
  CtbIntEdit* RefLevelEdit = nullptr;
  Tmy_Label* MaxGainLabel = nullptr;
  CtbIntEdit* MaxGainEdit = nullptr;

  CtbRXButton* RxButton = nullptr;
  int Index;
  int UpdateDepth = 0;
  CtbRangePanel* RangePanel;
  CtbReceiverChannel* Channel;
  bool Expanded = false;
  bool Selected = false;
  int View = 0;
  int PageBeforePlayback = 0;
  int MarkerSyncDepth = 0;
  // Read on the processing thread, written on the UI thread.
  std::atomic<bool> SpectrumMaxShown{false}, SpectrumMinShown{false}, AudioMaxShown{false},
      AudioMinShown{false};
  bool RecorderVisible = false;
  bool ToolsVisible = false;
  CRITICAL_SECTION AudioLock;
  TAudioOutputStream* AudioStream = nullptr;
  char IndicatorText[36] = {};
  CtbTimer SpectrumAvgTimer, AudioAvgTimer;
  LevelSmoother SmoothedLevel;
  ChannelRtpStream Rtp;
  RECT AudioGroupRect = {}, GainGroupRect = {};

 private:
  void Detach();
  bool detached_ = false;
  // The channel's threads pass it for each callback; Detach closes it.
  CtbCallbackGate Callbacks;
  void CreateControls();
  void CreateDisplays();
  void CreateSettingsPage();
  void FillRbwList(CtbComboBox* combo, double rate, bool small_decimal);
  void ReShowWaterfallSelections();
  void MoveRangeSelections();
  void ConfigureAudioOutput();
  void OnResolutionChanged(bool audio);
  void UpdateSquelchState();
  bool FeedSpectrum(const float* spectrum, uint32_t bins, bool audio);
  void PaintFace(HDC dc);
  void PaintSettingsFrames(HDC dc);
  CtbSpectrumDataDisplay* PageDisplay() const;
  void SaveImage();
  void Print();
  void ShowIndicators(bool show);
  void SetIndicatorText(const char* text);
  void ApplySquelch();
  void RestartAvgTimer(CtbTimer* timer);
  // Handlers.
  void OnButtonClick(TmyControl* sender);
  void OnVolumeChanged(CtbVolumeControl* sender);
  void OnFrequencyChanged(TmyControl* sender);
  void OnBandwidthChanged(TmyControl* sender);
  void OnSpectrumRbwChanged(TmyControl* sender);
  void OnAudioRbwChanged(TmyControl* sender);
  void OnSquelchLevelChanged(TmyControl* sender);
  void OnSpectrumAvgChanged(TmyControl* sender);
  void OnAudioAvgChanged(TmyControl* sender);
  void OnAvgTimer(CtbTimer* timer);
  void OnPaletteChanged(TmyControl* sender);
  void OnAudioFilterChanged(TmyControl* sender);
  void OnAudioGainChanged(TmyControl* sender);
  void OnGainChanged(TmyControl* sender);
  void OnAgcSpeedChanged(TmyControl* sender);
  void OnAgcTimeChanged(TmyControl* sender);
  void OnRefLevelChanged(TmyControl* sender);
  void OnMaxGainChanged(TmyControl* sender);
  void OnDisplayZoomChanged(CtbSpectrumDataDisplay* display, double zoom);
  void OnIndicatorText(CtbSpectrumDataDisplay* display, CtbSpectrumIndicator* indicator, HDC dc, RECT* r);
  void OnSelectionMoving(CtbSpectrumDataDisplay* display, CtbBandSelection* s, int64_t* hz, bool body);
  void OnSelectionMoved(CtbSpectrumDataDisplay* display, CtbBandSelection* s, bool body);
  void OnSelectionWidthChanging(CtbSpectrumDataDisplay* display, CtbBandSelection* s, uint32_t* width);
  void OnSelectionWidthChanged(CtbSpectrumDataDisplay* display, CtbBandSelection* s);
  void OnTune(CtbSpectrumDataDisplay* display, int64_t* offset, uint64_t* hz);
  void OnAudioTune(CtbSpectrumDataDisplay* display, int64_t* offset, uint64_t* hz);
  void OnMarkerChanged(CtbSpectrumDataDisplay* display, int32_t code, uint64_t hz, char* label);
  void OnAudioFilterRangeChanging(CtbSpectrumDataDisplay* d, CtbBandSelection* s, int64_t* low,
                                  int64_t* high, int32_t part);
  void OnAudioFilterRangeChanged(CtbSpectrumDataDisplay* d, CtbBandSelection* s, int64_t low, int64_t high);
  // Recorder panel events.
  void OnPlaybackStarted(CtbRecorderPanel*);
  void OnPlaybackPaused(CtbRecorderPanel*);
  void OnPlaybackResumed(CtbRecorderPanel*);
  void OnPlaybackStopped(CtbRecorderPanel*);
  void OnRecordingStarted(CtbRecorderPanel*);
  void OnRecordingStopped(CtbRecorderPanel*);
  void OnRecorderNothing(CtbRecorderPanel*) {}
  void OnRecorderSizeChanged(CtbRecorderPanel*) { Layout(); }
  void OnRecorderSelects(CtbRecorderPanel*) { Select(true); }
  void OnRecorderMouseDown(TmyControl*, uint32_t, int, int) { Select(true); }
};
