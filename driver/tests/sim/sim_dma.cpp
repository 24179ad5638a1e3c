// The simulated machine's memory and bus: register windows mapped as no-access ranges and
// reached only through the register routines, physical addresses for common buffers and
// scatter/gather lists that the card's DMA resolves, the DMA adapter, MDL mapping, and
// interrupt objects whose service routine runs on a thread of its own at device level.
#include "sim_internal.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <thread>

using namespace sim;
using namespace sim::detail;

namespace {

// ---- bus and register windows ----------------------------------------------------------

struct bar {
  // MmMapIoSpace accepts a request only when it names exactly this base and asks for no more than
  // this length. A shorter request succeeds; an address inside the range but past its base does
  // not.
  uint64_t physical;
  ULONG length;
  bar_handler* handler;
};

// One slot of the live-window table. A zero base marks the slot as free. The other fields are
// stored before base, so a reader that finds a nonzero base with acquire order also sees the end,
// handler and length that belong to it.
struct window {
  std::atomic<uintptr_t> base{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bar_handler*> handler{nullptr};
  std::atomic<ULONG> length{0};
};

// Guards the bars, the retired ranges, the mapping count and every change to the window table.
// Readers of the window table go without it and depend on the order in which a slot is filled.
std::mutex bus_lock;
std::vector<bar> bars;
window live_windows[8];
struct retired_window {
  uintptr_t base, end;
};
std::vector<retired_window> retired;  // under bus_lock; the ranges stay reserved
// Numbers the MmMapIoSpace calls from zero, failed ones included, for comparison with
// window_mapping_failure: a setting of 1 makes the second call return null.
int map_calls = 0;

// Settings that tests change through sim::dma(). They are read again at each use, so a change
// takes effect on the next call without any new setup.
dma_behaviour behaviour;
// While this is set, register reads return all ones, register writes are dropped and card DMA
// returns false.
std::atomic<bool> pulled{false};

// Tells a late access from a wild one. This works because MmUnmapIoSpace does not release the
// address range, so no later allocation can land in it and be mistaken for a stale window.
bool in_retired(uintptr_t a) {
  std::lock_guard<std::mutex> hold(bus_lock);
  for (const auto& r : retired)
    if (a >= r.base && a < r.end) return true;
  return false;
}

// Takes no lock, because it serves the fault handler as well as the register routines. The end is
// the mapped length, not the rounded page size: with 4 KiB pages, a window of 0x1800 bytes
// reserves 0x2000, and offset 0x1900 belongs to no window.
window* live_window_of(uintptr_t a) {
  for (window& w : live_windows) {
    const uintptr_t b = w.base.load(std::memory_order_acquire);
    if (b && a >= b && a < w.end.load(std::memory_order_acquire)) return &w;
  }
  return nullptr;
}

// An access that bypasses the register routines faults on the no-access range: report
// which window it hit and end the process.
LONG WINAPI window_fault(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  // For an access violation, the second information word holds the address that was touched; the
  // first tells the kind of access.
  const uintptr_t a = uintptr_t(e->ExceptionRecord->ExceptionInformation[1]);
  if (window* w = live_window_of(a)) {
    fprintf(stderr, "direct access to a register window at offset 0x%llx bypassing the register routines\n",
            (unsigned long long)(a - w->base.load()));
  } else if (in_retired(a)) {
    fprintf(stderr, "direct access to a register window after it was unmapped\n");
  } else {
    // Any other access violation is passed on, so an ordinary crash still reaches its usual
    // handler.
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // TerminateProcess does not flush the C library's streams, so the message has to be pushed out
  // first.
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Registered once per process, however many windows are mapped. The argument 1 puts the handler at
// the front of the vectored list, ahead of frame-based handlers that could swallow the fault.
void install_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] { AddVectoredExceptionHandler(1, window_fault); });
}

// ---- physical memory ------------------------------------------------------------------------

std::mutex memory_lock;
std::map<uint64_t, uint8_t*> pages;  // physical page -> host page
// Next free address below and above 4 GiB. The low cursor starts at 256 MiB and the high one at
// 4.5 GiB, so an address from the high cursor does not fit in 32 bits. Both are used under
// memory_lock.
uint64_t next_low = 0x10000000;
uint64_t next_high = 0x120000000ull;

// Hands out a run of physical addresses without mapping them; the caller holds memory_lock. With 4
// KiB pages, a run of 2 pages at 0x10000000 moves the cursor by 3 pages to 0x10003000.
uint64_t take_physical(ULONG count, bool high) {
  uint64_t& next = high ? next_high : next_low;
  const uint64_t at = next;
  // A gap after every run keeps separate runs from looking contiguous.
  next += uint64_t(count + 1) * PAGE_SIZE;
  // The low cursor starts again once it reaches 0xF0000000, so that it does not climb past what a
  // 32-bit card can address. The run being returned was saved before this.
  if (!high && next >= 0xF0000000ull) next_low = 0x10000000;
  return at;
}

// Both addresses must be page-aligned and memory_lock must be held, since walk() looks pages up by
// their exact base.
void map_pages(uint64_t physical, uint8_t* host, ULONG count) {
  for (ULONG i = 0; i < count; ++i) pages[physical + uint64_t(i) * PAGE_SIZE] = host + size_t(i) * PAGE_SIZE;
}

// After this, card DMA to the run is reported by walk() instead of reaching the host memory.
void unmap_pages(uint64_t physical, ULONG count) {
  for (ULONG i = 0; i < count; ++i) pages.erase(physical + uint64_t(i) * PAGE_SIZE);
}

// Cuts a physical range at page boundaries, because neighbouring physical pages may lie in
// unrelated host pages. With 4 KiB pages, 0x300 bytes at 0x10000F00 become a piece of 0x100 at
// done 0 and one of 0x200 at done 0x100. If a later page is not mapped, the earlier pieces have
// already been handled when it returns false. The lock is held throughout, so no buffer is
// unmapped midway, and the callback must not take it.
template <class F>
bool walk(uint64_t physical, size_t length, F f) {
  std::lock_guard<std::mutex> hold(memory_lock);
  size_t done = 0;
  while (done < length) {
    const uint64_t a = physical + done;
    const uint64_t page = a & ~uint64_t(PAGE_SIZE - 1);
    auto it = pages.find(page);
    if (it == pages.end()) {
      violation("card DMA at physical address %llx, which no buffer maps", (unsigned long long)a);
      return false;
    }
    const size_t offset = size_t(a - page);
    const size_t n = std::min(length - done, size_t(PAGE_SIZE) - offset);
    f(it->second + offset, done, n);
    done += n;
  }
  return true;
}

// ---- the adapter -----------------------------------------------------------------------------

struct common_buffer {
  ULONG length;
  uint64_t physical;
  ULONG pages;
};

struct list_record {
  uint64_t physical;  // first page of the list's run
  // One entry per host page of the transfer. They are kept one by one because each page gets a
  // physical run of its own, and PutScatterGatherList has to unmap them all.
  std::vector<uint64_t> pages;
  BOOLEAN write_to_device;
  ULONG map_registers = 0;  // taken from the shared pool
};

struct adapter {
  DMA_ADAPTER header;  // first: the driver's view
  DMA_OPERATIONS operations;
  bool wide;
  bool high;  // its memory lies above 4 GiB
  // Limit on the pages of one list for this device. It is separate from the pool of map registers
  // that all adapters share.
  ULONG map_registers;
  std::map<PVOID, common_buffer> buffers;
  std::map<PSCATTER_GATHER_LIST, list_record> lists;
};

// Copies of the elements of each list built, kept after the list itself is put back so that tests
// can inspect them. reset_dma empties it.
std::vector<std::vector<SCATTER_GATHER_ELEMENT>> built;
int common_buffers_made = 0;

// A list waiting for map registers (under memory_lock).
struct deferred_list {
  // All that build_list and the driver's routine will need later. The pointers are not owned, so
  // the buffer, the device and the context must stay valid until the list is delivered.
  adapter* owner;
  PDEVICE_OBJECT device;
  PMDL mdl;
  PVOID current_va;
  ULONG length;
  PDRIVER_LIST_CONTROL routine;
  PVOID context;
  BOOLEAN write_to_device;
  ULONG map_registers;
};
std::deque<deferred_list> waiting_lists;
// Map registers of the pool taken by lists out and by other devices (under memory_lock).
long registers_in_use = 0;

// A negative pool means no limit. With a pool of 8 and 6 in use, a list of 2 fits and a list of 3
// does not. The caller holds memory_lock.
bool pool_holds(ULONG count) {
  const long pool = behaviour.map_register_pool;
  return pool < 0 || registers_in_use + long(count) <= pool;
}

// The cast holds because the header is the adapter's first member and IoGetDmaAdapter hands out
// the address of that header.
adapter* adapter_of(PDMA_ADAPTER a) { return reinterpret_cast<adapter*>(a); }

bool physical_high(const adapter* a) { return a->high; }

// Each leftover is reported, but the adapter is deleted all the same. The driver has to return its
// buffers and lists first, as the records needed to release them go away here.
void put_adapter(PDMA_ADAPTER a) {
  adapter* ad = adapter_of(a);
  if (!ad->buffers.empty()) violation("DMA adapter put back with %zu common buffers allocated", ad->buffers.size());
  if (!ad->lists.empty()) violation("DMA adapter put back with %zu scatter/gather lists out", ad->lists.size());
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    for (const deferred_list& d : waiting_lists)
      if (d.owner == ad) violation("DMA adapter put back with a scatter/gather list still waiting for map registers");
  }
  delete ad;
  --counters.adapters;
}

