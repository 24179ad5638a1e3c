// The small dialog that asks for a marker's label.
#pragma once
#include <stdint.h>

#include "controls/ctb_frame_window.h"
#include "src/myString.h"

class CtbButton;
class CtbLabel;
class CtbSpectrumDataDisplay;
class CtbEdit;

class TMarkerWindow : public CtbFrameWindow {
 public:
  TMarkerWindow(TmyComponent* owner, uint64_t frequency);
  ~TMarkerWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  void SetVisible(bool visible) override;
  TmyString GetLabel();

  CtbLabel* frequency_caption;
  CtbLabel* frequency_text;
  CtbLabel* label_caption;
  CtbEdit* label_edit;
  CtbButton* ok;
  CtbButton* cancel;

 private:
  void OnOK(TmyControl*);
  void OnCancel(TmyControl*);
};

// Runs the dialog for a frequency, owned by the display's frame window; true on OK with the
// label typed.
bool RunMarkerWindow(CtbSpectrumDataDisplay* display, uint64_t frequency, TmyString* label);
