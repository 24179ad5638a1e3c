/*
 * Measures and paints captions, frames, backgrounds and pictures with GDI for two windowless
 * widgets and one that has a window. Painting works in layers, and the order decides what stays
 * visible: the panels lay the frame over their background, while the label draws its frame first.
 * Colours and fonts are fetched from the control at each paint through two small helpers, so
 * nothing is cached between paints. Sizing to a caption selects the same font as painting does and
 * then adds the frame on both sides.
 */
#include "myLabel.h"

#include <string.h>

#include "myBitmap.h"
#include "myPaint.h"

namespace {
TmyAppearance text_look(TmyControl* c) {
  TmyAppearance look = {};
  look.base = c->GetBackColor();
  look.text_back = c->GetBackColor();  // the shadow is shaded from the background
  look.text = c->StateTextColor();
  look.text_shadow = c->GetStyleValue(kStyleTextShadow);
  return look;
}

// Turns the kParentFont marker into null, which SetCaption and SizeToCaption take as "select
// nothing" and so measure with the font already in the device context.
HFONT real_font(TmyControl* c) {
  const HFONT f = c->GetFont();
  return f == kParentFont ? nullptr : f;
}
}  // namespace

// ---- Tmy_Label -----------------------------------------------------------------------

Tmy_Label::Tmy_Label(TmyString text, TmyControl* parent_control, int x, int y, int width, int height)
    : TmyControl(parent_control, x, y, width, height) {
  RegisterType(this, 40, "_Label");
  // Set before the caption, because SetCaption adds GetFrameSize to the measured text.
  SetFrameStyle(0);
  // A size of 0 x 0 asks for a label that fits its text; with one nonzero dimension the given size
  // is kept.
  if (width == 0 && height == 0)
    SetCaption(text, true);
  else
    caption = text;
}

Tmy_Label::~Tmy_Label() = default;

int Tmy_Label::SetCaption(TmyString text, bool auto_size) {
  // Lengths are compared first so that memcmp stays inside both strings. Unchanged text returns
  // here, before any measuring, so repeating a caption with auto_size does not resize the label.
  if (text.Length() == caption.Length() && memcmp(text.c_str(), caption.c_str(), text.Length()) == 0)
    return 1;
  caption = text;
  if (auto_size) {
    if (HDC dc = GetDC()) {
      HFONT f = real_font(this);
      HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
      RECT r = {0, 0, 0, 0};
      // DT_CALCRECT only grows r to the size of the text and draws nothing; DT_NOPREFIX keeps an
      // ampersand as a character instead of an underline mark.
      DrawTextA(dc, caption.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX);
      if (old) SelectObject(dc, old);
      ReleaseDC(dc);
      const int s = GetFrameSize();
      // The frame counts on both sides: text of 50 x 13 with a frame size of 2 gives 54 x 17.
      int w = r.right - r.left + 2 * s, h = r.bottom - r.top + 2 * s;
      if (w != GetWidth() || h != GetHeight()) {
        if (GetStyleValue(kStyleTextShadow)) w += 2, h += 2;
        Resize(w, h);
      }
    }
  }
  Invalidate();
  return 1;
}

int Tmy_Label::SetCaptionChars(const char* text, bool auto_size) {
  return SetCaption(TmyString(text), auto_size);
}

TmyString Tmy_Label::GetCaption() { return caption; }

void Tmy_Label::OnPaint(HDC dc) {
  RECT r = {0, 0, GetWidth(), GetHeight()};
  // DrawFrame takes r by address, and the fill and the text below use r as it leaves it.
  DrawFrame(dc, &r, GetFrameStyle(), GetFrameWidth(), GetFrameShade(), GetBackColor());
  if (!TestState(kStateTransparent)) FillSolidRect(dc, r, GetBackColor());
  DrawTextAligned(dc, r, caption, real_font(this), text_alignment, text_look(this));
  PaintEvent(this, dc);
}

