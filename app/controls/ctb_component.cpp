/*
 * Provides colour blending, tinted image strips and the controls that follow the colour scheme.
 * The check box combines a press with a polled hover state, and its painting depends on both. Icon
 * buttons decode a mask resource once per process, copy it into a bitmap of their own and recolour
 * that copy when a paint needs another colour. Labels, check boxes, components and buttons leave
 * their scheme list on destruction, so the manager's walks never meet a dead control.
 */
#include "controls/ctb_component.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

// `weight` is the share of `a`, and only its low byte counts, so 256 acts as 0. With channels 200
// and 100 and weight 128 the result is (200*128 + 100*127) >> 8 = 149. Shifting divides by 256
// rather than 255, so two full channels of 255 give 254.
COLORREF BlendColor(COLORREF a, COLORREF b, uint32_t weight) {
  const uint32_t w = weight & 0xFF, v = 255 - w;
  auto channel = [&](int shift) {
    return ((((a >> shift) & 0xFF) * w + ((b >> shift) & 0xFF) * v) >> 8) << shift;
  };
  return channel(0) | channel(8) | channel(16);
}

void RebuildTintedImageList(TintedImageStrip* list) {
  if (list->images) ImageList_Destroy(list->images);
  // Cleared at once, so a missing source, an empty size or a failed bitmap leaves no dangling
  // handle.
  list->images = nullptr;
  if (!list->source || list->width <= 0 || list->height <= 0) return;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = list->width;
  bi.bmiHeader.biHeight = list->height;  // bottom-up: pixel i of the source is pixel i here
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return;
  const COLORREF t = list->text_colour & 0x00FFFFFF;
  const COLORREF b = list->control ? list->control->GetTextBackColor() & 0x00FFFFFF : 0;
  auto* out = static_cast<uint32_t*>(bits);
  // The first source pixel defines the background: every pixel equal to it takes the plain
  // background colour, whatever its value.
  const uint8_t first = list->source[0];
  for (int i = 0; i < list->width * list->height; ++i) {
    const uint32_t v = list->source[i];
    uint32_t r, g, bl;
    if (v == first) {
      r = GetRValue(b), g = GetGValue(b), bl = GetBValue(b);
    } else {
      // The source value is the share of the text colour. Dividing by 255 makes both ends exact:
      // 255 gives the pure text colour and 0 the pure background.
      const uint32_t w = v & 0xFF, h = 255 - w;
      r = (GetRValue(t) * w + GetRValue(b) * h) / 255;
      g = (GetGValue(t) * w + GetGValue(b) * h) / 255;
      bl = (GetBValue(t) * w + GetBValue(b) * h) / 255;
    }
    out[i] = r << 16 | g << 8 | bl;  // a DIB pixel holds blue in its low byte
  }
  // Images are squares as high as the strip, so a 64 by 16 strip holds four.
  list->images = ImageList_Create(list->height, list->height, ILC_COLOR32, 0,
                                  list->width / list->height);
  if (list->images) ImageList_Add(list->images, dib, nullptr);
  if (list->control) list->control->Invalidate();
  // ImageList_Add copies the pixels, so the bitmap is no longer needed.
  DeleteObject(dib);
}

CtbComponent::CtbComponent(const char* window_name, DWORD style, DWORD ex_style, int x, int y,
                           int width, int height, HWND parent)
    : TmyComponent(window_name, style, ex_style, x, y, width, height, parent) {}

// Leaves its list before the window and the thunk go.
CtbComponent::~CtbComponent() { UnlinkScheme(); }

CtbLabel::CtbLabel(TmyString text, TmyControl* parent, int x, int y, int width, int height)
    : Tmy_Label(text, parent, x, y, width, height) {}

CtbLabel::~CtbLabel() { UnlinkScheme(); }

// ---- check box ------------------------------------------------------------------------

