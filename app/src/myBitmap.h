// Off-screen images that keep their own memory DC: 8-, 24- and 32-bit bottom-up DIB
// sections with direct row access, the device-dependent back buffer, and the tinted logo.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myControl.h"
#include "myObject.h"

class TmyBitmapBase : public TmyObject {
 public:
  TmyBitmapBase();
  ~TmyBitmapBase() override;
  TmyBitmapBase(const TmyBitmapBase&) = delete;
  TmyBitmapBase& operator=(const TmyBitmapBase&) = delete;

  virtual bool WriteFileBlock(HANDLE file, const void* data, DWORD count);
  virtual bool Draw(HDC dc, int x, int y, const RECT* source, DWORD rop);
  virtual bool StretchDraw(HDC dc, const RECT& destination, const RECT* source, DWORD rop);
  // width = height = 0 draws at natural size, else the bitmap is stretched.
  virtual bool DrawTransparent(HDC dc, int x, int y, COLORREF transparent, int width, int height);
  virtual bool TintFrom(TmyBitmapBase* source, COLORREF colour, bool key);
  virtual bool AlphaDraw(HDC dc, uint8_t alpha, const RECT* destination, const RECT* source);
  // Row y counted from the top; null outside the image or without pixel memory.
  virtual uint8_t* GetRow(int y);

  HDC GetMemDC();
  // Deletes the memory DC; the next drawing makes a new one.
  void ReleaseMemDC();
  int Width() const { return width; }
  int Height() const { return height; }

  HBITMAP bitmap = nullptr;
  HDC memory_dc = nullptr;
  HGDIOBJ previous_object = nullptr;
  uint8_t* pixels = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;

 protected:
  void CreateDib(int w, int h, int bits, int row_stride);
  bool Blend(HDC dc, uint8_t alpha, const RECT* destination, const RECT* source, bool per_pixel);
};

class TmyBitmap8 : public TmyBitmapBase {
 public:
  TmyBitmap8(int width, int height);
};

class TmyBitmap24 : public TmyBitmapBase {
 public:
  TmyBitmap24(int width, int height);
};

class TmyBitmap32 : public TmyBitmapBase {
 public:
  TmyBitmap32(int width, int height);
  explicit TmyBitmap32(HBITMAP source);
  // AlphaDraw with the pixels' own premultiplied alpha as well.
  virtual bool AlphaDrawPixels(HDC dc, uint8_t alpha, const RECT* destination, const RECT* source);
};

class TmyBitmapDD : public TmyBitmapBase {
 public:
  TmyBitmapDD(int width, int height);
};

class TmyLogo : public TmyControl {
 public:
  TmyLogo(TmyControl* parent, HBITMAP picture, COLORREF logo_colour);
  ~TmyLogo() override;
  void OnPaint(HDC dc) override;
  void SetBackColor(COLORREF colour) override;

  TmyBitmap8* image = nullptr;
  COLORREF logo_colour;
};
