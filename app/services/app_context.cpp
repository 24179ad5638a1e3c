/*
 * Builds up and tears down the shared state behind AppContext, and gives the rest of the program
 * free functions that read it. Init derives the folders first, because the palette scans and the
 * language listing read from them, then starts the post ring that PostDeferred feeds. Shutdown
 * undoes the parts that need releasing, and the initialised flag makes a repeated call of either
 * one do nothing. Time listeners add themselves to a list in the context, and a changed setting
 * walks that list.
 */
#include "services/app_context.h"

#include <shlobj.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/memory.h"
#include "services/translation.h"

// Lower priorities are constructed first and destroyed last, so the context exists before static
// objects of default priority and outlives them. A static time listener in another file can
// therefore register and unregister itself.
CtbAppContext AppContext __attribute__((init_priority(500)));

namespace {

TmyString WithBackslash(const char* folder) {
  TmyString s(folder);
  // The empty test has to come first, since Length() - 1 would index outside an empty string.
  if (s.IsEmpty() || s.c_str()[s.Length() - 1] != '\\') s = s.Concat("\\");
  return s;
}

TmyString SpecialFolder(int csidl) {
  char path[MAX_PATH] = {};
  // The create flag makes the shell create a folder that does not exist yet; any result but S_OK
  // gives an empty path.
  if (SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    path[0] = 0;
  return TmyString(path);
}

}  // namespace

TTimeFormatChangeCallback::TTimeFormatChangeCallback() { AppContext.time_listeners.push_back(this); }

TTimeFormatChangeCallback::~TTimeFormatChangeCallback() {
  auto& list = AppContext.time_listeners;
  // An object no longer in the list is tolerated, and the others keep their order.
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

CtbAppContext::~CtbAppContext() { Shutdown(); }

// Converts milliseconds to blocks of 50 ms, rounded to the nearest: 160 and 400 give 185 / 50 = 3
// and 425 / 50 = 8. The maximum is held to 1 to 40 blocks, and a prebuffer above it drops to one
// block less: 1000 and 400 give 20 and 8, so the prebuffer becomes 7.
void DeriveAudioBlockCounts(uint32_t minimum_ms, uint32_t maximum_ms, uint32_t* prebuffer,
                            uint32_t* max_queued) {
  uint32_t pre = (minimum_ms + 25) / 50;
  uint32_t most = (maximum_ms + 25) / 50;
  most = std::clamp(most, 1u, 40u);
  if (most < pre) pre = most - 1;
  *prebuffer = pre;
  *max_queued = most;
}

void CtbAppContext::Init() {
  if (initialised) return;
  open_audio_on_configuration = true;
  service_menu_shown = false;
  shortcuts_enabled = 1;

  pictures_folder = WithBackslash(SpecialFolder(CSIDL_MYPICTURES).c_str());
  TmyString documents = WithBackslash(SpecialFolder(CSIDL_PERSONAL).c_str());
  TmyString corvalen = documents.Concat("Corvalen");
  // CreateDirectoryA makes one level only, so the parent comes before the child. The result is
  // ignored because the folder normally exists already.
  CreateDirectoryA(corvalen.c_str(), nullptr);
  TmyString halvex = corvalen.Concat("\\Halvex");
  CreateDirectoryA(halvex.c_str(), nullptr);
  data_folder = halvex.Concat("\\");

  // The folder of the program file itself: argument 0 may come without one.
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  char* slash = strrchr(module, '\\');
  // Cutting at the last backslash removes the file name and the separator, which is why the "Defs"
  // path below begins with its own.
  if (slash != nullptr) *slash = 0;
  program_folder = TmyString(module);
  defs_folder = program_folder.Concat("\\Defs\\");
  defs_texts_folder = defs_folder;
  builtin_scheme_folder = defs_folder;
  user_palette_folder = data_folder.Concat("Palettes\\");
  user_scheme_folder = data_folder.Concat("ColorSchemes\\");
  memset(image_folder, 0, sizeof(image_folder));
  // Copies at most 260 characters into the zeroed 261, so the last byte stays a terminator.
  strncpy(image_folder, pictures_folder.c_str(), sizeof(image_folder) - 1);

  uint32_t grey[256];
  for (uint32_t i = 0; i < 256; ++i) grey[i] = RGB(i, i, i);
  // The built-in grey ramp goes in before the folder scans, so the list has a "Gray" entry without
  // any palette file.
  AddPaletteFromColours(&palettes, "Gray", grey);
  ScanPaletteFolder(&palettes, user_palette_folder.c_str());
  ScanPaletteFolder(&palettes, defs_folder.c_str());
  SortPalettes(&palettes);
  // Looked up only after sorting, because default_palette is a position in the list and sorting
  // moves the entries.
  default_palette = FindPalette(palettes, "Gray");

  ui_font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, "Arial");
  // These are shared system cursors, so Shutdown has nothing to destroy for them.
  arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
  vsize_cursor = LoadCursorA(nullptr, IDC_SIZENS);
  hsize_cursor = LoadCursorA(nullptr, IDC_SIZEWE);

  post_ring.Start();

  ReadVersion();

  std::vector<std::string> languages;
  ListLanguagesIn(defs_texts_folder.c_str(), &languages);
  more_than_one_language = languages.size() >= 2;
  // Set last: until here Shutdown returns at once.
  initialised = true;
}

void CtbAppContext::ReadVersion() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  ReadFileVersion(path, version, &legal_notice);
}

