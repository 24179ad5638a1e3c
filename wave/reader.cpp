/*
 * Opens a recording and delivers its frames converted to the wanted sample type. The reader object
 * picks a format reader from the file's first bytes and passes calls on to it under data_lock_,
 * while events go out under callback_lock_. BlockStream does the disk work: it groups neighbouring
 * blocks into page-aligned overlapped reads and alternates between two buffers, one being
 * converted while the other fills. Open comes first, then Start, then Read; SetPosition only notes
 * a frame that the next Read goes to.
 */
#include "reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "guard.h"
#include "naming.h"
#include "platform.h"

namespace mlv {

// Unbuffered handles need aligned offsets, lengths and memory, which is why reads through them are
// rounded to pages and use page_alloc.
HANDLE open_for_reading(const wchar_t* path) {
  return platform().CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING);
}

// A name that cannot be split is no error: the opened file then stands alone.
uint32_t walk_chain(const wchar_t* path,
                    const std::function<uint32_t(const std::wstring& name, bool front)>& join) {
  RecordingName rn;
  if (!SplitRecordingName(path, &rn)) return 0;
  // Opened at part 3, this asks for 2, 1 and 0, so each insert at the front keeps the parts in
  // order. A name without a part suffix has part -1 and skips the loop.
  for (int32_t p = rn.part - 1; p >= 0; --p) {
    uint32_t e = join(FormatSequenceFileName(rn.stem, rn.sequence, p, rn.extension), true);
    if (e == 1) break;
    if (e) return e;
  }
  // Without a suffix, max(-1, 0) + 1 makes part 1 the next one. Nothing but a nonzero result from
  // join ends this loop.
  for (int32_t p = std::max(rn.part, 0) + 1;; ++p) {
    uint32_t e = join(FormatSequenceFileName(rn.stem, rn.sequence, p, rn.extension), false);
    if (e == 1) break;
    if (e) return e;
  }
  return 0;
}

void close_files(std::vector<ReaderFile>& files) {
  for (ReaderFile& f : files)
    if (f.handle != INVALID_HANDLE_VALUE) platform().CloseHandle(f.handle);
  files.clear();
}

// Comparing with the count taken at construction tells a new failure from an unwinding already
// under way. On an ordinary return the handle stays open for its new owner.
CloseOnUnwind::~CloseOnUnwind() {
  if (std::uncaught_exceptions() > pending_ && file_->handle != INVALID_HANDLE_VALUE) {
    platform().CloseHandle(file_->handle);
    file_->handle = INVALID_HANDLE_VALUE;
  }
}

// Inserting at the front moves the files already listed up by one, so file indexes held in blocks
// must be shifted to match.
void adopt(std::vector<ReaderFile>& files, const ReaderFile& file, bool front) {
  try {
    files.insert(front ? files.begin() : files.end(), file);
  } catch (...) {
    platform().CloseHandle(file.handle);
    throw;
  }
}

// Widens the range to whole pages, reads it into a temporary buffer and copies out the part asked
// for. If kPage is 4096, 100 bytes at offset 5000 become a read of 4096 to 8192, with the data 904
// bytes in.
uint32_t read_unbuffered(HANDLE h, uint64_t offset, void* dst, uint32_t bytes, uint32_t* got) {
  *got = 0;
  uint64_t start = offset / kPage * kPage;
  uint64_t end = (offset + bytes + kPage - 1) / kPage * kPage;
  uint32_t length = uint32_t(end - start);
  uint8_t* tmp = static_cast<uint8_t*>(page_alloc(length));
  if (!tmp) return ERROR_OUTOFMEMORY;
  DWORD done = 0;
  uint32_t err = read_at(h, true, start, tmp, length, &done);
  if (err == 0) {
    uint64_t lead = offset - start;
    // A read that stops at the file's end may not even reach the wanted offset; the test keeps the
    // unsigned subtraction from wrapping. A short result is reported through got, not as an error.
    uint32_t avail = done > lead ? uint32_t(done - lead) : 0;
    *got = avail < bytes ? avail : bytes;
    memcpy(dst, tmp + lead, *got);
  }
  page_free(tmp);
  return err;
}

