/*
 * Presents a CVW recording, one file or a chain of them, as a single segment. open_cvw checks a
 * file's header and turns its blocks into a list of read positions; Open joins the lists and
 * numbers their frames. Start chooses the converter and buffer size and gives the stream pointers
 * to the file and block lists, so the stream must be stopped before either changes. The stream
 * reports frames through on_frames, which keeps the time that GetInfo returns.
 */
#include <new>

#include "cvw_format.h"
#include "naming.h"
#include "platform.h"
#include "reader.h"
#include "wav_format.h"

namespace mlv {
namespace {

// What open_cvw learns of one file. `kind` stays 255 without the header's end mark; `frames` and
// `bytes` add up the blocks that hold audio.
struct CvwFile {
  uint8_t header[kCvwHeaderSize];
  uint8_t kind = 255;
  SampleFormat format = 0;
  uint32_t block_size = 0, count_words = 0;
  uint64_t frames = 0, bytes = 0;
};

// Opens one file: header, format and the 20-byte header of every block in reading order.
uint32_t open_cvw(const wchar_t* path, ReaderFile* rf, CvwFile* cf, std::vector<ReadBlock>* out,
                  uint32_t fileIndex) {
  Platform& pf = platform();
  rf->path = path;
  rf->handle = open_for_reading(path);
  if (rf->handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  CloseOnUnwind close_on_unwind(rf);
  // The error code is an argument, so it is fetched before CloseHandle can change the last error.
  // The handle is then marked invalid so that nobody closes it again.
  auto fail = [&](uint32_t code) {
    pf.CloseHandle(rf->handle);
    rf->handle = INVALID_HANDLE_VALUE;
    return code;
  };
  uint64_t size = 0;
  if (!pf.GetFileSize(rf->handle, &size)) return fail(::GetLastError());
  uint8_t* page = static_cast<uint8_t*>(page_alloc(kPage));
  if (!page) return fail(ERROR_OUTOFMEMORY);
  DWORD got = 0;
  uint32_t err = read_at(rf->handle, true, 0, page, kPage, &got);
  memcpy(cf->header, page, kCvwHeaderSize);
  // Freed before `err` is looked at, so that both outcomes release the page.
  page_free(page);
  if (err) return fail(err);
  const uint8_t* h = cf->header;
  const uint32_t bs = get32(h + 20);
  uint32_t count = get32(h + 24), first = get32(h + 40);
  // More than the 256 header bytes must have arrived; the fields read above are used only after
  // this test.
  if (got <= kCvwHeaderSize || memcmp(h, kCvwText, 18) || bs == 0) return fail(ERROR_BAD_FORMAT);
  const uint32_t tag = get16(h + 60), ch = get16(h + 62), rate = get32(h + 64);
  const uint32_t align = get16(h + 72), bits = get16(h + 74);
  if (bits != 16 && bits != 24 && bits != 32) return fail(ERROR_NOT_SUPPORTED);
  // WAVE format tags: 1 is PCM, 3 is float and 0xFFFE the extensible form, whose sub-format
  // decides between the two.
  if (tag != 1 && tag != 3 && tag != 0xFFFE) return fail(ERROR_NOT_SUPPORTED);
  if (rate == 0 || rate > 0x3FFFFFFF || (ch != 1 && ch != 2)) return fail(ERROR_NOT_SUPPORTED);
  if (tag == 3 && bits != 32) return fail(ERROR_NOT_SUPPORTED);
  uint32_t type = tag == 3 ? 1 : 0;
  if (tag == 0xFFFE) {
    bool pcm = memcmp(h + 84, kPcmSubFormat, 16) == 0;
    bool flt = memcmp(h + 84, kFloatSubFormat, 16) == 0;
    // 22 is the length of the extensible part. All bits of a sample must be valid and the speaker
    // mask must be 0.
    if (get16(h + 76) != 22 || (!pcm && !flt) || get32(h + 80) != 0 || get16(h + 78) != bits ||
        (flt && bits != 32))
      return fail(ERROR_NOT_SUPPORTED);
    type = flt ? 1 : 0;
  }
  // Block align and block size size every copy and division below.
  if (align != ch * bits / 8) return fail(ERROR_BAD_FORMAT);
  uint32_t n = 0;
  // Each set bit among the low seven stands for one list, which takes 4 bytes of count in every
  // block: mask 0x40 gives 4.
  for (int b = 0; b < 7; ++b) n += (get32(h + 28) >> b) & 1;
  cf->count_words = 4 * n;
  // A block must hold its header, the counts and at least one frame; with less, the unsigned
  // subtraction in capacity() could wrap.
  if (bs < kCvwMinBlockSize || bs < kCvwBlockHeader + cf->count_words + align || bs > kCvwMaxBlockSize)
    return fail(ERROR_BAD_FORMAT);
  cf->kind = get32(h + 252) == kCvwEndMagic ? h[247] : 255;
  cf->format = MakeSampleFormat(type, ch, bits, rate);
  cf->block_size = bs;
  // The division drops a block cut short at the end: a header and 2.5 blocks give 2.
  const uint64_t present = size >= kCvwHeaderSize ? (size - kCvwHeaderSize) / bs : 0;
  if (present == 0) return fail(ERROR_BAD_FORMAT);
  if (count > present) count = uint32_t(present);
  CvwHeaderReader headers(rf->handle, true, bs, size);
  const CvwLayout layout{bs, cf->count_words, align, rate};
  // Only when reading starts at block 0: with a later start, a larger count would change the
  // modulus below and with it the order of the blocks.
  if (first == 0 && count < present) {
    // The header lags the blocks by up to 1.5 s after a crash: the whole blocks behind it
    // belong to the recording.
    uint32_t more = 0;
    uint64_t frames = 0;
    if ((err = CountUncountedCvwBlocks(headers, layout, count, present, &more, &frames)) != 0)
      return fail(err);
    count += more;
  }
  if (count == 0) return fail(ERROR_BAD_FORMAT);
  if (first >= count) first = count - 1;
  for (uint32_t k = 0; k < count; ++k) {
    // Reads round from `first`: with 5 blocks and first 3, the order is 3, 4, 0, 1, 2.
    const uint32_t index = (first + k) % count;
    uint8_t bh[kCvwBlockHeader];
    // A missing header counts as a bad format, which join() takes as a file that doesn't belong
    // rather than as an error.
    if ((err = headers.read(index, bh)) != 0) return fail(err == ERROR_HANDLE_EOF ? ERROR_BAD_FORMAT : err);
    const uint32_t frames = get32(bh + 12), bytes = get32(bh + 16);
    if (frames > layout.capacity() / align || bytes > layout.capacity()) return fail(ERROR_BAD_FORMAT);
    if (frames == 0) continue;
    // first_frame is left 0 here, as the final position depends on files that may still be put in
    // front.
    out->push_back(ReadBlock{0, frames, fileIndex, kCvwHeaderSize + uint64_t(index) * bs, bs,
                             kCvwBlockHeader + cf->count_words,
                             cvw_filetime(get32(bh), get32(bh + 4)), bytes});
    cf->frames += frames;
    cf->bytes += uint64_t(frames) * align;
  }
  return 0;
}

class TFileReader_CVW final : public TSingleSegmentReader {
 public:
  using TSingleSegmentReader::TSingleSegmentReader;
  ~TFileReader_CVW() override { Close(); }

  uint32_t Open(const wchar_t* path, uint32_t flags) override {
    Close();
    ReaderFile rf;
    CvwFile cf;
    // open_cvw may have added blocks before it failed; Close() clears them.
    if (uint32_t err = open_cvw(path, &rf, &cf, &blocks_, 0)) return Close(), err;
    adopt(files_, rf, false);
    info_.push_back(cf);
    FILETIME created{};
    platform().GetCreationTime(rf.handle, &created);
    if (flags & 1) {
      uint32_t e = walk_chain(path, [&](const std::wstring& n, bool front) { return join(n, front); });
      if (e) return Close(), e;
    }
    uint64_t frames = 0, bytes = 0;
    // Numbered once the chain is complete: blocks of 65,530 frames start at 0, 65,530, 131,060 and
    // so on.
    for (ReadBlock& b : blocks_) b.first_frame = frames, frames += b.frames;
    for (const CvwFile& c : info_) bytes += c.bytes;
    segment_ = SegmentInfo{};
    // One kind and format serve the whole chain, because join() accepts only files that match the
    // first.
    segment_.kind = cf.kind;
    segment_.format = cf.format;
    segment_.frames = frames;
    segment_.bytes = bytes;
    segment_.duration = FramesToDuration(frames, SampleFormatRate(cf.format));
    segment_.start_time = ft64(created);
    open_ = true;
    return 0;
  }

  void Close() override {
    // First, as the stream works on files_ and blocks_, which are emptied next.
    stream_.Stop();
    close_files(files_);
    info_.clear();
    blocks_.clear();
    time_valid_ = false;
    open_ = false;
  }

  bool Start(uint32_t segment, const SampleType* wanted) override {
    // A null type is refused in the same way as an unsupported one.
    uint32_t dst = wanted ? type_index(*wanted) : ~0u;
    if (segment != 0 || dst == ~0u) return SetLastError(ERROR_INVALID_PARAMETER), false;
    const SampleFormat f = segment_.format;
    const ConverterEntry& e = converter(SampleFormatChannels(f), type_index(f), dst);
    converter_ = e.routine;
    file_frame_ = e.src_frame;
    wanted_frame_ = e.dst_frame;
    const uint32_t bs = info_.front().block_size;
    // A buffer holds about a second of audio, at least one block and at most 8 MiB, in whole
    // blocks. 48 kHz int16 stereo needs 192,000 bytes and gets one block of 256 KiB; 25 MS/s needs
    // 100,000,000 and gets 32.
    uint64_t second = uint64_t(file_frame_) * SampleFormatRate(f);
    if (second < bs) second = bs;
    if (second > 0x800000) second = 0x800000;
    uint32_t per_buffer = uint32_t(second / bs);
    // Blocks may be as large as 64 MiB, so one above the 8 MiB limit divides to 0 and still needs
    // a buffer of one.
    if (per_buffer == 0) per_buffer = 1;
    time_valid_ = false;
    owner_->error_slot() = 0;
    uint32_t err = stream_.Start(owner_, &files_, &blocks_, segment_.frames, file_frame_,
                                 wanted_frame_, converter_, uint64_t(per_buffer) * bs,
                                 per_buffer, this);
    SetLastError(err);
    return err == 0;
  }
  void Stop() override {
    stream_.Stop();
    time_valid_ = false;
  }
  bool Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags) override {
    uint32_t got = 0, f = 0;
    bool ok = stream_.Read(buffer, frames, &got, &f);
    // Saved at once and set again before returning, so that the caller sees the stream's own
    // error.
    uint32_t err = ::GetLastError();
    if (framesRead) *framesRead = got;
    // Flag 1 means that frames arrived without an error.
    if (flags) *flags = got > 0 && err == 0 ? 1 : 0;
    SetLastError(err);
    return ok;
  }
  void on_frames(const ReadBlock& b, size_t, const uint8_t*, uint32_t offset, uint32_t count,
                 uint32_t*) override {
    // The time just after the last frame handed over: at 48 kHz, offset 24,000 plus count 24,000
    // adds 10,000,000 units of 100 ns, one second, to the block's stamp.
    time_ = b.time + uint64_t(offset + count) * 10000000 / SampleFormatRate(segment_.format);
    time_valid_ = true;
  }
  int GetInfo(uint32_t kind, void* buffer, uint32_t* error) override {
    *error = 0;
    // No time is known before the first frames or after Stop; that returns 0 with *error 0.
    // Otherwise the buffer must have room for 8 bytes.
    if (kind != 0 || !time_valid_) return 0;
    memcpy(buffer, &time_, 8);
    return 1;
  }

 private:
  // Returns 0 when the file was joined and 1 when it doesn't belong: missing, not readable as CVW,
  // or different in format, block size or kind. Other codes are errors.
  uint32_t join(const std::wstring& name, bool front) {
    ReaderFile rf;
    CvwFile cf;
    std::vector<ReadBlock> more;
    // Taken before the file is added, so it is the file's place in files_. Reading order comes
    // from blocks_ alone, so a file put in front keeps its higher index.
    uint32_t index = uint32_t(files_.size());
    uint32_t err = open_cvw(name.c_str(), &rf, &cf, &more, index);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_BAD_FORMAT || err == ERROR_NOT_SUPPORTED)
      return 1;
    if (err) return err;
    const CvwFile& first = info_.front();
    // The converter and buffer size are chosen once for the segment, so every file has to share
    // them.
    if (cf.format != first.format || cf.block_size != first.block_size || cf.kind != first.kind) {
      // The file has not been adopted yet, so Close() would not reach this handle.
      platform().CloseHandle(rf.handle);
      return 1;
    }
    adopt(files_, rf, false);
    info_.push_back(cf);
    if (front) blocks_.insert(blocks_.begin(), more.begin(), more.end());
    else blocks_.insert(blocks_.end(), more.begin(), more.end());
    return 0;
  }

  std::vector<CvwFile> info_;
  uint64_t time_ = 0;
  bool time_valid_ = false;
};

}  // namespace

TFileReader* NewCvwReader(TMlvWaveFileReader* owner) {
  return new (std::nothrow) TFileReader_CVW(owner);
}

}  // namespace mlv
