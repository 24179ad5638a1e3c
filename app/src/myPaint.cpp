// Painting of windowless trees, invalidation up to the window, and the drawing routines.
#include "myPaint.h"

#include <math.h>

#include <vector>

#include "myBitmap.h"
#include "myControl.h"
#include "myProfiler.h"

// ---- painting and invalidation of windowless controls --------------------------------

HRGN TmyControl::OpaqueAreaRegion(int width, int height, bool window_children_by_visibility) {
  // Starts from the whole width by height area in the control's own coordinates and cuts out the
  // bounds of each opaque shown child, which leaves the part that this control's own face has to
  // cover. The caller owns the returned region and must delete it, as Invalidate does.
  HRGN region = CreateRectRgn(0, 0, width, height);
  HRGN child_region = CreateRectRgn(0, 0, 0, 0);
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    const bool shown = window_children_by_visibility ? c->IsVisible() : !c->TestState(kStateHidden);
    // A transparent child stays in the region because the face behind it shows through and has to
    // be painted too.
    if (!shown || c->TestState(kStateTransparent)) continue;
    SetRectRgn(child_region, c->bounds.left, c->bounds.top, c->bounds.right, c->bounds.bottom);
    CombineRgn(region, region, child_region, RGN_DIFF);
  }
  DeleteObject(child_region);
  return region;
}

// Asks for a repaint of the control without the areas of its opaque children, so a change to the
// face does not make those children paint again.
void TmyControl::Invalidate() {
  if (TestState(kStateHidden)) return;
  HRGN region = OpaqueAreaRegion(GetWidth(), GetHeight(), false);
  InvalidateRegion(region);
  DeleteObject(region);
}

// Each level shifts the region into its parent's coordinates and hands it up. A left edge at 0
// becomes 10 in the parent if bounds.left is 10. The shift is undone afterwards because the region
// still belongs to the caller. A hidden control or one without a parent drops the request.
void TmyControl::InvalidateRegion(HRGN region) {
  if (TestState(kStateHidden) || !parent) return;
  OffsetRgn(region, bounds.left, bounds.top);
  parent->InvalidateRegion(region);
  OffsetRgn(region, -bounds.left, -bounds.top);
}

void TmyControl::InvalidateRect(const RECT& rect) {
  HRGN region = CreateRectRgnIndirect(&rect);
  InvalidateRegion(region);
  DeleteObject(region);
}

// Borrows the parent's DC, moves the origin so that 0, 0 is this control's corner, and narrows the
// clip to its area. With a parent origin of 0 and bounds.left of 10, the window origin becomes -10
// and logical 0 lands on 10. Each non-null result needs one ReleaseDC.
HDC TmyControl::GetDC() {
  if (!parent) return nullptr;
  HDC dc = parent->GetDC();
  if (!dc) return nullptr;
  SaveDC(dc);
  POINT origin;
  GetWindowOrgEx(dc, &origin);
  SetWindowOrgEx(dc, origin.x - bounds.left, origin.y - bounds.top, nullptr);
  IntersectClipRect(dc, 0, 0, GetWidth(), GetHeight());
  return dc;
}

// Undoes the single SaveDC made by GetDC before passing the DC up, so nested controls unwind in
// the reverse of the order in which they saved.
void TmyControl::ReleaseDC(HDC dc) {
  RestoreDC(dc, -1);
  if (parent) parent->ReleaseDC(dc);
}

