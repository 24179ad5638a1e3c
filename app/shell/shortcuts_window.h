// The window "Keyboard Shortcuts": one capture edit per action that takes the key pressed
// in it, duplicates marked red, defaults, shortcut files and the on/off switch.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_frame_window.h"
#include "controls/ctb_scheme_object.h"
#include "services/shortcuts.h"
#include "src/my_Edit.h"

class CtbButton;
class Tmy_Label;

// The capture edit: it shows the code of the last key pressed in it.
class CtbEdit2 : public Tmy_Edit, public CtbColorSchemeObject {
 public:
  CtbEdit2(TmyControl* parent, int x, int y, int width, int height);
  ~CtbEdit2() override;

  uint32_t code = 0;
};

class CtbShortcutsWindow : public CtbFrameWindow {
 public:
  explicit CtbShortcutsWindow(TmyComponent* owner);
  ~CtbShortcutsWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;

  void CheckDuplicates();
  void SetCode(int action, uint32_t code);
  void LoadFile();
  void SaveFile();

  uint32_t action_count = kShortcutCount;
  CtbEdit2* edits[kShortcutCount] = {};
  Tmy_Label* labels[kShortcutCount] = {};
  CtbButton* default_button = nullptr;
  CtbButton* enable_button = nullptr;
  CtbButton* ok_button = nullptr;
  CtbButton* cancel_button = nullptr;
  CtbButton* load_button = nullptr;
  CtbButton* save_button = nullptr;

 private:
  void OnEditKey(TmyControl* sender, uint32_t key, uint32_t flags);
  void OnEditChar(TmyControl* sender, TmyCharRecord* record, uint32_t flags);
  void OnEditFocus(TmyControl* sender, bool gained);
  void OnDefault(TmyControl* sender);
  void OnOk(TmyControl* sender);
  void OnCancel(TmyControl* sender);
  void OnLoad(TmyControl* sender);
  void OnSave(TmyControl* sender);
  int ActionOf(TmyControl* edit) const;
  void ShowFileError(uint32_t failure, const char* path);
};

void ShowShortcutsWindow(TmyComponent* main_window);
