// MVW: a header page, block slots of 2^(15+n) bytes written page-aligned, and a trailer
// indexing the recordings (segment records) and the frames and bytes of every slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mlvwave.h"

namespace mlv {

constexpr uint32_t kMvwMagic2 = 0x8D8518EA;
constexpr uint32_t kMvwTrailerMagic = 0x18DE8FCE;
constexpr uint16_t kMvwVersion = 256;
constexpr uint32_t kMvwBlockHeaderSize = 32;

#pragma pack(push, 1)
struct MvwHeaderPage {
  char magic[4];          // "MLV\0"
  uint32_t magic2;
  uint16_t version;
  uint8_t block_exponent;
  uint8_t zero11;
  uint32_t block_count;
  uint32_t wrap_position;
  uint32_t last_slot_pages;
  uint32_t recordings_begun;
  uint32_t zero28;
  uint64_t finished_time;  // FILETIME
  uint8_t chain_guid[16];
  uint32_t part_number;
  uint32_t zero60;
  uint64_t trailer_offset;
  uint32_t trailer_size;
  uint8_t zero76[4020];
};
static_assert(sizeof(MvwHeaderPage) == 4096);
static_assert(offsetof(MvwHeaderPage, block_count) == 12 &&
              offsetof(MvwHeaderPage, recordings_begun) == 24 &&
              offsetof(MvwHeaderPage, finished_time) == 32 &&
              offsetof(MvwHeaderPage, chain_guid) == 40 &&
              offsetof(MvwHeaderPage, part_number) == 56 &&
              offsetof(MvwHeaderPage, trailer_offset) == 64 &&
              offsetof(MvwHeaderPage, trailer_size) == 72);

struct MvwBlockHeader {
  uint32_t recording;
  uint8_t kind;
  uint64_t format;  // bits 42-63 zero
  uint8_t undefined13[3];
  uint32_t parameter;
  uint32_t frames;
  uint32_t sample_bytes;
  uint32_t info_mask;
};
static_assert(sizeof(MvwBlockHeader) == 32);
static_assert(offsetof(MvwBlockHeader, format) == 5 && offsetof(MvwBlockHeader, parameter) == 16 &&
              offsetof(MvwBlockHeader, frames) == 20 && offsetof(MvwBlockHeader, info_mask) == 28);

struct MvwTrailerHead {
  uint32_t magic;
  uint32_t zero4;
  uint64_t time;
  uint32_t segment_count;
  uint32_t block_count;
  uint64_t zero24;
};
static_assert(sizeof(MvwTrailerHead) == 32);

struct MvwSegmentRecord {
  uint8_t kind;
  uint8_t undefined1[3];
  uint32_t recording;
  uint64_t format;
  uint32_t parameter;
  uint32_t first_slot;
  uint32_t last_slot;
  uint32_t undefined28;
  uint64_t frames;
  uint64_t bytes;
  uint32_t info_mask;
  uint32_t undefined52;
};
static_assert(sizeof(MvwSegmentRecord) == 56);
static_assert(offsetof(MvwSegmentRecord, format) == 8 && offsetof(MvwSegmentRecord, first_slot) == 20 &&
              offsetof(MvwSegmentRecord, frames) == 32 && offsetof(MvwSegmentRecord, info_mask) == 48);

struct MvwBlockEntry {
  uint32_t frames;
  uint32_t bytes;
};
static_assert(sizeof(MvwBlockEntry) == 8);
#pragma pack(pop)

// Item sizes of the information lists, kinds 0 to 6.
constexpr uint32_t kMvwItemSize[7] = {16, 16, 36, 8, 8, 8, 8};

inline uint64_t round_page(uint64_t v) { return (v + 4095) / 4096 * 4096; }
inline uint32_t mvw_block_size(const MvwHeaderPage& h) { return 1u << (15 + h.block_exponent); }
inline uint64_t mvw_data_end(const MvwHeaderPage& h) {
  if (h.block_count == 0) return 4096;
  return 4096 + uint64_t(h.block_count - 1) * mvw_block_size(h) + uint64_t(h.last_slot_pages) * 4096;
}
// Both magics, version and exponent: a file of this format at all.
inline bool mvw_header_known(const MvwHeaderPage& h) {
  return h.magic[0] == 'M' && h.magic[1] == 'L' && h.magic[2] == 'V' && h.magic[3] == 0 &&
         h.magic2 == kMvwMagic2 && h.version <= kMvwVersion && h.block_exponent <= 6;
}
// The header agrees with a file of that size.
inline bool mvw_header_fits(const MvwHeaderPage& h, uint64_t fileSize) {
  if (h.wrap_position > h.block_count) return false;
  if (h.block_count != 0 && h.wrap_position == h.block_count) return false;
  if (h.block_count != 0 && (h.last_slot_pages == 0 ||
                             uint64_t(h.last_slot_pages) * 4096 > mvw_block_size(h)))
    return false;
  return fileSize >= mvw_data_end(h);
}
// Rules 1 to 4 of index validity; rules 5 and 6 need the trailer itself.
inline bool mvw_trailer_plausible(const MvwHeaderPage& h, uint64_t fileSize) {
  if (h.block_count == 0) return false;
  const uint64_t end = mvw_data_end(h);
  if (fileSize <= end) return false;
  const uint64_t L = fileSize - end;
  if (L % 4096) return false;
  if (L < round_page(32 + 56 + 8ull * h.block_count)) return false;
  if (L > round_page(32 + 64ull * h.block_count)) return false;
  if (L < h.trailer_size || h.trailer_offset != end) return false;
  return true;
}
// A sample format that this library can read: what every copy and division rests on.
inline bool sample_format_valid(SampleFormat f) {
  const uint32_t ch = SampleFormatChannels(f), bits = SampleFormatBits(f);
  if (ch != 1 && ch != 2) return false;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  if (SampleFormatType(f) > 1 || (SampleFormatType(f) == 1 && bits != 32)) return false;
  return SampleFormatRate(f) != 0 && (f >> 42) == 0;
}

}  // namespace mlv
