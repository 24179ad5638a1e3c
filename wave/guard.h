// The edges of the library's objects. Interface calls run their body through `guarded`: an
// allocation that fails anywhere below answers 14 and never unwinds into the caller, whose
// code knows nothing of C++ exceptions. Locks are held by `Locked`, so that such a failure
// leaves none of them taken.
#pragma once
#include <windows.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace mlv {

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& cs) : cs_(&cs) { EnterCriticalSection(cs_); }
  ~Locked() { unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  void unlock() {
    if (cs_) LeaveCriticalSection(cs_);
    cs_ = nullptr;
  }

 private:
  CRITICAL_SECTION* cs_;
};

// Appends item to a queue that a writer thread empties, under the queue's lock, and wakes
// the thread when the queue was empty; false (nothing appended) when memory ran out.
template <typename Queue, typename Item>
bool enqueue(CRITICAL_SECTION& lock, Queue& queue, Item item, HANDLE wake) {
  Locked held(lock);
  const bool was_empty = queue.empty();
  try {
    queue.push_back(item);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (was_empty) SetEvent(wake);
  return true;
}

// Runs body; when memory runs out inside it, calls onFailure (if any), sets last error 14
// and returns `failed`.
template <typename R, typename F, typename G>
R guarded(R failed, F&& body, G&& onFailure) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  try {
    onFailure();
  } catch (...) {
  }
  SetLastError(ERROR_OUTOFMEMORY);
  return failed;
}
template <typename R, typename F> R guarded(R failed, F&& body) noexcept {
  return guarded(failed, std::forward<F>(body), [] {});
}
template <typename F> void guarded_void(F&& body) noexcept {
  guarded(0, [&] { return body(), 0; });
}

}  // namespace mlv
