// The modal "RTP Settings" dialog: network connection, destination address and port,
// stream format and the enable switch of one RTP settings record.
#pragma once
#include <windows.h>

#include "controls/ctb_component.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_edits.h"
#include "panels/rtp_settings.h"
#include "receiver/network_adapters.h"
#include "services/translation.h"

class CtbRTPSettingsWindow : public CtbComponent {
 public:
  // True when the dialog was closed with OK and the record written. While one dialog is
  // open, another call brings it to the front and returns false.
  static bool ShowModal(HWND owner, CtbRTPSettings& record);

  CtbRTPSettingsWindow(HWND owner, CtbRTPSettings& record);
  ~CtbRTPSettingsWindow() override;

  CtbRTPSettings& Settings;
  TNetworkAdapterList Adapters;
  Tmy_Label* ConnectionLabel = nullptr;
  CtbComboBox* AdapterCombo = nullptr;
  Tmy_Label* AddressLabel = nullptr;
  CtbEditCombo* AddressCombo = nullptr;
  Tmy_Label* PortLabel = nullptr;
  CtbIntEdit* PortEdit = nullptr;
  Tmy_Label* FormatLabel = nullptr;
  CtbComboBox* FormatCombo = nullptr;
  CtbButton *EnableButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;

 private:
  void FillAddressSuggestions(TmyControl* sender);
  void OnCancel(TmyControl* sender);
  void OnOk(TmyControl* sender);
  int Warn(const char* text, UINT flags, TextId caption);
};
