// PNG and JPEG export of display pictures through the system's GDI+ image encoders.
#pragma once
#include <windows.h>
#include <stdint.h>

struct ImageEncoderEntry {
  GUID encoder;        // passed back to SaveImageWithEncoder
  char name[8];        // "PNG", "JPEG"
  char extension[8];   // ".png", ".jpeg"
};
static_assert(sizeof(ImageEncoderEntry) == 32);

inline constexpr int kMaxImageEncoders = 7;

// Starts GDI+ on the first call (it stays started) and fills the table with the PNG and
// JPEG encoders in the order GDI+ lists them; the number of rows filled.
int FindImageEncoders(ImageEncoderEntry* table);
// The DIB (header with its colour table, and its pixels) saved with the encoder's
// default quality.
bool SaveImageWithEncoder(const char* path, const GUID& encoder, const BITMAPINFO* info,
                          const void* bits);