// Expects the DC's window origin at this control's corner. It paints the opaque children, then its
// own face through OnPaint, then the transparent children, and keeps the area still to be painted
// in the region work.
void TmyControl::DoPaint(HDC dc) {
  POINT o;
  GetWindowOrgEx(dc, &o);
  const int w = GetWidth(), h = GetHeight();
  HRGN work = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only if the DC has a clip region, and that region is in device units.
  // Otherwise the control's own area is converted to device units: with an origin of -10 and a
  // width of 50 it runs from 10 to 60.
  if (GetClipRgn(dc, work) != 1) SetRectRgn(work, -o.x, -o.y, w - o.x, h - o.y);

  // The child's origin is worked out from the saved o and not from the DC's present origin, so the
  // offsets of siblings do not add up. The work region is selected afresh each time because the
  // previous child has narrowed the clip.
  auto paint_child = [&](TmyControl* c) {
    SetWindowOrgEx(dc, o.x - c->bounds.left, o.y - c->bounds.top, nullptr);
    SelectClipRgn(dc, work);
    IntersectClipRect(dc, 0, 0, c->GetWidth(), c->GetHeight());
    c->DoPaint(dc);
  };
  // Moves the child's bounds into device units, the units of work, so that a child wholly outside
  // the area to be painted is skipped.
  auto meets = [&](TmyControl* c) {
    RECT rc = c->bounds;
    OffsetRect(&rc, -o.x, -o.y);
    return RectInRegion(work, &rc) != FALSE;
  };

  // Opaque children first, each cut out of what is painted after it.
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c->window || c->TestState(kStateTransparent) || c->TestState(kStateHidden) || !meets(c))
      continue;
    paint_child(c);
    // ExcludeClipRect takes logical coordinates, and 0, 0 here is still the child's corner. That
    // relies on the child's DoPaint leaving the window origin as it found it.
    SelectClipRgn(dc, work);
    ExcludeClipRect(dc, 0, 0, c->GetWidth(), c->GetHeight());
    // Copies the reduced clip back into work, so that later siblings and the face keep off the
    // pixels this child has just painted.
    GetClipRgn(dc, work);
  }
  SetWindowOrgEx(dc, o.x, o.y, nullptr);
  SelectClipRgn(dc, work);
  {
    // The inner block ends the scope straight after OnPaint, so the time measured is that of the
    // face and not that of the children.
    TmyProfilerScope scope(518, "src\\myControl", "TmyControl::DoPaint");
    OnPaint(dc);
  }
  // Transparent children over the face, clipped only to this control's area.
  SetRectRgn(work, -o.x, -o.y, w - o.x, h - o.y);
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c->window || !c->TestState(kStateTransparent) || c->TestState(kStateHidden) || !meets(c))
      continue;
    paint_child(c);
  }
  // The caller goes on using the DC and counts on its origin being unchanged. The clip is not put
  // back, which is why the caller selects its own region again around each child.
  SetWindowOrgEx(dc, o.x, o.y, nullptr);
  DeleteObject(work);
}

// A value of -1 for style, width, shade or either colour means that the control's own setting is
// used. On return rect has been changed by DrawFrameRect to what that style leaves inside the
// frame.
void TmyControl::DrawFrame(HDC dc, RECT* rect, int style, int width, int shade, COLORREF base,
                           COLORREF text) {
  const bool enabled = IsEnabled();
  TmyAppearance look;
  look.base = base != COLORREF(-1) ? base : GetBackColor();
  look.text_back = GetTextBackColor();
  look.text = text != COLORREF(-1) ? text : (enabled ? GetTextColor() : GetDisabledTextColor());
  look.disabled_text = GetDisabledTextColor();
  look.frame_width = width != -1 ? width : GetFrameWidth();
  look.frame_style = style != -1 ? style : GetFrameStyle();
  look.frame_shade = shade != -1 ? shade : GetFrameShade();
  look.text_shadow = GetStyleValue(kStyleTextShadow);
  // A disabled control gives up its accent colour and draws the accent lines in the text colour
  // chosen above.
  look.accent = enabled ? COLORREF(GetStyleValue(kStyleAccentColor)) : look.text;
  // The colour outside the frame is the parent's background, so rings and corner pixels painted in
  // it blend with the surroundings.
  const COLORREF outer = parent ? parent->GetBackColor() : GetBackColor();
  DrawFrameRect(rect, dc, look, outer);
}

void TmyControl::DrawTextInRect(HDC dc, const RECT& rect, TmyString text, uint32_t flags,
                                COLORREF colour) {
  TmyAppearance look = {};
  look.base = GetBackColor();
  look.text_back = GetTextBackColor();
  look.text = colour != COLORREF(-1) ? colour : StateTextColor();
  look.text_shadow = GetStyleValue(kStyleTextShadow);
  HFONT f = GetFont();
  // kParentFont is passed on as null, which makes DrawTextAligned keep the font already selected
  // in the DC.
  DrawTextAligned(dc, rect, text, f == kParentFont ? nullptr : f, flags, look);
}

