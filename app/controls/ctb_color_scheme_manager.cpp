/*
 * Feeds the current scheme's words to scheme-aware controls, once when a control registers and
 * again when the scheme or its words change. Registration links the control into the circular list
 * of its kind and runs an applier on it; the walks later run matching appliers along those lists.
 * Appliers read through the single manager's current scheme, so new words must be stored before a
 * walk starts. ApplyToAll walks nearly every kind after a switch of scheme, while ApplyValues
 * compares ranges of words and walks only what they colour. Both hold back the main window's
 * drawing and repaint the components at the end.
 */
#include "controls/ctb_color_scheme_manager.h"

#include <string.h>

#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_dropdown.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "services/app_context.h"
#include "src/myApplication.h"
#include "src/myComponents.h"
#include "src/myControl.h"
#include "src/myLabel.h"

namespace {

// Section words of the current scheme, as colours.
COLORREF C(int word) { return ColorSchemeManager().Colour(word); }

// Short bases for the window and edit sections; an offset such as kEdColor is added to them to
// reach one word.
constexpr int W = kWordWindow;
constexpr int E = kWordEdit;

}  // namespace

CtbColorSchemeManager& ColorSchemeManager() {
  // A function-local static is built by the first call, so a call from another file's static
  // initialisation still finds a constructed manager.
  static CtbColorSchemeManager manager;
  return manager;
}

namespace {
// Built during static initialisation, before any window exists.
[[maybe_unused]] CtbColorSchemeManager& manager_at_start = ColorSchemeManager();
}  // namespace

CtbColorSchemeManager::CtbColorSchemeManager() {
  // The built-in scheme is a member, not a heap record. It gives `current` a valid target from the
  // start, and ClearSchemes must skip it when deleting.
  InitScheme(&builtin, kBuiltInSchemeName, 1);
  current = &builtin;
  schemes.push_back(&builtin);
}

CtbColorSchemeManager::~CtbColorSchemeManager() {
  // Members still alive are unlinked, so their own destructors touch nothing of ours.
  for (CtbColorSchemeObject& head : heads)
    while (head.scheme_next != &head) head.scheme_next->UnlinkScheme();
  // ClearSchemes frees only the records in the list. The file scheme is held outside it and needs
  // its own delete, and of the fonts only the fallback made by UiFont belongs to the manager.
  ClearSchemes();
  delete file_scheme;
  file_scheme = nullptr;
  if (own_ui_font_) DeleteObject(own_ui_font_);
}

// Each list is a ring whose head is a sentinel, so inserting before the head appends at the tail
// and an empty list needs no special case. With head and A linked, adding B sets B between A and
// head. A null part or a kind out of range returns before the unlink, leaving any earlier
// membership as it was.
void CtbColorSchemeManager::Link(CtbColorSchemeObject* part, int kind, TmyControl* control) {
  if (!part || kind < 0 || kind >= kSchemeKindCount) return;
  part->UnlinkScheme();
  CtbColorSchemeObject& head = heads[kind];
  part->scheme_prev = head.scheme_prev;
  part->scheme_next = &head;
  head.scheme_prev->scheme_next = part;
  head.scheme_prev = part;
  part->scheme_manager = this;
  // The control is stored beside the part because the part is a separate base or object, from
  // which a walk could not reach the control by itself.
  part->scheme_control = control;
}

// Visits a list from its oldest member to its newest.
template <class F>
void CtbColorSchemeManager::Walk(int kind, F f) {
  CtbColorSchemeObject* head = &heads[kind];
  for (CtbColorSchemeObject* o = head->scheme_next; o && o != head;) {
    // The successor is read before the call, so f may unlink the part it is given. It must not
    // remove the following one, which is already held here.
    CtbColorSchemeObject* next = o->scheme_next;
    f(o->scheme_control, o);
    o = next;
  }
}

// Null until a window is set or the main component exists; SetRedraw then does nothing.
HWND CtbColorSchemeManager::MainWindow() const {
  if (main_window_) return main_window_;
  return Application.main_component ? Application.main_component->Window() : nullptr;
}

