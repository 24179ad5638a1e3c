/*
 * Posts window messages from a separate thread, so that callers only queue a record and never call
 * PostMessage themselves. A fixed set of records circulates between two lock-free lists: Post
 * takes one from the free list and puts it on the waiting list, and the thread delivers it and
 * gives it back. When no record is free, the message is dropped and counted. Start must succeed
 * before messages are delivered.
 */
#include "services/post_ring.h"

#include <malloc.h>

#include "receiver/thread_join.h"

TDeferredPostRing::TDeferredPostRing() {
  InitializeSListHead(&waiting_);
  InitializeSListHead(&free_);
}

TDeferredPostRing::~TDeferredPostRing() {
  Stop();
  _aligned_free(ring_);
}

bool TDeferredPostRing::Start() {
  if (thread_ != nullptr) return true;
  if (ring_ == nullptr) {
    // Interlocked lists require their entries to have this alignment.
    ring_ = static_cast<UiEventRecord*>(
        _aligned_malloc(sizeof(UiEventRecord) * kDeferredPostRecords, MEMORY_ALLOCATION_ALIGNMENT));
    if (ring_ == nullptr) return false;
  }
  InitializeSListHead(&waiting_);
  InitializeSListHead(&free_);
  // Pushed from last to first, so the first record is handed out first.
  for (uint32_t i = kDeferredPostRecords; i-- > 0;) InterlockedPushEntrySList(&free_, &ring_[i].link);
  post_counter_ = 0;
  dropped_ = 0;
  stop_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  work_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_event_ != nullptr && work_event_ != nullptr)
    thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) {
    if (stop_event_ != nullptr) CloseHandle(stop_event_);
    if (work_event_ != nullptr) CloseHandle(work_event_);
    stop_event_ = work_event_ = nullptr;
    return false;
  }
  SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
  return true;
}

void TDeferredPostRing::Stop() {
  if (thread_ == nullptr) return;
  SetEvent(stop_event_);
  // After a timeout the handles stay open, because the thread may still be using them.
  if (!JoinThreadWithin(thread_, kThreadStopLimitMs, "deferred post")) return;  // left to the process end
  CloseHandle(thread_);
  CloseHandle(stop_event_);
  CloseHandle(work_event_);
  thread_ = stop_event_ = work_event_ = nullptr;
}

bool TDeferredPostRing::Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  post_counter_.fetch_add(1);
  if (ring_ == nullptr) {
    dropped_.fetch_add(1);
    return false;
  }
  // A record is given out again only after the poster has posted it.
  auto* record = reinterpret_cast<UiEventRecord*>(InterlockedPopEntrySList(&free_));
  if (record == nullptr) {
    dropped_.fetch_add(1);
    return false;
  }
  // Filled in before the push, since the thread may read the record as soon as it is on the list.
  record->window = window;
  record->message = message;
  record->wparam = wparam;
  record->lparam = lparam;
  // The push returns the former first entry. Null means the list was empty, and only then does the
  // thread need waking.
  if (InterlockedPushEntrySList(&waiting_, &record->link) == nullptr) SetEvent(work_event_);
  return true;
}

DWORD WINAPI TDeferredPostRing::ThreadMain(void* self) {
  static_cast<TDeferredPostRing*>(self)->Run();
  return 0;
}

void TDeferredPostRing::Deliver(SLIST_ENTRY* newest_first) {
  // Both lists are last-in first-out: reversing the chain gives the order of arrival.
  SLIST_ENTRY* oldest_first = nullptr;
  while (newest_first != nullptr) {
    SLIST_ENTRY* next = newest_first->Next;
    newest_first->Next = oldest_first;
    oldest_first = newest_first;
    newest_first = next;
  }
  while (oldest_first != nullptr) {
    // Read before the record goes back to the free list, where another Post may take it at once
    // and change its link.
    SLIST_ENTRY* next = oldest_first->Next;
    auto* record = reinterpret_cast<UiEventRecord*>(oldest_first);
    PostMessageA(record->window, record->message, record->wparam, record->lparam);
    InterlockedPushEntrySList(&free_, oldest_first);
    oldest_first = next;
  }
}

void TDeferredPostRing::Run() {
  HANDLE events[2] = {stop_event_, work_event_};
  for (;;) {
    // The stop event comes first, so it wins when both are set.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    for (;;) {
      Deliver(InterlockedFlushSList(&waiting_));
      ResetEvent(work_event_);
      // A post that found the list empty after the reset sets the event again; one that
      // came in between is taken here.
      SLIST_ENTRY* late = InterlockedFlushSList(&waiting_);
      if (late == nullptr) break;
      Deliver(late);
      // Lets Stop get through even when new messages keep arriving. Records still waiting then are
      // not posted.
      if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) return;
    }
  }
}
