// CVW: a 256-byte header and blocks of a fixed size, each stamped with the wall-clock time
// of its first frame and carrying optional lists of level, frequency and byte values.
#pragma once
#include <windows.h>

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
// Smallest: the writer's blocks are 256 KiB; blocks of a few bytes would cost a read and a
// table entry per frame.
constexpr uint32_t kCvwMinBlockSize = 4096;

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

// What a block header is checked against: from the file's header.
struct CvwLayout {
  uint32_t block_size;
  uint32_t count_words;  // 4 per list
  uint32_t align;        // frame size
  uint32_t rate;
  uint32_t capacity() const { return block_size - count_words - kCvwBlockHeader; }
};

// Reads the 20-byte headers of a file's blocks through one window that is reused: whole
// pages, a mebibyte at a time for small blocks, a page per block for large ones.
class CvwHeaderReader {
 public:
  CvwHeaderReader(HANDLE h, bool overlapped, uint32_t blockSize, uint64_t fileSize)
      : h_(h), overlapped_(overlapped), block_size_(blockSize), file_size_(fileSize) {}
  ~CvwHeaderReader();
  CvwHeaderReader(const CvwHeaderReader&) = delete;
  CvwHeaderReader& operator=(const CvwHeaderReader&) = delete;
  // Block `index`'s header into out: 0, a read error, 14, or 38 when the file ends first.
  uint32_t read(uint32_t index, uint8_t* out);

 private:
  HANDLE h_;
  bool overlapped_;
  uint32_t block_size_;
  uint64_t file_size_;
  uint8_t* window_ = nullptr;
  uint64_t window_start_ = 0, window_got_ = 0;
  uint32_t window_size_ = 0;
};

// The blocks behind the header's count that a crash left uncounted (the header is written
// every 1.5 s): whole blocks, each with its frames, bytes, time stamp and duration as the
// writer leaves them, from index `from` up to `present`.
uint32_t CountUncountedCvwBlocks(CvwHeaderReader& headers, const CvwLayout& layout,
                                 uint32_t from, uint64_t present, uint32_t* count,
                                 uint64_t* frames);

}  // namespace mlv
