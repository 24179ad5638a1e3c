/*
 * Builds framework widgets with 13-pixel scroll bars and small arrows, and takes each widget out
 * of its colour-scheme list on destruction. The grid passes a key to its owner's hook before the
 * framework sees it, and reports focus changes through an event. Its background colour and header
 * colour share one style value, so a flag tells SetBackColor when only the header is being stored.
 */
#include "controls/ctb_grid_panel.h"

#include <initializer_list>

CtbPanel::CtbPanel(const char* caption, HWND parent, int x, int y, int width, int height,
                   DWORD style)
    : TmyPanel(caption, parent, x, y, width, height, style) {}

CtbPanel::~CtbPanel() { UnlinkScheme(); }

// The height the framework chose is kept; only the width is forced to 13. Either arrow may be
// absent, so each is tested before use.
CtbScrollBar2::CtbScrollBar2(TmyControl* parent) : Tmy_ScrollBar(parent, true, 13, 100) {
  SetBounds(bounds.left, bounds.top, 13, GetHeight());
  for (Tmy_Btn2* arrow : {first_arrow, second_arrow})
    if (arrow) arrow->glyph_size = 7;
  if (first_arrow) first_arrow->glyph_code = 18;
  if (second_arrow) second_arrow->glyph_code = 19;
}

CtbScrollBar2::~CtbScrollBar2() { UnlinkScheme(); }

CtbStringGrid::CtbStringGrid(TmyControl* parent, int x, int y, int width, int height,
                             uint32_t columns, uint32_t rows, int default_width, int ignored,
                             bool header_row, int ignored2, bool holds_texts)
    : TmyStringGrid(parent, x, y, width, height, columns, rows, default_width, ignored, header_row,
                    ignored2, holds_texts) {
  // Only the thickness changes: each bar keeps its length, and a grid may lack either bar.
  if (horizontal_bar) horizontal_bar->Resize(horizontal_bar->GetWidth(), 13);
  if (vertical_bar) vertical_bar->Resize(13, vertical_bar->GetHeight());
  for (Tmy_ScrollBar* bar : {horizontal_bar, vertical_bar}) {
    if (!bar) continue;
    for (Tmy_Btn2* arrow : {bar->first_arrow, bar->second_arrow})
      if (arrow) arrow->glyph_size = 7;
  }
  if (vertical_bar && vertical_bar->first_arrow) vertical_bar->first_arrow->glyph_code = 18;
  if (vertical_bar && vertical_bar->second_arrow) vertical_bar->second_arrow->glyph_code = 19;
  if (horizontal_bar && horizontal_bar->first_arrow) horizontal_bar->first_arrow->glyph_code = 17;
  if (horizontal_bar && horizontal_bar->second_arrow) horizontal_bar->second_arrow->glyph_code = 16;
  UpdateScrollBars();
}

CtbStringGrid::~CtbStringGrid() { UnlinkScheme(); }

void CtbStringGrid::OnKeyDown(uint32_t key, uint32_t flags) {
  if (KeyPreHandler.IsSet()) {
    // Starts at 0, so a hook that leaves the byte alone lets the key go on to the framework.
    uint8_t handled = 0;
    KeyPreHandler(this, key, flags, &handled);
    if (handled) return;
  }
  TmyStringGrid::OnKeyDown(key, flags);
}

void CtbStringGrid::OnFocus(bool gained) { FocusEvent(this, gained); }

void CtbStringGrid::SetBackColor(COLORREF colour) {
  TmyStyle::SetValue(&appearance, kStyleBackColor, int32_t(colour), true);
  // The style record calls this again for its members: the header's colour, stored in the
  // same value, stays the grid's own.
  if (storing_header_) return;
  if (horizontal_bar) horizontal_bar->SetBackColor(colour);
  if (vertical_bar) vertical_bar->SetBackColor(colour);
}

// Each colour is stored and repainted only when it differs from the current one. The flag is up
// just for the header store, so the nested SetBackColor call returns before it recolours the
// scroll bars.
void CtbStringGrid::SetHeaderColors(COLORREF header, COLORREF header_text) {
  if (GetStyleValue(kStyleBackColor) != int32_t(header)) {
    storing_header_ = true;
    TmyStyle::SetValue(&appearance, kStyleBackColor, int32_t(header), true);
    storing_header_ = false;
    Invalidate();
  }
  if (GetStyleValue(10) != int32_t(header_text)) {
    TmyStyle::SetValue(&appearance, 10, int32_t(header_text), true);
    Invalidate();
  }
}
