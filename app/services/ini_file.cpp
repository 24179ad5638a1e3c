/*
 * Parses an ini text into sections of keys, answers lookups by name and writes the document back.
 * Load turns lines into entries through AddSection and AddKey, which return an existing entry
 * rather than make a second one; GetKey goes the same way, while GetColor uses the Find methods. A
 * key or named section is held twice, in a vector that owns it and gives Save its order, and in a
 * hash map by folded name that serves the lookups, so both must change together.
 */
#include "services/ini_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "services/safe_file.h"

namespace {

// Code 0 is not a blank, so a loop that skips blanks stops at the end of the string.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Length of [begin, end) without its trailing blanks.
size_t TrimmedLength(const char* begin, const char* end) {
  while (end > begin && IsBlank(static_cast<unsigned char>(end[-1]))) --end;
  return size_t(end - begin);
}

}  // namespace

// As _stricmp compares in the C locale: only A to Z have another case.
std::string FoldedName(const char* name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return folded;
}

TIniSection::~TIniSection() { Clear(); }

void TIniSection::Clear() {
  for (TIniKey* key : keys) delete key;
  keys.clear();
  key_index.clear();
}

TIniKey* TIniSection::FindKey(const char* key_name) const {
  const auto found = key_index.find(FoldedName(key_name));
  return found == key_index.end() ? nullptr : found->second;
}

TIniKey* TIniSection::AddKey(const char* key_name) {
  std::string folded = FoldedName(key_name);
  const auto found = key_index.find(folded);
  // A repeated name keeps its first spelling and position; when Load meets it again, only the
  // value is replaced.
  if (found != key_index.end()) return found->second;
  // Allocated by itself, so a pointer handed out stays valid while the vector grows, until Clear
  // deletes the key.
  auto* key = new TIniKey{key_name, std::string()};
  keys.push_back(key);
  key_index.emplace(std::move(folded), key);
  return key;
}

TIniFile::~TIniFile() { Clear(); }

void TIniFile::Clear() {
  for (TIniSection* section : sections) delete section;
  sections.clear();
  section_index.clear();
  global.Clear();
}

TIniSection* TIniFile::FindSection(const char* name) const {
  const auto found = section_index.find(FoldedName(name));
  return found == section_index.end() ? nullptr : found->second;
}

TIniSection* TIniFile::AddSection(std::string name) {
  std::string folded = FoldedName(name.c_str());
  const auto found = section_index.find(folded);
  if (found != section_index.end()) return found->second;
  auto* section = new TIniSection(std::move(name));
  sections.push_back(section);
  section_index.emplace(std::move(folded), section);
  return section;
}

void TIniFile::Load(const char* path) {
  Clear();
  FILE* file = fopen(path, "rt");
  if (file == nullptr) return;
  TIniSection* current = &global;
  // 4094 characters per read: a longer line is parsed piecewise.
  char line[4096];
  while (fgets(line, 4095, file) != nullptr) {
    const char* p = SkipBlanks(line);
    if (*p == 0 || *p == '#' || *p == ';') continue;
    if (*p == '[') {
      p = SkipBlanks(p + 1);
      // A "[" followed only by blanks leads back to the keys before the first header, while "[]"
      // opens a section whose name is empty.
      if (*p == 0) {
        current = &global;
        continue;
      }
      // The name runs to the first "]" or, when that is missing, to the end of the line. Text
      // after the bracket is ignored.
      const char* end = p;
      while (*end != 0 && *end != ']' && *end != '\r' && *end != '\n') ++end;
      current = AddSection(std::string(p, TrimmedLength(p, end)));
      continue;
    }
    // The first "=" splits the line: "Name = a=b" gives the name "Name" and the value " a=b",
    // whose leading blank stays.
    const char* equals = strchr(p, '=');
    if (equals == nullptr) continue;
    std::string name(p, TrimmedLength(p, equals));
    const char* value = equals + 1;
    size_t value_length = strcspn(value, "\r\n");
    current->AddKey(name.c_str())->value.assign(value, value_length);
  }
  fclose(file);
}

bool TIniFile::Save(const char* path) const {
  // Text mode on disk: every line ends with CR LF.
  std::string text;
  auto add_key = [&text](const TIniKey* key) {
    text += key->name;
    text += '=';
    text += key->value;
    text += "\r\n";
  };
  // These keys have no header, so they must come before the first one; written later, they would
  // load into the section above them.
  if (!global.keys.empty()) {
    for (const TIniKey* key : global.keys) add_key(key);
    text += "\r\n";
  }
  for (const TIniSection* section : sections) {
    text += '[';
    text += section->name;
    text += "]\r\n";
    for (const TIniKey* key : section->keys) add_key(key);
    text += "\r\n";
  }
  TSafeFileWriter writer;
  if (!writer.Open(path)) return false;
  writer.Write(text.data(), uint32_t(text.size()));
  return writer.Commit();
}

TIniKey* TIniFile::GetKey(const char* section, const char* key) {
  TIniSection* target = &global;
  if (section != nullptr) target = AddSection(section);
  return target->AddKey(key);
}

uint32_t TIniFile::GetColor(const char* section, const char* key, uint32_t fallback) const {
  const TIniSection* target = section == nullptr ? &global : FindSection(section);
  if (target == nullptr) return fallback;
  const TIniKey* entry = target->FindKey(key);
  if (entry == nullptr) return fallback;
  std::string text = TrimText(entry->value.c_str());
  if (text.size() < 2 || text[0] != '#') return fallback;
  char* end = nullptr;
  unsigned long value = strtoul(text.c_str() + 1, &end, 16);
  // The number must reach the end of the text: "#FF8000" gives 0xFF8000, but "#12G" stops at the G
  // and yields the fallback. A trailing space does the same, since TrimText keeps it.
  if (end == nullptr || *end != 0) return fallback;
  return uint32_t(value);
}

std::string TrimText(const char* text) {
  const char* begin = SkipBlanks(text);
  const char* end = begin + strlen(begin);
  while (end > begin && static_cast<unsigned char>(end[-1]) < 32) --end;
  return std::string(begin, size_t(end - begin));
}
