/*
 * Checks the headers of one or more WAV files and presents their samples as a single segment. Open
 * parses the named file, looks for a time and a frequency in its name and, if asked, lets
 * walk_chain offer further names to join at either end. Start cuts the files into read blocks and
 * picks a converter; from then on stream_ delivers the frames and Read adds the flags. files_ and
 * info_ must keep the same order, because blocks are built from info_ but handed to the stream
 * together with files_.
 */
#include <new>

#include "naming.h"
#include "platform.h"
#include "reader.h"
#include "wav_format.h"

namespace mlv {
namespace {

struct WavFile {
  uint64_t data_offset = 0, data_bytes = 0, frames = 0;
  SampleFormat format = 0;
};

// Opens one file of a recording and checks its header; 0, 11, 50 or a platform code.
uint32_t open_wav(const wchar_t* path, ReaderFile* rf, WavFile* wf) {
  Platform& pf = platform();
  rf->path = path;
  rf->handle = open_for_reading(path);
  if (rf->handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  CloseOnUnwind close_on_unwind(rf);
  // The code is an argument, so a GetLastError() passed here is read before CloseHandle can change
  // it. On success the handle stays open in rf and the caller must adopt or close it.
  auto fail = [&](uint32_t code) {
    pf.CloseHandle(rf->handle);
    rf->handle = INVALID_HANDLE_VALUE;
    return code;
  };
  uint64_t size = 0;
  if (!pf.GetFileSize(rf->handle, &size)) return fail(::GetLastError());
  if (size <= 44) return fail(ERROR_BAD_FORMAT);
  uint8_t h[kPage];
  uint32_t got = 0;
  if (uint32_t err = read_unbuffered(rf->handle, 0, h, kPage, &got)) return fail(err);
  if (got <= 44 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4) || memcmp(h + 12, "fmt ", 4))
    return fail(ERROR_BAD_FORMAT);
  // Held in 64 bits so that the sum for chunk_at cannot wrap: a size of 0xFFFFFFF8 plus 20 would
  // be 12 in 32 bits and would pass the bounds check.
  const uint64_t fmt_size = get32(h + 16);
  const uint32_t tag = get16(h + 20), channels = get16(h + 22), rate = get32(h + 24);
  const uint32_t align = get16(h + 32), bits = get16(h + 34);
  if (fmt_size < 16) return fail(ERROR_BAD_FORMAT);
  if (tag != 1 && tag != 3 && tag != 0xFFFE) return fail(ERROR_NOT_SUPPORTED);
  if (tag == 0xFFFE && fmt_size != 40) return fail(ERROR_NOT_SUPPORTED);
  if (bits != 16 && bits != 24 && bits != 32) return fail(ERROR_NOT_SUPPORTED);
  if (tag == 3 && bits != 32) return fail(ERROR_NOT_SUPPORTED);
  if (rate == 0 || rate > 0x3FFFFFFF) return fail(ERROR_NOT_SUPPORTED);
  if (channels != 1 && channels != 2) return fail(ERROR_NOT_SUPPORTED);
  uint32_t type = tag == 3 ? 1 : 0;
  if (tag == 0xFFFE) {
    bool pcm = memcmp(h + 44, kPcmSubFormat, 16) == 0;
    bool flt = memcmp(h + 44, kFloatSubFormat, 16) == 0;
    if (get16(h + 36) != 22 || (!pcm && !flt) || get32(h + 40) != 0 || get16(h + 38) != bits)
      return fail(ERROR_BAD_FORMAT);
    if (flt && bits != 32) return fail(ERROR_NOT_SUPPORTED);
    type = flt ? 1 : 0;
  }
  // Every later division and copy size rests on the block align.
  if (align != channels * bits / 8) return fail(ERROR_BAD_FORMAT);
  const uint64_t chunk_at = 20 + fmt_size;
  if (chunk_at + 8 > got || memcmp(h + chunk_at, "data", 4)) return fail(ERROR_BAD_FORMAT);
  wf->format = MakeSampleFormat(type, channels, bits, rate);
  // The 20 bytes before the format body, the body itself and the 8-byte data chunk header: 16
  // gives 44, 40 gives 68.
  wf->data_offset = fmt_size + 28;
  uint64_t remainder = size > wf->data_offset ? size - wf->data_offset : 0;
  uint64_t chunk = get32(h + chunk_at + 4);
  uint64_t data = remainder;
  // The stored size counts only when it is below 2 GiB and falls short of the file's end by less
  // than 100000 bytes; otherwise the samples run to the end of the file. With 1000000 bytes left,
  // a stored 999000 drops the last 1000 bytes, while a stored 0 is ignored.
  if (chunk < 0x80000000ull && chunk < remainder && remainder - chunk < 100000) data = chunk;
  // A torn last frame is dropped: 1003 bytes at 4 per frame give 250 frames and 1000 bytes.
  wf->frames = data / align;
  wf->data_bytes = wf->frames * align;
  return 0;
}

class TFileReader_WAV final : public TSingleSegmentReader {
 public:
  using TSingleSegmentReader::TSingleSegmentReader;
  ~TFileReader_WAV() override { Close(); }

