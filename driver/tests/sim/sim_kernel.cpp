// The simulated kernel's core: rule violations, the virtual clock, IRQL per thread,
// dispatcher objects and their waits, spin locks, executive resources, DPCs, system
// threads and their handles, and pool.
#include "sim_internal.h"

#include <stdarg.h>
#include <stdio.h>

#include <deque>
#include <map>
#include <thread>

namespace sim {
namespace detail {

// One lock guards the state of events, mutexes, threads and resources, and one condition variable
// serves all their waiters. A change that can satisfy a waiter must therefore use notify_all,
// since notify_one could wake a thread waiting for something else. Both are allocated and never
// freed, so detached threads can still use them while the process exits.
std::mutex& dispatcher = *new std::mutex;
std::condition_variable& changed = *new std::condition_variable;
live_counts counters;

// Each host thread gets its own state, so a simulated IRQL belongs to a thread, not to a
// processor. It is created the first time the thread asks, and no lock is needed to read or change
// it.
thread_state& self() {
  thread_local thread_state state;
  return state;
}

// Only records the breach; the calling routine carries on afterwards, so one wrong call can be
// followed by further violations.
void require_irql_at_most(KIRQL highest, const char* routine) {
  if (self().irql > highest)
    violation("%s called at IRQL %u (at most %u allowed)", routine, self().irql, highest);
}

void require_irql(KIRQL level, const char* routine) {
  if (self().irql != level) violation("%s called at IRQL %u (%u required)", routine, self().irql, level);
}

}  // namespace detail

using namespace detail;

// ---- violations --------------------------------------------------------------------------

namespace {
std::mutex violations_lock;
std::vector<std::string> recorded;
}  // namespace

// May be called with the dispatcher, handle or pool lock held, as several callers here do, because
// it takes only its own lock and calls nothing that takes another. Text beyond 511 characters is
// cut off.
void violation(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(violations_lock);
  // The cap keeps a fault that repeats in a loop from filling memory. The first 100 records are
  // kept and later ones dropped, so the earliest cause stays visible.
  if (recorded.size() < 100) recorded.emplace_back(text);
}

std::vector<std::string> violations() {
  std::lock_guard<std::mutex> hold(violations_lock);
  return recorded;
}

void clear_violations() {
  std::lock_guard<std::mutex> hold(violations_lock);
  recorded.clear();
}

// ---- clock ---------------------------------------------------------------------------------

namespace {
// System time starts at 2025-01-01 00:00 UTC in 100 ns units since 1601.
std::atomic<int64_t> clock_now{133801632000000000};
// Copy of the earliest entry in deadlines, or INT64_MAX when there is none. It lets advance test
// for a due wait without taking the dispatcher lock on each small step of the clock.
std::atomic<int64_t> next_deadline{INT64_MAX};
std::multiset<int64_t> deadlines;  // under dispatcher
std::atomic<long> waits_started{0};

// Call with the dispatcher lock held after every insert into or erase from deadlines; a stale
// value would make advance skip a wakeup or send needless ones.
void update_next_deadline() {
  next_deadline.store(deadlines.empty() ? INT64_MAX : *deadlines.begin());
}
}  // namespace

int64_t now() { return clock_now.load(); }

// Zero and negative steps are ignored, so the clock never runs backwards. With now at 1000, a step
// of 50 and the next deadline at 1040, the new time 1050 is past it and the waiters are woken to
// check their own limits.
void advance(int64_t units) {
  if (units <= 0) return;
  const int64_t t = clock_now.fetch_add(units) + units;
  // The clock moves before the deadline is read, while a waiter publishes its deadline before it
  // reads the clock. Whichever runs second sees the other's change, so a limit passed at that
  // moment is not missed.
  if (t >= next_deadline.load()) {
    // Taking the lock makes the notification wait until a thread that has just checked the clock
    // is really asleep; without it the wakeup could fall between its check and its wait.
    std::lock_guard<std::mutex> hold(dispatcher);
    changed.notify_all();
  }
}

long timed_waits_started() { return waits_started.load(); }

int timed_waiters() {
  std::lock_guard<std::mutex> hold(dispatcher);
  return int(deadlines.size());
}

// Returns false only when no timed wait is pending. An entry stays in the set until its waiter
// wakes and removes it, so a second call made at once may find the same deadline and leave the
// clock where it is.
bool advance_to_next_deadline() {
  std::lock_guard<std::mutex> hold(dispatcher);
  if (deadlines.empty()) return false;
  const int64_t target = *deadlines.begin();
  int64_t current = clock_now.load();
  // Another thread may advance the clock meanwhile. A failed exchange reloads current, and the
  // loop ends once the target is reached or passed, so the time is never set back.
  while (current < target && !clock_now.compare_exchange_weak(current, target)) {
  }
  changed.notify_all();
  return true;
}

void detail::charge_register_read() { advance(1 * us); }

}  // namespace sim

