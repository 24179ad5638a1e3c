// The exclusion file as this test suite reads it, written out from the file's layout
// independently of the product's records: a 16-byte header, then 145-byte records.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace rcv_test {

struct ExclusionFileRecord {
  uint8_t enabled;
  uint64_t from, to;
  std::wstring description;
};

struct ExclusionFile {
  bool ok = false;
  uint32_t magic = 0, version = 0, enabled = 0, count = 0;
  std::vector<ExclusionFileRecord> records;
  size_t trailing = 0;  // bytes after the last whole record
};

inline uint32_t LittleU32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

inline ExclusionFile ParseExclusionFile(const std::vector<uint8_t>& b) {
  ExclusionFile f;
  if (b.size() < 16) return f;
  f.ok = true;
  f.magic = LittleU32(&b[0]);
  f.version = LittleU32(&b[4]);
  f.enabled = LittleU32(&b[8]);
  f.count = LittleU32(&b[12]);
  size_t at = 16;
  for (; at + 145 <= b.size(); at += 145) {
    ExclusionFileRecord r;
    r.enabled = b[at];
    r.from = LittleU32(&b[at + 1]) | uint64_t(LittleU32(&b[at + 5])) << 32;
    r.to = LittleU32(&b[at + 9]) | uint64_t(LittleU32(&b[at + 13])) << 32;
    for (size_t c = 0; c < 64; ++c) {
      const wchar_t ch = wchar_t(b[at + 17 + 2 * c] | b[at + 18 + 2 * c] << 8);
      if (!ch) break;
      r.description.push_back(ch);
    }
    f.records.push_back(r);
  }
  f.trailing = b.size() - at;
  return f;
}

inline ExclusionFile ReadExclusionFile(const std::string& path) {
  return ParseExclusionFile(ReadFileBytes(path));
}

}  // namespace rcv_test
