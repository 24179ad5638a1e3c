#include "controls/ctb_grid_panel.h"

#include <initializer_list>

CtbPanel::CtbPanel(const char* caption, HWND parent, int x, int y, int width, int height,
                   DWORD style)
    : TmyPanel(caption, parent, x, y, width, height, style) {}

CtbPanel::~CtbPanel() { UnlinkScheme(); }

CtbScrollBar2::CtbScrollBar2(TmyControl* parent) : Tmy_ScrollBar(parent, true, 13, 100) {
  SetBounds(bounds.left, bounds.top, 13, GetHeight());
  for (Tmy_Btn2* arrow : {first_arrow, second_arrow})
    if (arrow) arrow->glyph_size = 7;
  if (first_arrow) first_arrow->glyph_code = 18;
  if (second_arrow) second_arrow->glyph_code = 19;
}

CtbScrollBar2::~CtbScrollBar2() { UnlinkScheme(); }
