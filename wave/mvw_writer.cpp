/*
 * Records sample frames into MVW files: one growing file, a ring of slots whose oldest blocks are
 * overwritten, or a chain of parts. Write fills one block at a time and keeps the information
 * lists aside until finish_block stores them behind the samples. Finished blocks gather in a batch
 * that hand_over queues for the writer thread, and written batches come back through a free list.
 * Stop and split queue a close request behind a part's batches, on which the thread writes the
 * final header and the trailer. Both threads hold counted references to a part. Calls run Open,
 * Start, Write, Stop, Close.
 */
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "guard.h"
#include "mvw_format.h"
#include "mvw_index.h"
#include "platform.h"
#include "writer.h"

namespace mlv {
namespace {

constexpr uint32_t kNewExponent = 4;
// 1 << 19, or 524288 bytes. The exponent is stored in the header, and a file that is continued
// keeps the block size it was made with.
constexpr uint32_t kNewBlockSize = 1u << (15 + kNewExponent);

// One file of the recording; shared by the writer and every queued request.
struct MvwFilePart {
  // Starts at 1 for the writer's own reference; each queued request adds one.
  std::atomic<long> refs{1};
  HANDLE file = INVALID_HANDLE_VALUE;
  MvwHeaderPage* page = nullptr;
  std::wstring path;
  // -1 means no limit. Otherwise Write splits or wraps when next_slot_ reaches it, and last_slot
  // is the one slot that holds only last_capacity bytes.
  int64_t slot_count = -1;
  uint32_t last_capacity = 0;
  int64_t last_slot = -1;
  int32_t part_number = -1;
  // Once false, the part is finished without a trailer and its two index lists are no longer kept
  // up.
  bool index_valid = true;
  std::vector<MvwSegmentRecord> segments;
  std::vector<MvwBlockEntry> blocks;

  MvwFilePart() : page(static_cast<MvwHeaderPage*>(page_alloc(sizeof(MvwHeaderPage)))) {}
  void add_ref() { ++refs; }
  // Whichever thread drops the last reference closes the file and deletes the object, so a part
  // must not be touched after its release.
  void release() {
    if (--refs == 0) {
      if (file != INVALID_HANDLE_VALUE) platform().CloseHandle(file);
      page_free(page);
      delete this;
    }
  }
};

// A batch with a buffer holds blocks for consecutive slots and goes out in one write. A close
// request has no buffer and is deleted once done, while batches with a buffer are also listed in
// all_.
struct WriteBatch {
  uint8_t* buffer = nullptr;  // blocks, then a header snapshot page
  // A copy of the header made by the recording thread, so the writer thread never reads the page
  // while it is being changed.
  MvwHeaderPage* snapshot = nullptr;
  uint32_t first_slot = 0, blocks = 0, bytes = 0;
  MvwFilePart* part = nullptr;
  bool close = false, on_demand = false;
  WriteBatch* next = nullptr;  // in the request queue or the free list
};

// First in, first out, threaded through the batches: nothing is allocated under the queue
// lock, which the writer thread takes too.
class BatchList {
 public:
  bool empty() const { return !head_; }
  size_t size() const { return count_; }
  void push_back(WriteBatch* b) {
    b->next = nullptr;
    (tail_ ? tail_->next : head_) = b;
    tail_ = b;
    ++count_;
  }
  // Returns null when the list is empty. A batch has one next link, so it can be in one list at a
  // time.
  WriteBatch* pop_front() {
    WriteBatch* b = head_;
    if (b) {
      head_ = b->next;
      if (!head_) tail_ = nullptr;
      b->next = nullptr;
      --count_;
    }
    return b;
  }
  WriteBatch* front() const { return head_; }
  void clear() { head_ = tail_ = nullptr, count_ = 0; }

 private:
  WriteBatch *head_ = nullptr, *tail_ = nullptr;
  size_t count_ = 0;
};

// Holds a new part until it is installed: a failure on the way releases it and its file.
struct NewPart {
  MvwFilePart* p;
  ~NewPart() {
    if (p) p->release();
  }
  MvwFilePart* take() {
    MvwFilePart* t = p;
    p = nullptr;
    return t;
  }
};

// The value in force and the items written for the current block. The value outlives the block,
// the items do not; last_position counts only while count is above 0.
struct InfoList {
  uint8_t value[32] = {};
  bool has_value = false, disabled = false;
  std::vector<uint8_t> items;  // item bytes of the current block
  uint32_t count = 0;
  uint32_t last_position = 0;
};

void new_header(MvwHeaderPage* h) {
  memset(static_cast<void*>(h), 0, sizeof *h);
  memcpy(h->magic, "MLV", 4);
  h->magic2 = kMvwMagic2;
  h->version = kMvwVersion;
  h->block_exponent = kNewExponent;
}

class TFileWriter_MVW final : public TFileWriter {
 public:
  explicit TFileWriter_MVW(TMlvWaveFileWriter* owner) : TFileWriter(owner) {
    InitializeCriticalSection(&queue_lock_);
  }
  ~TFileWriter_MVW() override {
    // The thread has to end before the part is let go, and the lock goes last because releasing
    // the batches takes it.
    if (thread_) Stop();
    if (open_) Close();
    release_batches();
    DeleteCriticalSection(&queue_lock_);
  }

  void SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask, const SampleFormat* f,
                 const SampleType* in) override {
    TFileWriter::SetFormat(kind, parameter, infoMask, f, in);
    memset(&template_, 0, sizeof template_);
    template_.kind = kind;
    // Keeps the low 42 bits of the format and clears the rest.
    template_.format = *f & ((uint64_t(0x3FF) << 32) | 0xFFFFFFFFull);
    template_.parameter = parameter;
    template_.info_mask = info_mask_;
    for (uint32_t k = 0; k < 7; ++k) {
      lists_[k] = InfoList{};
      // A disabled list takes no bytes in a block, not even its 4-byte head. Readers follow the
      // same mask to find the lists.
      lists_[k].disabled = !(info_mask_ & (1u << k));
    }
  }

