/*
 * Paints a progress bar with a partly blended column at its end and turns clicks and drags on it
 * into seek events. A press on the face starts a drag, and from then on each mouse move seeks,
 * even beyond the face, until the left button is up. The bar does not move its own position; it
 * only reports the place picked.
 */
#include "panels/playback_slider.h"

#include <cmath>

#include "controls/ctb_component.h"

CtbPlaybackSlider::CtbPlaybackSlider(TmyControl* parent, int x, int y, int width, int height)
    : TmyControl(parent, x, y, width, height) {
  hand_cursor = LoadCursorA(nullptr, IDC_HAND);
  thumb_cursor = LoadCursorA(nullptr, IDC_SIZENS);
}

CtbPlaybackSlider::~CtbPlaybackSlider() = default;

void CtbPlaybackSlider::OnPaint(HDC dc) {
  const int w = GetWidth(), h = GetHeight();
  TmyControl* owner = parent ? parent : this;
  const COLORREF frame = COLORREF(owner->GetStyleValue(IsEnabled() ? 2 : 3));
  const COLORREF back = COLORREF(owner->GetStyleValue(0));
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = GetCurrentObject(dc, OBJ_BRUSH);
  if (position == 0) {
    SelectObject(dc, GetStockObject(DC_BRUSH));
    SetDCPenColor(dc, frame);
    SetDCBrushColor(dc, back);
    Rectangle(dc, 0, 0, w, h);
  } else {
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SetDCPenColor(dc, frame);
    Rectangle(dc, 0, 0, w, h);
    SetDCPenColor(dc, back);
    Rectangle(dc, 1, 1, w - 1, h - 1);
    SelectObject(dc, GetStockObject(DC_BRUSH));
    // With w = 104, length = 1000 and position = 255, x is 25.5: the solid part covers columns 2
    // to 27, column 28 gets half the blend, and the background runs from 29.
    const double x = length ? double(w - 4) / double(length) * double(position) : 0.0;
    const int g = int(x);
    SetDCPenColor(dc, frame);
    SetDCBrushColor(dc, frame);
    if (g > 0) Rectangle(dc, 2, 2, g + 3, h - 2);
    if (g + 1 < w - 2) {
      int c = g + 3;
      const double fraction = x - g;
      if (fraction > 0) {
        SetDCPenColor(dc, BlendColor(frame, back, uint32_t(fraction * 255)));
        MoveToEx(dc, c, 2, nullptr);
        LineTo(dc, c, h - 2);
        c = g + 4;
      }
      if (c < w - 2) {
        SetDCPenColor(dc, back);
        SetDCBrushColor(dc, back);
        Rectangle(dc, c, 2, w - 2, h - 2);
      }
    }
  }
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  // Takes the bar out of the clip region, so that later painting with this DC leaves it alone.
  ExcludeClipRect(dc, 0, 0, w, h);
}

bool CtbPlaybackSlider::OnFace(int x, int y) const {
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3;
}

bool CtbPlaybackSlider::PositionAt(int x, uint64_t* result) const {
  const int w = bounds.right - bounds.left;
  // A bar of 5 pixels or less has no span to divide, and a length of 0 no place in it.
  if (w <= 5 || length == 0) return false;
  // With w = 105 and length = 1000, x = 52 gives 500. The last face column, 102, gives 1000 and is
  // held at 999, since a position stays below the length.
  double p = std::trunc(double(length) * double(x - 2) / double(w - 5));
  if (p < 0) p = 0;
  uint64_t at = p >= double(length) ? length - 1 : uint64_t(p);
  if (at >= length) at = length - 1;
  *result = at;
  return true;
}

void CtbPlaybackSlider::SeekTo(int x) {
  if (!SeekEvent.IsSet()) return;
  uint64_t at = 0;
  if (PositionAt(x, &at)) SeekEvent(this, at);
}

void CtbPlaybackSlider::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  if ((keys & MK_LBUTTON) && !dragging && OnFace(x, y)) {
    dragging = true;
    SeekTo(x);
  }
}

void CtbPlaybackSlider::OnMouseMove(uint32_t keys, int x, int y) {
  if (dragging) {
    SeekTo(x);
  } else {
    HCURSOR chosen = nullptr;
    if (OnFace(x, y)) {
      chosen = hand_cursor;
      if (length != 0) {
        const int w = GetWidth();
        // The same scale as in OnPaint, moved by the 2 pixels of frame and gap; 3 pixels either
        // side count as the thumb.
        const int t = int(double(w - 4) / double(length) * double(position) + 2.0);
        if (x >= t - 3 && x <= t + 3) chosen = thumb_cursor;
      }
    }
    SetCursor(chosen);
  }
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
}

void CtbPlaybackSlider::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  if (!(keys & MK_LBUTTON)) dragging = false;
}