PVOID allocate_common_buffer(PDMA_ADAPTER a, ULONG length, PPHYSICAL_ADDRESS logical, BOOLEAN) {
  require_irql(PASSIVE_LEVEL, "AllocateCommonBuffer");
  adapter* ad = adapter_of(a);
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    // A negative setting means no limit. With a setting of 2, two allocations pass and the third
    // returns null; the count runs across all adapters until reset_dma.
    if (behaviour.common_buffers_before_failure >= 0 &&
        common_buffers_made >= behaviour.common_buffers_before_failure)
      return nullptr;
    ++common_buffers_made;
  }
  // Rounds up to whole pages: with 4 KiB pages, 0x1001 bytes take 2.
  const ULONG count = (length + PAGE_SIZE - 1) / PAGE_SIZE;
  auto* host = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_t(count) * PAGE_SIZE,
                                                  MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  std::lock_guard<std::mutex> hold(memory_lock);
  const uint64_t physical = take_physical(count, physical_high(ad));
  map_pages(physical, host, count);
  // The length is recorded as asked for, not rounded, because the driver must quote that same
  // length when it frees the buffer.
  ad->buffers[host] = {length, physical, count};
  logical->QuadPart = LONGLONG(physical);
  ++counters.common_buffers;
  return host;
}

void free_common_buffer(PDMA_ADAPTER a, ULONG length, PHYSICAL_ADDRESS logical, PVOID va, BOOLEAN) {
  require_irql(PASSIVE_LEVEL, "FreeCommonBuffer");
  adapter* ad = adapter_of(a);
  std::lock_guard<std::mutex> hold(memory_lock);
  auto it = ad->buffers.find(va);
  if (it == ad->buffers.end()) {
    violation("FreeCommonBuffer of a buffer this adapter did not allocate");
    return;
  }
  // A mismatch is only reported. The release goes on with the recorded values, not with the ones
  // passed in.
  if (it->second.length != length || uint64_t(logical.QuadPart) != it->second.physical)
    violation("FreeCommonBuffer with another length or logical address than allocated");
  // The pages leave the map before the memory is released, and under the lock, so card DMA cannot
  // reach freed host memory.
  unmap_pages(it->second.physical, it->second.pages);
  ad->buffers.erase(it);
  // MEM_RELEASE requires a size of zero and frees the whole reservation.
  VirtualFree(va, 0, MEM_RELEASE);
  --counters.common_buffers;
}

