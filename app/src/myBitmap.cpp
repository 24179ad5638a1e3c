/*
 * Keeps a GDI bitmap selected in a memory DC and draws from it by block copy, stretching, colour
 * key or alpha blending. The constructors make the bitmap, the drawing methods fetch the DC
 * through GetMemDC, which makes it again after ReleaseMemDC, and the destructor frees both. A DIB
 * section that could not be made shows up later as a null DC and null rows, not as an exception.
 * The logo builds on this: it reduces a picture to brightness indexes once and afterwards changes
 * colours through the palette alone.
 */
#include "myBitmap.h"

#include <string.h>

#include "myPaint.h"

namespace {
// GetDC(nullptr) lends the screen's DC, which must go back through ReleaseDC and not DeleteDC; the
// destructor does so on early returns too.
struct screen_dc {
  HDC dc = ::GetDC(nullptr);
  ~screen_dc() { ::ReleaseDC(nullptr, dc); }
};
}  // namespace

// ---- TmyBitmapBase -------------------------------------------------------------------

TmyBitmapBase::TmyBitmapBase() { debug_flags = 1; }

// GDI won't delete a bitmap that is still selected into a DC, so the DC's first object goes back
// before either handle is freed. pixels points into the DIB section and goes with it.
TmyBitmapBase::~TmyBitmapBase() {
  if (memory_dc) {
    SelectObject(memory_dc, previous_object);
    DeleteDC(memory_dc);
  }
  if (bitmap) DeleteObject(bitmap);
}

// row_stride has to match GDI's own row length, a multiple of 4 bytes, because the clearing below
// and GetRow both step by it. On failure the size fields stay set while bitmap, memory_dc and
// pixels stay null, and drawing returns false.
void TmyBitmapBase::CreateDib(int w, int h, int bits, int row_stride) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  info.header.biHeight = h;  // bottom-up
  info.header.biPlanes = 1;
  info.header.biBitCount = WORD(bits);
  info.header.biCompression = BI_RGB;
  if (bits == 8) {
    info.header.biClrUsed = 256;
    // Index i shows as grey i until SetDIBColorTable replaces the entries.
    for (int i = 0; i < 256; ++i)
      info.colours[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  }
  width = w, height = h, stride = row_stride;
  screen_dc screen;
  HDC dc = CreateCompatibleDC(screen.dc);
  void* memory = nullptr;
  HBITMAP made = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                  &memory, nullptr, 0);
  if (!made || !memory) {
    if (made) DeleteObject(made);
    DeleteDC(dc);
    return;
  }
  bitmap = made;
  memory_dc = dc;
  previous_object = SelectObject(dc, made);
  pixels = static_cast<uint8_t*>(memory);
  memset(pixels, 0, size_t(h) * size_t(row_stride));
}

HDC TmyBitmapBase::GetMemDC() {
  if (!memory_dc && bitmap) {
    screen_dc screen;
    memory_dc = CreateCompatibleDC(screen.dc);
    previous_object = SelectObject(memory_dc, bitmap);
  }
  return memory_dc;
}

// bitmap and pixels survive this, but an HDC taken from GetMemDC earlier is dead afterwards.
void TmyBitmapBase::ReleaseMemDC() {
  if (!memory_dc) return;
  SelectObject(memory_dc, previous_object);
  DeleteDC(memory_dc);
  memory_dc = nullptr;
  previous_object = nullptr;
}

// A short write counts as a failure, for instance 100 bytes written out of 512.
bool TmyBitmapBase::WriteFileBlock(HANDLE file, const void* data, DWORD count) {
  DWORD written = 0;
  return WriteFile(file, data, count, &written, nullptr) && written == count;
}

bool TmyBitmapBase::Draw(HDC dc, int x, int y, const RECT* source, DWORD rop) {
  HDC mem = GetMemDC();
  if (!mem) return false;
  if (source)
    return BitBlt(dc, x, y, source->right - source->left, source->bottom - source->top, mem,
                  source->left, source->top, rop);
  return BitBlt(dc, x, y, width, height, mem, 0, 0, rop);
}

