/*
 * Reads recordings back from one MVW file or from a chain of them. Open checks each file's header
 * and index, joins the files that carry the same chain GUID and groups their records into logical
 * segments. Start lists the blocks of one segment for a BlockStream, which reads and converts
 * them. While Read delivers frames, on_frames searches the lists stored behind a block's samples,
 * and GetInfo and GetCurve then report the values it found. Open comes before Start and Start
 * before Read, and the stream has to be stopped before the file and block lists it points to are
 * cleared.
 */
#include <algorithm>
#include <new>

#include "mvw_format.h"
#include "mvw_index.h"
#include "naming.h"
#include "platform.h"
#include "reader.h"

namespace mlv {
namespace {

// Once index_valid is set, blocks holds one entry per counted slot and start_times one per record,
// so slots and records index them directly.
struct MvwFile {
  MvwHeaderPage header{};
  uint32_t block_size = 0;
  bool index_valid = false;
  std::vector<MvwBlockEntry> blocks;
  std::vector<MvwSegmentRecord> records;
  std::vector<uint64_t> start_times;
  // The last counted slot may be cut short on disk: with 10 slots and last_slot_pages 3, slot 9 is
  // 12288 bytes long and the others take a full block.
  uint32_t slot_length(uint32_t slot) const {
    return slot + 1 == header.block_count ? header.last_slot_pages * 4096 : block_size;
  }
};

// Indices, not pointers: a part joined in front shifts the files, so pieces are made only when the
// chain is complete.
struct Piece {
  uint32_t file, record;
};

struct LogicalSegment {
  SegmentInfo info{};
  uint32_t block_size = 0;
  std::vector<Piece> pieces;
};

bool guid_zero(const uint8_t* g) {
  for (int i = 0; i < 16; ++i)
    if (g[i]) return false;
  return true;
}

// Opens one file of a chain: header, trailer and the start time of each recording.
uint32_t open_mvw(const wchar_t* path, ReaderFile* rf, MvwFile* mf) {
  Platform& pf = platform();
  rf->path = path;
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (n && n < MAX_PATH) rf->path = full;
  rf->handle = open_for_reading(path);
  if (rf->handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  CloseOnUnwind close_on_unwind(rf);
  // The error code is evaluated before fail runs, so closing the handle cannot overwrite it.
  auto fail = [&](uint32_t code) {
    pf.CloseHandle(rf->handle);
    rf->handle = INVALID_HANDLE_VALUE;
    return code;
  };
  uint64_t size = 0;
  if (!pf.GetFileSize(rf->handle, &size)) return fail(::GetLastError());
  if (size < 4096) return fail(ERROR_BAD_FORMAT);
  uint32_t got = 0;
  if (uint32_t err = read_unbuffered(rf->handle, 0, &mf->header, 4096, &got)) return fail(err);
  const MvwHeaderPage& h = mf->header;
  if (got < 4096 || !mvw_header_known(h)) return fail(ERROR_BAD_FORMAT);
  if (!mvw_header_fits(h, size)) return fail(ERROR_BAD_FORMAT);
  mf->block_size = mvw_block_size(h);
  mf->index_valid = false;
  MvwIndex index;
  bool valid = false;
  // A count of 0 does not prove the file empty: blocks may lie behind a header that was never
  // brought up to date, and the rebuild below looks for them.
  if (h.block_count != 0) {
    if (uint32_t err = ReadMvwTrailer(rf->handle, true, h, size, &index, &valid)) return fail(err);
  }
  if (!valid) {
    // No trailer: a recording cut short. Its blocks say what the index would have held.
    bool found = false;
    if (uint32_t err = RebuildMvwIndex(rf->handle, true, &mf->header, size, &index, &found))
      return fail(err);
    // Blocks are counted but none is plausible: the file still opens, with index_valid false, and
    // Start then refuses it.
    if (!found) return h.block_count == 0 ? fail(ERROR_EMPTY) : 0;
  }
  std::vector<MvwSegmentRecord>& records = index.segments;
  mf->blocks = std::move(index.blocks);
  // Each record's format sizes every copy; its totals are the sum of its blocks.
  for (MvwSegmentRecord& s : records) {
    if (!sample_format_valid(s.format) || s.kind > 2) return fail(ERROR_BAD_FORMAT);
    const uint32_t frame = SampleFormatFrameSize(s.format);
    uint64_t frames = 0, bytes = 0, slots = 0;
    uint32_t slot = s.first_slot;
    // Both ends lie below the block count, so the walk ends within one round: with 5 slots, first
    // 3 and last 1 it visits 3, 4, 0, 1.
    for (;;) {
      const MvwBlockEntry& e = mf->blocks[slot];
      // The sums are made in 64 bits, so a huge stored size cannot wrap round and pass. Later
      // copies are sized from these entries.
      if (uint64_t(e.frames) * frame != e.bytes || kMvwBlockHeaderSize + uint64_t(e.bytes) > mf->slot_length(slot))
        return fail(ERROR_FILE_CORRUPT);
      frames += e.frames;
      bytes += e.bytes;
      ++slots;
      if (slot == s.last_slot) break;
      slot = (slot + 1) % h.block_count;
    }
    if (frames == s.frames && bytes == s.bytes) continue;
    // A circular recording that came round to its own first block keeps counting what it
    // overwrote, as such files may be written: it then fills every slot and claims more
    // than they hold. What the blocks hold is what there is to read.
    const bool overwrote_itself = slots == h.block_count && s.frames > frames && s.bytes > bytes &&
                                  s.frames * frame == s.bytes;
    if (!overwrote_itself) return fail(ERROR_FILE_CORRUPT);
    // A ring of 4 slots with 100 frames each whose record claims 650 is cut back to 400.
    s.frames = frames;
    s.bytes = bytes;
  }
  mf->records = records;
  mf->index_valid = true;
  mf->start_times.assign(records.size(), 0);
  for (size_t i = 0; i < records.size(); ++i) {
    const MvwSegmentRecord& s = records[i];
    // Bit 0 of the mask says that blocks carry a time list. It is the first list behind the
    // samples; without it the start time stays 0.
    if (!(s.info_mask & 1)) continue;
    const uint32_t sb = mf->blocks[s.first_slot].bytes;
    if (sb > mf->block_size - 52) continue;
    // The list's count and byte length (2 bytes each), then its first item: position at 4, time at
    // 12.
    uint8_t item[20];
    uint64_t at = 4096 + uint64_t(s.first_slot) * mf->block_size + kMvwBlockHeaderSize + sb;
    if (uint32_t err = read_unbuffered(rf->handle, at, item, 20, &got)) return fail(err);
    uint16_t count;
    memcpy(&count, item, 2);
    if (got == 20 && count != 0) memcpy(&mf->start_times[i], item + 12, 8);
  }
  return 0;
}

// Unused bytes stay zero, so values of any kind can be compared over all 32 bytes.
struct InfoValue {
  bool valid = false;
  uint8_t bytes[32] = {};
};

class TFileReader_MVW final : public TFileReader, public BlockStream::Hooks {
 public:
  using TFileReader::TFileReader;
  ~TFileReader_MVW() override { Close(); }

  uint32_t Open(const wchar_t* path, uint32_t flags) override {
    Close();
    ReaderFile rf;
    MvwFile mf;
    if (uint32_t err = open_mvw(path, &rf, &mf)) return err;
    adopt(files_, rf, false);
    info_.push_back(std::move(mf));
    if ((flags & 1) && !guid_zero(info_[0].header.chain_guid)) {
      uint32_t e = walk_chain(path, [&](const std::wstring& n, bool front) { return join(n, front); });
      if (e) return Close(), e;
    }
    // One file without an index leaves the whole chain without segments. Open still succeeds, and
    // HasIndex tells the caller.
    index_valid_ = true;
    for (const MvwFile& f : info_) index_valid_ = index_valid_ && f.index_valid;
    if (index_valid_) build_segments();
    stream_.forget_announced();
    open_ = true;
    return 0;
  }

  void Close() override {
    // The stream goes first: it was given pointers to files_ and blocks_.
    stream_.Stop();
    close_files(files_);
    info_.clear();
    segments_.clear();
    blocks_.clear();
    started_ = -1;
    open_ = false;
  }

  bool Start(uint32_t segment, const SampleType* wanted) override {
    if (!index_valid_) return SetLastError(ERROR_NOT_READY), false;
    if (segment >= segments_.size()) return SetLastError(ERROR_INVALID_INDEX), false;
    uint32_t dst = wanted ? type_index(*wanted) : ~0u;
    if (dst == ~0u) return SetLastError(ERROR_INVALID_PARAMETER), false;
    const LogicalSegment& seg = segments_[segment];
    const SampleFormat f = seg.info.format;
    const ConverterEntry& e = converter(SampleFormatChannels(f), type_index(f), dst);
    converter_ = e.routine;
    file_frame_ = e.src_frame;
    wanted_frame_ = e.dst_frame;
    blocks_.clear();
    // Counts frames from the start of the segment across files; after the loop it is the segment's
    // total.
    uint64_t first = 0;
    for (const Piece& p : seg.pieces) {
      const MvwFile& mf = info_[p.file];
      const MvwSegmentRecord& r = mf.records[p.record];
      // A record in a wrapped file can end at a lower slot than it began, so the walk goes round
      // the ring.
      for (uint32_t slot = r.first_slot;; slot = (slot + 1) % mf.header.block_count) {
        const MvwBlockEntry& be = mf.blocks[slot];
        if (be.frames) {
          blocks_.push_back(ReadBlock{first, be.frames, p.file,
                                      4096 + uint64_t(slot) * mf.block_size, mf.slot_length(slot),
                                      kMvwBlockHeaderSize, r.info_mask, be.bytes});
          first += be.frames;
        }
        if (slot == r.last_slot) break;
      }
    }
    // Reads about a second at a time, from one block up to 16 MiB. At 1,000,000 frames a second of
    // 8 bytes that is 8,003,584 bytes, which holds 15 whole blocks of 524288.
    uint64_t read = round_page(uint64_t(SampleFormatRate(f)) * file_frame_);
    read = std::min<uint64_t>(std::max<uint64_t>(read, seg.block_size), 16u << 20);
    uint32_t per_read = std::max<uint32_t>(1, uint32_t(read / seg.block_size));
    // Forgets the values of the last run, so that the first ones found count as changes.
    for (InfoValue& v : values_) v = InfoValue{};
    time_valid_ = false;
    owner_->error_slot() = 0;
    uint32_t err = stream_.Start(owner_, &files_, &blocks_, first, file_frame_, wanted_frame_,
                                 converter_, uint64_t(per_read) * seg.block_size, per_read, this);
    if (err) return SetLastError(err), false;
    started_ = int32_t(segment);
    SetLastError(0);
    return true;
  }

  void Stop() override {
    stream_.Stop();
    started_ = -1;
  }

  bool Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags) override {
    changes_ = 0;
    uint32_t got = 0, f = 0;
    bool ok = stream_.Read(buffer, frames, &got, &f);
    // Fetched before anything else can alter it, and set again at the end for the caller.
    uint32_t err = ::GetLastError();
    if (framesRead) *framesRead = got;
    if (flags) *flags = err ? 0 : changes_;
    SetLastError(err);
    return ok;
  }

  // The information values at the last frame delivered from a block.
  void on_frames(const ReadBlock& b, size_t, const uint8_t* base, uint32_t offset, uint32_t count,
                 uint32_t*) override {
    const uint32_t frame = offset + count - 1;
    const uint8_t* at = base + kMvwBlockHeaderSize + b.sample_bytes;
    int64_t left = int64_t(b.disk_length) - kMvwBlockHeaderSize - b.sample_bytes;
    // Start put the record's info_mask into this field; for MVW blocks it is no time.
    const uint32_t mask = uint32_t(b.time);
    uint32_t changes = 0;
    for (uint32_t k = 0; k < 7; ++k) {
      InfoValue& v = values_[k];
      const uint32_t size = kMvwItemSize[k];
      const uint8_t* found = nullptr;
      if ((mask >> k) & 1) {
        if (left >= 4) {
          uint16_t n;
          memcpy(&n, at, 2);
          // The stored count is cut to what fits in the slot, so a damaged one cannot lead the
          // search outside the buffer.
          uint32_t items = std::min<uint32_t>(n, uint32_t((left - 4) / size));
          const uint8_t* list = at + 4;
          at += 4 + size_t(items) * size;
          left -= 4 + int64_t(items) * size;
          // Last item at or before the frame.
          uint32_t lo = 0, hi = items;
          // With items at 0, 480 and 960 and frame 500, lo ends at 2, and the item before it, at
          // 480, is in force.
          while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t pos;
            memcpy(&pos, list + size_t(mid) * size, 4);
            if (pos <= frame) lo = mid + 1;
            else hi = mid;
          }
          if (lo > 0) found = list + size_t(lo - 1) * size;
        } else {
          // Without room for a list head the lists behind it cannot be located either, so they
          // count as absent.
          left = 0;
        }
      }
      if (!found) {
        if (v.valid) changes |= 1u << k;
        v.valid = false;
        continue;
      }
      uint8_t value[32] = {};
      switch (k) {
        case 0: case 1: memcpy(value, found + 8, 8); break;
        case 2: memcpy(value, found + 4, 32); break;
        case 3: case 4: case 5: value[0] = found[4]; break;
        case 6: memcpy(value, found + 4, 2); break;
      }
      if (k == 0) {
        uint32_t pos;
        memcpy(&pos, found, 4);
        uint64_t t;
        memcpy(&t, value, 8);
        // Carries the item's time forward to the frame: 480 frames past the item at 48000 Hz add
        // 100000 units of 100 ns. The time moves with each delivery, so it is flagged as changed
        // without a comparison.
        time_ = t + uint64_t(frame - pos) * 10000000 / SampleFormatRate(segments_[started_].info.format);
        changes |= 1;
      } else if (!v.valid || memcmp(v.bytes, value, 32) != 0) {
        changes |= 1u << k;
      }
      v.valid = true;
      memcpy(v.bytes, value, 32);
    }
    changes_ = changes;
  }

