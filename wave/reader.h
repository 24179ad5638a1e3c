// The file reader object (type 30210), the per-format reader base, format detection, and
// the two-buffer overlapped read-ahead that all three format readers share.
#pragma once
#include <windows.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "convert.h"
#include "mlvwave.h"
#include "refcount.h"

namespace mlv {

class TMlvWaveFileReader;

// One run of frames stored contiguously on disk: a WAV chunk, a CVW or MVW block.
struct ReadBlock {
  uint64_t first_frame;    // within the segment
  uint32_t frames;
  uint32_t file;           // index into the reader's files
  uint64_t disk_offset;    // start of the block in its file
  uint32_t disk_length;    // bytes the block occupies on disk
  uint32_t sample_offset;  // first sample, from disk_offset
  uint64_t time;           // format's own use (CVW: FILETIME of the first frame)
  uint32_t sample_bytes;   // format's own use (MVW: where the lists begin)
};

struct ReaderFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
};

// Closes a file being opened when memory runs out on the way (the failure unwinds past it).
class CloseOnUnwind {
 public:
  explicit CloseOnUnwind(ReaderFile* file) : file_(file), pending_(std::uncaught_exceptions()) {}
  ~CloseOnUnwind();
  CloseOnUnwind(const CloseOnUnwind&) = delete;
  CloseOnUnwind& operator=(const CloseOnUnwind&) = delete;

 private:
  ReaderFile* file_;
  int pending_;
};

// Serves a list of blocks with two overlapped unbuffered read-ahead buffers.
class BlockStream {
 public:
  struct Hooks {
    // Called after frames [offset, offset + count) of block b were delivered; may set flags.
    virtual void on_frames(const ReadBlock& b, size_t index, const uint8_t* base,
                           uint32_t offset, uint32_t count, uint32_t* flags) = 0;
  };
  ~BlockStream() { Stop(); }
  // Buffers of bufferBytes each (plus rounding room), grouping at most maxBlocks blocks.
  uint32_t Start(TMlvWaveFileReader* owner, std::vector<ReaderFile>* files,
                 const std::vector<ReadBlock>* blocks, uint64_t totalFrames,
                 uint32_t fileFrame, uint32_t wantedFrame, ConvertFn convert,
                 uint64_t bufferBytes, uint32_t maxBlocks, Hooks* hooks);
  void Stop();
  bool Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags);
  void SetPosition(uint64_t frame);
  uint64_t position() const { return position_; }
  bool started() const { return started_; }
  void forget_announced() { announced_ = ~0u; }

 private:
  struct Buffer {
    OVERLAPPED ov{};
    uint8_t* mem = nullptr;
    bool pending = false, valid = false;
    size_t first = 0, count = 0;  // blocks held
    uint64_t read_start = 0;
    DWORD read_length = 0;
    uint32_t file = 0;
    uint32_t error = 0;
  };
  uint32_t issue(Buffer& b, size_t firstBlock);
  uint32_t wait(Buffer& b);
  void cancel_all();
  size_t find_block(uint64_t frame) const;
  bool holds(const Buffer& b, size_t block) const {
    return (b.pending || b.valid) && block >= b.first && block < b.first + b.count;
  }

  TMlvWaveFileReader* owner_ = nullptr;
  std::vector<ReaderFile>* files_ = nullptr;
  const std::vector<ReadBlock>* blocks_ = nullptr;
  Hooks* hooks_ = nullptr;
  uint64_t total_ = 0;
  uint32_t file_frame_ = 4, wanted_frame_ = 4;
  ConvertFn convert_ = nullptr;
  uint64_t buffer_bytes_ = 0;
  uint32_t max_blocks_ = 1;
  Buffer buf_[2];
  int current_ = -1;
  uint64_t position_ = 0, expected_ = 0;
  uint32_t announced_ = ~0u;
  bool started_ = false;
};

class TFileReader {
 public:
  explicit TFileReader(TMlvWaveFileReader* owner) : owner_(owner) {}
  virtual ~TFileReader() = default;
  virtual uint32_t Open(const wchar_t* path, uint32_t flags) = 0;
  virtual void Close() = 0;
  virtual bool Start(uint32_t segment, const SampleType* wanted) = 0;
  virtual void Stop() = 0;
  virtual bool Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags) = 0;
  virtual int GetInfo(uint32_t kind, void* buffer, uint32_t* error) {
    *error = 0;
    return 0;
  }
  virtual int GetCurve(float* out, uint32_t points, uint32_t* error) {
    *error = 0;
    return 0;
  }
  virtual bool GetSegmentInfo(uint32_t index, SegmentInfo* out) = 0;
  virtual bool GetSegmentCount(uint32_t* count) = 0;
  virtual bool HasIndex(uint32_t* out) {
    *out = 1;
    SetLastError(0);
    return true;
  }
  virtual bool IsBusy() {
    SetLastError(0);
    return false;
  }
  virtual bool SetPosition(uint64_t frame) = 0;
  virtual bool GetPosition(uint64_t* frame) = 0;

 protected:
  TMlvWaveFileReader* owner_;
  uint32_t file_frame_ = 4, wanted_frame_ = 4;
  ConvertFn converter_ = nullptr;
  bool open_ = false;
  SegmentInfo segment_{};
};

