// Painting into a DIB: windowless trees cut out their opaque children and paint transparent
// ones over their container; frames, glyphs, shading, halving, tinting and the logo's
// intensity, each against values worked out by hand from the drawing rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "src/myBitmap.h"
#include "src/myControl.h"
#include "src/myPaint.h"
#include "support/screenshot.h"

namespace {

// A control whose face is its base colour; counts its paints.
class Filler : public TmyControl {
 public:
  Filler(TmyControl* parent, int x, int y, int w, int h, COLORREF colour) : TmyControl(parent, x, y, w, h) {
    SetBackColor(colour);
  }
  void OnPaint(HDC dc) override {
    ++paints;
    FillSolidRect(dc, {0, 0, GetWidth(), GetHeight()}, GetBackColor());
  }
  int paints = 0;
};

// Reads the DIB's memory directly, so the flush must come first: GDI may still hold batched
// drawing that has not reached the bits. The bytes lie blue, green, red, hence p[2] as red. The
// point must be inside the bitmap, since the row pointer is used unchecked.
COLORREF pixel(TmyBitmap32& b, int x, int y) {
  GdiFlush();
  const uint8_t* p = b.GetRow(y) + 4 * x;
  return RGB(p[2], p[1], p[0]);
}

void save(TmyBitmap32& b, const char* name) { halvex_test::SaveBitmapPng(b.memory_dc, b.width, b.height, name); }

TEST(Paint, OpaqueChildrenAreCutOutInListOrder) {
  TmyBitmap32 canvas(100, 80);
  Filler root(nullptr, 0, 0, 100, 80, RGB(0, 0, 200));
  auto* a = new Filler(&root, 10, 10, 40, 30, RGB(200, 0, 0));
  auto* b = new Filler(&root, 30, 20, 40, 30, RGB(0, 200, 0));  // under a where they overlap
  auto* hidden = new Filler(&root, 80, 60, 10, 10, RGB(255, 255, 0));
  hidden->SetState(kStateHidden, true);
  // One call on the root paints the tree. Child a covers x 10 to 49 and y 10 to 39, b covers x 30
  // to 69 and y 20 to 49, so the probe at (45, 35) lies in both and (60, 45) in b alone.
  root.DoPaint(canvas.memory_dc);
  save(canvas, "paint_opaque_children.png");
  struct Probe {
    int x, y;
    COLORREF colour;
    const char* what;
  } probes[] = {
      {12, 12, RGB(200, 0, 0), "first child"},
      {45, 35, RGB(200, 0, 0), "overlap keeps the earlier child on top"},
      {60, 45, RGB(0, 200, 0), "second child outside the first"},
      {5, 5, RGB(0, 0, 200), "parent face"},
      {85, 65, RGB(0, 0, 200), "a hidden child is neither painted nor cut out"},
  };
  for (const Probe& p : probes) EXPECT_EQ(pixel(canvas, p.x, p.y), p.colour) << p.what;
  EXPECT_EQ(hidden->paints, 0);

  // A child outside the update region is not called.
  HRGN update = CreateRectRgn(0, 0, 25, 25);
  // Child a starts at (10, 10), inside the 25 by 25 clip, while b starts at x = 30, outside it.
  // SelectClipRgn works on a copy of the region, so the test still owns the handle and deletes it.
  // The counters go back to 0 because the first DoPaint has already raised them.
  SelectClipRgn(canvas.memory_dc, update);
  a->paints = b->paints = 0;
  root.DoPaint(canvas.memory_dc);
  SelectClipRgn(canvas.memory_dc, nullptr);
  DeleteObject(update);
  EXPECT_EQ(a->paints, 1);
  EXPECT_EQ(b->paints, 0);
}

// Draws a magenta dot only: the container's face must show around it.
class Dot : public TmyControl {
 public:
  using TmyControl::TmyControl;
  void OnPaint(HDC dc) override { FillSolidRect(dc, {2, 2, 4, 4}, RGB(255, 0, 255)); }
};

TEST(Paint, TransparentChildOverItsContainerAwayFromTheCorner) {
  TmyBitmap32 canvas(100, 80);
  Filler root(nullptr, 0, 0, 100, 80, RGB(0, 0, 200));
  auto* box = new Filler(&root, 20, 15, 60, 40, RGB(250, 250, 0));
  auto* dot = new Dot(box, 10, 8, 8, 8);
  dot->SetTransparent(true);
  root.DoPaint(canvas.memory_dc);
  save(canvas, "paint_transparent_child.png");
  // Offsets add up through the tree: the dot's corner is at (20 + 10, 15 + 8) = (30, 23). Offsets
  // 0 and 6 are inside its 8 by 8 box but off the magenta square, so yellow there is the
  // container's face.
  EXPECT_EQ(pixel(canvas, 20 + 10 + 2, 15 + 8 + 2), RGB(255, 0, 255));  // the dot, at its place
  EXPECT_EQ(pixel(canvas, 20 + 10 + 0, 15 + 8 + 0), RGB(250, 250, 0));  // the face through it
  EXPECT_EQ(pixel(canvas, 20 + 10 + 6, 15 + 8 + 6), RGB(250, 250, 0));
  EXPECT_EQ(pixel(canvas, 10, 10), RGB(0, 0, 200));
}

// Base 100 (0x64), shade 200, width 2: q = 200 / 510.
//   +q: 100 + trunc(155 * 0.392) = 160   -q: 100 + trunc(100 * -0.392) = 61
//  +2q: 100 + trunc(155 * 0.784) = 221  -2q: 100 + trunc(100 * -0.784) = 22
constexpr COLORREF kP1 = RGB(160, 160, 160), kM1 = RGB(61, 61, 61);
constexpr COLORREF kP2 = RGB(221, 221, 221), kM2 = RGB(22, 22, 22);
// A pixel that still holds kMarker was not drawn on, as no ring uses that colour. kOuter is handed
// to DrawFrameRect separately and is expected in style 10 alone.
constexpr COLORREF kOuter = RGB(1, 2, 3), kMarker = RGB(0x12, 0x34, 0x56);

TEST(Paint, FrameStylesRingsAndInsets) {
  struct Ring {
    COLORREF top_left, bottom_right;
  };
  struct Case {
    int style;
    std::vector<Ring> rings;  // outermost first
    RECT inner;               // the rectangle handed back, from (10, 10, 50, 40)
  } cases[] = {
      {1, {{kP1, kP1}}, {11, 11, 49, 39}},
      {5, {{kM1, kP1}}, {11, 11, 49, 39}},
      {3, {{kM1, kP1}, {kM2, kP2}}, {12, 12, 48, 38}},
      {4, {{kP2, kM2}, {kP1, kM1}}, {12, 12, 48, 38}},
      {9, {{kP2, kM2}, {kP1, kM1}, {kM1, kP1}, {kM2, kP2}}, {14, 14, 46, 36}},
      {10, {{kOuter, kOuter}, {kOuter, kOuter}}, {12, 12, 49, 39}},
      {11, {{RGB(100, 100, 100), RGB(100, 100, 100)}, {RGB(100, 100, 100), RGB(100, 100, 100)}}, {12, 12, 49, 39}},
      {0, {}, {10, 10, 50, 40}},
  };
  // Style 9 has the rings of style 4 followed by those of style 3, so with width 2 its inset is 2
  // + 2 = 4. Styles 1 and 5 draw one ring in spite of width 2. Styles 10 and 11 draw two rings but
  // move the right and bottom edges by 1 only: 50 becomes 49, 40 becomes 39.
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    TmyBitmap32 canvas(60, 50);
    FillSolidRect(canvas.memory_dc, {0, 0, 60, 50}, kMarker);
    TmyAppearance look = {RGB(100, 100, 100), RGB(0, 0, 90), RGB(255, 255, 255), 0, 2, c.style, 200, 0, 0xFF000000};
    RECT r = {10, 10, 50, 40};
    DrawFrameRect(&r, canvas.memory_dc, look, kOuter);
    save(canvas, ("paint_frame_style_" + std::to_string(c.style) + ".png").c_str());
    EXPECT_EQ(r.left, c.inner.left);
    EXPECT_EQ(r.top, c.inner.top);
    EXPECT_EQ(r.right, c.inner.right);
    EXPECT_EQ(r.bottom, c.inner.bottom);
    for (size_t k = 0; k < c.rings.size(); ++k) {
      // A RECT's right and bottom lie outside it, so the last column is 49 and the last row 39;
      // ring k lies k pixels further in. Where the two colours meet, the bottom-left corner takes
      // the top-left colour and the top-right corner the other one.
      const int l = 10 + int(k), t = 10 + int(k), rr = 49 - int(k), b = 39 - int(k);
      const Ring& ring = c.rings[k];
      EXPECT_EQ(pixel(canvas, l, t), ring.top_left) << "ring " << k << " top-left corner";
      EXPECT_EQ(pixel(canvas, 30, t), ring.top_left) << "ring " << k << " top";
      EXPECT_EQ(pixel(canvas, l, 25), ring.top_left) << "ring " << k << " left";
      EXPECT_EQ(pixel(canvas, l, b), ring.top_left) << "ring " << k << " bottom-left corner";
      EXPECT_EQ(pixel(canvas, rr, t), ring.bottom_right) << "ring " << k << " top-right corner";
      EXPECT_EQ(pixel(canvas, rr, 25), ring.bottom_right) << "ring " << k << " right";
      EXPECT_EQ(pixel(canvas, 30, b), ring.bottom_right) << "ring " << k << " bottom";
    }
    EXPECT_EQ(pixel(canvas, 30, 25), kMarker) << "the inside is not painted";
  }
  // No room for the frame: nothing drawn, the rectangle unchanged.
  TmyBitmap32 canvas(20, 20);
  FillSolidRect(canvas.memory_dc, {0, 0, 20, 20}, kMarker);
  // Width 5 on both sides needs 10 columns and the rectangle has 7 - 2 = 5, so its width alone
  // rules the frame out; its 13 rows would be enough.
  TmyAppearance look = {RGB(100, 100, 100), 0, 0, 0, 5, 3, 200, 0, 0xFF000000};
  RECT narrow = {2, 2, 7, 15};
  DrawFrameRect(&narrow, canvas.memory_dc, look, kOuter);
  EXPECT_EQ(narrow.right, 7);
  EXPECT_EQ(pixel(canvas, 2, 2), kMarker);
  look.frame_width = 0;
  RECT zero = {2, 2, 18, 18};
  DrawFrameRect(&zero, canvas.memory_dc, look, kOuter);
  EXPECT_EQ(zero.left, 2);
  EXPECT_EQ(pixel(canvas, 2, 2), kMarker);
}

