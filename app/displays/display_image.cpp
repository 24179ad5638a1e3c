/*
 * Keeps a picture's bitmap together with its colour table, and builds the palette-based DIB
 * sections such pictures use.
 */
#include "displays/display_image.h"

#include <stdlib.h>
#include <string.h>

// The image takes over the bitmap and deletes it later, but copies the table, so the caller's may
// go. If the allocation fails, colours stays null while colour_count keeps its value.
DisplayImage::DisplayImage(HBITMAP dib, uint32_t count, const RGBQUAD* table) : bitmap(dib), colour_count(count) {
  if (count && table) {
    colours = static_cast<RGBQUAD*>(malloc(count * sizeof(RGBQUAD)));
    if (colours) memcpy(colours, table, count * sizeof(RGBQUAD));
  }
}

DisplayImage::~DisplayImage() {
  if (bitmap) DeleteObject(bitmap);
  free(colours);
}

// COLORREF has red in its low byte and RGBQUAD starts with blue: 0x0000FF becomes {0, 0, 255, 0}.
RGBQUAD ToRgbQuad(COLORREF c) { return {GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

HBITMAP CreatePaletteSection(int width, int height, int bits_per_pixel, const RGBQUAD* colours,
                             int colour_count, void** bits) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
  } info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;  // bottom-up
  info.header.biPlanes = 1;
  info.header.biBitCount = WORD(bits_per_pixel);
  info.header.biCompression = BI_RGB;
  // 4 bits allow 16 colours and 8 bits 256, the size of info.table.
  const int capacity = bits_per_pixel <= 8 ? 1 << bits_per_pixel : 0;
  if (colour_count > capacity) colour_count = capacity;
  info.header.biClrUsed = DWORD(colour_count);
  info.header.biClrImportant = DWORD(colour_count);
  if (colour_count > 0) memcpy(info.table, colours, size_t(colour_count) * sizeof(RGBQUAD));
  void* pixels = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (bits) *bits = pixels;
  return dib;
}