// The first two fonts are borrowed and never deleted here. The fallback is created once and kept,
// so controls can share it until the manager is destroyed.
HFONT CtbColorSchemeManager::UiFont() {
  if (ui_font_) return ui_font_;
  if (AppContext.ui_font) return AppContext.ui_font;
  if (!own_ui_font_)
    own_ui_font_ = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                               "Arial");
  return own_ui_font_;
}

// WM_SETREDRAW is a plain on/off state and does not count nested calls, so a nested off/on pair
// would turn drawing on too early. Turning it on repaints nothing, which is why callers follow
// with RedrawComponents.
void CtbColorSchemeManager::SetRedraw(bool on) {
  if (HWND main = MainWindow()) SendMessageA(main, WM_SETREDRAW, on ? TRUE : FALSE, 0);
}

// ---- appliers -------------------------------------------------------------------------

namespace {
// A windowed control recalculates its frame at every width set, changed or not: only a
// changed width is set.
void SetFrameWidthOnce(TmyControl* c, int width) {
  if (c->GetFrameWidth() != width) c->SetFrameWidth(width);
}
}  // namespace

// `block` is the first word of a five-word button section, and the kBtn offsets select within it.
// The text background slot carries the pressed colour.
void ApplyButtonColors(TmyControl* button, int block) {
  CtbColorSchemeManager& m = ColorSchemeManager();
  button->SetBackColor(m.Colour(block + kBtnColor));
  button->SetTextBackColor(m.Colour(block + kBtnColorDown));
  button->SetTextColor(m.Colour(block + kBtnTextColor));
  button->SetDisabledTextColor(m.Colour(block + kBtnTextColorDisabled));
  button->SetFrameWidth(1);
  // Only the low byte of the framed word decides: 0x100 leaves the button unframed, 0x101 frames
  // it.
  button->SetFrameStyle((m.Value(block + kBtnFramed) & 0xFF) ? 6 : 0);
}

void ApplyButtonColors(TmyControl* button) { ApplyButtonColors(button, kWordButton); }
void ApplyRXButtonColors(TmyControl* button) { ApplyButtonColors(button, kWordRXButton); }
void ApplyDefaultButtonColors(TmyControl* button) { ApplyButtonColors(button, kWordButton); }

// Uses the same words as an edit, but the edit colour goes into the background slot here, whereas
// ApplyEditColors puts it into the text background.
void ApplyValueLabelColors(TmyControl* label) {
  SetFrameWidthOnce(label, 1);
  label->SetFrameStyle(6);
  label->SetBackColor(C(E + kEdColor));
  label->SetTextColor(C(E + kEdTextColor));
  label->SetDisabledTextColor(C(E + kEdTextColorDisabled));
}

// Leaves the control's background colour alone; only the text background takes the edit colour.
void CtbColorSchemeManager::ApplyEditColors(TmyControl* edit) {
  SetFrameWidthOnce(edit, 1);
  edit->SetFrameStyle(6);
  edit->SetTextBackColor(C(E + kEdColor));
  edit->SetTextColor(C(E + kEdTextColor));
  edit->SetDisabledTextColor(C(E + kEdTextColorDisabled));
}

void ApplyMemoColors(TmyControl* memo) { ColorSchemeManager().ApplyEditColors(memo); }

namespace {
// Edit colours, then the arrow button's when the control has its list.
void ApplyEditWithList(TmyControl* edit, CtbDropDownListControl* list) {
  ColorSchemeManager().ApplyEditColors(edit);
  // Both the list and its button are optional, so a control without them still gets its edit
  // colours.
  if (list->drop_down_list && list->drop_down_list->button) ApplyDropDownButtonColors(list->drop_down_list->button);
}
}  // namespace

// The same object is passed twice because it is both a control and a list owner; each parameter
// converts it to a different base.
void ApplyIntEditColors(CtbIntEdit* edit) { ApplyEditWithList(edit, edit); }
void ApplyComboBoxColors(CtbComboBox* combo) { ApplyEditWithList(combo, combo); }
void ApplyFrequencyEditColors(CtbFrequencyEdit* edit) { ApplyEditWithList(edit, edit); }