using namespace sim;
using namespace sim::detail;

KIRQL KeGetCurrentIrql() { return self().irql; }

// A change in the wrong direction is recorded but still made, so the caller's later restore of the
// old level works as it expects.
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql) {
  if (new_irql < self().irql) violation("KeRaiseIrql to %u from %u", new_irql, self().irql);
  *old_irql = self().irql;
  self().irql = new_irql;
}

void KeLowerIrql(KIRQL new_irql) {
  if (new_irql > self().irql) violation("KeLowerIrql to %u from %u", new_irql, self().irql);
  self().irql = new_irql;
}

void KeStallExecutionProcessor(ULONG microseconds) {
  // Milliseconds of busy waiting at raised IRQL hold off every DPC of the processor.
  if (self().irql >= DISPATCH_LEVEL && microseconds > 1000)
    violation("KeStallExecutionProcessor of %lu us at IRQL %u", (unsigned long)microseconds, self().irql);
  // Widened to 64 bits before the multiplication, so a large count cannot overflow. A stall of 50
  // microseconds moves the clock by 500 units and takes no real time.
  advance(int64_t(microseconds) * us);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  require_irql_at_most(APC_LEVEL, "KeDelayExecutionThread");
  // A negative interval is relative and a positive one is an absolute time. An interval of -10000
  // moves the clock by 1 ms; an absolute time already past gives a negative step, which advance
  // ignores.
  const int64_t d = interval->QuadPart < 0 ? -interval->QuadPart : interval->QuadPart - now();
  advance(d);
  // No real sleep takes place, so a polling loop would otherwise spin; yielding gives the other
  // threads a chance to make the progress it polls for.
  std::this_thread::yield();
  return STATUS_SUCCESS;
}

void KeQuerySystemTime(PLARGE_INTEGER time) { time->QuadPart = now(); }

// ---- dispatcher objects --------------------------------------------------------------------

namespace {
constexpr UCHAR type_notification = 0;
constexpr UCHAR type_synchronization = 1;
constexpr UCHAR type_mutex = 2;
constexpr UCHAR type_thread = 6;
}  // namespace

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Type = type == NotificationEvent ? type_notification : type_synchronization;
  event->Header.SignalState = state ? 1 : 0;
}

// All waiters wake, but the first to get the lock on a synchronization event clears the signal
// again, so the others go back to sleep. A notification event lets every one of them through until
// it is cleared.
LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  require_irql_at_most(DISPATCH_LEVEL, "KeSetEvent");
  std::lock_guard<std::mutex> hold(dispatcher);
  const LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  changed.notify_all();
  return previous;
}

// Nobody is notified, because clearing a signal cannot satisfy a wait.
void KeClearEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> hold(dispatcher);
  event->Header.SignalState = 0;
}

// SignalState is 1 while the mutex is free, but KeWaitForSingleObject decides by OwnerThread, so
// the two must be changed together.
void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
  mutex->Header.Type = type_mutex;
  mutex->Header.SignalState = 1;
  mutex->OwnerThread = 0;
  mutex->Recursion = 0;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  std::lock_guard<std::mutex> hold(dispatcher);
  if (mutex->OwnerThread != GetCurrentThreadId()) {
    violation("KeReleaseMutex by a thread that does not own the mutex");
    return 0;
  }
  // The owner may take the mutex several times and must release it as often. After two
  // acquisitions the first release leaves Recursion at 1 and the mutex owned; the second frees it
  // and wakes the waiters.
  if (--mutex->Recursion == 0) {
    mutex->OwnerThread = 0;
    mutex->Header.SignalState = 1;
    changed.notify_all();
  }
  // Counts acquisitions rather than distinct mutexes, matching the increment in
  // KeWaitForSingleObject. end_thread uses it to report a thread that ends while it still owns
  // one.
  --self().mutexes;
  return 0;
}

namespace sim::detail {
struct system_thread {
  DISPATCHER_HEADER header;  // first: waited on like any dispatcher object
  PKSTART_ROUTINE start;
  PVOID context;
  HANDLE host = nullptr;
  // Changed under the dispatcher lock. It counts the open handle and each
  // ObReferenceObjectByHandle; the running thread holds no reference of its own, so the last one
  // may be dropped only after the thread has terminated.
  LONG references = 0;
  KPRIORITY priority = 8;
  bool terminated = false;
};
}  // namespace sim::detail