  // Returns 1 with the value in buffer, or 0 when none is in force. The buffer needs 8 bytes for
  // kinds 0 and 1, 128 for 2, 4 for 6 and 1 for the rest; kind must be below 7.
  int GetInfo(uint32_t kind, void* buffer, uint32_t* error) override {
    *error = 0;
    const InfoValue& v = values_[kind];
    if (!v.valid) return 0;
    switch (kind) {
      case 0: memcpy(buffer, &time_, 8); break;
      case 1: memcpy(buffer, v.bytes, 8); break;
      case 2: {
        float c[32];
        // Stored as signed half steps: a byte of -12 becomes -6.0.
        for (int i = 0; i < 32; ++i) c[i] = float(int8_t(v.bytes[i])) * 0.5f;
        memcpy(buffer, c, 128);
        break;
      }
      case 6: {
        int16_t l;
        memcpy(&l, v.bytes, 2);
        float f = float(l) * 0.1f;
        memcpy(buffer, &f, 4);
        break;
      }
      default: memcpy(buffer, v.bytes, 1); break;
    }
    return 1;
  }

  int GetCurve(float* out, uint32_t points, uint32_t* error) override {
    *error = 0;
    if (!values_[2].valid) {
      std::fill(out, out + points, 0.0f);
      return 0;
    }
    float v[32];
    for (int i = 0; i < 32; ++i) v[i] = float(int8_t(values_[2].bytes[i])) * 0.5f;
    if (points == 1) {
      out[0] = v[16];
      return 1;
    }
    // Spreads the points evenly over the 32 stored values: 63 points give a step of 0.5, so every
    // second one is a mean of two neighbours.
    const float step = 31.0f / float(points - 1);
    float x = 0;
    for (uint32_t i = 0; i < points; ++i, x += step) {
      int j = int(x);
      // Keeps v[j + 1] inside the array when x reaches 31.
      if (j < 31) {
        float fr = x - float(j);
        out[i] = v[j] * (1 - fr) + v[j + 1] * fr;
      } else {
        out[i] = v[31];
      }
    }
    return 1;
  }

