// Pictures of the displays for saving: the display renders itself into a DisplayImage, the
// panel hands it to ExportDisplayImage, which asks for a file name and format and writes
// BMP files itself and PNG and JPEG files through GDI+.
#pragma once
#include <windows.h>
#include <stdint.h>

class TmyComponent;

struct DisplayImage {
  HBITMAP bitmap = nullptr;  // a DIB section
  uint32_t colour_count = 0;
  RGBQUAD* colours = nullptr;

  DisplayImage() = default;
  DisplayImage(HBITMAP dib, uint32_t count, const RGBQUAD* table);
  ~DisplayImage();
  DisplayImage(const DisplayImage&) = delete;
  DisplayImage& operator=(const DisplayImage&) = delete;
};

// A bottom-up DIB section of the given depth with the colour table; null when it cannot be
// made. bits receives the pixel memory.
HBITMAP CreatePaletteSection(int width, int height, int bits_per_pixel, const RGBQUAD* colours,
                             int colour_count, void** bits);
RGBQUAD ToRgbQuad(COLORREF colour);

// Writes the image as a BMP file; failures are reported in message boxes owned by the root
// of the owner's window (none without an owner). True when the file was written.
bool WriteBitmapFile(DisplayImage* image, TmyComponent* owner, const char* path);
// The Save-File dialog, then the file in the chosen format.
void ExportDisplayImage(DisplayImage* image, TmyComponent* display, const char* default_name);