// Opens its own buffered, synchronous handle, so 20 bytes can be read without page alignment. On
// failure kind is left untouched.
uint32_t DetectRecordingFormat(const wchar_t* path, uint32_t* kind) {
  Platform& pf = platform();
  HANDLE h = pf.CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  uint64_t size = 0;
  uint8_t head[20];
  DWORD got = 0;
  uint32_t err = 0;
  if (!pf.GetFileSize(h, &size)) err = ::GetLastError();
  else if (size < 20) err = ERROR_BAD_FORMAT;
  else if (!pf.ReadFile(h, head, 20, &got, nullptr)) err = ::GetLastError();
  else if (got < 20) err = ERROR_BAD_FORMAT;
  // Error codes were fetched before this call because closing the handle may change the last
  // error.
  pf.CloseHandle(h);
  if (err) return err;
  uint32_t magic2;
  memcpy(&magic2, head + 4, 4);
  // A RIFF file passes only if its "fmt " chunk directly follows "WAVE".
  if (memcmp(head, "MLV\0", 4) == 0 && magic2 == 0x8D8518EA) *kind = kFormatMvw;
  else if (memcmp(head, "Corvalen Wave File", 18) == 0) *kind = kFormatCvw;
  else if (memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0 &&
           memcmp(head + 12, "fmt ", 4) == 0) *kind = kFormatWav;
  else return ERROR_BAD_FORMAT;
  return 0;
}

// ---- read-ahead ----

uint32_t BlockStream::Start(TMlvWaveFileReader* owner, std::vector<ReaderFile>* files,
                            const std::vector<ReadBlock>* blocks, uint64_t totalFrames,
                            uint32_t fileFrame, uint32_t wantedFrame, ConvertFn convert,
                            uint64_t bufferBytes, uint32_t maxBlocks, Hooks* hooks) {
  // Must run before the pointers below change: reads still pending are cancelled through the old
  // file list.
  Stop();
  owner_ = owner;
  // Only pointers are kept, so the file and block lists must outlive the stream and keep their
  // order while it runs.
  files_ = files;
  blocks_ = blocks;
  total_ = totalFrames;
  file_frame_ = fileFrame;
  wanted_frame_ = wantedFrame;
  convert_ = convert;
  buffer_bytes_ = bufferBytes;
  max_blocks_ = maxBlocks ? maxBlocks : 1;
  hooks_ = hooks;
  for (Buffer& b : buf_) {
    b = Buffer{};
    // Rounding the start down and the end up adds less than a page each, hence the two extra
    // pages. A single block is not checked against the buffer later, so bufferBytes must cover the
    // longest disk_length.
    b.mem = static_cast<uint8_t*>(page_alloc(size_t(bufferBytes) + 2 * kPage));
    if (!b.mem) {
      Stop();
      return ERROR_OUTOFMEMORY;
    }
    // A manual-reset event stays signalled after a read completes, so issue resets it before each
    // new one.
    b.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!b.ov.hEvent) {
      // Saved first, since the cleanup in Stop may change the last error.
      uint32_t err = ::GetLastError();
      Stop();
      return err;
    }
  }
  // announced_ is left alone, so a restart in the same file raises no new file event unless
  // forget_announced was called.
  current_ = -1;
  position_ = expected_ = 0;
  started_ = true;
  return 0;
}

void BlockStream::Stop() {
  // The system may write into a buffer and its OVERLAPPED until the read has ended, so cancelling
  // comes before freeing. The file handles must still be open here.
  cancel_all();
  for (Buffer& b : buf_) {
    page_free(b.mem);
    if (b.ov.hEvent) CloseHandle(b.ov.hEvent);
    b = Buffer{};
  }
  current_ = -1;
  position_ = expected_ = 0;
  started_ = false;
}

void BlockStream::cancel_all() {
  for (Buffer& b : buf_) {
    if (b.pending) {
      HANDLE h = (*files_)[b.file].handle;
      platform().CancelIo(h);
      DWORD n;
      // Cancelling is only a request; this wait makes sure the read is over, and its result does
      // not matter.
      platform().GetOverlappedResult(h, &b.ov, &n, TRUE);
    }
    b.pending = b.valid = false;
    b.count = 0;
  }
  current_ = -1;
}