  bool GetSegmentInfo(uint32_t index, SegmentInfo* out) override {
    if (!index_valid_) return SetLastError(ERROR_INDEX_ABSENT), false;
    if (index >= segments_.size()) return SetLastError(ERROR_INVALID_PARAMETER), false;
    *out = segments_[index].info;
    SetLastError(0);
    return true;
  }
  bool GetSegmentCount(uint32_t* count) override {
    if (!index_valid_) return SetLastError(ERROR_INDEX_ABSENT), false;
    *count = uint32_t(segments_.size());
    SetLastError(0);
    return true;
  }
  bool HasIndex(uint32_t* out) override {
    *out = index_valid_;
    SetLastError(0);
    return true;
  }
  bool SetPosition(uint64_t frame) override {
    if (started_ >= 0) {
      uint64_t total = segments_[started_].info.frames;
      stream_.SetPosition(frame > total ? total : frame);
    }
    return true;
  }
  bool GetPosition(uint64_t* frame) override {
    *frame = stream_.position();
    return true;
  }

 private:
  // Returns 0 when the file was joined, 1 when the name is missing, in use or not of this chain,
  // and otherwise an error that makes Open fail.
  uint32_t join(const std::wstring& name, bool front) {
    ReaderFile rf;
    MvwFile mf;
    uint32_t err = open_mvw(name.c_str(), &rf, &mf);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_BAD_FORMAT || err == ERROR_SHARING_VIOLATION ||
        err == ERROR_NOT_SUPPORTED)
      return 1;
    if (err) return err;
    if (memcmp(mf.header.chain_guid, info_[0].header.chain_guid, 16) != 0) {
      platform().CloseHandle(rf.handle);
      return 1;
    }
    // files_ and info_ must keep the same order, since one file number indexes both.
    if (front) {
      adopt(files_, rf, true);
      info_.insert(info_.begin(), std::move(mf));
    } else {
      adopt(files_, rf, false);
      info_.push_back(std::move(mf));
    }
    return 0;
  }

