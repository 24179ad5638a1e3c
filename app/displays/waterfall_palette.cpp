// The waterfall's palette: stretched between the Top and Bottom positions and bent around
// Gravity into the effective palette, and the overlay editor with its three handles.
#include <math.h>

#include <algorithm>

#include "displays/waterfall.h"
#include "services/app_context.h"

namespace {

// A COLORREF holds red in the lowest byte, so shifts of 0, 8 and 16 pick red, green and blue.
uint8_t channel(COLORREF c, int shift) { return uint8_t((c >> shift) & 0xFF); }

// a + (b - a) x t per channel, rounded down after adding a half, at most 255.
COLORREF mix(COLORREF a, COLORREF b, double t) {
  COLORREF out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    double v = channel(b, shift) * t + channel(a, shift) * (1 - t) + 0.5;
    int c = int(v);
    if (c > 255) c = 255;
    if (c < 0) c = 0;
    out |= COLORREF(c) << shift;
  }
  return out;
}

const COLORREF kHovered = 0x5050FF;

}  // namespace

// Works in two passes: the first stretches p between bottom and top into range, the second bends
// range around gravity into e. Both blend neighbouring entries, so a steep stretch shows no hard
// steps.
void BuildPaletteMap(const COLORREF* p, int top, int bottom, int gravity, bool gravity_on, COLORREF* e) {
  COLORREF range[256];
  const double span = top - bottom > 0 ? double(top - bottom) : 1.0;
  for (int i = 0; i < 256; ++i) {
    // Index bottom maps to colour 0 and top to 255, with everything outside clamped. For 50 and
    // 150, index 100 gives 127.5, halfway between p[127] and p[128].
    double v = 255.0 / span * (i - bottom);
    v = std::clamp(v, 0.0, 255.0);
    const int k = int(v);
    // Entry 255 has no right neighbour, so it is taken as it is instead of reading past the end of
    // p.
    range[i] = k > 254 ? p[255] : mix(p[k], p[k + 1], v - k);
  }
  if (!gravity_on) {
    for (int i = 0; i < 256; ++i) e[i] = range[i] & 0x00FFFFFF;
    return;
  }
  const double g0 = gravity;
  for (int i = 0; i < 256; ++i) {
    double h;
    // h is the distance from gravity as a share of that side, from 0 to 1. The upper branch needs
    // i above gravity, so its divisor cannot be 0; the lower one tests for a gravity of 0.
    if (i > gravity) h = (i - g0) / (255.0 - g0);
    else h = gravity > 0 ? (g0 - i) / g0 : 0;
    // The cubic curve rises steeply near gravity and flattens towards the ends, while gravity, 0
    // and 255 keep their places. With gravity 55, index 155 has h = 0.5 and s = 0.875 and so takes
    // the colour at 230.
    const double s = 1 - pow(1 - h, 3);
    const double g = i > gravity ? g0 + (255 - g0) * s : g0 - g0 * s;
    const int m = int(g);
    if (m > 254) e[i] = range[255];
    else if (m < 0) e[i] = range[0];
    else e[i] = mix(range[m], range[m + 1], g - m);
    e[i] &= 0x00FFFFFF;
  }
}

void CtbWaterfall::BuildPalette() {
  // The handle values are the only record of the range, and the callers must hold the lock, as
  // RenderRow copies dib along with its colours.
  BuildPaletteMap(palette, handles[kHandleTop].value, handles[kHandleBottom].value, handles[kHandleGravity].value,
                  gravity_enabled, effective_palette);
  for (int i = 0; i < 256; ++i) {
    const COLORREF c = effective_palette[i];
    // A RGBQUAD is laid out blue, green, red, the reverse of a COLORREF.
    dib.colours[i] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
  }
}

