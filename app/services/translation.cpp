/*
 * Fills a table of numbered texts from a language file and hands them out in place of the English
 * ones. Loading converts the file from UTF-16 to the ANSI code page, cuts it into lines and lets
 * the line parser store each text. A lookup compares the printf conversions of both texts once and
 * remembers the verdict for that slot. The table has no lock: loading and clearing free texts, so
 * they must not run while another thread looks texts up or still uses a returned pointer. The
 * chosen language is kept in the registry.
 */
#include "services/translation.h"

#include "services/app_context.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>

// Each text comes from _strdup and belongs to the table, which releases it with free.
char* TranslationTable[kTranslationSlots] = {};

namespace {

// Per slot: 0 not checked yet, 1 the translation's conversions match, 2 they do not.
std::atomic<uint8_t> slot_checked[kTranslationSlots];

// 100 MiB, which also keeps the size well inside a DWORD.
constexpr uint64_t kMaxLanguageFile = 104857600;

// The next conversion of a printf format from p on: its length modifiers, conversion
// letter and star count, or false at the end of the text.
bool NextConversion(const char** p, std::string* out) {
  const char* s = *p;
  for (;;) {
    s = strchr(s, '%');
    if (s == nullptr) {
      *p = nullptr;
      return false;
    }
    if (s[1] == '%') {
      s += 2;
      continue;
    }
    break;
  }
  ++s;
  // Flags, widths and precisions are skipped because they do not change which arguments are read;
  // a star does and is kept. "%-5.2f" gives "f" and "%*.*lf" gives "**lf".
  out->clear();
  while (*s != 0 && strchr("-+ #0", *s) != nullptr) ++s;
  auto skip_number = [&] {
    while (*s == '*' || (*s >= '0' && *s <= '9')) {
      if (*s == '*') *out += '*';
      ++s;
    }
  };
  skip_number();
  if (*s == '.') {
    ++s;
    skip_number();
  }
  while (*s != 0 && strchr("hlLqjztI0123456789", *s) != nullptr) *out += *s++;
  if (*s != 0) *out += *s++;
  else *out += '?';  // an unfinished conversion
  *p = s;
  return true;
}

// A separator or colon could lead the joined path out of the folder, so such names are refused, as
// are null, empty names and names that begin with a dot.
bool SafeName(const char* name) {
  if (name == nullptr || name[0] == 0 || name[0] == '.') return false;
  return strpbrk(name, "\\/:*?\"<>|") == nullptr;
}

// The parts are joined as they are, so `folder` must end with its separator.
HANDLE OpenLanguageFile(const char* folder, const char* name, const char* extension) {
  std::string path = std::string(folder) + "Language-" + name + extension;
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool SameConversions(const char* a, const char* b) {
  std::string ca, cb;
  for (;;) {
    bool more_a = a != nullptr && NextConversion(&a, &ca);
    bool more_b = b != nullptr && NextConversion(&b, &cb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    // %n is refused even when both texts have it, because it writes through its argument. `ca` is
    // never empty here: even an unfinished conversion yields "?".
    if (ca != cb || ca.back() == 'n') return false;
  }
}

const char* LoadedText(uint32_t number) {
  return number < kTranslationSlots ? TranslationTable[number] : nullptr;
}

const char* TranslatedText(uint32_t number, const char* english) {
  if (number >= kTranslationSlots) return english;
  const char* text = TranslationTable[number];
  if (text == nullptr) return english;
  // Relaxed order is enough, as threads that race here work out the same verdict. It is kept per
  // number, so a number must always come with the same English conversions.
  uint8_t state = slot_checked[number].load(std::memory_order_relaxed);
  if (state == 0) {
    state = SameConversions(text, english) ? 1 : 2;
    slot_checked[number].store(state, std::memory_order_relaxed);
  }
  return state == 1 ? text : english;
}

void ClearTranslationTable() {
  for (uint32_t i = 0; i < kTranslationSlots; ++i) {
    free(TranslationTable[i]);
    TranslationTable[i] = nullptr;
    slot_checked[i].store(0, std::memory_order_relaxed);
  }
}

void ParseLanguageLine(char* line, uint32_t length) {
  char* end = line + length;
  // The casts to unsigned char below keep ANSI characters above 127 from comparing as negative and
  // being skipped as blanks.
  char* p = line;
  while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
  char* equals = static_cast<char*>(memchr(p, '=', size_t(end - p)));
  if (equals == nullptr) return;
  char* number_end = equals;
  while (number_end > p && static_cast<unsigned char>(number_end[-1]) <= 32) --number_end;
  if (number_end == p) return;
  uint32_t number = 0;
  for (char* d = p; d < number_end; ++d) {
    if (*d < '0' || *d > '9') return;
    number = number * 10 + uint32_t(*d - '0');
    // Leaving as soon as the limit is reached keeps a long run of digits from overflowing.
    if (number >= kTranslationSlots) return;
  }
  if (number >= kTranslationSlots) return;
  // A later line for the same number replaces the earlier text, and the old verdict must go with
  // it.
  free(TranslationTable[number]);
  TranslationTable[number] = nullptr;
  slot_checked[number].store(0, std::memory_order_relaxed);
  // "[CRLF]" in any letter case stands for a line feed.
  std::string text;
  const char* t = equals + 1;
  while (t < end) {
    if (end - t >= 6 && _strnicmp(t, "[CRLF]", 6) == 0) {
      text += '\n';
      t += 6;
    } else {
      text += *t++;
    }
  }
  TranslationTable[number] = _strdup(text.c_str());
}

void LoadLanguageFileFrom(const char* defs_folder, const char* name) {
  if (defs_folder == nullptr || !SafeName(name)) return;
  HANDLE file = OpenLanguageFile(defs_folder, name, ".lng");
  if (file == INVALID_HANDLE_VALUE) file = OpenLanguageFile(defs_folder, name, ".txt");
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || uint64_t(size.QuadPart) > kMaxLanguageFile ||
      size.QuadPart < 4) {
    CloseHandle(file);
    return;
  }
  // An odd last byte is half a character: 7 bytes are read as 6, which is 3 characters.
  DWORD bytes = DWORD(size.QuadPart) & ~1u;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[bytes / 2 + 1]);
  DWORD got = 0;
  bool read = wide != nullptr && ReadFile(file, wide.get(), bytes, &got, nullptr) && got == bytes;
  CloseHandle(file);
  if (!read) return;
  // The conversion below is called with length -1 and relies on this zero to find the end.
  wide[bytes / 2] = 0;
  const wchar_t* text = wide.get();
  if (text[0] == 0xFEFF) ++text;
  int ansi_size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (ansi_size <= 1) return;
  std::unique_ptr<char[]> ansi(new (std::nothrow) char[size_t(ansi_size)]);
  if (ansi == nullptr) return;
  WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.get(), ansi_size, nullptr, nullptr);
  char* line = ansi.get();
  char* stop = line + strlen(line);
  // The last line may end at `stop` without a line break; `line` then becomes stop + 1, and the
  // test with < ends the loop. The empty piece between CR and LF is skipped.
  while (line < stop) {
    char* end = line;
    while (end < stop && *end != '\r' && *end != '\n') ++end;
    if (end > line) {
      *end = 0;
      ParseLanguageLine(line, uint32_t(end - line));
    }
    line = end + 1;
  }
}