namespace {
// Keyed by object address. Entries are erased when their count falls to zero, so an object later
// placed at the same address starts without old waiters.
std::map<const void*, int> object_waiting;  // under dispatcher
bool thread_exits_held = false;            // under dispatcher
}  // namespace

int sim::waiters(const void* object) {
  std::lock_guard<std::mutex> hold(dispatcher);
  auto it = object_waiting.find(object);
  return it == object_waiting.end() ? 0 : it->second;
}

int sim::mutex_waiters(const KMUTEX* mutex) { return waiters(mutex); }

void sim::hold_thread_exits(bool hold_them) {
  std::lock_guard<std::mutex> hold(dispatcher);
  thread_exits_held = hold_them;
  changed.notify_all();
}

// Tests the object first and the time limit second, so an object already signalled gives success
// even when the limit has passed. The dispatcher lock is held from the test to the sleep, so a
// signal cannot slip in between.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
  auto* header = static_cast<DISPATCHER_HEADER*>(object);
  // At dispatch level only a poll is allowed. The call returns at once instead of blocking, so the
  // test goes on and can report the violation.
  if (self().irql >= DISPATCH_LEVEL && !(timeout && timeout->QuadPart == 0)) {
    violation("KeWaitForSingleObject with a time limit other than zero at IRQL %u", self().irql);
    return STATUS_TIMEOUT;
  }
  const DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(dispatcher);
  const bool timed = timeout != nullptr;
  int64_t deadline = INT64_MAX;
  std::multiset<int64_t>::iterator entry;
  if (timed) {
    // Negative limits count from now: with the clock at 5000 and a limit of -300 the deadline is
    // 5300. Zero is taken as absolute time 0, which is long past, so such a wait checks the object
    // once and times out.
    deadline = timeout->QuadPart < 0 ? now() - timeout->QuadPart : timeout->QuadPart;
    entry = deadlines.insert(deadline);
    update_next_deadline();
    ++waits_started;
    changed.notify_all();
  }
  bool counted = false;
  // Every return after the deadline has been inserted must go through here, or the dead entry
  // would keep attracting advance_to_next_deadline and the waiter count would stay too high.
  auto finish = [&](NTSTATUS status) {
    if (timed) {
      // Erases by iterator, not by value, since several threads may share one deadline and only
      // this thread's entry may go.
      deadlines.erase(entry);
      update_next_deadline();
    }
    if (counted && --object_waiting[header] == 0) object_waiting.erase(header);
    return status;
  };
  for (;;) {
    switch (header->Type) {
      case type_notification:
        if (header->SignalState) return finish(STATUS_SUCCESS);
        break;
      case type_synchronization:
        if (header->SignalState) {
          header->SignalState = 0;
          return finish(STATUS_SUCCESS);
        }
        break;
      case type_mutex: {
        auto* mutex = reinterpret_cast<PRKMUTEX>(header);
        // The owner passes straight through and only deepens its recursion, so a thread cannot
        // block on a mutex it already has.
        if (mutex->OwnerThread == 0 || mutex->OwnerThread == me) {
          mutex->OwnerThread = me;
          mutex->Header.SignalState = 0;
          ++mutex->Recursion;
          ++self().mutexes;
          return finish(STATUS_SUCCESS);
        }
        break;
      }
      case type_thread:
        if (reinterpret_cast<system_thread*>(header)->terminated) return finish(STATUS_SUCCESS);
        break;
      default:
        violation("KeWaitForSingleObject on an object of unknown type %u", header->Type);
        return finish(STATUS_UNSUCCESSFUL);
    }
    if (timed && now() >= deadline) return finish(STATUS_TIMEOUT);
    // The loop may go round many times, since any change to any object wakes it, but the thread
    // must count as one waiter. A wait satisfied on its first pass is not counted at all.
    if (!counted) {
      counted = true;
      ++object_waiting[header];
    }
    changed.wait(hold);
  }
}

// ---- spin locks ----------------------------------------------------------------------------

