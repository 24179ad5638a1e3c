// Transfer blocks and the bounded blocking queues that carry them between the library's
// threads. Blocks live in fixed pools built by their owners and pass by pointer, never by
// copy; a shared block returns to its pool when its last holder releases it.
#pragma once
#include <windows.h>
#include <stdint.h>

class block_queue;

struct io_block {
  uint64_t capacity = 0;          // bytes of the data area; 0 = none
  uint64_t length = 0;            // valid or requested data, in its user's unit
  volatile LONG reference_count = 0;  // holders after a hand-over; 0 while free or single-owned
  void* data = nullptr;           // committed pages, read-write
  block_queue* owner = nullptr;   // the free queue the block returns to
  OVERLAPPED* overlapped = nullptr;   // the block's asynchronous transfer, made on first use
  HANDLE event = nullptr;             // that record's manual-reset event

  bool resize(uint64_t size);
  void destroy();
  void add_reference() { InterlockedIncrement(&reference_count); }
  // Drops one reference; the holder that drops the last pushes the block onto its owner.
  void release();
  // Forgets the buffer, transfer record and event of a transfer the driver never ended:
  // the driver may still write into them, so they stay allocated for good.
  void abandon();
};

// The wait for transfers a driver has been told to end (a stream's stop ends them at
// once). It is bounded: a driver that never completes a request must not hang the
// waiting thread, or the interface lock that its starter or stopper holds.
class transfer_drain {
 public:
  static constexpr DWORD limit_ms = 2000;
  transfer_drain() : end_(GetTickCount64() + limit_ms) {}
  // True when the block's transfer has ended within the time left, so its result can be
  // taken; otherwise the block is abandoned.
  bool ended(io_block* block);

 private:
  ULONGLONG end_;
};

class block_queue {
 public:
  block_queue();
  ~block_queue();
  block_queue(const block_queue&) = delete;
  block_queue& operator=(const block_queue&) = delete;

  // False when the system could not give the queue its event.
  bool valid() const { return event_ != nullptr; }
  // Closes the queue (waiting pops return null), drops its items, gives it a new capacity.
  // Only while no other thread uses the queue, except for threads waiting in pop.
  bool resize(uint64_t capacity);
  // The oldest item, waiting for one; null when the queue is closed or stop_event (may be
  // null) is signalled while the queue is empty.
  io_block* pop(HANDLE stop_event);
  // False when the queue is full (or closed); the item then stays with the caller.
  bool push(io_block* item);

  HANDLE event() const { return event_; }
  uint64_t count();
  uint64_t capacity();

 private:
  HANDLE event_;  // signalled while an item is queued, and from the moment of closing
  CRITICAL_SECTION lock_;
  uint64_t capacity_ = 0;
  uint64_t count_ = 0;
  uint64_t read_index_ = 0;
  uint64_t write_index_ = 0;
  io_block** items_ = nullptr;
};
