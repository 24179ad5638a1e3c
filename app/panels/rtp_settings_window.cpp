/*
 * Fills a dialog from an RTP record, runs it modally and writes the record back only when OK
 * passes its checks. A file-wide pointer limits it to one dialog at a time. The adapters are
 * enumerated once, in the constructor, and the combo rows follow that list, so the selected row
 * serves as list index both for the address suggestions and for OK. Both button handlers close
 * through EndModal, and only the code 1 tells the caller that the record was written.
 */
#include "panels/rtp_settings_window.h"

#include <winsock2.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_frame_window.h"
#include "services/translation.h"

namespace {

// Set while the modal loop runs and null otherwise.
CtbRTPSettingsWindow* OpenDialog = nullptr;
constexpr int kRow = 19;

Tmy_Label* Label(TmyControl* parent, const char* text, int x, int y) {
  auto* l = new Tmy_Label(text, parent, x, y, 100, kRow);
  l->text_alignment = 65;
  return l;
}

}  // namespace

bool CtbRTPSettingsWindow::ShowModal(HWND owner, CtbRTPSettings& record) {
  if (OpenDialog) {
    SetForegroundWindow(OpenDialog->window);
    return false;
  }
  auto* dialog = new CtbRTPSettingsWindow(owner, record);
  OpenDialog = dialog;
  const int result = dialog->RunModal(owner);
  // Cleared before the window is destroyed, so the pointer does not outlive the object it names.
  OpenDialog = nullptr;
  DestroyWindow(dialog->window);  // the window deletes its object
  return result == 1;
}

// The record is held by reference and must outlive the dialog. Controls are placed relative to
// earlier ones, so the order of creation matters.
CtbRTPSettingsWindow::CtbRTPSettingsWindow(HWND owner, CtbRTPSettings& record)
    : CtbComponent(TranslatedText(420, "RTP Settings"),
                   WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                   WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_NOPARENTNOTIFY, 0, 0, 420, 470, owner),
      Settings(record) {
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  scheme.RegisterComponent(this);
  Adapters.Enumerate();
  ConnectionLabel = Label(this, TranslatedText(421, "Network connection"), 15, 15);
  AdapterCombo = new CtbComboBox(window, ConnectionLabel->bounds.right + 3, 15, 300);
  AdapterCombo->caption_alignment = 65;  // left, as the labels
  scheme.RegisterComboBox(AdapterCombo);
  int selected = -1;
  // Row i must stand for adapters[i], so no adapter may be skipped or sorted here.
  for (size_t i = 0; i < Adapters.adapters.size(); ++i) {
    AdapterCombo->items.InsertString((" " + Adapters.adapters[i]->friendlyName).c_str(), -1);
    if (_stricmp(Adapters.adapters[i]->adapterName.c_str(), record.Adapter.c_str()) == 0) selected = int(i);
  }
  // A record whose adapter is gone falls back to the first one. With no adapters the selection
  // stays -1, and OnOk refuses to close.
  if (selected < 0 && !Adapters.adapters.empty()) selected = 0;
  AdapterCombo->SetItemIndex(selected);
  AddressLabel = Label(this, TranslatedText(422, "Address"), 15, 40);
  AddressCombo = new CtbEditCombo(window, AdapterCombo->bounds.left, 40, AdapterCombo->GetDropDownWidth());
  scheme.RegisterEditCombo(AddressCombo);
  in_addr a;
  a.s_addr = record.Address;
  AddressCombo->SetTextChars(inet_ntoa(a));
  PortLabel = Label(this, TranslatedText(423, "Port"), 15, 65);
  PortEdit = new CtbIntEdit(window, AddressCombo->bounds.left, 65, 80, 0, record.Port, kRtpLowestPort, 65535);
  scheme.RegisterIntEdit(PortEdit);
  FormatLabel = Label(this, TranslatedText(424, "Streaming format"), 15, 90);
  FormatCombo = new CtbComboBox(window, PortEdit->bounds.left, 90, AddressCombo->GetWidth());
  FormatCombo->caption_alignment = 65;
  scheme.RegisterComboBox(FormatCombo);
  for (int i = 0; i < kRtpFormatCount; ++i) FormatCombo->items.InsertString(RtpFormatName(uint32_t(i)), -1);
  // An unknown format selects row 0, the same fallback as in SanitisedRtpSettings.
  FormatCombo->SetItemIndex(record.StreamingFormat < kRtpFormatCount ? record.StreamingFormat : 0);
  auto button = [&](const char* caption, int x, int y) {
    auto* b = new CtbButton(caption, this, x, y, 80, kRow);
    scheme.RegisterButton(b);
    return b;
  };
  const int y = FormatCombo->bounds.bottom + 15;
  // Placed from the right: Cancel is 80 wide and ends 14 past the combo's button, and OK starts 83
  // further left, which leaves a gap of 3.
  CancelButton = button(TranslatedText(1, "Cancel"), AdapterCombo->GetButtonRight() + 14 - 80, y);
  OkButton = button(TranslatedText(0, "OK"), CancelButton->bounds.left - 83, y);
  EnableButton = button(TranslatedText(7, "Enable"), 15, y);
  EnableButton->group = 1;
  EnableButton->SetAllowNoneChecked(true);
  if (record.Enabled) EnableButton->SetChecked(1, false);
  CancelButton->ClickEvent.Bind<&CtbRTPSettingsWindow::OnCancel>(this);
  OkButton->ClickEvent.Bind<&CtbRTPSettingsWindow::OnOk>(this);
  // The bottom right button sets the client size, so this has to follow its placement.
  SetClientSize(CancelButton->bounds.right + 15, CancelButton->bounds.bottom + 15);
  // The adapter was selected before the event is bound, so the first fill is called directly. The
  // handler ignores its sender, which makes null acceptable.
  FillAddressSuggestions(nullptr);
  AdapterCombo->SelectionChangedEvent.Bind<&CtbRTPSettingsWindow::FillAddressSuggestions>(this);
  CenterOnMonitor();
}

