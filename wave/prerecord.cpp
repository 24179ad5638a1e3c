/*
 * Keeps the latest stretch of audio in a ring, so that a recording can begin before the moment it
 * was started. The frames live in a section backed by the page file and are reached through one
 * mapped view at a time, which MapView moves as needed. Store converts and writes frames at write_
 * and stamps a time record per slot of about a tenth of a second; CopyOut and RecordAt read frames
 * and times back. Configure and SetLength rebuild the ring and lose its content when something
 * changes. No lock is taken, and Store and CopyOut share the view, so callers must serialize their
 * calls.
 */
#include "prerecord.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform.h"

namespace mlv {

PreRecordBuffer::PreRecordBuffer() : store_(SelectFrameCopy(4)), copy_(SelectFrameCopy(4)) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  granularity_ = si.dwAllocationGranularity ? si.dwAllocationGranularity : 65536;
}

PreRecordBuffer::~PreRecordBuffer() { Release(); }

// Leaves capacity_ as it is: a non-zero capacity without a section marks a ring that could not be
// built.
void PreRecordBuffer::Release() {
  if (mapping_) UnmapViewOfFile(mapping_);
  mapping_ = nullptr;
  view_first_ = nullptr;
  mapped_view_ = ~0ull;
  if (section_) CloseHandle(section_);
  section_ = nullptr;
  delete[] slots_;
  slots_ = nullptr;
  slot_count_ = 0;
}

bool PreRecordBuffer::Configure(uint32_t storedFrame, uint32_t rate, uint32_t inputFrame,
                                ConvertFn store) {
  if (storedFrame == 0 || rate == 0 || inputFrame == 0 || !store) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // After a failed section or mapping the same parameters do not count as unchanged, so calling
  // again retries the build.
  bool consistent = section_ != nullptr || capacity_ == 0;
  if (storedFrame == stored_frame_ && rate == rate_ && inputFrame == input_frame_ &&
      store == store_ && consistent) {
    SetLastError(0);
    return true;
  }
  stored_frame_ = storedFrame;
  rate_ = rate;
  input_frame_ = inputFrame;
  store_ = store;
  uint32_t err = Rebuild();
  SetLastError(err);
  return err == 0;
}

uint32_t PreRecordBuffer::SetLength(uint32_t tenths) {
  if (tenths == length_ && (section_ != nullptr || capacity_ == 0)) return 0;
  length_ = tenths;
  return Rebuild();
}

uint32_t PreRecordBuffer::Rebuild() {
  Release();
  // Rates below 10 Hz would give tenth-of-a-second slots of no frames.
  slot_frames_ = std::max<uint32_t>(1, rate_ / 10);
  // Length is in tenths of a second: 50 at 48,000 Hz gives 240,000 frames in 50 slots of 4,800.
  capacity_ = uint64_t(rate_) * length_ / 10;
  capacity_bytes_ = capacity_ * stored_frame_;
  oldest_ = write_ = fill_ = 0;
  current_.time_valid = 0;
  // A view holds whole frames only, up to 5 MB, so no frame straddles two views. Frames of 6 bytes
  // give 873,813 per view, or 5,242,878 bytes.
  frames_per_view_ = 0x500000 / stored_frame_;
  view_size_ = uint64_t(stored_frame_) * frames_per_view_;
  copy_ = SelectFrameCopy(stored_frame_);
  if (capacity_ == 0) return 0;
  uint64_t slots = std::max<uint64_t>(1, capacity_ / slot_frames_);
  slots_ = new (std::nothrow) InfoRecord[size_t(slots)]();
  if (!slots_) {
    capacity_ = capacity_bytes_ = 0;
    return ERROR_OUTOFMEMORY;
  }
  slot_count_ = uint32_t(slots);
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
                                DWORD(capacity_bytes_ >> 32), DWORD(capacity_bytes_), nullptr);
  if (!section_) {
    uint32_t err = GetLastError();
    Release();
    return err ? err : ERROR_OUTOFMEMORY;
  }
  uint32_t err = MapView(0);
  if (err) Release();
  return err;
}

// Forgets the content but keeps the section and its size. The next Store takes its time from the
// clock again.
void PreRecordBuffer::Reset() {
  oldest_ = write_ = fill_ = 0;
  if (slots_) memset(static_cast<void*>(slots_), 0, sizeof(InfoRecord) * slot_count_);
  current_.time_valid = 0;
}

uint32_t PreRecordBuffer::MapView(uint64_t view) {
  if (view == mapped_view_ && mapping_) return 0;
  if (mapping_) UnmapViewOfFile(mapping_);
  mapping_ = nullptr;
  view_first_ = nullptr;
  mapped_view_ = ~0ull;
  uint64_t start = view * view_size_;
  uint64_t length = std::min(view_size_, capacity_bytes_ - start);
  // Windows maps only from multiples of the allocation granularity, so the mapping starts at or
  // below the view and view_first_ skips the difference. With 64 KB granularity, a view at
  // 5,242,878 is mapped from 5,177,344 and begins 65,534 bytes in.
  uint64_t base = start / granularity_ * granularity_;
  void* m = MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, DWORD(base >> 32),
                          DWORD(base), size_t(length + (start - base)));
  if (!m) return GetLastError();
  mapping_ = m;
  view_first_ = static_cast<uint8_t*>(m) + (start - base);
  mapped_view_ = view;
  return 0;
}