void ReadFileVersion(const wchar_t* path, uint32_t* version, TmyString* legal_notice) {
  // The defaults are stored first, so each early return below leaves usable values.
  version[0] = 0, version[1] = 1, version[2] = 1, version[3] = 1;
  *legal_notice = TmyString(kBuiltInLegalNotice);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      fixed != nullptr && length >= sizeof(VS_FIXEDFILEINFO)) {
    // Each 32-bit half packs two words, high word first: 0x00020005 in the upper half gives major
    // 2, minor 5.
    version[0] = HIWORD(fixed->dwFileVersionMS);
    version[1] = LOWORD(fixed->dwFileVersionMS);
    version[2] = HIWORD(fixed->dwFileVersionLS);
    version[3] = LOWORD(fixed->dwFileVersionLS);
  }
  struct Translation {
    WORD language, code_page;
  };
  // This pointer, like the others VerQueryValueW fills in, points into block, so it is valid only
  // while block lives.
  Translation* pairs = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs),
                      &length))
    return;
  for (UINT i = 0; pairs != nullptr && i < length / sizeof(Translation); ++i) {
    wchar_t key[64];
    // The string table is named by language and code page as eight hex digits: 0x0409 with 0x04b0
    // looks under "040904b0". The first pair that has a notice wins.
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\LegalCopyright", pairs[i].language,
             pairs[i].code_page);
    wchar_t* text = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &chars) || text == nullptr)
      continue;
    char ansi[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof(ansi) - 1, nullptr, nullptr);
    size_t n = strlen(ansi);
    // The length test keeps a notice that is only "." from becoming empty.
    if (n > 1 && ansi[n - 1] == '.') ansi[n - 1] = 0;
    *legal_notice = TmyString(ansi);
    return;
  }
}

void CtbAppContext::Shutdown() {
  if (!initialised) return;
  ClearPalettes(&palettes);
  default_palette = -1;
  if (ui_font != nullptr) DeleteObject(ui_font);
  ui_font = nullptr;
  if (memory != nullptr) {
    memory->Release();
    memory = nullptr;
  }
  post_ring.Stop();
  initialised = false;
}

void CtbAppContext::NotifyTimeListeners() {
  // A copy: a listener may come or go while it is told.
  std::vector<TTimeFormatChangeCallback*> listeners = time_listeners;
  for (TTimeFormatChangeCallback* l : listeners) l->OnTimeFormatChanged();
}

void CtbAppContext::SetUtc(bool value) {
  if (utc == value) return;
  // Stored before the listeners are told, so one that reads the context sees the new value.
  utc = value;
  NotifyTimeListeners();
}

void CtbAppContext::SetTimeFormat(uint32_t format) {
  if (time_format == format) return;
  time_format = format;
  NotifyTimeListeners();
}

bool PostDeferred(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return AppContext.post_ring.Post(window, message, wparam, lparam);
}

// Format 0 follows the user's locale, 1 is the 12-hour clock with its day-half marker and 2 the
// 24-hour clock: 15:04:05 gives 03:04:05 with the marker, or 15:04:05. The buffer must hold 32
// characters, in FormatTimeW 64.
int FormatTimeA(char* out32, const SYSTEMTIME& time) {
  switch (AppContext.time_format) {
    case 0: return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, out32, 32);
    case 1: return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, "hh':'mm':'ss tt", out32, 32);
    case 2: return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, "HH':'mm':'ss", out32, 32);
    default: return 0;
  }
}

int FormatTimeW(wchar_t* out64, const SYSTEMTIME& time) {
  switch (AppContext.time_format) {
    case 0: return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, out64, 64);
    case 1: return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, L"hh':'mm':'ss tt", out64, 64);
    case 2: return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, L"HH':'mm':'ss", out64, 64);
    default: return 0;
  }
}
