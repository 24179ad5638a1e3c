/*
 * Implements single-line fields that can offer a drop-down list. The text combo owns copies of its
 * strings and keeps the selected index in step with the typed text: an edit runs MatchText to find
 * the index again, while SetSelection writes the text and blocks that search. The number fields
 * store no rows; EditPresets computes them from minimum, maximum and step when the list asks. Both
 * kinds place their arrow button again when the field moves or changes size.
 */
#include "controls/ctb_edits.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "controls/ctb_color_scheme_manager.h"

namespace {

// Longer preset lists are cut here: a list's pixel arithmetic (rows of 16 pixels in
// 64 bits) stays far from overflow, and no one scrolls through 2^50 values.
constexpr int64_t kMaxPresets = int64_t(1) << 50;

// The arrow button follows the field's hidden and disabled state.
void FollowField(TmyControl* field, CtbDropDownList* holder) {
  if (!holder || !holder->button) return;
  holder->button->SetVisible(!field->TestState(kStateHidden));
  holder->button->SetEnabled(!field->TestState(kStateDisabled));
}

}  // namespace

// ---- plain edit -----------------------------------------------------------------------

CtbEdit::CtbEdit(HWND parent, int left, int top, int width)
    : TmyEdit(parent, left, top, width, 19, kThemedEditStyle) {
  SetState(kStateForwardKeys, true);
}

CtbEdit::~CtbEdit() { UnlinkScheme(); }

// ---- edit with remembered strings -----------------------------------------------------

CtbEditCombo::CtbEditCombo(HWND parent, int left, int top, int width)
    : TmyEdit(parent, left, top, width, 19, kThemedEditStyle) {
  SetState(kStateForwardKeys, true);
}

// The list goes first because it reads its rows from items; the strings are heap copies made by
// AddItem and belong to this object.
CtbEditCombo::~CtbEditCombo() {
  DeleteDropDownList();
  UnlinkScheme();
  for (char* item : items) free(item);
  items.clear();
}

// Duplicate check, sorting and matching all use this comparison, so they agree on case. Changing
// case_sensitive later does not sort or match again by itself.
int CtbEditCombo::Compare(const char* a, const char* b) const {
  return case_sensitive ? lstrcmpA(a, b) : lstrcmpiA(a, b);
}

void CtbEditCombo::OnSelectionChanged() { SelectionChangedEvent(this); }

void CtbEditCombo::AddItem(const char* text) {
  if (!text) return;
  if (!duplicates_allowed)
    for (const char* item : items)
      if (Compare(item, text) == 0) return;
  char* copy = _strdup(text);
  if (!copy) return;
  items.push_back(copy);
  if (items.size() == 1) UpdateDropDownButton();
  // Sorting can move the selected string to another index, so the selection is found again from
  // the field's text. An unsorted append shifts nothing; the new string matters only if no item
  // was selected.
  if (sorted) {
    if (items.size() >= 2)
      std::sort(items.begin(), items.end(),
                [this](const char* a, const char* b) { return Compare(a, b) < 0; });
    MatchText();
  } else if (selection < 0 && Compare(GetText().c_str(), copy) == 0) {
    selection = int(items.size()) - 1;
    OnSelectionChanged();
  }
}

void CtbEditCombo::ClearItems() {
  for (char* item : items) free(item);
  items.clear();
  if (selection >= 0) {
    selection = -1;
    OnSelectionChanged();
  }
  UpdateDropDownButton();
}

void CtbEditCombo::UpdateDropDownButton() {
  // The window's outer size: the client size lacks the frame.
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  // The field gives up 14 pixels while it has a button: a width of 100 becomes 86 with the first
  // string and 100 again after ClearItems. Testing drop_down_list too keeps a repeated call from
  // resizing twice.
  if (items.empty() && drop_down_list) {
    DeleteDropDownList();
    Resize(w + 14, h);
  } else if (!items.empty() && !drop_down_list) {
    drop_down_list = CreateDropDownList();
    drop_down_list->PlaceButton();
    FollowField(this, drop_down_list);
    if (drop_down_list->button) ColorSchemeManager().RegisterDropDownButton(drop_down_list->button);
    Resize(w - 14, h);
  }
}

void CtbEditCombo::SetSelection(int index) {
  if (index < 0 || index >= int(items.size())) index = -1;
  if (index == selection) return;
  // Blocks MatchText in OnChange while the text is written. With duplicates allowed, the search
  // would stop at the first equal string: selecting 1 in "a", "a" would turn into 0.
  ++update_depth;
  selection = index;
  SetTextChars(index >= 0 ? items[size_t(index)] : "");
  OnSelectionChanged();
  --update_depth;
}

void CtbEditCombo::MatchText() {
  const TmyString text = GetText();
  for (size_t i = 0; i < items.size(); ++i) {
    if (Compare(items[i], text.c_str()) != 0) continue;
    if (selection != int(i)) {
      selection = int(i);
      OnSelectionChanged();
    }
    return;
  }
  if (selection >= 0) {
    selection = -1;
    OnSelectionChanged();
  }
}