void CtbWaterfall::ApplyPaletteChange() {
  Lock();
  BuildPalette();
  // The backing bitmap holds finished colours, so a new table shows only after the rows are
  // rendered again. Relayout follows once the lock is released.
  MarkRowsUnrendered();
  Unlock();
  Relayout(true);
}

void CtbWaterfall::SetPalette(const COLORREF* colours) {
  if (!colours) return;
  Lock();
  // Clears the top byte, which in a COLORREF can select another meaning than plain RGB.
  for (int i = 0; i < 256; ++i) palette[i] = colours[i] & 0x00FFFFFF;
  Unlock();
  ApplyPaletteChange();
}

// Top is settled first and bottom is then pushed below it: 40 and 90 become 40 and 39. As top is
// at least 1, bottom cannot go below 0.
void CheckPaletteRange(int* top, int* bottom, int* gravity) {
  *top = std::clamp(*top, 1, 255);
  *bottom = std::clamp(*bottom, 0, 254);
  if (*bottom > *top - 1) *bottom = *top - 1;
  *gravity = std::clamp(*gravity, 0, 255);
}

void CtbWaterfall::SetPaletteRange(int top, int bottom, int gravity, bool gravity_on) {
  CheckPaletteRange(&top, &bottom, &gravity);
  // The comparison uses the clamped values, so a request that ends up at the present setting
  // causes no rendering.
  if (top == handles[kHandleTop].value && bottom == handles[kHandleBottom].value &&
      gravity == handles[kHandleGravity].value && gravity_on == gravity_enabled)
    return;
  Lock();
  handles[kHandleTop].value = uint8_t(top);
  handles[kHandleBottom].value = uint8_t(bottom);
  handles[kHandleGravity].value = uint8_t(gravity);
  gravity_enabled = gravity_on;
  Unlock();
  ApplyPaletteChange();
  LayoutPaletteHandles();
  Invalidate();
}

// ---- handles ---------------------------------------------------------------------------

void CtbWaterfall::MeasureHandleLabels() {
  // LayoutPaletteHandles builds its boxes from these sizes, so a change of font or label needs
  // this first and the layout after it.
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetFont());
  for (PaletteHandle& h : handles) {
    h.label_size = {0, 0};
    GetTextExtentPoint32A(dc, h.label.c_str(), int(h.label.Length()), &h.label_size);
  }
  SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
}

void CtbWaterfall::LayoutPaletteHandles() {
  int left = plot.left + 20;
  for (int k = 0; k < 3; ++k) {
    PaletteHandle& h = handles[k];
    // Value 255 is at the top line and 0 at the bottom one: in a plot of 301 lines, 128 lands 149
    // lines down.
    h.y = int(floor((255 - h.value) * double(plot_height - 1) / 255 + 0.5)) + plot.top;
    if (h.y > plot.bottom - 1) h.y = plot.bottom - 1;
    // The gravity box is 17 pixels wider to hold its check box, which begins 2 pixels after the
    // label.
    const int w = h.label_size.cx + 6 + (k == kHandleGravity ? 17 : 0);
    const int ht = h.label_size.cy + 4;
    // The box sits above its line unless it would stick out of the plot, in which case it hangs
    // below. Boxes follow each other 20 pixels apart, so they do not overlap even when the values
    // are equal.
    int top = h.y - h.label_size.cy - 3;
    if (top < plot.top) top = h.y;
    h.box = {left, top, left + w, top + ht};
    left = h.box.right + 20;
  }
  const RECT& g = handles[kHandleGravity].box;
  const int cx = g.left + 3 + handles[kHandleGravity].label_size.cx + 2;
  const int cy = g.top + (handles[kHandleGravity].label_size.cy - 8) / 2;
  gravity_box = {cx, cy, cx + 12, cy + 12};
}