  uint32_t Open(wchar_t* path, uint32_t flags, const SYSTEMTIME* nameTime) override {
    if (uint32_t err = TFileWriter::Open(path, flags, nameTime)) return err;
    Platform& pf = platform();
    NewPart held{new (std::nothrow) MvwFilePart()};
    MvwFilePart* p = held.p;
    if (!p || !p->page) return ERROR_OUTOFMEMORY;
    p->path = path;
    // OPEN_ALWAYS keeps the content of an existing file, since open_new still reads the old header
    // to find the rest of its chain.
    p->file = pf.CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                            FILE_FLAG_NO_BUFFERING);
    if (p->file == INVALID_HANDLE_VALUE) return ::GetLastError();
    uint32_t err = (flags_ & kRecOverwrite) || file_size(p->file) == 0 ? open_new(p)
                                                                        : open_continue(p);
    if (err) return err;
    // Taken after opening, because continuing a chain may have moved on to a later part. The
    // caller's path is then set to the file really in use.
    part_ = p->part_number;
    limit_slots(p, false);
    wcscpy(path, p->path.c_str());
    part_obj_ = held.take();
    open_ = true;
    raise(kWriterEventFileName, uintptr_t(path), 0, 0);
    return 0;
  }

  void Close() override {
    if (!open_) return;
    if (MvwFilePart* p = part_obj_) {
      part_obj_ = nullptr;
      // An empty part of a chain goes; nothing else holds it once the thread has ended.
      if (p->page->block_count == 0 && has_guid(p->page) && p->refs == 1) {
        // The file is not shared for deletion, so its own handle has to be closed before the
        // delete can work.
        platform().CloseHandle(p->file);
        p->file = INVALID_HANDLE_VALUE;
        platform().DeleteFile(p->path.c_str());
      }
      p->release();
    }
    open_ = false;
  }

