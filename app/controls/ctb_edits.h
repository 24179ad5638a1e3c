// Scheme-aware single-line edits: the plain text edit, the edit with a list of remembered
// strings, and the framework's 64-bit number, decimal and frequency fields with a list of
// preset values between their limits. Parsing, rounding, clamping and stepping stay with
// the framework's fields; these add the look, the key forwarding and the lists.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_dropdown.h"
#include "controls/ctb_scheme_object.h"
#include "src/myEdit.h"
#include "src/myFrequencyEdit.h"
#include "src/myNumberEdit.h"

inline constexpr DWORD kThemedEditStyle =
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_DLGFRAME | WS_TABSTOP | ES_AUTOHSCROLL;

class CtbEdit : public TmyEdit, public CtbColorSchemeObject {
 public:
  CtbEdit(HWND parent, int left, int top, int width);
  ~CtbEdit() override;
};

class CtbEditCombo : public TmyEdit, public CtbDropDownListControl {
 public:
  CtbEditCombo(HWND parent, int left, int top, int width);
  ~CtbEditCombo() override;

  void OnSize() override;
  void OnMove() override;
  void SetEnabled(bool enabled) override;
  void OnChange() override;
  virtual void OnSelectionChanged();

  void AddItem(const char* text);
  void ClearItems();
  void SetSelection(int index);
  int ItemCount() const { return int(items.size()); }

  TmyComponent* GetDropDownOwner() override { return this; }
  int64_t GetDropDownItemCount() override { return int64_t(items.size()); }
  TmyString GetDropDownItemText(int64_t index) override;
  uint32_t GetDropDownTextFormat() override { return DT_VCENTER; }
  bool CanDropDown() override;
  void SelectDropDownItem(int64_t index) override;
  int64_t GetDropDownSelection() override { return selection; }
  int GetDropDownSuffixWidth() override;
  TmyString GetDropDownSuffixText() override { return GetSuffix(); }

  TmyCallback<CtbEditCombo*> SelectionChangedEvent;
  std::vector<char*> items;
  int selection = -1;
  int update_depth = 0;
  uint8_t sorted = 1, duplicates_allowed = 0, case_sensitive = 0;

 private:
  void UpdateDropDownButton();
  void MatchText();
  int Compare(const char* a, const char* b) const;
};

// The preset values of a number field: its minimum, every multiple of its step in between,
// and its maximum.
struct EditPresets {
  int64_t minimum, maximum, step;
  int64_t Count() const;
  int64_t Value(int64_t index) const;
  int64_t IndexOf(int64_t value) const;
};

// What the three number fields share: the list of presets, the arrow button that follows
// the field, and the look. Field is TmyIntEdit or a class derived from it.
template <class Field>
class CtbNumberEdit : public Field, public CtbDropDownListControl {
 public:
  template <class... Args>
  explicit CtbNumberEdit(Args... args) : Field(args...) {
    this->SetState(kStateForwardKeys, true);
    this->SetFrameWidth(1);
    if (this->GetFrameStyle() != 6) this->SetFrameStyle(6);
  }
  ~CtbNumberEdit() override { DeleteDropDownList(); }

  void VisibilityChanged(bool visible) override { TmyControl::VisibilityChanged(visible); }
  void OnSize() override;
  void OnMove() override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;

  // Gives the field its arrow button (once), shown and enabled as the field is.
  void ShowDropDownButton();
  EditPresets Presets() const { return {this->minimum, this->maximum, this->step}; }
  virtual TmyString PresetText(int64_t value) = 0;

  TmyComponent* GetDropDownOwner() override { return this; }
  int64_t GetDropDownItemCount() override { return Presets().Count(); }
  TmyString GetDropDownItemText(int64_t index) override {
    return PresetText(Presets().Value(index));
  }
  uint32_t GetDropDownTextFormat() override { return DT_RIGHT | DT_VCENTER; }
  bool CanDropDown() override { return ::GetFocus() != this->window; }
  void SelectDropDownItem(int64_t index) override { this->SetValue(Presets().Value(index)); }
  int64_t GetDropDownSelection() override { return Presets().IndexOf(this->value); }
  int GetDropDownSuffixWidth() override;
  TmyString GetDropDownSuffixText() override { return this->GetSuffix(); }
};

class CtbIntEdit : public CtbNumberEdit<TmyIntEdit> {
 public:
  CtbIntEdit(HWND parent, int left, int top, int width, uint32_t mode, int64_t value,
             int64_t minimum, int64_t maximum);
  ~CtbIntEdit() override;
  TmyString PresetText(int64_t value) override;
};

class CtbFloatEdit : public CtbNumberEdit<TmyFloatEdit> {
 public:
  CtbFloatEdit(HWND parent, int left, int top, int width, int decimals, int64_t value,
               int64_t minimum, int64_t maximum);
  ~CtbFloatEdit() override;
  TmyString FormatValue(int64_t v) override;
  TmyString PresetText(int64_t value) override;

  // Shown in place of the number while the value is the substitute value.
  bool substitute_enabled = false;
  int64_t substitute_value = 0;
  TmyString substitute_text;
};

class CtbFrequencyEdit : public CtbNumberEdit<TmyFrequencyEdit> {
 public:
  CtbFrequencyEdit(HWND parent, int left, int top, int width, int64_t value, int64_t minimum,
                   int64_t maximum);
  ~CtbFrequencyEdit() override;
  TmyString PresetText(int64_t value) override;
};
