/*
 * Records audio into a file made of one header and equal-sized blocks. The calling thread converts
 * frames into a block in memory, seals it when full and queues it; a worker thread pops blocks,
 * appends them to disk and keeps the header's counters. SetFormat must precede Open, which
 * compares the prepared header with an existing file, and Open must precede Start, which creates
 * the worker. Stop seals the partial block and waits until the worker has emptied the queue. The
 * lock covers just the queue: header, path and append position are advanced by the worker without
 * one.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <vector>

#include "cvw_format.h"
#include "guard.h"
#include "platform.h"
#include "wav_format.h"
#include "writer.h"

namespace mlv {
namespace {

// Twelve bytes that complete_block copies straight into the block, so the field order and size are
// part of the file format and the factor 12 elsewhere depends on them.
struct CvwEntry {
  uint32_t time_of_day, day, value;
};

// The latest value of one kind of information, plus its changes within the current block. Nothing
// is recorded until a value has been set.
struct AuxList {
  bool enabled = false, set = false;
  uint32_t value = 0;
  std::vector<CvwEntry> entries;
};

// Cuts toward zero, so -73.46 gives -734. NaN, which is unequal to itself, gives -1400, and the
// clamp keeps infinities and huge values within what the cast to int32_t can hold.
int32_t level_tenths(float level) {
  double t = std::trunc(double(level) * 10.0f);
  if (!(t == t)) return -1400;
  return int32_t(t > 1e6 ? 1e6 : t < -1e6 ? -1e6 : t);
}

class TFileWriter_CVW final : public TFileWriter {
 public:
  explicit TFileWriter_CVW(TMlvWaveFileWriter* owner) : TFileWriter(owner) {
    memcpy(header_, kCvwText, 18);
    put16(header_ + 18, 22);
    put32(header_ + 20, kCvwBlockSize);
    put32(header_ + 252, kCvwEndMagic);
    InitializeCriticalSection(&queue_lock_);
  }
  ~TFileWriter_CVW() override {
    // The thread uses the queue, its lock and the file, so it has to be joined before they are
    // released.
    if (thread_) Stop();
    Close();
    free_queue();
    delete[] block_;
    DeleteCriticalSection(&queue_lock_);
  }

  void SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask, const SampleFormat* f,
                 const SampleType* in) override {
    TFileWriter::SetFormat(kind, parameter, infoMask, f, in);
    const uint32_t rate = SampleFormatRate(*f), bits = SampleFormatBits(*f);
    const uint32_t ch = SampleFormatChannels(*f);
    // Clears bytes 52 to 246 and stops just short of the kind byte at 247, so no extension fields
    // of an earlier format remain.
    memset(header_ + 52, 0, 195);
    put32(header_ + 52, rate);
    put16(header_ + 56, uint16_t(bits));
    put16(header_ + 58, uint16_t(ch));
    const bool flt = SampleFormatType(*f) == 1;
    // Bytes from 60 on follow WAVEFORMATEX: 3 is IEEE float, 1 plain PCM, and 0xFFFE the
    // extensible form, used here for integers above 16 bits. A 24-bit format therefore gets
    // 0xFFFE.
    const uint16_t tag = flt ? 3 : bits > 16 ? 0xFFFE : 1;
    put16(header_ + 60, tag);
    put16(header_ + 62, uint16_t(ch));
    put32(header_ + 64, rate);
    put32(header_ + 68, file_frame_ * rate);
    put16(header_ + 72, uint16_t(file_frame_));
    put16(header_ + 74, uint16_t(bits));
    if (tag == 0xFFFE) {
      put16(header_ + 76, 22);
      put16(header_ + 78, uint16_t(bits));
      memcpy(header_ + 84, kPcmSubFormat, 16);
    }
    header_[247] = kind;
    put32(header_ + 248, parameter);
    // The list index sets the order of flags, counts and entries in the file; the mask bits are
    // the information kinds that SetInfo takes.
    lists_[0].enabled = infoMask & (1u << 6);  // level
    lists_[1].enabled = infoMask & (1u << 1);  // frequency
    lists_[2].enabled = infoMask & (1u << 3);  // byte
    uint32_t list_flags = 0;
    // Counts bytes, not words: four for the entry count of each enabled list. With level and byte
    // enabled, list_flags is 1 + 4 = 5 and count_words_ is 8.
    count_words_ = 0;
    for (int i = 0; i < 3; ++i) {
      if (!lists_[i].enabled) lists_[i].entries.clear();
      else list_flags |= 1u << i, count_words_ += 4;
    }
    put32(header_ + 28, list_flags);
  }

  // Continues an existing file, or starts afresh if the file is empty or overwriting was asked
  // for. Returns 0 or a Windows error code.
  uint32_t Open(wchar_t* path, uint32_t flags, const SYSTEMTIME* nameTime) override {
    if (uint32_t err = TFileWriter::Open(path, flags, nameTime)) return err;
    Platform& pf = platform();
    path_ = path;
    auto open = [&](const std::wstring& name) {
      return pf.CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    };
    file_ = open(path_);
    if (file_ == INVALID_HANDLE_VALUE) return ::GetLastError();
    // Removal is asked for only when a fresh header could not be written; a file that was to be
    // continued stays on disk even if it is rejected.
    auto fail = [&](uint32_t code, bool remove) {
      pf.CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      if (remove) pf.DeleteFile(path_.c_str());
      return code;
    };
    uint64_t size = 0;
    pf.GetFileSize(file_, &size);
    if (size > 0 && !(flags_ & kRecOverwrite)) {
      // When splitting, a later part found on disk takes the place of the named file, and
      // numbering goes on from it.
      if (flags_ & kRecSplit) {
        const int32_t last = last_existing_part();
        if (last > 0) {
          pf.CloseHandle(file_);
          part_ = last;
          path_ = part_name(last);
          file_ = open(path_);
          if (file_ == INVALID_HANDLE_VALUE) return ::GetLastError();
        }
      }
      uint8_t old[kCvwHeaderSize];
      DWORD got = 0;
      uint32_t err = read_at(file_, false, 0, old, kCvwHeaderSize, &got);
      if (err) return fail(err, false);
      // The adopted block size is one the readers take; anything else would not be a file
      // of this writer.
      const uint32_t bs = get32(old + 20);
      // One header describes all blocks, so the list flags and the 18 format bytes from 60 on must
      // match before anything is appended. The range check also precedes the divisions by bs.
      if (got < kCvwHeaderSize || memcmp(old, kCvwText, 18) || bs < kCvwMinBlockSize ||
          bs > kCvwMaxBlockSize || get32(old + 28) != get32(header_ + 28) ||
          memcmp(old + 60, header_ + 60, 18))
        return fail(ERROR_BAD_FORMAT, false);
      // Whole blocks behind the header's count are what a crash left of the last 1.5 s:
      // they are kept and counted.
      pf.GetFileSize(file_, &size);
      const uint64_t present = size >= kCvwHeaderSize ? (size - kCvwHeaderSize) / bs : 0;
      // The header may claim more blocks than the file holds: 10 claimed and 8 present gives 8.
      // With 13 present the count starts at 10 and the rest are examined next.
      uint32_t count = uint32_t(std::min<uint64_t>(get32(old + 24), present)), more = 0;
      uint64_t more_frames = 0;
      CvwHeaderReader headers(file_, false, bs, size);
      const CvwLayout layout{bs, count_words_, file_frame_, rate()};
      if ((err = CountUncountedCvwBlocks(headers, layout, count, present, &more, &more_frames)) != 0)
        return fail(err, false);
      if (more || count != get32(old + 24)) {
        count += more;
        put32(old + 24, count);
        put32(old + 44, count ? count - 1 : 0);
        put64(old + 32, get64(old + 32) + more_frames);
      }
      // run appends at the file's size, so a partial block left at the end would shift all later
      // blocks off their boundaries.
      const uint64_t end = kCvwHeaderSize + uint64_t(count) * bs;
      if (!pf.SetFilePointer(file_, int64_t(end), nullptr, FILE_BEGIN) || !pf.SetEndOfFile(file_))
        return fail(::GetLastError(), false);
      // The old header replaces the prepared one entirely, so counters, kind, parameter and block
      // size carry on from the file.
      memcpy(header_, old, kCvwHeaderSize);
      block_size_ = bs;
      if ((err = write_at(file_, 0, header_, kCvwHeaderSize)) != 0) return fail(err, false);
    } else {
      if (flags_ & kRecOverwrite)
        delete_later_parts();
      if (uint32_t err = write_fresh_header()) return fail(err, true);
    }
    // The caller's buffer receives the name in use, which may be that of a later part, and must
    // have room for it.
    wcscpy(path, path_.c_str());
    raise(kWriterEventFileName, uintptr_t(path), 0, 0);
    open_ = true;
    return 0;
  }

  void Close() override {
    // Belongs after Stop. By then finish has usually closed the file and made file_ invalid, so
    // this serves a file that was opened but not started.
    if (file_ != INVALID_HANDLE_VALUE && !thread_) platform().CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    free_queue();
    open_ = false;
  }

  uint32_t Start() override {
    if (!open_ || file_ == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (thread_) return 0;
    uint64_t free_bytes = 0;
    disk_free(&free_bytes);
    // Asks for room for three seconds of samples: 4-byte frames at 48000 Hz need 576000 bytes.
    if (free_bytes < 3ull * file_frame_ * rate()) return ERROR_DISK_FULL;
    // Both events are manual-reset. The stop event stays signalled while the thread drains the
    // queue, and the thread itself resets the data event.
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    data_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_event_ || !data_event_) return ::GetLastError();
    completed_bytes_ = completed_duration_ = 0;
    raise(kWriterEventProgress, uintptr_t(&completed_bytes_), uintptr_t(&completed_duration_), 0);
    thread_ = CreateThread(nullptr, 0, &thread_entry, this, 0, nullptr);
    if (!thread_) return ::GetLastError();
    return 0;
  }

  bool Stop() override {
    if (abandoned_) return SetLastError(ERROR_TIMEOUT), false;
    if (thread_) {
      // The last block must be queued before the stop event is set, because the thread leaves once
      // it finds the queue empty and that event signalled.
      if (block_ && block_frames_ > 0) complete_block(0);
      delete[] block_;
      block_ = nullptr;
      SetEvent(stop_event_);
      // On a timeout the thread may still be using the events and the queue, so they are left as
      // they are.
      if (!wait_for_thread(thread_, "the CVW writer's thread")) return SetLastError(ERROR_TIMEOUT), false;
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    // Outside the branch above so that events from a Start that failed midway are closed too.
    if (stop_event_) CloseHandle(stop_event_);
    if (data_event_) CloseHandle(data_event_);
    stop_event_ = data_event_ = nullptr;
    completed_bytes_ = completed_duration_ = 0;
    free_queue();
    for (AuxList& l : lists_) l.entries.clear();
    uint32_t e = pending_error();
    SetLastError(e);
    return e == 0;
  }

  // Data must point to a value of the kind's type; it is not checked. Values are only noted here
  // and enter a block at the next Write. Kind 0 resets the running clock, and kinds not listed are
  // ignored.
  void SetInfo(uint32_t kind, const void* data) override {
    switch (kind) {
      case 0: memcpy(&time_base_, data, 8); break;
      case 1: set_value(1, uint32_t(*static_cast<const uint64_t*>(data))); break;
      case 3: set_value(2, *static_cast<const uint8_t*>(data)); break;
      case 6: set_value(0, cvw_level_code(level_tenths(*static_cast<const float*>(data)))); break;
      default: break;
    }
  }

  void SetStartInfo(const InfoRecord* r, bool first) override {
    if (first) {
      time_base_ = r->time_valid ? r->time : now_filetime();
      for (AuxList& l : lists_) {
        l.entries.clear();
        add_entry(l);
      }
    }
    // These come after the loop, yet the first block still opens with them, since start_block
    // rebuilds the lists. The level is already in tenths here, unlike the float in SetInfo.
    if (r->frequency_valid) set_value(1, uint32_t(r->frequency));
    if (r->value3_valid) set_value(2, r->value3);
    if (r->level_valid) set_value(0, cvw_level_code(r->level));
  }

  // Returns false only when no block can be allocated. Reaching a limit returns true and drops the
  // frames not yet stored.
  bool Write(const void* frames, uint32_t count, bool converted, uint32_t, bool preRecorded) override {
    if (!preRecorded && time_base_ == 0) time_base_ = now_filetime();
    // A value changed since the last call is stamped with the time of the next frame. Without a
    // block there is nothing to do, as start_block adds the current values.
    if (block_)
      for (AuxList& l : lists_) add_entry(l);
    const uint8_t* src = static_cast<const uint8_t*>(frames);
    const uint32_t step = converted ? file_frame_ : input_frame_;
    while (count > 0) {
      if (!block_ && !start_block()) {
        report_error(ERROR_OUTOFMEMORY);
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
      }
      // Entries share the block with the samples. With 100 bytes left and two entries, 76 bytes
      // remain, or 19 frames of 4 bytes. The sum is signed because new entries can push it below
      // zero; then the block is sealed without more frames.
      int64_t room = int64_t(block_size_) - count_words_ - block_bytes_ - 12 * int64_t(entries()) -
                     kCvwBlockHeader;
      uint32_t c = room > 0 ? uint32_t(room / file_frame_) : 0;
      // Strictly less: a count that exactly fills the block goes on below, so the full block is
      // sealed at once.
      if (count < c) {
        put_frames(src, count, converted);
        uint64_t size = completed_bytes_ + kCvwBlockHeader + count_words_ + 12 * entries() + block_bytes_;
        uint64_t dur = completed_duration_ + FramesToDuration(block_frames_, rate());
        raise(kWriterEventProgress, uintptr_t(&size), uintptr_t(&dur), 1);
        return true;
      }
      if (c > 0) put_frames(src, c, converted);
      src += size_t(c) * step;
      count -= c;
      complete_block(1);
      // Limits are tested only when a block is sealed, so a recording can pass them by part of a
      // block. Durations are in 100-ns units, hence the division; if both limits are met, only the
      // time event is raised.
      const uint32_t tl = owner_->time_limit();
      const uint64_t sl = owner_->size_limit();
      if (tl && completed_duration_ / 10000000 >= tl) {
        owner_->set_limit_reached();
        raise(kWriterEventTimeLimit, 0, 0, 1);
        return true;
      }
      if (sl && completed_bytes_ >= sl) {
        owner_->set_limit_reached();
        raise(kWriterEventSizeLimit, 0, 0, 1);
        return true;
      }
    }
    return true;
  }

  // A block carries a single start stamp, so frames after a pause need a new block.
  void OnResume() override {
    time_base_ = now_filetime();
    if (block_ && block_frames_ > 0) complete_block(0);
  }

  // The open block counts with its used bytes only, so the figure jumps to the full block size
  // when it is sealed.
  uint64_t GetSize() override {
    return completed_bytes_ +
           (block_ ? kCvwBlockHeader + count_words_ + 12 * entries() + block_bytes_ : 0);
  }
  uint64_t GetDuration() override {
    return completed_duration_ + uint64_t(block_frames_) * 10000000 / rate();
  }

 private:
  uint32_t write_fresh_header() {
    Platform& pf = platform();
    memset(header_ + 24, 0, 4);
    memset(header_ + 32, 0, 16);
    // An earlier Open may have adopted another file's block size, so the default is restored in
    // both places.
    put32(header_ + 20, kCvwBlockSize);
    block_size_ = kCvwBlockSize;
    if (uint32_t err = write_at(file_, 0, header_, kCvwHeaderSize)) return err;
    // Cuts the file at the file pointer, which is why it directly follows the header write; old
    // contents behind the header go away.
    if (!pf.SetEndOfFile(file_)) return ::GetLastError();
    return 0;
  }

  size_t entries() const {
    return lists_[0].entries.size() + lists_[1].entries.size() + lists_[2].entries.size();
  }
  // Several changes between two Write calls collapse into the last one.
  void set_value(int i, uint32_t v) {
    AuxList& l = lists_[i];
    l.value = v;
    l.set = true;
  }
  void add_entry(AuxList& l) {
    if (!l.enabled || !l.set) return;
    // Only changes are kept: 5, 5, 7 within a block yields two entries.
    if (!l.entries.empty() && l.entries.back().value == l.value) return;
    CvwStamp s = cvw_stamp(time_base_);
    l.entries.push_back(CvwEntry{s.time_of_day, s.day, l.value});
  }
  bool start_block() {
    // The parentheses zero the buffer, so the unused tail written to disk has defined contents.
    block_ = new (std::nothrow) uint8_t[block_size_]();
    if (!block_) return false;
    CvwStamp s = cvw_stamp(time_base_);
    put32(block_, s.time_of_day);
    put32(block_ + 4, s.day);
    block_frames_ = block_bytes_ = 0;
    for (AuxList& l : lists_) {
      // Starting over gives every block an entry for each enabled value already set, so it can be
      // read without the blocks before it.
      l.entries.clear();
      add_entry(l);
    }
    return true;
  }
  // The caller must have checked that n frames fit. The clock moves on with the samples: 480
  // frames at 48000 Hz add 100000 units, or 10 ms.
  void put_frames(const uint8_t* src, uint32_t n, bool converted) {
    convert_into(block_ + kCvwBlockHeader + count_words_ + block_bytes_, src, n, converted);
    time_base_ += uint64_t(n) * 10000000 / rate();
    block_frames_ += n;
    block_bytes_ += n * file_frame_;
  }
  // Lays the block out as header, list counts, samples, then entries. The whole block size is
  // counted, since the block is written in full.
  void complete_block(uint32_t flag) {
    completed_bytes_ += block_size_;
    completed_duration_ += uint64_t(block_frames_) * 10000000 / rate();
    put32(block_ + 12, block_frames_);
    put32(block_ + 16, block_bytes_);
    int64_t room = (int64_t(block_size_) - count_words_ - block_bytes_ - kCvwBlockHeader) / 12;
    uint8_t* words = block_ + kCvwBlockHeader;
    uint8_t* at = block_ + kCvwBlockHeader + count_words_ + block_bytes_;
    // Holds back one slot for each enabled list still to come, so a long list cannot crowd out the
    // others. With room for 5 and lists of 6, 2 and 1 entries, 3, 1 and 1 are stored.
    int enabled_after[3] = {int(lists_[1].enabled) + int(lists_[2].enabled), int(lists_[2].enabled), 0};
    for (int i = 0; i < 3; ++i) {
      if (!lists_[i].enabled) continue;
      int64_t take = std::min<int64_t>(int64_t(lists_[i].entries.size()), room - enabled_after[i]);
      if (take < 0) take = 0;
      put32(words, uint32_t(take));
      words += 4;
      memcpy(at, lists_[i].entries.data(), size_t(take) * 12);
      at += take * 12;
      room -= take;
    }
    uint8_t* done = block_;
    // Given up before queueing, because the thread may write and free the buffer as soon as it is
    // in the queue.
    block_ = nullptr;
    block_frames_ = block_bytes_ = 0;
    if (!enqueue(queue_lock_, queue_, done, data_event_)) {
      delete[] done;
      report_error(ERROR_OUTOFMEMORY, flag);
      return;
    }
    raise(kWriterEventProgress, uintptr_t(&completed_bytes_), uintptr_t(&completed_duration_), flag);
  }

  static DWORD WINAPI thread_entry(void* self) {
    static_cast<TFileWriter_CVW*>(self)->run();
    return 0;
  }

  // Runs until stopped with an empty queue, or until the first error. Each popped buffer is freed
  // here on every path.
  void run() {
    Platform& pf = platform();
    uint64_t size = 0;
    pf.GetFileSize(file_, &size);
    DWORD last_header = pf.GetTickCount();
    uint32_t err = 0;
    HANDLE events[2] = {stop_event_, data_event_};
    for (;;) {
      WaitForMultipleObjects(2, events, FALSE, INFINITE);
      EnterCriticalSection(&queue_lock_);
      uint8_t* blk = nullptr;
      if (!queue_.empty()) blk = queue_.front(), queue_.pop_front(), beat_.fetch_add(1);
      // Reset under the same lock that enqueue holds, so a wake-up for a block added meanwhile
      // cannot be lost.
      if (queue_.empty()) ResetEvent(data_event_);
      LeaveCriticalSection(&queue_lock_);
      if (!blk) {
        // Stop is looked at only when no block was found, so all queued blocks are written first.
        if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) break;
        continue;
      }
      // finish closed the previous part. The next is created only once a block needs it, so ending
      // exactly on a part boundary leaves no empty file.
      if (file_ == INVALID_HANDLE_VALUE) {
        part_ = part_ < 1 ? 1 : part_ + 1;
        try {
          path_ = part_name(part_);
        } catch (const std::bad_alloc&) {
          err = ERROR_OUTOFMEMORY;
          delete[] blk;
          break;
        }
        file_ = pf.CreateFile(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (file_ == INVALID_HANDLE_VALUE) {
          err = ::GetLastError();
          delete[] blk;
          break;
        }
        // Only the counters restart; format, kind and parameter are shared by all parts.
        put32(header_ + 24, 0);
        put64(header_ + 32, 0);
        put32(header_ + 40, 0);
        put32(header_ + 44, 0);
        if ((err = write_at(file_, 0, header_, kCvwHeaderSize)) != 0) {
          delete[] blk;
          break;
        }
        size = kCvwHeaderSize;
        raise(kWriterEventFileName, uintptr_t(path_.c_str()), 0, 1);
      }
      const uint32_t frames = get32(blk + 12);
      // Milliseconds, computed in 64 bits: 72000 frames at 48000 Hz give 1500.
      put32(blk + 8, uint32_t(uint64_t(frames) * 1000 / rate()));
      err = write_at(file_, size, blk, block_size_);
      delete[] blk;
      if (err) break;
      // The old count is the index of the block just written. The counters move only after a
      // successful write.
      const uint32_t count = get32(header_ + 24);
      put32(header_ + 44, count);
      put32(header_ + 24, count + 1);
      put64(header_ + 32, get64(header_ + 32) + frames);
      size += block_size_;
      // The unsigned difference stays right when the tick counter wraps.
      if (pf.GetTickCount() - last_header > 1500) {
        if ((err = write_at(file_, 0, header_, kCvwHeaderSize)) != 0) break;
        last_header = pf.GetTickCount();
      }
      if ((flags_ & kRecSplit) && size >= owner_->part_size()) finish(size);
    }
    report_error(err);
    if (file_ != INVALID_HANDLE_VALUE) {
      // A failed write may have left part of a block, so the size is read again rather than taken
      // from the running total.
      pf.GetFileSize(file_, &size);
      finish(size);
    }
  }

  void finish(uint64_t size) {
    const uint64_t frames = get64(header_ + 32);
    put32(header_ + 48, uint32_t(frames / rate()));
    // Trusts the file's size over the counter; the division drops an incomplete last block.
    const uint64_t count = size >= kCvwHeaderSize ? (size - kCvwHeaderSize) / block_size_ : 0;
    if (count != get32(header_ + 24)) {
      put32(header_ + 24, uint32_t(count));
      if (count == 0) {
        put32(header_ + 44, 0);
        put64(header_ + 32, 0);
        put32(header_ + 48, 0);
      } else if (get32(header_ + 44) >= count) {
        put32(header_ + 44, uint32_t(count - 1));
      }
    }
    report_error(write_at(file_, 0, header_, kCvwHeaderSize));
    platform().CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  // Frees blocks the thread did not take, for instance after it ended on a write error.
  void free_queue() {
    EnterCriticalSection(&queue_lock_);
    for (uint8_t* b : queue_) delete[] b;
    queue_.clear();
    LeaveCriticalSection(&queue_lock_);
  }

  uint8_t header_[kCvwHeaderSize] = {};
  uint32_t block_size_ = kCvwBlockSize;
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  // FILETIME of the next frame to be stored; Write treats 0 as not yet set.
  uint64_t time_base_ = 0;
  AuxList lists_[3];
  uint32_t count_words_ = 0;
  uint8_t* block_ = nullptr;
  uint32_t block_frames_ = 0, block_bytes_ = 0;
  std::deque<uint8_t*> queue_;
  CRITICAL_SECTION queue_lock_;
  HANDLE stop_event_ = nullptr, data_event_ = nullptr, thread_ = nullptr;
  // Totals of sealed blocks, whether or not the thread has written them yet.
  uint64_t completed_bytes_ = 0, completed_duration_ = 0;
};

}  // namespace

// Returns null when the object cannot be allocated; otherwise the caller owns it.
TFileWriter* NewCvwWriter(TMlvWaveFileWriter* owner) {
  return new (std::nothrow) TFileWriter_CVW(owner);
}

}  // namespace mlv