// ResizeEvent comes last, so its handler runs after this label and, if it is aligned, its parent
// have been realigned.
void Tmy_Label::OnSize() {
  Invalidate();
  Realign();
  if (alignment && parent) parent->Realign();
  ResizeEvent(this);
}

// ---- Tmy_Panel -----------------------------------------------------------------------

Tmy_Panel::Tmy_Panel(TmyControl* parent_control, int width, int height)
    : TmyControl(parent_control, 0, 0, width, height) {
  RegisterType(this, 92, "_Panel");
  if (!TestState(kStateInheritedLook)) SetFrameStyle(4);
}

Tmy_Panel::~Tmy_Panel() = default;

void Tmy_Panel::OnPaint(HDC dc) {
  RECT r;
  // With frame style 2 the fill covers the full area instead of the client rectangle. The frame is
  // drawn afterwards, so the fill cannot wipe it out.
  if (GetFrameStyle() == 2)
    r = {0, 0, GetWidth(), GetHeight()};
  else
    GetClientRect(&r);
  FillSolidRect(dc, r, GetBackColor());
  RECT full = {0, 0, GetWidth(), GetHeight()};
  DrawFrame(dc, &full, GetFrameStyle(), GetFrameWidth(), GetFrameShade(), GetBackColor());
  PaintEvent(this, dc);
}

void Tmy_Panel::FitToChildren(int margin_x, int margin_y) {
  const int s = GetFrameSize();
  // The base class gets margins widened by the frame: a margin of 4 and a frame size of 1 pass on
  // 5.
  TmyControl::FitToChildren(margin_x + s, margin_y + s);
}

// ---- TmyPanel ------------------------------------------------------------------------

TmyPanel::TmyPanel(const char* caption, HWND parent_window, int x, int y, int width, int height,
                   DWORD style)
    : TmyComponent(caption, style, 0, x, y, width, height, parent_window) {
  RegisterType(this, 4, "Panel");
  if (!TestState(kStateInheritedLook) && GetFrameStyle() != 4) SetFrameStyle(4);
}

// The panel owns both bitmaps and the memory context. The context goes first, since GDI does not
// delete a bitmap that is still selected into one. The two bitmap handles must differ, or one
// would be deleted twice.
TmyPanel::~TmyPanel() {
  if (picture_dc) DeleteDC(picture_dc);
  if (picture) DeleteObject(picture);
  if (disabled_picture) DeleteObject(disabled_picture);
}

int TmyPanel::EraseBackground(HDC) { return 1; }  // OnPaint covers the whole client area

void TmyPanel::OnPaint(HDC dc) {
  RECT outer = {0, 0, 0, 0};
  if (window) ::GetClientRect(window, &outer);
  RECT inner;
  GetClientRect(&inner);
  if (GetFrameStyle() == 2) inner = outer;
  DrawBackground(dc, inner);
  DrawBitmap(dc, inner);
  const TmyString text = GetText();
  if (!text.IsEmpty()) DrawTextAligned(dc, inner, text, real_font(this), caption_alignment, text_look(this));
  RECT frame = outer;
  DrawFrame(dc, &frame, GetFrameStyle(), GetFrameWidth(), GetFrameShade(), GetBackColor());
  if (show_focus && window && ::GetFocus() == window) DrawFocusRect(dc, outer);
  PaintEvent(this, dc);
  // A window procedure that was replaced gets the same context in wParam and so draws over
  // everything above; DefWindowProcA has no content of its own to add.
  if (previous_proc != DefWindowProcA) CallPrevious(WM_PAINT, WPARAM(dc), 0);
}

void TmyPanel::FitToChildren(int margin_x, int margin_y) {
  const int s = GetFrameSize();
  // Besides the frame, the margins take in the difference between the outer bounds and GetWidth or
  // GetHeight. With bounds 200 wide, a width of 194, a frame of 1 and a margin of 4, the base
  // class gets 11.
  TmyControl::FitToChildren(margin_x + s + (bounds.right - bounds.left - GetWidth()),
                            margin_y + s + (bounds.bottom - bounds.top - GetHeight()));
}