// The result is in the control's own coordinates, so its position (5, 5) does not show. Style 3
// insets by the width, style 9 by twice the width: 2 * 3 = 6 gives 40 - 6 = 34 and 30 - 6 = 24.
// Styles 2 and 5 inset by 1 at widths 3 and 4.
TEST(Paint, ClientRectangleOfFrameStyles) {
  struct Case {
    int style, width;
    RECT client;
  } cases[] = {{0, 3, {0, 0, 40, 30}}, {2, 3, {1, 1, 39, 29}}, {5, 4, {1, 1, 39, 29}},
               {9, 3, {6, 6, 34, 24}}, {3, 3, {3, 3, 37, 27}}};
  for (const Case& c : cases) {
    TmyControl control(nullptr, 5, 5, 40, 30);
    control.SetFrameStyle(c.style);
    control.SetFrameWidth(c.width);
    RECT r;
    control.GetClientRect(&r);
    EXPECT_EQ(r.left, c.client.left) << c.style;
    EXPECT_EQ(r.top, c.client.top) << c.style;
    EXPECT_EQ(r.right, c.client.right) << c.style;
    EXPECT_EQ(r.bottom, c.client.bottom) << c.style;
  }
}

// Draws one black glyph on white and returns one text row per pixel row. The canvas is 2 pixels
// larger than the box on each side, so drawing just outside the box turns up as # in the border
// instead of being clipped away unseen.
std::vector<std::string> glyph_mask(int kind, int size, int columns, int rows) {
  TmyBitmap32 canvas(columns + 4, rows + 4);
  FillSolidRect(canvas.memory_dc, {0, 0, columns + 4, rows + 4}, RGB(255, 255, 255));
  POINT at = {2, 2};
  DrawGlyph(canvas.memory_dc, &at, size, kind, RGB(0, 0, 0));
  std::vector<std::string> mask;
  for (int y = 0; y < rows + 4; ++y) {
    std::string row;
    for (int x = 0; x < columns + 4; ++x) row += pixel(canvas, x, y) == 0 ? '#' : '.';
    mask.push_back(row);
  }
  return mask;
}

