// Pictures of window tests, kept as PNG files under build/screenshots/: bitmaps saved through
// GDI+, and the whole X display taken from outside by ImageMagick's import, whose pixels the
// test then reads back.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/unix_start.h"

namespace halvex_test {

// The test program's folder as Windows and as Unix path (Wine maps the Unix root to Z:).
inline std::string program_folder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\'));
}

inline std::string unix_path(const std::string& windows_path) {
  if (windows_path.size() < 2 || (windows_path[0] != 'Z' && windows_path[0] != 'z') || windows_path[1] != ':')
    return std::string();
  std::string u = windows_path.substr(2);
  for (char& c : u)
    if (c == '\\') c = '/';
  return u;
}

// build/screenshots, beside the build trees (the program runs in build/<arch>/bin).
inline std::string screenshot_folder() {
  std::string folder = program_folder();
  for (int i = 0; i < 2; ++i) folder = folder.substr(0, folder.rfind('\\'));
  folder += "\\screenshots";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

struct GdiplusStartupInput {
  UINT32 version = 1;
  void* callback = nullptr;
  BOOL suppress_thread = FALSE;
  BOOL suppress_codecs = FALSE;
};
using GdiplusStartupFn = int(WINAPI*)(ULONG_PTR*, const GdiplusStartupInput*, void*);
using CreateFromHbitmapFn = int(WINAPI*)(HBITMAP, HPALETTE, void**);
using SaveFn = int(WINAPI*)(void*, const wchar_t*, const CLSID*, const void*);
using DisposeFn = int(WINAPI*)(void*);

// Saves the bitmap selected into dc (or the given one) as PNG; false when GDI+ refuses.
inline bool SaveBitmapPng(HDC dc, int width, int height, const char* name, HBITMAP given = nullptr) {
  static HMODULE gdiplus = LoadLibraryA("gdiplus.dll");
  if (!gdiplus) return false;
  static ULONG_PTR token = 0;
  auto startup = reinterpret_cast<GdiplusStartupFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdiplusStartup")));
  auto create = reinterpret_cast<CreateFromHbitmapFn>(
      reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipCreateBitmapFromHBITMAP")));
  auto save = reinterpret_cast<SaveFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipSaveImageToFile")));
  auto dispose = reinterpret_cast<DisposeFn>(reinterpret_cast<void*>(GetProcAddress(gdiplus, "GdipDisposeImage")));
  if (!startup || !create || !save || !dispose) return false;
  if (!token) {
    GdiplusStartupInput input;
    if (startup(&token, &input, nullptr) != 0) return false;
  }
  // A copy, so the bitmap may stay selected in its DC.
  HDC copy_dc = CreateCompatibleDC(dc);
  HBITMAP copy = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ old = SelectObject(copy_dc, copy);
  if (given) {
    HDC src = CreateCompatibleDC(dc);
    HGDIOBJ o = SelectObject(src, given);
    BitBlt(copy_dc, 0, 0, width, height, src, 0, 0, SRCCOPY);
    SelectObject(src, o);
    DeleteDC(src);
  } else {
    BitBlt(copy_dc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  }
  SelectObject(copy_dc, old);
  DeleteDC(copy_dc);
  void* image = nullptr;
  bool ok = create(copy, nullptr, &image) == 0;
  if (ok) {
    static const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    const std::string path = screenshot_folder() + "\\" + name;
    std::wstring wide(path.begin(), path.end());
    ok = save(image, wide.c_str(), &png, nullptr) == 0;
    dispose(image);
  }
  DeleteObject(copy);
  return ok;
}

// The whole display as the X server shows it, taken by /usr/bin/import and kept as
// build/screenshots/<name>; its pixels come back through /usr/bin/convert.
class RootScreenshot {
 public:
  // Empty reason: taken. Otherwise why it could not be.
  std::string Take(const std::string& name) {
    const std::string folder = unix_path(screenshot_folder());
    if (folder.empty()) return "the build folder is not on Wine's Z: drive";
    const std::string png = folder + "/" + name;
    // The working files are the program's own: two programs may take a picture of one name,
    // and each prefix numbers its processes alike (the run names each program).
    char id[64] = {};
    GetEnvironmentVariableA("HALVEX_TEST_ID", id, sizeof(id));
    const std::string own = std::string(".") + id + "." + std::to_string(GetCurrentProcessId());
    const std::string raw = png + own + ".rgb";
    const std::string raw_windows = screenshot_folder() + "\\" + name + own + ".rgb";
    DeleteFileA(raw_windows.c_str());
    // Wine starts a Unix program but hands back no handle to wait on: wait for its file.
    std::string command = "Z:\\bin\\sh -c \"/usr/bin/import -window root '" + png + own + ".tmp.png' && /usr/bin/convert '" +
                          png + own + ".tmp.png' -depth 8 'rgb:" + raw + ".tmp' && mv '" + png + own +
                          ".tmp.png' '" + png + "' && mv '" + raw + ".tmp' '" + raw + "'\"";
    if (!StartUnix(command)) return "the shell could not be started";
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    const size_t want = size_t(width_) * size_t(height_) * 3;
    // ImageMagick takes seconds on a busy machine: a generous deadline, since a missing
    // picture fails the test that wanted it.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
      Sleep(20);
      {
        std::ifstream in(raw_windows, std::ios::binary);
        if (!in) continue;
        pixels_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }  // closed before the delete: Wine deletes no file that is still open
      if (pixels_.size() == want) {
        DeleteFileA(raw_windows.c_str());
        return std::string();
      }
    }
    return "import gave no picture of the display";
  }

  COLORREF Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    const size_t at = (size_t(y) * size_t(width_) + size_t(x)) * 3;
    return RGB(uint8_t(pixels_[at]), uint8_t(pixels_[at + 1]), uint8_t(pixels_[at + 2]));
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<char> pixels_;
};

}  // namespace halvex_test
