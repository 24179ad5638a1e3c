// The receiver panel as the main window meets it: the child window filling the main
// window's client area in the scheme's window colour, the caption, the keyboard shortcuts
// and function keys, the panel's settings and the receiver's, and switching the receiver
// on at the first tick of its 50 ms timer. The range panels join it with the panels.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "HalvexAPI.h"
#include "controls/ctb_component.h"
#include "panels/rtp_settings.h"
#include "controls/ctb_color_scheme_manager.h"
#include "receiver/receiver.h"
#include "receiver/receiver_callbacks.h"
#include "src/myString.h"

class CtbReceiverChannel;

inline constexpr UINT_PTR kPanelPowerTimer = 1;
inline constexpr UINT kPanelPowerTimerMs = 50;

class CtbReceiverPanel : public CtbComponent, public IReceiverCallback {
 public:
  CtbReceiverPanel(TmyComponent* main_window, CtbReceiver* receiver);
  ~CtbReceiverPanel() override;

  void OnPaint(HDC dc) override;
  void OnTimer(uint32_t timer_id) override;
  void OnReceiverEvent(CtbReceiver* sender, uint32_t code, uint32_t param) override;

  // "Corvalen Halvex - <serial>" while a receiver device is open.
  TmyString GetCaption() const;
  // Shortcuts (when enabled and not from an edit) and the function keys; a consumed key
  // has its code set to 0.
  void HandleKey(TmyControl* reporter, uint32_t* key, uint32_t flags);
  void LoadSettings(HKEY receiver_key);
  void SaveSettings(HKEY receiver_key);
  void ResetSettings();
  void Layout();
  // The stored power state, applied at the first tick of timer 1.
  void StartPower(bool power);
  void SetRtpSettings(const CtbRTPSettings& settings);

  CtbReceiver* receiver;
  device_info info = {};
  char serial[9] = {};
  double width_ratio = 0.5;
  uint32_t volume = 15;
  uint32_t mute = 0;
  bool power_pending = false;
  bool stored_power = true;
  CtbRTPSettings rtp;
  // The channel the function keys apply memory items to; none while no range panels exist.
  CtbReceiverChannel* selected_channel = nullptr;
  // The last action carried out, for the window's own use (and its tests).
  uint32_t last_action = 0;

 private:
  void RunAction(uint32_t action);
};
