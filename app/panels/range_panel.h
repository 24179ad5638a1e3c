// One range of the receiver (AM or FM): the row of RX buttons, the scrolling list of channel
// panels, a splitter, and below it the tool row with the wideband spectrum, the waterfall
// and the activity spectrum, one of them shown at a time. The panel is its range's
// listener and an observer of the range's exclusion list.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "HalvexAPI.h"
#include "controls/ctb_component.h"
#include "receiver/activity_exclusions.h"
#include "receiver/receiver_callbacks.h"

// Declares the panel that ties one receiver range to its on-screen controls. Input arrives as
// window messages, as callbacks from the range and its exclusion list, and as events from the
// child controls and displays, which go to the private handlers. These paths meet in shared state:
// the display mode, level limits, scroll position, current channel and depth counters. Control
// pointers start null, so a path that can run before the controls are created has to allow for
// that.
class CtbActivityExclusionsWindow;
class CtbDropDownListControl;
class CtbActivitySpectrum;
class CtbBandSelection;
class CtbButton;
class CtbChannelPanel;
class CtbComboBox;
class CtbIntEdit;
class CtbPanel;
class CtbRXButton;
class CtbReceiverRange;
class CtbScrollBar2;
class CtbSpectrumDataDisplay;
class CtbSpectrumDisplay;
class CtbSpectrumTrace;
class CtbWaterfall;
class Tmy_Label;

// Timer ids are per window, and calling SetTimer again with an id in use replaces that timer, so
// the hover and scroll ids must stay different.
inline constexpr UINT_PTR kRangeHoverTimer = 1;
inline constexpr UINT_PTR kRangeScrollTimer = 2;
// 10 ms is the shortest period SetTimer grants. WM_TIMER is also low priority and is merged when
// the queue is busy, so ticks can come later than this.
inline constexpr UINT kRangeScrollTimerMs = 10;
// Icon masks of the tool row.
inline constexpr int kIconZoomIn = 1000, kIconZoomOut = 1001, kIconDirectionDown = 1004,
                     kIconDirectionUp = 1005, kIconSaveImage = 1007, kIconClear = 1012, kIconPrint = 1014;

// The arrow button a field or combo box with a list shows at its right edge (null: none),
// and that button's right edge (the field's own without one), in the parent's coordinates.
TmyControl* ArrowButtonOf(CtbDropDownListControl* control);
int ArrowButtonRight(CtbDropDownListControl* control, TmyControl* field);

