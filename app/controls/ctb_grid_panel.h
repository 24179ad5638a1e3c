// Thin scheme-aware forms of framework widgets: the panel that groups controls and the slim
// vertical scroll bar (the string grid joins them once the framework has its grid).
#pragma once
#include <windows.h>

#include "controls/ctb_scheme_object.h"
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