// Builds the list of a buffer (its map registers already taken).
PSCATTER_GATHER_LIST build_list(adapter* ad, PVOID current_va, ULONG length,
                                BOOLEAN write_to_device, ULONG map_registers) {
  const auto first = reinterpret_cast<uintptr_t>(current_va);
  // Zero and one both give a single element for each page touched; a larger value splits each
  // page's part further.
  const ULONG per_page = behaviour.elements_per_page;
  const ULONG pieces = per_page ? per_page : 1;
  std::vector<SCATTER_GATHER_ELEMENT> elements;
  list_record record{};
  record.write_to_device = write_to_device;
  record.map_registers = map_registers;
  {
    // The lock covers the physical addresses and the page map, and is dropped before the list is
    // allocated. Callers must therefore not hold it.
    std::lock_guard<std::mutex> hold(memory_lock);
    uintptr_t at = first;
    const uintptr_t end = first + length;
    while (at < end) {
      const uintptr_t page = at & ~uintptr_t(PAGE_SIZE - 1);
      // Every page gets a run of its own, followed by a gap, so even a buffer that is contiguous
      // in the host is scattered for the card.
      const uint64_t physical = take_physical(1, physical_high(ad));
      pages[physical] = reinterpret_cast<uint8_t*>(page);
      record.pages.push_back(physical);
      // The first and last pages may be used in part. With 4 KiB pages, 0x300 bytes starting at
      // page offset 0xF00 give runs of 0x100 and 0x200.
      const uintptr_t stop = std::min(end, page + PAGE_SIZE);
      const ULONG run = ULONG(stop - at);
      // Rounds the piece up to a multiple of four so that the elements of a page begin at the same
      // alignment as its run. A run of 4096 in 3 pieces gives 1365, rounded to 1368, and so
      // elements of 1368, 1368 and 1360 bytes.
      const ULONG piece = (run / pieces + 3) & ~3u;
      for (ULONG done = 0; done < run;) {
        // A run too short to split rounds down to a piece of zero: 2 bytes in 3 pieces. The whole
        // run then becomes one element, which also keeps the loop moving.
        const ULONG n = std::min(piece ? piece : run, run - done);
        SCATTER_GATHER_ELEMENT e{};
        e.Address.QuadPart = LONGLONG(physical + (at - page) + done);
        e.Length = n;
        elements.push_back(e);
        done += n;
      }
      at = stop;
    }
  }
  // Only the elements are dropped. The record keeps its pages and map registers, so putting the
  // list back works as usual.
  if (behaviour.empty_lists) elements.clear();
  // One element is counted as part of the structure, so n elements add n - 1, and an empty list
  // must not subtract one.
  const size_t bytes = sizeof(SCATTER_GATHER_LIST) + (elements.empty() ? 0 : elements.size() - 1) *
                                                         sizeof(SCATTER_GATHER_ELEMENT);
  auto* list = static_cast<PSCATTER_GATHER_LIST>(calloc(1, bytes));
  list->NumberOfElements = ULONG(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) list->Elements[i] = elements[i];
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    ad->lists[list] = std::move(record);
    built.push_back(elements);
  }
  ++counters.sg_lists;
  return list;
}