  uint32_t Open(const wchar_t* path, uint32_t flags) override {
    Close();
    ReaderFile rf;
    WavFile wf;
    if (uint32_t err = open_wav(path, &rf, &wf)) return err;
    adopt(files_, rf, false);
    info_.push_back(wf);
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    // GetFullPathNameW returns 0 on failure and the needed length when the buffer is too small; in
    // both cases the path is used as it was given.
    std::string name = narrow(n && n < MAX_PATH ? std::wstring(full) : std::wstring(path));
    has_frequency_ = FindNameFrequency(name.c_str(), &frequency_, nullptr) >= 0;
    FILETIME t{};
    has_time_ = FindNameDateTime(name.c_str(), nullptr, &t) >= 0;
    name_time_ = ft64(t);
    FILETIME created{};
    platform().GetCreationTime(rf.handle, &created);
    if (flags & 1) {
      uint32_t e = walk_chain(path, [&](const std::wstring& n, bool front) { return join(n, front); });
      // Close also releases the files joined before the one that failed.
      if (e) return Close(), e;
    }
    uint64_t frames = 0;
    for (const WavFile& w : info_) frames += w.frames;
    segment_ = SegmentInfo{};
    segment_.kind = 255;
    segment_.format = wf.format;
    segment_.frames = frames;
    segment_.bytes = frames * SampleFormatFrameSize(wf.format);
    segment_.duration = FramesToDuration(frames, SampleFormatRate(wf.format));
    segment_.start_time = ft64(created);
    open_ = true;
    return 0;
  }

  void Close() override {
    // The stream was given pointers to files_ and blocks_, so it has to stop before either is
    // emptied.
    stream_.Stop();
    close_files(files_);
    info_.clear();
    blocks_.clear();
    open_ = false;
  }

