// Contiguous history of the newest N samples of a stream: the kept samples are always one
// run in the buffer, oldest first, so a transform can read them in place. Not synchronised:
// one thread fills it, readers hold their owner's lock.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

template <class T>
class CtbSampleHistory {
 public:
  CtbSampleHistory() = default;
  ~CtbSampleHistory() { free(buffer_); }
  CtbSampleHistory(const CtbSampleHistory&) = delete;
  CtbSampleHistory& operator=(const CtbSampleHistory&) = delete;

  // Allocates storage for `length` samples and keeps up to `capacity` (at most `length`).
  bool Allocate(uint32_t capacity, uint32_t length) {
    Free();
    buffer_ = static_cast<T*>(malloc(size_t(length) * sizeof(T)));
    if (!buffer_) return false;
    length_ = length;
    SetCapacity(capacity);
    return true;
  }
  // A new capacity empties the history.
  void SetCapacity(uint32_t capacity) {
    capacity_ = capacity < length_ ? capacity : length_;
    Clear();
  }
  void Clear() { write_ = start_ = count_ = 0; }
  void Free() {
    free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    Clear();
  }

  void Append(const T* p, uint32_t a) {
    if (a == 0 || !buffer_ || capacity_ == 0) return;
    const uint32_t n = capacity_;
    if (a >= n) {
      memcpy(buffer_, p + (a - n), size_t(n) * sizeof(T));
      start_ = 0;
      count_ = write_ = n;
    } else if (a <= length_ - write_) {
      memcpy(buffer_ + write_, p, size_t(a) * sizeof(T));
      count_ += a;
      write_ += a;
      if (count_ > n) {
        start_ += count_ - n;
        count_ = n;
      }
    } else if (count_ == 0) {
      memcpy(buffer_, p, size_t(a) * sizeof(T));
      write_ = count_ = a;
      start_ = 0;
    } else if (count_ < n - a) {
      memmove(buffer_, buffer_ + start_, size_t(count_) * sizeof(T));
      memcpy(buffer_ + count_, p, size_t(a) * sizeof(T));
      count_ = write_ = count_ + a;
      start_ = 0;
    } else {
      const uint32_t keep = n - a;
      memmove(buffer_, buffer_ + start_ + count_ - keep, size_t(keep) * sizeof(T));
      memcpy(buffer_ + keep, p, size_t(a) * sizeof(T));
      start_ = 0;
      count_ = write_ = n;
    }
  }
  // Forgets the oldest kept sample, so the next full window needs one new sample.
  void DropOldest() {
    if (count_ == 0) return;
    ++start_;
    --count_;
  }

  // Appends; once the history holds its capacity, returns the window of the oldest N and
  // drops the oldest sample (the window stays readable until the next append), so that
  // every further append of at least one sample gives a new window. Null before that.
  const T* AppendAndTakeWindow(const T* p, uint32_t a) {
    Append(p, a);
    if (!IsFull()) return nullptr;
    const T* window = Oldest();
    DropOldest();
    return window;
  }

  bool IsFull() const { return capacity_ != 0 && count_ == capacity_; }
  const T* Oldest() const { return buffer_ + start_; }
  uint32_t Count() const { return count_; }
  uint32_t Start() const { return start_; }
  uint32_t WritePosition() const { return write_; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Length() const { return length_; }
  bool HasStorage() const { return buffer_ != nullptr; }

 private:
  T* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t write_ = 0;
  uint32_t start_ = 0;
  uint32_t count_ = 0;
};

// Element forms: one 16-bit I/Q pair, and one 32-bit pair or complex float or stereo frame.
struct SamplePair16 { int16_t i, q; };
struct SamplePair32 { int32_t i, q; };
static_assert(sizeof(SamplePair16) == 4 && sizeof(SamplePair32) == 8);