// The list reaches the driver's routine from another processor, at dispatch level.
void deliver_later(PDEVICE_OBJECT device, PSCATTER_GATHER_LIST list, PDRIVER_LIST_CONTROL routine,
                   PVOID context, int delay_ms) {
  // The thread is detached and nothing waits for it, so the device, list and context must outlive
  // the delivery. The IRQL is per-thread state, so raising it here does not affect the requester.
  std::thread([device, list, routine, context, delay_ms] {
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    self().irql = DISPATCH_LEVEL;
    // CurrentIrp is read when the routine runs, not when the list was requested.
    routine(device, device->CurrentIrp, list, context);
    if (self().irql != DISPATCH_LEVEL || self().spin_locks)
      violation("list routine returned at IRQL %u holding %d spin locks", self().irql, self().spin_locks);
    self().irql = PASSIVE_LEVEL;
    self().spin_locks = 0;
  }).detach();
}

// Lists put back made room: the waiting ones that fit now, oldest first (memory_lock held).
std::vector<deferred_list> take_fitting_lists() {
  // Stops at the first list that does not fit, even if a smaller one behind it would. With 4
  // registers free and lists of 6 and 2 waiting, neither goes, so the large one cannot be starved.
  std::vector<deferred_list> ready;
  while (!waiting_lists.empty() && pool_holds(waiting_lists.front().map_registers)) {
    // The registers are charged here, while the lock is held, so no other request can take them
    // before deliver() builds the list.
    registers_in_use += waiting_lists.front().map_registers;
    ready.push_back(waiting_lists.front());
    waiting_lists.pop_front();
  }
  return ready;
}

// Must be called without memory_lock, because build_list takes it.
void deliver(const std::vector<deferred_list>& ready) {
  for (const deferred_list& d : ready)
    deliver_later(d.device, build_list(d.owner, d.current_va, d.length, d.write_to_device, d.map_registers),
                  d.routine, d.context, 0);
}

NTSTATUS get_scatter_gather_list(PDMA_ADAPTER a, PDEVICE_OBJECT device, PMDL mdl, PVOID current_va,
                                 ULONG length, PDRIVER_LIST_CONTROL routine, PVOID context,
                                 BOOLEAN write_to_device) {
  require_irql(DISPATCH_LEVEL, "GetScatterGatherList");
  adapter* ad = adapter_of(a);
  // An injected failure returns before any register or page is taken, and the driver's routine is
  // not called.
  if (const NTSTATUS failure = behaviour.list_failure; failure != STATUS_SUCCESS) return failure;
  const auto first = reinterpret_cast<uintptr_t>(current_va);
  const auto mdl_start = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
  // The transfer may start inside the MDL's buffer but has to end within it.
  if (first < mdl_start || first + length > mdl_start + mdl->ByteCount) {
    violation("GetScatterGatherList beyond the MDL's buffer");
    return STATUS_INVALID_PARAMETER;
  }
  const uintptr_t page0 = first & ~uintptr_t(PAGE_SIZE - 1);
  // Counts the pages touched, not the length divided by the page size. With 4 KiB pages, 0x200
  // bytes at page offset 0xF00 need 2 registers.
  const ULONG count = ULONG((first + length - page0 + PAGE_SIZE - 1) / PAGE_SIZE);
  if (count > ad->map_registers) return STATUS_INSUFFICIENT_RESOURCES;
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    const long pool = behaviour.map_register_pool;
    // A list larger than the whole pool could wait for ever, so it is refused instead of queued.
    if (pool >= 0 && long(count) > pool) return STATUS_INSUFFICIENT_RESOURCES;
    // A new list also queues behind lists already waiting, even if it would fit now, so that it
    // cannot overtake them. The driver sees success in either case and gets its routine called
    // later.
    if (!waiting_lists.empty() || !pool_holds(count)) {
      waiting_lists.push_back({ad, device, mdl, current_va, length, routine, context,
                               write_to_device, count});
      return STATUS_SUCCESS;
    }
    registers_in_use += long(count);
  }
  PSCATTER_GATHER_LIST list = build_list(ad, current_va, length, write_to_device, count);
  // Deferred delivery comes from another thread after about a millisecond. Otherwise the routine
  // runs inside this call, with no lock held, so it may put the list back at once.
  if (behaviour.deferred_lists)
    deliver_later(device, list, routine, context, 1);
  else
    routine(device, device->CurrentIrp, list, context);
  return STATUS_SUCCESS;
}

