// The deferred-post ring: any thread hands a window message to one poster thread without
// blocking or waiting for the UI thread; the poster posts them in arrival order.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>

inline constexpr uint32_t kDeferredPostRecords = 10000;

// One queued window message; the link comes first for the interlocked lists.
struct alignas(MEMORY_ALLOCATION_ALIGNMENT) UiEventRecord {
  SLIST_ENTRY link;
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

class TDeferredPostRing {
 public:
  TDeferredPostRing();
  ~TDeferredPostRing();
  TDeferredPostRing(const TDeferredPostRing&) = delete;
  TDeferredPostRing& operator=(const TDeferredPostRing&) = delete;

  // Creates the events and starts the poster thread at the highest priority.
  bool Start();
  // Stops the thread; records still waiting are not posted.
  void Stop();
  bool Running() const { return thread_ != nullptr; }
  HANDLE Thread() const { return thread_; }

  // Any thread. Takes a free record; when all of them wait, the message is dropped, counted
  // and false is returned.
  bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  uint32_t PostCount() const { return post_counter_.load(); }
  uint32_t DroppedCount() const { return dropped_.load(); }

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();
  // Posts a chain popped from the waiting list (newest first) in arrival order.
  void Deliver(SLIST_ENTRY* newest_first);

  HANDLE thread_ = nullptr;
  HANDLE stop_event_ = nullptr;
  HANDLE work_event_ = nullptr;
  alignas(MEMORY_ALLOCATION_ALIGNMENT) SLIST_HEADER waiting_;
  alignas(MEMORY_ALLOCATION_ALIGNMENT) SLIST_HEADER free_;
  std::atomic<uint32_t> post_counter_{0};
  std::atomic<uint32_t> dropped_{0};
  UiEventRecord* ring_ = nullptr;
};