namespace {
// The lowest bit is always set, so a held lock can never read as 0, the free value. Thread 4, for
// example, gives the mark 9.
ULONG_PTR owner_mark() { return ULONG_PTR(GetCurrentThreadId()) << 1 | 1; }

void spin_acquire(PKSPIN_LOCK lock) {
  auto* word = reinterpret_cast<std::atomic<ULONG_PTR>*>(lock);
  const ULONG_PTR mine = owner_mark();
  // Only this thread can have written its own mark, so equality proves it already holds the lock.
  // Spinning would then never end, so the call is recorded and returns without taking the lock a
  // second time.
  if (word->load() == mine) {
    violation("spin lock acquired again by its owner (a deadlock on a real machine)");
    return;
  }
  for (;;) {
    ULONG_PTR expected = 0;
    if (word->compare_exchange_weak(expected, mine)) break;
    std::this_thread::yield();
  }
  ++self().spin_locks;
}

void spin_release(PKSPIN_LOCK lock) {
  auto* word = reinterpret_cast<std::atomic<ULONG_PTR>*>(lock);
  if (word->load() != owner_mark()) {
    violation("spin lock released by a thread that does not hold it");
    return;
  }
  word->store(0);
  --self().spin_locks;
}
}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql) {
  require_irql_at_most(DISPATCH_LEVEL, "KeAcquireSpinLock");
  *old_irql = self().irql;
  // Raised before the lock is taken, and KeReleaseSpinLock lowers it only after the release, so
  // the thread is at dispatch level for as long as it holds the lock.
  self().irql = DISPATCH_LEVEL;
  spin_acquire(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql) {
  spin_release(lock);
  self().irql = new_irql;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  require_irql(DISPATCH_LEVEL, "KeAcquireSpinLockAtDpcLevel");
  spin_acquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { spin_release(lock); }

namespace sim::detail {
void acquire_raw_spin(PKSPIN_LOCK lock) { spin_acquire(lock); }
void release_raw_spin(PKSPIN_LOCK lock) { spin_release(lock); }
}  // namespace sim::detail

void KeEnterCriticalRegion() { ++self().critical_region; }

void KeLeaveCriticalRegion() {
  if (--self().critical_region < 0) {
    violation("KeLeaveCriticalRegion without KeEnterCriticalRegion");
    // Put back to zero so that one unmatched leave does not upset the balance of later, correct
    // pairs.
    self().critical_region = 0;
  }
}

// ---- executive resources -----------------------------------------------------------------

namespace {
// Call with the dispatcher lock held. A slot with Count 0 is free, whatever thread it still names.
// With create set, the slot returned may have a count of 0, and it is claimed only when the caller
// increments it before letting go of the lock.
LONG* shared_count_of(PERESOURCE r, DWORD thread, bool create) {
  for (auto& s : r->Sharers)
    if (s.Thread == thread && s.Count) return &s.Count;
  if (!create) return nullptr;
  for (auto& s : r->Sharers)
    if (s.Count == 0) {
      s.Thread = thread;
      return &s.Count;
    }
  violation("more than 16 threads share a resource");
  return nullptr;
}

// Refuses only a resource that is not initialised. A wrong IRQL or a missing critical region is
// recorded and the acquisition goes on; at APC_LEVEL no critical region is asked for.
bool resource_call_ok(PERESOURCE r, const char* routine) {
  if (!r->Initialized) {
    violation("%s on a resource that is not initialised", routine);
    return false;
  }
  if (self().irql > APC_LEVEL) violation("%s at IRQL %u", routine, self().irql);
  if (self().critical_region == 0 && self().irql == PASSIVE_LEVEL)
    violation("%s outside a critical region", routine);
  return true;
}
}  // namespace

NTSTATUS ExInitializeResourceLite(PERESOURCE resource) {
  memset(resource, 0, sizeof(*resource));
  resource->Initialized = 1;
  ++counters.resources;
  return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE resource) {
  std::lock_guard<std::mutex> hold(dispatcher);
  if (!resource->Initialized) {
    violation("ExDeleteResourceLite on a resource that is not initialised");
    return STATUS_SUCCESS;
  }
  if (resource->ExclusiveOwner || resource->SharedTotal)
    violation("ExDeleteResourceLite on a resource that is held");
  resource->Initialized = 0;
  --counters.resources;
  return STATUS_SUCCESS;
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE r, BOOLEAN) {
  if (!resource_call_ok(r, "ExAcquireResourceSharedLite")) return FALSE;
  const DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(dispatcher);
  // A shared request by the exclusive owner is counted as another exclusive one. Waiting for the
  // owner to leave would block the thread on itself, and ExReleaseResourceLite takes the matching
  // release from the same count.
  if (r->ExclusiveOwner == me) {
    ++r->ExclusiveCount;
    return TRUE;
  }
  changed.wait(hold, [&] { return r->ExclusiveOwner == 0; });
  if (LONG* count = shared_count_of(r, me, true)) ++*count;
  ++r->SharedTotal;
  return TRUE;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE r, BOOLEAN) {
  if (!resource_call_ok(r, "ExAcquireResourceExclusiveLite")) return FALSE;
  const DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(dispatcher);
  if (r->ExclusiveOwner == me) {
    ++r->ExclusiveCount;
    return TRUE;
  }
  // The wait below needs SharedTotal to reach 0, which cannot happen while this thread's own share
  // is counted, so the request is refused rather than left to hang.
  if (shared_count_of(r, me, false)) {
    violation("exclusive acquisition of a resource the thread holds shared (a deadlock)");
    return FALSE;
  }
  changed.wait(hold, [&] { return r->ExclusiveOwner == 0 && r->SharedTotal == 0; });
  r->ExclusiveOwner = me;
  r->ExclusiveCount = 1;
  return TRUE;
}

void ExReleaseResourceLite(PERESOURCE r) {
  const DWORD me = GetCurrentThreadId();
  std::lock_guard<std::mutex> hold(dispatcher);
  if (r->ExclusiveOwner == me) {
    if (--r->ExclusiveCount == 0) r->ExclusiveOwner = 0;
  } else if (LONG* count = shared_count_of(r, me, false)) {
    --*count;
    --r->SharedTotal;
  } else {
    violation("ExReleaseResourceLite by a thread that does not hold the resource");
    return;
  }
  changed.notify_all();
}

// ---- DPCs ------------------------------------------------------------------------------------

namespace {
// Never destroyed: the DPC and worker threads outlive static destruction.
std::mutex& dpc_lock = *new std::mutex;
std::condition_variable& dpc_changed = *new std::condition_variable;
// Holds pointers to the caller's own DPC objects, so the memory of a queued DPC must stay valid
// until it is removed or has run.
std::deque<PRKDPC>& dpc_queue = *new std::deque<PRKDPC>;
// Under dpc_lock. Processors numbered from `processors` on are idle.
int processors = 1;
int processors_made = 0;
int dpcs_in_routine = 0;
bool dpc_hold = false;
int dpcs_at_hold = 0;
int flush_waiting = 0;
std::atomic<long> dpc_count{0};

// Body of one simulated processor, which runs until the process ends. Lowering the processor count
// does not stop it: it finishes its current DPC and then finds its number out of range.
void dpc_processor(int number) {
  self().irql = PASSIVE_LEVEL;
  for (;;) {
    std::unique_lock<std::mutex> hold(dpc_lock);
    dpc_changed.wait(hold, [number] { return number < processors && !dpc_queue.empty(); });
    PRKDPC dpc = dpc_queue.front();
    dpc_queue.pop_front();
    // Cleared before the routine runs, so the routine or another thread can queue the same DPC
    // again meanwhile.
    dpc->Inserted = 0;
    // Raised under the same lock that empties the queue, so flush_dpcs never sees an empty queue
    // and no running DPC while one is on its way to its routine.
    ++dpcs_in_routine;
    // Copied while the lock is held, because a new KeInsertQueueDpc may overwrite the arguments
    // before the routine is called.
    PVOID a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    // Held: taken off the queue as a processor takes it, and not yet run.
    if (dpc_hold) {
      ++dpcs_at_hold;
      dpc_changed.notify_all();
      dpc_changed.wait(hold, [] { return !dpc_hold; });
      --dpcs_at_hold;
    }
    hold.unlock();
    self().irql = DISPATCH_LEVEL;
    // Called without dpc_lock, so the routine may queue or remove DPCs. The object is not touched
    // after this call.
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
    ++dpc_count;
    if (self().irql != DISPATCH_LEVEL || self().spin_locks)
      violation("DPC returned at IRQL %u holding %d spin locks", self().irql, self().spin_locks);
    self().irql = PASSIVE_LEVEL;
    // Reset so that a DPC which leaves a lock count behind is reported once and not again for
    // every later DPC on this thread.
    self().spin_locks = 0;
    hold.lock();
    --dpcs_in_routine;
    dpc_changed.notify_all();
  }
}

// dpc_lock held.
void make_processors() {
  while (processors_made < processors) {
    std::thread(dpc_processor, processors_made).detach();
    ++processors_made;
  }
}
}  // namespace

void sim::set_dpc_processors(int count) {
  std::lock_guard<std::mutex> hold(dpc_lock);
  processors = count < 1 ? 1 : count;
  make_processors();
  dpc_changed.notify_all();
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->Inserted = 0;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2) {
  std::lock_guard<std::mutex> hold(dpc_lock);
  make_processors();
  // A DPC already queued keeps its place and its first arguments; the new ones are dropped and the
  // caller gets FALSE.
  if (dpc->Inserted) return FALSE;
  dpc->Inserted = 1;
  dpc->SystemArgument1 = argument1;
  dpc->SystemArgument2 = argument2;
  dpc_queue.push_back(dpc);
  dpc_changed.notify_all();
  return TRUE;
}

// FALSE means the DPC was not in the queue, which includes one already taken by a processor. Its
// routine may still be running or about to run then, so a caller that wants to free its memory
// must also flush.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  std::lock_guard<std::mutex> hold(dpc_lock);
  if (!dpc->Inserted) return FALSE;
  for (auto it = dpc_queue.begin(); it != dpc_queue.end(); ++it)
    if (*it == dpc) {
      dpc_queue.erase(it);
      break;
    }
  dpc->Inserted = 0;
  return TRUE;
}

long sim::dpcs_run() { return dpc_count.load(); }

void KeFlushQueuedDpcs() {
  require_irql(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  sim::detail::flush_dpcs();
}

// Tests whether a queued DPC object starts in the half-open range from begin to begin plus size.
// One that has already left the queue is not found, even while its routine runs.
bool sim::detail::dpc_queued_within(const void* begin, size_t size) {
  std::lock_guard<std::mutex> hold(dpc_lock);
  for (PRKDPC d : dpc_queue)
    if (reinterpret_cast<const char*>(d) >= static_cast<const char*>(begin) &&
        reinterpret_cast<const char*>(d) < static_cast<const char*>(begin) + size)
      return true;
  return false;
}

void sim::detail::flush_dpcs() {
  std::unique_lock<std::mutex> hold(dpc_lock);
  ++flush_waiting;
  // Waits for the whole queue and every running routine, not just those present at the call. A DPC
  // stopped at the hold counts as running, so this does not return until hold_dpcs(false) lets it
  // go.
  dpc_changed.wait(hold, [] { return dpc_queue.empty() && dpcs_in_routine == 0; });
  --flush_waiting;
}

void sim::hold_dpcs(bool held) {
  std::lock_guard<std::mutex> hold(dpc_lock);
  dpc_hold = held;
  dpc_changed.notify_all();
}

bool sim::dpc_held() {
  std::lock_guard<std::mutex> hold(dpc_lock);
  return dpcs_at_hold > 0;
}

int sim::dpc_flush_waiters() {
  std::lock_guard<std::mutex> hold(dpc_lock);
  return flush_waiting;
}

int sim::dpcs_running() {
  std::lock_guard<std::mutex> hold(dpc_lock);
  // A DPC at the hold is counted in both numbers. With two taken off the queue and one of them
  // held, the result is 1.
  return dpcs_in_routine - dpcs_at_hold;
}

// ---- system threads and kernel handles ---------------------------------------------------

namespace {
std::mutex handle_lock;
std::map<HANDLE, system_thread*> handles;
uintptr_t next_handle = 0x80000004;
std::vector<KPRIORITY> priorities;  // under handle_lock, by thread in creation order
// The position is the thread's creation index, which KeSetPriorityThread uses for priorities.
// Ended threads become null instead of being erased, so the indexes of later threads do not shift.
std::vector<system_thread*> created;

// Runs on the ending thread itself, as it reads that thread's own state. The thread becomes
// signalled only after the exit hold is lifted, so waiters see it as running until then.
void end_thread(system_thread* t) {
  thread_state& me = self();
  if (me.irql != PASSIVE_LEVEL || me.spin_locks || me.critical_region || me.mutexes)
    violation("system thread ended at IRQL %u with %d spin locks, %d mutexes, %d critical regions",
              me.irql, me.spin_locks, me.mutexes, me.critical_region);
  std::unique_lock<std::mutex> hold(dispatcher);
  changed.wait(hold, [] { return !thread_exits_held; });
  t->terminated = true;
  t->header.SignalState = 1;
  changed.notify_all();
}

// Must be called without handle_lock or the dispatcher lock, since it takes each in turn and
// neither can be taken twice by one thread.
void release_thread(system_thread* t) {
  bool free_it;
  {
    std::lock_guard<std::mutex> hold(dispatcher);
    free_it = --t->references == 0;
  }
  if (!free_it) return;
  if (!t->terminated) {
    violation("last reference to a system thread dropped while it runs");
    return;
  }
  // The terminated flag is set while the host thread is still on its way out. Waiting for its real
  // end ensures that it no longer uses the object deleted below.
  WaitForSingleObject(t->host, INFINITE);
  CloseHandle(t->host);
  {
    std::lock_guard<std::mutex> hold(handle_lock);
    for (auto& c : created)
      if (c == t) c = nullptr;
  }
  delete t;
  --counters.threads;
}

DWORD WINAPI thread_start(LPVOID parameter) {
  auto* t = static_cast<system_thread*>(parameter);
  // Lets PsTerminateSystemThread find the object of the thread it is called on; threads not
  // started here have none and are reported there.
  self().thread = t;
  t->start(t->context);
  end_thread(t);
  return 0;
}
}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE handle, ULONG, POBJECT_ATTRIBUTES attributes, HANDLE,
                              PCLIENT_ID, PKSTART_ROUTINE start, PVOID context) {
  require_irql(PASSIVE_LEVEL, "PsCreateSystemThread");
  if (!attributes || !(attributes->Attributes & OBJ_KERNEL_HANDLE))
    violation("PsCreateSystemThread without OBJ_KERNEL_HANDLE: the handle would be the caller's");
  auto* t = new system_thread{};
  t->header.Type = type_thread;
  t->start = start;
  t->context = context;
  t->references = 1;  // the handle's
  ++counters.threads;
  ++counters.kernel_handles;
  {
    std::lock_guard<std::mutex> hold(handle_lock);
    *handle = reinterpret_cast<HANDLE>(next_handle);
    next_handle += 4;
    handles[*handle] = t;
    created.push_back(t);
  }
  t->host = CreateThread(nullptr, 0, thread_start, t, 0, nullptr);
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
  system_thread* t = self().thread;
  if (!t) {
    violation("PsTerminateSystemThread on a thread the driver did not create");
  } else {
    end_thread(t);
  }
  // Ends the host thread here, so control never returns to thread_start and end_thread does not
  // run a second time.
  ExitThread(0);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION) {
  std::lock_guard<std::mutex> hold(handle_lock);
  auto it = handles.find(handle);
  if (it == handles.end()) return STATUS_INVALID_PARAMETER;
  {
    // Takes the dispatcher lock inside handle_lock. Code that needs both must keep this order, or
    // two threads could block each other.
    std::lock_guard<std::mutex> hold2(dispatcher);
    ++it->second->references;
  }
  *object = it->second;
  return STATUS_SUCCESS;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  release_thread(static_cast<system_thread*>(object));
  return 0;
}

NTSTATUS ZwClose(HANDLE handle) {
  system_thread* t;
  {
    std::lock_guard<std::mutex> hold(handle_lock);
    auto it = handles.find(handle);
    if (it == handles.end()) {
      violation("ZwClose of an unknown handle");
      return STATUS_INVALID_PARAMETER;
    }
    t = it->second;
    // The handle goes away under the lock, so a second ZwClose of it is reported as unknown. The
    // reference is dropped after the block because release_thread may take handle_lock itself.
    handles.erase(it);
  }
  --counters.kernel_handles;
  release_thread(t);
  return STATUS_SUCCESS;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  auto* t = reinterpret_cast<system_thread*>(thread);
  const KPRIORITY old = t->priority;
  t->priority = priority;
  std::lock_guard<std::mutex> hold(handle_lock);
  for (size_t i = 0; i < created.size(); ++i)
    if (created[i] == t) {
      // Earlier threads whose priority was never set are filled in with 0. If only the third
      // thread gets priority 16, the list reads 0, 0, 16.
      if (priorities.size() <= i) priorities.resize(i + 1, 0);
      priorities[i] = priority;
    }
  return old;
}

std::vector<KPRIORITY> sim::thread_priorities() {
  std::lock_guard<std::mutex> hold(handle_lock);
  return priorities;
}

// ---- pool ------------------------------------------------------------------------------------

namespace {
struct block {
  SIZE_T size;
  ULONG tag;
  bool system;
};
std::mutex pool_lock;
std::map<PVOID, block> blocks;
std::set<ULONG> tags_used;
std::set<POOL_TYPE> types_used;

PVOID allocate(SIZE_T size, ULONG tag, bool system) {
  // A request for zero bytes still gets a block of its own, so its address is unique in blocks and
  // it can be freed like any other.
  void* p = malloc(size ? size : 1);
  if (!p) return nullptr;
  memset(p, 0xCD, size);  // pool is not zeroed
  std::lock_guard<std::mutex> hold(pool_lock);
  blocks[p] = {size, tag, system};
  ++counters.pool;
  return p;
}
}  // namespace

PVOID sim::detail::system_allocate(SIZE_T size) { return allocate(size, 0, true); }

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
  require_irql_at_most(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    // Recorded before the allocation is tried, so the sets also include requests that fail. Memory
    // from system_allocate does not pass through here and adds no tag or type.
    tags_used.insert(tag);
    types_used.insert(type);
  }
  return allocate(size, tag, false);
}