// Returns true when the editor has used the press, so the caller can leave it alone.
bool CtbWaterfall::PaletteMouseDown(bool left, int x, int y) {
  if (x < plot.left) {
    // A press on the level axis slides the editor in or out.
    slide_step = -slide_step;
    // Set in both directions, as the overlay is drawn only while this is true and it has to be
    // visible while it slides out too.
    overlay_shown = true;
    SetTimer(kTimerPaletteSlide, 10);
    return true;
  }
  if (!overlay_shown || !left) return false;
  if (hovered_handle >= 0) {
    handle_drag = true;
    // Pointer and handle rows are both kept, so the drag moves the handle by the pointer's travel
    // and it does not jump to the pointer.
    drag_cursor_y = y;
    drag_handle_y = handles[hovered_handle].y;
    return true;
  }
  // The boxes are stored without the slide, so it is taken off the pointer instead. A press on a
  // box is used up here, and the check box acts only on release.
  POINT p = {x - slide_offset, y};
  for (const PaletteHandle& h : handles)
    if (PtInRect(&h.box, p)) return true;
  return PtInRect(&gravity_box, p) != FALSE;
}

void CtbWaterfall::DragHandleTo(int y) {
  PaletteHandle& top = handles[kHandleTop];
  PaletteHandle& bottom = handles[kHandleBottom];
  PaletteHandle& gravity = handles[kHandleGravity];
  int row = std::clamp(drag_handle_y + (y - drag_cursor_y), int(plot.top), int(plot.bottom) - 1);
  // The reverse of the placing in LayoutPaletteHandles: the top line gives 255 and the bottom one
  // 0.
  int v = int(255 - double(row - plot.top) / (plot_height - 1) * 255);
  v = std::min(v, 255);
  const uint8_t old[3] = {top.value, bottom.value, gravity.value};
  // The dragged handle pushes the others ahead of it, so that bottom stays below top and gravity
  // does not leave the range. With bottom 50 and gravity 120, pulling top to 40 moves them to 39
  // and 40.
  switch (hovered_handle) {
    case kHandleTop:
      v = std::max(v, 1);
      top.value = uint8_t(v), top.y = row;
      if (bottom.value >= v) bottom.value = uint8_t(v - 1);
      if (v < gravity.value) gravity.value = uint8_t(v), gravity.y = row;
      break;
    case kHandleBottom:
      v = std::clamp(v, 0, 254);
      bottom.value = uint8_t(v), bottom.y = row;
      if (v >= top.value) top.value = uint8_t(v + 1);
      if (gravity.value < v) gravity.value = uint8_t(v), gravity.y = row;
      break;
    case kHandleGravity:
      v = std::clamp(v, 0, 255);
      gravity.value = uint8_t(v), gravity.y = row;
      if (v < bottom.value) bottom.value = uint8_t(v), bottom.y = row;
      if (top.value < v) top.value = uint8_t(v), top.y = row;
      break;
    default:
      return;
  }
  const bool range_moved = old[0] != top.value || old[1] != bottom.value;
  // Moving gravity while it is switched off changes no colour, so a redraw is enough and the rows
  // need not be rendered.
  const bool colours_move = range_moved || (gravity_enabled && old[2] != gravity.value);
  if (colours_move) ApplyPaletteChange();
  else Invalidate();
}

bool CtbWaterfall::PaletteMouseMove(int x, int y) {
  if (handle_drag) {
    DragHandleTo(y);
    // A pushed handle may have a new value but its old line; this sets all lines and boxes from
    // the values again.
    LayoutPaletteHandles();
    Invalidate();
    return true;
  }
  if (!overlay_shown) return false;
  int hit = -1;
  // The first handle within 2 pixels of the pointer wins, so when lines coincide the one with the
  // lowest index is taken.
  for (int k = 0; k < 3 && hit < 0; ++k) {
    const PaletteHandle& h = handles[k];
    if (x >= plot.left && x < h.box.right + slide_offset && abs(y - h.y) < 3) hit = k;
  }
  if (hit != hovered_handle) {
    hovered_handle = hit;
    Invalidate();
  }
  HCURSOR c = hit >= 0 ? AppContext.vsize_cursor : AppContext.arrow_cursor;
  if (!c) c = LoadCursorA(nullptr, hit >= 0 ? IDC_SIZENS : IDC_ARROW);
  SetCursor(c);
  ::SetCursor(c);
  return hit >= 0;
}

