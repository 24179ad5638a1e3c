// The way a model thread enters a window it feeds. Each callback holds the gate for its
// length; once the window closes it, a callback that starts returns at once and Close
// waits for those already inside. Both sides go through sequentially consistent atomics:
// either the callback sees the gate closed, or Close sees it inside.
#pragma once
#include <windows.h>

#include <atomic>

class CtbCallbackGate {
 public:
  class Pass {
   public:
    explicit Pass(CtbCallbackGate& gate) : gate_(gate) {
      gate_.inside_.fetch_add(1);
      open = !gate_.closed_.load();
    }
    ~Pass() { gate_.inside_.fetch_sub(1); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool open;

   private:
    CtbCallbackGate& gate_;
  };

  // Called on the window's thread; no callback waits for that thread.
  void Close() {
    closed_.store(true);
    while (inside_.load() != 0) Sleep(1);
  }
  bool IsClosed() const { return closed_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> closed_{false};
};