void ApplyDropDownButtonColors(CtbButton* button) {
  button->SetBackColor(C(E + kEdDropDownColor));
  button->SetTextBackColor(C(E + kEdDropDownColorDown));
  button->SetTextColor(C(E + kEdTextColor));
  button->SetDisabledTextColor(C(E + kEdTextColorDisabled));
  SetFrameWidthOnce(button, 1);
  button->SetFrameStyle(6);
  // These are plain fields, so assigning them requests no repaint. The button is therefore offered
  // to the style batch, and invalidated directly when Defer does not take it.
  button->glyph_colour = button->glyph_down_colour = C(E + kEdDropDownButtonArrow);
  if (!TmyStyleBatch::Defer(button)) button->Invalidate();
}

namespace {

// Both scroll bars: the windowless one takes the disabled track word and draws unframed
// parts flat without shading.
template <class Bar>
void ApplyBarColors(Bar* bar, bool windowless) {
  // The track colour goes into the bar's text slot, while the button words go to its arrows and
  // thumb. The bar itself is unframed.
  CtbColorSchemeManager& m = ColorSchemeManager();
  constexpr int S = kWordScrollbar;
  bar->SetFrameWidth(0);
  bar->SetFrameStyle(0);
  bar->SetTextColor(C(S + kSbTrackColor));
  bar->SetDisabledTextColor(C(S + (windowless ? kSbTrackColorDisabled : kSbTrackColor)));
  const bool framed = (m.Value(S + kSbFramed) & 0xFF) != 0;
  Tmy_Btn2* parts[] = {bar->first_arrow, bar->thumb, bar->second_arrow};
  // A framed scheme gives the arrows style 6. Otherwise they get 0 on a windowless bar and 8 on a
  // windowed one.
  for (Tmy_Btn2* p : {bar->first_arrow, bar->second_arrow, bar->thumb})
    if (p) p->SetFrameStyle(framed ? 6 : (windowless ? 0 : 8));
  // The thumb ends with style 6 whatever the framed word says, so this must follow the loop above.
  if (bar->thumb) bar->thumb->SetFrameStyle(6);
  for (Tmy_Btn2* p : parts) {
    // A bar may lack some of its parts; those are passed over.
    if (!p) continue;
    p->SetFrameWidth(1);
    if (windowless) p->SetFrameShade(0);
    p->SetTextColor(C(S + kSbButtonColorFg));
    p->glyph_colour = C(S + kSbButtonColorFg);
    p->Invalidate();
    p->glyph_down_colour = C(S + kSbButtonColorFg);
    p->Invalidate();
    p->SetDisabledTextColor(C(S + kSbButtonColorFgDisabled));
    p->SetBackColor(C(S + kSbButtonColor));
    p->SetTextBackColor(C(S + kSbButtonColorDown));
  }
}

}  // namespace

void ApplyScrollBarColors(TmyScrollBar* bar) { ApplyBarColors(bar, false); }
void ApplyScrollBar2Colors(Tmy_ScrollBar* bar) { ApplyBarColors(bar, true); }

// Colours the grid's own bars too, since they are reached through the grid rather than through a
// scroll-bar list.
void ApplyStringGridColors(CtbStringGrid* grid) {
  if (grid->horizontal_bar) ApplyScrollBar2Colors(grid->horizontal_bar);
  if (grid->vertical_bar) ApplyScrollBar2Colors(grid->vertical_bar);
  grid->SetFrameWidth(1);
  grid->SetFrameStyle(6);
  grid->SetBackColor(C(W + kWinColor));
  grid->SetTextBackColor(C(W + kWinColor));
  grid->SetTextColor(C(W + kWinTextColor));
  grid->SetDisabledTextColor(C(W + kWinTextColorDisabled));
  // Colour() has already cleared the top byte, so the conversion to a signed value cannot turn
  // negative.
  grid->SetStyleValue(9, int32_t(C(W + kWinSelectedItemColor)));
  grid->SetHeaderColors(C(W + kWinHeaderColor), C(W + kWinHeaderTextColor));
}

void CtbColorSchemeManager::ApplyWindowColors(TmyControl* control) {
  control->SetBackColor(C(W + kWinColor));
  control->SetTextColor(C(W + kWinTextColor));
  control->SetDisabledTextColor(C(W + kWinTextColorDisabled));
}

