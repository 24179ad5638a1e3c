// Scheme-aware forms of the framework's string grid and combo box, in the least the shell's
// dialogs need: the scheme's window colours for the grid and its edit colours for the combo
// box, applied when they join their kind and again at every scheme change.
#pragma once
#include <windows.h>

#include "controls/ctb_scheme_object.h"
#include "src/myComboBox.h"
#include "src/myGrid.h"

class CtbStringGrid : public TmyStringGrid, public CtbColorSchemeObject {
 public:
  CtbStringGrid(TmyControl* parent, int x, int y, int width, int height, uint32_t columns, uint32_t rows,
                int default_width, int ignored, bool header_row, int ignored2, bool holds_texts);
  ~CtbStringGrid() override;
};

class CtbComboBox : public TmyComboBox2, public CtbColorSchemeObject {
 public:
  CtbComboBox(HWND parent, int x, int y, int width);
  ~CtbComboBox() override;
};
