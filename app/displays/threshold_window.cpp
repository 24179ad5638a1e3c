/*
 * Edits the activity parameters of a receiver range in a small modal dialog. The constructor
 * builds the controls and loads them from the range. From then on a click on a mode button or a
 * changed value leads to Apply, which gathers all the fields, hands them to the range and loads
 * them back, so the dialog shows what the range now holds. While values are loaded load_counter is
 * above zero and the edit handlers return at once; without that, loading would call Apply again.
 */
#include "displays/threshold_window.h"

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "receiver/activity_monitor.h"
#include "receiver/receiver_range.h"
#include "services/translation.h"

namespace {
constexpr int kHeight = 19;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
}  // namespace

// LoadValues writes into the edits, so BuildControls has to run first. The size given here is
// provisional: BuildControls sets the client area once it knows where the last row ends.
CtbThresholdWindow::CtbThresholdWindow(CtbReceiverRange* r, TmyComponent* owner)
    : CtbFrameWindow(TranslatedText(400, "Activity Threshold"), kStyle, WS_EX_DLGMODALFRAME, -1, -1, 420, 470,
                     owner ? owner->GetFrame()->Window() : nullptr),
      range(r) {
  ColorSchemeManager().RegisterComponent(this);
  BuildControls();
  LoadValues();
}

CtbThresholdWindow::~CtbThresholdWindow() { UnlinkScheme(); }

void CtbThresholdWindow::ShowModal(CtbReceiverRange* r, TmyComponent* owner) {
  auto* window = new CtbThresholdWindow(r, owner);
  // The static ShowModal of this class hides the one it inherits, so the base class has to be
  // named. The window can be deleted when the modal call returns.
  window->CtbFrameWindow::ShowModal();
  delete window;
}

// Places the controls in three columns at x = 15, 115 and 220. The rows start at y = 15, 49, 73,
// 97 and 121 and the Close button at 155, which makes the client area 189 high.
void CtbThresholdWindow::BuildControls() {
  CtbColorSchemeManager& m = ColorSchemeManager();
  auto label = [&](TextId text, int x, int y, int w) {
    auto* l = new CtbLabel(TmyString(TranslatedText(text)), this, x, y, w, kHeight);
    return l;
  };
  auto radio = [&](TextId text, int x, int y, int w) {
    auto* b = new CtbButton(TmyString(TranslatedText(text)), this, x, y, w, kHeight);
    b->group = 1;
    m.RegisterButton(b);
    b->ClickEvent.Bind<&CtbThresholdWindow::OnButton>(this);
    return b;
  };
  auto number = [&](int x, int y, int w, int64_t value, int64_t low, int64_t high, const char* unit) {
    auto* e = new CtbIntEdit(window, x, y, w, 0, value, low, high);
    e->SetSuffixChars(unit);
    m.RegisterIntEdit(e);
    // The events are bound after the edit has its start value, so creating it cannot reach Apply
    // while later controls are still null.
    e->ValueChangedEvent.Bind<&CtbThresholdWindow::OnValueChanged>(this);
    e->ChangeEvent.Bind<&CtbThresholdWindow::OnTextChanged>(this);
    return e;
  };
  static_button = radio(TextId{401, "Static"}, 15, 15, 80);
  const int label_x = 15 + 80 + 20, edit_x = label_x + 100 + 5;
  level_label = label(TextId{402, "Level"}, label_x, 15, 100);
  // The start values given here stay visible only when there is no range; otherwise LoadValues
  // replaces them.
  level_edit = number(edit_x, 15, 80, -50, -140, 0, "dBm");
  const int adaptive_y = 15 + kHeight + 15;
  adaptive_button = radio(TextId{403, "Adaptive"}, 15, adaptive_y, 80);
  bandwidth_label = label(TextId{404, "Analysis bandwidth"}, label_x, adaptive_y, 100);
  bandwidth_edit = new CtbFrequencyEdit(window, edit_x, adaptive_y, 80, 10000, kActivityMinBandwidth,
                                        kActivityMaxBandwidth);
  m.RegisterFrequencyEdit(bandwidth_edit);
  bandwidth_edit->ValueChangedEvent.Bind<&CtbThresholdWindow::OnValueChanged>(this);
  bandwidth_edit->ChangeEvent.Bind<&CtbThresholdWindow::OnTextChanged>(this);
  int y = adaptive_y + kHeight + 5;
  overlap_label = label(TextId{405, "Overlap ratio"}, label_x, y, 100);
  overlap_edit = number(edit_x, y, 80, 90, 0, 100, "%");
  y += kHeight + 5;
  cutoff_label = label(TextId{406, "Cut-off"}, label_x, y, 100);
  cutoff_edit = number(edit_x, y, 80, 20, 0, 100, "%");
  y += kHeight + 5;
  margin_label = label(TextId{407, "Threshold margin"}, label_x, y, 100);
  margin_edit = number(edit_x, y, 80, 15, 0, 100, "dB");
  const int close_y = y + kHeight + 15;
  // The button lines up with the edit's right edge, past its arrow button when it shows one.
  const int right = edit_x + 80 + (margin_edit->drop_down_list ? 14 : 0);
  close_button = new CtbButton(TmyString(TranslatedText(2, "Close")), this, right - 60, close_y, 60, kHeight);
  m.RegisterButton(close_button);
  close_button->ClickEvent.Bind<&CtbThresholdWindow::OnButton>(this);
  SetClientSize(right + 15, close_y + kHeight + 15);
}

