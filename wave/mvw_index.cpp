#include "mvw_index.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace mlv {
namespace {

// The largest trailer taken at all: 32 MiB index four million slots, two TiB of blocks.
constexpr uint64_t kMaxTrailer = 32u << 20;

// A block header that this format's writer could have left in a slot of `length` bytes.
bool plausible_block(const MvwBlockHeader& b, uint64_t length) {
  if (!sample_format_valid(b.format) || b.kind > 2 || b.info_mask > 0x7F || b.frames == 0)
    return false;
  return uint64_t(b.frames) * SampleFormatFrameSize(b.format) == b.sample_bytes &&
         kMvwBlockHeaderSize + uint64_t(b.sample_bytes) <= length;
}

bool same_recording(const MvwBlockHeader& a, const MvwBlockHeader& b) {
  return a.recording == b.recording && a.kind == b.kind && a.format == b.format &&
         a.parameter == b.parameter && a.info_mask == b.info_mask;
}

}  // namespace

uint32_t ReadMvwTrailer(HANDLE h, bool overlapped, const MvwHeaderPage& header,
                        uint64_t fileSize, MvwIndex* out, bool* valid) {
  *valid = false;
  out->segments.clear();
  out->blocks.clear();
  if (!mvw_trailer_plausible(header, fileSize)) return 0;
  const uint64_t end = mvw_data_end(header), length = fileSize - end;
  if (length > kMaxTrailer) return 0;
  uint8_t* t = static_cast<uint8_t*>(page_alloc(size_t(length)));
  if (!t) return ERROR_OUTOFMEMORY;
  DWORD got = 0;
  if (uint32_t err = read_at(h, overlapped, end, t, DWORD(length), &got)) {
    page_free(t);
    return err;
  }
  MvwTrailerHead head;
  memcpy(&head, t, sizeof head);
  const uint32_t count = header.block_count;
  bool ok = got == length && head.magic == kMvwTrailerMagic && head.block_count == count &&
            head.time >= header.finished_time && head.segment_count <= count &&
            32 + 56ull * head.segment_count + 8ull * count == header.trailer_size;
  if (ok) {
    out->segments.resize(head.segment_count);
    memcpy(out->segments.data(), t + 32, 56ull * head.segment_count);
    for (const MvwSegmentRecord& s : out->segments)
      ok = ok && s.first_slot < count && s.last_slot < count;
    out->blocks.resize(count);
    memcpy(out->blocks.data(), t + 32 + 56ull * head.segment_count, 8ull * count);
  }
  page_free(t);
  if (!ok) {
    out->segments.clear();
    out->blocks.clear();
  }
  *valid = ok;
  return 0;
}

uint32_t RebuildMvwIndex(HANDLE h, bool overlapped, MvwHeaderPage* header, uint64_t fileSize,
                         MvwIndex* out, bool* found) {
  *found = false;
  out->segments.clear();
  out->blocks.clear();
  const uint64_t bs = mvw_block_size(*header);
  const uint32_t counted = header->block_count;
  // A file that wrapped is a full ring of its counted slots; any other may hold blocks
  // behind its count: every slot whose first page is in the file is looked at.
  const bool wrapped = header->wrap_position != 0;
  const uint64_t present = fileSize >= 8192 ? (fileSize - 8192) / bs + 1 : 0;
  const uint64_t limit = std::min<uint64_t>(wrapped ? counted : std::max<uint64_t>(present, counted),
                                            0xFFFFFFFFu);
  uint8_t* page = static_cast<uint8_t*>(page_alloc(kPage));
  if (!page) return ERROR_OUTOFMEMORY;
  std::vector<MvwBlockHeader> heads;
  for (uint64_t i = 0; i < limit; ++i) {
    const uint64_t at = 4096 + i * bs;
    DWORD got = 0;
    if (uint32_t err = read_at(h, overlapped, at, page, kPage, &got)) {
      page_free(page);
      return err;
    }
    MvwBlockHeader b{};
    if (got >= sizeof b) memcpy(&b, page, sizeof b);
    const uint64_t length = i + 1 == counted ? uint64_t(header->last_slot_pages) * 4096
                            : i < counted    ? bs
                                             : std::min<uint64_t>(bs, (fileSize - at) / 4096 * 4096);
    const bool ok = got >= sizeof b && plausible_block(b, length);
    if (!ok && i >= counted) break;
    if (!ok) b = MvwBlockHeader{};  // no frames: an empty slot between recordings
    heads.push_back(b);
  }
  page_free(page);
  const uint32_t count = uint32_t(heads.size());
  if (count > counted) {
    header->block_count = count;
    const uint64_t at = 4096 + uint64_t(count - 1) * bs;
    header->last_slot_pages = uint32_t(std::min<uint64_t>(bs, fileSize - at) / 4096);
  }
  out->blocks.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    out->blocks[i] = MvwBlockEntry{heads[i].frames, heads[i].sample_bytes};
    // A header that lags may not count the recording cut short yet: the next one must not
    // take its number and be joined to it.
    if (heads[i].frames && heads[i].recording >= header->recordings_begun)
      header->recordings_begun = heads[i].recording + 1;
  }
  // Recordings are the runs of one recording's blocks in writing order: from the slot to be
  // overwritten next round the ring in a file that wrapped, else from slot 0.
  const uint32_t start = wrapped && header->wrap_position < count ? header->wrap_position : 0;
  MvwSegmentRecord run{};
  bool open = false;
  const MvwBlockHeader* previous = nullptr;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t slot = (start + j) % count;
    const MvwBlockHeader& b = heads[slot];
    if (b.frames == 0) {
      if (open) out->segments.push_back(run);
      open = false;
      continue;
    }
    if (open && same_recording(*previous, b)) {
      run.last_slot = slot;
      run.frames += b.frames;
      run.bytes += b.sample_bytes;
    } else {
      if (open) out->segments.push_back(run);
      run = MvwSegmentRecord{};
      run.kind = b.kind;
      run.recording = b.recording;
      run.format = b.format;
      run.parameter = b.parameter;
      run.first_slot = run.last_slot = slot;
      run.frames = b.frames;
      run.bytes = b.sample_bytes;
      run.info_mask = b.info_mask;
      open = true;
    }
    previous = &b;
  }
  if (open) out->segments.push_back(run);
  *found = !out->segments.empty();
  return 0;
}

}  // namespace mlv