namespace {
// Frees a block; with a tag, the tag must be the block's.
void release_block(PVOID p, const ULONG* tag, const char* routine) {
  require_irql_at_most(DISPATCH_LEVEL, routine);
  std::lock_guard<std::mutex> hold(pool_lock);
  auto it = blocks.find(p);
  if (it == blocks.end()) {
    violation("%s of a block that is not allocated", routine);
    return;
  }
  if (tag && it->second.tag != *tag)
    violation("%s with tag %08lx for a block of tag %08lx", routine, *tag, it->second.tag);
  free(p);
  blocks.erase(it);
  --counters.pool;
}
}  // namespace

void ExFreePoolWithTag(PVOID p, ULONG tag) { release_block(p, &tag, "ExFreePoolWithTag"); }

void ExFreePool(PVOID p) { release_block(p, nullptr, "ExFreePool"); }

std::set<ULONG> sim::pool_tags() {
  std::lock_guard<std::mutex> hold(pool_lock);
  return tags_used;
}

std::set<POOL_TYPE> sim::pool_types() {
  std::lock_guard<std::mutex> hold(pool_lock);
  return types_used;
}

// ---- the worker thread -------------------------------------------------------------------------

namespace {
std::mutex& work_lock = *new std::mutex;
std::condition_variable& work_changed = *new std::condition_variable;
std::deque<std::function<void()>>& work = *new std::deque<std::function<void()>>;

void worker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(work_lock);
      work_changed.wait(hold, [] { return !work.empty(); });
      job = std::move(work.front());
      work.pop_front();
    }
    // Runs without work_lock, so a job may post further jobs. They run one after another in the
    // order posted, since there is a single worker.
    job();
    if (self().irql != PASSIVE_LEVEL) violation("worker job returned at IRQL %u", self().irql);
  }
}
}  // namespace