// ---- colours -------------------------------------------------------------------------

int FrameSizeOf(int style, int width) {
  switch (style) {
    case 0: return 0;
    case 1:
    case 2:
    case 5: return 1;
    // Style 9 draws two sets of rings, each as deep as the width, so a width of 3 takes 6 pixels.
    case 9: return 2 * width;
    default: return width;
  }
}

// Moves each channel towards 255 for a positive amount and towards 0 for a negative one, in 256ths
// of the distance. A channel of 100 becomes 177 with 128 and 50 with -128. There is no clamp, so
// the amount has to stay within -256 to 256. The top byte is kept.
COLORREF ShadeColor(COLORREF colour, int16_t amount) {
  COLORREF out = colour & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int c = int((colour >> shift) & 0xFF);
    const int v = amount > 0 ? c + (255 - c) * amount / 256 : c - c * (-amount) / 256;
    out |= COLORREF(v) << shift;
  }
  return out;
}

// Does the same with a fraction: 0.5 turns a channel of 100 into 177 and -0.5 turns it into 50.
COLORREF ShadeColorF(COLORREF colour, double factor) {
  COLORREF out = colour & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int c = int((colour >> shift) & 0xFF);
    int v = factor > 0 ? c + int((255 - c) * factor) : c + int(c * factor);
    // A factor beyond 1 or -1 would leave the byte range and spill into the neighbouring channel,
    // so the value is held to 0 to 255.
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    out |= COLORREF(v) << shift;
  }
  return out;
}

