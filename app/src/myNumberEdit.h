// Number fields over the system edit: a signed 64-bit value with limits shown as decimal or
// hexadecimal text, typed, committed, stepped with the wheel, or set with the digit-wheel
// selector; and the same value shown with a fixed count of decimals.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myEdit.h"

class TmyFloatingSelection2;

// Reads "[+-][digits][.digits]" as a fixed-point number with the given decimals; extra
// decimals are cut. False when the digits do not fit 64 bits.
bool ReadFixedPoint(const char* text, int decimals, int64_t* value);
// Decimal digits of |v| (INT64_MIN included).
int DecimalDigits(int64_t v);
int64_t PowerOfTen(int n);

class TmyIntEdit : public TmyEdit {
 public:
  TmyIntEdit(HWND parent, int x, int y, int width, int ignored, uint32_t mode, int64_t value,
             int64_t minimum, int64_t maximum, int ignored2 = 0, int ignored3 = 0);
  ~TmyIntEdit() override;

  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnChar(TmyCharRecord* record, uint32_t flags) override;
  void OnFocus(bool gained) override;
  void DispatchMouse(uint32_t code, uint32_t keys, int x, int y) override;
  void DispatchKeyDown(uint32_t key, uint32_t flags) override;
  void DispatchKeyUp(uint32_t key, uint32_t flags) override;
  void DispatchChar(TmyCharRecord* record, uint32_t flags) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;

  virtual void SetupSelector(TmyFloatingSelection2* popup);
  virtual void OnValueChanged();
  virtual void SetSuffixChars(const char* text);
  virtual TmyString FormatValue(int64_t v);
  virtual int64_t ParseValue(TmyString text);

  void SetValue(int64_t v);
  void SetDisplayMode(uint32_t mode);
  int64_t ComputeStep(int64_t v);
  void OnSelectorValue(TmyControl* owner, TmyFloatingSelection2* popup, int64_t v);
  void OnSelectorClosed(TmyFloatingSelection2* popup);
  bool HasLimits() const { return minimum != 0 || maximum != 0; }

  int64_t value = 0x0000000123456789;  // the first SetValue always counts as a change
  int64_t minimum;
  int64_t maximum;
  uint32_t display_mode = 0;
  int64_t step = 1;
  uint32_t selector_on_shift = 0;
  uint32_t user_input = 0;
  uint32_t commit_on_leave = 1;
  uint32_t wheel_snap = 0;
  uint32_t step_alignment = 0;
  uint32_t automatic_step_digits = 0;
  TmyFloatingSelection2* selectors[2] = {nullptr, nullptr};
  TmyCallback<TmyControl*> ValueChangedEvent;
  TmyCallback<TmyControl*, TmyFloatingSelection2*> SelectorSetupEvent;
  TmyCallback<TmyControl*, int64_t, TmyString*> FormatEvent;
  TmyCallback<TmyControl*, TmyString, int64_t*> ParseEvent;

 protected:
  // Where Enter and a closed selector send the focus: the nearest ancestor that takes it.
  void MoveFocusOn();
  TmyFloatingSelection2* OpenSelector() const { return selectors[0] ? selectors[0] : selectors[1]; }
};

class TmyFloatEdit : public TmyIntEdit {
 public:
  TmyFloatEdit(HWND parent, int x, int y, int width, int ignored, int decimals, int64_t value,
               int64_t minimum, int64_t maximum);
  ~TmyFloatEdit() override;

  void OnChar(TmyCharRecord* record, uint32_t flags) override;
  TmyString FormatValue(int64_t v) override;
  int64_t ParseValue(TmyString text) override;

  double GetValue() const;
  using TmyIntEdit::SetValue;
  void SetValue(double v);

  int32_t decimals;
};
