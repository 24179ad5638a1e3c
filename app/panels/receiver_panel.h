// The main window's whole content: the AM and FM range panels beside each other with a
// splitter between them, and below them the status row of the receiver-wide controls. The
// panel is the receiver's listener, owns the keyboard of the main window (shortcuts,
// tuning steps, digits, function keys), keeps the one selected channel of both ranges,
// switches the receiver on at the first tick after start-up, and numbers the RTP ports.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "HalvexAPI.h"
#include "controls/ctb_component.h"
#include "panels/rtp_settings.h"
#include "receiver/receiver_callbacks.h"
#include "src/myString.h"

class CtbButton;
class CtbChannelPanel;
class CtbComboBox;
class CtbRangePanel;
class CtbReceiver;
class CtbVolumeControl;
class TmyLogo;
class Tmy_Label;

// Posted by a range panel: wParam the range panel, lParam the newly selected channel panel.
inline constexpr UINT kMsgChannelSelected = WM_APP + 1234;

inline constexpr UINT_PTR kPanelPowerTimer = 1;
inline constexpr UINT kPanelPowerTimerMs = 50;
inline constexpr UINT_PTR kPanelHoverTimer = 2;
inline constexpr int kLogoBitmap = 1027;
inline constexpr COLORREF kLogoColour = 0x400F4;

class CtbReceiverPanel : public CtbComponent, public IReceiverCallback {
 public:
  CtbReceiverPanel(TmyComponent* main_window, CtbReceiver* receiver);
  ~CtbReceiverPanel() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void OnMove() override {}
  void OnEnableStateChanged() override {}
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void OnReceiverEvent(CtbReceiver* sender, uint32_t code, uint32_t param) override;

  // "Corvalen Halvex", with " - <serial>" while a device is open.
  TmyString GetCaption() const;
  // Every key-down a child forwards to the main window; a handled key is set to 0.
  void HandleKey(TmyControl* reporter, uint32_t* key, uint32_t flags);
  void LoadSettings(HKEY receiver_key);
  void SaveSettings(HKEY receiver_key);
  void ResetSettings();
  void Layout();
  // The stored power state, applied at the first tick of timer 1 (50 ms).
  void StartPower(bool power);
  void SetRtpSettings(const CtbRTPSettings& settings);

  void SwitchPower(bool on);
  void DoShortcutAction(uint32_t action);
  void SelectNextChannel();
  void StepVolume(int delta);

  TmyComponent* MainWindow;
  CtbButton* PowerButton = nullptr;
  TmyLogo* Logo = nullptr;
  CtbButton* AttenButton = nullptr;
  CtbComboBox* AttenLevelCombo = nullptr;
  CtbButton* AutoButton = nullptr;
  CtbButton* PreampButton = nullptr;
  CtbVolumeControl* VolumeControl = nullptr;
  Tmy_Label* AdcLevelLabel = nullptr;
  Tmy_Label* AdcValueLabel = nullptr;
  Tmy_Label* ClippingLabel = nullptr;
  CtbRangePanel* AmPanel = nullptr;
  CtbRangePanel* FmPanel = nullptr;
  CtbReceiver* Receiver;
  device_info DeviceInfo = {};
  wchar_t SerialW[16] = {};
  // The serial number as the main window names its settings key.
  char serial[16] = {};
  bool PowerOn = false;
  // The receiver's device settings are written once: with the main window's save, or at
  // this panel's WM_DESTROY when nothing saved them, before anything switches off.
  bool DeviceSettingsSaved = false;
  bool StartupPower = true;
  int UpdateDepth = 0;
  CtbChannelPanel* SelectedChannel = nullptr;
  CtbRangePanel* SelectedRangePanel = nullptr;
  bool Dragging = false;
  bool SplitterHot = false;
  RECT SplitterRect = {};
  double WidthRatio = 0.5;
  int SplitPosition = 0;
  int DragStartPosition = 0, DragStartX = 0;

 private:
  void CreateControls();
  void ShowStatusText(const char* text);
  void UpdatePowerControls();
  void UpdateAttenuatorControls();
  void UpdatePreampControls();
  void UpdateClippingLabel();
  void UpdateAdcLevelLabel();
  void UpdateLevelRanges();
  void SetSplitterHot(bool hot);
  void SelectFirstChannelOf(CtbRangePanel* panel);
  void StepAttenuatorIndex(int delta);
  void OnButtonClick(TmyControl* sender);
  void OnAttenuatorLevelChanged(TmyControl* sender);
  void OnVolumeChanged(CtbVolumeControl* sender);
};
