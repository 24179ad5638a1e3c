#include "panels/receiver_panel.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_frame_window.h"
#include "controls/ctb_volume_control.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "panels/channel_panel.h"
#include "panels/panel_geometry.h"
#include "panels/panel_splitter.h"
#include "panels/range_panel.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/registry_values.h"
#include "services/app_context.h"
#include "services/memory.h"
#include "services/product.h"
#include "services/shortcuts.h"
#include "services/translation.h"
#include "src/myBitmap.h"
#include "src/myEdit.h"
#include "src/myGrid.h"
#include "src/myLabel.h"
#include "src/my_Edit.h"

namespace {

constexpr int kRowControlHeight = 19;
constexpr uint32_t kTextLeft = 65, kTextRight = 66;
constexpr COLORREF kRed = 0x0000FF;

bool IsEditControl(TmyControl* c) {
  return c != nullptr && (dynamic_cast<TmyEdit*>(c) != nullptr || dynamic_cast<Tmy_Edit*>(c) != nullptr);
}

// The keyboard focus is in a system edit window (every framework edit is one).
bool FocusIsInEdit() {
  HWND focus = GetFocus();
  char name[16] = {};
  return focus != nullptr && GetClassNameA(focus, name, sizeof name) > 0 && lstrcmpiA(name, "Edit") == 0;
}

bool KeyHeld(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

CtbReceiverPanel::CtbReceiverPanel(TmyComponent* main_window, CtbReceiver* receiver)
    : CtbComponent("", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 300, 200,
                   main_window != nullptr ? main_window->window : nullptr),
      MainWindow(main_window),
      Receiver(receiver) {
  try {
    ColorSchemeManager().RegisterComponent(this);
    if (Receiver != nullptr && Receiver->IsOpen()) {
      Receiver->GetDeviceInfo(&DeviceInfo);
      char ansi[16] = {};
      memcpy(ansi, DeviceInfo.serial, sizeof DeviceInfo.serial < 15 ? sizeof DeviceInfo.serial : 15);
      MultiByteToWideChar(CP_ACP, 0, ansi, -1, SerialW, 16);
      SerialW[15] = 0;
      WideCharToMultiByte(CP_ACP, 0, SerialW, -1, serial, sizeof serial, nullptr, nullptr);
      serial[sizeof serial - 1] = 0;
    }
    CreateControls();
    Layout();
    SetVisible(true);
  } catch (...) {
    DestroyWindow(window);
    throw;
  }
  if (Receiver != nullptr) Receiver->listener = this;
}

CtbReceiverPanel::~CtbReceiverPanel() {
  KillTimer(window, kPanelPowerTimer);
  KillTimer(window, kPanelHoverTimer);
  if (Receiver != nullptr) {
    // Unhooked before the switch-off: its power event would reach a panel whose windows
    // are going, and re-enter this destructor through them.
    if (Receiver->listener == this) Receiver->listener = nullptr;
    if (Receiver->IsOpen() && Receiver->power) {
      Receiver->power = 0;
      Receiver->ApplyPower();
    }
  }
}

void CtbReceiverPanel::CreateControls() {
  PowerButton = new CtbButton(TranslatedText(180, "Power"), this, 0, 0, 70, kRowControlHeight);
  PowerButton->group = 1;
  PowerButton->SetAllowNoneChecked(true);
  PowerButton->ClickEvent.Bind<&CtbReceiverPanel::OnButtonClick>(this);

  HBITMAP logo = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kLogoBitmap));
  Logo = new TmyLogo(this, logo, kLogoColour);
  if (logo) DeleteObject(logo);

  AttenButton = new CtbButton(TranslatedText(181, "Atten"), this, 0, 0, 40, kRowControlHeight);
  AttenButton->group = 2;
  AttenButton->SetAllowNoneChecked(true);
  AttenButton->ClickEvent.Bind<&CtbReceiverPanel::OnButtonClick>(this);

  AttenLevelCombo = new CtbComboBox(window, 0, 0, 40);
  for (int i = 0; i < 7; ++i) {
    char text[16];
    snprintf(text, sizeof text, "%d dB", 3 * (i + 1));
    AttenLevelCombo->items.InsertString(TmyString(text), -1);
  }
  AttenLevelCombo->SetItemIndex(0);
  AttenLevelCombo->SetEnabled(false);
  AttenLevelCombo->SelectionChangedEvent.Bind<&CtbReceiverPanel::OnAttenuatorLevelChanged>(this);
  ColorSchemeManager().RegisterComboBox(AttenLevelCombo);

