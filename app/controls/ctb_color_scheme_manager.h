// The one colour-scheme manager: it owns the schemes, keeps one current, and keeps every
// scheme-aware control in the list of its kind, so that the current scheme's values reach
// each control when it joins and again whenever the scheme or its values change. UI thread
// only.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_scheme_object.h"

class TmyControl;
class TmyComponent;
class Tmy_Btn;
class Tmy_ScrollBar;
class TmyScrollBar;
class CtbComponent;
class CtbPanel;
class CtbEdit;
class CtbEditCombo;
class CtbFloatEdit;
class CtbIntEdit;
class CtbFrequencyEdit;
class CtbComboBox;
class CtbCheckBox;
class CtbLabel;
class CtbStringGrid;
class CtbScrollBar2;
class CtbButton;
class CtbDropDownListControl;

// Colours a display of kinds 10-16 (their bodies come with the displays); with
// scroll_bars_only, only the display's scroll bars, as the scroll-bar walk does.
using SchemeDisplayApplier = void (*)(TmyControl* display, const uint32_t* values,
                                      bool scroll_bars_only);

class CtbColorSchemeManager {
 public:
  CtbColorSchemeManager();
  ~CtbColorSchemeManager();
  CtbColorSchemeManager(const CtbColorSchemeManager&) = delete;
  CtbColorSchemeManager& operator=(const CtbColorSchemeManager&) = delete;

  static void SetDefaultColors(uint32_t* values) { SetSchemeDefaults(values); }

  // Joins the tail of a kind's list, leaving any list that held the part.
  void Link(CtbColorSchemeObject* part, int kind, TmyControl* control);
  template <class T>
  void Link(T* member, int kind) {
    Link(static_cast<CtbColorSchemeObject*>(member), kind, static_cast<TmyControl*>(member));
  }

  // Join a kind and take its colours.
  void RegisterComponent(CtbComponent* component);
  void RegisterPanel(CtbPanel* panel);
  void RegisterEdit(CtbEdit* edit);
  // The key-capture edits of the shortcuts window: edit colours once, never visited again.
  template <class T>
  void RegisterEdit2(T* edit) {
    Link(edit, KindShortcutEdit);
    ApplyEditColors(edit);
  }
  void RegisterEditCombo(CtbEditCombo* edit);
  void RegisterFloatEdit(CtbFloatEdit* edit);
  void RegisterIntEdit(CtbIntEdit* edit);
  void RegisterFrequencyEdit(CtbFrequencyEdit* edit);
  void RegisterComboBox(CtbComboBox* combo);
  void RegisterCheckBox(CtbCheckBox* box);
  void RegisterValueLabel(CtbLabel* label);
  void RegisterStringGrid(CtbStringGrid* grid);
  void RegisterScrollBar2(CtbScrollBar2* bar);
  void RegisterButton(CtbButton* button, int kind = KindButton);
  void RegisterDropDownButton(CtbButton* button);
  // Displays: link under their kind and colour them with the installed applier.
  void RegisterDisplay(CtbColorSchemeObject* part, TmyControl* display, int kind);
  void SetDisplayApplier(int kind, SchemeDisplayApplier applier);

  // Re-applies the current scheme to every list, with the main window's redrawing off.
  void ApplyToAll();
  // Writes 200 words into the current scheme and re-applies only the sections that changed.
  void ApplyValues(const uint32_t* values);
  // Exact, case-sensitive lookup in the scheme list.
  bool SelectScheme(const char* name);
  void SortSchemes();
  void ClearSchemes();

  // Scheme files (ctb_color_scheme_files.cpp).
  void LoadScheme(CtbColorScheme* scheme, const char* path);
  bool SaveScheme(const CtbColorScheme* scheme, const char* path);
  void LoadSchemeFolder(const char* folder, uint8_t location);
  // The "Load color scheme" command after its dialog: reads the file into the file scheme
  // (made once, then reused) and makes it current.
  void OpenSchemeFile(const char* path);

  const uint32_t* Values() const { return current->values; }
  uint32_t Value(int word) const { return current->values[word]; }
  // A colour word as GDI takes it: the stored word may carry more than 24 bits.
  COLORREF Colour(int word) const { return current->values[word] & 0x00FFFFFF; }

  // The window whose redrawing is switched off around a walk; the application's main
  // component when none is set.
  void SetMainWindow(HWND window) { main_window_ = window; }
  HWND MainWindow() const;
  // The application's normal UI font: the one set here, else the application context's,
  // else one made on first use.
  void SetUiFont(HFONT font) { ui_font_ = font; }
  HFONT UiFont();

  // Walks of the edit colours, shared with the registration of single edits.
  void ApplyEditColors(TmyControl* edit);

  CtbColorSchemeObject heads[kSchemeKindCount];
  CtbColorScheme* current;
  CtbColorScheme builtin;
  CtbColorScheme* file_scheme = nullptr;
  std::vector<CtbColorScheme*> schemes;
  int user_count = 0;

 private:
  template <class F>
  void Walk(int kind, F f);
  void ApplyChildColors(TmyControl* control);
  void ApplyWindowColors(TmyControl* control);
  void WalkButtons(int kind, int block);
  void WalkEdits();
  void WalkCheckBoxes();
  void WalkDisplay(int kind);
  void WalkDisplays();
  void WalkPanels();
  void WalkComponents();
  void WalkScrollBars();
  void RedrawPanels();
  void RedrawComponents();
  void SetRedraw(bool on);

  SchemeDisplayApplier display_appliers_[kSchemeKindCount] = {};
  HWND main_window_ = nullptr;
  HFONT ui_font_ = nullptr;
  HFONT own_ui_font_ = nullptr;
};

CtbColorSchemeManager& ColorSchemeManager();

// Appliers of single controls with the current scheme.
void ApplyButtonColors(TmyControl* button, int block);
void ApplyButtonColors(TmyControl* button);  // the [Button] block
void ApplyRXButtonColors(TmyControl* button);
void ApplyDefaultButtonColors(TmyControl* button);
void ApplyDropDownButtonColors(CtbButton* button);
void ApplyComboBoxColors(CtbComboBox* combo);
void ApplyIntEditColors(CtbIntEdit* edit);
void ApplyFrequencyEditColors(CtbFrequencyEdit* edit);
void ApplyValueLabelColors(TmyControl* label);
void ApplyMemoColors(TmyControl* memo);
void ApplyStringGridColors(CtbStringGrid* grid);
void ApplyScrollBarColors(TmyScrollBar* bar);
void ApplyScrollBar2Colors(Tmy_ScrollBar* bar);