namespace {
void start_worker() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread(worker).detach(); });
}
}  // namespace

void sim::start_system_threads() {
  {
    // As many processors as the tests ask for at most (the stress test up to 4); those
    // past the number in use stay idle.
    std::lock_guard<std::mutex> hold(dpc_lock);
    while (processors_made < 4) {
      std::thread(dpc_processor, processors_made).detach();
      ++processors_made;
    }
  }
  start_worker();
}

void sim::detail::post(std::function<void()> job) {
  start_worker();
  std::lock_guard<std::mutex> hold(work_lock);
  work.push_back(std::move(job));
  work_changed.notify_all();
}

// Must not be called from a job on the worker: the only thread that could run f would be the one
// waiting for it.
void sim::run_passive(const std::function<void()>& f) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    f();
    // Held through the notification because m and cv live on the caller's stack. The caller cannot
    // see done and return, destroying both, until this lock is released.
    std::lock_guard<std::mutex> hold(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> hold(m);
  cv.wait(hold, [&] { return done; });
}

// ---- counts and reset ------------------------------------------------------------------------

sim::counts sim::live() {
  counts c;
  c.pool = counters.pool;
  c.mdls = counters.mdls;
  c.sg_lists = counters.sg_lists;
  c.common_buffers = counters.common_buffers;
  c.irps = counters.irps;
  c.devices = counters.devices;
  c.resources = counters.resources;
  c.mappings = counters.mappings;
  c.interrupts = counters.interrupts;
  c.adapters = counters.adapters;
  c.threads = counters.threads;
  c.kernel_handles = counters.kernel_handles;
  c.strings = counters.strings;
  c.file_objects = counters.file_objects;
  c.work_items = counters.work_items;
  return c;
}

