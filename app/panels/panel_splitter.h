// What the receiver panel's and the range panel's splitters share: the face with the three
// grip lines, the hover with its 100-ms timer and sizing cursor, and the pointer test. The
// receiver panel's grip lines run down (it splits the width), the range panel's across.
#pragma once
#include <windows.h>

inline constexpr UINT kSplitterHoverMs = 100;

struct PanelSplitter {
  bool lines_down;     // vertical grip lines and the west-east cursor
  UINT_PTR timer;      // the owner's hover timer
  // The client area in `back`, and the grip in the scheme's splitter colours.
  void Paint(HDC dc, HWND owner, COLORREF back, const RECT& rect, bool hot) const;
  // Sets `*hot`; on a change repaints the splitter, starts or stops the hover timer and
  // shows the sizing or the arrow cursor.
  void SetHot(HWND owner, const RECT& rect, bool* hot, bool value) const;
  HCURSOR SizingCursor() const;
  // A left press at (x, y): on the splitter it begins a drag (true) with the mouse captured.
  bool BeginDrag(HWND owner, const RECT& rect, int x, int y, bool* dragging) const;
  // A release with no button held any more ends a drag; off the splitter it ends the hover.
  void EndDrag(HWND owner, const RECT& rect, bool* hot, bool* dragging, UINT keys, int x, int y) const;
};

// The pointer, as the system has it now, inside the rectangle of the owner's client area.
bool CursorInside(HWND owner, const RECT& rect);
