/*
 * Lists the PNG and JPEG encoders GDI+ offers and saves device-independent bitmaps through a
 * chosen one. FindImageEncoders also starts GDI+, so it has to succeed before SaveImageWithEncoder
 * is used; the encoder id in a table row is what that function takes.
 */
#include "services/image_export.h"

#include <objidl.h>
#include <gdiplus.h>
#include <string.h>

#include <memory>

namespace {

// Set only on a successful start, so a failed one is tried again at the next FindImageEncoders
// call.
bool gdiplus_started = false;
ULONG_PTR gdiplus_token = 0;

// The published format ids of PNG and JPEG.
const GUID kFormatPng = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kFormatJpeg = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

}  // namespace

int FindImageEncoders(ImageEncoderEntry* table) {
  if (!gdiplus_started) {
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    // With the background thread left on, GdiplusStartup accepts null for its output structure.
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    if (Gdiplus::GdiplusStartup(&gdiplus_token, &input, nullptr) == Gdiplus::Ok)
      gdiplus_started = true;
  }
  UINT count = 0, size = 0;
  if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
    return 0;
  // Allocated by the reported size in bytes, not by count, because the strings the entries point
  // to lie in the same block.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (buffer == nullptr) return 0;
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
  if (Gdiplus::DllExports::GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) return 0;
  int rows = 0;
  for (UINT i = 0; i < count && rows < kMaxImageEncoders; ++i) {
    const char* name = nullptr;
    const char* extension = nullptr;
    if (IsEqualGUID(codecs[i].FormatID, kFormatPng)) name = "PNG", extension = ".png";
    else if (IsEqualGUID(codecs[i].FormatID, kFormatJpeg)) name = "JPEG", extension = ".jpeg";
    else continue;
    ImageEncoderEntry& row = table[rows++];
    memset(&row, 0, sizeof(row));
    // The class id selects the encoder when saving; the format id serves only to recognise it.
    row.encoder = codecs[i].Clsid;
    strcpy(row.name, name);
    strcpy(row.extension, extension);
  }
  return rows;
}

bool SaveImageWithEncoder(const char* path, const GUID& encoder, const BITMAPINFO* info,
                          const void* bits) {
  if (path == nullptr || info == nullptr || bits == nullptr) return false;
  wchar_t wide_path[520];
  // The 520 characters include the terminator; a path that does not fit fails the conversion, and
  // nothing is saved.
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide_path, 520) <= 0) return false;
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromGdiDib(info, const_cast<void*>(bits), &bitmap) !=
          Gdiplus::Ok ||
      bitmap == nullptr)
    return false;
  Gdiplus::Status status =
      Gdiplus::DllExports::GdipSaveImageToFile(bitmap, wide_path, &encoder, nullptr);
  // Disposed before the status is examined, so a failed save releases the bitmap too.
  Gdiplus::DllExports::GdipDisposeImage(bitmap);
  return status == Gdiplus::Ok;
}