void CtbEditCombo::OnChange() {
  if (update_depth <= 0) MatchText();
  TmyEdit::OnChange();
}

void CtbEditCombo::OnSize() {
  TmyEdit::OnSize();
  if (drop_down_list) drop_down_list->PlaceButton();
}

void CtbEditCombo::OnMove() {
  TmyEdit::OnMove();
  if (drop_down_list) drop_down_list->PlaceButton();
}

void CtbEditCombo::SetEnabled(bool enabled) {
  TmyEdit::SetEnabled(enabled);
  FollowField(this, drop_down_list);
}

TmyString CtbEditCombo::GetDropDownItemText(int64_t index) {
  if (index < 0 || index >= int64_t(items.size())) return TmyString();
  return TmyString(items[size_t(index)]);
}

bool CtbEditCombo::CanDropDown() { return ::GetFocus() != window; }

void CtbEditCombo::SelectDropDownItem(int64_t index) { SetSelection(int(index)); }

namespace {
// Room right of the edit's formatting rectangle: the suffix column of the list. The
// rectangle lies in the client area, which the suffix leaves: the edit's whole width counts.
int SuffixColumn(TmyComponent* edit) {
  RECT r = {};
  // The rectangle comes in client coordinates, and the text ends at r.right: a field 100 wide with
  // r.right at 70 leaves a column of 27 pixels.
  SendMessageA(edit->Window(), EM_GETRECT, 0, LPARAM(&r));
  return int(edit->Bounds().right - edit->Bounds().left) - r.right - 3;
}
}  // namespace

int CtbEditCombo::GetDropDownSuffixWidth() { return SuffixColumn(this); }

// ---- presets --------------------------------------------------------------------------

namespace {
// The first multiple of the step at or above the minimum.
int64_t FirstMultiple(int64_t minimum, int64_t step) {
  // Integer division truncates toward zero, which already rounds a negative minimum up: with step
  // 10, -15 gives -10. A positive one is rounded down and needs one more step: 5 gives 0, then 10.
  int64_t f = minimum / step * step;
  if (f != minimum && minimum > 0) f += step;
  return f;
}
}  // namespace

// In 64 bits throughout, differences taken unsigned: limits that span the whole range
// neither overflow nor wrap.
int64_t EditPresets::Count() const {
  if (maximum < minimum) return 1;
  const uint64_t span = uint64_t(maximum) - uint64_t(minimum);
  uint64_t n;
  if (step < 2) {
    // Over the full 64-bit range span + 1 would wrap to 0, so the cap is tested first.
    n = span >= uint64_t(kMaxPresets) ? uint64_t(kMaxPresets) : span + 1;
  } else {
    const int64_t f = FirstMultiple(minimum, step);
    int64_t l = maximum / step * step;
    // Truncation moves a negative maximum up past the limit: with step 10, -15 gives -10,
    // corrected here to -20.
    if (l != maximum && maximum < 0) l -= step;
    // For 5 to 42 by 10, f is 10 and l is 40: four multiples plus the two limits, neither of them
    // a multiple, make 6 rows. From 12 to 18, l (10) lies below f (20) and only the limits remain.
    const uint64_t multiples = l < f ? 0 : (uint64_t(l) - uint64_t(f)) / uint64_t(step) + 1;
    n = multiples + (f != minimum) + (l != maximum);
  }
  return n >= uint64_t(kMaxPresets) ? kMaxPresets : int64_t(n);
}

int64_t EditPresets::Value(int64_t i) const {
  if (i <= 0 || maximum <= minimum) return minimum;
  if (step < 2) {
    const uint64_t span = uint64_t(maximum) - uint64_t(minimum);
    return uint64_t(i) >= span ? maximum : int64_t(uint64_t(minimum) + uint64_t(i));
  }
  const int64_t f = FirstMultiple(minimum, step);
  // A minimum that is no multiple takes row 0, so the multiples start at row 1. For 5 to 42 by 10,
  // row 1 is 10; row 5 would be 50 and becomes 42.
  const uint64_t k = uint64_t(f != minimum ? i - 1 : i);
  if (f > maximum) return maximum;
  // f + k × step, at most the maximum.
  if (k > (uint64_t(maximum) - uint64_t(f)) / uint64_t(step)) return maximum;
  return int64_t(uint64_t(f) + k * uint64_t(step));
}