// Touches direct children only. Children of other types keep their colours, and so does the text
// background of the labels.
void CtbColorSchemeManager::ApplyChildColors(TmyControl* control) {
  for (TmyControl* child = control->FirstChild(); child; child = child->NextSibling()) {
    // CtbLabel derives from Tmy_Label, so this test must come first; otherwise value boxes would
    // take the window colours from the branch below.
    if (dynamic_cast<CtbLabel*>(child)) continue;  // value boxes keep their kind's colours
    if (dynamic_cast<Tmy_Label*>(child)) {
      ApplyWindowColors(child);
    } else if (dynamic_cast<CtbCheckBox*>(child)) {
      child->SetBackColor(C(W + kWinColor));
      child->SetTextColor(C(E + kEdTextColor));
      child->SetDisabledTextColor(C(E + kEdTextColorDisabled));
      child->SetTextBackColor(C(E + kEdColor));
    } else if (dynamic_cast<CtbScrollBar2*>(child)) {
      child->SetBackColor(C(W + kWinColor));
    }
  }
}

// ---- registration ---------------------------------------------------------------------

void CtbColorSchemeManager::RegisterComponent(CtbComponent* component) {
  Link(component, KindComponent);
  component->SetInheritedLook(true);
  component->SetFont(UiFont());
  ApplyWindowColors(component);
  ApplyChildColors(component);
}

// Unlike a component, a panel is given no font here.
void CtbColorSchemeManager::RegisterPanel(CtbPanel* panel) {
  Link(panel, KindPanel);
  ApplyWindowColors(panel);
  ApplyChildColors(panel);
}

void CtbColorSchemeManager::RegisterEdit(CtbEdit* edit) {
  Link(edit, KindEdit);
  ApplyEditColors(edit);
}

void CtbColorSchemeManager::RegisterEditCombo(CtbEditCombo* edit) {
  Link(edit, KindEditCombo);
  ApplyEditWithList(edit, edit);
}

void CtbColorSchemeManager::RegisterFloatEdit(CtbFloatEdit* edit) {
  Link(edit, KindFloatEdit);
  ApplyEditWithList(edit, edit);
}

void CtbColorSchemeManager::RegisterIntEdit(CtbIntEdit* edit) {
  Link(edit, KindIntEdit);
  ApplyIntEditColors(edit);
}

void CtbColorSchemeManager::RegisterFrequencyEdit(CtbFrequencyEdit* edit) {
  Link(edit, KindFrequencyEdit);
  ApplyFrequencyEditColors(edit);
}

void CtbColorSchemeManager::RegisterComboBox(CtbComboBox* combo) {
  Link(combo, KindComboBox);
  ApplyComboBoxColors(combo);
}

void CtbColorSchemeManager::RegisterStringGrid(CtbStringGrid* grid) {
  Link(grid, KindStringGrid);
  ApplyStringGridColors(grid);
}

// The background is not set here; it comes from ApplyChildColors when the box's parent is
// registered or walked. The frame is set only at registration, as WalkCheckBoxes changes colours
// alone.
void CtbColorSchemeManager::RegisterCheckBox(CtbCheckBox* box) {
  Link(box, KindCheckBox);
  box->SetFrameStyle(6);
  box->SetFrameWidth(1);
  box->SetTextColor(C(E + kEdTextColor));
  box->SetDisabledTextColor(C(E + kEdTextColorDisabled));
  box->SetTextBackColor(C(E + kEdColor));
}

void CtbColorSchemeManager::RegisterScrollBar2(CtbScrollBar2* bar) {
  Link(bar, KindScrollBar2);
  ApplyScrollBar2Colors(bar);
}

void CtbColorSchemeManager::RegisterButton(CtbButton* button, int kind) {
  // Kinds outside the button run are refused before linking, because the block below is computed
  // from the kind.
  if (kind < KindButton || kind > KindVolumeButton) return;
  Link(button, kind);
  // Button sections are five words long and follow the order of the kinds, which is why the ranges
  // in ApplyValues start at 12, 17, 22, 27 and 32. Volume buttons have no section of their own and
  // share the first. Reordering the kinds or the sections breaks this sum.
  ApplyButtonColors(button, kind == KindVolumeButton ? kWordButton
                                                     : kWordButton + 5 * kind);
}

