// Recycles the equal-sized buffers that a caller fills and a writer thread empties: a fresh
// allocation of a few hundred KiB per Write costs page faults on both threads.
#pragma once
#include <windows.h>

#include <cstddef>
#include <new>
#include <vector>

namespace mlv {

class BlockPool {
 public:
  BlockPool() { InitializeCriticalSection(&lock_); }
  ~BlockPool() {
    clear();
    DeleteCriticalSection(&lock_);
  }
  // A buffer of at least `bytes` (its size in *size), or null when memory is short.
  void* take(size_t bytes, size_t* size) {
    EnterCriticalSection(&lock_);
    void* p = nullptr;
    if (bytes <= size_ && !free_.empty()) {
      p = free_.back();
      free_.pop_back();
    }
    LeaveCriticalSection(&lock_);
    *size = bytes > size_ ? bytes : size_;
    return p ? p : ::operator new(*size, std::nothrow);
  }
  // Buffers of another size than the pool's are freed; the pool keeps at most `keep`.
  void give(void* p, size_t bytes) {
    if (!p) return;
    EnterCriticalSection(&lock_);
    bool kept = false;
    if (bytes == size_ && free_.size() < keep_) {
      free_.push_back(p);
      kept = true;
    }
    LeaveCriticalSection(&lock_);
    if (!kept) ::operator delete(p);
  }
  // Sets the size that buffers are allocated with (at least); drops the kept ones.
  void reset(size_t size, size_t keep) {
    clear();
    size_ = size;
    keep_ = keep;
    free_.reserve(keep);  // give() then never allocates, on the writer thread
  }
  void clear() {
    EnterCriticalSection(&lock_);
    for (void* p : free_) ::operator delete(p);
    free_.clear();
    LeaveCriticalSection(&lock_);
  }

 private:
  CRITICAL_SECTION lock_;
  std::vector<void*> free_;
  size_t size_ = 0, keep_ = 0;
};

}  // namespace mlv