// Reads block first and as many followers as max_blocks_ and the buffer allow. If kPage is 4096
// and buffer_bytes_ 131072, blocks of 65536 bytes at 44 and 65580 become one read from 0 to
// 135168, which just fits.
uint32_t BlockStream::issue(Buffer& b, size_t first) {
  const std::vector<ReadBlock>& bl = *blocks_;
  const ReadBlock& f = bl[first];
  size_t count = 1;
  uint64_t start = f.disk_offset / kPage * kPage;
  uint64_t end = f.disk_offset + f.disk_length;
  while (count < max_blocks_ && first + count < bl.size()) {
    const ReadBlock& n = bl[first + count];
    const ReadBlock& p = bl[first + count - 1];
    // One read covers one range of one file, so a gap or a change of file ends the group. A group
    // does not wrap past the last block either; the caller starts the next group at block 0.
    if (n.file != f.file || n.disk_offset != p.disk_offset + p.disk_length) break;
    uint64_t e = n.disk_offset + n.disk_length;
    if ((e + kPage - 1) / kPage * kPage - start > buffer_bytes_ + kPage) break;
    end = e;
    ++count;
  }
  end = (end + kPage - 1) / kPage * kPage;
  b.first = first;
  b.count = count;
  b.file = f.file;
  b.read_start = start;
  b.read_length = DWORD(end - start);
  b.valid = b.pending = false;
  // If the file ends before the read does, the missing part is then delivered as zero bytes, not
  // as leftovers of an earlier group.
  memset(b.mem, 0, b.read_length);
  b.ov.Offset = DWORD(start);
  b.ov.OffsetHigh = DWORD(start >> 32);
  b.ov.Internal = b.ov.InternalHigh = 0;
  ResetEvent(b.ov.hEvent);
  DWORD done = 0;
  if (platform().ReadFile((*files_)[f.file].handle, b.mem, b.read_length, &done, &b.ov)) {
    b.pending = true;  // completed at once; the wait collects the count
    return 0;
  }
  uint32_t err = ::GetLastError();
  if (err == ERROR_IO_PENDING) {
    b.pending = true;
    return 0;
  }
  // A read starting at or beyond the end counts as filled, with the zeros set above.
  if (err == ERROR_HANDLE_EOF) {
    b.valid = true;
    return 0;
  }
  // With no blocks held, holds cannot match this buffer.
  b.count = 0;
  return err;
}

// A buffer already waited for returns at once. The byte count is not checked, because the buffer
// was zeroed before the read and a short one is accepted.
uint32_t BlockStream::wait(Buffer& b) {
  if (!b.pending) return b.valid ? 0 : ERROR_READ_FAULT;
  DWORD done = 0;
  uint32_t err = 0;
  if (!platform().GetOverlappedResult((*files_)[b.file].handle, &b.ov, &done, TRUE)) {
    err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) err = 0;
  }
  b.pending = false;
  b.valid = err == 0;
  if (err) b.count = 0;
  return err;
}

// Binary search for the last block that starts at or before the frame. Blocks must be sorted by
// first_frame and total_ must not be 0. With starts 0, 100 and 250, frame 120 moves lo to 1, then
// hi to 2, and gives block 1.
size_t BlockStream::find_block(uint64_t frame) const {
  const std::vector<ReadBlock>& bl = *blocks_;
  if (frame >= total_) frame = total_ - 1;
  size_t lo = 0, hi = bl.size();
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (bl[mid].first_frame <= frame) lo = mid;
    else hi = mid;
  }
  return lo;
}

void BlockStream::SetPosition(uint64_t frame) { position_ = frame; }