void put_scatter_gather_list(PDMA_ADAPTER a, PSCATTER_GATHER_LIST list, BOOLEAN write_to_device) {
  require_irql(DISPATCH_LEVEL, "PutScatterGatherList");
  adapter* ad = adapter_of(a);
  std::vector<deferred_list> ready;
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    auto it = ad->lists.find(list);
    if (it == ad->lists.end()) {
      violation("PutScatterGatherList of a list this adapter did not build");
      return;
    }
    // A wrong direction is reported, but the list is still released in full.
    if (it->second.write_to_device != write_to_device)
      violation("PutScatterGatherList with the other direction than the list was built for");
    for (uint64_t p : it->second.pages) pages.erase(p);
    // The registers go back before the waiting lists are examined, so those lists can use them
    // straight away.
    registers_in_use -= long(it->second.map_registers);
    ready = take_fitting_lists();
    ad->lists.erase(it);
    free(list);
    --counters.sg_lists;
  }
  // Done after the lock is dropped, as building the waiting lists takes it again.
  deliver(ready);
}

}  // namespace

// Plays another device that uses the shared pool. The count is not checked against the pool; lists
// requested afterwards simply find less room and wait.
void sim::take_map_registers(long count) {
  std::lock_guard<std::mutex> hold(memory_lock);
  registers_in_use += count;
}

// The counterpart of take_map_registers. Returned registers can release waiting lists, just as
// putting a list back does.
void sim::give_map_registers(long count) {
  std::vector<deferred_list> ready;
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    registers_in_use -= count;
    ready = take_fitting_lists();
  }
  deliver(ready);
}

namespace {

// ---- interrupts -----------------------------------------------------------------------------

std::mutex line_lock;
// Shared by all interrupt threads. It is signalled when a line changes level and when an interrupt
// is disconnected.
std::condition_variable line_changed;
// Level of each vector, under line_lock. A vector that was never set reads as not asserted.
std::map<ULONG, bool> lines;
std::set<PKINTERRUPT> connected;  // under line_lock
// Totals over all interrupts. reset_dma leaves them as they are, so a caller that wants the count
// of one test has to subtract a starting value.
std::atomic<long> claimed_count{0}, refused_count{0};

// Looks the pointer up without following it, so it also works for an interrupt object that has
// already been deleted.
bool interrupt_connected(PKINTERRUPT i) {
  std::lock_guard<std::mutex> hold(line_lock);
  return i && connected.count(i);
}

}  // namespace

struct _KINTERRUPT {
  PKSERVICE_ROUTINE routine;
  PVOID context;
  KIRQL irql;
  // Level at which the driver synchronizes with its service routine; IoConnectInterruptEx reports
  // a value below irql.
  KIRQL synchronize_irql;
  ULONG vector;
  // Held while the service routine runs and by KeAcquireInterruptSpinLock, which is what keeps the
  // two apart.
  KSPIN_LOCK lock = 0;
  bool connected = true;  // under line_lock
  std::thread thread;
  long unclaimed = 0;
};

