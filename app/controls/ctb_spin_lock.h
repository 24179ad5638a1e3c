// Reader/writer spin lock in one 32-bit word: bit 31 a writer holds it, bit 30 a writer
// waits (new readers keep off), bits 0-29 the readers. Both sides yield the processor
// between attempts. A holder must not ask for the other mode.
#pragma once
#include <windows.h>
#include <stdint.h>

class SpinRwLock {
 public:
  static constexpr LONG kWriter = LONG(0x80000000u);
  static constexpr LONG kWaiting = 0x40000000;
  static constexpr LONG kReaders = 0x3FFFFFFF;

  void AcquireShared();
  void ReleaseShared();
  void AcquireExclusive();
  void ReleaseExclusive();
  LONG Word() const { return word_; }

 private:
  volatile LONG word_ = 0;
};

inline void AcquireWriteSpinLock(SpinRwLock* lock) { lock->AcquireExclusive(); }

// Scoped holders.
class SpinSharedHold {
 public:
  explicit SpinSharedHold(SpinRwLock& lock) : lock_(lock) { lock_.AcquireShared(); }
  ~SpinSharedHold() { lock_.ReleaseShared(); }
  SpinSharedHold(const SpinSharedHold&) = delete;
  SpinSharedHold& operator=(const SpinSharedHold&) = delete;

 private:
  SpinRwLock& lock_;
};

class SpinExclusiveHold {
 public:
  explicit SpinExclusiveHold(SpinRwLock& lock) : lock_(lock) { AcquireWriteSpinLock(&lock_); }
  ~SpinExclusiveHold() { lock_.ReleaseExclusive(); }
  SpinExclusiveHold(const SpinExclusiveHold&) = delete;
  SpinExclusiveHold& operator=(const SpinExclusiveHold&) = delete;

 private:
  SpinRwLock& lock_;
};