  AutoButton = new CtbButton(TranslatedText(182, "Auto"), this, 0, 0, 40, kRowControlHeight);
  AutoButton->group = 3;
  AutoButton->SetAllowNoneChecked(true);
  AutoButton->ClickEvent.Bind<&CtbReceiverPanel::OnButtonClick>(this);

  PreampButton = new CtbButton(TranslatedText(183, "Preamp"), this, 0, 0, 50, kRowControlHeight);
  PreampButton->group = 4;
  PreampButton->SetAllowNoneChecked(true);
  PreampButton->ClickEvent.Bind<&CtbReceiverPanel::OnButtonClick>(this);

  for (CtbButton* b : {PowerButton, AttenButton, AutoButton, PreampButton}) ColorSchemeManager().RegisterButton(b);

  VolumeControl = new CtbVolumeControl(this);
  VolumeControl->horizontal = 1;
  VolumeControl->ChangeEvent.Bind<&CtbReceiverPanel::OnVolumeChanged>(this);
  ColorSchemeManager().RegisterButton(VolumeControl, KindVolumeButton);

  AdcLevelLabel = new Tmy_Label(TranslatedText(184, "ADC Level"), this, 0, 0, 60, kRowControlHeight);
  AdcLevelLabel->text_alignment = kTextLeft;
  AdcValueLabel = new Tmy_Label("100 %", this, 0, 0, 35, kRowControlHeight);
  AdcValueLabel->text_alignment = kTextRight;
  ClippingLabel = new Tmy_Label(TranslatedText(185, "Clipping"), this, 0, 0, 70, kRowControlHeight);
  ClippingLabel->text_alignment = kTextLeft;
  ClippingLabel->SetTextColor(kRed);
  ClippingLabel->SetVisible(false);

  // AM first: its channels take the first ports and the first DDC2 indices.
  CtbReceiverRange* am = Receiver != nullptr ? Receiver->ranges[0] : nullptr;
  CtbReceiverRange* fm = Receiver != nullptr ? Receiver->ranges[1] : nullptr;
  if (am != nullptr) AmPanel = new CtbRangePanel(window, am);
  if (fm != nullptr) FmPanel = new CtbRangePanel(window, fm);
  UpdatePowerControls();
  UpdateClippingLabel();
}

// ---- layout and splitter ---------------------------------------------------------------

void CtbReceiverPanel::Layout() {
  RECT c = {};
  ::GetClientRect(window, &c);
  const int w = c.right - c.left;
  SplitPosition = ReceiverSplitPosition(w, WidthRatio);
  ::InvalidateRect(window, &SplitterRect, FALSE);
  SplitterRect = {c.left + SplitPosition, c.top, c.left + SplitPosition + kRangeSplitterWidth,
                  c.bottom - kStatusRowHeight};
  ::InvalidateRect(window, &SplitterRect, FALSE);
  const int range_height = c.bottom - kStatusRowHeight;
  if (AmPanel) AmPanel->SetBounds(0, 0, SplitPosition, range_height);
  if (FmPanel) FmPanel->SetBounds(SplitPosition + kRangeSplitterWidth, 0, w - SplitPosition - kRangeSplitterWidth,
                                  range_height);

  const int y = c.bottom - kStatusRowHeight + 3;
  AttenButton->Move(c.left + 8, y);
  AttenLevelCombo->Move(AttenButton->bounds.right + 3, y);
  AutoButton->Move(ArrowButtonRight(AttenLevelCombo, AttenLevelCombo) + 17, y);
  PreampButton->Move(AutoButton->bounds.right + 6, y);
  VolumeControl->Move(PreampButton->bounds.right + 6, y);
  AdcLevelLabel->Move(VolumeControl->bounds.right + 6, y);
  AdcValueLabel->Move(AdcLevelLabel->bounds.right + 3, y);
  ClippingLabel->Move(AdcValueLabel->bounds.right + 6, y);
  PowerButton->Move(c.right - 8 - PowerButton->GetWidth(), y);
  Logo->Move(PowerButton->bounds.left - 10 - Logo->GetWidth(), y);
}

void CtbReceiverPanel::OnSize() {
  CtbComponent::OnSize();
  Layout();
}