// Swaps the first and third bytes and drops the top one: 0x112233 becomes 0x332211.
COLORREF RgbToColorRef(uint32_t colour) {
  return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Uses the stock DC brush, so there is no brush to create or delete. Its colour and the earlier
// brush are both put back.
void FillSolidRect(HDC dc, const RECT& rect, COLORREF colour) {
  HGDIOBJ old = SelectObject(dc, GetStockObject(DC_BRUSH));
  const COLORREF old_colour = SetDCBrushColor(dc, colour);
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(dc, old_colour);
  SelectObject(dc, old);
}

// ---- frames --------------------------------------------------------------------------

namespace {

// Holds the rectangle that is still to be framed. The drawing methods work along its edge, and
// shrink moves that edge inwards, so a frame is built from the outside in.
struct frame_painter {
  HDC dc;
  int l, t, r, b;  // r and b inclusive while drawing outlines of rings

  void line(int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  }
  void pen(COLORREF c) { SetDCPenColor(dc, c); }
  // One ring of the current rectangle, then the rectangle shrinks by 1.
  void ring(COLORREF top_left, COLORREF bottom_right) {
    // LineTo leaves out its end pixel. The first colour therefore covers the left and top sides
    // including the bottom left pixel, and the second covers the right and bottom sides including
    // the top right one.
    pen(top_left);
    MoveToEx(dc, l, b, nullptr);
    LineTo(dc, l, t);
    LineTo(dc, r, t);
    pen(bottom_right);
    LineTo(dc, r, b);
    LineTo(dc, l, b);
    shrink(1);
  }
  void shrink(int n) { l += n, t += n, r -= n, b -= n; }
  void outline(COLORREF c) {  // Rectangle of the current (exclusive) rectangle
    // Rectangle also fills its inside with the selected brush, so a hollow brush has to be
    // selected before this is called.
    pen(c);
    Rectangle(dc, l, t, r, b);
  }
  void corners(COLORREF c) {
    SetPixelV(dc, l, t, c);
    SetPixelV(dc, r, b, c);
    SetPixelV(dc, l, b, c);
    SetPixelV(dc, r, t, c);
  }
  // Black shadow below and right of the current (inclusive) rectangle.
  void shadow(int lines) {
    pen(0);
    // Each pass lies one pixel further right and down. The strokes start at l + i and end below t
    // + i, which sets the shadow off from the bottom left and top right corners.
    for (int i = 1; i <= lines; ++i) {
      MoveToEx(dc, l + i, b + i, nullptr);
      LineTo(dc, r + i, b + i);
      LineTo(dc, r + i, t + i);
    }
  }
};

}  // namespace

void DrawFrameRect(RECT* rect, HDC dc, const TmyAppearance& look, COLORREF outer) {
  const int w = look.frame_width;
  // A rectangle no wider or no higher than the frame width is left undrawn and unchanged.
  if (w <= 0 || rect->left + w >= rect->right || rect->top + w >= rect->bottom) return;
  const COLORREF c = look.base, x = look.text_back;
  // A value above 0xFFFFFF is not a plain colour and stands for no accent, so the text colour
  // takes its place.
  const COLORREF accent = look.accent > 0xFFFFFF ? look.text : look.accent;
  // The shade change per ring, chosen so that the w-th ring reaches the full shade. A shade of 102
  // with a width of 2 gives 0.2, and the rings use 0.2 and 0.4.
  const double q = double(look.frame_shade & 0xFF) / (255.0 * w);
  frame_painter p{dc, rect->left, rect->top, rect->right - 1, rect->bottom - 1};
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  const COLORREF old_pen_colour = GetDCPenColor(dc);
  HGDIOBJ old_brush = nullptr;
  // Saves the previous brush for the end of the function. A style may call this only once, or the
  // saved brush would be overwritten by the hollow one.
  auto hollow = [&] { old_brush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH)); };
  auto exclusive = [&] { p.r += 1, p.b += 1; };
  auto inclusive = [&] { p.r -= 1, p.b -= 1; };
  // Draws w - 1 rings in the outside colour and then one accent line, whose corner pixels are
  // painted over to look rounded. With a width of 3 the accent line is the third ring.
  auto accent_frame = [&](bool full_left) {
    hollow();
    exclusive();
    for (int i = 0; i < w - 1; ++i) {
      p.outline(outer);
      p.shrink(1);
    }
    // Takes the left edge back out over the rings just drawn, so the accent line starts at the
    // original left side.
    if (full_left) p.l -= w - 1;
    p.outline(accent);
    inclusive();
    p.corners(outer);
  };
  switch (look.frame_style) {
    case 1:
      p.ring(ShadeColorF(c, q), ShadeColorF(c, q));
      break;
    case 5:
      // Dark at the top left and light at the bottom right makes the area look sunken.
      p.ring(ShadeColorF(c, -q), ShadeColorF(c, q));
      break;
    case 3:
      // The shade grows with each ring, so the sunken edge is strongest next to the content.
      for (int i = 1; i <= w; ++i) p.ring(ShadeColorF(c, -i * q), ShadeColorF(c, i * q));
      break;
    case 4:
      // Here the strongest ring is the outermost one and the light side is the top left, which
      // looks raised.
      for (int i = 0; i < w; ++i) p.ring(ShadeColorF(c, (w - i) * q), ShadeColorF(c, -(w - i) * q));
      break;
    case 9:
      // A raised edge with a sunken one inside it. Both loops shrink the rectangle, by 2 * w in
      // total.
      for (int i = 0; i < w; ++i) p.ring(ShadeColorF(c, (w - i) * q), ShadeColorF(c, -(w - i) * q));
      for (int i = 1; i <= w; ++i) p.ring(ShadeColorF(c, -i * q), ShadeColorF(c, i * q));
      break;
    case 2:
      hollow();
      p.pen(ShadeColorF(c, q));
      RoundRect(dc, p.l, p.t, p.r, p.b, 2 * w, 2 * w);
      p.pen(ShadeColorF(c, -q));
      RoundRect(dc, p.l + 1, p.t + 1, p.r + 1, p.b + 1, 2 * w, 2 * w);
      break;
    case 10:
    case 11:
      hollow();
      exclusive();
      for (int i = 0; i < w; ++i) {
        p.outline(look.frame_style == 10 ? outer : c);
        p.shrink(1);
      }
      // Left exclusive: the frame takes W at the left and top, W - 1 at the right and bottom.
      break;
    case 6:
      accent_frame(false);
      p.shrink(1);
      break;
    case 14:
      hollow();
      exclusive();
      p.outline(accent);
      for (int i = 1; i < w; ++i) {
        p.shrink(1);
        p.outline(x);
      }
      inclusive();
      p.corners(outer);
      p.shrink(1);
      break;
    case 7:
    case 13:
      // The two styles differ only in where the left side of the accent line lies. The shadow then
      // falls on the w - 1 rings of outside colour left free at the right and bottom.
      accent_frame(look.frame_style == 13);
      p.shadow(w - 1);
      // The far corner of the shadow goes back to the outside colour, which rounds it off.
      SetPixelV(dc, p.r + w - 1, p.b + w - 1, outer);
      p.shrink(1);
      break;
    case 8:
      hollow();
      exclusive();
      for (int i = 0; i < w; ++i) {
        // The rings only clear the border to the outside colour. This style has no line of its
        // own, just the shadow drawn over the right and bottom of that border.
        p.outline(outer);
        p.shrink(1);
      }
      inclusive();
      p.shadow(w);
      SetPixelV(dc, p.r + w, p.b + w, outer);
      break;
    case 12: {
      hollow();
      for (int i = 0; i < w; ++i) {
        p.pen(outer);
        Rectangle(dc, p.l + i, p.t + i, p.r - i + 1, p.b - i + 1);
      }
      // o and y are the first column and row inside the frame, and b is the row just below the
      // inside. For pixels 0 to 19 and a width of 3, o and y are 3, b is 17 and right is 19. The
      // accent lines then run at column 2, row 2, column 18 and row 17.
      const int o = p.l + w, y = p.t + w, b = p.b - w + 1, right = p.r, bottom = p.b;
      p.pen(accent);
      p.line(o, y - 1, right - 1, y - 1);
      p.line(right - 1, y, right - 1, b);
      p.line(o - 1, y, o - 1, b);
      p.line(o, b, right - 1, b);
      SetPixelV(dc, right - 1, b, 0);
      p.shrink(w);
      p.pen(x);
      // Fills the columns between the inside and the right accent line, which is column 17 in the
      // example above. There are none for a width of 1 or 2.
      for (int k = 0; k < (w - 2 > 0 ? w - 2 : 0); ++k) p.line(p.r + 1 + k, p.t, p.r + 1 + k, p.b + 1);
      p.pen(0);
      const int top_width = right - 1 - o;
      // Shadow rows below the bottom accent line, each shifted one pixel further right than the
      // one above.
      for (int i = 1; i < w; ++i) p.line(o + i, b + i, o + i + top_width, b + i);
      p.line(right, y + 1, right, bottom);
      SetPixelV(dc, right, bottom, outer);
      break;
    }
    default:
      break;
  }
  if (old_brush) SelectObject(dc, old_brush);
  SetDCPenColor(dc, old_pen_colour);
  SelectObject(dc, old_pen);
  *rect = {p.l, p.t, p.r + 1, p.b + 1};
}

