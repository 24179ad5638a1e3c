#include "services/ini_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "services/safe_file.h"

namespace {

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

TIniSection::~TIniSection() { Clear(); }

void TIniSection::Clear() {
  for (TIniKey* key : keys) delete key;
  keys.clear();
}

TIniKey* TIniSection::FindKey(const char* key_name) const {
  for (TIniKey* key : keys)
    if (_stricmp(key->name.c_str(), key_name) == 0) return key;
  return nullptr;
}

TIniKey* TIniSection::AddKey(const char* key_name) {
  TIniKey* key = FindKey(key_name);
  if (key == nullptr) {
    key = new TIniKey{key_name, std::string()};
    keys.push_back(key);
  }
  return key;
}

TIniFile::~TIniFile() { Clear(); }

void TIniFile::Clear() {
  for (TIniSection* section : sections) delete section;
  sections.clear();
  global.Clear();
}

TIniSection* TIniFile::FindSection(const char* name) const {
  for (TIniSection* section : sections)
    if (_stricmp(section->name.c_str(), name) == 0) return section;
  return nullptr;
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
      if (*p == 0) {
        current = &global;
        continue;
      }
      const char* end = p;
      while (*end != 0 && *end != ']' && *end != '\r' && *end != '\n') ++end;
      std::string name(p, TrimmedLength(p, end));
      TIniSection* found = FindSection(name.c_str());
      if (found == nullptr) {
        found = new TIniSection(std::move(name));
        sections.push_back(found);
      }
      current = found;
      continue;
    }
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
  if (section != nullptr) {
    target = FindSection(section);
    if (target == nullptr) {
      target = new TIniSection(section);
      sections.push_back(target);
    }
  }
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
  if (end == nullptr || *end != 0) return fallback;
  return uint32_t(value);
}

std::string TrimText(const char* text) {
  const char* begin = SkipBlanks(text);
  const char* end = begin + strlen(begin);
  while (end > begin && static_cast<unsigned char>(end[-1]) < 32) --end;
  return std::string(begin, size_t(end - begin));
}
