// Recording file names: sequence ("-$NNN") and part ("-^NNN") suffixes, the frequency text
// ("7.255MHz") and the date-time stamp ("YY-MM-DD_hh'mm'ss") that names carry.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace mlv {

struct RecordingName {
  std::wstring stem;       // folder and file name without suffixes and extension
  std::wstring extension;  // with its dot, or empty
  int32_t sequence = -1;
  int32_t part = -1;
};

// False with the platform's code as last error when the full path cannot be resolved.
bool SplitRecordingName(const wchar_t* path, RecordingName* out);
std::wstring FormatSequenceFileName(const std::wstring& stem, int32_t sequence, int32_t part,
                                    const std::wstring& extension);
// Position of the frequency text in the file-name part of a narrow path, or -1.
int FindNameFrequency(const char* path, uint64_t* hz, uint32_t* length);
// Position of the date-time stamp in the file-name part, or -1; the stamp is local time.
int FindNameDateTime(const char* path, uint32_t* length, FILETIME* utc);

std::string narrow(const std::wstring& w);
std::wstring widen(const std::string& s);

// The name composition of a new recording: frequency and stamp in or out of the stem.
// Returns the new stem (narrow processing, system code page).
std::wstring ComposeStem(const std::wstring& stem, bool insertFrequency, uint64_t frequency,
                         bool insertTime, const SYSTEMTIME& time);

}  // namespace mlv