  bool Start(uint32_t segment, const SampleType* wanted) override {
    uint32_t dst = wanted ? type_index(*wanted) : ~0u;
    if (segment != 0 || dst == ~0u) return SetLastError(ERROR_INVALID_PARAMETER), false;
    const SampleFormat f = segment_.format;
    const ConverterEntry& e = converter(SampleFormatChannels(f), type_index(f), dst);
    converter_ = e.routine;
    file_frame_ = e.src_frame;
    wanted_frame_ = e.dst_frame;
    // A second of audio per read, at most 8 MiB and at least 64 KiB: a rate of a few hertz,
    // as a damaged header may give, would otherwise cost a disk read per frame.
    uint64_t chunk = SampleFormatRate(f);
    if (chunk > 0x800000 / file_frame_) chunk = 0x800000 / file_frame_;
    if (chunk < 0x10000 / file_frame_) chunk = 0x10000 / file_frame_;
    blocks_.clear();
    // Number of the current file's first frame within the whole segment. No block spans two files:
    // with chunk at 48000, a file of 100000 frames gives blocks of 48000, 48000 and 4000, and the
    // next file starts at frame 100000.
    uint64_t first = 0;
    for (size_t i = 0; i < info_.size(); ++i) {
      for (uint64_t at = 0; at < info_[i].frames; at += chunk) {
        uint64_t n = info_[i].frames - at < chunk ? info_[i].frames - at : chunk;
        blocks_.push_back(ReadBlock{first + at, uint32_t(n), uint32_t(i),
                                    info_[i].data_offset + at * file_frame_,
                                    uint32_t(n * file_frame_), 0, 0, 0});
      }
      first += info_[i].frames;
    }
    frequency_reported_ = false;
    owner_->error_slot() = 0;
    uint32_t err = stream_.Start(owner_, &files_, &blocks_, segment_.frames, file_frame_,
                                 wanted_frame_, converter_, chunk * file_frame_, 1, nullptr);
    SetLastError(err);
    return err == 0;
  }

  void Stop() override { stream_.Stop(); }

  bool Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags) override {
    uint32_t got = 0, f = 0;
    bool ok = stream_.Read(buffer, frames, &got, &f);
    // Saved at once and set again at the end, so the caller sees the stream's own error. The
    // stream's flags are dropped: bit 0 says a time is known, and bit 1 marks a known frequency on
    // the first successful read after Start.
    uint32_t err = ::GetLastError();
    if (framesRead) *framesRead = got;
    f = 0;
    if (got > 0 && err == 0) {
      if (has_time_) f |= 1;
      if (has_frequency_ && !frequency_reported_) f |= 2, frequency_reported_ = true;
    }
    if (flags) *flags = f;
    SetLastError(err);
    return ok;
  }

  int GetInfo(uint32_t kind, void* buffer, uint32_t* error) override {
    *error = 0;
    if (kind == 0 && has_time_) {
      // The time moves with the read position, so it belongs to the next frame to be read and not
      // to the start of the file. The buffer needs room for 8 bytes.
      uint64_t t = name_time_ + FramesToDuration(stream_.position(), SampleFormatRate(segment_.format));
      memcpy(buffer, &t, 8);
      return 1;
    }
    if (kind == 1 && has_frequency_) {
      memcpy(buffer, &frequency_, 8);
      return 1;
    }
    return 0;
  }


 private:
  // 0 joined, 1 ends this direction, else the code that fails Open.
  uint32_t join(const std::wstring& name, bool front) {
    ReaderFile rf;
    WavFile wf;
    uint32_t err = open_wav(name.c_str(), &rf, &wf);
    // A missing or unusable neighbour just ends the chain; another error, such as a denied access,
    // makes Open fail.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_BAD_FORMAT || err == ERROR_NOT_SUPPORTED)
      return 1;
    if (err) return err;
    // The list starts with the named file and grows only by files that match one of its ends, so
    // all entries share one format. Start relies on that when it uses one converter and one frame
    // size throughout.
    if (wf.format != info_.front().format && wf.format != info_.back().format) {
      // This handle was never adopted, so close_files would not reach it.
      platform().CloseHandle(rf.handle);
      return 1;
    }
    if (front) {
      adopt(files_, rf, true);
      info_.insert(info_.begin(), wf);
    } else {
      adopt(files_, rf, false);
      info_.push_back(wf);
    }
    return 0;
  }

  std::vector<WavFile> info_;
  bool has_frequency_ = false, has_time_ = false, frequency_reported_ = false;
  uint64_t frequency_ = 0, name_time_ = 0;
};

}  // namespace

TFileReader* NewWavReader(TMlvWaveFileReader* owner) {
  return new (std::nothrow) TFileReader_WAV(owner);
}

}  // namespace mlv
