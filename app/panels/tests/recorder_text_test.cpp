// Recorder texts: durations, sizes and free time against values worked out by hand, and
// file names brought to the checked format.
#include <gtest/gtest.h>

#include "panels/recorder_text.h"

namespace {

// Durations are counted in units of 100 ns, ten million to the second.
constexpr uint64_t kSecond = 10000000;

// Parts of a second are cut off, not rounded: one unit short of a second still reads 00:00:00.
// Hours are padded to three places, which keeps texts the same width up to 999:59:59; from 1000
// hours on, whole hours alone are shown.
TEST(RecorderText, Durations) {
  struct Case {
    uint64_t count;
    const char* text;
  } cases[] = {
      {0, " 00:00:00"},
      {kSecond - 1, " 00:00:00"},
      {(1 * 3600 + 2 * 60 + 3) * kSecond, " 01:02:03"},
      {(99 * 3600 + 59 * 60 + 59) * kSecond, " 99:59:59"},
      {100 * 3600 * kSecond, "100:00:00"},
      {(999 * 3600 + 59 * 60 + 59) * kSecond + kSecond - 1, "999:59:59"},
      {1000 * 3600 * kSecond, "1000 h"},
      {UINT64_MAX, "512409557 h"},  // 1844674407370 s / 3600
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.count), c.text) << c.count;
}

// Plain bytes run up to 1499, and after that a unit gives way to the next at 1000, not 1024. So
// 1024000 bytes are exactly 1000 kB and turn into 1000 / 1024 = 0.98 MB, shown as 1.0 MB.
TEST(RecorderText, Sizes) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1499, "1499 B"},
      {1500, "1.5 kB"},
      {1023999, "1000.0 kB"},  // 999.999 kB: below 1000 before rounding
      {1024000, "1.0 MB"},
      {1048576000, "1.0 GB"},
      {1073741824000ull, "1.0 TB"},
      {1125899906842624000ull, "1024000.0 TB"},  // no unit above TB
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(RecorderText, FreeTime) {
  struct Case {
    const char* what;
    uint64_t free;
    uint32_t frame_bytes, rate;
    const char* text;
  } cases[] = {
      // 4 bytes a frame at 48,000 frames a second is 192,000 bytes a second.
      {"one hour at 48 kHz", 192000ull * 3600, 4, 48000, " 01:00:00"},
      {"half a second is not a second", 96000, 4, 48000, " 00:00:00"},
      {"one hour and a half at 8 kHz", 32000ull * 5400, 4, 8000, " 01:30:00"},
      // 2e12 / 192000 = 10,416,666.67 s = 2893 h 31 min 6 s: times 10^7 it would overflow.
      {"two terabytes", 2000000000000ull, 4, 48000, "2893 h"},
      {"no frame size", 1000000, 0, 48000, ""},
      {"no frame rate", 1000000, 4, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFreeTime(c.free, c.frame_bytes, c.rate), c.text) << c.what;
}

TEST(RecorderText, FileNames) {
  struct Case {
    const char* name;
    // The format now checked in the dialog; its extension is the one a name receives.
    int checked;
    // Whether a typed extension may change the format. With true, "rec.cvw" under WAV keeps its
    // name and asks for CVW; with false, "rec.wav" under CVW becomes "rec.cvw".
    bool select;
    const char* text;
    // The format to switch to, or kFileFormatNone when the checked one stays, as for "rec.Cvw"
    // under CVW.
    int selects;
  } cases[] = {
      {"rec.ddc", kFileFormatWav, false, "rec.wav", kFileFormatNone},
      {"rec.txt", kFileFormatWav, false, "rec.txt.wav", kFileFormatNone},
      {"rec.", kFileFormatWav, false, "rec.wav", kFileFormatNone},
      {"rec", kFileFormatWav, false, "rec.wav", kFileFormatNone},
      {"rec", kFileFormatCvw, false, "rec.cvw", kFileFormatNone},
      {"rec", kFileFormatNone, false, "rec", kFileFormatNone},
      {"rec.WAV", kFileFormatWav, false, "rec.WAV", kFileFormatNone},
      {"rec.wav", kFileFormatCvw, false, "rec.cvw", kFileFormatNone},
      {"rec.mvw", kFileFormatCvw, false, "rec.cvw", kFileFormatNone},
      {".wav", kFileFormatCvw, false, ".wav.cvw", kFileFormatNone},  // a leading dot is no extension
      {"rec.cvw", kFileFormatWav, true, "rec.cvw", kFileFormatCvw},
      {"rec.Cvw", kFileFormatCvw, true, "rec.Cvw", kFileFormatNone},
      {"rec.wav", kFileFormatNone, true, "rec.wav", kFileFormatWav},
      {"rec.ddc", kFileFormatWav, true, "rec.wav", kFileFormatNone},
      {"   ", kFileFormatWav, true, "   ", kFileFormatNone},
      {"", kFileFormatWav, false, "", kFileFormatNone},
      {"C:\\data.d\\Record", kFileFormatWav, false, "C:\\data.d\\Record.wav", kFileFormatNone},
      {"C:\\data\\.hidden", kFileFormatWav, false, "C:\\data\\.hidden.wav", kFileFormatNone},
  };
  // An unknown extension such as .txt counts as part of the name and gets the new one appended,
  // while .ddc is replaced even when select is true. Only the last path component is searched for
  // a dot, so "data.d" in a folder does no harm, and blank names come back untouched.
  for (const Case& c : cases) {
    const NormalisedFileName n = NormaliseFileName(c.name, c.checked, c.select);
    EXPECT_EQ(n.text, c.text) << c.name;
    EXPECT_EQ(n.select_format, c.selects) << c.name;
  }
}

}  // namespace