// The grip lines run down: this splitter divides the width.
constexpr PanelSplitter kReceiverSplitter = {true, kPanelHoverTimer};

void CtbReceiverPanel::OnPaint(HDC dc) {
  kReceiverSplitter.Paint(dc, window, GetBackColor(), SplitterRect, SplitterHot);
  CtbComponent::OnPaint(dc);
}

void CtbReceiverPanel::SetSplitterHot(bool hot) { kReceiverSplitter.SetHot(window, SplitterRect, &SplitterHot, hot); }

void CtbReceiverPanel::OnMouseMove(uint32_t keys, int x, int y) {
  CtbComponent::OnMouseMove(keys, x, y);
  if (!Dragging) {
    const POINT p = {x, y};
    SetSplitterHot(PtInRect(&SplitterRect, p) != 0);
    return;
  }
  RECT c = {};
  ::GetClientRect(window, &c);
  const int w = c.right - c.left;
  const int p = ReceiverDragPosition(w, x + DragStartPosition - DragStartX);
  if (p == SplitPosition) return;
  WidthRatio = double(p) / double(w - kRangeSplitterWidth);
  Layout();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CtbReceiverPanel::OnLButtonDown(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonDown(keys, x, y);
  if (!kReceiverSplitter.BeginDrag(window, SplitterRect, x, y, &Dragging)) return;
  DragStartX = x;
  DragStartPosition = SplitPosition;
}

void CtbReceiverPanel::OnLButtonUp(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonUp(keys, x, y);
  kReceiverSplitter.EndDrag(window, SplitterRect, &SplitterHot, &Dragging, keys, x, y);
}

void CtbReceiverPanel::OnTimer(uint32_t timer_id) {
  if (timer_id == kPanelPowerTimer) {
    SwitchPower(StartupPower);
    return;
  }
  if (timer_id == kPanelHoverTimer) {
    if (!Dragging && !CursorInside(window, SplitterRect)) SetSplitterHot(false);
    return;
  }
  CtbComponent::OnTimer(timer_id);
}

LRESULT CtbReceiverPanel::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // The channels and recorders are still the operator's: the children go after this.
      if (!DeviceSettingsSaved && Receiver != nullptr) Receiver->SaveSettings();
      DeviceSettingsSaved = true;
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETCURSOR:
      if (SplitterHot) {
        ::SetCursor(kReceiverSplitter.SizingCursor());
        return 1;
      }
      break;
    case WM_CAPTURECHANGED:
      if (Dragging && reinterpret_cast<HWND>(lparam) != window) {
        if (!CursorInside(window, SplitterRect)) {
          SplitterHot = false;
          ::InvalidateRect(window, &SplitterRect, FALSE);
        }
        Dragging = false;
      }
      break;
    case kMsgChannelSelected: {
      auto* panel = reinterpret_cast<CtbChannelPanel*>(lparam);
      if (panel != SelectedChannel) {
        SelectedRangePanel = reinterpret_cast<CtbRangePanel*>(wparam);
        if (SelectedChannel != nullptr && SelectedChannel->Selected) SelectedChannel->Select(false);
        SelectedChannel = panel;
      }
      break;
    }
    default:
      break;
  }
  return CtbComponent::WndProc(message, wparam, lparam);
}

// ---- power and the status row ----------------------------------------------------------

void CtbReceiverPanel::StartPower(bool power) {
  StartupPower = power;
  SetTimer(kPanelPowerTimer, kPanelPowerTimerMs);
}

void CtbReceiverPanel::ShowStatusText(const char* text) {
  for (CtbRangePanel* p : {AmPanel, FmPanel}) {
    if (p == nullptr) continue;
    p->SpectrumDisplay->SetMessageText(text);
    p->Waterfall->SetMessageText(text);
  }
}