// The masks with a blank border of 2 around the glyph's box.
std::vector<std::string> framed(std::vector<std::string> art, int columns) {
  std::vector<std::string> out;
  const std::string blank(size_t(columns + 4), '.');
  out.push_back(blank);
  out.push_back(blank);
  // The subtraction is unsigned, so columns must be no less than the longest row or the padding
  // length wraps round to a huge number; GlyphMasks passes the maximum over the rows.
  for (auto& r : art) out.push_back(".." + r + std::string(size_t(columns) - r.size(), '.') + "..");
  out.push_back(blank);
  out.push_back(blank);
  return out;
}

TEST(Paint, GlyphMasks) {
  struct Case {
    int kind, size;
    std::vector<std::string> art;  // worked out from the row and column rules
  } cases[] = {
      {1, 5, {"#####", "#####", ".###.", ".###.", "..#..", "....."}},
      {2, 5, {"..#..", ".###.", ".###.", "#####", "#####", "....."}},
      {4, 5, {"##...", "####.", "#####", "####.", "##...", "....."}},
      {6, 5, {"#....", ".#..#", "..##.", "..##.", ".#..#", "#...."}},
      {8, 4, {"####.", "####.", "####.", "####.", ".....", "....."}},
      {5, 6, {"######", "######", "......", "......", "......", "......"}},
      {12, 6, {"###.###", "###.###", "###.###", "###.###", "###.###", "###.###"}},
      {15, 6, {".#..", ".##.", ".###", ".###", ".##.", ".#.."}},
      {10, 6, {"#..#...", "##.##..", "######.", "######.", "##.##..", "#..#..."}},
      {7, 5, {".....", ".....", ".....", ".....", ".....", "....."}},
      {13, 5, {".....", ".....", ".....", ".....", ".....", "....."}},
      {20, 5, {".....", ".....", ".....", ".....", ".....", "....."}},
      {1, 0, {".....", ".....", ".....", ".....", ".....", "....."}},
  };
  // The box is measured from the expected art, not from the size, since the two differ: kind 12 at
  // size 6 is 7 columns wide, kind 15 only 4. Cases made of dots alone demand that nothing is
  // drawn.
  for (const Case& c : cases) {
    int columns = 0;
    for (auto& r : c.art) columns = std::max(columns, int(r.size()));
    const auto got = glyph_mask(c.kind, c.size, columns, int(c.art.size()));
    const auto want = framed(c.art, columns);
    std::string got_text, want_text;
    for (auto& r : got) got_text += r + "\n";
    for (auto& r : want) want_text += r + "\n";
    EXPECT_EQ(got_text, want_text) << "kind " << c.kind << " size " << c.size;
  }
}