// Frames not delivered are filled with zeros. False with last error 0 means the end was reached,
// possibly with frames delivered: without loop, 200 frames asked for at 900 of 1000 give 100
// frames, 100 of silence and false.
bool BlockStream::Read(void* buffer, uint32_t frames, uint32_t* framesRead, uint32_t* flags) {
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  const bool loop = owner_->loop();
  uint32_t f = 0;
  if (framesRead) *framesRead = 0;
  if (flags) *flags = 0;
  if (total_ == 0 || blocks_->empty() || position_ >= total_) {
    if (!loop || total_ == 0 || blocks_->empty()) {
      memset(buffer, 0, size_t(frames) * wanted_frame_);
      SetLastError(0);
      return false;
    }
    position_ = 0;
  }
  // The position was moved since the last Read, so whatever was read ahead is dropped. A loop back
  // to 0 inside Read sets both values and keeps the buffers.
  if (position_ != expected_) cancel_all();
  const uint64_t want = loop ? frames : std::min<uint64_t>(frames, total_ - position_);
  const size_t nblocks = blocks_->size();
  uint64_t done = 0;
  uint32_t err = 0;
  while (done < want) {
    size_t bi = find_block(position_);
    if (current_ < 0 || !holds(buf_[current_], bi)) {
      // Normal progress: the other buffer already has the block, so it becomes current and the
      // used one is sent for the group after it. The modulo leads from the last block to the
      // first, so a loop restarts without a gap in the read-ahead.
      if (current_ >= 0 && holds(buf_[1 - current_], bi)) {
        int used = current_;
        current_ = 1 - current_;
        const Buffer& c = buf_[current_];
        if ((err = issue(buf_[used], (c.first + c.count) % nblocks)) != 0) break;
      } else {
        // First read or a jump: both buffers start again from the wanted block.
        cancel_all();
        if ((err = issue(buf_[0], bi)) != 0) break;
        current_ = 0;
        // When one buffer holds the whole recording, no second read is needed, even in a loop.
        if (buf_[0].count < nblocks &&
            (err = issue(buf_[1], (buf_[0].first + buf_[0].count) % nblocks)) != 0)
          break;
      }
    }
    Buffer& cur = buf_[current_];
    if ((err = wait(cur)) != 0) break;
    const ReadBlock& b = (*blocks_)[bi];
    if (b.file != announced_) {
      announced_ = b.file;
      // Raised in the middle of Read, on the reading thread. The path points into the file list
      // and is not a copy.
      owner_->raise(kReaderEventFile, uintptr_t((*files_)[b.file].path.c_str()), 0, 1);
    }
    uint32_t offset = uint32_t(position_ - b.first_frame);
    // Each pass stays within one block, since the next may lie in another buffer or file.
    uint32_t n = uint32_t(std::min<uint64_t>(want - done, b.frames - offset));
    // Blocks of a group share one read, so a block's place in memory is its distance from the
    // read's aligned start.
    const uint8_t* base = cur.mem + (b.disk_offset - cur.read_start);
    convert_(dst, base + b.sample_offset + size_t(offset) * file_frame_, n);
    if (hooks_) hooks_->on_frames(b, bi, base, offset, n, &f);
    dst += size_t(n) * wanted_frame_;
    done += n;
    position_ += n;
    if (position_ >= total_ && loop) position_ = 0;
  }
  if (framesRead) *framesRead = uint32_t(done);
  memset(dst, 0, size_t(frames - done) * wanted_frame_);
  expected_ = position_;
  if (err) {
    // While this slot is nonzero, the reader object's Read refuses further calls with the same
    // code.
    owner_->error_slot() = err;
    cancel_all();
    owner_->raise(kReaderEventError, err, 0, 1);
    // Set after the event, because the callback may change the last error.
    SetLastError(err);
    return false;
  }
  if (flags) *flags = f;
  SetLastError(0);
  return position_ < total_;
}

// ---- single-segment readers ----

bool TSingleSegmentReader::GetSegmentInfo(uint32_t index, SegmentInfo* out) {
  if (index != 0) return SetLastError(ERROR_INVALID_PARAMETER), false;
  *out = segment_;
  SetLastError(0);
  return true;
}
bool TSingleSegmentReader::GetSegmentCount(uint32_t* count) {
  *count = 1;
  SetLastError(0);
  return true;
}
// A position at or beyond the end goes to the last frame (to 0 in a segment of none).
bool TSingleSegmentReader::SetPosition(uint64_t frame) {
  if (frame >= segment_.frames) frame = segment_.frames ? segment_.frames - 1 : 0;
  stream_.SetPosition(frame);
  return true;
}
bool TSingleSegmentReader::GetPosition(uint64_t* frame) {
  *frame = stream_.position();
  return true;
}

