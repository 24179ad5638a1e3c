// The scheme-aware combo box of the dialogs and panels: the framework's 19-pixel combo box
// whose own button is hidden and whose list is the drop-down list of the controls, opened
// by its arrow button or by a press on the text.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_dropdown.h"
#include "src/myComboBox.h"

class CtbComboBox : public TmyComboBox2, public CtbDropDownListControl {
 public:
  // A width of -1 keeps the framework's width.
  CtbComboBox(HWND parent, int left, int top, int width);
  ~CtbComboBox() override;

  void VisibilityChanged(bool visible) override { TmyControl::VisibilityChanged(visible); }
  void OnSize() override;
  void OnMove() override;
  void SetVisible(bool visible) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;
  void DispatchKeyDown(uint32_t key, uint32_t flags) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // The wheel and the stepping keys leave the selection alone: a debugger line only.
  virtual void DoOnStep(int step);

  TmyComponent* GetDropDownOwner() override { return this; }
  int64_t GetDropDownItemCount() override { return GetItemCount(); }
  TmyString GetDropDownItemText(int64_t index) override;
  uint32_t GetDropDownTextFormat() override;
  bool CanDropDown() override { return true; }
  void SelectDropDownItem(int64_t index) override;
  int64_t GetDropDownSelection() override { return selected_index; }
  int GetDropDownSuffixWidth() override { return 1; }
  TmyString GetDropDownSuffixText() override { return TmyString(); }
};