void CtbThresholdWindow::LoadValues() {
  if (!range) return;
  // A counter and not a flag, so loads may nest: the handlers stay quiet until the outermost one
  // is done.
  ++load_counter;
  const ActivityParameters p = range->Activity().Parameters();
  static_button->SetChecked(p.mode == 0, false);
  adaptive_button->SetChecked(p.mode == 1, false);
  level_edit->SetValue(int64_t(p.threshold));
  bandwidth_edit->SetValue(int64_t(p.analysisBandwidth));
  overlap_edit->SetValue(p.overlap);
  cutoff_edit->SetValue(p.cutoff);
  margin_edit->SetValue(p.margin);
  --load_counter;
  UpdateEnabledStates();
}

// The level follows the static button and the four estimator rows follow the adaptive one. If the
// range reports a mode other than 0 or 1, neither button is checked and all the fields are
// disabled.
void CtbThresholdWindow::UpdateEnabledStates() {
  const bool fixed = static_button->checked != 0, adaptive = adaptive_button->checked != 0;
  level_label->SetEnabled(fixed);
  level_edit->SetEnabled(fixed);
  // The casts give the list a single element type, which a braced list in a range-for needs.
  for (TmyControl* c : {static_cast<TmyControl*>(bandwidth_label), static_cast<TmyControl*>(bandwidth_edit),
                        static_cast<TmyControl*>(overlap_label), static_cast<TmyControl*>(overlap_edit),
                        static_cast<TmyControl*>(cutoff_label), static_cast<TmyControl*>(cutoff_edit),
                        static_cast<TmyControl*>(margin_label), static_cast<TmyControl*>(margin_edit)})
    c->SetEnabled(adaptive);
}

// Modes 0 and 1 are taken as given; any other value means the mode the buttons show. The fields of
// the inactive mode are sent too, so switching back and forth keeps them.
void CtbThresholdWindow::Apply(uint32_t mode) {
  if (!range) return;
  if (mode != 0 && mode != 1) mode = adaptive_button->checked ? 1 : 0;
  ActivityParameters p = {};
  p.mode = mode;
  // Keeps the low 16 bits: -50 becomes 0xFFCE, which reads as -50 again in an int16_t.
  p.threshold = int16_t(level_edit->value & 0xFFFF);
  p.analysisBandwidth = uint32_t(bandwidth_edit->value);
  p.overlap = uint8_t(overlap_edit->value);
  p.cutoff = uint8_t(cutoff_edit->value);
  p.margin = uint8_t(margin_edit->value);
  p.reserved = 0;
  range->SetActivityParameters(&p);
  LoadValues();
}

void CtbThresholdWindow::OnButton(TmyControl* button) {
  if (button == close_button) {
    // Posted and not sent, so the button finishes handling its click before the window begins to
    // close.
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (button == static_button) {
    Apply(0);
  } else if (button == adaptive_button) {
    Apply(1);
  }
}

void CtbThresholdWindow::OnValueChanged(TmyControl*) {
  if (load_counter > 0) return;
  Apply(2);  // the mode the radio buttons show
}

void CtbThresholdWindow::OnTextChanged(TmyControl* control) {
  if (load_counter > 0) return;
  // A keystroke applies once the text reads as a value inside the limits, written as the
  // edit would show it: a half-typed "-" or "0050" is left alone rather than rewritten under
  // the caret, and Enter or leaving the field still takes it.
  auto* edit = static_cast<TmyIntEdit*>(static_cast<TmyEdit*>(control));
  const TmyString text = edit->GetText();
  const int64_t v = edit->ParseValue(text);
  // A bandwidth typed digit by digit passes through numbers below the minimum; they are left alone
  // until the value is within the limits.
  if (v == edit->value || v < edit->minimum || v > edit->maximum) return;
  TmyString shown = edit->FormatValue(v);
  // The format event may change the text the edit would show, so it has to run before the
  // comparison with what was typed.
  edit->FormatEvent(edit, v, &shown);
  if (!(shown == text.c_str())) return;
  edit->SetValue(v);  // the value-changed callback applies it
}