// WAV and CVW: one segment, served by one read-ahead stream.
class TSingleSegmentReader : public TFileReader, public BlockStream::Hooks {
 public:
  using TFileReader::TFileReader;
  bool GetSegmentInfo(uint32_t index, SegmentInfo* out) override;
  bool GetSegmentCount(uint32_t* count) override;
  bool SetPosition(uint64_t frame) override;
  bool GetPosition(uint64_t* frame) override;
  void on_frames(const ReadBlock&, size_t, const uint8_t*, uint32_t, uint32_t, uint32_t*) override {}

 protected:
  std::vector<ReaderFile> files_;
  std::vector<ReadBlock> blocks_;
  BlockStream stream_;
};

TFileReader* NewMvwReader(TMlvWaveFileReader* owner);
TFileReader* NewWavReader(TMlvWaveFileReader* owner);
TFileReader* NewCvwReader(TMlvWaveFileReader* owner);

enum RecordingKind : uint32_t { kFormatMvw = 0, kFormatCvw = 1, kFormatWav = 2 };
uint32_t DetectRecordingFormat(const wchar_t* path, uint32_t* kind);

// Walks the other parts of a split recording named like `path`: down from the opened part
// - 1 to part 0, each joined in front, then up from the next part, each joined behind.
// join returns 0 (joined), 1 (ends that direction) or the code that fails the Open.
uint32_t walk_chain(const wchar_t* path,
                    const std::function<uint32_t(const std::wstring& name, bool front)>& join);
void close_files(std::vector<ReaderFile>& files);
// Puts a file just opened at the front or the back of a reader's files; when the list cannot
// grow for want of memory, the file is closed before the failure goes on.
void adopt(std::vector<ReaderFile>& files, const ReaderFile& file, bool front);

// Opens a file for the readers: read-only, read sharing, overlapped and unbuffered.
HANDLE open_for_reading(const wchar_t* path);
// Reads [offset, offset + bytes) of an unbuffered handle through page-aligned transfers.
uint32_t read_unbuffered(HANDLE h, uint64_t offset, void* dst, uint32_t bytes, uint32_t* got);

class TMlvWaveFileReader final : public IMlvWaveFileReader, public RefCounted {
 public:
  TMlvWaveFileReader();
  ~TMlvWaveFileReader();
  uint32_t MLVWAVE_CALL AddRef() override { return add_ref(); }
  uint32_t MLVWAVE_CALL Release() override;
  void MLVWAVE_CALL SetCallback(IMlvWaveFileReaderCallback* callback) override;
  int MLVWAVE_CALL Open(const wchar_t* path, uint32_t flags) override;
  void MLVWAVE_CALL Close() override;
  int MLVWAVE_CALL IsReady() override;
  int MLVWAVE_CALL HasIndex(uint32_t* out) override;
  int MLVWAVE_CALL IsBusy() override;
  int MLVWAVE_CALL GetSegmentCount(uint32_t* count) override;
  int MLVWAVE_CALL GetSegmentInfo(uint32_t index, SegmentInfo* out) override;
  uint32_t MLVWAVE_CALL GetLastError() override { return last_error_; }
  int MLVWAVE_CALL Start(uint32_t segment, const SampleType* wanted) override;
  void MLVWAVE_CALL Stop() override;
  int MLVWAVE_CALL SetLoop(int loop) override;
  int MLVWAVE_CALL GetLoop(uint32_t* out) override;
  int MLVWAVE_CALL Read(void* buffer, uint32_t frames, uint32_t* framesRead,
                        uint32_t* flags) override;
  int MLVWAVE_CALL GetInfo(uint32_t kind, void* buffer, uint32_t size) override;
  int MLVWAVE_CALL GetCurve(float* out, uint32_t points) override;
  int MLVWAVE_CALL SetPosition(uint64_t frame) override;
  int MLVWAVE_CALL GetPosition(uint64_t* frame) override;

  // For the format readers.
  void raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t fromRead);
  bool loop() const { return loop_; }
  uint32_t& error_slot() { return last_error_; }

 private:
  int OpenFile(const wchar_t* path, uint32_t flags);

  IMlvWaveFileReaderCallback* callback_ = nullptr;
  CRITICAL_SECTION callback_lock_, data_lock_;
  TFileReader* reader_ = nullptr;
  int32_t started_ = -1;
  uint32_t last_error_ = 0;
  bool loop_ = true;
};

}  // namespace mlv