namespace {

// Models a level-triggered line: as long as the line stays asserted, the service routine is called
// again. The loop ends on disconnection.
void interrupt_thread(PKINTERRUPT i) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(line_lock);
      // Disconnection also ends the wait, and it is tested first below, so the thread exits even
      // if the line is still asserted.
      line_changed.wait(hold, [i] { return !i->connected || lines[i->vector]; });
      if (!i->connected) return;
    }
    self().irql = i->irql;
    // Only the interrupt's own lock is held during the routine, not line_lock, so the routine can
    // cause the line to be lowered through set_interrupt_line.
    acquire_raw_spin(&i->lock);
    const BOOLEAN claimed = i->routine(i, i->context);
    release_raw_spin(&i->lock);
    self().irql = PASSIVE_LEVEL;
    ++(claimed ? claimed_count : refused_count);
    if (!claimed) {
      // A level line that nobody claims would storm; give the line time to change.
      ++i->unclaimed;
      std::unique_lock<std::mutex> hold(line_lock);
      line_changed.wait_for(hold, std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

// ---- bus -------------------------------------------------------------------------------------

void sim::add_bar(uint64_t physical, ULONG length, bar_handler* handler) {
  std::lock_guard<std::mutex> hold(bus_lock);
  bars.push_back({physical, length, handler});
}

void sim::set_interrupt_line(ULONG vector, bool asserted) {
  std::lock_guard<std::mutex> hold(line_lock);
  // Setting a line to the level it already has wakes nobody.
  if (lines[vector] == asserted) return;
  lines[vector] = asserted;
  // Every interrupt thread waits on the same condition, so all are woken and each checks its own
  // vector.
  line_changed.notify_all();
}

void sim::pull_card(bool pull) { pulled.store(pull); }
bool sim::card_pulled() { return pulled.load(); }
long sim::interrupts_claimed() { return claimed_count.load(); }
long sim::interrupts_refused() { return refused_count.load(); }

// Counts the lists that wait for map registers, not those delayed by the deferred_lists setting.
int sim::lists_deferred() {
  std::lock_guard<std::mutex> hold(memory_lock);
  return int(waiting_lists.size());
}

// Read and write are named from the card's side: this one copies host memory to the card. On
// false, part of the output may already be filled.
bool sim::dma_read(uint64_t physical, void* out, size_t length) {
  if (pulled.load()) return false;
  return walk(physical, length, [out](uint8_t* host, size_t done, size_t n) {
    memcpy(static_cast<uint8_t*>(out) + done, host, n);
  });
}

bool sim::dma_write(uint64_t physical, const void* data, size_t length) {
  if (pulled.load()) return false;
  return walk(physical, length, [data](uint8_t* host, size_t done, size_t n) {
    memcpy(host, static_cast<const uint8_t*>(data) + done, n);
  });
}

dma_behaviour& sim::dma() { return behaviour; }

std::vector<std::vector<SCATTER_GATHER_ELEMENT>> sim::lists_built() {
  std::lock_guard<std::mutex> hold(memory_lock);
  return built;
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE cache) {
  require_irql_at_most(DISPATCH_LEVEL, "MmMapIoSpace");
  install_fault_handler();
  if (cache != MmNonCached) violation("register window mapped with caching");
  std::lock_guard<std::mutex> hold(bus_lock);
  // Counted under the lock and before the address is checked, so calls with an unknown address use
  // up a number too.
  if (map_calls++ == behaviour.window_mapping_failure) return nullptr;
  bar_handler* handler = nullptr;
  // The search runs to the end, so if two entries match, the one added last supplies the handler.
  for (const bar& b : bars)
    if (b.physical == uint64_t(address.QuadPart) && length <= b.length) handler = b.handler;
  if (!handler) return nullptr;
  const size_t size = (length + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1);
  // With no access rights, a direct read or write through the pointer traps into window_fault. The
  // register routines use the address only to work out an offset and do not touch the memory.
  void* va = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  for (window& w : live_windows) {
    if (w.base.load()) continue;
    w.handler.store(handler);
    w.length.store(ULONG(length));
    w.end.store(uintptr_t(va) + length);
    // Stored last, with release order: from this moment lock-free readers treat the slot as live
    // and rely on the fields above.
    w.base.store(uintptr_t(va), std::memory_order_release);
    ++counters.mappings;
    return va;
  }
  violation("more than eight register windows mapped");
  return nullptr;
}

void MmUnmapIoSpace(PVOID address, SIZE_T length) {
  require_irql_at_most(DISPATCH_LEVEL, "MmUnmapIoSpace");
  std::lock_guard<std::mutex> hold(bus_lock);
  for (window& w : live_windows)
    if (w.base.load() == uintptr_t(address)) {
      if (w.length.load() != length) violation("MmUnmapIoSpace with another length than mapped");
      // The range is put on the retired list before the slot is cleared, so a stale address is
      // still recognised as a former window. The memory stays reserved for the same reason.
      retired.push_back({w.base.load(), w.end.load()});
      w.base.store(0);
      --counters.mappings;
      return;
    }
  violation("MmUnmapIoSpace of a range that is not mapped");
}

namespace {
// Turns a register address into a handler and an offset. The offset is written only when a live
// window is found, so callers must not use it after a null result. An unaligned offset is reported
// but still passed on.
bar_handler* register_target(volatile ULONG* address, ULONG* offset, const char* what) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (window* w = live_window_of(a)) {
    *offset = ULONG(a - w->base.load());
    if (*offset & 3) violation("%s at unaligned window offset 0x%lx", what, *offset);
    return w->handler.load();
  }
  if (in_retired(a))
    violation("%s after the window was unmapped", what);
  else
    violation("%s outside every register window", what);
  return nullptr;
}
}  // namespace

ULONG READ_REGISTER_ULONG(volatile ULONG* address) {
  ULONG offset;
  bar_handler* h = register_target(address, &offset, "register read");
  if (!h) return 0xFFFFFFFF;
  // Charged before the check for a pulled card, so a read that nobody answers takes the same time
  // as any other.
  charge_register_read();
  // Nothing answers on the bus for a card that is gone.
  if (pulled.load()) return 0xFFFFFFFF;
  return h->read(offset);
}

void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value) {
  ULONG offset;
  bar_handler* h = register_target(address, &offset, "register write");
  if (h && !pulled.load()) h->write(offset, value);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY) {
  require_irql_at_most(DISPATCH_LEVEL, "MmGetSystemAddressForMdlSafe");
  if (behaviour.fail_mdl_mapping) return nullptr;
  // The simulated driver shares one address space with its caller, so the MDL's own address serves
  // as the system address and there is no mapping to undo.
  return MmGetMdlVirtualAddress(mdl);
}

