/*
 * Fetches block headers through a reused window of file pages and, with it, finds whole blocks
 * beyond a file's recorded count. Rising indexes suit the window best, since it starts at the page
 * of the requested header.
 */
#include "cvw_format.h"

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "wav_format.h"

namespace mlv {

CvwHeaderReader::~CvwHeaderReader() { page_free(window_); }

uint32_t CvwHeaderReader::read(uint32_t index, uint8_t* out) {
  const uint64_t at = kCvwHeaderSize + uint64_t(index) * block_size_;
  if (at + kCvwBlockHeader > file_size_) return ERROR_HANDLE_EOF;
  if (at < window_start_ || at + kCvwBlockHeader > window_start_ + window_got_) {
    if (!window_) {
      window_size_ = block_size_ < 65536 ? 1u << 20 : 2 * kPage;
      window_ = static_cast<uint8_t*>(page_alloc(window_size_));
      if (!window_) return ERROR_OUTOFMEMORY;
    }
    // Large blocks: just the page (or two) holding this header. Small ones: a window full.
    window_start_ = at / kPage * kPage;
    const uint64_t end =
        block_size_ < 65536
            ? std::min<uint64_t>(window_start_ + window_size_, (file_size_ + kPage - 1) / kPage * kPage)
            : (at + kCvwBlockHeader + kPage - 1) / kPage * kPage;
    DWORD got = 0;
    // Emptied before the read, so a failure can't leave old bytes passing for those at the new
    // start.
    window_got_ = 0;
    if (uint32_t err = read_at(h_, overlapped_, window_start_, window_, DWORD(end - window_start_), &got))
      return err;
    window_got_ = got;
    if (at + kCvwBlockHeader > window_start_ + window_got_) return ERROR_HANDLE_EOF;
  }
  memcpy(out, window_ + (at - window_start_), kCvwBlockHeader);
  return 0;
}

uint32_t CountUncountedCvwBlocks(CvwHeaderReader& headers, const CvwLayout& l, uint32_t from,
                                 uint64_t present, uint32_t* count, uint64_t* frames) {
  *count = 0;
  *frames = 0;
  uint8_t bh[kCvwBlockHeader];
  for (uint64_t i = from; i < present && i < 0xFFFFFFFFu; ++i) {
    // The end of the file just ends the count; other errors go to the caller.
    if (uint32_t err = headers.read(uint32_t(i), bh)) return err == ERROR_HANDLE_EOF ? 0 : err;
    const uint32_t n = get32(bh + 12), day = get32(bh + 4);
    // The fields must agree: 12,000 frames of 4 bytes at 48 kHz need 48,000 bytes and 250 ms. Day
    // 584389 is 1 January 1601, where FILETIME begins.
    const bool whole = n > 0 && n <= l.capacity() / l.align && get32(bh + 16) == n * l.align &&
                       get32(bh) < 86400000 && day >= 584389 &&
                       get32(bh + 8) == uint32_t(uint64_t(n) * 1000 / l.rate);
    // Stops at the first block that doesn't fit, so the blocks counted are contiguous.
    if (!whole) break;
    ++*count;
    *frames += n;
  }
  return 0;
}

}  // namespace mlv
