// Scheme files "*.nvkcsc": one scheme per INI-style file, named after the scheme. The word
// table gives the sections and keys in the order they are written and read.
#include <windows.h>
#include <commdlg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "controls/ctb_color_scheme_files.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_frame_window.h"
#include "services/ini_file.h"
#include "services/translation.h"

namespace {

// The file's name without folder and without its last extension.
void NameFromPath(const char* path, char* name) {
  char full[MAX_PATH];
  char* file_part = nullptr;
  // Returns the length on success, 0 on failure and the needed size when the buffer is too small,
  // so only a result between 1 and MAX_PATH - 1 means that full is filled.
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, &file_part);
  const char* file = nullptr;
  if (n > 0 && n < MAX_PATH) {
    file = file_part ? file_part : full + n;  // a path ending in a separator names nothing
  } else {
    // Too long for the path limit: the name is still taken from the text.
    file = path;
    for (const char* p = path; *p; ++p)
      if (*p == '\\' || *p == '/') file = p + 1;
  }
  std::string base(file);
  // Only the last extension goes: "my.dark.nvkcsc" gives "my.dark". A name without a dot stays
  // whole.
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  strncpy(name, base.c_str(), kSchemeNameSize - 1);
  // strncpy writes no terminator when the name fills the space, so names over 259 characters are
  // cut and closed here.
  name[kSchemeNameSize - 1] = 0;
}


BOOL WINAPI RealGetSaveFileName(OPENFILENAMEA* ofn) { return GetSaveFileNameA(ofn); }
BOOL WINAPI RealGetOpenFileName(OPENFILENAMEA* ofn) { return GetOpenFileNameA(ofn); }

// The dialogs are called through these pointers so that SetSchemeFileDialogs can replace them;
// passing null there brings the system dialog back.
SchemeFileDialog save_dialog = RealGetSaveFileName;
SchemeFileDialog open_dialog = RealGetOpenFileName;

// The filter is a list of text and pattern pairs that must end in two zero bytes; the literal's
// own terminator is the second.
const char kFilter[] = "Color scheme files (*.nvkcsc)\0*.nvkcsc\0";

// The folder part of a chosen path, ending with a separator.
void RememberFolder(const char* path, char* folder) {
  const char* end = strrchr(path, '\\');
  if (!end) return;
  // Counts the separator too: "C:\Schemes\a.nvkcsc" gives 11 characters, "C:\Schemes\". A folder
  // that would not fit in MAX_PATH leaves the remembered one as it was.
  const size_t n = size_t(end - path) + 1;
  if (n >= MAX_PATH) return;
  memcpy(folder, path, n);
  folder[n] = 0;
}

// path must hold MAX_PATH characters and start as an empty string, or its content is taken as the
// suggested file name. folder may be null; otherwise it gives the starting folder and is updated
// only after a successful choice.
bool RunDialog(SchemeFileDialog dialog, HWND owner, const char* title, DWORD flags,
               char* folder, char* path) {
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder && folder[0] ? folder : nullptr;
  ofn.lpstrTitle = title;
  ofn.Flags = flags | OFN_NOCHANGEDIR | OFN_ENABLESIZING | OFN_EXPLORER;
  // A name typed without extension still gets one, or the scheme would never be listed.
  ofn.lpstrDefExt = "nvkcsc";
  CtbModalScope* scope = CtbModalScope::Begin(owner);
  const BOOL ok = dialog(&ofn);
  CtbModalScope::End(scope);
  if (!ok) return false;
  if (folder) RememberFolder(path, folder);
  return true;
}

}  // namespace

void SetSchemeFileDialogs(SchemeFileDialog save, SchemeFileDialog open) {
  save_dialog = save ? save : RealGetSaveFileName;
  open_dialog = open ? open : RealGetOpenFileName;
}

void CtbColorSchemeManager::LoadScheme(CtbColorScheme* scheme, const char* path) {
  NameFromPath(path, scheme->name);
  TIniFile doc;
  doc.Load(path);
  // Defaults come before the keys, because each word's present value is handed to GetColor as the
  // fallback.
  SetDefaultColors(scheme->values);
  const SchemeWordTable table = SchemeWords();
  for (int i = 0; i < table.count; ++i) {
    const SchemeWordSpec& s = table.entries[i];
    uint32_t& word = scheme->values[s.word];
    if (s.key)
      word = doc.GetColor(kSchemeSectionNames[s.section], s.key, word);
    else if (s.flags & kSpecResetOnRead)
      word = s.default_value;
  }
  doc.Clear();
}

bool CtbColorSchemeManager::SaveScheme(const CtbColorScheme* scheme, const char* path) {
  TIniFile doc;
  const SchemeWordTable table = SchemeWords();
  char text[16];
  for (int i = 0; i < table.count; ++i) {
    const SchemeWordSpec& s = table.entries[i];
    // Words without a key never reach the file.
    if (!s.key) continue;
    // Same digit order as in memory, so 0x0000FF, pure red, is written as #0000FF.
    snprintf(text, sizeof(text), "#%06X", unsigned(scheme->values[s.word]));
    doc.GetKey(kSchemeSectionNames[s.section], s.key)->value = text;
  }
  const bool written = doc.Save(path);
  doc.Clear();
  return written;
}

// folder must end with a separator, since the pattern and the file names are appended directly.
// Found schemes are added to the list without clearing it.
void CtbColorSchemeManager::LoadSchemeFolder(const char* folder, uint8_t location) {
  if (!folder) return;
  const std::string base(folder);
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((base + "*.nvkcsc").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do loop, continue goes to the condition, so the search still moves on to the next
    // entry.
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    auto* scheme = new CtbColorScheme;
    // Zeroed first because SetDefaultColors leaves words without a default alone, and they would
    // hold garbage.
    memset(scheme, 0, sizeof(*scheme));
    LoadScheme(scheme, (base + entry.cFileName).c_str());
    scheme->location = location;
    schemes.push_back(scheme);
    if (location == 0) ++user_count;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

// Keeps one record for opened files, apart from the schemes list. Opening another file overwrites
// it in place, so current stays valid.
void CtbColorSchemeManager::OpenSchemeFile(const char* path) {
  if (!file_scheme) {
    file_scheme = new CtbColorScheme;
    memset(file_scheme, 0, sizeof(*file_scheme));
  }
  LoadScheme(file_scheme, path);
  file_scheme->location = 0;
  current = file_scheme;
  ApplyToAll();
}

// False means either that no file was chosen or that writing failed; only the second shows a
// message.
bool SaveColorSchemeCommand(HWND owner, char* folder) {
  char path[MAX_PATH] = "";
  if (!RunDialog(save_dialog, owner, "Save Color Scheme", OFN_OVERWRITEPROMPT, folder, path))
    return false;
  CtbColorSchemeManager& m = ColorSchemeManager();
  if (m.SaveScheme(m.current, path)) return true;
  ShowMessageBox(owner, TranslatedText(138, "Failed to write file."), TranslatedText(6, "Error"),
                 MB_OK | MB_ICONERROR);
  return false;
}

bool LoadColorSchemeCommand(HWND owner, char* folder) {
  char path[MAX_PATH] = "";
  if (!RunDialog(open_dialog, owner, "Load Color Scheme", OFN_FILEMUSTEXIST, folder, path))
    return false;
  ColorSchemeManager().OpenSchemeFile(path);
  return true;
}