uint32_t PreRecordBuffer::slot_of(uint64_t position) const {
  uint64_t s = (position % capacity_) / slot_frames_;
  // The last slot also takes the frames left over by the division. At 11,025 Hz and 50 tenths, 50
  // slots of 1,102 cover 55,100 of 55,125 frames, so position 55,110 belongs to slot 49.
  return uint32_t(std::min<uint64_t>(s, slot_count_ - 1));
}

bool PreRecordBuffer::Store(const void* frames, uint32_t count) {
  if (!frames || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (capacity_ == 0 || !section_) {
    // False with last error 0 means that pre-recording is off, not that storing failed.
    SetLastError(0);
    return false;
  }
  uint64_t now = now_filetime();
  if (!current_.time_valid) {
    current_.time = now;
    current_.time_valid = 1;
  } else {
    uint64_t d = now > current_.time ? now - current_.time : current_.time - now;
    // The running time follows the frame count and returns to the clock only when they differ by
    // more than a second, so jitter between calls does not reach the stamps.
    if (d > 10000000) current_.time = now;
  }
  const uint64_t slot_duration = uint64_t(slot_frames_) * 10000000 / rate_;
  const uint8_t* src = static_cast<const uint8_t*>(frames);
  uint64_t n = count;
  auto put = [&](uint64_t position, const uint8_t* p, uint64_t frames_left) -> bool {
    while (frames_left > 0) {
      uint64_t view = position / frames_per_view_, within = position % frames_per_view_;
      uint64_t piece = std::min(frames_left, frames_per_view_ - within);
      // Pieces end at a view boundary or at the end of the ring, whichever comes first. Source and
      // ring advance by different frame sizes because store_ converts.
      piece = std::min(piece, capacity_ - position);
      if (uint32_t err = MapView(view)) {
        SetLastError(err);
        return false;
      }
      store_(view_first_ + within * stored_frame_, p, uint32_t(piece));
      p += piece * input_frame_;
      position += piece;
      frames_left -= piece;
    }
    return true;
  };
  if (n < capacity_) {
    uint64_t m = write_;
    // With a capacity of 240,000 and write_ at 238,000, 5,000 frames go in as 2,000 at the end and
    // 3,000 from 0, leaving write_ at 3,000. The second part starts slot 0 and stamps it.
    uint64_t first = std::min(n, capacity_ - m);
    if (!put(m, src, first)) return false;
    if (n > first && !put(0, src + first * input_frame_, n - first)) return false;
    // Every slot whose first frame was just written takes the current record, in order.
    auto stamp = [&](uint64_t a, uint64_t b) {
      for (uint64_t i = (a + slot_frames_ - 1) / slot_frames_; i < slot_count_ && i * slot_frames_ < b; ++i) {
        slots_[i] = current_;
        current_.time += slot_duration;
      }
    };
    stamp(m, m + first);
    if (n > first) stamp(0, n - first);
    write_ = (m + n) % capacity_;
    fill_ += n;
    if (fill_ >= capacity_) {
      fill_ = capacity_;
      // Once the ring is full, the next frame to be overwritten is the oldest one.
      oldest_ = write_;
    }
  } else {
    // Only the last capacity_ frames are kept, so the time moves past those skipped: 288,000
    // frames into 240,000 at 48,000 Hz skip one second.
    current_.time += (n - capacity_) * 10000000 / rate_;
    for (uint32_t i = 0; i < slot_count_; ++i) {
      slots_[i] = current_;
      current_.time += slot_duration;
    }
    oldest_ = write_ = 0;
    fill_ = capacity_;
    if (!put(0, src + (n - capacity_) * input_frame_, capacity_)) return false;
  }
  SetLastError(0);
  return true;
}

// The count is not checked against fill_, so the caller must ask only for frames that are held;
// dst needs count times the stored frame size.
void PreRecordBuffer::CopyOut(uint64_t position, void* dst, uint64_t count) {
  if (capacity_ == 0 || !section_) return;
  if (position >= capacity_) position = 0;
  uint8_t* d = static_cast<uint8_t*>(dst);
  while (count > 0) {
    uint64_t view = position / frames_per_view_, within = position % frames_per_view_;
    uint64_t piece = std::min({count, frames_per_view_ - within, capacity_ - position});
    if (MapView(view) != 0) return;
    copy_(d, view_first_ + within * stored_frame_, uint32_t(piece));
    d += piece * stored_frame_;
    count -= piece;
    position = (position + piece) % capacity_;
  }
}

const InfoRecord* PreRecordBuffer::RecordAt(uint64_t position, bool skipWriteSlot) {
  if (capacity_ == 0 || !slots_) return &current_;
  uint32_t s = slot_of(position);
  // The slot being written already bears the time of its new first frames, while its tail may
  // still hold the oldest audio. With write_ at 3,000, the caller gets slot 1 instead of slot 0.
  // The pointer is valid until the ring is rebuilt or released.
  if (skipWriteSlot && s == slot_of(write_)) s = (s + 1) % slot_count_;
  return &slots_[s];
}

}  // namespace mlv