// ---- reader object ----

TMlvWaveFileReader::TMlvWaveFileReader() {
  InitializeCriticalSection(&callback_lock_);
  InitializeCriticalSection(&data_lock_);
}

TMlvWaveFileReader::~TMlvWaveFileReader() {
  // Close takes both locks and may raise events, so the locks are deleted after it.
  Close();
  DeleteCriticalSection(&callback_lock_);
  DeleteCriticalSection(&data_lock_);
}

uint32_t TMlvWaveFileReader::Release() {
  uint32_t n = drop_ref();
  if (n == 0) delete this;
  return n;
}

// Holding the lock during the call means SetCallback on another thread waits for a running
// callback; once it returns, the old callback is no longer called.
void TMlvWaveFileReader::raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t fromRead) {
  Locked callback(callback_lock_);
  if (callback_) callback_->OnReaderEvent(this, event, p1, p2, fromRead);
}

void TMlvWaveFileReader::SetCallback(IMlvWaveFileReaderCallback* callback) {
  Locked lock(callback_lock_);
  callback_ = callback;
}

int TMlvWaveFileReader::Open(const wchar_t* path, uint32_t flags) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return guarded(0, [&] { return OpenFile(path, flags); });
}

int TMlvWaveFileReader::OpenFile(const wchar_t* path, uint32_t flags) {
  // The previous file is closed even if the new one then fails to open.
  Close();
  uint32_t kind = 0;
  uint32_t err = DetectRecordingFormat(path, &kind);
  if (err) {
    SetLastError(err);
    return 0;
  }
  // Until the handover below, the new reader is held here alone, so each failure path deletes it
  // and data_lock_ is not needed while the file opens.
  std::unique_ptr<TFileReader> r(kind == kFormatMvw   ? NewMvwReader(this)
                                 : kind == kFormatCvw ? NewCvwReader(this)
                                                      : NewWavReader(this));
  if (!r) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  err = r->Open(path, flags);
  if (err) {
    SetLastError(err);
    return 0;
  }
  {
    Locked data(data_lock_);
    reader_ = r.release();
  }
  raise(kReaderEventOpened, 0, 0, 0);
  SetLastError(0);
  return 1;
}

void TMlvWaveFileReader::Close() {
  if (!reader_) return;
  // Raises the stopped event before the closed one, if a segment was started.
  Stop();
  {
    // Waits for a Read in progress, so the format reader is not deleted under it.
    Locked data(data_lock_);
    TFileReader* r = reader_;
    reader_ = nullptr;
    r->Close();
    delete r;
  }
  raise(kReaderEventClosed, 0, 0, 0);
}

int TMlvWaveFileReader::IsReady() {
  Locked data(data_lock_);
  bool ready = reader_ && !reader_->IsBusy();
  SetLastError(0);
  return ready;
}

int TMlvWaveFileReader::HasIndex(uint32_t* out) {
  if (!reader_) return SetLastError(ERROR_INVALID_HANDLE), 0;
  if (!out) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  Locked data(data_lock_);
  return reader_->HasIndex(out);
}

int TMlvWaveFileReader::IsBusy() {
  if (!reader_) return SetLastError(0), 0;
  return reader_->IsBusy();
}

int TMlvWaveFileReader::GetSegmentCount(uint32_t* count) {
  if (!reader_) return SetLastError(ERROR_INVALID_HANDLE), 0;
  if (!count) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  Locked data(data_lock_);
  return reader_->GetSegmentCount(count);
}

int TMlvWaveFileReader::GetSegmentInfo(uint32_t index, SegmentInfo* out) {
  if (!reader_) return SetLastError(ERROR_INVALID_HANDLE), 0;
  if (!out) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  Locked data(data_lock_);
  return reader_->GetSegmentInfo(index, out);
}