bool CtbWaterfall::PaletteMouseUp(int x, int y) {
  if (!overlay_shown && !handle_drag) return false;
  const bool was_drag = handle_drag;
  POINT p = {x - slide_offset, y};
  const bool on_box = overlay_shown && PtInRect(&gravity_box, p);
  if (on_box) {
    gravity_enabled = !gravity_enabled;
    ApplyPaletteChange();
  }
  // Must be cleared before the move below, which would otherwise drag the handle once more instead
  // of finding out what the pointer is over.
  handle_drag = false;
  PaletteMouseMove(x, y);
  return was_drag || on_box;
}

void CtbWaterfall::DrawPaletteOverlay(HDC dc) {
  if (!overlay_shown) return;
  const int saved = SaveDC(dc);
  // The overlay slides in from the side, so it is cut to the plot and does not cover the level
  // axis.
  IntersectClipRect(dc, plot.left, plot.top, plot.right, plot.bottom);
  const int dx = slide_offset;
  const COLORREF background = GetTextBackColor(), text = GetTextColor();
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  SelectObject(dc, GetStockObject(DC_PEN));
  SelectObject(dc, GetStockObject(DC_BRUSH));
  SetBkMode(dc, TRANSPARENT);
  for (int k = 0; k < 3; ++k) {
    const PaletteHandle& h = handles[k];
    const bool hovered = k == hovered_handle;
    const int right = h.box.right + dx;
    // Lines in the background colour on both sides keep the handle line visible on any palette
    // colour.
    SetDCPenColor(dc, background);
    MoveToEx(dc, plot.left + dx, h.y - 1, nullptr);
    LineTo(dc, right, h.y - 1);
    MoveToEx(dc, plot.left + dx, h.y + 1, nullptr);
    LineTo(dc, right, h.y + 1);
    SetDCPenColor(dc, hovered ? kHovered : text);
    MoveToEx(dc, plot.left + dx, h.y, nullptr);
    LineTo(dc, hovered ? right - 1 : right, h.y);
    // The tab joining the box to its row.
    SetDCPenColor(dc, background);
    const int tab_x = h.box.left + dx + 2;
    MoveToEx(dc, tab_x, h.y, nullptr);
    LineTo(dc, tab_x, h.box.top < h.y ? h.box.bottom : h.box.top);
    SetDCPenColor(dc, hovered ? kHovered : text);
    SetDCBrushColor(dc, hovered ? kHovered : text);
    RoundRect(dc, h.box.left + dx, h.box.top, h.box.right + dx, h.box.bottom, 2, 2);
    ::SetTextColor(dc, background);
    TextOutA(dc, h.box.left + dx + 3, h.box.top + 2, h.label.c_str(), int(h.label.Length()));
  }
  RECT g = gravity_box;
  OffsetRect(&g, dx, 0);
  SetDCPenColor(dc, text);
  SetDCBrushColor(dc, background);
  Rectangle(dc, g.left - 1, g.top - 1, g.right + 1, g.bottom + 1);
  if (gravity_enabled) {
    SetDCPenColor(dc, text);
    MoveToEx(dc, g.left + 2, g.top + 2, nullptr);
    LineTo(dc, g.right - 2, g.bottom - 2);
    // LineTo leaves out its end point, so the second stroke starts at right - 3 and aims for left
    // + 1 to cover the same 8 columns as the first.
    MoveToEx(dc, g.right - 3, g.top + 2, nullptr);
    LineTo(dc, g.left + 1, g.bottom - 2);
  }
  SelectObject(dc, old_font);
  RestoreDC(dc, saved);
}