// No walk here visits this kind's list. A button belonging to a control's drop-down list is
// recoloured through that control, by ApplyEditWithList.
void CtbColorSchemeManager::RegisterDropDownButton(CtbButton* button) {
  Link(button, KindDropDownButton);
  ApplyDropDownButtonColors(button);
}

void CtbColorSchemeManager::RegisterValueLabel(CtbLabel* label) {
  Link(label, KindValueLabel);
  ApplyValueLabelColors(label);
}

// The part and the display are passed separately, so the list stores the part while the applier
// receives the display.
void CtbColorSchemeManager::RegisterDisplay(CtbColorSchemeObject* part, TmyControl* display,
                                            int kind) {
  if (kind < KindWidebandSpectrum || kind > KindWidebandWaterfall) return;
  Link(part, kind, display);
  // Without an installed applier the display is only linked, and is coloured by the first walk
  // after one is set.
  if (display_appliers_[kind]) display_appliers_[kind](display, Values(), false);
}

// Installing an applier recolours nothing by itself, and passing null switches off colouring for
// that kind.
void CtbColorSchemeManager::SetDisplayApplier(int kind, SchemeDisplayApplier applier) {
  if (kind >= KindWidebandSpectrum && kind <= KindWidebandWaterfall)
    display_appliers_[kind] = applier;
}

// ---- walks ----------------------------------------------------------------------------

void CtbColorSchemeManager::WalkButtons(int kind, int block) {
  Walk(kind, [&](TmyControl* c, CtbColorSchemeObject*) { ApplyButtonColors(c, block); });
}

void CtbColorSchemeManager::WalkEdits() {
  // Members of the kinds with a list carry the list's part as their scheme part.
  auto with_list = [](TmyControl* c, CtbColorSchemeObject* o) {
    // This downcast is valid only while the kinds walked with it hold parts that are
    // CtbDropDownListControl bases. Linking anything else under them would make it undefined.
    ApplyEditWithList(c, static_cast<CtbDropDownListControl*>(o));
  };
  Walk(KindEdit, [&](TmyControl* c, CtbColorSchemeObject*) { ApplyEditColors(c); });
  Walk(KindIntEdit, with_list);
  Walk(KindFloatEdit, with_list);
  Walk(KindEditCombo, with_list);
  // Value labels are visited here because they are coloured from the edit words.
  Walk(KindValueLabel, [](TmyControl* c, CtbColorSchemeObject*) { ApplyValueLabelColors(c); });
  Walk(KindComboBox, with_list);
  Walk(KindFrequencyEdit, with_list);
}

void CtbColorSchemeManager::WalkCheckBoxes() {
  Walk(KindCheckBox, [](TmyControl* c, CtbColorSchemeObject*) {
    c->SetTextColor(C(E + kEdTextColor));
    c->SetDisabledTextColor(C(E + kEdTextColorDisabled));
    c->SetTextBackColor(C(E + kEdColor));
  });
}

void CtbColorSchemeManager::WalkDisplay(int kind) {
  // The applier is looked up once before the walk; a kind without one is skipped entirely.
  if (SchemeDisplayApplier apply = display_appliers_[kind])
    Walk(kind, [&](TmyControl* c, CtbColorSchemeObject*) { apply(c, Values(), false); });
}

void CtbColorSchemeManager::WalkDisplays() {
  for (int kind : {KindDDC1Spectrum, KindDDC2Spectrum, KindAudioSpectrum, KindWidebandSpectrum,
                   KindDDC1Waterfall, KindDDC2Waterfall, KindWidebandWaterfall})
    WalkDisplay(kind);
}

void CtbColorSchemeManager::WalkPanels() {
  Walk(KindPanel, [&](TmyControl* c, CtbColorSchemeObject*) {
    ApplyWindowColors(c);
    ApplyChildColors(c);
  });
}

void CtbColorSchemeManager::WalkComponents() {
  Walk(KindComponent, [&](TmyControl* c, CtbColorSchemeObject*) {
    ApplyWindowColors(c);
    ApplyChildColors(c);
  });
  // Grids take their colours from the window words, so they go with the components rather than
  // with the edits.
  Walk(KindStringGrid, [](TmyControl* c, CtbColorSchemeObject*) {
    ApplyStringGridColors(static_cast<CtbStringGrid*>(c));
  });
}