bool TmyBitmapBase::StretchDraw(HDC dc, const RECT& d, const RECT* source, DWORD rop) {
  HDC mem = GetMemDC();
  if (!mem) return false;
  const RECT s = source ? *source : RECT{0, 0, width, height};
  return StretchBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, mem, s.left, s.top,
                    s.right - s.left, s.bottom - s.top, rop);
}

bool TmyBitmapBase::DrawTransparent(HDC dc, int x, int y, COLORREF transparent, int w, int h) {
  HDC mem = GetMemDC();
  if (!mem) return false;
  if (w == 0 && h == 0) w = width, h = height;
  return TransparentBlt(dc, x, y, w, h, mem, 0, 0, width, height, transparent);
}

// A null rectangle stands for the whole image at its own size, and unequal sizes stretch. With
// per_pixel, GDI multiplies the constant alpha with the pixel's own and expects colours already
// multiplied by the latter.
bool TmyBitmapBase::Blend(HDC dc, uint8_t alpha, const RECT* destination, const RECT* source,
                          bool per_pixel) {
  HDC mem = GetMemDC();
  if (!mem) return false;
  const RECT d = destination ? *destination : RECT{0, 0, width, height};
  const RECT s = source ? *source : RECT{0, 0, width, height};
  BLENDFUNCTION f = {AC_SRC_OVER, 0, alpha, BYTE(per_pixel ? AC_SRC_ALPHA : 0)};
  return AlphaBlend(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, mem, s.left, s.top,
                    s.right - s.left, s.bottom - s.top, f);
}

bool TmyBitmapBase::AlphaDraw(HDC dc, uint8_t alpha, const RECT* destination, const RECT* source) {
  return Blend(dc, alpha, destination, source, false);
}

bool TmyBitmapBase::TintFrom(TmyBitmapBase* source, COLORREF colour, bool key) {
  HDC from = source->GetMemDC();
  HDC to = GetMemDC();
  if (!from || !to) return true;
  // With key set, pixels equal to the top-left one come out as black.
  const COLORREF key_pixel = GetPixel(from, 0, 0);
  for (int y = 0; y < source->height; ++y)
    for (int x = 0; x < source->width; ++x) {
      const COLORREF p = GetPixel(from, x, y);
      COLORREF out = 0;
      if (!key || p != key_pixel) {
        // Maps brightness to -255..255: black gives -255, white 2 * 765 / 3 - 255 = 255, and grey
        // 128 gives 256 - 255 = 1.
        const int g = 2 * (GetRValue(p) + GetGValue(p) + GetBValue(p)) / 3 - 255;
        out = ShadeColor(colour, int16_t(g));
        if (out == 0) out = 0x010101;  // pure black stays free as a transparent key
      }
      SetPixelV(to, x, y, out);
    }
  return true;
}

// The bottom row comes first in memory: with height 10, row 0 lies 9 strides in.
uint8_t* TmyBitmapBase::GetRow(int y) {
  if (!pixels || y < 0 || y >= height) return nullptr;
  return pixels + size_t(height - 1 - y) * size_t(stride);
}

// ---- formats -------------------------------------------------------------------------

TmyBitmap8::TmyBitmap8(int w, int h) { CreateDib(w, h, 8, (w + 3) & ~3); }
// Rows are rounded up to 4 bytes: width 5 needs 15 bytes and gets (15 + 3) & ~3 = 16.
TmyBitmap24::TmyBitmap24(int w, int h) { CreateDib(w, h, 24, (3 * w + 3) & ~3); }
TmyBitmap32::TmyBitmap32(int w, int h) { CreateDib(w, h, 32, 4 * w); }

// Copies the picture through a temporary DC, letting BitBlt convert its depth. The source stays
// the caller's and must not be selected into another DC meanwhile, as GDI allows a bitmap in one
// DC at a time.
TmyBitmap32::TmyBitmap32(HBITMAP source) {
  BITMAP info = {};
  GetObjectA(source, sizeof info, &info);
  CreateDib(info.bmWidth, info.bmHeight, 32, 4 * info.bmWidth);
  if (!memory_dc) return;
  screen_dc screen;
  HDC temp = CreateCompatibleDC(screen.dc);
  HGDIOBJ old = SelectObject(temp, source);
  BitBlt(memory_dc, 0, 0, width, height, temp, 0, 0, SRCCOPY);
  SelectObject(temp, old);
  DeleteDC(temp);
}

