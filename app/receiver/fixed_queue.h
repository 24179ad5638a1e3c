// A first-in first-out queue of at most N items that never allocates: hands preallocated
// buffers between a data thread and a worker.
#pragma once
#include <stdint.h>

template <class T, uint32_t N>
class FixedQueue {
 public:
  bool Push(T item) {
    if (count_ == N) return false;
    items_[(head_ + count_) % N] = item;
    ++count_;
    return true;
  }
  T Pop() {
    if (count_ == 0) return T();
    T item = items_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return item;
  }
  bool Empty() const { return count_ == 0; }
  uint32_t Size() const { return count_; }
  void Clear() { head_ = count_ = 0; }

 private:
  T items_[N] = {};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