namespace {
const wchar_t kHalvexKey[] = L"Software\\Corvalen\\Halvex";
}

std::string ReadLanguageSetting() {
  HKEY key = nullptr;
  std::string name = "English";
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kHalvexKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return name;
  wchar_t value[1024];
  // One element is held back for the zero written below, since a registry string may be stored
  // without one.
  DWORD type = 0, size = sizeof(value) - sizeof(wchar_t);
  if (RegQueryValueExW(key, L"Language", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    value[size / sizeof(wchar_t)] = 0;
    char ansi[1024];
    int n = WideCharToMultiByte(CP_ACP, 0, value, -1, ansi, sizeof(ansi), nullptr, nullptr);
    if (n > 0) {
      ansi[sizeof(ansi) - 1] = 0;
      name = ansi;
    }
  }
  RegCloseKey(key);
  return name;
}

long WriteLanguageSetting(const char* name) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, kHalvexKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  wchar_t wide[1024];
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 1024);
  // A name that cannot be converted or does not fit the buffer is stored as an empty string. `n`
  // includes the terminator, which belongs to the stored size.
  if (n <= 0) wide[0] = 0, n = 1;
  result = RegSetValueExW(key, L"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide),
                          DWORD(n) * sizeof(wchar_t));
  RegCloseKey(key);
  return result;
}

void ListLanguagesIn(const char* defs_folder, std::vector<std::string>* out) {
  out->clear();
  out->push_back("English");
  std::string pattern = std::string(defs_folder) + "Language-*.*";
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    size_t length = strlen(entry.cFileName);
    // "Language-" takes 9 characters and ".lng" 4, so a file name needs more than 13:
    // "Language-X.lng" has 14 and leaves "X".
    if (length <= 13) continue;
    const char* extension = entry.cFileName + length - 3;
    if (_stricmp(extension, "lng") != 0 && _stricmp(extension, "txt") != 0) continue;
    std::string name(entry.cFileName + 9, length - 13);
    // English is in the list from the start and keeps its sorted place as other names are inserted
    // around it.
    if (_stricmp(name.c_str(), "English") == 0) continue;
    auto it = out->begin();
    while (it != out->end() && _stricmp(it->c_str(), name.c_str()) < 0) ++it;
    out->insert(it, name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

void ListLanguages(std::vector<std::string>* out) {
  ListLanguagesIn(AppContext.defs_texts_folder.c_str(), out);
}

void LoadLanguageFile(const char* name) { LoadLanguageFileFrom(AppContext.defs_texts_folder.c_str(), name); }
