/*
 * Turns a bitmap resource into a one-colour picture with alpha. Loading puts the coverage into the
 * alpha byte, tinting derives the colour bytes from it and leaves it unchanged, so a mask can be
 * tinted again and again, and drawing blends the result. The pixels are the bitmap's own memory
 * and go with it.
 */
#include "panels/icon_mask.h"

#include <string.h>

TIconMask::~TIconMask() {
  if (bitmap) DeleteObject(bitmap);
}

bool LoadIconMask(TIconMask* mask, int resource_id) {
  // A mask can be loaded again; if that fails it stays empty, and tinting and drawing do nothing.
  if (mask->bitmap) DeleteObject(mask->bitmap);
  mask->bitmap = nullptr;
  mask->pixels = nullptr;
  mask->width = mask->height = 0;
  mask->colour = COLORREF(-1);
  HBITMAP source = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr),
                                                   MAKEINTRESOURCEA(resource_id), IMAGE_BITMAP,
                                                   0, 0, LR_CREATEDIBSECTION));
  if (!source) return false;
  BITMAP info = {};
  GetObjectA(source, sizeof info, &info);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = info.bmWidth;
  // A negative height makes the rows top-down.
  bi.bmiHeader.biHeight = -info.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib) GetDIBits(screen, source, 0, UINT(info.bmHeight), bits, &bi, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  DeleteObject(source);
  if (!dib) return false;
  // GDI may batch its calls; they must be finished before the pixels are touched directly.
  GdiFlush();
  uint32_t* p = static_cast<uint32_t*>(bits);
  // Red (bits 16..23) moves into the alpha byte; the colour bytes are filled by the tint.
  for (int i = 0; i < info.bmWidth * info.bmHeight; ++i) p[i] <<= 8;
  mask->bitmap = dib;
  mask->pixels = p;
  mask->width = info.bmWidth;
  mask->height = info.bmHeight;
  // Clears the green and blue left over by the shift. It is not skipped, because colour was reset
  // to -1 above.
  TintIconMask(mask, 0);
  return true;
}

void TintIconMask(TIconMask* mask, COLORREF c) {
  if (!mask->pixels || c == mask->colour) return;
  const uint32_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  for (int i = 0; i < mask->width * mask->height; ++i) {
    const uint32_t a = mask->pixels[i] >> 24;
    // Dividing by 256 keeps each colour byte at or below alpha, as premultiplied blending needs:
    // 255 x 255 / 256 = 254.
    mask->pixels[i] = a << 24 | (a * r / 256) << 16 | (a * g / 256) << 8 | (a * b / 256);
  }
  mask->colour = c;
}

void DrawIconMask(HDC dc, const TIconMask& mask, int x, int y) {
  if (!mask.bitmap) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, mask.bitmap);
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, x, y, mask.width, mask.height, source, 0, 0, mask.width, mask.height, blend);
  SelectObject(source, old);
  DeleteDC(source);
}