void CtbColorSchemeManager::WalkScrollBars() {
  Walk(KindScrollBar, [](TmyControl* c, CtbColorSchemeObject*) {
    ApplyScrollBarColors(static_cast<TmyScrollBar*>(c));
  });
  Walk(KindScrollBar2, [](TmyControl* c, CtbColorSchemeObject*) {
    ApplyScrollBar2Colors(static_cast<Tmy_ScrollBar*>(c));
  });
  // Bars inside grids and displays are not reached by the two walks above, so they are found
  // through their owners.
  Walk(KindStringGrid, [](TmyControl* c, CtbColorSchemeObject*) {
    auto* grid = static_cast<CtbStringGrid*>(c);
    if (grid->horizontal_bar) ApplyScrollBar2Colors(grid->horizontal_bar);
    if (grid->vertical_bar) ApplyScrollBar2Colors(grid->vertical_bar);
  });
  for (int kind : {KindWidebandSpectrum, KindDDC1Spectrum, KindDDC2Spectrum, KindAudioSpectrum,
                   KindDDC2Waterfall, KindDDC1Waterfall, KindWidebandWaterfall}) {
    // Passing true limits the applier to the display's bars, so a change in the scrollbar words
    // does not recolour the rest of it.
    if (SchemeDisplayApplier apply = display_appliers_[kind])
      Walk(kind, [&](TmyControl* c, CtbColorSchemeObject*) { apply(c, Values(), true); });
  }
}

void CtbColorSchemeManager::RedrawPanels() {
  Walk(KindPanel, [](TmyControl* c, CtbColorSchemeObject*) {
    // This only marks the window and its children for repainting; the drawing happens when their
    // paint messages are handled.
    if (c->Window()) RedrawWindow(c->Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  });
}

void CtbColorSchemeManager::RedrawComponents() {
  Walk(KindComponent, [](TmyControl* c, CtbColorSchemeObject*) {
    // A registered component may have no window at this moment, and a null handle would make
    // RedrawWindow act on the desktop.
    if (!c->Window()) return;
    RedrawWindow(c->Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    // The first call covers the client area and the children; this one adds the non-client frame.
    RedrawWindow(c->Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  });
}

// ---- scheme operations ----------------------------------------------------------------

void CtbColorSchemeManager::ApplyToAll() {
  // Drawing stays off until the batch has closed at the end of the inner block. It must be on
  // again before RedrawComponents, since invalidation during the off period cannot be relied on to
  // show.
  SetRedraw(false);
  {
    TmyStyleBatch batch;  // every changed control repaints once, at its end
    WalkButtons(KindButton, kWordButton);
    WalkButtons(KindModeButton, kWordModeButton);
    WalkButtons(KindTabButton, kWordTabButton);
    WalkButtons(KindSmeterButton, kWordSmeterButton);
    WalkButtons(KindRXButton, kWordRXButton);
    WalkButtons(KindVolumeButton, kWordButton);
    WalkEdits();
    WalkCheckBoxes();
    WalkDisplays();
    WalkPanels();
    WalkComponents();
    WalkScrollBars();
  }
  SetRedraw(true);
  RedrawComponents();
}

namespace {
// Pairs an inclusive range of words with the walk that depends on it. The walks are captureless
// lambdas, so they convert to plain function pointers, and being written inside a member they may
// call the private walks.
struct SectionWalk {
  int first, last;
  void (*walk)(CtbColorSchemeManager&);
};
}  // namespace

// Needs kSchemeWordCount readable words and overwrites the current scheme in place, even when that
// is the built-in one. If only word 60 changes, only the 58 to 63 row runs, recolouring edits and
// check boxes. A change to word 13 runs both rows for 12 to 16. A word outside every row, such as
// 40, is stored without a walk.
void CtbColorSchemeManager::ApplyValues(const uint32_t* values) {
  SetRedraw(false);
  uint32_t old[kSchemeWordCount];
  // The old words are kept for the comparison, because the new ones must already be in place when
  // the appliers read them.
  memcpy(old, current->values, sizeof(old));
  memcpy(current->values, values, sizeof(old));
  auto differs = [&](int first, int last) {
    // `last` is inclusive, hence the added one: 12 to 16 compares five words, or 20 bytes. Whole
    // words are compared, so a change in a colour's unused top byte also triggers the walk.
    return memcmp(old + first, values + first, size_t(last - first + 1) * sizeof(uint32_t)) != 0;
  };
  // The order of the walks is the order of this table.
  static const SectionWalk kWalks[] = {
      {0, 11, [](CtbColorSchemeManager& m) { m.WalkComponents(); m.WalkPanels(); }},
      {12, 16, [](CtbColorSchemeManager& m) { m.WalkButtons(KindButton, kWordButton); }},
      {58, 63, [](CtbColorSchemeManager& m) { m.WalkEdits(); m.WalkCheckBoxes(); }},
      {17, 21, [](CtbColorSchemeManager& m) { m.WalkButtons(KindModeButton, kWordModeButton); }},
      {22, 26,
       [](CtbColorSchemeManager& m) {
         m.WalkButtons(KindTabButton, kWordTabButton);
         m.RedrawPanels();
       }},
      {27, 31,
       [](CtbColorSchemeManager& m) {
         m.WalkButtons(KindSmeterButton, kWordSmeterButton);
         m.RedrawPanels();
       }},
      {32, 36, [](CtbColorSchemeManager& m) { m.WalkButtons(KindRXButton, kWordRXButton); }},
      {12, 16, [](CtbColorSchemeManager& m) { m.WalkButtons(KindVolumeButton, kWordButton); }},
      {128, 149, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindDDC1Spectrum); }},
      {150, 172, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindDDC2Spectrum); }},
      {108, 127, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindWidebandSpectrum); }},
      {173, 192, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindAudioSpectrum); }},
      {82, 94, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindDDC1Waterfall); }},
      {95, 107, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindDDC2Waterfall); }},
      {71, 81, [](CtbColorSchemeManager& m) { m.WalkDisplay(KindWidebandWaterfall); }},
      {64, 70, [](CtbColorSchemeManager& m) { m.WalkScrollBars(); }},
  };
  {
    TmyStyleBatch batch;
    for (const SectionWalk& s : kWalks)
      if (differs(s.first, s.last)) s.walk(*this);
  }
  SetRedraw(true);
  RedrawComponents();
}

