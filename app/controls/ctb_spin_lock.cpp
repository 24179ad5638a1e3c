/*
 * Takes and releases the lock by reading the word, working out its next value and storing it only
 * if nobody changed it meanwhile, else starting over.
 */
#include "ctb_spin_lock.h"

void SpinRwLock::AcquireShared() {
  for (;;) {
    const LONG w = word_;
    // Signed: any writer bit makes the word negative; the waiting bit exceeds kReaders.
    if (w >= 0 && w <= kReaders && InterlockedCompareExchange(&word_, w + 1, w) == w) return;
    SwitchToThread();
  }
}

void SpinRwLock::ReleaseShared() {
  for (;;) {
    const LONG w = word_;
    // Drops one reader and keeps the waiting bit: 0x40000002 becomes 0x40000001.
    const LONG next = (w & kWaiting) | ((w & kReaders) - 1);
    if (InterlockedCompareExchange(&word_, next, w) == w) return;
    SwitchToThread();
  }
}

void SpinRwLock::AcquireExclusive() {
  for (;;) {
    const LONG w = word_;
    // Taking the lock clears the waiting bit; a writer still waiting sets it again on its next
    // pass.
    if ((w == 0 || w == kWaiting) && InterlockedCompareExchange(&word_, kWriter, w) == w) return;
    if (!(w & kWaiting)) InterlockedCompareExchange(&word_, w | kWaiting, w);
    SwitchToThread();
  }
}

void SpinRwLock::ReleaseExclusive() {
  for (;;) {
    const LONG w = word_;
    if (InterlockedCompareExchange(&word_, w & kWaiting, w) == w) return;
  }
}
