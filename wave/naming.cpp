/*
 * Takes recording file names apart and builds them again, so that the sequence, part, frequency
 * and local time can travel in the name itself. Splitting and formatting mirror each other: the
 * numbers one strips from the end of a stem, the other appends in the same layout. Composing a
 * stem relies on the two finders, whose offset and length tell it which text to replace or drop.
 * No state is kept between calls.
 */
#include "naming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mlv {

// The explicit length keeps the terminator out of the count, so the first call yields exactly the
// size to allocate. A failed conversion gives an empty string.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), w.data(), n);
  return w;
}

static bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Makes the path absolute, then peels the name from the right: extension, part, sequence. With
// take-$002-^015.wav the extension is .wav, part is 15, sequence is 2 and the stem is the folder
// plus take. On failure out is left untouched.
bool SplitRecordingName(const wchar_t* path, RecordingName* out) {
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (n == 0) return false;
  // A result this large is the buffer size needed, not a failure that sets an error code, so one
  // is set here for the caller.
  if (n >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::wstring s(full);
  size_t name_at = 0;
  for (size_t i = s.size(); i-- > 0;)
    if (is_sep(s[i])) { name_at = i + 1; break; }
  std::wstring folder = s.substr(0, name_at), name = s.substr(name_at);
  out->extension.clear();
  size_t dot = name.rfind(L'.');
  // A dot in first position belongs to the name, so .wav alone has no extension.
  if (dot != std::wstring::npos && dot != 0) {
    out->extension = name.substr(dot);
    name.resize(dot);
  }
  auto take_suffix = [&](wchar_t mark, int32_t* number) {
    *number = -1;
    if (name.size() <= 2) return;
    size_t i = name.size();
    while (i > 1 && name[i - 1] >= L'0' && name[i - 1] <= L'9') --i;
    // i is the first digit; the walk stopped on name[i - 1].
    if (i >= 2 && name[i - 1] == mark && name[i - 2] == L'-') {
      long long v = 0;
      // Clamping after each digit keeps v small enough for the next multiplication and for the
      // int32_t cast.
      for (size_t k = i; k < name.size(); ++k) v = v * 10 + (name[k] - L'0'), v = v > 0x7FFFFFFF ? 0x7FFFFFFF : v;
      *number = int32_t(v);
      name.resize(i - 2);
    }
  };
  // Part must go first: it stands last in the name and would hide the sequence suffix from a scan
  // that starts at the end.
  take_suffix(L'^', &out->part);
  take_suffix(L'$', &out->sequence);
  out->stem = folder + name;
  return true;
}

// Sequence counts from 0 but part from 1, so part 0 means none. Sequence 2 with part 15 gives
// -$002-^015; with neither, no suffix is added.
std::wstring FormatSequenceFileName(const std::wstring& stem, int32_t sequence, int32_t part,
                                    const std::wstring& extension) {
  wchar_t suffix[48] = L"";
  if (sequence < 0 && part >= 1) swprintf(suffix, 48, L"-^%03d", part);
  else if (sequence >= 0 && part < 1) swprintf(suffix, 48, L"-$%03d", sequence);
  else if (sequence >= 0 && part >= 1) swprintf(suffix, 48, L"-$%03d-^%03d", sequence, part);
  return stem + suffix + extension;
}

static const char* file_part(const char* path) {
  const char* p = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') p = c + 1;
  return p;
}

// Returns an offset into path, not into the bare name, or -1. For rec-7.1MHz it returns 4, with
// length 6 and hz 7100000. Digits must touch the unit, and only the first MHz is tried.
int FindNameFrequency(const char* path, uint64_t* hz, uint32_t* length) {
  size_t len = strlen(path);
  if (len == 0 || path[len - 1] == '\\') return -1;
  const char* name = file_part(path);
  const char* m = strstr(name, "MHz");
  if (!m) return -1;
  const char* b = m;
  while (b > name && ((b[-1] >= '0' && b[-1] <= '9') || b[-1] == '.')) --b;
  if (b == m) return -1;
  std::string number(b, size_t(m - b));
  // The cast truncates, so the small addend rescues products that land just under a whole number.
  if (hz) *hz = uint64_t(strtod(number.c_str(), nullptr) * 1000000.0 + 0.01);
  if (length) *length = uint32_t(number.size() + 3);
  return int(b - path);
}

static bool digit(char c, char hi = '9') { return c >= '0' && c <= hi; }

// Matches 17 characters such as 24-03-09_18'05'30, and returns the offset in path or -1.
int FindNameDateTime(const char* path, uint32_t* length, FILETIME* utc) {
  size_t len = strlen(path);
  if (len == 0 || path[len - 1] == '\\') return -1;
  const char* name = file_part(path);
  size_t n = strlen(name);
  for (size_t i = 0; i + 17 <= n; ++i) {
    const char* p = name + i;
    // The upper bounds limit only the leading digit of a pair, so month 19 still matches; the
    // conversion below then fails and utc becomes zero, though the offset is still returned.
    if (digit(p[0]) && digit(p[1]) && p[2] == '-' && digit(p[3], '1') && digit(p[4]) &&
        p[5] == '-' && digit(p[6], '3') && digit(p[7]) && p[8] == '_' && digit(p[9], '2') &&
        digit(p[10]) && p[11] == '\'' && digit(p[12], '5') && digit(p[13]) && p[14] == '\'' &&
        digit(p[15], '5') && digit(p[16])) {
      if (length) *length = 17;
      if (utc) {
        auto two = [&](int k) { return (p[k] - '0') * 10 + (p[k + 1] - '0'); };
        int yy = two(0);
        SYSTEMTIME local{};
        // Two-digit years cover 1990 to 2089: 89 reads as 2089, 90 as 1990.
        local.wYear = WORD(yy < 90 ? 2000 + yy : 1900 + yy);
        local.wMonth = WORD(two(3));
        local.wDay = WORD(two(6));
        local.wHour = WORD(two(9));
        local.wMinute = WORD(two(12));
        local.wSecond = WORD(two(15));
        SYSTEMTIME u;
        FILETIME f{};
        if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &u) && SystemTimeToFileTime(&u, &f))
          *utc = f;
        else
          *utc = FILETIME{};
      }
      return int(p - path);
    }
  }
  return -1;
}

