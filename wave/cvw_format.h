// CVW: a 256-byte header and blocks of a fixed size, each stamped with the wall-clock time
// of its first frame and carrying optional lists of level, frequency and byte values.
#pragma once
#include <cstdint>

namespace mlv {

constexpr char kCvwText[18] = {'C', 'o', 'r', 'v', 'a', 'l', 'e', 'n', ' ', 'W',
                               'a', 'v', 'e', ' ', 'F', 'i', 'l', 'e'};
constexpr uint32_t kCvwHeaderSize = 256;
constexpr uint32_t kCvwBlockSize = 0x40000;
constexpr uint32_t kCvwEndMagic = 0xA3B40CF2;
constexpr uint32_t kCvwBlockHeader = 20;
// Largest block a reader accepts: its read-ahead buffers hold whole blocks.
constexpr uint32_t kCvwMaxBlockSize = 0x4000000;

struct CvwStamp {
  uint32_t time_of_day;  // ms since midnight UTC
  uint32_t day;          // day 1 = 1 January of year 1
};

inline CvwStamp cvw_stamp(uint64_t filetime) {
  const uint64_t kDay = 864000000000ull;
  uint64_t d = filetime >= 94353120000000000ull ? filetime - 94353120000000000ull : 0;
  return CvwStamp{uint32_t((d % kDay) / 10000), uint32_t(d / kDay + 693594)};
}
inline uint64_t cvw_filetime(uint32_t timeOfDay, uint32_t day) {
  int64_t t = (int64_t(day) - 584389) * 86400000 + int64_t(timeOfDay);
  return t > 0 ? uint64_t(t) * 10000 : 0;
}
// Level code of a level in dB: 0 (-140 dB or less) to 120 (0 dB or more).
inline uint32_t cvw_level_code(int32_t tenths) {
  if (tenths < -1400) tenths = -1400;
  if (tenths > 0) tenths = 0;
  return uint32_t((tenths + 1400) * 120 / 1400);
}

}  // namespace mlv