int TMlvWaveFileReader::Start(uint32_t segment, const SampleType* wanted) {
  // Changing segments therefore raises stopped for the old one before started for the new. If the
  // new start fails, the old segment stays stopped.
  Stop();
  uint32_t err = 0;
  const int ok = guarded(0, [&] {
    Locked data(data_lock_);
    if (!reader_) {
      SetLastError(ERROR_NOT_READY);
      return 0;
    }
    if (!reader_->Start(segment, wanted)) return 0;
    started_ = int32_t(segment);
    return 1;
  });
  if (!ok) {
    err = ::GetLastError();
    SetLastError(err);
    return 0;
  }
  raise(kReaderEventStarted, segment, 0, 0);
  SetLastError(0);
  return 1;
}

void TMlvWaveFileReader::Stop() {
  int32_t seg = -1;
  {
    Locked data(data_lock_);
    // Taking the value and setting -1 under one lock lets just one of several callers see the
    // started segment and raise the event, which happens after the lock is released.
    seg = started_;
    started_ = -1;
    if (seg >= 0 && reader_) reader_->Stop();
  }
  if (seg >= 0) raise(kReaderEventStopped, uint32_t(seg), 0, 0);
}

int TMlvWaveFileReader::SetLoop(int loop) {
  Locked data(data_lock_);
  // Read looks at this flag once at its beginning, so a change applies from the next call.
  loop_ = loop != 0;
  SetLastError(0);
  return 1;
}

int TMlvWaveFileReader::GetLoop(uint32_t* out) {
  if (!out) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  *out = loop_;
  SetLastError(0);
  return 1;
}

int TMlvWaveFileReader::Read(void* buffer, uint32_t frames, uint32_t* framesRead,
                             uint32_t* flags) {
  return guarded(0, [&] {
    Locked data(data_lock_);
    uint32_t err = 0;
    // The order decides which code is reported: not started, then an earlier read error, then a
    // null buffer. A null buffer passes this check when no frames are asked for.
    if (!reader_ || started_ < 0) err = ERROR_NOT_READY;
    else if (last_error_) err = last_error_;
    else if (!buffer && frames) err = ERROR_INVALID_PARAMETER;
    if (err) {
      if (framesRead) *framesRead = 0;
      SetLastError(err);
      return 0;
    }
    return reader_->Read(buffer, frames, framesRead, flags) ? 1 : 0;
  });
}

int TMlvWaveFileReader::GetInfo(uint32_t kind, void* buffer, uint32_t size) {
  // The size must match exactly: kind 2 takes 128 bytes, kind 6 takes 4. The kind > 6 test comes
  // first and keeps the index inside the table.
  static const uint32_t kSizes[7] = {8, 8, 128, 1, 1, 1, 4};
  if (!buffer || size == 0 || kind > 6 || size != kSizes[kind]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Locked data(data_lock_);
  int r = -1;
  // Stands when no file is open. A format reader has to overwrite it on success too, or the caller
  // sees an invalid handle error.
  uint32_t err = ERROR_INVALID_HANDLE;
  if (reader_) r = reader_->GetInfo(kind, buffer, &err);
  SetLastError(err);
  return r;
}

int TMlvWaveFileReader::GetCurve(float* out, uint32_t points) {
  if (!out || points == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Locked data(data_lock_);
  int r = -1;
  uint32_t err = ERROR_INVALID_HANDLE;
  if (reader_) r = reader_->GetCurve(out, points, &err);
  SetLastError(err);
  return r;
}

int TMlvWaveFileReader::SetPosition(uint64_t frame) {
  Locked data(data_lock_);
  if (!reader_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The result is not passed on: a position moved back to the last frame still counts as success.
  reader_->SetPosition(frame);
  SetLastError(0);
  return 1;
}

int TMlvWaveFileReader::GetPosition(uint64_t* frame) {
  if (!frame) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  Locked data(data_lock_);
  if (!reader_) {
    *frame = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  reader_->GetPosition(frame);
  SetLastError(0);
  return 1;
}

}  // namespace mlv