// Replaces a frequency or stamp where it already stands, appends it if absent, and removes it with
// one separator when its flag is off. Text after it is kept.
std::wstring ComposeStem(const std::wstring& stemw, bool insertFrequency, uint64_t frequency,
                         bool insertTime, const SYSTEMTIME& t) {
  if (stemw.empty()) return stemw;
  std::string stem = narrow(stemw);
  if (stem.size() > MAX_PATH - 1) stem.resize(MAX_PATH - 1);
  auto ends_in = [](const std::string& s, char a, char b) {
    return !s.empty() && (s.back() == a || s.back() == b);
  };
  // Frequency text.
  uint32_t flen = 0;
  int fpos = FindNameFrequency(stem.c_str(), nullptr, &flen);
  std::string text = fpos >= 0 ? stem.substr(0, size_t(fpos)) : stem;
  if (insertFrequency) {
    char f[64];
    snprintf(f, sizeof f, "%.6f", double(int64_t(frequency)) * 0.000001);
    // The decimal point stops the zero stripping, so 14.250000 becomes 14.25 and 100.000000
    // becomes 100.
    std::string ft(f);
    while (!ft.empty() && ft.back() == '0') ft.pop_back();
    if (!ft.empty() && ft.back() == '.') ft.pop_back();
    ft += "MHz";
    if (!ends_in(text, ' ', '-')) text += '-';
    text += ft;
  } else if (fpos >= 0 && ends_in(text, ' ', '-')) {
    text.pop_back();
  }
  if (fpos >= 0) text += stem.substr(size_t(fpos) + flen);
  // Date-time stamp.
  uint32_t tlen = 0;
  // Search the rebuilt text, not stem, because the frequency step may have shifted the stamp.
  int tpos = FindNameDateTime(text.c_str(), &tlen, nullptr);
  std::string out = tpos >= 0 ? text.substr(0, size_t(tpos)) : text;
  if (insertTime) {
    char s[64];
    snprintf(s, sizeof s, "%02u-%02u-%02u_%02u'%02u'%02u",
             unsigned(t.wYear >= 2000 ? t.wYear - 2000 : t.wYear - 1900), unsigned(t.wMonth),
             unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
    if (!ends_in(out, ' ', '_')) out += '_';
    out += s;
  } else if (tpos >= 0 && ends_in(out, '_', ' ')) {
    out.pop_back();
  }
  if (tpos >= 0) out += text.substr(size_t(tpos) + tlen);
  return widen(out);
}

}  // namespace mlv
