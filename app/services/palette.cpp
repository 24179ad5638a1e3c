/*
 * Builds and manages a list of owned 256-colour palettes read from text files. A folder scan loads
 * each matching file, whose lines are parsed into colours and added under a name made unique
 * within the list. Lookup ignores case and falls back to newer names for renamed palettes. The
 * list holds raw pointers, so clearing it invalidates every palette pointer handed out before.
 */
#include "services/palette.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// One "%d" of the formatted scan, but saturating instead of overflowing: leading white
// space, an optional sign, at least one digit.
bool ReadClampedNumber(const char** p, int* value) {
  const char* s = *p;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!isdigit(static_cast<unsigned char>(*s))) return false;
  int v = 0;
  while (isdigit(static_cast<unsigned char>(*s))) {
    // Growth stops once the value reaches 1000, so it never exceeds 9999 and cannot overflow,
    // while the remaining digits are still consumed. "99999" stops at 9999 and is clamped to 255.
    if (v < 1000) v = v * 10 + (*s - '0');
    ++s;
  }
  if (negative) v = -v;
  *value = v < 0 ? 0 : v > 255 ? 255 : v;
  *p = s;
  return true;
}

}  // namespace

bool ParsePaletteLine(const char* line, COLORREF* colour) {
  int rgb[3];
  const char* p = line;
  for (int& c : rgb)
    if (!ReadClampedNumber(&p, &c)) return false;
  *colour = RGB(rgb[0], rgb[1], rgb[2]);
  return true;
}

CtbPalette* AddPaletteFromColours(CtbPaletteList* list, const char* name, const uint32_t* colours) {
  std::string candidate = name;
  // After each clash the whole list is searched again, since "name (1)" may be taken as well.
  for (int counter = 1;;) {
    bool taken = false;
    for (CtbPalette* p : *list)
      if (lstrcmpiA(p->name.c_str(), candidate.c_str()) == 0) {
        taken = true;
        break;
      }
    if (!taken) break;
    candidate = std::string(name) + " (" + std::to_string(counter++) + ")";
  }
  auto* palette = new CtbPalette;
  palette->name = TmyString(candidate.c_str());
  memcpy(palette->colours, colours, sizeof(palette->colours));
  list->push_back(palette);
  return palette;
}

CtbPalette* LoadPaletteFile(CtbPaletteList* list, const char* path) {
  // The name: the last path component without its extension, unless its only dot leads.
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  std::string name = base;
  size_t dot = name.rfind('.');
  // A name such as ".pal" is kept whole, as cutting it would leave nothing.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  FILE* file = fopen(path, "r");
  if (file == nullptr) return nullptr;
  uint32_t colours[256] = {};
  char line[10240];
  // The first line fills entry 255 and later ones go downwards. An unreadable line still uses up
  // its entry as black, a short file leaves the lower entries black, and lines after the 256th are
  // ignored.
  for (int entry = 255; entry >= 0 && fgets(line, sizeof(line), file) != nullptr; --entry) {
    COLORREF c = 0;
    colours[entry] = ParsePaletteLine(line, &c) ? c : 0;
  }
  fclose(file);
  return AddPaletteFromColours(list, name.c_str(), colours);
}

void ScanPaletteFolder(CtbPaletteList* list, const char* folder) {
  if (folder == nullptr || folder[0] == 0) return;
  std::string base = folder;
  if (base.back() != '\\') base += '\\';
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((base + "*.pal").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      LoadPaletteFile(list, (base + entry.cFileName).c_str());
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

void SortPalettes(CtbPaletteList* list) {
  CtbPaletteList& l = *list;
  for (size_t i = 0; i + 1 < l.size(); ++i)
    for (size_t j = i + 1; j < l.size(); ++j)
      if (_stricmp(l[i]->name.c_str(), l[j]->name.c_str()) > 0) std::swap(l[i], l[j]);
}

int FindPalette(const CtbPaletteList& list, const char* name) {
  int found = -1;
  // Runs to the end without stopping at a match, so the last one wins.
  for (size_t i = 0; i < list.size(); ++i)
    if (lstrcmpiA(list[i]->name.c_str(), name) == 0) found = int(i);
  if (found >= 0) return found;
  // Shipped palettes renamed to fit the lists: a choice stored under the old name keeps
  // its palette, unless a palette of that name is still there.
  static const char* const kRenamed[][2] = {{"Green Phosphor", "Phosphor"}, {"Inverted Gray", "Negative"}};
  // The recursion ends after one step, because no new name appears among the old ones.
  for (const auto& renamed : kRenamed)
    if (lstrcmpiA(name, renamed[0]) == 0) return FindPalette(list, renamed[1]);
  return -1;
}

void ClearPalettes(CtbPaletteList* list) {
  for (CtbPalette* p : *list) delete p;
  list->clear();
}