bool TmyBitmap32::AlphaDrawPixels(HDC dc, uint8_t alpha, const RECT* destination,
                                  const RECT* source) {
  return Blend(dc, alpha, destination, source, true);
}

TmyBitmapDD::TmyBitmapDD(int w, int h) {
  width = w, height = h, stride = w;
  screen_dc screen;
  // The screen's DC decides the colour format; a fresh memory DC holds a monochrome bitmap and
  // would yield a monochrome one.
  bitmap = CreateCompatibleBitmap(screen.dc, w, h);
  if (!bitmap) DebugPrint(this, 0, "BitmapDD [%dx%d] not created, err=%d", w, h, int(GetLastError()));
  memory_dc = CreateCompatibleDC(nullptr);
  previous_object = bitmap ? SelectObject(memory_dc, bitmap) : nullptr;
}

// ---- TmyLogo -------------------------------------------------------------------------

TmyLogo::TmyLogo(TmyControl* parent_control, HBITMAP picture, COLORREF colour)
    : TmyControl(parent_control, 0, 0, 0, 0), logo_colour(colour) {
  RegisterType(this, 55, "Logo");
  TmyBitmap32 source(picture);
  SetBounds(bounds.left, bounds.top, source.width, source.height);
  image = new TmyBitmap8(source.width, source.height);
  // The BitBlt that filled source may still sit in GDI's batch, so flush it before reading the
  // pixels directly.
  GdiFlush();
  auto sum = [](const uint8_t* px) { return int(px[0]) + px[1] + px[2]; };
  const uint8_t* corner = source.GetRow(0);
  const int b = corner ? sum(corner) : 0;
  for (int y = 0; y < source.height; ++y) {
    const uint8_t* in = source.GetRow(y);
    uint8_t* out = image->GetRow(y);
    if (!in || !out) continue;
    // b is at most 765, so the divisor stays at 3 or more and v below 255. With b = 300, a white
    // pixel gives 465 * 255 / 468 = 253.
    for (int x = 0; x < source.width; ++x) {
      // Darker than the corner reads as the background itself.
      const int v = (sum(in + 4 * x) - b) * 255 / (768 - b);
      out[x] = uint8_t(v < 0 ? 0 : v);
    }
  }
  SetBackColor(GetBackColor());
}

TmyLogo::~TmyLogo() { delete image; }

// Recolours without touching a pixel: the indexes stay and the palette is mixed anew, from the
// background at index 0 to nearly the logo colour at 255.
void TmyLogo::SetBackColor(COLORREF background) {
  TmyStyle::SetValue(&appearance, kStyleBackColor, int32_t(background), true);
  if (!image || !image->GetMemDC()) return;
  RGBQUAD table[256];
  // Background 200, logo 100 and i = 128 give 200 + (-12800 >> 8) = 150.
  auto channel = [](int bg, int logo, int i) { return BYTE(bg + (((logo - bg) * i) >> 8)); };
  for (int i = 0; i < 256; ++i) {
    table[i].rgbRed = channel(GetRValue(background), GetRValue(logo_colour), i);
    table[i].rgbGreen = channel(GetGValue(background), GetGValue(logo_colour), i);
    table[i].rgbBlue = channel(GetBValue(background), GetBValue(logo_colour), i);
    table[i].rgbReserved = 0;
  }
  SetDIBColorTable(image->GetMemDC(), 0, 256, table);
}

void TmyLogo::OnPaint(HDC dc) {
  // Follows the parent's colour at paint time; equal colours skip the palette rebuild.
  if (parent && parent->GetBackColor() != GetBackColor()) SetBackColor(parent->GetBackColor());
  if (image) image->Draw(dc, 0, 0, nullptr, SRCCOPY);
  PaintEvent(this, dc);
}