CtbCheckBox::CtbCheckBox(TmyControl* parent, TmyString caption_text, int left, int top,
                         int width)
    : TmyControl(parent, left, top, width, 19), caption(caption_text) {
  hover_timer.Bind<&CtbCheckBox::OnHoverPoll>(this);
}

CtbCheckBox::~CtbCheckBox() {
  // Stopped first, so no poll can reach a box that is being taken apart.
  hover_timer.Stop();
  UnlinkScheme();
}

void CtbCheckBox::OnPaint(HDC dc) {
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  const int w = GetWidth(), h = GetHeight();
  RECT box, text;
  uint32_t align;
  if (box_side == 1) {
    box = {0, 0, 13, 0};
    text = {16, 0, w, h};
    align = 0x41;
  } else {
    box = {w - 13, 0, w, 0};
    text = {0, 0, w - 15, h};
    align = 0x42;
  }
  // The box is 13 pixels high and centred: at a height of 19 it runs from 3 to 16. A lower control
  // shrinks it to its own height.
  if (h > 13) {
    box.top = (h - 13) / 2;
    box.bottom = box.top + 13;
  } else {
    box.top = 0;
    box.bottom = h;
  }

  const int saved = SaveDC(dc);
  // Keeping the box out of the background fill avoids painting it twice, which would flicker. The
  // saved state is restored so that the box itself can be drawn.
  ExcludeClipRect(dc, box.left, box.top, box.right, box.bottom);
  RECT all = {0, 0, w, h};
  SetBkColor(dc, GetBackColor());
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &all, "", 0, nullptr);
  RestoreDC(dc, saved);

  const bool enabled = IsEnabled();
  RECT inner = box;
  DrawFrame(dc, &inner, GetFrameStyle(), GetFrameWidth(), GetFrameShade(), GetBackColor(),
            enabled ? GetTextColor() : GetDisabledTextColor());
  // Dragging off the box while holding the button removes the pressed look, showing that a release
  // there will not toggle.
  const bool pressed_look = enabled && pressed && hovered;
  if (pressed_look) {
    HGDIOBJ op = SelectObject(dc, GetStockObject(DC_PEN));
    HGDIOBJ ob = SelectObject(dc, GetStockObject(DC_BRUSH));
    SetDCPenColor(dc, GetTextBackColor());
    SetDCBrushColor(dc, GetTextColor());
    Rectangle(dc, inner.left, inner.top, inner.right, inner.bottom);
    SelectObject(dc, op);
    SelectObject(dc, ob);
  } else {
    SetBkColor(dc, GetTextBackColor());
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &inner, "", 0, nullptr);
  }

  DrawTextInRect(dc, text, caption, align, enabled ? GetTextColor() : GetDisabledTextColor());

  if (checked) {
    // The pressed look fills the box with the text colour, so the tick switches to the text
    // background colour to stay visible.
    const COLORREF tick = !enabled        ? GetDisabledTextColor()
                          : pressed_look ? GetTextBackColor()
                                         : GetTextColor();
    HPEN pen = CreatePen(PS_SOLID, 2, tick);
    HGDIOBJ op = SelectObject(dc, pen);
    RECT r = inner;
    InflateRect(&r, -1, -1);
    // Half the width of the square, where the tick turns. For an 11-pixel square s is 5, so the
    // stroke starts 5 below the top, drops to the bottom at 5 from the left and rises to the top
    // right corner.
    const int s = (r.right - r.left - 1) / 2;
    MoveToEx(dc, r.left, r.top + s, nullptr);
    LineTo(dc, r.left + s, r.bottom - 1);
    LineTo(dc, r.right - 1, r.top);
    SelectObject(dc, op);
    DeleteObject(pen);
  }
  SelectObject(dc, old_font);
  PaintEvent(this, dc);
}

void CtbCheckBox::OnLButtonDown(uint32_t keys, int x, int y) {
  pressed = 1;
  Invalidate();
  MouseDownEvent(this, keys, x, y);
}

