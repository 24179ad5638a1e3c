// The client's side of a device interface as the library's own objects reach it: the marker
// of the interface's threads, the sender that every callback names, and the client's
// callback with the lock under which the data threads call it. The device interface is one;
// devices and channels call the client back through it without knowing the interface.
#pragma once
#include <windows.h>

#include <atomic>

#include "device/IHalvexDevice.h"
#include "device/library.h"

class client_link {
 public:
  client_link(IHalvexDevice* sender, thread_marker* marker) : sender_(sender), marker_(marker) {}
  client_link(const client_link&) = delete;
  client_link& operator=(const client_link&) = delete;

  thread_marker* marker() const { return marker_; }
  IHalvexDevice* sender() const { return sender_; }

  // Runs f(callback) under the callback lock held shared, when a callback is set. The data
  // threads call the client only through here.
  template <class F>
  void with_callback(F&& f) {
    AcquireSRWLockShared(&callback_lock_);
    if (IHalvexDeviceCallback* cb = callback_.load(std::memory_order_relaxed)) f(cb);
    ReleaseSRWLockShared(&callback_lock_);
  }

 protected:
  ~client_link() = default;

  IHalvexDevice* const sender_;
  thread_marker* const marker_;
  std::atomic<IHalvexDeviceCallback*> callback_{nullptr};
  SRWLOCK callback_lock_ = SRWLOCK_INIT;
};