PPHYSICAL_MEMORY_RANGE MmGetPhysicalMemoryRanges() {
  require_irql(PASSIVE_LEVEL, "MmGetPhysicalMemoryRanges");
  // Up to three ranges and a zeroed last entry that marks the end. The caller owns the block and
  // frees it with ExFreePool.
  auto* r = static_cast<PPHYSICAL_MEMORY_RANGE>(system_allocate(4 * sizeof(PHYSICAL_MEMORY_RANGE)));
  memset(r, 0, 4 * sizeof(PHYSICAL_MEMORY_RANGE));
  r[0].BaseAddress.QuadPart = 0x1000;
  r[0].NumberOfBytes.QuadPart = 0x9E000;
  r[1].BaseAddress.QuadPart = 0x100000;
  // This range ends at 3 GiB: 0x100000 + 0xBFF00000 = 0xC0000000. The optional range above 4 GiB
  // adds 13 GiB.
  r[1].NumberOfBytes.QuadPart = 0xBFF00000ll;
  if (behaviour.memory_above_4g) {
    r[2].BaseAddress.QuadPart = 0x100000000ll;
    r[2].NumberOfBytes.QuadPart = 0x340000000ll;
  }
  return r;
}

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT pdo, PDEVICE_DESCRIPTION d, PULONG map_registers) {
  require_irql(PASSIVE_LEVEL, "IoGetDmaAdapter");
  machine* m = current_machine();
  if (!m || pdo != m->pdo) violation("IoGetDmaAdapter on a device that is not the physical device object");
  if (!d->Master || !d->ScatterGather || d->InterfaceType != PCIBus)
    violation("IoGetDmaAdapter for a device that is not a PCI scatter/gather bus master");
  if (d->Dma32BitAddresses == d->Dma64BitAddresses)
    violation("IoGetDmaAdapter asks for both or neither of 32- and 64-bit addresses");
  if (behaviour.no_adapter) return nullptr;
  auto* a = new adapter{};
  a->header.Version = 1;
  a->header.Size = sizeof(DMA_ADAPTER);
  a->header.DmaOperations = &a->operations;
  a->operations.Size = sizeof(DMA_OPERATIONS);
  a->operations.PutDmaAdapter = put_adapter;
  a->operations.AllocateCommonBuffer = allocate_common_buffer;
  a->operations.FreeCommonBuffer = free_common_buffer;
  a->operations.GetScatterGatherList = get_scatter_gather_list;
  a->operations.PutScatterGatherList = put_scatter_gather_list;
  a->wide = d->Dma64BitAddresses;
  // Addresses above 4 GiB are used only for a device that asked for 64-bit addressing; a 32-bit
  // one keeps getting low addresses.
  a->high = a->wide && behaviour.memory_above_4g;
  a->map_registers = a->wide ? behaviour.map_registers_64 : behaviour.map_registers_32;
  *map_registers = a->map_registers;
  ++counters.adapters;
  return &a->header;
}