void CtbCheckBox::OnLButtonUp(uint32_t keys, int x, int y) {
  // Only a press that began on the box and ends over it toggles.
  if (pressed && hovered) {
    checked = !checked;
    // Raised after the flip, so a handler reads the new state from `checked`.
    ChangeEvent(this);
  }
  pressed = 0;
  Invalidate();
  MouseUpEvent(this, keys, x, y);
}

void CtbCheckBox::OnMouseMove(uint32_t keys, int x, int y) {
  if (hovered) return;
  if (pressed) {
    // While the button is held, a move may report a point outside the box, so the position is
    // tested before hover is set.
    if (x >= 0 && y >= 0 && x < GetWidth() && y < GetHeight()) {
      hovered = 1;
      hover_timer.Start(100);
      Invalidate();
    }
  } else {
    hovered = 1;
    // No repaint is needed here, because hover alters the look only during a press. The timer then
    // polls for the pointer leaving.
    hover_timer.Start(100);
  }
}

bool CtbCheckBox::CursorInside() {
  POINT cursor, origin = {0, 0};
  // An unreadable cursor position counts as outside, which ends the hover.
  if (!GetCursorPos(&cursor)) return false;
  ClientToScreen(&origin, true);
  return cursor.x >= origin.x && cursor.y >= origin.y && cursor.x < origin.x + GetWidth() &&
         cursor.y < origin.y + GetHeight();
}

void CtbCheckBox::OnHoverPoll(CtbTimer*) {
  if (CursorInside()) return;
  hover_timer.Stop();
  hovered = 0;
  if (pressed) Invalidate();
}

// ---- button ---------------------------------------------------------------------------

CtbButton::CtbButton(TmyString caption_text, TmyControl* parent, int left, int top, int width,
                     int height)
    : Tmy_Btn2(caption_text, parent, left, top, width, height) {}

CtbButton::~CtbButton() {
  // Each button owns its icon bitmap, and `pixels` points into it, so both are reset together.
  if (icon.dib) DeleteObject(icon.dib);
  icon = Icon();
  UnlinkScheme();
}

int CtbButton::Move(int x, int y) {
  // An unchanged position skips SetBounds and whatever work it would cause.
  if (x != bounds.left || y != bounds.top) SetBounds(x, y, GetWidth(), GetHeight());
  return 1;
}

int CtbButton::Resize(int width, int height) {
  if (width != GetWidth() || height != GetHeight()) SetBounds(bounds.left, bounds.top, width, height);
  return 1;
}

namespace {

// A 32-bit DIB with its first row at the top.
HBITMAP TopDownDib(int width, int height, void** bits) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top row. The caller owns the bitmap, and `bits` stays valid
  // only as long as it exists.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// An icon mask as read from the program's resources: red as alpha, in the alpha byte.
struct DecodedMask {
  int width = 0, height = 0;
  std::vector<uint32_t> alpha;
};

// Failure is reported by an empty `alpha`, while the size may still be set when only the bitmap
// could not be made.
DecodedMask DecodeMask(const char* resource) {
  DecodedMask m;
  HBITMAP mask = LoadBitmapA(GetModuleHandleA(nullptr), resource);
  BITMAP info = {};
  if (mask) GetObjectA(mask, sizeof info, &info);
  m.width = info.bmWidth;
  m.height = info.bmHeight;
  if (!mask || m.width <= 0 || m.height <= 0) {
    if (mask) DeleteObject(mask);
    return m;
  }
  void* bits = nullptr;
  HBITMAP dib = TopDownDib(m.width, m.height, &bits);
  if (dib) {
    HDC screen = ::GetDC(nullptr);
    HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
    HGDIOBJ os = SelectObject(src, mask), od = SelectObject(dst, dib);
    // Copying into the 32-bit bitmap converts a mask of any colour depth to one pixel format.
    BitBlt(dst, 0, 0, m.width, m.height, src, 0, 0, SRCCOPY);
    SelectObject(src, os);
    SelectObject(dst, od);
    DeleteDC(src);
    DeleteDC(dst);
    ::ReleaseDC(nullptr, screen);
    // GDI may batch drawing, so it is flushed before the pixels are read directly.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    m.alpha.assign(pixels, pixels + size_t(m.width) * size_t(m.height));
    // Moves red from bits 16 to 23 into the alpha byte: 0x00804020 becomes 0x80402000. The lower
    // bytes mean nothing until TintIcon rewrites them.
    for (uint32_t& px : m.alpha) px <<= 8;
    DeleteObject(dib);
  }
  DeleteObject(mask);
  return m;
}

// Read once for the process: every channel panel shows the same icons, and each reading
// took several round trips to the window server.
const DecodedMask& CachedMask(const char* resource) {
  static std::map<std::string, DecodedMask> masks;
  // A numeric resource id is not a readable string, so it is keyed as "#" and its number. Failed
  // readings are cached too, and map references stay valid as entries are added.
  const std::string key = IS_INTRESOURCE(resource) ? "#" + std::to_string(uintptr_t(resource)) : std::string(resource);
  auto found = masks.find(key);
  if (found == masks.end()) found = masks.emplace(key, DecodeMask(resource)).first;
  return found->second;
}

}  // namespace

