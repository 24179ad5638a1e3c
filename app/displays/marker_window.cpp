/*
 * Builds and runs a small modal dialog that shows a frequency and asks for a label.
 * RunMarkerWindow creates the dialog on the heap, blocks in ShowModal and reads the edit before
 * deleting the window. The buttons and the Return and Escape keys end in the same two handlers,
 * whose EndModal codes 1 and -1 separate OK from Cancel.
 */
#include "displays/marker_window.h"

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "displays/spectrum_data_display.h"
#include "services/translation.h"

namespace {
constexpr DWORD kStyle = WS_POPUP | WS_BORDER | WS_SYSMENU | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_WINDOWEDGE | WS_EX_NOPARENTNOTIFY | WS_EX_DLGMODALFRAME;
}  // namespace

TMarkerWindow::TMarkerWindow(TmyComponent* owner, uint64_t frequency)
    : CtbFrameWindow(TranslatedText(1165, "Place Marker"), kStyle, kExStyle, 0, 0, 440, 160,
                     owner ? owner->Window() : nullptr) {
  ColorSchemeManager().RegisterComponent(this);
  frequency_caption = new CtbLabel(TmyString(TranslatedText(1166, "Frequency")), this, 15, 15, 80, 19);
  frequency_text = new CtbLabel(FormatFrequency(int64_t(frequency)), this, 95, 15, 100, 19);
  label_caption = new CtbLabel(TmyString(TranslatedText(1167, "Label")), this, 15, 15 + 19 + 4, 80, 19);
  const int edit_top = 15 + 19 + 4;
  label_edit = new CtbEdit(window, 95, edit_top, 300);
  ColorSchemeManager().RegisterEdit(label_edit);
  SendMessageA(label_edit->Window(), EM_LIMITTEXT, 64, 0);
  const int edit_right = 95 + 300, buttons_top = edit_top + 19 + 15;
  ok = new CtbButton(TmyString(TranslatedText(0, "OK")), this, edit_right - 133, buttons_top, 65, 19);
  cancel = new CtbButton(TmyString(TranslatedText(1, "Cancel")), this, edit_right - 133 + 65 + 3, buttons_top, 65, 19);
  ok->ClickEvent.Bind<&TMarkerWindow::OnOK>(this);
  cancel->ClickEvent.Bind<&TMarkerWindow::OnCancel>(this);
  // With these numbers edit_right is 395 and buttons_top 72, so Cancel ends flush with the edit
  // and the client area becomes 410 by 106.
  SetClientSize(edit_right - 133 + 65 + 3 + 65 + 15, buttons_top + 19 + 15);
  CenterOnMonitor();
}

TMarkerWindow::~TMarkerWindow() { UnlinkScheme(); }

void TMarkerWindow::OnOK(TmyControl*) { EndModal(1); }
void TMarkerWindow::OnCancel(TmyControl*) { EndModal(-1); }

// Return and Escape are zeroed through the pointer, which leaves the caller no key to handle
// further; other keys go on to the base class.
void TMarkerWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (*key == VK_RETURN) {
    *key = 0;
    OnOK(this);
    return;
  }
  if (*key == VK_ESCAPE) {
    *key = 0;
    OnCancel(this);
    return;
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

void TMarkerWindow::SetVisible(bool visible) {
  CtbFrameWindow::SetVisible(visible);
  if (visible && label_edit->Window()) ::SetFocus(label_edit->Window());
}

TmyString TMarkerWindow::GetLabel() { return label_edit->GetText(); }

bool RunMarkerWindow(CtbSpectrumDataDisplay* display, uint64_t frequency, TmyString* label) {
  auto* dialog = new TMarkerWindow(display->GetFrame(), frequency);
  const int result = dialog->ShowModal();
  const bool ok = result == 1;
  // The text has to be taken while the dialog still exists; on Cancel the caller's string stays as
  // it was.
  if (ok) *label = dialog->GetLabel();
  delete dialog;
  return ok;
}