// ---- glyphs --------------------------------------------------------------------------

void DrawGlyph(HDC dc, POINT* position, int a, int kind, COLORREF colour) {
  if (a <= 0) return;
  // Kinds 7 and 13 are gaps in the numbering. Like any number outside 1 to 19 they draw nothing,
  // and the DC has not been touched yet.
  const int known = (kind >= 1 && kind <= 19 && kind != 7 && kind != 13);
  if (!known) return;
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  const COLORREF old_pen_colour = SetDCPenColor(dc, colour);
  const COLORREF old_brush_colour = SetDCBrushColor(dc, colour);
  auto line = [&](int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  };
  // Draws s parallel lines, each cut by l / 2 at both ends, so the length drops by two at every
  // second line. For s = 8 the lengths are 8, 8, 6, 6, 4, 4, 2 and 2. The kind only decides which
  // side the longest line is on.
  auto triangle = [&](int k, int x, int y, int s) {
    for (int l = 0; l < s; ++l) {
      switch (k) {
        case 1: line(x + l / 2, y + l, x + s - l / 2, y + l); break;
        case 2: line(x + l / 2, y + s - l - 1, x + s - l / 2, y + s - l - 1); break;
        case 3: line(x + s - l - 1, y + l / 2, x + s - l - 1, y + s - l / 2); break;
        case 4: line(x + l, y + l / 2, x + l, y + s - l / 2); break;
      }
    }
  };
  int x = position->x, y = position->y;
  // b is the largest odd number not above a, which gives the polygon glyphs a true middle, and c
  // is their depth from base to tip. A size of 9 gives 9 and 5, a size of 8 gives 7 and 4.
  const int b = (a % 2) ? a : a - 1;
  const int c = b / 2 + 1;
  const int h = a / 2;
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4: triangle(kind, x, y, a); break;
    case 5:
      for (int r = 0; r < a / 3; ++r) line(x, y + r, x + a, y + r);
      break;
    case 6:
      line(x, y, x + a, y + a);
      line(x, y + a, x + a, y);
      break;
    case 8:
      for (int r = 0; r < a; ++r) line(x, y + r, x + a, y + r);
      break;
    case 9: {
      // The extent is rounded down to an even number, so a size of 9 draws the same circle as 8.
      const int even = a & ~1;
      Ellipse(dc, x, y, x + even, y + even);
      break;
    }
    case 10:
      // Two triangles side by side, the second starting h columns further on. Each column is
      // shorter by one pixel at both ends.
      for (int i = 0; i <= h; ++i) {
        line(x + i, y + i, x + i, y + a - i);
        line(x + h + i, y + i, x + h + i, y + a - i);
      }
      break;
    case 11:
      for (int i = 0; i <= h; ++i) {
        line(x + i, y + h - i, x + i, y + h + i);
        line(x + h + i, y + h - i, x + h + i, y + h + i);
      }
      break;
    case 12:
      for (int i = 0; i <= a / 3; ++i) {
        line(x + i, y, x + i, y + a);
        line(x + a - i, y, x + a - i, y + a);
      }
      break;
    case 14:
      x += a / 4;
      // The shift that centres the half-size triangles is also written back, so the caller's
      // position changes for this kind.
      position->x = x;
      triangle(2, x, y, h);
      // Starts one row lower than the upper triangle ends, which leaves a gap between the two.
      triangle(1, x, y + h + 1, h);
      break;
    case 15:
      for (int j = 0; j < a; ++j) {
        const int k = j / 2;
        line(x + a / 4 + k, y + k, x + a / 4 + k, y + a - k);
      }
      break;
    case 16:
    case 17:
    case 18:
    case 19: {
      // m is the middle line and half is how far the base reaches to each side of it. For kind 16
      // with a size of 9 the tip is at column 6 and the base at column 2, so the glyph sits in the
      // middle of columns 0 to 8.
      const int m = (a - 1) / 2, half = (b - 1) / 2;
      POINT pts[3];
      if (kind == 16) {
        const int apex = x + (a + c - 1) / 2, base = apex - c + 1;
        pts[0] = {apex, y + m}, pts[1] = {base, y + m - half}, pts[2] = {base, y + m + half};
      } else if (kind == 17) {
        const int apex = x + (a - c) / 2, base = apex + c - 1;
        pts[0] = {apex, y + m}, pts[1] = {base, y + m - half}, pts[2] = {base, y + m + half};
      } else if (kind == 18) {
        const int apex = y + (a - c) / 2, base = apex + c - 1;
        pts[0] = {x + m, apex}, pts[1] = {x + m - half, base}, pts[2] = {x + m + half, base};
      } else {
        const int apex = y + (a + c - 1) / 2, base = apex - c + 1;
        pts[0] = {x + m, apex}, pts[1] = {x + m - half, base}, pts[2] = {x + m + half, base};
      }
      Polygon(dc, pts, 3);
      break;
    }
    default: break;
  }
  SetDCBrushColor(dc, old_brush_colour);
  SetDCPenColor(dc, old_pen_colour);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
}

