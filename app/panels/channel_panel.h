// The window of one DDC2 channel inside its range panel: on/off, volume, tuning,
// bandwidth, RTP, the smoothed level; expanded, one of four pages (channel spectrum,
// waterfall, audio spectrum, settings) with its tools, and the channel's recorder panel.
// The panel is the channel's one listener.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <limits.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/ctb_component.h"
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
#include "panels/on_demand.h"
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
// Items of the resolution lists.
inline constexpr int kRbwCount = 6;
// The averaging edits' upper limit: 2.0 s.
inline constexpr uint32_t kMaxAverageTenths = 20;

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
  // The expanded height: the recorder's options area adds its own height, so that it
  // covers none of the page above it.
  int ExpandedHeight();
  // Expanded, takes that height (the range's list closes up or makes room); false when the
  // height was right already.
  bool FitExpandedHeight();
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
  CtbButton* SquelchButton = nullptr;
  Tmy_Label* AvgLabel = nullptr;
  Tmy_Label* PaletteLabel = nullptr;
  CtbButton* RecButton = nullptr;
  CtbButton *ToolsButton = nullptr, *ZoomInButton = nullptr, *ZoomOutButton = nullptr,
            *ZoomResetButton = nullptr, *ScrollToChannelButton = nullptr, *SaveImageButton = nullptr,
            *PrintButton = nullptr, *MaxHoldButton = nullptr, *MinHoldButton = nullptr,
            *ClearWaterfallButton = nullptr, *DirectionButton = nullptr, *FreezeButton = nullptr,
            *SelectionVisibleButton = nullptr;
  template <class T>
  using Part = OnDemand<CtbChannelPanel, T>;
  // Shows only expanded: made then or when a key reaches it, with the level held here.
  Part<CtbIntEdit> SquelchLevelEdit{this, &CtbChannelPanel::MakeSquelchLevelEdit};
  int64_t HeldSquelchLevel = -70;
  int64_t SquelchLevel() const;
  // The channel spectrum's page and the tool row show only expanded: made when the panel is
  // first expanded or anything reaches them. The waterfall's and the audio spectrum's pages
  // are made when they are first shown (or reached). One part type for all, so a display of
  // either kind is a Part<CtbSpectrumDisplay>.
  Part<CtbComboBox> SpectrumRbwCombo{this, &CtbChannelPanel::MakeViews}, AudioRbwCombo{this, &CtbChannelPanel::MakeAudioDisplay};
  Part<CtbFloatEdit> SpectrumAvgEdit{this, &CtbChannelPanel::MakeViews}, AudioAvgEdit{this, &CtbChannelPanel::MakeAudioDisplay};
  Part<CtbComboBox> PaletteCombo{this, &CtbChannelPanel::MakeWaterfall};
  // Made when first shown or reached, with the settings held here.
  OnDemand<CtbChannelPanel, CtbRecorderPanel> RecorderPanel{this, &CtbChannelPanel::MakeRecorderPanel};
  bool RecorderShowAbsoluteTime = true;
  std::string RecorderPath;
  // Displays.
  Part<CtbSpectrumDisplay> SpectrumDisplay{this, &CtbChannelPanel::MakeViews};
  Part<CtbSpectrumTrace> SpectrumLiveTrace{this, &CtbChannelPanel::MakeViews}, SpectrumMaxTrace{this, &CtbChannelPanel::MakeViews},
      SpectrumMinTrace{this, &CtbChannelPanel::MakeViews}, SpectrumTrace{this, &CtbChannelPanel::MakeViews};
  Part<CtbBandSelection> SpectrumFilterSelection{this, &CtbChannelPanel::MakeViews}, SpectrumTuneSelection{this, &CtbChannelPanel::MakeViews};
  CtbSpectrumStatistics SpectrumStatistics;
  Part<CtbWaterfall> Waterfall{this, &CtbChannelPanel::MakeWaterfall};
  Part<CtbBandSelection> WaterfallFilterSelection{this, &CtbChannelPanel::MakeWaterfall}, WaterfallTuneSelection{this, &CtbChannelPanel::MakeWaterfall};
  Part<CtbSpectrumDisplay> AudioSpectrumDisplay{this, &CtbChannelPanel::MakeAudioDisplay};
  Part<CtbSpectrumTrace> AudioLiveTrace{this, &CtbChannelPanel::MakeAudioDisplay}, AudioMaxTrace{this, &CtbChannelPanel::MakeAudioDisplay}, AudioMinTrace{this, &CtbChannelPanel::MakeAudioDisplay},
      AudioTrace{this, &CtbChannelPanel::MakeAudioDisplay};
  CtbSpectrumStatistics AudioStatistics;
  Part<CtbBandSelection> AudioFilterSelection{this, &CtbChannelPanel::MakeAudioDisplay};
  Part<CtbSpectrumIndicator> AudioIndicator{this, &CtbChannelPanel::MakeAudioDisplay}, SpectrumIndicator{this, &CtbChannelPanel::MakeViews};
  CtbBandSelection *RangeSpectrumSelection = nullptr, *RangeTuneSelection = nullptr;
  bool ViewsMade = false, WaterfallMade = false, AudioDisplayMade = false;
  // Icons of the tool column, loaded when the column is first shown.
  std::vector<std::pair<CtbButton*, int>> PendingToolIcons;
  void SetToolIcon(CtbButton* button, int icon);
  void LoadPendingToolIcons();

  // What the displays show, kept from the panel's construction whether or not a display is
  // made: the waterfall's rows, and for each spectrum its statistics (below) with the
  // newest spectrum and the wait after a resolution change. A display made late shows it
  // at once. The processing threads feed them.
  std::shared_ptr<CtbWaterfallHistory> WaterfallRows = std::make_shared<CtbWaterfallHistory>();
  struct SpectrumKeep {
    // Under the statistics' lock.
    std::vector<float> newest;
    bool waiting = false;  // no spectrum since the restart
    uint32_t wait_period = 0;
    DWORD wait_start = 0;
    // Whether the display's traces take the spectra; written under the lock.
    std::atomic<bool> shown{false};
  } SpectrumKept, AudioKept;
  // The settings the views show, checked where they were read: averaging times in tenths
  // of a second, and the waterfall's look (direction, selection visibility mode, palette
  // range and the palette's index in the application's list).
  uint32_t SpectrumAverage = 0, AudioAverage = 0;
  struct WaterfallLook {
    int direction = 0, selection_visibility = 1;
    int top = 255, bottom = 0, gravity = 127;
    bool gravity_on = false;
    int palette = -1;
  } WaterfallSettings;
  // Playback runs: the spectrum's and the waterfall's tabs stay disabled.
  bool PlaybackRunning = false;
  // The indicator boxes of both spectra are shown.
  bool IndicatorsShown = false;
  // The level range the range panel gives the channel spectrum; INT_MIN: none yet.
  int RangeLevelTop = INT_MIN;
  void SetRangeLevelTop(int top);

  // Settings page, made when it is first reached.
  template <class T>
  struct SettingsPart : Part<T> {
    explicit SettingsPart(CtbChannelPanel* p) : Part<T>(p, &CtbChannelPanel::MakeSettingsPage) {}
    using Part<T>::operator=;
  };
  SettingsPart<CtbButton> FilterButton{this};
  SettingsPart<Tmy_Label> LowLabel{this};
  SettingsPart<CtbFrequencyEdit> LowCutEdit{this};
  SettingsPart<Tmy_Label> HighLabel{this};
  SettingsPart<CtbFrequencyEdit> HighCutEdit{this};
  SettingsPart<Tmy_Label> DeemphasisLabel{this};
  SettingsPart<CtbFloatEdit> DeemphasisEdit{this};
  SettingsPart<Tmy_Label> AudioGainLabel{this};
  SettingsPart<CtbIntEdit> AudioGainEdit{this};
  SettingsPart<CtbButton> AgcButton{this}, ManualButton{this};
  SettingsPart<Tmy_Label> AgcSpeedLabel{this};
  SettingsPart<CtbComboBox> AgcSpeedCombo{this};
  SettingsPart<Tmy_Label> AttackLabel{this};
  SettingsPart<CtbFloatEdit> AttackEdit{this};
  SettingsPart<Tmy_Label> DecayLabel{this};
  SettingsPart<CtbFloatEdit> DecayEdit{this};
  SettingsPart<Tmy_Label> GainLabel{this};
  SettingsPart<CtbLabel> AgcGainLabel{this};
  SettingsPart<CtbIntEdit> GainEdit{this};
  SettingsPart<Tmy_Label> RefLevelLabel{this};
  SettingsPart<CtbIntEdit> RefLevelEdit{this};
  SettingsPart<Tmy_Label> MaxGainLabel{this};
  SettingsPart<CtbIntEdit> MaxGainEdit{this};
  bool SettingsPageMade = false;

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
  void CreateControls();
  void CreateSpectrumDisplay();
  void CreateWaterfall();
  void CreateAudioDisplay();
  void BindSelectionEvents(CtbSpectrumDataDisplay* d);
  CtbFloatEdit* AverageEdit();
  uint64_t DisplayCentre() const;
  // Redraw stays off while parts are made, so their windows are shown once, laid out.
  class QuietMaking {
   public:
    explicit QuietMaking(CtbChannelPanel* p) : panel_(p) {
      if (panel_->MakingDepth++ == 0) panel_->SetRedraw(false);
    }
    ~QuietMaking() {
      if (--panel_->MakingDepth == 0) panel_->SetRedraw(true);
    }
   private:
    CtbChannelPanel* panel_;
  };
  int MakingDepth = 0;
  bool LayingOut = false;
  void MakeSettingsPage();
  void MakeViews();
  void MakeSquelchLevelEdit();
  void MakeWaterfall();
  void MakeAudioDisplay();
  // Onto a display made now: what its spectrum kept, or the wait still running.
  void ShowKeptSpectrum(bool audio);
  void ApplyWaterfallLook();
  // The recorder panel's settings under a key (a null one: its defaults) into those held
  // here, checked as a recorder panel shows them.
  void ReadRecorderSettings(const CtbRegKey& key);
  void MakeRecorderPanel();
  void LayoutSettingsPage();
  std::vector<TmyControl*> SettingsPageControls();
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
  void OnRecorderSizeChanged(CtbRecorderPanel*) {
    if (!FitExpandedHeight()) Layout();
  }
  void OnRecorderSelects(CtbRecorderPanel*) { Select(true); }
  void OnRecorderMouseDown(TmyControl*, uint32_t, int, int) { Select(true); }
};
