/*
 * Turns counts into display text and fits a file name to a recording format, keeping no state
 * between calls. Free time is worked out as a count of 100-ns units and handed to the duration
 * formatter, so both share one layout. For file names, extensions are compared without case, and
 * the result depends on whether the name has none, a known one or an unknown one.
 */
#include "panels/recorder_text.h"

#include <stdio.h>
#include <string.h>

#include <cctype>

std::string FormatDuration(uint64_t count_100ns) {
  const uint64_t seconds = count_100ns / 10000000u;
  const uint64_t hours = seconds / 3600;
  const unsigned minutes = unsigned(seconds % 3600 / 60), rest = unsigned(seconds % 60);
  char text[48];
  if (hours < 100)
    snprintf(text, sizeof text, " %02u:%02u:%02u", unsigned(hours), minutes, rest);
  else if (hours < 1000)
    snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(hours), minutes, rest);
  else
    snprintf(text, sizeof text, "%llu h", static_cast<unsigned long long>(hours));
  return text;
}

std::string FormatSize(uint64_t bytes) {
  char text[48];
  // 1499 prints as "1499 B", while 1500 is divided by 1024 and prints as "1.5 kB".
  if (bytes < 1500) {
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  static const char* const units[] = {"kB", "MB", "GB", "TB"};
  double value = double(bytes) / 1024.0;
  int unit = 0;
  // The step to the next unit comes at 1000, not 1024: 1,024,000 bytes are 1000 kB and print as
  // "1.0 MB". The limit on unit keeps the index inside the table, so larger values stay in TB.
  while (value >= 1000.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatFreeTime(uint64_t free_bytes, uint32_t bytes_per_frame,
                           uint32_t frames_per_second) {
  if (bytes_per_frame == 0 || frames_per_second == 0) return std::string();
  // Whole seconds first: free bytes times 10^7 would overflow above about 1.8 TB.
  const uint64_t frames = free_bytes / bytes_per_frame;
  // The remainder is smaller than the 32-bit frame rate, so its product with 10^7 fits 64 bits.
  // 100 frames at 48 per second give 2 s plus 4 frames, 20000000 + 833333 units.
  const uint64_t count = frames / frames_per_second * 10000000u +
                         frames % frames_per_second * 10000000u / frames_per_second;
  return FormatDuration(count);
}

namespace {

bool SameText(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Null means that no format is checked and callers must not append anything.
const char* ExtensionOf(int format) {
  return format == kFileFormatWav ? ".wav" : format == kFileFormatCvw ? ".cvw" : nullptr;
}

// Control characters count as blank too. The cast keeps bytes above 0x7F from comparing as
// negative where char is signed.
bool IsBlank(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x20) return false;
  return true;
}

}  // namespace

NormalisedFileName NormaliseFileName(const std::string& name, int checked_format,
                                     bool select_by_extension) {
  NormalisedFileName result{name, kFileFormatNone};
  if (IsBlank(name)) return result;
  // The extension belongs to the last path component; a leading dot there names no
  // extension, and a dot in a folder name is none either.
  const size_t slash = name.find_last_of("\\/");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > start;
  const char* wanted = ExtensionOf(checked_format);
  if (!has_extension) {
    if (wanted) result.text = name + wanted;
    return result;
  }
  const std::string extension = name.substr(dot);
  if (select_by_extension) {
    const int asked = SameText(extension, ".wav") ? kFileFormatWav
                      : SameText(extension, ".cvw") ? kFileFormatCvw
                                                    : kFileFormatNone;
    // A recognised extension ends the work here even if its format is already checked, so the
    // replacement below cannot change the text.
    if (asked != kFileFormatNone) {
      if (asked != checked_format) result.select_format = asked;
      return result;
    }
  }
  if (!wanted || SameText(extension, wanted)) return result;
  // Only these extensions are swapped; any other is taken as part of the name. With WAV checked,
  // "take.ddc" becomes "take.wav" but "take.1" becomes "take.1.wav".
  static const char* const known[] = {".wav", ".mvw", ".cvw", ".ddc"};
  for (const char* k : known) {
    if (SameText(extension, k)) {
      result.text = name.substr(0, dot) + wanted;
      return result;
    }
  }
  // A name ending in a dot already has the separator, so the dot of the wanted extension is
  // skipped: "take." becomes "take.wav".
  result.text = name.back() == '.' ? name + (wanted + 1) : name + wanted;
  return result;
}