// ---- text ----------------------------------------------------------------------------

void AlignBox(const RECT& rect, uint32_t flags, SIZE* size) {
  const int w = size->cx, h = size->cy;
  int x = 0, y = 0;
  // If several flags for one direction are set, left wins over right and right over centre. With
  // none of them the coordinate is 0, not the edge of the rectangle. Centring a width of 40
  // between 10 and 110 gives 40.
  if (flags & kPlaceLeft)
    x = rect.left;
  else if (flags & kPlaceRight)
    x = rect.right - w;
  else if (flags & kPlaceCentreX)
    x = (rect.right - rect.left - w) / 2 + rect.left;
  if (flags & kPlaceTop)
    y = rect.top;
  else if (flags & kPlaceBottom)
    y = rect.bottom - h;
  else if (flags & kPlaceCentreY)
    y = (rect.bottom - h - rect.top) / 2 + rect.top;
  size->cx = x, size->cy = y;
}

namespace {
int colour_sum(COLORREF c) { return int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF); }

// The shadow amount, 0 for none; 127 picks one from the text and its background.
int shadow_amount(const TmyAppearance& look) {
  // The low byte is read as a signed number, so 0xE0 means -32.
  const int s = int8_t(look.text_shadow & 0xFF);
  if (s != 127) return s;
  // Text darker than its background gets a faint shadow, the background darkened by an eighth.
  // Otherwise, ties included, the background is halved.
  return colour_sum(look.text) < colour_sum(look.text_back) ? -32 : -128;
}
}  // namespace