void TmyPanel::DrawFocusRect(HDC dc, const RECT& rect) { ::DrawFocusRect(dc, &rect); }

void TmyPanel::DrawBackground(HDC dc, const RECT& rect) {
  // A handler replaces the default fill entirely, so it has to cover the whole rectangle itself.
  if (BackgroundEvent.IsSet()) {
    BackgroundEvent(this, dc, &rect);
    return;
  }
  const bool field = GetFrameStyle() == 3 && field_fill;
  FillSolidRect(dc, rect, field ? GetTextBackColor() : GetBackColor());
}

void TmyPanel::DrawBitmap(HDC dc, const RECT& rect) {
  if (!picture || !picture_dc) return;
  HBITMAP shown = IsEnabled() ? picture : disabled_picture;
  // A disabled panel without a disabled picture shows none; it does not fall back to the normal
  // one.
  if (!shown) return;
  HGDIOBJ old = SelectObject(picture_dc, shown);
  BITMAP info = {};
  GetObjectA(shown, sizeof info, &info);
  const int w = info.bmWidth, h = info.bmHeight;
  // The top-left pixel gives the see-through colour, so this has to follow the SelectObject above.
  const COLORREF key = GetPixel(picture_dc, 0, 0);
  if (picture_alignment == 0x33) {
    RECT client;
    GetClientRect(&client);
    TransparentBlt(dc, client.left, client.top, client.right - client.left, client.bottom - client.top,
                   picture_dc, 0, 0, w, h, key);
  } else if (half_size_picture) {
    SIZE place = {w / 2, h / 2};
    // AlignBox receives the size in place and leaves the position there, which is why cx and cy
    // serve as x and y below.
    AlignBox(rect, picture_alignment, &place);
    TmyBitmap24 temp(w, h);
    if (HDC t = temp.GetMemDC()) {
      const bool field = GetFrameStyle() == 3 && field_fill;
      // The picture is laid over the background colour at full size before halving, so edge pixels
      // blend with that colour. A 32 x 32 picture ends up as 16 x 16.
      FillSolidRect(t, {0, 0, w, h}, field ? GetTextBackColor() : GetBackColor());
      TransparentBlt(t, 0, 0, w, h, picture_dc, 0, 0, w, h, key);
      // GDI may still hold drawing calls in its batch; they must be finished before HalveBitmap24
      // works on the pixels.
      GdiFlush();
      HalveBitmap24(temp, temp);
      BitBlt(dc, place.cx, place.cy, w / 2, h / 2, t, 0, 0, SRCCOPY);
    }
  } else {
    SIZE place = {w, h};
    AlignBox(rect, picture_alignment, &place);
    StretchBlt(dc, place.cx, place.cy, w, h, picture_dc, 0, 0, w, h, SRCCOPY);
  }
  // Puts the previous bitmap back, so that the picture is not left selected and can be deleted.
  SelectObject(picture_dc, old);
}

int TmyPanel::SizeToCaption() {
  HDC dc = GetDC();
  if (!dc) return 0;
  HFONT f = real_font(this);
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  char text[1025] = {};
  GetTextBuffer(text, sizeof text);
  UINT format = DT_CALCRECT | DT_NOPREFIX;
  // Lower bits win: 2 counts only without 1, and 4 only without 1 and 2. So 0x44 measures centred,
  // while 0x33 has both 1 and 2 set and stays left-aligned.
  if ((caption_alignment & 2) && !(caption_alignment & 1))
    format |= DT_RIGHT;
  else if ((caption_alignment & 4) && !(caption_alignment & 3))
    format |= DT_CENTER;
  RECT r = {0, 0, 0, 0};
  DrawTextA(dc, text, -1, &r, format);
  if (old) SelectObject(dc, old);
  ReleaseDC(dc);
  const int s = GetFrameSize();
  return Resize(r.right - r.left + 2 * s, r.bottom - r.top + 2 * s);
}
