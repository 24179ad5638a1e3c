// Thin scheme-aware forms of framework widgets: the string grid of the lists in dialogs,
// with slim scroll bars and a hook that lets its owner take key presses first; the panel
// that groups controls; and a slim vertical scroll bar.
#pragma once
#include <windows.h>

#include "controls/ctb_scheme_object.h"
#include "src/myGrid.h"
#include "src/myLabel.h"
#include "src/myScrollBar.h"

class CtbPanel : public TmyPanel, public CtbColorSchemeObject {
 public:
  CtbPanel(const char* caption, HWND parent, int x, int y, int width, int height, DWORD style);
  ~CtbPanel() override;
};

// A vertical bar 13 pixels wide with up and down arrows.
class CtbScrollBar2 : public Tmy_ScrollBar, public CtbColorSchemeObject {
 public:
  explicit CtbScrollBar2(TmyControl* parent);
  ~CtbScrollBar2() override;
};

class CtbStringGrid : public TmyStringGrid, public CtbColorSchemeObject {
 public:
  // The framework grid's arguments.
  CtbStringGrid(TmyControl* parent, int x, int y, int width, int height, uint32_t columns,
                uint32_t rows, int default_width, int ignored, bool header_row, int ignored2,
                bool holds_texts);
  ~CtbStringGrid() override;

  void OnKeyDown(uint32_t key, uint32_t flags) override;
  void OnFocus(bool gained) override;
  // The grid's own copy of the style, and both scroll bars.
  void SetBackColor(COLORREF colour) override;

  // Called first with every key; setting the byte consumes the key.
  TmyCallback<CtbStringGrid*, uint32_t, uint32_t, uint8_t*> KeyPreHandler;
  // The header's colours (the framework draws the header in the grid's value 0 and its
  // text in value 10).
  void SetHeaderColors(COLORREF header, COLORREF header_text);

 private:
  bool storing_header_ = false;
};
