/*
 * Edits the keyboard shortcuts in a grid of captions and key-capturing edits, one pair for each
 * action. The codes held by the edits are a working copy: key presses, Default and Load change
 * only them, and OnOk alone writes them to CurrentShortcutKeys together with the enabled flag.
 * SetCode keeps an edit's code and its text in step, and CheckDuplicates follows a change of codes
 * to colour the captions of clashing actions. Load and Save exchange the working copy with a file,
 * so unsaved edits can be exported and a loaded set still needs OK.
 */
#include "shell/shortcuts_window.h"

#include <commdlg.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "services/app_context.h"
#include "services/translation.h"
#include "shell/file_dialogs.h"
#include "src/myLabel.h"

namespace {

const char* T(uint32_t number, const char* english) { return TranslatedText(number, english); }

// A COLORREF holds red in its lowest byte, so this is pure red.
constexpr COLORREF kDuplicateColour = 0x0000FF;

// Keeps the folder of a chosen file as the starting folder of the next dialog. GetFullPathNameA
// points name at the file part, and cutting there turns "C:\keys\a.lumarkksc" into "C:\keys\".
void RememberFolder(const char* file) {
  char full[MAX_PATH] = {};
  char* name = nullptr;
  if (GetFullPathNameA(file, MAX_PATH, full, &name) == 0) return;
  if (name != nullptr) *name = 0;
  strncpy(AppContext.shortcut_folder, full, sizeof(AppContext.shortcut_folder) - 1);
}

}  // namespace

CtbEdit2::CtbEdit2(TmyControl* parent, int x, int y, int width, int height)
    : Tmy_Edit(parent, x, y, width, height) {}

CtbEdit2::~CtbEdit2() { UnlinkScheme(); }

// The size passed to the base is provisional; the client size is set from the last button once
// everything is placed.
CtbShortcutsWindow::CtbShortcutsWindow(TmyComponent* owner)
    : CtbFrameWindow(T(530, "Keyboard Shortcuts"),
                     WS_POPUPWINDOW | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE, -1, -1, 960, 260,
                     owner != nullptr ? owner->window : nullptr) {
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);
  int lowest = 0, last_right = 0;
  for (uint32_t i = 0; i < kShortcutCount; ++i) {
    // Columns of seven, filled downwards: action 9 is in column 1, row 2, at x = 245 and y = 59. A
    // caption, a 5-pixel gap and an edit take 120 + 5 + 105 = 230 pixels, which is the column
    // step.
    const int x = 15 + 230 * int(i / 7), y = 15 + 22 * int(i % 7);
    labels[i] = new Tmy_Label(TmyString(ShortcutActions[i].name), this, x, y, 120, 19);
    labels[i]->text_alignment = 0x42;  // right, vertically centred
    edits[i] = new CtbEdit2(this, x + 125, y, 105, 19);
    edits[i]->SetFrameWidth(1);
    edits[i]->SetFrameStyle(6);
    ColorSchemeManager().RegisterEdit2(edits[i]);
    edits[i]->KeyDownEvent.Bind<&CtbShortcutsWindow::OnEditKey>(this);
    edits[i]->CharEvent.Bind<&CtbShortcutsWindow::OnEditChar>(this);
    edits[i]->FocusEvent.Bind<&CtbShortcutsWindow::OnEditFocus>(this);
    SetCode(int(i), CurrentShortcutKeys[i]);
    // The last column may be shorter than the others, so the lowest edge is taken over all edits,
    // while the right edge is that of the final one.
    lowest = std::max(lowest, int(edits[i]->Bounds().bottom));
    last_right = edits[i]->Bounds().right;
  }
  const int y = lowest + 20;
  // Six buttons of 65 pixels and gaps of 3, 23, 3, 23 and 3 make 445, so the row ends flush with
  // the right edge of the last column.
  load_button = new CtbButton(TmyString(T(531, "Load")), this, last_right - 445, y, 65, 19);
  save_button = new CtbButton(TmyString(T(532, "Save")), this, load_button->Bounds().right + 3, y, 65, 19);
  default_button = new CtbButton(TmyString(T(499, "Default")), this, save_button->Bounds().right + 23, y, 65, 19);
  enable_button = new CtbButton(TmyString(T(7, "Enable")), this, default_button->Bounds().right + 3, y, 65, 19);
  ok_button = new CtbButton(TmyString(T(0, "OK")), this, enable_button->Bounds().right + 23, y, 65, 19);
  cancel_button = new CtbButton(TmyString(T(1, "Cancel")), this, ok_button->Bounds().right + 3, y, 65, 19);
  // A toggle of its own group that may be left released.
  enable_button->group = 1000;
  enable_button->SetAllowNoneChecked(true);
  enable_button->SetChecked(AppContext.shortcuts_enabled ? 1 : 0, false);
  load_button->ClickEvent.Bind<&CtbShortcutsWindow::OnLoad>(this);
  save_button->ClickEvent.Bind<&CtbShortcutsWindow::OnSave>(this);
  default_button->ClickEvent.Bind<&CtbShortcutsWindow::OnDefault>(this);
  ok_button->ClickEvent.Bind<&CtbShortcutsWindow::OnOk>(this);
  cancel_button->ClickEvent.Bind<&CtbShortcutsWindow::OnCancel>(this);
  for (CtbButton* b : {load_button, save_button, default_button, enable_button, ok_button, cancel_button})
    ColorSchemeManager().RegisterButton(b);
  // Must follow the layout and precede the centring, which depends on the final size.
  SetClientSize(cancel_button->Bounds().right + 15, cancel_button->Bounds().bottom + 15);
  CenterOnMonitor();
  CheckDuplicates();
}