namespace {
// One line of text that fits its drawing rectangle, drawn glyph by glyph at the advances it
// was measured with. Left to itself the system places some glyphs of a hinted face further
// apart than their measured advances (under Wine, Liberation Sans at 11 pixels draws each
// "w" two pixels wider), which would push a text that fits its box past the box's edge.
// Texts with tabs or line breaks, and texts that do not fit (they get the ellipsis), are
// left to DrawText.
class MeasuredLine {
 public:
  // The font must already be selected in the DC. Any early return leaves advances_ empty, which
  // makes Usable false and sends the text to DrawText.
  MeasuredLine(HDC dc, const TmyString& text, const RECT& draw, int measured, int height) : height_(height) {
    const char* s = text.c_str();
    const int n = int(text.Length());
    if (n == 0 || draw.right - draw.left < measured) return;
    for (int i = 0; i < n; ++i)
      if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r') return;
    const int wn = MultiByteToWideChar(CP_ACP, 0, s, n, nullptr, 0);
    if (wn <= 0) return;
    wide_.resize(size_t(wn));
    MultiByteToWideChar(CP_ACP, 0, s, n, wide_.data(), wn);
    std::vector<int> ends(static_cast<size_t>(wn));
    SIZE size = {0, 0};
    // With no fit pointer the extent limit is ignored and every character is measured. A total
    // that differs from DrawText's own width means the advances cannot stand in for it.
    if (!GetTextExtentExPointW(dc, wide_.data(), wn, 0, nullptr, ends.data(), &size) || size.cx != measured) return;
    advances_.resize(size_t(wn));
    // The ends are running totals, so each advance is the difference from the one before: 7, 12
    // and 20 become 7, 5 and 8.
    for (int i = 0; i < wn; ++i) advances_[size_t(i)] = ends[size_t(i)] - (i > 0 ? ends[size_t(i) - 1] : 0);
  }
  // Where DrawText would place the line at the rectangle's top: a rectangle of the line's
  // height (one cut at the bottom centres the line higher up).
  bool Usable(const RECT& at) const { return !advances_.empty() && at.bottom - at.top == height_; }
  void Draw(HDC dc, const RECT& at) const {
    // The DC may carry another alignment, but at.left and at.top are meant as the top left corner
    // of the text.
    const UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ExtTextOutW(dc, at.left, at.top, 0, nullptr, wide_.data(), UINT(wide_.size()), advances_.data());
    SetTextAlign(dc, old_align);
  }

 private:
  int height_;
  std::vector<wchar_t> wide_;
  std::vector<int> advances_;
};
}  // namespace