void CtbReceiverPanel::SwitchPower(bool on) {
  KillTimer(window, kPanelPowerTimer);
  if (on) {
    ShowStatusText(TranslatedText(1870, "Poewring on..."));
    PowerButton->SetChecked(1, false);
    PowerButton->Update();
    if (AmPanel) AmPanel->Update();
    if (FmPanel) FmPanel->Update();
  }
  bool failed = false;
  if (!on && Receiver != nullptr) Receiver->powerError = 0;  // the operator's own off
  if (Receiver != nullptr && Receiver->IsOpen() && (Receiver->power != 0) != on) {
    Receiver->power = on ? 1 : 0;
    Receiver->ApplyPower();
    failed = on && Receiver->power == 0;
  }
  ShowStatusText(nullptr);
  PowerOn = Receiver != nullptr && Receiver->IsOpen() && Receiver->power != 0;
  PowerButton->SetChecked(PowerOn ? 1 : 0, false);
  UpdatePowerControls();
  if (failed) {
    // The operator learns why the receiver stays off, with the system's text for it.
    const TmyString text = FormatSystemError(Receiver->powerError, TranslatedText(1871, "Failed to power on the receiver."));
    ShowMessageBoxFor(this, text.c_str(), TranslatedText(6, "Error"), MB_ICONERROR);
  }
}

void CtbReceiverPanel::OnReceiverEvent(CtbReceiver*, uint32_t code, uint32_t) {
  switch (code) {
    case kReceiverEventPower:
      UpdatePowerControls();
      UpdateClippingLabel();
      break;
    case kReceiverEventAttenuator:
      UpdateAttenuatorControls();
      break;
    case kReceiverEventPreamp:
      UpdatePreampControls();
      break;
    case kReceiverEventClipping:
      UpdateClippingLabel();
      break;
    case kReceiverEventADCLevel:
      UpdateAdcLevelLabel();
      break;
    default:
      break;
  }
}

void CtbReceiverPanel::UpdatePowerControls() {
  PowerOn = Receiver != nullptr && Receiver->IsOpen() && Receiver->power != 0;
  PowerButton->SetChecked(PowerOn ? 1 : 0, false);
  if (AmPanel) AmPanel->SetEnabled(PowerOn);
  if (FmPanel) FmPanel->SetEnabled(PowerOn);
  UpdateAttenuatorControls();
  UpdatePreampControls();
}

void CtbReceiverPanel::UpdateAttenuatorControls() {
  const bool open = Receiver != nullptr && Receiver->IsOpen();
  const bool enabled = open && Receiver->attenuatorEnabled != 0;
  const bool automatic = open && Receiver->attenuatorAuto != 0;
  const uint32_t level = open ? Receiver->attenuatorLevel : 3;
  AttenButton->SetChecked(enabled ? 1 : 0, false);
  AttenButton->SetEnabled(PowerOn && !automatic);
  AttenLevelCombo->SetEnabled(PowerOn && enabled && !automatic);
  ++UpdateDepth;
  AttenLevelCombo->SetItemIndex(level < 6 ? 0 : int(level / 3) - 1);
  --UpdateDepth;
  AutoButton->SetChecked(automatic ? 1 : 0, false);
  AutoButton->SetEnabled(PowerOn);
  UpdateLevelRanges();
}

void CtbReceiverPanel::UpdatePreampControls() {
  const bool on = Receiver != nullptr && Receiver->IsOpen() && Receiver->preamp != 0;
  PreampButton->SetChecked(on ? 1 : 0, false);
  PreampButton->SetEnabled(PowerOn);
  UpdateLevelRanges();
}

void CtbReceiverPanel::UpdateLevelRanges() {
  if (AmPanel) AmPanel->UpdateLevelRanges();
  if (FmPanel) FmPanel->UpdateLevelRanges();
}

void CtbReceiverPanel::UpdateClippingLabel() {
  ClippingLabel->SetVisible(Receiver != nullptr && Receiver->IsOpen() && Receiver->power != 0 &&
                            Receiver->clipping != 0);
}

void CtbReceiverPanel::UpdateAdcLevelLabel() {
  const uint32_t percent = Receiver != nullptr ? Receiver->adcPercent : 0;
  char text[16];
  snprintf(text, sizeof text, "%d %%", int(percent));
  AdcValueLabel->SetTextColor(percent >= 100 ? kRed : GetTextColor());
  AdcValueLabel->SetCaptionChars(text, false);
  AdcValueLabel->Invalidate();
}

void CtbReceiverPanel::OnButtonClick(TmyControl* sender) {
  const bool open = Receiver != nullptr && Receiver->IsOpen();
  if (sender == PowerButton) {
    SwitchPower(!PowerOn);
  } else if (sender == AttenButton) {
    const uint32_t checked = AttenButton->checked ? 1 : 0;
    if (open && checked != Receiver->attenuatorEnabled) {
      Receiver->attenuatorEnabled = checked;
      Receiver->ApplyAttenuator();
    }
  } else if (sender == AutoButton) {
    if (open) Receiver->SetAttenuatorAuto(AutoButton->checked != 0);
  } else if (sender == PreampButton) {
    if (open) Receiver->SetPreamp(PreampButton->checked != 0);
  }
}

