#include "panels/receiver_panel.h"

#include <math.h>
#include <string.h>

#include "controls/ctb_color_scheme_manager.h"
#include "receiver/receiver_channel.h"
#include "shell/app_context.h"
#include "shell/memory.h"
#include "shell/product.h"
#include "shell/shortcuts.h"
#include "src/myEdit.h"
#include "src/my_Edit.h"

namespace {

bool IsEdit(TmyControl* c) {
  return dynamic_cast<TmyEdit*>(c) != nullptr || dynamic_cast<Tmy_Edit*>(c) != nullptr ||
         dynamic_cast<TmyMemo*>(c) != nullptr;
}

RECT ClientOf(TmyComponent* window) {
  RECT r = {};
  if (window != nullptr && window->window != nullptr) GetClientRect(window->window, &r);
  return r;
}

}  // namespace

CtbReceiverPanel::CtbReceiverPanel(TmyComponent* main_window, CtbReceiver* rx)
    : CtbComponent("", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0,
                   ClientOf(main_window).right, ClientOf(main_window).bottom,
                   main_window != nullptr ? main_window->window : nullptr),
      receiver(rx) {
  if (receiver != nullptr && receiver->GetDeviceInfo(&info)) {
    memcpy(serial, info.serial, 8);
    serial[8] = 0;
  }
  ColorSchemeManager().RegisterComponent(this);
  if (receiver != nullptr) receiver->listener = this;
}

CtbReceiverPanel::~CtbReceiverPanel() {
  KillTimer(window, kPanelPowerTimer);
  if (receiver != nullptr) {
    // The program is ending: the receiver goes off with its panel.
    if (receiver->IsOpen() && receiver->power) receiver->SetPower(false);
    if (receiver->listener == this) receiver->listener = nullptr;
  }
}

void CtbReceiverPanel::OnPaint(HDC dc) {
  RECT r = {0, 0, GetWidth(), GetHeight()};
  HBRUSH brush = CreateSolidBrush(GetBackColor());
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  CtbComponent::OnPaint(dc);
}

TmyString CtbReceiverPanel::GetCaption() const {
  TmyString caption(kProductTitle);
  if (receiver == nullptr || !receiver->IsOpen()) return caption;
  // The serial number without its trailing blanks ("DEMO  " reads "DEMO").
  char trimmed[9];
  memcpy(trimmed, serial, sizeof(trimmed));
  for (int i = int(strlen(trimmed)) - 1; i >= 0 && trimmed[i] == ' '; --i) trimmed[i] = 0;
  if (trimmed[0] == 0) return caption;
  return caption.Concat(" - ").Concat(trimmed);
}

void CtbReceiverPanel::StartPower(bool power) {
  stored_power = power;
  power_pending = true;
  SetTimer(kPanelPowerTimer, kPanelPowerTimerMs);
}

void CtbReceiverPanel::OnTimer(uint32_t timer_id) {
  if (timer_id != kPanelPowerTimer) {
    CtbComponent::OnTimer(timer_id);
    return;
  }
  KillTimer(window, kPanelPowerTimer);
  if (power_pending && stored_power && receiver != nullptr && receiver->IsOpen()) receiver->SetPower(true);
  power_pending = false;
}

void CtbReceiverPanel::OnReceiverEvent(CtbReceiver*, uint32_t, uint32_t) { Invalidate(); }

void CtbReceiverPanel::RunAction(uint32_t action) {
  last_action = action;
  if (receiver == nullptr || !receiver->IsOpen()) return;
  // The receiver-wide actions; the channel actions come with the channel panels.
  switch (action) {
    case 16: receiver->SetAttenuatorEnabled(true); break;
    case 17: receiver->SetAttenuatorEnabled(false); break;
    case 18:
      if (receiver->attenuatorLevel + 3 <= kMaxAttenuator) receiver->SetAttenuatorLevel(receiver->attenuatorLevel + 3);
      receiver->SetAttenuatorEnabled(true);
      break;
    case 19:
      if (receiver->attenuatorLevel >= 3) receiver->SetAttenuatorLevel(receiver->attenuatorLevel - 3);
      break;
    case 20: receiver->SetAttenuatorAuto(!receiver->attenuatorAuto); break;
    default: break;
  }
}

void CtbReceiverPanel::HandleKey(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key == nullptr || *key == 0) return;
  const bool from_edit = reporter != nullptr && IsEdit(reporter);
  if (AppContext.shortcuts_enabled && !from_edit) {
    uint32_t action = FindShortcutAction(MakeShortcutCode(*key));
    if (action != 0) {
      RunAction(action);
      *key = 0;
      return;
    }
  }
  const uint32_t k = *key;
  const bool alt = (GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
  if ((k >= VK_F2 && k <= VK_F12 && k != VK_F4) || (k == VK_F4 && !alt)) {
    IMemoryItem* item = AppContext.memory != nullptr ? AppContext.memory->GetItemByKey(k) : nullptr;
    if (item != nullptr && selected_channel != nullptr) selected_channel->ApplyMemoryItem(item);
    *key = 0;
  }
  (void)flags;
}

void CtbReceiverPanel::LoadSettings(HKEY key) {
  width_ratio = 0.5;
  volume = 15;
  mute = 0;
  if (key != nullptr) {
    double ratio = 0;
    DWORD type = 0, size = sizeof(ratio);
    // A ratio that is no number between 0 and 1 reads as the default.
    if (RegQueryValueExW(key, L"PanelWidthRatio", nullptr, &type, reinterpret_cast<BYTE*>(&ratio), &size) ==
            ERROR_SUCCESS &&
        type == REG_BINARY && size == sizeof(ratio) && isfinite(ratio) && ratio >= 0 && ratio <= 1)
      width_ratio = ratio;
    DWORD v = 0;
    size = sizeof(v);
    if (RegQueryValueExW(key, L"Volume", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && v <= 31)
      volume = v;
    size = sizeof(v);
    if (RegQueryValueExW(key, L"Mute", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      mute = v != 0;
  }
  if (receiver != nullptr) receiver->SetVolume(volume);
  Layout();
}

void CtbReceiverPanel::SaveSettings(HKEY key) {
  if (key != nullptr) {
    RegSetValueExW(key, L"PanelWidthRatio", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&width_ratio),
                   sizeof(width_ratio));
    DWORD v = volume;
    RegSetValueExW(key, L"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    v = mute;
    RegSetValueExW(key, L"Mute", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  }
  // The receiver's device settings go with the panel's.
  if (receiver != nullptr && receiver->IsOpen()) receiver->SaveSettings();
}

void CtbReceiverPanel::ResetSettings() {
  width_ratio = 0.5;
  volume = 15;
  mute = 0;
  if (receiver != nullptr) receiver->SetVolume(volume);
  Layout();
}

void CtbReceiverPanel::Layout() { Invalidate(); }

void CtbReceiverPanel::SetRtpSettings(const CtbRTPSettings& settings) { rtp = settings; }
