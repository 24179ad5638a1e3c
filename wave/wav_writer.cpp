/*
 * Builds WAV headers and records sample blocks to a file, or to a series of parts, on a thread of
 * its own. SetFormat must come before Open, which compares an existing file with header_. Write
 * converts into a block and queues it under queue_lock_; run copies blocks into staging_ and
 * writes that unbuffered whenever it is full. finish completes each part by writing the tail and
 * the real sizes. From Start until Stop has seen the thread end, the file handle, the staging
 * buffer and its offsets belong to the thread.
 */
#include <atomic>
#include <algorithm>
#include <deque>
#include <new>

#include "block_pool.h"
#include "guard.h"
#include "platform.h"
#include "wav_format.h"
#include "writer.h"

namespace mlv {

const uint8_t kPcmSubFormat[16] = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
const uint8_t kFloatSubFormat[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

uint32_t make_wav_header(SampleFormat f, uint8_t* h) {
  const uint32_t bits = SampleFormatBits(f), ch = SampleFormatChannels(f);
  const uint32_t rate = SampleFormatRate(f), align = ch * bits / 8;
  // Float samples keep the short header with tag 3; only integers above 16 bits get the long one.
  // For 24-bit stereo at 48000 Hz, align is 6 and the byte rate 288000.
  const bool ext = SampleFormatType(f) == 0 && bits > 16;
  // The zeros are part of the result: the data size stays 0 until set_wav_sizes, and open_wav
  // refuses a long header whose field at offset 40 is not 0.
  memset(h, 0, 68);
  memcpy(h, "RIFF", 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put16(h + 22, uint16_t(ch));
  put32(h + 24, rate);
  put32(h + 28, align * rate);
  put16(h + 32, uint16_t(align));
  put16(h + 34, uint16_t(bits));
  if (!ext) {
    put32(h + 4, 36);
    put32(h + 16, 16);
    put16(h + 20, SampleFormatType(f) == 1 ? 3 : 1);
    memcpy(h + 36, "data", 4);
    return 44;
  }
  put32(h + 4, 60);
  put32(h + 16, 40);
  put16(h + 20, 0xFFFE);
  put16(h + 36, 22);
  put16(h + 38, uint16_t(bits));
  memcpy(h + 44, kPcmSubFormat, 16);
  memcpy(h + 60, "data", 4);
  return 68;
}

void set_wav_sizes(uint8_t* h, uint32_t headerLength, uint64_t fileSize) {
  // Keeps the RIFF size, which is larger than the data size, from wrapping. For a 44-byte header
  // the data size stops at 0xFFFFFFDB and the RIFF size at 0xFFFFFFFF.
  const uint64_t cap = 0xFFFFFFFFull - (headerLength - 8);
  uint64_t data = fileSize > headerLength ? fileSize - headerLength : 0;
  if (data > cap) data = cap;
  put32(h + headerLength - 4, uint32_t(data));
  put32(h + 4, uint32_t(data + headerLength - 8));
}

namespace {

// Head of a pool allocation whose samples follow directly behind it. capacity is the value
// pool_.take reported and has to go back with the block to pool_.give.
struct QueuedBlock {
  uint32_t bytes;
  uint32_t frames;
  size_t capacity;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

class TFileWriter_WAV final : public TFileWriter {
 public:
  explicit TFileWriter_WAV(TMlvWaveFileWriter* owner) : TFileWriter(owner) {
    InitializeCriticalSection(&queue_lock_);
  }
  ~TFileWriter_WAV() override {
    if (thread_) Stop();
    Close();
    // Takes queue_lock_, as Close does through the same call, so the lock is deleted last.
    free_queue();
    DeleteCriticalSection(&queue_lock_);
  }

  void SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask, const SampleFormat* f,
                 const SampleType* in) override {
    TFileWriter::SetFormat(kind, parameter, infoMask, f, in);
    header_length_ = make_wav_header(*f, header_);
  }

  uint32_t Open(wchar_t* path, uint32_t flags, const SYSTEMTIME* nameTime) override {
    if (uint32_t err = TFileWriter::Open(path, flags, nameTime)) return err;
    Platform& pf = platform();
    path_ = path;
    auto open = [&](const std::wstring& name) {
      // OPEN_ALWAYS leaves an existing file's contents alone, so a size above 0 tells a recording
      // to continue from a new file. Share mode 0 keeps others from opening it meanwhile.
      return pf.CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                           FILE_FLAG_NO_BUFFERING);
    };
    file_ = open(path_);
    if (file_ == INVALID_HANDLE_VALUE) return ::GetLastError();
    uint64_t size = 0;
    pf.GetFileSize(file_, &size);
    auto fail = [&](uint32_t code) {
      pf.CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      return code;
    };
    if (size > 0 && !(flags_ & kRecOverwrite)) {
      if (flags_ & kRecSplit) {
        // A split recording continues in its last part, not in the file that was named.
        const int32_t last = last_existing_part();
        if (last > 0) {
          pf.CloseHandle(file_);
          part_ = last;
          path_ = part_name(last);
          file_ = open(path_);
          if (file_ == INVALID_HANDLE_VALUE) return ::GetLastError();
          pf.GetFileSize(file_, &size);
        }
      }
      if (size <= 43 || (header_length_ == 68 && size < 68)) return fail(ERROR_BAD_FORMAT);
      uint8_t* page = static_cast<uint8_t*>(page_alloc(8192));
      if (!page) return fail(ERROR_OUTOFMEMORY);
      DWORD got = 0;
      uint32_t err = read_at(file_, false, 0, page, 8192, &got);
      // Skips the RIFF size at offset 4 and the last 8 bytes, which hold the data tag and its
      // size, as sizes differ between files. A 44-byte header is compared over bytes 8 to 35, a
      // 68-byte one over 8 to 59.
      bool same = err == 0 && got >= header_length_ && memcmp(page, header_, 4) == 0 &&
                  memcmp(page + 8, header_ + 8, header_length_ - 8 - 8) == 0;
      page_free(page);
      if (err) return fail(err);
      if (!same) return fail(ERROR_BAD_FORMAT);
    } else if (flags_ & kRecOverwrite) {
      delete_later_parts();
      // Cut to length 0, the file takes the same path in Start as a new one and gets a fresh
      // header.
      if (!pf.SetFilePointer(file_, 0, nullptr, FILE_BEGIN) || !pf.SetEndOfFile(file_))
        return fail(::GetLastError());
    }
    // The caller's buffer is written to, so it needs room for the name of the part chosen above.
    wcscpy(path, path_.c_str());
    raise(kWriterEventFileName, uintptr_t(path), 0, 0);
    open_ = true;
    return 0;
  }

  void Close() override {
    Platform& pf = platform();
    if (file_ != INVALID_HANDLE_VALUE && !thread_) {
      // Starts at 1 so that a failed size query cannot get the file deleted. Only a file still
      // open here and empty is removed, such as one opened but never started.
      uint64_t size = 1;
      pf.GetFileSize(file_, &size);
      pf.CloseHandle(file_);
      if (size == 0) pf.DeleteFile(path_.c_str());
    }
    file_ = INVALID_HANDLE_VALUE;
    page_free(staging_);
    staging_ = nullptr;
    free_queue();
    open_ = false;
  }

  uint32_t Start() override {
    if (!open_ || file_ == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    uint64_t b = uint64_t(rate()) * file_frame_;
    write_size_ = b > 0x800000 ? 0x800000 : b < 8192 ? 8192 : (b + kPage - 1) / kPage * kPage;
    uint64_t free_bytes = 0;
    disk_free(&free_bytes);
    // Asks for three seconds of audio or one full write plus 512 bytes, whichever is more. At 2000
    // bytes a second the write size is 8192, so 8704 bytes must be free.
    uint64_t need = 3 * b > write_size_ + 512 ? 3 * b : write_size_ + 512;
    if (free_bytes < need) return ERROR_DISK_FULL;
    // Both events are manual-reset: a stop request stays visible while the queue drains, and
    // data_event_ stays set until run finds the queue empty.
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    data_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_event_ || !data_event_) return ::GetLastError();
    free_queue();
    // Writes of one tenth of a second or less are the rule; keep a second of them.
    pool_.reset(sizeof(QueuedBlock) + std::min<uint64_t>(std::max<uint64_t>(b / 10, 4096), 1 << 20), 64);
    staging_ = static_cast<uint8_t*>(page_alloc(write_size_));
    if (!staging_) return ERROR_OUTOFMEMORY;
    uint64_t size = 0;
    platform().GetFileSize(file_, &size);
    if (size == 0) {
      memcpy(staging_, header_, header_length_);
      fill_ = header_length_;
      staging_offset_ = 0;
    } else {
      // Continue inside the last partial page so that every unbuffered write stays aligned.
      uint32_t partial = uint32_t(size % kPage);
      staging_offset_ = size - partial;
      fill_ = 0;
      if (partial) {
        DWORD got = 0;
        if (uint32_t err = read_at(file_, false, staging_offset_, staging_, kPage, &got))
          return err;
        // A whole page is requested although the file ends inside it, so a short read is normal.
        // Fewer than partial bytes would leave undefined data in the buffer that later overwrites
        // good samples.
        if (got < partial) return ERROR_READ_FAULT;
        fill_ = partial;
      }
    }
    // Includes what the file already held, so the part size applies to the whole file, while the
    // time and size limits count only what is recorded from this Start on.
    file_size_ = size;
    sample_bytes_ = 0;
    duration_ = 0;
    progress(0);
    thread_ = CreateThread(nullptr, 0, &thread_entry, this, 0, nullptr);
    if (!thread_) return ::GetLastError();
    SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    return 0;
  }

  bool Stop() override {
    if (abandoned_) return SetLastError(ERROR_TIMEOUT), false;
    if (thread_) {
      SetEvent(stop_event_);
      // After a timeout the thread may still be using the events, the queue and the file, so
      // nothing is released.
      if (!wait_for_thread(thread_, "the WAV writer's thread")) return SetLastError(ERROR_TIMEOUT), false;
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (stop_event_) CloseHandle(stop_event_);
    if (data_event_) CloseHandle(data_event_);
    stop_event_ = data_event_ = nullptr;
    // Blocks remain here when the thread ended early, on a limit or an error.
    free_queue();
    uint32_t e = pending_error();
    SetLastError(e);
    return e == 0;
  }

  bool Write(const void* frames, uint32_t count, bool converted, uint32_t, bool) override {
    size_t bytes = size_t(count) * file_frame_;
    size_t capacity = 0;
    void* mem = pool_.take(sizeof(QueuedBlock) + bytes, &capacity);
    if (!mem) {
      report_error(ERROR_OUTOFMEMORY);
      SetLastError(ERROR_OUTOFMEMORY);
      return false;
    }
    QueuedBlock* blk = static_cast<QueuedBlock*>(mem);
    blk->bytes = uint32_t(bytes);
    blk->frames = count;
    blk->capacity = capacity;
    // The samples must be complete before the block is queued; after that the thread owns it and
    // may recycle it at once.
    convert_into(blk->data(), frames, count, converted);
    if (!enqueue(queue_lock_, queue_, blk, data_event_)) {
      pool_.give(blk, blk->capacity);
      report_error(ERROR_OUTOFMEMORY);
      SetLastError(ERROR_OUTOFMEMORY);
      return false;
    }
    return true;
  }

  uint64_t GetSize() override { return sample_bytes_; }
  uint64_t GetDuration() override { return duration_; }

 private:
  // The event carries pointers to local copies, valid only during the call. The last argument is 0
  // from the control thread and 1 from the writer thread, as in the other events raised here.
  void progress(uint32_t flag) {
    uint64_t bytes = sample_bytes_, duration = duration_;
    raise(kWriterEventProgress, uintptr_t(&bytes), uintptr_t(&duration), flag);
  }
  static DWORD WINAPI thread_entry(void* self) {
    static_cast<TFileWriter_WAV*>(self)->run();
    return 0;
  }

  void run() {
    uint32_t err = 0;
    HANDLE events[2] = {stop_event_, data_event_};
    for (;;) {
      WaitForMultipleObjects(2, events, FALSE, INFINITE);
      EnterCriticalSection(&queue_lock_);
      QueuedBlock* blk = nullptr;
      if (!queue_.empty()) {
        blk = queue_.front();
        queue_.pop_front();
        beat_.fetch_add(1);
      }
      // Done under the lock that enqueue is also given; a reset after leaving it could wipe out
      // the signal for a block added in between, which would then wait unseen.
      if (queue_.empty()) ResetEvent(data_event_);
      LeaveCriticalSection(&queue_lock_);
      if (!blk) {
        // Stop is obeyed only once the queue is empty, so blocks queued before it are still
        // written unless a limit or an error ends the loop first.
        if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) break;
        continue;
      }
      sample_bytes_ += uint64_t(blk->frames) * file_frame_;
      // Counts units of 100 ns: 4800 frames at 48000 Hz add 1000000.
      duration_ += uint64_t(blk->frames) * 10000000 / rate();
      file_size_ += blk->bytes;
      const uint8_t* p = blk->data();
      uint32_t left = blk->bytes;
      while (left > 0 && err == 0) {
        // Fills the buffer exactly, so each unbuffered write has full size. With write_size_ 8192
        // and 44 bytes staged, a block of 19200 is copied as 8148, 8192 and 2860, and the last
        // piece stays staged.
        uint32_t n = uint32_t(write_size_ - fill_) < left ? uint32_t(write_size_ - fill_) : left;
        memcpy(staging_ + fill_, p, n);
        fill_ += n;
        p += n;
        left -= n;
        if (fill_ == write_size_) {
          err = write_at(file_, staging_offset_, staging_, uint32_t(write_size_));
          // After a failed write the offset and fill_ stay as they are, so finish tries the same
          // bytes again through its buffered handle.
          if (err == 0) {
            staging_offset_ += write_size_;
            fill_ = 0;
          }
        }
      }
      pool_.give(blk, blk->capacity);
      if (err) break;
      progress(1);
      const uint32_t tl = owner_->time_limit();
      const uint64_t sl = owner_->size_limit();
      // Limits are tested after a whole block has been taken, so a recording can exceed them by
      // part of a block. A limit of 0 means none.
      if (tl && duration_ >= uint64_t(tl) * 10000000) {
        owner_->set_limit_reached();
        raise(kWriterEventTimeLimit, 0, 0, 1);
        break;
      }
      if (sl && sample_bytes_ >= sl) {
        owner_->set_limit_reached();
        raise(kWriterEventSizeLimit, 0, 0, 1);
        break;
      }
      if ((flags_ & kRecSplit) && file_size_ >= owner_->part_size()) {
        finish();
        part_ = part_ < 1 ? 1 : part_ + 1;
        try {
          path_ = part_name(part_);
        } catch (const std::bad_alloc&) {
          err = ERROR_OUTOFMEMORY;
          break;
        }
        file_ = platform().CreateFile(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
        if (file_ == INVALID_HANDLE_VALUE) {
          err = ::GetLastError();
          break;
        }
        raise(kWriterEventFileName, uintptr_t(path_.c_str()), 0, 1);
        memcpy(staging_, header_, header_length_);
        fill_ = header_length_;
        staging_offset_ = 0;
        file_size_ = header_length_;
      }
    }
    report_error(err);
    finish();
  }

  // Writes the staged tail through a buffered handle and fixes the size fields.
  void finish() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    Platform& pf = platform();
    // This handle shares with nobody and takes only aligned writes, so it must be closed before
    // the file is reopened for a tail of arbitrary length.
    pf.CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    HANDLE h = pf.CreateFile(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
      report_error(::GetLastError());
      return;
    }
    // The staged bytes belong at the page where the buffer began: a continued file's
    // re-read partial page is rewritten in place, never appended a second time.
    if (fill_ > 0) {
      uint32_t err = write_at(h, staging_offset_, staging_, uint32_t(fill_));
      if (err == 0) pf.SetEndOfFile(h);
      else report_error(err);
    }
    uint64_t size = 0;
    if (!pf.GetFileSize(h, &size)) report_error(::GetLastError());
    uint8_t hdr[68];
    // Works on a copy because header_, with its sizes as while writing, is staged again for the
    // next part.
    memcpy(hdr, header_, header_length_);
    // Uses the size found on disk after the tail is written, so samples from before a continued
    // recording are counted too.
    set_wav_sizes(hdr, header_length_, size);
    // Without its sizes the file reads as a header and nothing: the caller must hear of it.
    if (size >= header_length_) report_error(write_at(h, 0, hdr, header_length_));
    pf.CloseHandle(h);
    fill_ = 0;
  }

  void free_queue() {
    EnterCriticalSection(&queue_lock_);
    for (QueuedBlock* b : queue_) pool_.give(b, b->capacity);
    queue_.clear();
    LeaveCriticalSection(&queue_lock_);
  }

  uint8_t header_[68] = {};
  uint32_t header_length_ = 44;
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint8_t* staging_ = nullptr;
  // staging_offset_ is the file position of the first staged byte and stays page-aligned; fill_ is
  // how many bytes are staged. file_size_ counts a block as soon as it is taken, ahead of the
  // disk.
  uint64_t write_size_ = 8192, fill_ = 0, staging_offset_ = 0, file_size_ = 0;
  BlockPool pool_;
  std::deque<QueuedBlock*> queue_;
  CRITICAL_SECTION queue_lock_;
  // A non-null thread_ means the thread may still be running; Close then leaves the file handle
  // unclosed.
  HANDLE stop_event_ = nullptr, data_event_ = nullptr, thread_ = nullptr;
  // Read by the control thread while the writer thread counts.
  std::atomic<uint64_t> sample_bytes_{0}, duration_{0};
};

}  // namespace

TFileWriter* NewWavWriter(TMlvWaveFileWriter* owner) {
  // Returns null when the allocation fails, so the caller has to check.
  return new (std::nothrow) TFileWriter_WAV(owner);
}

}  // namespace mlv