  uint32_t Start() override {
    if (!open_) return ERROR_INVALID_HANDLE;
    // A split that failed after giving up the old part leaves no part here; the error it reported
    // is returned again.
    if (!part_obj_) return pending_error() ? pending_error() : ERROR_INVALID_HANDLE;
    // When a second of samples fills a block, a batch takes 8 MiB of blocks, or 16 of the new
    // size. At 48000 frames of 4 bytes a second is 192000 bytes, so each block goes out on its
    // own.
    blocks_per_batch_ = uint64_t(rate()) * file_frame_ >= block_size_ ? 8388608 / block_size_ : 1;
    if (!disk_ok(0)) return ERROR_DISK_FULL;
    MvwHeaderPage* h = part_obj_->page;
    // The number ties the blocks of one recording together, also across parts, as a new part
    // copies this header.
    template_.recording = h->recordings_begun++;
    first_slot_ = last_slot_ = recording_first_slot_ = next_slot_;
    seg_frames_ = seg_bytes_ = bytes_written_ = duration_ = 0;
    wrapped_onto_itself_ = false;
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    data_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts out set, because nothing is queued yet. All three events are reset by hand, so they
    // hold their state for whoever waits later.
    queue_empty_event_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!stop_event_ || !data_event_ || !queue_empty_event_) return ::GetLastError();
    for (int i = 0; i < 4; ++i) {
      WriteBatch* b = new_batch(false);
      if (!b) return release_batches(), ERROR_OUTOFMEMORY;
      free_.push_back(b);
    }
    thread_ = CreateThread(nullptr, 0, &thread_entry, this, 0, nullptr);
    if (!thread_) return ::GetLastError();
    SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    uint64_t zero = 0;
    raise(kWriterEventProgress, uintptr_t(&zero), uintptr_t(&zero), 0);
    // 0 means the clock is not set: the first Write takes the present time unless SetStartInfo or
    // SetInfo gave one.
    running_time_ = 0;
    for (InfoList& l : lists_) l.items.clear(), l.count = 0;
    return 0;
  }

  // Finishes the open block, queues the last batch, the segment's record and then a close request,
  // and waits for the thread. Requests are handled in order, so the trailer is written behind the
  // last samples. Returns false with the first error of the recording.
  bool Stop() override {
    if (abandoned_) return SetLastError(ERROR_TIMEOUT), false;
    if (!open_) return SetLastError(ERROR_INVALID_HANDLE), false;
    uint32_t err = 0;
    if (part_obj_ && thread_) {
      if (block_) {
        // An appended block may be cut to the pages it uses. One inside the ring keeps its full
        // size, as other slots follow it.
        bool appended = int64_t(current_slot_) >= int64_t(part_obj_->page->block_count);
        uint32_t used = uint32_t(round_page(kMvwBlockHeaderSize + block_bytes() + list_bytes()));
        // The last block goes out even when its index entry cannot be had: the file then
        // has no trailer, and readers rebuild its index from the blocks.
        try {
          finish_block(current_slot_, used, appended);
        } catch (const std::bad_alloc&) {
          drop_index();
          finish_block(current_slot_, used, appended);
        }
      }
      if (batch_) hand_over();
      // The record has to be in the index before the close request is queued, for the thread
      // builds the trailer from it.
      if (seg_bytes_ > 0) append_segment();
      WriteBatch* close = new (std::nothrow) WriteBatch();
      if (!close) err = ERROR_OUTOFMEMORY;
      else {
        close->close = true;
        close->part = part_obj_;
        // The request has its own reference, so Close may drop the writer's without taking the
        // part from the thread.
        part_obj_->add_ref();
        queue(close);
      }
    }
    if (thread_) {
      // Told to stop even when given up on: a thread that comes back from a stuck write
      // writes what is queued and ends, instead of waiting for work that never comes.
      const bool drained = wait_for_thread(queue_empty_event_, "the MVW writer's thread");
      SetEvent(stop_event_);
      if (!drained || !wait_for_thread(thread_, "the MVW writer's thread"))
        return SetLastError(ERROR_TIMEOUT), false;
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    // Closed only now that the thread, which waits on them, has ended.
    for (HANDLE* e : {&stop_event_, &data_event_, &queue_empty_event_})
      if (*e) CloseHandle(*e), *e = nullptr;
    release_batches();
    for (InfoList& l : lists_) l.items.clear(), l.count = 0;
    queued_bytes_ = 0;
    bytes_written_ = duration_ = 0;
    if (!err) err = pending_error();
    SetLastError(err);
    return err == 0;
  }

  void SetInfo(uint32_t kind, const void* data) override {
    InfoList& l = lists_[kind];
    uint8_t v[32] = {};
    switch (kind) {
      // Also sets the running clock, which put_frames moves on and which stamps the start of each
      // later block.
      case 0: memcpy(v, data, 8), memcpy(&running_time_, data, 8); break;
      case 1: memcpy(v, data, 8); break;
      case 2: memcpy(v, data, 32); break;
      case 3: case 4: case 5: v[0] = *static_cast<const uint8_t*>(data); break;
      case 6: {
        // Stored in tenths, cut towards zero: -23.57 becomes -235. NaN becomes 0 and values beyond
        // 16 bits are clamped, because converting them directly would be undefined; 4000 ends as
        // 32767.
        double t = std::trunc(double(*static_cast<const float*>(data)) * 10.0f);
        int16_t level = int16_t(!(t == t) ? 0 : t > 32767 ? 32767 : t < -32768 ? -32768 : t);
        memcpy(v, &level, 2);
        break;
      }
    }
    set_value(l, v);
  }

  // With first set, forgets the values of an earlier recording and starts the clock. Otherwise it
  // only replaces the values the record marks as valid.
  void SetStartInfo(const InfoRecord* r, bool first) override {
    if (first) {
      for (InfoList& l : lists_) l.items.clear(), l.count = 0, l.has_value = false;
      running_time_ = r->time_valid ? r->time : now_filetime();
      set_value(lists_[0], &running_time_);
    }
    if (r->frequency_valid) set_value(lists_[1], &r->frequency);
    if (r->curve_valid) set_value(lists_[2], r->curve);
    if (r->value3_valid) set_value(lists_[3], &r->value3);
    if (r->value4_valid) set_value(lists_[4], &r->value4);
    if (r->value5_valid) set_value(lists_[5], &r->value5);
    if (r->level_valid) set_value(lists_[6], &r->level);
  }

  // Spreads the frames over as many blocks as they need. It also returns true when a limit ends
  // the recording, and the frames left over are then dropped. False means an error, with its code
  // as the last error.
  bool Write(const void* frames, uint32_t count, bool converted, uint32_t, bool preRecorded) override {
    if (!preRecorded && running_time_ == 0) {
      running_time_ = now_filetime();
      set_value(lists_[0], &running_time_);
    }
    if (block_) {
      // Items that no longer fit behind the samples close the block: the frames go on in
      // a new block, whose lists begin with the values now in force.
      if (kMvwBlockHeaderSize + block_bytes() + list_bytes() + pending_list_bytes() > capacity()) {
        if (uint32_t halt = close_block()) return halted(halt);
      } else {
        // Stamped before the frames are added, so an item's position is the first frame its value
        // holds for.
        record_lists();
      }
    }
    const uint8_t* src = static_cast<const uint8_t*>(frames);
    // Frames already converted are in the file's format and advance by its frame size, others by
    // the input's.
    const uint32_t step = converted ? file_frame_ : input_frame_;
    while (count > 0) {
      if (!block_) {
        // The slots are used up: a split recording goes on in a new part, a circular one at slot
        // 0.
        if (part_obj_->slot_count >= 0 && int64_t(next_slot_) == part_obj_->slot_count) {
          if (flags_ & kRecSplit) {
            if (uint32_t err = split()) {
              report_error(err);
              SetLastError(err);
              return false;
            }
          } else {
            next_slot_ = 0;
          }
        }
        if (!obtain_block(next_slot_)) return false;
        // The ring has come round to where this recording began. From here it replaces its own
        // blocks, so size and duration stop growing.
        if ((flags_ & kRecCircular) && next_slot_ == recording_first_slot_ && bytes_written_ != 0)
          wrapped_onto_itself_ = true;
      }
      int64_t room_bytes = int64_t(capacity()) - block_bytes() - list_bytes() - kMvwBlockHeaderSize;
      // The subtraction is signed, so lists that take more than is left give a room of 0 and not a
      // huge number.
      uint32_t room = room_bytes > 0 ? uint32_t(room_bytes / file_frame_) : 0;
      // Frames that fill the room exactly take the path below, which closes the full block at
      // once. With room for 1000 and 2500 to store, 1000 go in, and the loop goes on with 1500 in
      // a new block.
      if (count < room) {
        put_frames(src, count, converted);
        if (!wrapped_onto_itself_) {
          uint64_t size = bytes_written_ + block_bytes();
          uint64_t dur = duration_ + uint64_t(block_header()->frames) * 10000000 / rate();
          raise(kWriterEventProgress, uintptr_t(&size), uintptr_t(&dur), 1);
        }
        return true;
      }
      put_frames(src, room, converted);
      src += size_t(room) * step;
      count -= room;
      if (uint32_t halt = close_block()) return halted(halt);
    }
    return true;
  }

  // A pause leaves a gap in time that counting frames cannot show. The new clock value goes into
  // the time list with the next frames.
  void OnResume() override {
    running_time_ = now_filetime();
    set_value(lists_[0], &running_time_);
  }

  // Closed blocks count with the pages they take, the open one with its sample bytes so far.
  uint64_t GetSize() override {
    return bytes_written_ + (block_ && !wrapped_onto_itself_ ? block_bytes() : 0);
  }
  uint64_t GetDuration() override {
    return duration_ + (block_ && !wrapped_onto_itself_
                            ? uint64_t(block_header()->frames) * 10000000 / rate() : 0);
  }

 private:
  static uint64_t file_size(HANDLE h) {
    uint64_t s = 0;
    platform().GetFileSize(h, &s);
    return s;
  }
  static bool has_guid(const MvwHeaderPage* h) {
    for (uint8_t b : h->chain_guid)
      if (b) return true;
    return false;
  }
  std::wstring chain_name(int32_t part) const { return part_name(part <= 0 ? -1 : part); }

  // Reads the header page of a file opened for this writer; false when it is not MVW.
  static uint32_t read_page(HANDLE h, MvwHeaderPage* page, bool* known) {
    *known = false;
    // Too short for a header: known stays false, so open_new goes on with a fresh file and
    // open_continue refuses the file.
    if (file_size(h) < 4096) return 0;
    DWORD got = 0;
    if (uint32_t err = read_at(h, false, 0, page, 4096, &got)) return err;
    *known = got == 4096 && mvw_header_known(*page);
    return 0;
  }

  uint32_t open_new(MvwFilePart* p) {
    Platform& pf = platform();
    bool known = false;
    if (uint32_t err = read_page(p->file, p->page, &known)) return err;
    if (known && has_guid(p->page)) {
      // Delete the rest of the chain this file headed.
      uint8_t guid[16];
      memcpy(guid, p->page->chain_guid, 16);
      MvwHeaderPage* other = static_cast<MvwHeaderPage*>(page_alloc(4096));
      if (!other) return ERROR_OUTOFMEMORY;
      int misses = 0;
      // Parts may be missing from the numbering, so the search ends only after 32 names in a row
      // that do not exist.
      for (int32_t n = 1; misses < 32; ++n) {
        std::wstring name = chain_name(n);
        // Opened without sharing, so a part that somebody else has open fails here, and the whole
        // overwrite is refused with a sharing violation.
        HANDLE h = pf.CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                 FILE_FLAG_NO_BUFFERING);
        if (h == INVALID_HANDLE_VALUE) {
          uint32_t err = ::GetLastError();
          if (err == ERROR_SHARING_VIOLATION) return page_free(other), ERROR_SHARING_VIOLATION;
          if (file_exists(name.c_str())) break;
          ++misses;
          continue;
        }
        bool ok = false;
        uint32_t err = read_page(h, other, &ok);
        pf.CloseHandle(h);
        // A file with another GUID belongs to a different recording: it stays, and the search
        // ends.
        if (err || !ok || memcmp(other->chain_guid, guid, 16) != 0) break;
        pf.DeleteFile(name.c_str());
        // Each part found starts the count of missing names again.
        misses = 0;
      }
      page_free(other);
    }
    new_header(p->page);
    if (uint32_t err = write_at(p->file, 0, p->page, 4096)) {
      pf.CloseHandle(p->file);
      p->file = INVALID_HANDLE_VALUE;
      pf.DeleteFile(p->path.c_str());
      return err;
    }
    pf.SetEndOfFile(p->file);
    next_slot_ = 0;
    block_size_ = kNewBlockSize;
    wrapped_at_open_ = false;
    p->index_valid = true;
    return 0;
  }

  uint32_t open_continue(MvwFilePart* p) {
    Platform& pf = platform();
    bool known = false;
    if (uint32_t err = read_page(p->file, p->page, &known)) return err;
    if (!known) return ERROR_BAD_FORMAT;
    if (!mvw_header_fits(*p->page, file_size(p->file))) return ERROR_FILE_CORRUPT;
    // Continued without splitting, the file leaves its chain, so readers will not join its old
    // neighbours to it.
    if (!(flags_ & kRecSplit)) {
      memset(p->page->chain_guid, 0, 16);
      p->page->part_number = 0;
    } else if (has_guid(p->page)) {
      // Follow the chain to its newest part.
      MvwHeaderPage* other = static_cast<MvwHeaderPage*>(page_alloc(4096));
      if (!other) return ERROR_OUTOFMEMORY;
      // Unlike the search in open_new this one ends at the first number missing: with parts 1, 2
      // and 4 on disk, recording goes on in part 2.
      for (int32_t n = 1;; ++n) {
        std::wstring name = chain_name(n);
        HANDLE h = pf.CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
        if (h == INVALID_HANDLE_VALUE) {
          if (::GetLastError() == ERROR_SHARING_VIOLATION) return page_free(other), ERROR_SHARING_VIOLATION;
          break;
        }
        bool ok = false;
        uint32_t err = read_page(h, other, &ok);
        if (err || file_size(h) < 4096) { pf.CloseHandle(h); break; }
        if (!ok) { pf.CloseHandle(h); page_free(other); return ERROR_BAD_FORMAT; }
        if (memcmp(other->chain_guid, p->page->chain_guid, 16) != 0) { pf.CloseHandle(h); break; }
        if (!mvw_header_fits(*other, file_size(h))) { pf.CloseHandle(h); page_free(other); return ERROR_FILE_CORRUPT; }
        if (int64_t(other->part_number) > int64_t(p->page->part_number)) {
          // The later part takes the place of the one held. The old handle is closed first, or it
          // would leak.
          pf.CloseHandle(p->file);
          p->file = h;
          memcpy(p->page, other, 4096);
          p->path = name;
          p->part_number = int32_t(other->part_number);
        } else {
          pf.CloseHandle(h);
        }
      }
      page_free(other);
    }
    // Has to run before next_slot_ is set, because a rebuild can raise the header's block count.
    if (uint32_t err = load_index(p)) return err;
    MvwHeaderPage* h = p->page;
    block_size_ = mvw_block_size(*h);
    // A wrap position of 0 means that appending goes on behind the last slot. Any other value is
    // the oldest slot, the next to be overwritten.
    next_slot_ = h->wrap_position ? h->wrap_position : h->block_count;
    wrapped_at_open_ = h->wrap_position != 0;
    return 0;
  }

  // The trailer's index, or one rebuilt from the blocks of a recording that never got its
  // trailer: the blocks behind a lagging header are kept, and this close writes the index.
  uint32_t load_index(MvwFilePart* p) {
    MvwHeaderPage& h = *p->page;
    const uint64_t size = file_size(p->file);
    p->index_valid = true;
    p->segments.clear();
    p->blocks.clear();
    // Nothing behind the header page. A longer file with a count of 0 may still hold blocks and
    // goes on to the rebuild.
    if (h.block_count == 0 && size <= 4096) return 0;
    MvwIndex index;
    bool valid = false;
    if (h.block_count != 0) {
      if (uint32_t err = ReadMvwTrailer(p->file, false, h, size, &index, &valid)) return err;
    }
    if (!valid) {
      bool found = false;
      if (uint32_t err = RebuildMvwIndex(p->file, false, &h, size, &index, &found)) return err;
    }
    p->segments = std::move(index.segments);
    p->blocks = std::move(index.blocks);
    return 0;
  }

  // Slot count and last-slot capacity from the part size (split and circular files).
  void limit_slots(MvwFilePart* p, bool fresh) {
    const MvwHeaderPage& h = *p->page;
    p->slot_count = -1;
    p->last_slot = -1;
    p->last_capacity = block_size_;
    if (!(flags_ & (kRecSplit | kRecCircular))) return;
    const uint64_t P = owner_->part_size();
    // A file that has wrapped or already reached the part size keeps its slots as its ring. Moving
    // the end would break the order of the blocks in it.
    if (!fresh && (wrapped_at_open_ || (h.block_count != 0 && mvw_data_end(h) >= P))) {
      p->slot_count = h.block_count;
      p->last_capacity = h.last_slot_pages * 4096;
    } else {
      // k full blocks fit behind the header page, and what remains becomes a shorter last slot if
      // it holds at least a page. A part size of 1,000,000 with blocks of 524288 gives k = 1, two
      // slots and a last capacity of 475136, so the file ends at 1,003,520, the size rounded up to
      // a page.
      const uint64_t k = P > 4096 ? (P - 4096) / block_size_ : 0;
      if (P < k * block_size_ + 8192) {
        p->slot_count = int64_t(k);
      } else {
        p->slot_count = int64_t(k + 1);
        p->last_capacity = uint32_t((P - k * block_size_ - 1) / 4096 * 4096);
      }
      // At least one slot, or Write would split or wrap without ever getting a block.
      if (p->slot_count == 0) p->slot_count = 1;
    }
    p->last_slot = p->slot_count - 1;
  }

  // ---- blocks and lists ----

  // Bytes the current block may hold: header, samples and lists.
  uint32_t capacity() const {
    return int64_t(current_slot_) == part_obj_->last_slot ? part_obj_->last_capacity : block_size_;
  }

  // Ends the current block in the recording's totals, reports the progress and tests the
  // limits, which are only tested here; the limit's event code, or 0.
  uint32_t close_block() {
    const uint32_t used = uint32_t(round_page(kMvwBlockHeaderSize + block_bytes() + list_bytes()));
    uint32_t halt = 0;
    if (!wrapped_onto_itself_) {
      bytes_written_ += used;
      duration_ += uint64_t(block_header()->frames) * 10000000 / rate();
      uint64_t size = bytes_written_, dur = duration_;
      raise(kWriterEventProgress, uintptr_t(&size), uintptr_t(&dur), 1);
    }
    const uint64_t sl = owner_->size_limit();
    const uint32_t tl = owner_->time_limit();
    if (sl && bytes_written_ >= sl) halt = kWriterEventSizeLimit;
    else if (tl && duration_ >= uint64_t(tl) * 10000000) halt = kWriterEventTimeLimit;
    // Read before finish_block, which clears block_.
    const bool had_frames = block_header()->frames > 0;
    finish_block(current_slot_, used, halt != 0);
    // An empty block was dropped and not stored, so its slot is used for the next one.
    if (had_frames) ++next_slot_;
    return halt;
  }
  bool halted(uint32_t event) {
    owner_->set_limit_reached();
    raise(event, 0, 0, 1);
    return true;
  }

  MvwBlockHeader* block_header() { return reinterpret_cast<MvwBlockHeader*>(block_); }
  uint32_t block_bytes() { return block_header()->sample_bytes; }
  // Bytes the enabled lists will take behind the samples: a 4-byte head each, plus their items.
  uint32_t list_bytes() const {
    uint32_t n = 0;
    for (uint32_t k = 0; k < 7; ++k)
      if (!lists_[k].disabled) n += 4 + uint32_t(lists_[k].items.size());
    return n;
  }
  void set_value(InfoList& l, const void* v) {
    uint8_t tmp[32] = {};
    size_t size = &l == &lists_[2] ? 32 : 8;
    // Copies as many bytes as the kind has: 32 for the curve, 1 for kinds 3 to 5, 2 for the level
    // and 8 for the rest. The others stay zero, so v must point to at least that many.
    memcpy(tmp, v, &l == &lists_[3] || &l == &lists_[4] || &l == &lists_[5] ? 1
                   : &l == &lists_[6] ? 2 : size);
    memcpy(l.value, tmp, 32);
    l.has_value = true;
  }
  // Adds the current value at the block's present frame when it changed; the bytes the
  // list grows by. A dry run only tells them.
  uint32_t record_at(uint32_t k, uint32_t position, bool dry = false) {
    InfoList& l = lists_[k];
    if (l.disabled || !l.has_value) return 0;
    const uint32_t size = kMvwItemSize[k];
    uint8_t item[36] = {};
    memcpy(item, &position, 4);
    switch (k) {
      case 0: case 1: memcpy(item + 8, l.value, 8); break;
      case 2: memcpy(item + 4, l.value, 32); break;
      case 3: case 4: case 5: item[4] = l.value[0]; break;
      case 6: memcpy(item + 4, l.value, 2); break;
    }
    if (l.count > 0) {
      uint8_t* last = l.items.data() + (l.count - 1) * size;
      // Compared from byte 4 on, past the position: an unchanged value adds no item, however often
      // it is set.
      if (memcmp(last + 4, item + 4, size - 4) == 0) return 0;
      // Two changes at the same frame keep only the later one, in place, so positions rise
      // strictly within a list, as the reader's search needs.
      if (l.last_position == position) {
        if (!dry) memcpy(last, item, size);
        return 0;
      }
    }
    if (dry) return size;
    l.items.insert(l.items.end(), item, item + size);
    l.count++;
    l.last_position = position;
    return size;
  }
  void record_lists() {
    for (uint32_t k = 0; k < 7; ++k) record_at(k, block_header()->frames);
  }
  // Uses record_at itself, so the answer is exactly what record_lists would add. Write asks first,
  // as items cannot be taken back once they overflow the block.
  uint32_t pending_list_bytes() {
    uint32_t n = 0;
    for (uint32_t k = 0; k < 7; ++k) n += record_at(k, block_header()->frames, true);
    return n;
  }
  // Gives a new block all values in force at position 0. A reader looks only in the block it
  // delivers, so it can start anywhere in a recording.
  void restart_lists() {
    set_value(lists_[0], &running_time_);
    for (uint32_t k = 0; k < 7; ++k) {
      lists_[k].items.clear();
      lists_[k].count = 0;
      record_at(k, 0);
    }
  }
  void put_frames(const uint8_t* src, uint32_t n, bool converted) {
    if (n == 0) return;
    MvwBlockHeader* bh = block_header();
    convert_into(block_ + kMvwBlockHeaderSize + bh->sample_bytes, src, n, converted);
    // Moves only the clock, not the time list's value, so steady recording needs one time item per
    // block. The reader works out the times in between.
    running_time_ += uint64_t(n) * 10000000 / rate();
    bh->frames += n;
    bh->sample_bytes += n * file_frame_;
  }

  // Asks for room for one more batch, two seconds of samples, what is queued or being filled, the
  // trailer and 30 MiB to spare. It runs for each block, so a full disk is met while there is
  // still room to finish the file.
  bool disk_ok(uint64_t current_batch_bytes) {
    uint64_t free_bytes = 0;
    disk_free(&free_bytes);
    EnterCriticalSection(&queue_lock_);
    // Read under the lock, because the writer thread lowers it as it completes batches.
    uint64_t queued = uint64_t(queued_bytes_ > 0 ? queued_bytes_ : 0);
    LeaveCriticalSection(&queue_lock_);
    const uint64_t need = uint64_t(blocks_per_batch_) * block_size_ + 2ull * rate() * file_frame_ +
                          queued + current_batch_bytes + 31457280 +
                          (part_obj_ ? 32 + 56 * part_obj_->segments.size() + 8 * part_obj_->blocks.size() : 0);
    return free_bytes >= need;
  }

  WriteBatch* new_batch(bool onDemand) {
    WriteBatch* b = new (std::nothrow) WriteBatch();
    if (!b) return nullptr;
    // The extra page behind the blocks is the header snapshot, freed together with the buffer.
    b->buffer = static_cast<uint8_t*>(page_alloc(size_t(blocks_per_batch_) * block_size_ + 4096));
    if (!b->buffer) return delete b, nullptr;
    b->snapshot = reinterpret_cast<MvwHeaderPage*>(b->buffer + size_t(blocks_per_batch_) * block_size_);
    b->on_demand = onDemand;
    Locked queue(queue_lock_);
    try {
      // all_ is what release_batches frees from, so a batch that cannot be listed is given up
      // here.
      all_.push_back(b);
    } catch (const std::bad_alloc&) {
      queue.unlock();
      page_free(b->buffer);
      delete b;
      return nullptr;
    }
    return b;
  }

  // The blocks already filled are still queued, so the recording is kept up to this point.
  bool fail_disk() {
    if (batch_) hand_over();
    report_error(ERROR_DISK_FULL);
    SetLastError(ERROR_DISK_FULL);
    return false;
  }

  // Gets memory for the block of this slot, from the current batch if it can take it, else from a
  // free or a new batch. The block starts with the template header and lists restarted at the
  // present time.
  bool obtain_block(uint32_t slot) {
    set_value(lists_[0], &running_time_);
    if (batch_) {
      if (!disk_ok(batch_->bytes)) return fail_disk();
      // A batch is one write, so its slots must follow each other: after the last slot of a ring,
      // slot 0 needs a new batch.
      if ((batch_->blocks == 0 || slot == batch_->first_slot + batch_->blocks) &&
          batch_->blocks < blocks_per_batch_) {
        block_ = batch_->buffer + size_t(batch_->blocks) * block_size_;
        memcpy(block_, &template_, sizeof template_);
        current_slot_ = slot;
        restart_lists();
        return true;
      }
      hand_over();
    }
    if (!disk_ok(0)) return fail_disk();
    // The writer thread has failed, so there is no use in filling more blocks.
    if (uint32_t e = pending_error()) return SetLastError(e), false;
    WriteBatch* b = nullptr;
    EnterCriticalSection(&queue_lock_);
    b = free_.pop_front();
    LeaveCriticalSection(&queue_lock_);
    // The disk lags and all batches are under way. An extra one is made instead of letting the
    // caller wait.
    if (!b) b = new_batch(true);
    if (!b) {
      report_error(ERROR_OUTOFMEMORY);
      SetLastError(ERROR_OUTOFMEMORY);
      return false;
    }
    b->first_slot = slot;
    b->blocks = b->bytes = 0;
    b->close = false;
    b->part = nullptr;
    batch_ = b;
    block_ = b->buffer;
    memcpy(block_, &template_, sizeof template_);
    current_slot_ = slot;
    restart_lists();
    return true;
  }

  // Stores the lists, updates index and header and hands the batch over when it cannot take
  // another block. a is the slot, used the page-rounded size, and halt marks a last block that may
  // be cut to it. If it throws, nothing has changed yet, so Stop can call it again after
  // drop_index.
  void finish_block(uint32_t a, uint32_t used, bool halt) {
    if (!block_) return;
    MvwBlockHeader* bh = block_header();
    if (bh->frames == 0) {
      block_ = nullptr;
      return;
    }
    MvwFilePart* p = part_obj_;
    MvwHeaderPage* h = p->page;
    // The index first: the only step that allocates, before anything has changed.
    MvwBlockEntry entry{bh->frames, bh->sample_bytes};
    if (p->index_valid) {
      if (a >= p->blocks.size()) {
        p->blocks.push_back(entry);
      } else {
        const MvwBlockEntry old = p->blocks[a];
        // The old entry is needed here and below, so it is replaced only after both totals have
        // been reduced.
        trim_segments(p, a, old);
        // The recording overwrites its own oldest block: its totals lose that block too,
        // so that they always equal the sum of its blocks.
        if (a == first_slot_ && first_slot_ != last_slot_ && seg_frames_ > 0) {
          seg_frames_ -= old.frames;
          seg_bytes_ -= old.bytes;
        }
        p->blocks[a] = entry;
      }
    }
    batch_->blocks++;
    seg_frames_ += bh->frames;
    seg_bytes_ += bh->sample_bytes;
    // Lists behind the samples, then restart them with the current values.
    uint8_t* at = block_ + kMvwBlockHeaderSize + bh->sample_bytes;
    for (uint32_t k = 0; k < 7; ++k) {
      if (lists_[k].disabled) continue;
      uint16_t count = uint16_t(lists_[k].count), bytes = uint16_t(lists_[k].items.size());
      // Per list a 2-byte count, the byte length and the items, in order of kind; on_frames steps
      // through them the same way.
      memcpy(at, &count, 2);
      memcpy(at + 2, &bytes, 2);
      memcpy(at + 4, lists_[k].items.data(), lists_[k].items.size());
      at += 4 + lists_[k].items.size();
    }
    // The rest of the slot is not read back; zeros keep files free of stale batch bytes.
    memset(at, 0, block_size_ - size_t(at - block_));
    if (a < h->block_count) {
      // The recording's oldest block is the one just replaced, so it now begins one slot later: in
      // a ring of 8, slot 7 is followed by 0.
      if (first_slot_ != last_slot_ && a == first_slot_) first_slot_ = (a + 1) % h->block_count;
      batch_->bytes += block_size_;
      // Names the next slot to overwrite, and is 0 again after the last one.
      h->wrap_position = (a + 1) % h->block_count;
    } else {
      h->block_count++;
      if (halt) {
        batch_->bytes += used;
        h->last_slot_pages = used / 4096;
      } else {
        batch_->bytes += block_size_;
        h->last_slot_pages = block_size_ / 4096;
      }
    }
    last_slot_ = a;
    // Taken after the header was updated, so it counts the blocks of this batch. A later block in
    // the same batch replaces it.
    memcpy(batch_->snapshot, h, 4096);
    block_ = nullptr;
    // A block shorter than its slot ends the batch, as the next one could not follow it in memory.
    if (halt || used != block_size_ || batch_->blocks == blocks_per_batch_) hand_over();
  }

  // Takes the overwritten block from the earlier recording that began with it. A record of slots 3
  // to 5 losing slot 3 then starts at 4, and one that has no other slot is erased.
  static void trim_segments(MvwFilePart* p, uint32_t a, const MvwBlockEntry& old) {
    const uint32_t count = p->page->block_count;
    for (size_t i = 0; i < p->segments.size(); ++i) {
      MvwSegmentRecord& s = p->segments[i];
      if (s.first_slot != a) continue;
      if (s.last_slot == a) {
        p->segments.erase(p->segments.begin() + ptrdiff_t(i));
      } else {
        s.first_slot = (a + 1) % count;
        s.frames -= old.frames;
        s.bytes -= old.bytes;
      }
      // A slot belongs to one record at most, so the search ends here.
      return;
    }
  }

  // Adds the current recording's part in this file to the index. last_slot may be below first_slot
  // when the recording went round the ring.
  void append_segment() {
    MvwSegmentRecord s{};
    s.kind = template_.kind;
    s.recording = template_.recording;
    s.format = template_.format;
    s.parameter = template_.parameter;
    s.first_slot = first_slot_;
    s.last_slot = last_slot_;
    s.frames = seg_frames_;
    s.bytes = seg_bytes_;
    s.info_mask = template_.info_mask;
    if (!part_obj_->index_valid) return;
    try {
      part_obj_->segments.push_back(s);
    } catch (const std::bad_alloc&) {
      drop_index();
    }
  }

  // Memory for the index ran out: the part goes without a trailer (readers rebuild the
  // index from its blocks), and the recording fails with 14.
  void drop_index() {
    part_obj_->index_valid = false;
    part_obj_->segments.clear();
    part_obj_->blocks.clear();
    report_error(ERROR_OUTOFMEMORY);
  }

  void queue(WriteBatch* b) {
    EnterCriticalSection(&queue_lock_);
    requests_.push_back(b);
    queued_bytes_ += int64_t(b->bytes);
    // The events change under the same lock as the list, so they cannot contradict it.
    SetEvent(data_event_);
    ResetEvent(queue_empty_event_);
    LeaveCriticalSection(&queue_lock_);
  }

  bool hand_over() {
    WriteBatch* b = batch_;
    batch_ = nullptr;
    block_ = nullptr;
    if (!b) return false;
    // After an error nothing more is written: the batch goes straight back to the free list.
    if (pending_error() || b->blocks == 0) {
      EnterCriticalSection(&queue_lock_);
      free_.push_back(b);
      LeaveCriticalSection(&queue_lock_);
      return false;
    }
    b->part = part_obj_;
    // The reference is taken before queueing, as the thread may finish the batch and release it at
    // once.
    part_obj_->add_ref();
    queue(b);
    return true;
  }

  // Ends the current part and opens the next one of the chain. Returns 0 or an error code; after
  // the old part is given up, an error leaves part_obj_ null.
  uint32_t split() {
    // What can fail for want of memory comes first, while nothing has changed yet.
    const int32_t next = part_ < 1 ? 1 : part_ + 1;
    std::wstring name = part_name(next);
    WriteBatch* close = new (std::nothrow) WriteBatch();
    NewPart held{close ? new (std::nothrow) MvwFilePart() : nullptr};
    MvwFilePart* p = held.p;
    if (!p || !p->page) {
      delete close;
      return ERROR_OUTOFMEMORY;
    }
    p->path.swap(name);
    if (batch_) hand_over();
    // The event is set when the last request is taken, not when it is written. That write may
    // still run, and the batch's own reference keeps the old part alive meanwhile.
    WaitForSingleObject(queue_empty_event_, INFINITE);
    MvwFilePart* old = part_obj_;
    MvwHeaderPage* h = old->page;
    // A file becomes the head of a chain at its first split. The GUID reaches its disk header with
    // the close request.
    if (!has_guid(h)) {
      GUID g;
      if (!platform().CreateGuid(&g)) {
        delete close;
        return ::GetLastError() ? ::GetLastError() : ERROR_OUTOFMEMORY;
      }
      memcpy(h->chain_guid, &g, 16);
      h->part_number = 0;
    }
    // The next part starts from this one's header. Copy it now: once the close request is
    // queued the writer thread finishes the old part and may free it at any moment.
    memcpy(p->page, h, 4096);
    if (seg_bytes_ > 0) append_segment();
    close->close = true;
    close->part = old;  // takes over the writer's reference
    part_obj_ = nullptr;
    queue(close);
    part_ = next;
    p->part_number = part_;
    Platform& pf = platform();
    p->file = pf.CreateFile(p->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING);
    if (p->file == INVALID_HANDLE_VALUE) return ::GetLastError();
    raise(kWriterEventFileName, uintptr_t(p->path.c_str()), 0, 1);
    p->page->part_number = uint32_t(part_);
    // The copied ring and trailer fields describe the old part. The GUID and the count of
    // recordings stay, so that readers can join the two.
    p->page->wrap_position = p->page->block_count = p->page->last_slot_pages = 0;
    p->page->trailer_offset = 0;
    p->page->trailer_size = 0;
    p->page->finished_time = now_filetime();
    if (uint32_t err = write_at(p->file, 0, p->page, 4096)) return err;
    // OPEN_ALWAYS may have opened an older file of the same name, whose content goes here.
    pf.SetEndOfFile(p->file);
    wrapped_at_open_ = false;
    limit_slots(p, true);
    p->index_valid = true;
    part_obj_ = held.take();
    // Totals for the index start again with each part. bytes_written_ and duration_ go on, so the
    // limits apply to the whole recording.
    seg_frames_ = seg_bytes_ = 0;
    first_slot_ = last_slot_ = next_slot_ = recording_first_slot_ = 0;
    return 0;
  }

  void release_batches() {
    Locked queue(queue_lock_);
    // Requests first: the batches among them are freed with the rest below.
    while (WriteBatch* b = requests_.pop_front()) {
      if (b->part) b->part->release();
      // Only close requests lack a buffer, and they are not in all_.
      if (!b->buffer) delete b;
    }
    for (WriteBatch* b : all_) {
      page_free(b->buffer);
      delete b;
    }
    all_.clear();
    free_.clear();
    queue.unlock();
    batch_ = nullptr;
    block_ = nullptr;
  }

  // ---- writer thread ----

  static DWORD WINAPI thread_entry(void* self) {
    static_cast<TFileWriter_MVW*>(self)->run();
    return 0;
  }

  void complete(WriteBatch* b, uint32_t code) {
    bool first_error = false;
    EnterCriticalSection(&queue_lock_);
    // Lowered even when the write failed, since the batch no longer waits for disk space.
    queued_bytes_ -= int64_t(b->bytes);
    if (code) first_error = store_error(code);
    if (b->buffer) {
      // Extra batches are kept for reuse up to a few: freeing and allocating 8 MiB per
      // batch costs more than the write itself when the disk lags behind for a while.
      if (b->on_demand && free_.size() >= 8) {
        for (auto it = all_.begin(); it != all_.end(); ++it)
          if (*it == b) { all_.erase(it); break; }
        page_free(b->buffer);
        delete b;
      } else {
        // Kept for the next obtain_block, without a pointer to a part it no longer holds.
        b->part = nullptr;
        free_.push_back(b);
      }
    } else {
      delete b;
    }
    LeaveCriticalSection(&queue_lock_);
    // Raised outside the lock, so a slow listener does not block the recording thread's queue.
    if (first_error) raise(kWriterEventError, code, 0, 1);
  }

  WriteBatch* take() {
    EnterCriticalSection(&queue_lock_);
    WriteBatch* b = nullptr;
    b = requests_.pop_front();
    beat_.fetch_add(1);
    // Set as soon as the last request has been taken, while it may still be in work. Stop
    // therefore waits for the thread as well.
    if (requests_.empty()) {
      ResetEvent(data_event_);
      SetEvent(queue_empty_event_);
    }
    LeaveCriticalSection(&queue_lock_);
    return b;
  }

  void run() {
    try {
      write_requests();
    } catch (const std::bad_alloc&) {
      report_error(ERROR_OUTOFMEMORY);  // from a listener: nothing here allocates
    }
    // Drain: what is still queued is completed with the pending error, unwritten.
    while (WriteBatch* b = take()) {
      MvwFilePart* p = b->part;
      // A part is finished even after an error, so that the blocks written so far still get a
      // header and a trailer.
      if (b->close) finish_part(p);
      complete(b, pending_error());
      if (p) p->release();
    }
    SetEvent(queue_empty_event_);
  }

  void write_requests() {
    Platform& pf = platform();
    DWORD last_header = pf.GetTickCount();
    HANDLE events[2] = {stop_event_, data_event_};
    for (;;) {
      DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      WriteBatch* b = take();
      if (!b) {
        // Stop ends the loop only when the queue is empty, so requests queued before it are still
        // written.
        if (w == WAIT_OBJECT_0) break;
        continue;
      }
      // Copied now, because complete may delete the batch or put it on the free list, where the
      // recording thread can take it at once.
      MvwFilePart* p = b->part;
      const bool close = b->close;
      uint32_t err = 0;
      if (b->buffer) {
        // Slot 0 follows the header page: with blocks of 524288 bytes, slot 3 starts at 1,576,960.
        err = write_at(p->file, 4096 + uint64_t(b->first_slot) * block_size_, b->buffer, b->bytes);
        // About once a second the header follows the data it counts, in this order, so after a
        // crash the header on disk lags behind the blocks and does not run ahead of them.
        if (!err && pf.GetTickCount() - last_header >= 1000) {
          err = write_at(p->file, 0, b->snapshot, 4096);
          last_header = pf.GetTickCount();
        }
      }
      if (close) {
        const uint32_t finished = finish_part(p);
        // An error of the data write comes first and is the one reported.
        if (!err) err = finished;
      }
      complete(b, err);
      if (p) p->release();
      if (err) break;
    }
  }

  // Writes the header and the trailer and cuts the file behind them; 0 or the code of
  // the step that failed, which ends the finishing there.
  uint32_t finish_part(MvwFilePart* p) {
    MvwHeaderPage* h = p->page;
    h->finished_time = now_filetime();
    const uint64_t end = mvw_data_end(*h);
    uint64_t stop_at = end;
    if (p->index_valid && h->block_count > 0) {
      h->trailer_offset = end;
      // A head of 32 bytes, 56 per record and 8 per block: 2 records and 100 blocks make 944
      // bytes, written as one page. Readers compare this sum with the counts and rebuild the index
      // if it does not match.
      h->trailer_size = uint32_t(32 + 56 * p->segments.size() + 8 * p->blocks.size());
      if (uint32_t err = write_at(p->file, 0, h, 4096)) return err;
      const size_t length = size_t(round_page(h->trailer_size));
      uint8_t* t = static_cast<uint8_t*>(page_alloc(length));
      if (!t) return ERROR_OUTOFMEMORY;
      MvwTrailerHead head{};
      head.magic = kMvwTrailerMagic;
      // Must not be earlier than the header's finished_time, or readers reject the trailer.
      head.time = h->finished_time;
      head.segment_count = uint32_t(p->segments.size());
      head.block_count = uint32_t(p->blocks.size());
      memcpy(t, &head, 32);
      memcpy(t + 32, p->segments.data(), 56 * p->segments.size());
      memcpy(t + 32 + 56 * p->segments.size(), p->blocks.data(), 8 * p->blocks.size());
      uint32_t err = write_at(p->file, end, t, uint32_t(length));
      page_free(t);
      if (err) return err;
      stop_at = end + length;
    } else {
      // Clears what an earlier close may have left, so the header points to no trailer.
      h->trailer_offset = 0;
      h->trailer_size = 0;
      if (uint32_t err = write_at(p->file, 0, h, 4096)) return err;
    }
    // Cut behind the data (and trailer): an older, longer file leaves nothing behind, and
    // anything left there would make the index unusable.
    if (!platform().SetFilePointer(p->file, int64_t(stop_at), nullptr, FILE_BEGIN) ||
        !platform().SetEndOfFile(p->file))
      return ::GetLastError();
    return 0;
  }

  // Null when closed and after a failed split, so Start and Stop test it as well as open_.
  MvwFilePart* part_obj_ = nullptr;
  uint32_t block_size_ = kNewBlockSize;
  uint32_t next_slot_ = 0;
  bool wrapped_at_open_ = false;
  uint32_t blocks_per_batch_ = 1;
  HANDLE thread_ = nullptr, stop_event_ = nullptr, data_event_ = nullptr, queue_empty_event_ = nullptr;
  // Guards all_, free_, requests_ and queued_bytes_, which both threads use.
  CRITICAL_SECTION queue_lock_;
  std::vector<WriteBatch*> all_;
  BatchList free_, requests_;
  int64_t queued_bytes_ = 0;
  // The batch being filled and, in block_, the block within it. They belong to the recording
  // thread until hand_over clears both.
  WriteBatch* batch_ = nullptr;
  uint8_t* block_ = nullptr;
  uint32_t current_slot_ = 0;
  uint64_t seg_frames_ = 0, seg_bytes_ = 0;
  // First and last slot of the current recording in this part. first_slot_ moves on when the
  // recording overwrites itself, recording_first_slot_ does not.
  uint32_t first_slot_ = 0, last_slot_ = 0;
  uint64_t bytes_written_ = 0, duration_ = 0;
  bool wrapped_onto_itself_ = false;
  uint32_t recording_first_slot_ = 0;
  MvwBlockHeader template_{};
  // Time of the next frame in units of 100 ns, 0 while unset.
  uint64_t running_time_ = 0;
  InfoList lists_[7];
};

}  // namespace

// Returns null when memory runs out.
TFileWriter* NewMvwWriter(TMlvWaveFileWriter* owner) {
  return new (std::nothrow) TFileWriter_MVW(owner);
}

}  // namespace mlv
