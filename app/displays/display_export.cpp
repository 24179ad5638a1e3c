// Saving a display's picture: the Save-File dialog with BMP first and then the system's
// PNG and JPEG encoders, the BMP writer, and the GDI+ path for the others.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "controls/ctb_frame_window.h"
#include "displays/display_image.h"
#include "services/app_context.h"
#include "services/image_export.h"
#include "services/translation.h"

namespace {

// The format table of the dialog that runs now, for its hook.
ImageEncoderEntry* hook_table = nullptr;
// Valid only together with hook_table. ExportDisplayImage sets both just before the dialog and
// clears them after it, because the table lives on its stack.
int hook_count = 0;

void error_box(TmyComponent* owner, const char* text) {
  ShowMessageBoxFor(owner, text, TranslatedText(6, "Error"), MB_OK | MB_ICONERROR);
}

void system_error_box(TmyComponent* owner, TextId message, DWORD code) {
  const TmyString text = FormatSystemError(code, TranslatedText(message));
  error_box(owner, text.c_str());
}

// Keeps the default extension in step with the chosen format. An Explorer-style hook receives a
// child of the real dialog, so the message goes to the parent. The filter index counts from 1, an
// index outside the table falls back to BMP, and extension + 1 skips the dot.
UINT_PTR CALLBACK save_hook(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  if (message != WM_NOTIFY) return 0;
  const auto* notify = reinterpret_cast<const OFNOTIFYA*>(lparam);
  if (notify->hdr.code != CDN_TYPECHANGE || !hook_table) return 0;
  const int index = int(notify->lpOFN->nFilterIndex) - 1;
  const ImageEncoderEntry& e = hook_table[index >= 0 && index < hook_count ? index : 0];
  SendMessageA(GetParent(dialog), CDM_SETDEFEXT, 0, LPARAM(e.extension + 1));
  return 0;
}

bool folder_exists(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool WriteBitmapFile(DisplayImage* image, TmyComponent* owner, const char* path) {
  DIBSECTION ds = {};
  // GetObject returns the full DIBSECTION size only for a DIB section; a plain bitmap has no pixel
  // memory to write from and fails here.
  if (!image || !image->bitmap || GetObjectA(image->bitmap, sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) {
    error_box(owner, TranslatedText(600, "Not enough memory is available to complete the operation."));
    return false;
  }
  const int32_t w = ds.dsBmih.biWidth, h = ds.dsBmih.biHeight;
  const uint32_t bpp = ds.dsBmih.biBitCount;
  // BMP rows are padded to whole 32-bit words: 101 pixels at 8 bits are 808 bits, rounded up to
  // 832, so 104 bytes.
  const uint32_t stride = ((bpp * uint32_t(w) + 31) & ~31u) / 8;
  // A top-down section reports a negative height: the sizes take its magnitude.
  const uint32_t rows = uint32_t(h < 0 ? -int64_t(h) : h);
  const uint32_t c = image->colour_count;
  // 14 bytes of file header, 40 of info header and 4 per colour; 256 colours give 1078.
  const uint32_t head = 54 + 4 * c;
  // The trailing () zeroes the block, which covers the header fields and palette bytes that are
  // not set below.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[head]());
  if (!block) {
    error_box(owner, TranslatedText(600, "Not enough memory is available to complete the operation."));
    return false;
  }
  uint8_t* b = block.get();
  // memcpy is used because the fields of the file header are not aligned to their size.
  auto put16 = [&](int at, uint16_t v) { memcpy(b + at, &v, 2); };
  auto put32 = [&](int at, uint32_t v) { memcpy(b + at, &v, 4); };
  put16(0, 0x4D42);
  put32(2, head + rows * stride);
  put32(10, head);
  put32(14, 40);
  put32(18, uint32_t(w));
  // The height keeps its sign, so a top-down picture stays marked as such, while the sizes use
  // rows.
  put32(22, uint32_t(h));
  put16(26, 1);
  put16(28, uint16_t(bpp));
  put32(30, 0);
  put32(34, rows * stride);
  put32(46, c);
  put32(50, c);
  if (c) {
    if (image->colours) {
      memcpy(b + 54, image->colours, 4 * c);
    } else {
      // Without a table of its own the image takes the screen's system palette. PALETTEENTRY
      // starts with red and the file's entries with blue, hence the copy byte by byte.
      std::vector<PALETTEENTRY> system(c);
      HDC screen = GetDC(nullptr);
      GetSystemPaletteEntries(screen, 0, c, system.data());
      ReleaseDC(nullptr, screen);
      for (uint32_t i = 0; i < c; ++i) {
        b[54 + 4 * i] = system[i].peBlue;
        b[55 + 4 * i] = system[i].peGreen;
        b[56 + 4 * i] = system[i].peRed;
      }
    }
  }
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    system_error_box(owner, TextId{139, "Failed to create file."}, GetLastError());
    return false;
  }
  SetEndOfFile(file);
  // GDI batches its drawing; pending calls must reach the section before its memory is read
  // directly.
  GdiFlush();
  DWORD written = 0;
  bool ok = WriteFile(file, b, head, &written, nullptr) && written == head;
  if (ok) {
    const DWORD pixels = rows * stride;
    ok = WriteFile(file, ds.dsBm.bmBits, pixels, &written, nullptr) && written == pixels;
  }
  // Taken before CloseHandle, which could replace the error code.
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok) system_error_box(owner, TextId{138, "Failed to write file."}, error);
  return ok;
}

void ExportDisplayImage(DisplayImage* image, TmyComponent* display, const char* default_name) {
  // Entry 0 is always BMP and the system's encoders follow, so index 0 later selects the built-in
  // writer.
  ImageEncoderEntry table[1 + kMaxImageEncoders] = {};
  strcpy(table[0].name, "BMP");
  strcpy(table[0].extension, ".bmp");
  const int count = 1 + FindImageEncoders(table + 1);
  char filter[256];
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    char pair[80];
    const int a = snprintf(pair, sizeof pair, "%s files (*%s)", table[i].name, table[i].extension);
    const int b = snprintf(pair + a + 1, sizeof pair - size_t(a) - 1, "*%s", table[i].extension);
    // Counts both strings with their terminators: "BMP files (*.bmp)" is 17 characters and "*.bmp"
    // is 5, so 24 bytes.
    const size_t n = size_t(a) + 1 + size_t(b) + 1;
    // The extra byte is kept for the empty string that ends the whole filter list.
    if (at + n + 1 > sizeof filter) break;
    memcpy(filter + at, pair, n);
    at += n;
  }
  filter[at] = 0;
  char path[MAX_PATH] = {};
  const char* pictures = AppContext.pictures_folder.c_str();
  if (!AppContext.image_folder[0]) {
    snprintf(path, sizeof path, "%s", pictures);
  } else {
    snprintf(path, sizeof path, "%s", AppContext.image_folder);
    const size_t n = strlen(path);
    // The file name is appended directly to the folder, so the separator must be there first.
    if (n && path[n - 1] != '\\' && n + 1 < sizeof path) path[n] = '\\', path[n + 1] = 0;
    // A remembered folder that no longer exists gives way to the pictures folder.
    if (!folder_exists(path)) snprintf(path, sizeof path, "%s", pictures);
  }
  strncat(path, default_name ? default_name : "", sizeof path - strlen(path) - 1);
  // Stays at BMP when no extension is remembered or its encoder is not installed.
  int chosen = 0;
  for (int i = 0; i < count; ++i)
    if (AppContext.image_extension[0] && lstrcmpiA(table[i].extension, AppContext.image_extension) == 0) {
      chosen = i;
      break;
    }
  hook_table = table;
  hook_count = count;
  OPENFILENAMEA ofn = {};
  static_assert(sizeof(OPENFILENAMEA) == 88 || sizeof(void*) != 4);
  ofn.lStructSize = sizeof ofn;
  HWND owner = nullptr;
  // Climbs from the display to the first parent with a window; its root then owns the dialog, or
  // none does if no window is found.
  for (TmyControl* c = display; c && !owner; c = c->GetParent()) owner = c->Window();
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  ofn.hwndOwner = owner;
  ofn.hInstance = GetModuleHandleA(nullptr);
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = DWORD(chosen + 1);
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = TranslatedText(601, "Save File");
  // OFN_NOCHANGEDIR keeps the process's current directory, and OFN_EXPLORER is needed for the hook
  // to get CDN_TYPECHANGE.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_ENABLEHOOK | OFN_EXPLORER | OFN_ENABLESIZING;
  ofn.lpstrDefExt = table[chosen].extension + 1;
  ofn.lpfnHook = save_hook;
  CtbModalScope* scope = CtbModalScope::Begin(owner);
  const BOOL saved = GetSaveFileNameA(&ofn);
  CtbModalScope::End(scope);
  CoFreeUnusedLibraries();
  hook_table = nullptr;
  hook_count = 0;
  // Cancelling leaves the remembered folder and extension as they were.
  if (!saved) return;
  const int index = ofn.nFilterIndex >= 1 && int(ofn.nFilterIndex) - 1 < count ? int(ofn.nFilterIndex) - 1 : 0;
  // Format and folder are remembered before the file is written, so they persist even if writing
  // fails. The folder is the path cut after its last backslash.
  snprintf(AppContext.image_extension, sizeof AppContext.image_extension, "%s", table[index].extension);
  snprintf(AppContext.image_folder, sizeof AppContext.image_folder, "%s", path);
  if (char* slash = strrchr(AppContext.image_folder, '\\')) slash[1] = 0;
  if (index == 0) {
    WriteBitmapFile(image, display, path);
    return;
  }
  DIBSECTION ds = {};
  if (!image || !image->bitmap || GetObjectA(image->bitmap, sizeof ds, &ds) != sizeof ds) {
    error_box(display, TranslatedText(600, "Not enough memory is available to complete the operation."));
    return;
  }
  const uint32_t c = image->colour_count;
  std::unique_ptr<uint8_t[]> info_block(new (std::nothrow) uint8_t[40 + 4 * c]);
  if (!info_block) {
    error_box(display, TranslatedText(600, "Not enough memory is available to complete the operation."));
    return;
  }
  auto* info = reinterpret_cast<BITMAPINFO*>(info_block.get());
  info->bmiHeader = ds.dsBmih;
  // The counts come from the image, not the section, as they must match the table copied behind
  // the header.
  info->bmiHeader.biClrUsed = info->bmiHeader.biClrImportant = c;
  if (c && image->colours) memcpy(info->bmiColors, image->colours, 4 * c);
  GdiFlush();
  // GDI+ takes the 4- and 8-bit pictures with their colour tables as they are.
  if (!SaveImageWithEncoder(path, table[index].encoder, info, ds.dsBm.bmBits)) error_box(display, TranslatedText(138, "Failed to write file."));
}