// Inverse of Value. A value between two multiples takes the lower one, and one between the minimum
// and f takes f: for 5 to 42 by 10, 25 gives row 2 (20) and 7 gives row 1 (10).
int64_t EditPresets::IndexOf(int64_t v) const {
  if (v <= minimum) return 0;
  const int64_t last = Count() - 1;
  if (step < 2) {
    const uint64_t d = uint64_t(v) - uint64_t(minimum);
    return d >= uint64_t(last) ? last : int64_t(d);
  }
  const int64_t f = FirstMultiple(minimum, step);
  const uint64_t from_f = v >= f ? (uint64_t(v) - uint64_t(f)) / uint64_t(step) : 0;
  // The maximum adds a row only when it is no multiple: 42 gives 1 + 1 + 3 = 5. The clamp below
  // matters when no multiple fits: 18 in 12 to 18 adds up to 2, but the last row is 1.
  const uint64_t index = uint64_t(f != minimum) + (v == maximum && maximum % step != 0) + from_f;
  return index >= uint64_t(last) ? last : int64_t(index);
}

// ---- the number fields ----------------------------------------------------------------

template <class Field>
void CtbNumberEdit<Field>::OnSize() {
  Field::OnSize();
  if (drop_down_list) drop_down_list->PlaceButton();
}

template <class Field>
void CtbNumberEdit<Field>::OnMove() {
  Field::OnMove();
  if (drop_down_list) drop_down_list->PlaceButton();
}

template <class Field>
void CtbNumberEdit<Field>::SetEnabled(bool enabled) {
  // Sets the window's state directly and reads it back into the flag, because FollowField goes by
  // the flag.
  EnableWindow(this->window, enabled);
  this->SetState(kStateDisabled, !IsWindowEnabled(this->window));
  FollowField(this, drop_down_list);
}

template <class Field>
void CtbNumberEdit<Field>::SetVisible(bool visible) {
  SetWindowPos(this->window, nullptr, 0, 0, 0, 0,
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE |
                   (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  TmyControl::SetVisible(visible);
  FollowField(this, drop_down_list);
}

template <class Field>
void CtbNumberEdit<Field>::ShowDropDownButton() {
  if (!drop_down_list) {
    drop_down_list = CreateDropDownList();
    drop_down_list->PlaceButton();
  }
  FollowField(this, drop_down_list);
}

template <class Field>
int CtbNumberEdit<Field>::GetDropDownSuffixWidth() {
  return SuffixColumn(this);
}

// The member functions above are defined only in this file, so a further field type needs its own
// line here to link elsewhere.
template class CtbNumberEdit<TmyIntEdit>;
template class CtbNumberEdit<TmyFloatEdit>;
template class CtbNumberEdit<TmyFrequencyEdit>;

CtbIntEdit::CtbIntEdit(HWND parent, int left, int top, int width, uint32_t mode, int64_t value,
                       int64_t minimum, int64_t maximum)
    : CtbNumberEdit<TmyIntEdit>(parent, left, top, width, 19, mode, value, minimum, maximum) {}

CtbIntEdit::~CtbIntEdit() = default;

TmyString CtbIntEdit::PresetText(int64_t v) {
  char text[32];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  return TmyString(text);
}

CtbFloatEdit::CtbFloatEdit(HWND parent, int left, int top, int width, int decimals,
                           int64_t value, int64_t minimum, int64_t maximum)
    : CtbNumberEdit<TmyFloatEdit>(parent, left, top, width, 19, decimals, value, minimum,
                                  maximum),
      substitute_text("N/A") {
  this->Move(left, top);
}

CtbFloatEdit::~CtbFloatEdit() = default;

TmyString CtbFloatEdit::FormatValue(int64_t v) {
  if (substitute_enabled && v == substitute_value) return substitute_text;
  return TmyFloatEdit::FormatValue(v);
}

TmyString CtbFloatEdit::PresetText(int64_t v) {
  char text[64];
  // The value counts units of the last decimal: 1250 with two decimals prints as 12.50. A preset
  // equal to substitute_value is still listed as a number.
  snprintf(text, sizeof text, "%.*f", int(decimals), double(v) / double(PowerOfTen(decimals)));
  return TmyString(text);
}

CtbFrequencyEdit::CtbFrequencyEdit(HWND parent, int left, int top, int width, int64_t value,
                                   int64_t minimum, int64_t maximum)
    : CtbNumberEdit<TmyFrequencyEdit>(parent, left, top, width, 19, value, minimum, maximum) {}

CtbFrequencyEdit::~CtbFrequencyEdit() = default;

TmyString CtbFrequencyEdit::PresetText(int64_t v) {
  char text[64];
  // Only the suffix's first letter picks the unit. The scaled formats keep enough decimals to show
  // single hertz: 1500001 prints as 1.500001 under M.
  const char unit = GetSuffix().IsEmpty() ? 'H' : GetSuffix().c_str()[0];
  switch (unit) {
    case 'G':
    case 'g': snprintf(text, sizeof text, "%.9f", double(v) * 1e-9); break;
    case 'K':
    case 'k': snprintf(text, sizeof text, "%.3f", double(v) * 0.001); break;
    case 'M':
    case 'm': snprintf(text, sizeof text, "%.6f", double(v) * 1e-6); break;
    default:  // "H" for hertz, and any unit without a rule of its own
      snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
      break;
  }
  return TmyString(text);
}