// A positive amount moves each channel towards 255 by amount / 256 of the distance left; a
// negative one takes that share off the channel, so -128 halves 0x80, 0x40, 0x20 to 0x40, 0x20,
// 0x10.
TEST(Paint, ShadeColorRules) {
  struct Case {
    COLORREF colour;
    int amount;
    COLORREF shaded;
  } cases[] = {
      {0x00804020, 0, 0x00804020},
      {0xAB804020, 256, 0xABFFFFFF},  // the top byte stays
      {0x00804020, -256, 0x00000000},
      {0x00804020, 128, 0x00BF9F8F},  // 0x80 + 127*128/256 = 0xBF, 0x40 + 191/2 = 0x9F, 0x20 + 223/2 = 0x8F
      {0x00804020, -128, 0x00402010},
  };
  for (const Case& c : cases) EXPECT_EQ(ShadeColor(c.colour, int16_t(c.amount)), c.shaded) << c.amount;
  EXPECT_EQ(RgbToColorRef(0x112233), 0x332211u);
  EXPECT_EQ(RgbToColorRef(RgbToColorRef(0x7F112233)), 0x112233u);
}

TEST(Paint, AlignBoxFlags) {
  const RECT r = {10, 20, 110, 70};
  struct Case {
    uint32_t flags;
    POINT corner;
  } cases[] = {{0x11, {10, 20}}, {0x22, {80, 60}}, {0x44, {45, 40}}, {0x00, {0, 0}}, {0x33, {10, 20}}};
  // AlignBox reads the box's size from s and overwrites it with the corner, so s is made anew for
  // each case. Flags 0x22 give 110 - 30 = 80 and 70 - 10 = 60; 0x44 centres at 10 + 70 / 2 = 45
  // and 20 + 40 / 2 = 40. With 0x33 the result is that of 0x11, and no flags give (0, 0), not the
  // rectangle's corner.
  for (const Case& c : cases) {
    SIZE s = {30, 10};
    AlignBox(r, c.flags, &s);
    EXPECT_EQ(s.cx, c.corner.x) << std::hex << c.flags;
    EXPECT_EQ(s.cy, c.corner.y) << std::hex << c.flags;
  }
}