  void build_segments() {
    segments_.clear();
    for (uint32_t fi = 0; fi < info_.size(); ++fi) {
      const MvwFile& mf = info_[fi];
      for (uint32_t ri = 0; ri < mf.records.size(); ++ri) {
        const MvwSegmentRecord& r = mf.records[ri];
        if (!segments_.empty()) {
          LogicalSegment& last = segments_.back();
          const MvwSegmentRecord& lr = info_[last.pieces.back().file].records[last.pieces.back().record];
          // A recording that was split over files keeps its number in each part, which lets its
          // records join here. The parameter and start time stay those of the first piece.
          if (lr.recording == r.recording && lr.info_mask == r.info_mask && lr.format == r.format &&
              lr.kind == r.kind && last.block_size == mf.block_size) {
            last.pieces.push_back(Piece{fi, ri});
            last.info.frames += r.frames;
            last.info.bytes += r.bytes;
            // Worked out from the total frames, so the rounding of single pieces does not add up.
            last.info.duration = FramesToDuration(last.info.frames, SampleFormatRate(r.format));
            continue;
          }
        }
        LogicalSegment s;
        s.info.kind = r.kind;
        s.info.format = r.format;
        s.info.parameter = r.parameter;
        s.info.frames = r.frames;
        s.info.bytes = r.bytes;
        s.info.duration = FramesToDuration(r.frames, SampleFormatRate(r.format));
        s.info.info_mask = r.info_mask;
        s.info.start_time = mf.start_times[ri];
        s.block_size = mf.block_size;
        s.pieces.push_back(Piece{fi, ri});
        segments_.push_back(std::move(s));
      }
    }
  }

  std::vector<ReaderFile> files_;
  std::vector<MvwFile> info_;
  std::vector<LogicalSegment> segments_;
  std::vector<ReadBlock> blocks_;
  BlockStream stream_;
  bool index_valid_ = false;
  // Index of the running segment, -1 when stopped; on_frames takes the sample rate from it.
  int32_t started_ = -1;
  InfoValue values_[7];
  uint64_t time_ = 0;
  bool time_valid_ = false;
  uint32_t changes_ = 0;
};

}  // namespace

TFileReader* NewMvwReader(TMlvWaveFileReader* owner) {
  return new (std::nothrow) TFileReader_MVW(owner);
}

}  // namespace mlv
