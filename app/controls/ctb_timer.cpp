/*
 * Hands out small executable code slots and uses one per timer to route a Win32 timer tick to its
 * object. The constructor takes a slot and writes the thunk, Start gives the thunk's address to
 * SetTimer, and a tick runs through it into TimerProc, which calls the bound callback. Slots come
 * from pages kept in a circular list under a critical section; a page goes back to the system when
 * its last used slot is freed or the whole pool is released.
 */
#include "ctb_timer.h"

#include <stddef.h>
#include <string.h>

namespace {

struct PageLink {
  PageLink* next;
  PageLink* prev;
};

// Head of every page; the slots follow the free map.
struct ThunkPage {
  // Must stay the first member, because the pool casts a link's address straight to its page.
  PageLink link;
  uint32_t free_count;
  uint8_t free_map[kTimerThunksPerPage];  // 1 = free
};
static_assert(offsetof(ThunkPage, free_count) == 8);
static_assert(offsetof(ThunkPage, free_map) == 12);
static_assert(offsetof(ThunkPage, free_map) + kTimerThunksPerPage == kTimerThunkFirstSlot);
// 303 + 291 * 13 = 4086, so the slots fit in the 4096-byte page.
static_assert(kTimerThunkFirstSlot + kTimerThunksPerPage * kTimerThunkSize <= kTimerThunkPageSize);

class TimerThunkPool {
 public:
  TimerThunkPool() {
    InitializeCriticalSection(&lock_);
    // The head points at itself when the list is empty, so linking and unlinking need no null
    // tests.
    pages_.next = pages_.prev = &pages_;
  }
  ~TimerThunkPool() {
    Release();
    DeleteCriticalSection(&lock_);
  }

  uint8_t* Alloc() {
    EnterCriticalSection(&lock_);
    for (PageLink* l = pages_.next; l != &pages_; l = l->next) {
      ThunkPage* page = reinterpret_cast<ThunkPage*>(l);
      if (page->free_count == 0) continue;
      for (uint32_t i = 0; i < kTimerThunksPerPage; ++i) {
        if (page->free_map[i] != 1) continue;
        page->free_map[i] = 0;
        --page->free_count;
        LeaveCriticalSection(&lock_);
        return SlotAddress(page, i);
      }
    }
    ThunkPage* page = static_cast<ThunkPage*>(
        VirtualAlloc(nullptr, kTimerThunkPageSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!page) {
      LeaveCriticalSection(&lock_);
      return nullptr;
    }
    page->free_count = kTimerThunksPerPage - 1;
    memset(page->free_map, 1, sizeof(page->free_map));
    page->free_map[0] = 0;
    page->link.prev = pages_.prev;
    page->link.next = &pages_;
    pages_.prev->next = &page->link;
    pages_.prev = &page->link;
    LeaveCriticalSection(&lock_);
    return SlotAddress(page, 0);
  }

  void Free(uint8_t* slot) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(slot);
    // Undoes SlotAddress: offset 329 in the page gives (329 - 303) / 13 = 2. It relies on pages
    // starting at multiples of 4096, as those from VirtualAlloc do.
    const uint32_t index =
        ((address % kTimerThunkPageSize) - kTimerThunkFirstSlot) / kTimerThunkSize;
    ThunkPage* page = reinterpret_cast<ThunkPage*>(address - address % kTimerThunkPageSize);
    EnterCriticalSection(&lock_);
    // A slot of a page that the exit-time release already gave back is not written.
    if (Holds(page) && index < kTimerThunksPerPage) {
      // The page is released once its last slot returns, so its map must not be written after
      // that.
      if (++page->free_count == kTimerThunksPerPage) {
        page->link.prev->next = page->link.next;
        page->link.next->prev = page->link.prev;
        VirtualFree(page, 0, MEM_RELEASE);
      } else {
        page->free_map[index] = 1;
      }
    }
    LeaveCriticalSection(&lock_);
  }

  void Release() {
    EnterCriticalSection(&lock_);
    PageLink* l = pages_.next;
    while (l != &pages_) {
      // Read before the page that holds it is released.
      PageLink* next = l->next;
      VirtualFree(l, 0, MEM_RELEASE);
      l = next;
    }
    pages_.next = pages_.prev = &pages_;
    LeaveCriticalSection(&lock_);
  }

 private:
  static uint8_t* SlotAddress(ThunkPage* page, uint32_t index) {
    return reinterpret_cast<uint8_t*>(page) + kTimerThunkFirstSlot + kTimerThunkSize * index;
  }
  // Compares addresses only and never reads through `page`, which may already be released.
  bool Holds(const ThunkPage* page) const {
    for (const PageLink* l = pages_.next; l != &pages_; l = l->next)
      if (l == &page->link) return true;
    return false;
  }

  CRITICAL_SECTION lock_;
  PageLink pages_;
};

// Built on first use, so a static object that makes a timer in its constructor is destroyed
// before the pool.
TimerThunkPool& Pool() {
  static TimerThunkPool pool;
  return pool;
}

// Made during static initialisation, as the program's other statics expect.
[[maybe_unused]] TimerThunkPool& pool_at_start = Pool();

}  // namespace

uint8_t* AllocTimerThunk() { return Pool().Alloc(); }
void FreeTimerThunk(uint8_t* slot) {
  if (slot) Pool().Free(slot);
}
void ReleaseTimerThunkPool() { Pool().Release(); }

CtbTimer::CtbTimer() {
  thunk = AllocTimerThunk();
  if (!thunk) return;
  // mov dword [esp + 4], this; jmp CtbTimer::TimerProc
  thunk[0] = 0xC7;
  thunk[1] = 0x44;
  thunk[2] = 0x24;
  thunk[3] = 0x04;
  CtbTimer* self = this;
  memcpy(thunk + 4, &self, 4);
  thunk[8] = 0xE9;
  // The jump's distance counts from the end of the thunk: from a thunk at 0x1000 to a target at
  // 0x5000 it is 0x5000 - 0x100D = 0x3FF3.
  const int32_t rel = int32_t(reinterpret_cast<uintptr_t>(&CtbTimer::TimerProc) -
                              (reinterpret_cast<uintptr_t>(thunk) + kTimerThunkSize));
  memcpy(thunk + 9, &rel, 4);
}

CtbTimer::~CtbTimer() {
  // The timer is killed before its slot is freed, as the system calls the code in that slot.
  if (timer_id) KillTimer(nullptr, timer_id);
  timer_id = 0;
  FreeTimerThunk(thunk);
}

void CtbTimer::Start(UINT milliseconds) {
  // With no window and id 0, SetTimer makes a further timer, so the old one is killed first.
  if (timer_id) KillTimer(nullptr, timer_id);
  timer_id = 0;
  // Without a thunk (no executable page) the timer cannot run; it counts as stopped.
  if (thunk) timer_id = SetTimer(nullptr, 0, milliseconds, reinterpret_cast<TIMERPROC>(thunk));
}

void CtbTimer::Stop() {
  if (!timer_id) return;
  KillTimer(nullptr, timer_id);
  timer_id = 0;
}

void CALLBACK CtbTimer::TimerProc(CtbTimer* timer, UINT, UINT_PTR, DWORD) {
  // An unbound timer ticks without effect.
  if (timer->owner && timer->callback)
    timer->callback(static_cast<char*>(timer->owner) + timer->adjustment, timer);
}