std::string sim::describe(const counts& c) {
  char text[512];
  snprintf(text, sizeof(text),
           "pool %ld, MDLs %ld, SG lists %ld, common buffers %ld, IRPs %ld, devices %ld, "
           "resources %ld, mappings %ld, interrupts %ld, adapters %ld, threads %ld, handles %ld, "
           "strings %ld, file objects %ld, work items %ld",
           c.pool, c.mdls, c.sg_lists, c.common_buffers, c.irps, c.devices, c.resources,
           c.mappings, c.interrupts, c.adapters, c.threads, c.kernel_handles, c.strings,
           c.file_objects, c.work_items);
  return text;
}

// The holds are lifted before the flush, because a DPC stopped at the hold would keep flush_dpcs
// waiting for ever. Violations are cleared last, so those recorded by the steps before are dropped
// as well; read them before calling this.
void sim::reset() {
  set_dpc_processors(1);
  hold_dpcs(false);
  hold_thread_exits(false);
  flush_dpcs();
  reset_io();
  reset_dma();
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    tags_used.clear();
    types_used.clear();
  }
  {
    std::lock_guard<std::mutex> hold(handle_lock);
    priorities.clear();
    // Restarts the creation index, so the next thread created is again the first in
    // thread_priorities.
    created.clear();
  }
  clear_violations();
}