void CtbReceiverPanel::OnAttenuatorLevelChanged(TmyControl*) {
  if (UpdateDepth != 0 || Receiver == nullptr || !Receiver->IsOpen()) return;
  const int index = AttenLevelCombo->selected_index;
  if (index < 0) return;
  const uint32_t level = 3u * uint32_t(index + 1);
  if (level != Receiver->attenuatorLevel) {
    Receiver->attenuatorLevel = level;
    Receiver->ApplyAttenuator();
  }
}

void CtbReceiverPanel::OnVolumeChanged(CtbVolumeControl* sender) {
  if (Receiver != nullptr) Receiver->SetVolume(sender->muted ? 0 : sender->level);
}

// ---- keyboard ---------------------------------------------------------------------------

void CtbReceiverPanel::HandleKey(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key == nullptr || *key == 0) return;
  const bool from_edit = IsEditControl(reporter);
  if (AppContext.shortcuts_enabled && !from_edit) {
    const uint32_t action = FindShortcutAction(MakeShortcutCode(*key));
    if (action != 0) {
      DoShortcutAction(action);
      return;
    }
  }
  const uint32_t k = *key;
  if (dynamic_cast<TmyStringGrid*>(reporter) != nullptr && k >= VK_LEFT && k <= VK_DOWN) return;
  switch (k) {
    case VK_TAB:
      SelectNextChannel();
      *key = 0;
      return;
    case VK_LEFT:
    case VK_RIGHT:
      // An edit keeps its arrows for its caret.
      if (from_edit) return;
      StepVolume(k == VK_LEFT ? -1 : 1);
      *key = 0;
      return;
    case VK_UP:
    case VK_DOWN:
      if (SelectedChannel != nullptr) {
        SelectedChannel->StepFrequency(k == VK_UP ? 1 : -1);
        *key = 0;
      }
      return;
    case VK_F1:
      if (AppContext.main_window != nullptr) AppContext.main_window->ShowHelp();
      *key = 0;
      return;
    default:
      break;
  }
  if ((k >= '0' && k <= '9') || (k >= VK_NUMPAD0 && k <= VK_NUMPAD9)) {
    if (FocusIsInEdit()) return;
    if (PowerOn && SelectedChannel != nullptr)
      SelectedChannel->StartFrequencyEntry(k >= VK_NUMPAD0 ? k - 48 : k, LPARAM(flags));
    *key = 0;
    return;
  }
  if (k >= VK_F2 && k <= VK_F12) {
    if (k == VK_F4 && KeyHeld(VK_MENU)) return;
    IMemoryItem* item = AppContext.memory != nullptr ? AppContext.memory->GetItemByKey(k) : nullptr;
    if (item != nullptr && SelectedChannel != nullptr) SelectedChannel->Channel->ApplyMemoryItem(item);
    *key = 0;
  }
}

void CtbReceiverPanel::StepVolume(int delta) {
  if (SelectedChannel != nullptr) {
    SelectedChannel->StepVolume(delta);
    return;
  }
  if (Receiver == nullptr) return;
  const int volume = int(Receiver->masterVolume) + delta;
  Receiver->SetVolume(uint32_t(volume < 0 ? 0 : volume));
  if (VolumeControl->popup == nullptr) {
    auto* popup = new CtbVolumeControlPopupWindow(VolumeControl);
    popup->Track();
  }
  VolumeControl->SetVolume(Receiver->masterVolume);
}

void CtbReceiverPanel::SelectFirstChannelOf(CtbRangePanel* panel) {
  if (panel == nullptr || panel->ChannelPanels.empty()) return;
  CtbChannelPanel* first = panel->ChannelPanels.front();
  if (!first->Selected) first->Select(true);
}

void CtbReceiverPanel::SelectNextChannel() {
  CtbRangePanel* target = AmPanel;
  if (SelectedRangePanel != nullptr) {
    if (SelectedRangePanel->SelectNextChannel()) return;
    target = SelectedRangePanel == AmPanel ? FmPanel : AmPanel;
  }
  SelectFirstChannelOf(target);
}

