/*
 * Manages the buffers of asynchronous transfers and the ring queue that passes them between
 * threads. A shared block goes back through push to its owner queue when the last reference is
 * dropped. A queue starts closed and needs a resize before it takes items; resizing again closes
 * it first and wakes the threads waiting in pop.
 */
#include "device/io_block.h"

#include <new>

// Old contents are lost, and a failed allocation leaves the block with capacity 0. Size 0 also
// frees the transfer record and event, which other sizes keep for reuse.
bool io_block::resize(uint64_t size) {
  if (size == capacity) return true;
  if (data) VirtualFree(data, 0, MEM_RELEASE);
  data = nullptr;
  capacity = 0;
  if (size == 0) {
    delete overlapped;
    overlapped = nullptr;
    if (event) CloseHandle(event);
    event = nullptr;
    return true;
  }
  if (size > SIZE_MAX) return false;
  data = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE,
                      PAGE_READWRITE);
  if (!data) return false;
  capacity = size;
  return true;
}

void io_block::destroy() {
  if (data) VirtualFree(data, 0, MEM_RELEASE);
  data = nullptr;
  capacity = 0;
  if (event) CloseHandle(event);
  event = nullptr;
  delete overlapped;
  overlapped = nullptr;
}

void io_block::abandon() {
  data = nullptr;
  capacity = 0;
  overlapped = nullptr;
  event = nullptr;
}

bool transfer_drain::ended(io_block* block) {
  if (!block->event) return true;
  const ULONGLONG now = GetTickCount64();
  // The end time is shared by the blocks drained in turn: if the first took 1500 of the 2000 ms,
  // the next gets 500, and after that a wait of 0 only polls.
  const DWORD left = now < end_ ? DWORD(end_ - now) : 0;
  if (WaitForSingleObject(block->event, left) == WAIT_OBJECT_0) return true;
  block->abandon();
  return false;
}

void io_block::release() {
  if (InterlockedDecrement(&reference_count) == 0 && owner) owner->push(this);
}

block_queue::block_queue() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&lock_);
}

block_queue::~block_queue() {
  delete[] items_;
  DeleteCriticalSection(&lock_);
  if (event_) CloseHandle(event_);
}

bool block_queue::resize(uint64_t capacity) {
  if (capacity == capacity_) return true;
  if (items_) {
    EnterCriticalSection(&lock_);
    // Zeroing the capacity under the lock makes a woken pop find the queue closed and return null
    // before it can touch the freed array.
    capacity_ = 0;
    SetEvent(event_);
    count_ = read_index_ = write_index_ = 0;
    delete[] items_;
    items_ = nullptr;
    LeaveCriticalSection(&lock_);
  }
  if (capacity == 0) return true;
  if (capacity > SIZE_MAX / sizeof(io_block*)) return false;
  auto* items = new (std::nothrow) io_block*[static_cast<size_t>(capacity)];
  if (!items) return false;
  EnterCriticalSection(&lock_);
  items_ = items;
  capacity_ = capacity;
  LeaveCriticalSection(&lock_);
  return true;
}

io_block* block_queue::pop(HANDLE stop_event) {
  for (;;) {
    EnterCriticalSection(&lock_);
    if (capacity_ == 0) {
      LeaveCriticalSection(&lock_);
      return nullptr;
    }
    if (count_ == 0) {
      ResetEvent(event_);
      LeaveCriticalSection(&lock_);
      HANDLE events[2] = {event_, stop_event};
      // A push between the unlock and this wait sets the event, so no wake-up is lost. With both
      // signalled the lower index wins, so queued items go before the stop.
      DWORD woke = WaitForMultipleObjects(stop_event ? 2 : 1, events, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1) return nullptr;
      if (woke == WAIT_FAILED) return nullptr;
      continue;
    }
    io_block* item = items_[read_index_];
    --count_;
    if (++read_index_ == capacity_) read_index_ = 0;
    if (count_ == 0) ResetEvent(event_);
    LeaveCriticalSection(&lock_);
    return item;
  }
}

bool block_queue::push(io_block* item) {
  EnterCriticalSection(&lock_);
  // A closed queue has both values 0, so it is refused as full.
  if (count_ == capacity_) {
    LeaveCriticalSection(&lock_);
    return false;
  }
  items_[write_index_] = item;
  if (++write_index_ == capacity_) write_index_ = 0;
  if (count_ == 0) SetEvent(event_);
  ++count_;
  LeaveCriticalSection(&lock_);
  return true;
}

uint64_t block_queue::count() {
  EnterCriticalSection(&lock_);
  uint64_t n = count_;
  LeaveCriticalSection(&lock_);
  return n;
}

uint64_t block_queue::capacity() {
  EnterCriticalSection(&lock_);
  uint64_t n = capacity_;
  LeaveCriticalSection(&lock_);
  return n;
}