CtbRTPSettingsWindow::~CtbRTPSettingsWindow() { Adapters.Clear(); }

// The old suggestions are cleared before the index check, so the list ends up empty when no
// adapter is selected.
void CtbRTPSettingsWindow::FillAddressSuggestions(TmyControl*) {
  AddressCombo->ClearItems();
  const int i = AdapterCombo->selected_index;
  if (i < 0 || size_t(i) >= Adapters.adapters.size()) return;
  for (uint32_t address : Adapters.adapters[i]->multicast) {
    in_addr a;
    a.s_addr = address;
    // inet_ntoa reuses one buffer per thread, so the text is only good until the next round calls
    // it again.
    AddressCombo->AddItem(inet_ntoa(a));
  }
}

void CtbRTPSettingsWindow::OnCancel(TmyControl*) { EndModal(2); }

int CtbRTPSettingsWindow::Warn(const char* text, UINT flags, TextId caption) {
  // MessageBoxA runs its own message loop; this object lives exactly as long as that call.
  TmyNestedLoop loop;
  return MessageBoxA(window, text, TranslatedText(caption), flags);
}

// Settings is not touched until every check has passed. Each refusal returns with the dialog still
// open and the focus on the control to correct.
void CtbRTPSettingsWindow::OnOk(TmyControl*) {
  const int adapter = AdapterCombo->selected_index;
  if (adapter < 0 || size_t(adapter) >= Adapters.adapters.size()) {
    Warn(TranslatedText(425, "No network connection is selected"), MB_ICONWARNING | MB_OK, TextId{19, "Warning"});
    ::SetFocus(AdapterCombo->window);
    return;
  }
  const TmyString text = AddressCombo->GetText();
  uint32_t address = 0;
  // The record's present address is passed along so that leaving a non-multicast address unchanged
  // does not raise the question again.
  switch (CheckRtpAddress(text.c_str(), Settings.Address, &address)) {
    case RtpAddressCheck::kNotSpecified:
      Warn(TranslatedText(426, "RTP streaming address is not specified"), MB_ICONWARNING | MB_OK, TextId{19, "Warning"});
      ::SetFocus(AddressCombo->window);
      return;
    case RtpAddressCheck::kNotValid:
      Warn(TranslatedText(427, "RTP streaming address is not valid"), MB_ICONWARNING | MB_OK, TextId{19, "Warning"});
      ::SetFocus(AddressCombo->window);
      return;
    case RtpAddressCheck::kAskMulticast:
      // No and Cancel both lead back to the address field; only Yes continues.
      if (Warn(TranslatedText(428, "RTP streaming address is not multicast address.\nDo you wish to continue anyway?"),
               MB_ICONWARNING | MB_YESNOCANCEL, TextId{8, "Confirm"}) != IDYES) {
        ::SetFocus(AddressCombo->window);
        return;
      }
      break;
    case RtpAddressCheck::kAccepted: break;
  }
  // The system name is stored, not the friendly name shown in the list, because the constructor
  // looks the adapter up by it.
  Settings.Adapter = Adapters.adapters[adapter]->adapterName;
  Settings.Address = address;
  Settings.Port = uint16_t(PortEdit->value);
  Settings.Enabled = EnableButton->checked != 0;
  // The rows were inserted in format order, so the row number is the format number.
  Settings.StreamingFormat = uint16_t(FormatCombo->selected_index);
  EndModal(1);
}