// With several bases, a callback base can sit at a different address from the object itself.
// Convert pointers implicitly or with static_cast, never through void*, or calls land on the wrong
// subobject.
class CtbRangePanel : public CtbComponent,
                      public IReceiverRangeCallback,
                      public CtbActivityExclusionsCallback {
 public:
  CtbRangePanel(HWND parent, CtbReceiverRange* range);
  ~CtbRangePanel() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;
  void OnMove() override {}
  void OnEnableStateChanged() override {}
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void OnRangeEvent(CtbReceiverRange* sender, uint32_t code) override;
  void OnRangeSpectrum(CtbReceiverRange* sender, const float* spectrum, uint32_t bins) override;
  // Both float arrays share the length bins, while channels has its own. With bins 1024 and count
  // 3, the last valid indexes are 1023 and 2.
  void OnActivityResult(CtbReceiverRange* sender, const float* spectrum, const float* floor,
                        uint32_t bins, const ActivityChannel* channels, uint32_t count) override;
  void OnExclusionsChanged(CtbActivityExclusions* list) override;

  // Channel selection, keys and settings (called by the receiver and channel panels).
  void SelectChannel(CtbChannelPanel* panel);
  bool SelectNextChannel();
  void Activate();
  void DoAction(uint32_t id);
  void UpdateLevelRanges();
  void LoadSettings(HKEY receiver_key);
  void SaveSettings(HKEY receiver_key);
  void ResetSettings();
  void FillRbwCombo();
  void UpdateActivityParameters();
  void UpdateExclusionsState();
  void UpdateChannelStep();
  void Layout();
  void LayoutChannelList();
  void SetDisplayMode(int mode);
  // A channel panel leaves the list as it is destroyed.
  void RemoveChannelPanel(CtbChannelPanel* panel);
  // The display shown in the current mode.
  CtbSpectrumDataDisplay* ShownDisplay() const;

  HWND ReceiverWindow;
  std::vector<CtbRXButton*> RxButtons;
  CtbPanel* ChannelListPanel = nullptr;
  CtbScrollBar2* ChannelListScrollBar = nullptr;
  // The vector holds plain pointers, so clearing it destroys no panel. Since a dying panel removes
  // itself, a loop that deletes panels must not keep iterators into this vector across the delete.
  std::vector<CtbChannelPanel*> ChannelPanels;
  CtbButton* SpectrumModeButton = nullptr;
  CtbButton* WaterfallModeButton = nullptr;
  CtbButton* ActivityModeButton = nullptr;
  Tmy_Label* RbwLabel = nullptr;
  CtbComboBox* RbwCombo = nullptr;
  Tmy_Label* PaletteLabel = nullptr;
  CtbComboBox* PaletteCombo = nullptr;
  CtbButton* ZoomInButton = nullptr;
  CtbButton* ZoomOutButton = nullptr;
  CtbButton* ZoomResetButton = nullptr;
  CtbButton* SaveImageButton = nullptr;
  CtbButton* PrintButton = nullptr;
  CtbButton* ClearWaterfallButton = nullptr;
  CtbButton* DirectionButton = nullptr;
  CtbButton* FreezeButton = nullptr;
  CtbButton* ThresholdButton = nullptr;
  CtbIntEdit* ThresholdEdit = nullptr;
  Tmy_Label* AdaptiveLabel = nullptr;
  CtbButton* ExclusionsButton = nullptr;
  Tmy_Label* StepLabel = nullptr;
  CtbComboBox* StepCombo = nullptr;
  CtbSpectrumDisplay* SpectrumDisplay = nullptr;
  CtbSpectrumTrace* SpectrumTrace = nullptr;
  CtbWaterfall* Waterfall = nullptr;
  CtbActivitySpectrum* ActivitySpectrum = nullptr;
  CtbSpectrumTrace* ActivityTrace = nullptr;
  CtbSpectrumTrace* NoiseFloorTrace = nullptr;
  // Has no default value, and neither has ReceiverWindow, so the constructor must set both before
  // anything reads them.
  CtbReceiverRange* Range;
  device_info DeviceInfo = {};
  // All three are zero until filled in, so a division by one of them needs a check first.
  uint32_t SampleRate = 0, Bandwidth = 0, CenterFrequency = 0;
  int DisplayMode = 0;
  CtbActivityExclusionsWindow* ExclusionsWindow = nullptr;
  bool Dragging = false, SplitterHot = false;
  RECT SplitterRect = {};
  double HeightRatio = 0.9;
  int SplitPosition = 0;
  int DragStartPosition = 0, DragStartY = 0;
  RECT DisplayRect = {};
  int ScrollOffset = 0;
  // A count, unlike a flag, survives nesting: with two sections open it is 2, and closing the
  // inner one leaves 1, still marked busy. Each increment needs its decrement on every return
  // path.
  int ScrollUpdateDepth = 0;
  // With LevelTop this gives a starting span of 150, from -150 to 0. The floor has to stay below
  // the top, or the span becomes zero or negative.
  int LevelFloor = -150;
  int LevelTop = 0;
  int UpdateDepth = 0;
  int MarkerSyncDepth = 0;
  // Null means no channel is selected. Erasing a panel from ChannelPanels does not touch this
  // pointer, so it must be reset separately when its panel goes.
  CtbChannelPanel* CurrentChannel = nullptr;
  int64_t ScrollTarget = 0;

 private:
  // Links that call back into the panel must be cut before ~CtbRangePanel finishes, because once
  // the base destructors run, these overrides can no longer be reached.
  void Detach();
  bool detached_ = false;
  void CreateControls();
  void CreateDisplays();
  void CreateChannelPanels();
  void LayoutRxButtons();
  void LayoutDisplayArea();
  void PlaceChannelPanels();
  void UpdateModeButtons();
  void UpdateModeControls();
  void UpdateActivityControls();
  void ApplyDisplayMode(int mode);
  void ScrollChannelIntoView(CtbChannelPanel* panel);
  void SelectPanel(CtbChannelPanel* panel);
  void StartWaitAnimation();
  void SaveImage(CtbSpectrumDataDisplay* display, const char* default_name);
  void PrintSpectrum();
  void PrintActivity();
  void SetSplitterHot(bool hot);
  void SetThreshold(int dbm);
  void SetDirectionIcon();
  void OnExclusionsWindowGone(TmyControl* window);
  void OnRxButtonClick(TmyControl* sender);
  void OnButtonClick(TmyControl* sender);
  void OnRbwChanged(TmyControl* sender);
  void OnPaletteChanged(TmyControl* sender);
  void OnChannelStepChanged(TmyControl* sender);
  void OnThresholdEdited(TmyControl* sender);
  void OnThresholdDragged(CtbSpectrumDisplay* display, int32_t* dbm);
  void OnChannelListScroll(TmyControl* sender);
  void OnSelectionMoving(CtbSpectrumDataDisplay* display, CtbBandSelection* selection, int64_t* hz,
                         bool body);
  void OnSelectionMoved(CtbSpectrumDataDisplay* display, CtbBandSelection* selection, bool body);
  // Empty on purpose of effect: the proposed width behind the pointer is left as it came, so this
  // panel neither limits nor alters it.
  void OnSelectionWidthChanging(CtbSpectrumDataDisplay*, CtbBandSelection*, uint32_t*) {}
  void OnSelectionWidthChanged(CtbSpectrumDataDisplay*, CtbBandSelection*) {}
  void OnLevelFloorChanging(CtbSpectrumDisplay* display, int32_t* db);
  void OnLevelTopChanging(CtbSpectrumDisplay* display, int32_t* db);
  // The offset is signed but the frequency is unsigned, so a sum below zero wraps: 1000 with an
  // offset of -2000 becomes 18446744073709550616, not -1000.
  void OnTune(CtbSpectrumDataDisplay* display, int64_t* offset, uint64_t* hz);
  void OnDisplayZoomChanged(CtbSpectrumDataDisplay* display, double zoom);
  void OnMarkerChanged(CtbSpectrumDataDisplay* display, int32_t code, uint64_t hz, char* label);
};