void CtbReceiverPanel::StepAttenuatorIndex(int delta) {
  const int index = AttenLevelCombo->selected_index + delta;
  if (index >= 0 && index < AttenLevelCombo->GetItemCount()) AttenLevelCombo->SetItemIndex(index);
}

void CtbReceiverPanel::DoShortcutAction(uint32_t action) {
  if (!PowerOn) return;
  const bool open = Receiver != nullptr && Receiver->IsOpen();
  switch (action) {
    case 13:
      if (AmPanel) AmPanel->Activate();
      return;
    case 14:
      if (FmPanel) FmPanel->Activate();
      return;
    case 16:
      if (!open) return;
      Receiver->SetAttenuatorAuto(false);
      Receiver->attenuatorEnabled = 1;
      Receiver->ApplyAttenuator();
      return;
    case 17:
      if (!open) return;
      Receiver->SetAttenuatorAuto(false);
      Receiver->attenuatorEnabled = 0;
      Receiver->ApplyAttenuator();
      return;
    case 18:
    case 19:
      if (open) Receiver->SetAttenuatorAuto(false);
      StepAttenuatorIndex(action == 18 ? 1 : -1);
      return;
    case 20:
      if (open) Receiver->SetAttenuatorAuto(true);
      return;
    default:
      // Id 3 and every channel action go through the range panel of the selection.
      if (SelectedRangePanel != nullptr) SelectedRangePanel->DoAction(action);
      return;
  }
}

// ---- RTP, caption, settings ------------------------------------------------------------

void CtbReceiverPanel::SetRtpSettings(const CtbRTPSettings& settings) {
  CtbRTPSettings copy = settings;
  // One list of the system's adapters for all 24 streams, not one each.
  TNetworkAdapterList adapters;
  if (!copy.Adapter.empty()) adapters.Enumerate();
  for (CtbRangePanel* range : {AmPanel, FmPanel}) {
    if (range == nullptr) continue;
    for (CtbChannelPanel* channel : range->ChannelPanels) {
      channel->SetRtpSettings(copy, &adapters);
      copy.Port = NextRtpPort(copy.Port);
    }
  }
}

TmyString CtbReceiverPanel::GetCaption() const {
  TmyString caption(kProductTitle);
  if (Receiver == nullptr || !Receiver->IsOpen()) return caption;
  char trimmed[sizeof DeviceInfo.serial + 1] = {};
  memcpy(trimmed, DeviceInfo.serial, sizeof DeviceInfo.serial);
  for (int i = int(strlen(trimmed)) - 1; i >= 0 && uint8_t(trimmed[i]) <= 32; --i) trimmed[i] = 0;
  return caption.Concat(" - ").Concat(trimmed);
}

void CtbReceiverPanel::LoadSettings(HKEY key) {
  double ratio = 0.5;
  // A ratio that is no number from 0 to 1 would place the splitter nowhere: the default.
  if (!ReadRegDouble(key, L"PanelWidthRatio", &ratio) || !isfinite(ratio) || ratio < 0 || ratio > 1) ratio = 0.5;
  WidthRatio = ratio;
  VolumeControl->SetVolume(RegDwordOr(key, L"Volume", 15));
  VolumeControl->SetMute(RegDwordOr(key, L"Mute", 0) != 0);
  if (AmPanel) AmPanel->LoadSettings(key);
  if (FmPanel) FmPanel->LoadSettings(key);
  Layout();
}

void CtbReceiverPanel::SaveSettings(HKEY key) {
  // The main window saves everything at once: the receiver's device settings with the
  // panel's (an end without the main window saves them at WM_DESTROY).
  if (Receiver != nullptr) Receiver->SaveSettings();
  DeviceSettingsSaved = true;
  if (key == nullptr) return;
  WriteRegDouble(key, L"PanelWidthRatio", WidthRatio);
  WriteRegDword(key, L"Volume", VolumeControl->level);
  WriteRegDword(key, L"Mute", VolumeControl->muted ? 1 : 0);
  if (AmPanel) AmPanel->SaveSettings(key);
  if (FmPanel) FmPanel->SaveSettings(key);
}

void CtbReceiverPanel::ResetSettings() {
  if (AmPanel) AmPanel->ResetSettings();
  if (FmPanel) FmPanel->ResetSettings();
  WidthRatio = 0.5;
  Layout();
}