CtbShortcutsWindow::~CtbShortcutsWindow() = default;

// Finds the action whose edit sent an event, or -1 for a control that is not one of the capture
// edits.
int CtbShortcutsWindow::ActionOf(TmyControl* edit) const {
  for (uint32_t i = 0; i < kShortcutCount; ++i)
    if (edits[i] == edit) return int(i);
  return -1;
}

void CtbShortcutsWindow::SetCode(int action, uint32_t code) {
  edits[action]->code = code;
  edits[action]->SetText(TmyString(ShortcutCodeToText(code).c_str()));
}

// All captions return to the normal colour first, so a clash that has been resolved loses its
// mark. Comparing each pair marks all members of a larger group too. The colour is only a warning:
// OnOk accepts duplicates.
void CtbShortcutsWindow::CheckDuplicates() {
  const COLORREF normal = ColorSchemeManager().Colour(kWordWindow + 1);
  for (Tmy_Label* l : labels) l->SetTextColor(normal);
  for (uint32_t i = 0; i < kShortcutCount; ++i)
    for (uint32_t j = i + 1; j < kShortcutCount; ++j)
      if (edits[i]->code == edits[j]->code) {
        labels[i]->SetTextColor(kDuplicateColour);
        labels[j]->SetTextColor(kDuplicateColour);
      }
}

// A key press replaces the action's code at once; there is no separate step to confirm it.
void CtbShortcutsWindow::OnEditKey(TmyControl* sender, uint32_t key, uint32_t) {
  int action = ActionOf(sender);
  if (action < 0) return;
  SetCode(action, MakeShortcutCode(key));
  CheckDuplicates();
}

// The key press has already put the shortcut's text into the edit, and the character that follows
// it would be added to that.
void CtbShortcutsWindow::OnEditChar(TmyControl*, TmyCharRecord* record, uint32_t) {
  record->character = 0;  // nothing is typed into a capture edit
}

// Gaining the focus blanks the text but keeps the code, so leaving without a key press brings the
// old shortcut back.
void CtbShortcutsWindow::OnEditFocus(TmyControl* sender, bool gained) {
  int action = ActionOf(sender);
  if (action < 0) return;
  if (gained) edits[action]->SetText(TmyString());
  else SetCode(action, edits[action]->code);
}

void CtbShortcutsWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  // Enter and Escape stand for OK and Cancel only when the key does not come from a capture edit;
  // there they have to remain available as shortcuts.
  if (key != nullptr && dynamic_cast<CtbEdit2*>(reporter) == nullptr) {
    if (*key == VK_RETURN) {
      ok_button->OnClick();
      *key = 0;
      return;
    }
    if (*key == VK_ESCAPE) {
      cancel_button->OnClick();
      *key = 0;
      return;
    }
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

void CtbShortcutsWindow::OnDefault(TmyControl*) {
  for (uint32_t i = 0; i < kShortcutCount; ++i) SetCode(int(i), ShortcutActions[i].default_code);
  CheckDuplicates();
}

// The one place where the working copy takes effect. Cancel needs no undo for that reason.
void CtbShortcutsWindow::OnOk(TmyControl*) {
  for (uint32_t i = 0; i < kShortcutCount; ++i) CurrentShortcutKeys[i] = edits[i]->code;
  AppContext.shortcuts_enabled = enable_button->checked ? 1 : 0;
  EndModal(1);
}

void CtbShortcutsWindow::OnCancel(TmyControl*) { EndModal(2); }

void CtbShortcutsWindow::ShowFileError(uint32_t failure, const char* path) {
  // Read before anything else, as later calls may overwrite the thread's last error. Callers must
  // likewise come here straight after the failing file operation.
  const DWORD code = GetLastError();
  std::string text;
  // Failure numbers are also the numbers of the texts to show. The default case reports bad
  // contents, for which a system error code would say nothing.
  switch (failure) {
    case 140: {
      TmyString t;
      t.Format(T(140, "Failed to create %s file."), path);
      text = FormatSystemError(code, t.c_str()).c_str();
      break;
    }
    case 138: text = FormatSystemError(code, T(138, "Failed to write file.")).c_str(); break;
    case 212: text = FormatSystemError(code, T(212, "Failed to open file.")).c_str(); break;
    case 215: text = FormatSystemError(code, T(215, "Failed to read file.")).c_str(); break;
    default:
      text = T(533, "The file is corrupted or it does not contain\nvalid Norviki keyboard shortcuts.");
      break;
  }
  ShowMessageBoxFor(this, text.c_str(), T(6, "Error"), MB_ICONERROR);
}

void CtbShortcutsWindow::SaveFile() {
  char file[260] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = window;
  // The filter is a list of name and pattern pairs ended by two zeros; the literal's own
  // terminator supplies the second.
  ofn.lpstrFilter = "Keyboard shortcut files (*.lumarkksc)\0*.lumarkksc\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrInitialDir = AppContext.shortcut_folder;
  ofn.lpstrTitle = T(528, "Save File");
  // Saved files take the extension the load filter lists.
  ofn.lpstrDefExt = "lumarkksc";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLESIZING;
  CtbModalScope* scope = CtbModalScope::Begin(window);
  BOOL chosen = SaveFileDialogSeam(&ofn);
  // Ends the scope before the result is looked at, so a cancelled dialog closes it as well.
  CtbModalScope::End(scope);
  if (!chosen) return;
  // Done before saving: the folder is remembered even if the file cannot be written, and no call
  // comes between a failure and ShowFileError.
  RememberFolder(file);
  uint32_t codes[kShortcutCount];
  for (uint32_t i = 0; i < kShortcutCount; ++i) codes[i] = edits[i]->code;
  uint32_t failure = SaveShortcutFile(file, codes);
  if (failure != 0) ShowFileError(failure, file);
}

void CtbShortcutsWindow::LoadFile() {
  char file[260] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = window;
  // Files of the older naming load as well.
  ofn.lpstrFilter = "Keyboard shortcut files (*.lumarkksc)\0*.lumarkksc;*.norvikiksc\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrInitialDir = AppContext.shortcut_folder;
  ofn.lpstrTitle = T(529, "Load File");
  ofn.lpstrDefExt = "lumarkksc";
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
  CtbModalScope* scope = CtbModalScope::Begin(window);
  BOOL chosen = OpenFileDialogSeam(&ofn);
  CtbModalScope::End(scope);
  if (!chosen) return;
  RememberFolder(file);
  // The file is read into a local array, so one that fails to load leaves the edits as they were.
  uint32_t codes[kShortcutCount];
  uint32_t failure = LoadShortcutFile(file, codes);
  if (failure != 0) {
    ShowFileError(failure, file);
    return;
  }
  for (uint32_t i = 0; i < kShortcutCount; ++i) SetCode(int(i), codes[i]);
  CheckDuplicates();
}

void CtbShortcutsWindow::OnLoad(TmyControl*) { LoadFile(); }
void CtbShortcutsWindow::OnSave(TmyControl*) { SaveFile(); }

// The modal result is not needed here, since OnOk has stored the shortcuts by the time ShowModal
// returns.
void ShowShortcutsWindow(TmyComponent* main_window) {
  auto* w = new CtbShortcutsWindow(main_window);
  w->ShowModal();
  delete w;
}