NTSTATUS IoConnectInterruptEx(PIO_CONNECT_INTERRUPT_PARAMETERS p) {
  require_irql(PASSIVE_LEVEL, "IoConnectInterruptEx");
  if (p->Version != CONNECT_FULLY_SPECIFIED) {
    violation("IoConnectInterruptEx of version %lu", p->Version);
    return STATUS_INVALID_PARAMETER;
  }
  const auto& f = p->FullySpecified;
  machine* m = current_machine();
  if (!m || f.PhysicalDeviceObject != m->pdo) violation("interrupt connected for another device");
  if (f.SynchronizeIrql < f.Irql) violation("synchronize IRQL below the interrupt's IRQL");
  // Returned after the parameters are checked, so a driver's mistakes are reported even in a test
  // of the failure path.
  if (behaviour.interrupt_failure != STATUS_SUCCESS) return behaviour.interrupt_failure;
  auto* i = new _KINTERRUPT{};
  i->routine = f.ServiceRoutine;
  i->context = f.ServiceContext;
  i->irql = f.Irql;
  i->synchronize_irql = f.SynchronizeIrql;
  i->vector = f.Vector;
  *f.InterruptObject = i;
  {
    std::lock_guard<std::mutex> hold(line_lock);
    connected.insert(i);
  }
  // Started last: if the line is already asserted, the service routine can run at once, and by
  // then the driver has its pointer and the interrupt counts as connected.
  i->thread = std::thread(interrupt_thread, i);
  ++counters.interrupts;
  return STATUS_SUCCESS;
}

void IoDisconnectInterruptEx(PIO_DISCONNECT_INTERRUPT_PARAMETERS p) {
  require_irql(PASSIVE_LEVEL, "IoDisconnectInterruptEx");
  PKINTERRUPT i = p->ConnectionContext.InterruptObject;
  if (!interrupt_connected(i)) {
    violation("IoDisconnectInterruptEx of an interrupt that is not connected");
    return;
  }
  {
    // The flag makes the thread leave its loop, while removal from the set makes later uses of the
    // pointer detectable.
    std::lock_guard<std::mutex> hold(line_lock);
    i->connected = false;
    connected.erase(i);
    line_changed.notify_all();
  }
  // Waits for a service routine that is still running, so once this function returns the driver
  // may free the routine's context.
  i->thread.join();
  delete i;
  --counters.interrupts;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT i) {
  const KIRQL old = self().irql;
  if (!interrupt_connected(i)) {
    // The object is freed at disconnection: a bug check on a real machine.
    violation("KeAcquireInterruptSpinLock of an interrupt that is not connected");
    return old;
  }
  if (old > i->synchronize_irql) violation("KeAcquireInterruptSpinLock above the interrupt's IRQL");
  // The IRQL goes up before the lock is taken and comes down after it is released, as with other
  // kernel spin locks.
  self().irql = i->synchronize_irql;
  acquire_raw_spin(&i->lock);
  return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT i, KIRQL old) {
  if (!interrupt_connected(i)) {
    violation("KeReleaseInterruptSpinLock of an interrupt that is not connected");
    // The caller's IRQL is restored even on this path, so one mistake does not make later IRQL
    // checks fail as well.
    self().irql = old;
    return;
  }
  release_raw_spin(&i->lock);
  self().irql = old;
}

void sim::detail::reset_dma() {
  {
    // Live and retired windows are left in place, so an access to a window of an earlier test is
    // still recognised.
    std::lock_guard<std::mutex> hold(bus_lock);
    bars.clear();
    map_calls = 0;
  }
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    built.clear();
    common_buffers_made = 0;
    if (!waiting_lists.empty()) violation("%zu scatter/gather lists still wait for map registers", waiting_lists.size());
    waiting_lists.clear();
    registers_in_use = 0;
  }
  pulled.store(false);
  {
    std::lock_guard<std::mutex> hold(line_lock);
    lines.clear();
  }
  // A default-constructed copy supplies the initial settings. The fields are copied one by one
  // because atomics cannot be assigned as a whole.
  const dma_behaviour fresh;
  behaviour.no_adapter = fresh.no_adapter.load();
  behaviour.map_registers_32 = fresh.map_registers_32.load();
  behaviour.map_registers_64 = fresh.map_registers_64.load();
  behaviour.memory_above_4g = fresh.memory_above_4g.load();
  behaviour.common_buffers_before_failure = fresh.common_buffers_before_failure.load();
  behaviour.list_failure = fresh.list_failure.load();
  behaviour.elements_per_page = fresh.elements_per_page.load();
  behaviour.empty_lists = fresh.empty_lists.load();
  behaviour.deferred_lists = fresh.deferred_lists.load();
  behaviour.fail_mdl_mapping = fresh.fail_mdl_mapping.load();
  behaviour.window_mapping_failure = fresh.window_mapping_failure.load();
  behaviour.interrupt_failure = fresh.interrupt_failure.load();
  behaviour.map_register_pool = fresh.map_register_pool.load();
}