TEST(Bitmap, StridesRowsAndHalving) {
  EXPECT_EQ(TmyBitmap24(1, 2).stride, 4);
  EXPECT_EQ(TmyBitmap24(4, 2).stride, 12);
  EXPECT_EQ(TmyBitmap8(5, 2).stride, 8);
  EXPECT_EQ(TmyBitmap32(5, 2).stride, 20);
  TmyBitmap24 source(5, 5);
  // GetRow counts from the top: row 0 is the last in memory.
  EXPECT_EQ(source.GetRow(0), source.pixels + 4 * source.stride);
  EXPECT_EQ(source.GetRow(5), nullptr);
  EXPECT_EQ(source.GetRow(-1), nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) source.GetRow(y)[3 * x + k] = uint8_t(10 * y + 3 * x + 50 * k + 1);
  TmyBitmap24 half(2, 2);
  EXPECT_EQ(HalveBitmap24(source, half), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) {
        // Each target byte is the mean of a 2 by 2 block in one channel, rounded down. The first
        // block holds 1, 4, 11 and 14, so 30 / 4 = 7. The source's fifth row and column have no
        // partner and do not count.
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += 10 * (2 * y + dy) + 3 * (2 * x + dx) + 50 * k + 1;
        EXPECT_EQ(half.GetRow(y)[3 * x + k], sum / 4);
      }
  TmyBitmap24 small(1, 2);
  EXPECT_EQ(HalveBitmap24(source, small), 0);
}

TEST(Bitmap, TintFromGreyLevels) {
  TmyBitmap32 source(4, 1);
  SetPixelV(source.memory_dc, 0, 0, RGB(10, 20, 30));  // the key: the top-left pixel
  SetPixelV(source.memory_dc, 1, 0, RGB(255, 255, 255));
  SetPixelV(source.memory_dc, 2, 0, RGB(128, 128, 128));
  SetPixelV(source.memory_dc, 3, 0, RGB(0, 0, 0));
  struct Case {
    COLORREF colour;
    bool key;
    COLORREF expected[4];
  } cases[] = {
      {0x000080, true, {0x000000, 0xFEFEFE, 0x000080, 0x000001}},
      {0x000000, false, {0x010101, 0xFEFEFE, 0x010101, 0x010101}},
  };
  for (const Case& c : cases) {
    TmyBitmap32 out(4, 1);
    EXPECT_TRUE(out.TintFrom(&source, c.colour, c.key));
    // Pixel 0 is compared only when the key is on, and must then be 0. Grey 128 gives the tint
    // colour itself, while black gives 0x000001 rather than 0, which keeps it distinct from the
    // keyed pixel.
    for (int x = 1; x < 4; ++x) EXPECT_EQ(GetPixel(out.memory_dc, x, 0), c.expected[x]) << x;
    if (c.key) {
      EXPECT_EQ(GetPixel(out.memory_dc, 0, 0), 0u);
    }
  }
}

TEST(Bitmap, LogoIntensityAndTint) {
  // A picture as a program holds one: a bitmap selected into no DC.
  HDC screen = GetDC(nullptr);
  HBITMAP picture = CreateCompatibleBitmap(screen, 3, 1);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, picture);
  SetPixelV(dc, 0, 0, RGB(64, 64, 64));
  SetPixelV(dc, 1, 0, RGB(255, 255, 255));
  SetPixelV(dc, 2, 0, RGB(0, 0, 0));  // darker than the corner
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  Filler parent(nullptr, 0, 0, 50, 50, RGB(0, 0, 0));
  auto* logo = new TmyLogo(&parent, picture, RGB(255, 0, 0));
  // The logo is still read and painted after this, so it must not depend on the caller's handle
  // staying alive.
  DeleteObject(picture);
  EXPECT_EQ(logo->GetWidth(), 3);
  GdiFlush();
  const uint8_t* row = logo->image->GetRow(0);
  EXPECT_EQ(row[0], 0);
  // The intensity is the channel sum above the corner's sum, 3 * 64 = 192, scaled in whole
  // numbers: white gives 573 * 255 / 576 = 253, not quite 255.
  EXPECT_EQ(row[1], (765 - 192) * 255 / (768 - 192));
  EXPECT_EQ(row[2], 0);  // below the corner reads as the background
  // Painting over a parent whose background changed re-tints the logo.
  parent.SetBackColor(RGB(0, 0, 200));
  TmyBitmap32 canvas(3, 1);
  logo->OnPaint(canvas.memory_dc);
  EXPECT_EQ(logo->GetBackColor(), RGB(0, 0, 200));
  const int i = row[1];
  EXPECT_EQ(pixel(canvas, 0, 0), RGB(0, 0, 200));
  // Each channel moves from background to tint by i / 256. With i = 253, red is 64515 >> 8 = 252
  // and blue is 200 - 198 = 2: the shift rounds -197.66 down to -198, where dividing by 256 would
  // give -197 and so 3.
  EXPECT_EQ(pixel(canvas, 1, 0), RGB((255 * i) >> 8, 0, 200 + ((-200 * i) >> 8)));
}

}  // namespace