void DrawTextAligned(HDC dc, const RECT& rect, TmyString text, HFONT font, uint32_t flags,
                     const TmyAppearance& look) {
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  RECT calc = {0, 0, 0, 0};
  // Measures the whole text without drawing it, which gives AlignBox the box to place.
  DrawTextA(dc, text.c_str(), -1, &calc, DT_NOPREFIX | DT_CALCRECT | DT_EXPANDTABS);
  const int w = calc.right - calc.left, h = calc.bottom - calc.top;
  SIZE corner = {w, h};
  AlignBox(rect, flags, &corner);
  UINT format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP;
  if (flags & kPlaceBottom)
    format |= DT_BOTTOM;
  else if (flags & kPlaceCentreY)
    format |= DT_VCENTER;
  if (flags & kPlaceRight)
    format |= DT_RIGHT;
  else if (flags & kPlaceCentreX)
    format |= DT_CENTER;
  // The box is cut at the left, right and bottom of the rectangle. If the text is wider than the
  // rectangle, the cut makes this area narrower than the text and DrawText then adds the ellipsis.
  RECT draw = {corner.cx > rect.left ? corner.cx : rect.left, corner.cy,
               corner.cx + w < rect.right ? corner.cx + w : rect.right,
               corner.cy + h < rect.bottom ? corner.cy + h : rect.bottom};
  // Built only now because it measures with the font selected above and needs the final drawing
  // area.
  const MeasuredLine line(dc, text, draw, w, h);
  auto put = [&](RECT at) {
    if (line.Usable(at))
      line.Draw(dc, at);
    else
      DrawTextA(dc, text.c_str(), -1, &at, format);
  };
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_colour = GetTextColor(dc);
  if (const int amount = shadow_amount(look)) {
    ::SetTextColor(dc, ShadeColor(look.text_back, int16_t(amount)));
    for (int d = 1; d <= 2; ++d) {
      RECT s = draw;
      OffsetRect(&s, d, d);
      // Cutting the shadow at the bottom changes its height, so Usable fails for it and DrawText
      // draws that copy.
      if (s.bottom > rect.bottom) s.bottom = rect.bottom;
      put(s);
    }
  }
  ::SetTextColor(dc, look.text);
  // The text comes last so that it covers its own shadow.
  put(draw);
  ::SetTextColor(dc, old_colour);
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
}

// Draws at the exact point given, without measuring or placing. A null font keeps the one in the
// DC, and a null clip draws unclipped.
void DrawShadowTextW(HDC dc, int x, int y, TmyWideString text, HFONT font,
                     const TmyAppearance& look, const RECT* clip) {
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  if (clip) text = text.Concat(TmyWideString(L" "));
  const UINT options = clip ? ETO_CLIPPED : 0;
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_colour = GetTextColor(dc);
  if (const int amount = shadow_amount(look)) {
    ::SetTextColor(dc, ShadeColor(look.text_back, int16_t(amount)));
    for (int d = 1; d <= 2; ++d)
      ExtTextOutW(dc, x + d, y + d, options, clip, text.c_str(), text.Length(), nullptr);
  }
  ::SetTextColor(dc, look.text);
  ExtTextOutW(dc, x, y, options, clip, text.c_str(), text.Length(), nullptr);
  ::SetTextColor(dc, old_colour);
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
}

// ---- bitmaps -------------------------------------------------------------------------

int HalveBitmap24(const TmyBitmap24& source, TmyBitmap24& destination) {
  // An odd last row or column is dropped, so 5 becomes 2, and the second row of each pair stays
  // inside the source.
  const int hw = source.width / 2, hh = source.height / 2;
  // The destination may be larger than needed, and only its first hw by hh pixels are written. A
  // destination that is too small or missing pixels give 0.
  if (destination.width < hw || destination.height < hh || !source.pixels || !destination.pixels)
    return 0;
  auto& src = const_cast<TmyBitmap24&>(source);
  for (int i = 0; i < hh; ++i) {
    const uint8_t* r0 = src.GetRow(2 * i);
    const uint8_t* r1 = src.GetRow(2 * i + 1);
    uint8_t* out = destination.GetRow(i);
    for (int j = 0; j < hw; ++j)
      for (int k = 0; k < 3; ++k) {
        // Two source pixels take 6 bytes, so a and a + 3 are the same channel of neighbouring
        // pixels. The mean of the four values is rounded down: 10, 20, 30 and 41 give 25.
        const int a = 6 * j + k;
        out[3 * j + k] = uint8_t((r0[a] + r0[a + 3] + r1[a] + r1[a + 3]) / 4);
      }
  }
  return 1;
}
