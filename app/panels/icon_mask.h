// Icon masks: a bitmap resource whose red channel is the coverage, kept as a 32-bit
// premultiplied picture tinted in one colour and drawn by alpha blending.
#pragma once
#include <windows.h>
#include <stdint.h>

struct TIconMask {
  HBITMAP bitmap = nullptr;
  uint32_t* pixels = nullptr;  // top-down, width x height
  int width = 0, height = 0;
  COLORREF colour = COLORREF(-1);  // the colour the pixels are tinted in now

  TIconMask() = default;
  ~TIconMask();
  TIconMask(const TIconMask&) = delete;
  TIconMask& operator=(const TIconMask&) = delete;
};

// Loads the bitmap resource of the program's module; the coverage becomes the alpha and
// the colour bytes 0. False when the resource is missing.
bool LoadIconMask(TIconMask* mask, int resource_id);
// Premultiplies the coverage by the colour; nothing when it is the mask's colour already.
void TintIconMask(TIconMask* mask, COLORREF colour);
// Alpha-blends the mask at (x, y) in its own size.
void DrawIconMask(HDC dc, const TIconMask& mask, int x, int y);
