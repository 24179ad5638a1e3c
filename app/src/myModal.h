// UI-thread services above single windows: the stack of running modal windows, the tool tip
// that shows a control's hint, and the hover monitor that tells a control once that the
// cursor rested on it.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myComponents.h"
#include "myList.h"

class Tmy_Label;

// Windows running a modal loop, innermost last.
TmyList& ModalStack();

struct TmyHintStruct {
  TmyControl* control;
  TmyString text;
};

class TmyToolTip : public TmyComponent {
 public:
  TmyToolTip();
  ~TmyToolTip() override;
  // The application's tool tip, created on first use.
  static TmyToolTip* Instance();
  // Hint numbers are 1-based positions in the hint list; 0 = none.
  int AddHint(TmyControl* control, TmyString text);
  void Activate(int hint);
  void OnTimer(uint32_t timer_id) override;
  // Stops, hides and forgets the current hint when it belongs to control.
  void ForgetControl(TmyControl* control);

  TmyTypeList<TmyHintStruct> hints;
  int32_t current_hint = 0;
  Tmy_Label* label = nullptr;

 private:
  void Hide();
};

class TmyHoveringMonitor : public TmyComponent {
 public:
  TmyHoveringMonitor();
  ~TmyHoveringMonitor() override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Forget(TmyControl* control);

  TmyControl* candidate = nullptr;
  uint32_t start_tick = 0;
  uint32_t delay_ms = 500;
};

void StartHoverTracking(TmyControl* control);
