// The last N tenths of a second of a writer's input, already in the file's sample format,
// kept in a page-file-backed section mapped one view (at most 5 MiB) at a time, with the
// stream information in force for each tenth.
#pragma once
#include <windows.h>

#include <cstdint>

#include "convert.h"
#include "mlvwave.h"

namespace mlv {

class PreRecordBuffer {
 public:
  PreRecordBuffer();
  ~PreRecordBuffer();
  PreRecordBuffer(const PreRecordBuffer&) = delete;
  PreRecordBuffer& operator=(const PreRecordBuffer&) = delete;

  bool Configure(uint32_t storedFrame, uint32_t rate, uint32_t inputFrame, ConvertFn store);
  uint32_t SetLength(uint32_t tenths);
  bool Store(const void* frames, uint32_t count);
  void CopyOut(uint64_t position, void* dst, uint64_t count);
  const InfoRecord* RecordAt(uint64_t position, bool skipWriteSlot);
  uint32_t MapView(uint64_t view);
  void Reset();  // empty the ring, keep its size

  uint32_t length() const { return length_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t capacity_bytes() const { return capacity_bytes_; }
  uint64_t oldest() const { return oldest_; }
  uint64_t write_position() const { return write_; }
  uint64_t fill() const { return fill_; }
  uint32_t stored_frame() const { return stored_frame_; }
  uint32_t slot_frames() const { return slot_frames_; }
  uint32_t slot_count() const { return slot_count_; }
  uint64_t frames_per_view() const { return frames_per_view_; }
  InfoRecord& current() { return current_; }

 private:
  uint32_t Rebuild();
  void Release();
  uint32_t slot_of(uint64_t position) const;

  uint32_t length_ = 0, rate_ = 32000, input_frame_ = 4, stored_frame_ = 4;
  uint64_t capacity_ = 0, capacity_bytes_ = 0;
  uint64_t frames_per_view_ = 0x500000 / 4, view_size_ = 0x500000;
  uint32_t granularity_ = 65536;
  HANDLE section_ = nullptr;
  uint64_t mapped_view_ = ~0ull;
  void* mapping_ = nullptr;
  uint8_t* view_first_ = nullptr;
  uint64_t oldest_ = 0, write_ = 0, fill_ = 0;
  ConvertFn store_;
  ConvertFn copy_;
  uint32_t slot_frames_ = 3200, slot_count_ = 0;
  InfoRecord* slots_ = nullptr;
  InfoRecord current_{};
};

}  // namespace mlv
