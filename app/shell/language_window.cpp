/*
 * Lets the user pick the language for the next start. ShowLanguageWindow collects the names and
 * runs the window modally; the constructor lays it out and preselects an entry, and the buttons or
 * the Enter and Escape keys end it with 1 or 2. Only result 1 writes the setting. Combo box
 * positions and list positions must stay equal, because the chosen name is looked up by index.
 */
#include "shell/language_window.h"

#include <algorithm>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "services/app_context.h"
#include "services/translation.h"
#include "src/myLabel.h"

namespace {

const char* T(uint32_t number, const char* english) { return TranslatedText(number, english); }

Tmy_Label* SizedLabel(TmyControl* parent, const char* text, int x, int y, int height) {
  auto* l = new Tmy_Label(TmyString(), parent, x, y, 0, 0);
  l->SetCaption(TmyString(text), true);
  l->Move(x, y);
  // Just the height is replaced. The width that the caption gave stays, since the window's own
  // width is worked out from it.
  if (height > 0) l->Resize(l->GetWidth(), height);
  l->text_alignment = 0x41;
  return l;
}

}  // namespace

CtbLangWindow::CtbLangWindow(TmyComponent* owner, const std::vector<std::string>& list)
    : CtbFrameWindow(T(1120, "Languages"), WS_POPUPWINDOW | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE, -1, -1, 400, 200,
                     owner != nullptr ? owner->window : nullptr) {
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);
  Tmy_Label* choose = SizedLabel(this, T(1121, "Choose language"), 15, 15, 19);
  languages = new CtbComboBox(window, choose->Bounds().right + 10, choose->Top(), 120);
  ApplyComboBoxColors(languages);
  const std::string stored = ReadLanguageSetting();
  int selected = -1, english = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // The leading space is for display only: the setting is written from the list, so it never
    // gets into the stored name.
    languages->items.InsertString(TmyString((" " + list[i]).c_str()), -1);
    if (selected < 0 && _stricmp(list[i].c_str(), stored.c_str()) == 0) selected = int(i);
    if (_stricmp(list[i].c_str(), "English") == 0) english = int(i);
  }
  // The stored language wins, then English. With neither in the list, english is still 0 and the
  // first entry is taken.
  languages->SetItemIndex(selected >= 0 ? selected : english);
  Tmy_Label* note1 = SizedLabel(this, T(1122, "Note: The new language will apply when the program is started."),
                                15, choose->Bounds().bottom + 15, 0);
  Tmy_Label* note2 = SizedLabel(this, T(1123, "If you wish to change the language immediately after you make"),
                                15, note1->Top() + 15, 0);
  Tmy_Label* note3 = SizedLabel(this, T(1124, "a new selection, please exit the program and start it again."),
                                15, note2->Top() + 15, 0);
  // The widest label, but at least 250, sets the layout. For 250, OK spans 132 to 197, Cancel
  // spans 200 to 265, and the client width of 280 leaves 15 on the right, the same as the labels'
  // left margin.
  const int l = std::max({choose->GetWidth(), note1->GetWidth(), note2->GetWidth(), note3->GetWidth(), 250});
  ok_button = new CtbButton(TmyString(T(0, "OK")), this, l - 118, note3->Top() + 30, 65, 19);
  cancel_button = new CtbButton(TmyString(T(1, "Cancel")), this, l - 50, note3->Top() + 30, 65, 19);
  ok_button->ClickEvent.Bind<&CtbLangWindow::OnOk>(this);
  cancel_button->ClickEvent.Bind<&CtbLangWindow::OnCancel>(this);
  ColorSchemeManager().RegisterButton(ok_button);
  ColorSchemeManager().RegisterButton(cancel_button);
  SetClientSize(l + 30, ok_button->Bounds().bottom + 15);
  // Centring has to follow SetClientSize, as it depends on the final size.
  CenterOnMonitor();
}

CtbLangWindow::~CtbLangWindow() = default;

void CtbLangWindow::OnOk(TmyControl*) { EndModal(1); }
void CtbLangWindow::OnCancel(TmyControl*) { EndModal(2); }

void CtbLangWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  // Enter and Escape act through the buttons, so they share the handlers bound above; the key is
  // then cleared and does not reach the base class.
  if (key != nullptr && (*key == VK_RETURN || *key == VK_ESCAPE)) {
    (*key == VK_RETURN ? ok_button : cancel_button)->OnClick();
    *key = 0;
    return;
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

void ShowLanguageWindow(TmyComponent* main_window) {
  std::vector<std::string> list;
  ListLanguages(&list);
  if (list.empty()) list.push_back("English");
  auto* w = new CtbLangWindow(main_window, list);
  const int result = w->ShowModal();
  // The index has to be read before the window is deleted, and it is checked against the list
  // because it may be negative when nothing is selected.
  const int index = w->languages->selected_index;
  if (result == 1 && index >= 0 && size_t(index) < list.size()) WriteLanguageSetting(list[size_t(index)].c_str());
  delete w;
}