void CtbButton::SetIconMask(const char* resource) {
  if (icon.dib) DeleteObject(icon.dib);
  icon.dib = nullptr;
  icon.pixels = nullptr;
  const DecodedMask& mask = CachedMask(resource);
  icon.width = mask.width;
  icon.height = mask.height;
  void* bits = nullptr;
  if (icon.width > 0 && icon.height > 0) icon.dib = TopDownDib(icon.width, icon.height, &bits);
  if (icon.dib && !mask.alpha.empty()) {
    icon.pixels = static_cast<uint32_t*>(bits);
    // The cached mask is copied because tinting rewrites the pixels, and buttons sharing an icon
    // can need different colours.
    memcpy(icon.pixels, mask.alpha.data(), mask.alpha.size() * sizeof(uint32_t));
  }
  // This value differs from the tint requested next, so TintIcon is sure to run and replace the
  // leftover low bytes.
  icon.applied_tint = 0xFF888888;
  TintIcon(0x000001);
}

// Builds every pixel from its alpha alone, so repeated tinting loses nothing. Colours are
// premultiplied as AlphaBlend expects: alpha 128 with red 255 stores 127.
void CtbButton::TintIcon(COLORREF c) {
  if (c == icon.applied_tint || !icon.pixels) return;
  icon.applied_tint = c;
  ++tint_count;
  const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  for (int i = 0; i < icon.width * icon.height; ++i) {
    const uint32_t a = icon.pixels[i] >> 24;
    // A DIB pixel holds blue in its low byte.
    icon.pixels[i] = (a << 24) | ((a * r / 256) << 16) | ((a * g / 256) << 8) | (a * b / 256);
  }
}

// An explicit icon colour applies only while the button is enabled; COLORREF(-1) means none is
// set. A button that is down, or disabled but checked, uses the background colour.
COLORREF CtbButton::IconColour() {
  if (IsEnabled()) {
    if (icon.colour != COLORREF(-1)) return icon.colour;
    return IsDown() ? GetBackColor() : GetTextColor();
  }
  return checked ? GetBackColor() : GetDisabledTextColor();
}

void CtbButton::DrawGlyph(HDC dc, const RECT& rect) {
  Tmy_Btn::DrawGlyph(dc, rect);
  if (!icon.dib) return;
  // The mask keeps 24 bits, and TintIcon returns at once when the colour has not changed since the
  // last paint.
  TintIcon(IconColour() & 0x00FFFFFF);
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, icon.dib);
  // The constant alpha of 255 leaves transparency entirely to the icon's own pixels.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, (GetWidth() - icon.width) >> 1, (GetHeight() - icon.height) >> 1, icon.width,
             icon.height, src, 0, 0, icon.width, icon.height, blend);
  SelectObject(src, old);
  DeleteDC(src);
}