// Selecting the scheme that is already current succeeds without recolouring anything and keeps the
// file scheme. With duplicate names the first in the list wins.
bool CtbColorSchemeManager::SelectScheme(const char* name) {
  if (!name) return false;
  for (CtbColorScheme* s : schemes) {
    if (strcmp(s->name, name) != 0) continue;
    if (s != current) {
      current = s;
      ApplyToAll();
      // The file scheme may have been the current one, so it can be freed only after `current` has
      // moved to the listed record.
      delete file_scheme;
      file_scheme = nullptr;
    }
    return true;
  }
  return false;
}

// Only pointers are swapped, so `current` stays valid. The order ignores case, unlike the lookup
// in SelectScheme: Zed, alpha, Beta becomes alpha, Beta, Zed. The built-in scheme is sorted along
// with the others.
void CtbColorSchemeManager::SortSchemes() {
  for (size_t i = 0; i < schemes.size(); ++i)
    for (size_t j = i + 1; j < schemes.size(); ++j)
      if (lstrcmpiA(schemes[i]->name, schemes[j]->name) > 0) std::swap(schemes[i], schemes[j]);
}

// Controls are not recoloured here, so after falling back to the built-in scheme they keep their
// old colours until the next apply. A current file scheme is not in the list and stays current.
void CtbColorSchemeManager::ClearSchemes() {
  user_count = 0;
  bool current_gone = false;
  for (CtbColorScheme* s : schemes) {
    if (s == &builtin) continue;
    // Checked before the delete and remembered in a flag, so a freed pointer is never compared.
    if (s == current) current_gone = true;
    delete s;
  }
  schemes.assign(1, &builtin);
  // The current scheme is never left pointing at a freed record.
  if (current_gone) current = &builtin;
}
