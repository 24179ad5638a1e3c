// Texts of the recorder panel: durations, byte counts, the recording time that free disk
// space holds, and the file name brought in line with the chosen recording format.
#pragma once
#include <stdint.h>

#include <string>

// " hh:mm:ss" up to 99 hours (leading blank), "hhh:mm:ss" up to 999, then "N h"; the
// count is in 100-ns units.
std::string FormatDuration(uint64_t count_100ns);

// "N B" below 1500, else kB, MB, GB or TB with one decimal.
std::string FormatSize(uint64_t bytes);

// The recording time that free bytes hold at the given rate; empty when the rate is not
// known (a zero frame size or frame rate).
std::string FormatFreeTime(uint64_t free_bytes, uint32_t bytes_per_frame,
                           uint32_t frames_per_second);

// Recording formats as the panel's two buttons choose them.
enum : int { kFileFormatNone = 0, kFileFormatWav = 1, kFileFormatCvw = 2 };

struct NormalisedFileName {
  std::string text;    // the name for the file-name edit
  int select_format;   // a format the name's extension asks for; kFileFormatNone = keep
};

// The file name with the extension of the checked format. With select_by_extension a name
// ending in ".wav" or ".cvw" keeps its text and asks for that format instead.
NormalisedFileName NormaliseFileName(const std::string& name, int checked_format,
                                     bool select_by_extension);
