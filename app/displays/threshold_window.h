// "Activity Threshold": the activity parameters of one receiver range, a fixed level or the
// noise-floor estimator's four parameters. Every change takes effect at once through the
// range; there is only Close.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_frame_window.h"

class CtbButton;
class CtbFrequencyEdit;
class CtbIntEdit;
class CtbLabel;
class CtbReceiverRange;

class CtbThresholdWindow : public CtbFrameWindow {
 public:
  // The range whose parameters the dialog edits, and the frame window that owns it (the
  // range panel passes its range and its frame).
  CtbThresholdWindow(CtbReceiverRange* range, TmyComponent* owner);
  ~CtbThresholdWindow() override;

  // Creates the window, runs it modally and deletes it.
  static void ShowModal(CtbReceiverRange* range, TmyComponent* owner);
  // The range panel's call: the panel's range, in the panel's frame. A template so that the
  // displays need not include the panels that include them.
  template <class RangePanel>
  static void ShowModal(RangePanel* panel) {
    ShowModal(panel->Range, panel);
  }

  void BuildControls();
  void LoadValues();
  void UpdateEnabledStates();
  void Apply(uint32_t mode);
  void OnButton(TmyControl* button);
  void OnValueChanged(TmyControl* edit);
  void OnTextChanged(TmyControl* edit);

  CtbButton* static_button = nullptr;
  CtbButton* adaptive_button = nullptr;
  CtbLabel* level_label = nullptr;
  CtbIntEdit* level_edit = nullptr;
  CtbLabel* bandwidth_label = nullptr;
  CtbFrequencyEdit* bandwidth_edit = nullptr;
  CtbLabel* overlap_label = nullptr;
  CtbIntEdit* overlap_edit = nullptr;
  CtbLabel* cutoff_label = nullptr;
  CtbIntEdit* cutoff_edit = nullptr;
  CtbLabel* margin_label = nullptr;
  CtbIntEdit* margin_edit = nullptr;
  CtbButton* close_button = nullptr;
  CtbReceiverRange* range;
  int load_counter = 0;
};
