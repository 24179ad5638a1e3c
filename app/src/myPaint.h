// Drawing routines that give the application its look: the fourteen frame styles, colour
// shading, small glyphs, text with an optional shadow, and halving a 24-bit bitmap.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myString.h"

class TmyBitmap24;

// The nine appearance values as one record; the text colour is already the state's.
struct TmyAppearance {
  COLORREF base;
  COLORREF text_back;
  COLORREF text;
  COLORREF disabled_text;
  int32_t frame_width;
  int32_t frame_style;
  int32_t frame_shade;
  int32_t text_shadow;
  COLORREF accent;
};

// Glyph kinds of DrawGlyph.
enum : int {
  kGlyphTriangleDown = 1,
  kGlyphTriangleUp = 2,
  kGlyphTriangleLeft = 3,
  kGlyphTriangleRight = 4,
  kGlyphBar = 5,
  kGlyphCross = 6,
  kGlyphSquare = 8,
  kGlyphCircle = 9,
  kGlyphFastForward = 10,
  kGlyphRewind = 11,
  kGlyphPause = 12,
  kGlyphSpin = 14,
  kGlyphPlay = 15,
  kGlyphPolyRight = 16,
  kGlyphPolyLeft = 17,
  kGlyphPolyUp = 18,
  kGlyphPolyDown = 19,
};

// Placement flags of AlignBox.
enum : uint32_t {
  kPlaceLeft = 0x01,
  kPlaceRight = 0x02,
  kPlaceCentreX = 0x04,
  kPlaceTop = 0x10,
  kPlaceBottom = 0x20,
  kPlaceCentreY = 0x40,
};

// Frame size of a style: 0 for 0, 1 for 1, 2 and 5, twice the width for 9, else the width.
int FrameSizeOf(int style, int width);

COLORREF ShadeColor(COLORREF colour, int16_t amount);
COLORREF ShadeColorF(COLORREF colour, double factor);
void FillSolidRect(HDC dc, const RECT& rect, COLORREF colour);
COLORREF RgbToColorRef(uint32_t colour);
void DrawFrameRect(RECT* rect, HDC dc, const TmyAppearance& look, COLORREF outer);
void DrawGlyph(HDC dc, POINT* position, int size, int kind, COLORREF colour);
// Places a box of the given size in the rectangle; its corner is returned in size.
void AlignBox(const RECT& rect, uint32_t flags, SIZE* size);
void DrawTextAligned(HDC dc, const RECT& rect, TmyString text, HFONT font, uint32_t flags,
                     const TmyAppearance& look);
void DrawShadowTextW(HDC dc, int x, int y, TmyWideString text, HFONT font,
                     const TmyAppearance& look, const RECT* clip);
int HalveBitmap24(const TmyBitmap24& source, TmyBitmap24& destination);
