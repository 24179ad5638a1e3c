// A small document store for text files of "[section]" headers and "key=value" lines,
// held whole in memory in the order the entries were first met. Names compare without
// regard to case and keep the case of their first occurrence.
#pragma once
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

struct TIniKey {
  std::string name;
  std::string value;
};

// The name as the case-blind comparison sees it: ASCII letters folded to lower case.
std::string FoldedName(const char* name);

struct TIniSection {
  std::string name;
  std::vector<TIniKey*> keys;  // owned, in order of creation
  // The keys by folded name, so a file of many keys loads in time proportional to its size.
  std::unordered_map<std::string, TIniKey*> key_index;

  TIniSection() = default;
  explicit TIniSection(std::string n) : name(std::move(n)) {}
  ~TIniSection();
  TIniSection(const TIniSection&) = delete;
  TIniSection& operator=(const TIniSection&) = delete;

  TIniKey* FindKey(const char* key_name) const;
  TIniKey* AddKey(const char* key_name);
  void Clear();
};

class TIniFile {
 public:
  TIniFile() = default;
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  void Clear();
  // Starts from an empty document; a file that cannot be opened leaves it empty.
  void Load(const char* path);
  // The old file is replaced only once the whole document is on disk.
  bool Save(const char* path) const;
  TIniSection* FindSection(const char* name) const;
  // The section of that name, appended when there is none.
  TIniSection* AddSection(std::string name);
  // Null section: the keys before the first header. Creates what is missing.
  TIniKey* GetKey(const char* section, const char* key);
  // "#" and hexadecimal digits; the default for anything else. Creates nothing.
  uint32_t GetColor(const char* section, const char* key, uint32_t fallback) const;

  TIniSection global;
  std::vector<TIniSection*> sections;  // owned, in order of creation
  std::unordered_map<std::string, TIniSection*> section_index;  // by folded name

};

// Without leading blanks (codes 1 to 32) and trailing control characters (below 32);
// trailing spaces stay.
std::string TrimText(const char* text);
