// The "Languages" window: the language files of the program, the one chosen stored for the
// next start.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "controls/ctb_frame_window.h"

class CtbButton;
class CtbComboBox;

class CtbLangWindow : public CtbFrameWindow {
 public:
  CtbLangWindow(TmyComponent* owner, const std::vector<std::string>& languages);
  ~CtbLangWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;

  CtbButton* ok_button = nullptr;
  CtbButton* cancel_button = nullptr;
  CtbComboBox* languages = nullptr;

 private:
  void OnOk(TmyControl* sender);
  void OnCancel(TmyControl* sender);
};

void ShowLanguageWindow(TmyComponent* main_window);
