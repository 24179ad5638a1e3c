/*
 * Gives the framework's string grid and combo box the current scheme's colours. Registering a
 * control links it into the manager's list for its kind and colours it at once, through an Apply
 * function that can be run again whenever the colours change. The destructors take the control out
 * of that list.
 */
#include "controls/ctb_grid_combo.h"

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"

namespace {

// The framework grid's own appearance values for its selection and header text.
constexpr int kGridSelectionColour = 9;
constexpr int kGridHeaderTextColour = 10;

COLORREF C(int word) { return ColorSchemeManager().Colour(word); }

}  // namespace

CtbStringGrid::CtbStringGrid(TmyControl* parent, int x, int y, int width, int height, uint32_t columns,
                             uint32_t rows, int default_width, int ignored, bool header_row, int ignored2,
                             bool holds_texts)
    : TmyStringGrid(parent, x, y, width, height, columns, rows, default_width, ignored, header_row, ignored2,
                    holds_texts) {}

// Unlinks while the object is still whole; the base part's destructor unlinks again, which then
// changes nothing.
CtbStringGrid::~CtbStringGrid() { UnlinkScheme(); }

CtbComboBox::CtbComboBox(HWND parent, int x, int y, int width) : TmyComboBox2(parent, x, y, width) {}

CtbComboBox::~CtbComboBox() { UnlinkScheme(); }

void ApplyStringGridColors(CtbStringGrid* grid) {
  constexpr int W = kWordWindow;
  // Header cells take the back colour, data cells the text back colour.
  grid->SetBackColor(C(W + kWinHeaderColor));
  // This value and the selection colour below are stored by number as signed 32-bit integers, so
  // the COLORREF is cast.
  grid->SetStyleValue(kGridHeaderTextColour, int32_t(C(W + kWinHeaderTextColor)));
  grid->SetTextBackColor(C(W + kWinColor));
  grid->SetTextColor(C(W + kWinTextColor));
  grid->SetDisabledTextColor(C(W + kWinTextColorDisabled));
  grid->SetStyleValue(kGridSelectionColour, int32_t(C(W + kWinSelectedItemColor)));
}

void CtbColorSchemeManager::RegisterStringGrid(CtbStringGrid* grid) {
  Link(grid, KindStringGrid);
  ApplyStringGridColors(grid);
}

void ApplyComboBoxColors(CtbComboBox* combo) { ColorSchemeManager().ApplyEditColors(combo); }

void CtbColorSchemeManager::RegisterComboBox(CtbComboBox* combo) {
  Link(combo, KindComboBox);
  ApplyComboBoxColors(combo);
}
