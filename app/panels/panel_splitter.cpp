/*
 * Draws and drives a splitter without keeping any state of its own. The owner keeps the hot and
 * dragging flags and passes their addresses in. A press captures the mouse, and the last button's
 * release gives it back.
 */
#include "panels/panel_splitter.h"

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"

void PanelSplitter::Paint(HDC dc, HWND owner, COLORREF back, const RECT& rect, bool hot) const {
  RECT r = {};
  // The whole client area is filled, not only the strip, so the owner has to call this before it
  // paints anything else.
  GetClientRect(owner, &r);
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  HPEN pen = CreatePen(PS_SOLID, 1, ColorSchemeManager().Colour(hot ? kWordSplitter + 1 : kWordSplitter));
  HGDIOBJ old = SelectObject(dc, pen);
  // A strip from 300 to 305 has its centre at 302 and its lines at 300, 302 and 304.
  const int centre = lines_down ? (rect.left + rect.right) / 2 : (rect.top + rect.bottom) / 2;
  for (int d = -2; d <= 2; d += 2) {
    if (lines_down) {
      MoveToEx(dc, centre + d, rect.top, nullptr);
      LineTo(dc, centre + d, rect.bottom);
    } else {
      MoveToEx(dc, rect.left, centre + d, nullptr);
      LineTo(dc, rect.right, centre + d);
    }
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

HCURSOR PanelSplitter::SizingCursor() const { return LoadCursor(nullptr, lines_down ? IDC_SIZEWE : IDC_SIZENS); }

void PanelSplitter::SetHot(HWND owner, const RECT& rect, bool* hot, bool value) const {
  if (*hot == value) return;
  *hot = value;
  InvalidateRect(owner, &rect, FALSE);
  if (value) {
    SetTimer(owner, timer, kSplitterHoverMs, nullptr);
    SetCursor(SizingCursor());
  } else {
    KillTimer(owner, timer);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
  }
}

bool PanelSplitter::BeginDrag(HWND owner, const RECT& rect, int x, int y, bool* dragging) const {
  const POINT p = {x, y};
  if (!PtInRect(&rect, p)) return false;
  *dragging = true;
  SetCapture(owner);
  return true;
}

void PanelSplitter::EndDrag(HWND owner, const RECT& rect, bool* hot, bool* dragging, UINT keys, int x,
                            int y) const {
  if (!*dragging || (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0) return;
  const POINT p = {x, y};
  if (!PtInRect(&rect, p)) SetHot(owner, rect, hot, false);
  *dragging = false;
  // ReleaseCapture sends WM_CAPTURECHANGED before it returns; the flag is already down by then, so
  // the owner does not see a drag cut short.
  if (GetCapture() == owner) ReleaseCapture();
}

bool CursorInside(HWND owner, const RECT& rect) {
  POINT p = {};
  GetCursorPos(&p);
  ScreenToClient(owner, &p);
  return PtInRect(&rect, p) != 0;
}
