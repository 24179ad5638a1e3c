// The one listener of a model object as its worker threads reach it. A worker's call counts
// itself before it loads the listener and until it has left it; Release clears the slot and
// then waits for the calls counted. Whatever the interleaving, either a call loads null, or
// Release sees it counted and waits: no thread can still hold a listener that has gone.
// Both sides go through sequentially consistent atomics.
#pragma once
#include <windows.h>

#include <atomic>

template <class T>
class CtbListenerSlot {
 public:
  // A worker's call: the listener loaded under the count, null when there is none.
  class Call {
   public:
    explicit Call(CtbListenerSlot& slot) : slot_(slot) {
      slot_.calls_.fetch_add(1);
      listener_ = slot_.listener_.load();
    }
    ~Call() { slot_.calls_.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    T* operator->() const { return listener_; }
    explicit operator bool() const { return listener_ != nullptr; }
    T* get() const { return listener_; }

   private:
    CtbListenerSlot& slot_;
    T* listener_;
  };

  // The listener's own thread (the UI thread's calls need no count: Release runs there).
  T* load() const { return listener_.load(); }
  void store(T* listener) { listener_.store(listener); }
  CtbListenerSlot& operator=(T* listener) {
    store(listener);
    return *this;
  }
  // When `listener` is the one held, it goes; returns once no worker's call holds it. The
  // listeners never wait for the thread that releases them.
  void Release(T* listener) {
    T* expected = listener;
    listener_.compare_exchange_strong(expected, nullptr);
    while (calls_.load() != 0) Sleep(1);
  }

 private:
  std::atomic<T*> listener_{nullptr};
  std::atomic<int> calls_{0};
};
