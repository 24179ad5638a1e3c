// The simulated kernel as the tests drive it: the virtual clock, the record of rule
// violations (waits at dispatch level, leaked objects, registers touched after unmapping),
// live-object counts, the bus the card model plugs into, the DMA adapter's behaviour, a
// plug-and-play and power manager for one card, and the I/O manager's handle calls.
#pragma once
#include "sim_wdm.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// ---- rule violations ---------------------------------------------------------------------
// Anything a real kernel would bug-check on, or a leak: recorded, and the fixture fails
// the test on any.
void violation(const char* format, ...);
std::vector<std::string> violations();
void clear_violations();

// ---- virtual clock, in units of 100 ns --------------------------------------------------
// Stalls and delays move it forward; timed waits end when it passes their deadline; each
// register read costs a microsecond, as a read across the bus does.
inline constexpr int64_t us = 10;
inline constexpr int64_t ms = 10000;
inline constexpr int64_t seconds = 10000000;
int64_t now();
void advance(int64_t units);
// Threads in a wait with a time limit, and moving the clock to the earliest limit.
int timed_waiters();
// Timed waits begun so far (a thread back in its poll wait has begun another).
long timed_waits_started();
bool advance_to_next_deadline();

// ---- live objects -------------------------------------------------------------------------
struct counts {
  long pool = 0;
  long mdls = 0;
  long sg_lists = 0;
  long common_buffers = 0;
  long irps = 0;
  long devices = 0;
  long resources = 0;
  long mappings = 0;
  long interrupts = 0;
  long adapters = 0;
  long threads = 0;
  long kernel_handles = 0;
  long strings = 0;
  long file_objects = 0;
  long work_items = 0;
};
counts live();
std::string describe(const counts& c);
std::set<ULONG> pool_tags();
std::set<POOL_TYPE> pool_types();
// DPCs run so far.
long dpcs_run();
// Priority given to each system thread the driver created, in creation order.
std::vector<KPRIORITY> thread_priorities();
// While held, the next DPC is taken off the queue (as a processor takes it, so it can no
// longer be removed) and waits there until released: a test orders it against other work.
void hold_dpcs(bool hold);
// A DPC waits at the hold.
bool dpc_held();
// Processors that run DPCs (1 after a reset). With more, a DPC queued again while it runs
// runs again on another processor at the same time, as on a real machine.
void set_dpc_processors(int count);
// DPC routines running now (on any processor).
int dpcs_running();
// Threads waiting in KeFlushQueuedDpcs, and threads waiting to own a kernel mutex.
int dpc_flush_waiters();
int mutex_waiters(const KMUTEX* mutex);
// Threads blocked in a wait for the dispatcher object (event, mutex, thread).
int waiters(const void* object);
// While held, system threads that end stay at their end, not yet signalled.
void hold_thread_exits(bool hold);

// ---- the bus ------------------------------------------------------------------------------
class bar_handler {
 public:
  virtual ULONG read(ULONG offset) = 0;
  virtual void write(ULONG offset, ULONG value) = 0;

 protected:
  ~bar_handler() = default;
};
void add_bar(uint64_t physical, ULONG length, bar_handler* handler);
void set_interrupt_line(ULONG vector, bool asserted);
// A card pulled from its slot: reads of its windows return all ones, writes go nowhere and
// its bus-master accesses end; its interrupt line is shared and can still fire.
void pull_card(bool pulled);
bool card_pulled();
// Service-routine calls that claimed the interrupt and that refused it.
long interrupts_claimed();
long interrupts_refused();
// The card's bus-master accesses to host memory; false (and a violation) for an address
// that no live common buffer or scatter/gather list maps.
bool dma_read(uint64_t physical, void* out, size_t length);
bool dma_write(uint64_t physical, const void* data, size_t length);

// ---- DMA adapter and memory -----------------------------------------------------------------
// Each may change while the driver runs (a test varies the machine under it).
struct dma_behaviour {
  std::atomic<bool> no_adapter{false};
  std::atomic<ULONG> map_registers_32{4096};
  std::atomic<ULONG> map_registers_64{4096};
  std::atomic<bool> memory_above_4g{false};
  std::atomic<int> common_buffers_before_failure{-1};  // -1: never fails
  std::atomic<NTSTATUS> list_failure{STATUS_SUCCESS};  // returned by GetScatterGatherList
  std::atomic<ULONG> elements_per_page{1};             // pieces per page of a list
  std::atomic<bool> empty_lists{false};
  std::atomic<bool> deferred_lists{false};             // lists built later on another thread
  std::atomic<bool> fail_mdl_mapping{false};
  std::atomic<int> window_mapping_failure{-1};         // index of the MmMapIoSpace call that fails
  std::atomic<NTSTATUS> interrupt_failure{STATUS_SUCCESS};
  // Map registers shared by every adapter of the machine (-1: as many as asked). A list
  // that finds too few free waits until lists put back make room, and reaches the driver
  // from another processor. Set it before the lists are asked for.
  std::atomic<long> map_register_pool{-1};
};
// Lists waiting for map registers.
int lists_deferred();
dma_behaviour& dma();
// Map registers of the shared pool taken by another device of the machine, and given back
// (which lets the waiting lists that then fit go on).
void take_map_registers(long count);
void give_map_registers(long count);
// Elements of the scatter/gather lists handed out so far, in order (for descriptor checks).
std::vector<std::vector<SCATTER_GATHER_ELEMENT>> lists_built();

// ---- plug and play and power for one card -----------------------------------------------
using driver_entry_fn = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

class machine {
 public:
  machine();
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // Before add_device.
  GUID bus_type;
  NTSTATUS bus_property_status = STATUS_SUCCESS;
  NTSTATUS attach_failure = STATUS_SUCCESS;       // IoAttachDeviceToDeviceStack returns null
  NTSTATUS interface_failure = STATUS_SUCCESS;    // IoRegisterDeviceInterface
  std::wstring instance = L"PCI#VEN_1D5F&DEV_0107&SUBSYS_00011D5F&REV_01#4&2a5c&0&00E0";
  // Before a start: the translated resources (null list when absent).
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
  bool no_resource_list = false;
  bool bus_pends = false;  // the bus driver completes forwarded requests on another thread
  // The bus driver completes power requests, and pended plug-and-play requests, at
  // dispatch level, as a real one may.

  NTSTATUS load(driver_entry_fn entry);
  NTSTATUS add_device();
  NTSTATUS pnp(UCHAR minor);
  NTSTATUS set_system_power(SYSTEM_POWER_STATE state);
  PDEVICE_OBJECT fdo() const;
  void* extension() const;
  DEVICE_POWER_STATE reported_power() const;
  bool removed() const;
  // A query-remove succeeded and no cancel or removal followed: creates fail.
  bool remove_pending() const { return remove_pending_; }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;

 private:
  std::atomic<bool> remove_pending_{false};
};

// ---- the I/O manager's side of a handle -----------------------------------------------------
// Interface paths in their Win32 form, for the interfaces that are registered and enabled.
std::vector<std::string> enabled_interfaces();
// CREATE on the device behind the path.
NTSTATUS open(const char* path, HANDLE* handle);
// A device-control request by the three buffer methods. With an overlapped record the
// result of a pending request lands in it (Internal, InternalHigh, the event) on completion.
// *pended tells whether the driver returned STATUS_PENDING.
// *information gets the request's information when it completed inside the call.
NTSTATUS device_control(HANDLE handle, ULONG code, const void* input, ULONG input_length,
                        void* output, ULONG output_length, OVERLAPPED* overlapped, bool* pended,
                        ULONG_PTR* information = nullptr);
// Cancels the requests the calling thread issued on the handle.
void cancel(HANDLE handle);
// The calling thread's exit (rundown): cancels every request it issued on any handle and
// waits (real time, at most `milliseconds`) until they completed; false when some did not.
bool end_thread_requests(int milliseconds);
// Runs on the issuing thread after a device-control request is made and before it is
// dispatched, so a test can order a close between the two (null: none).
void before_dispatch(std::function<void(ULONG code)> hook);
// CLEANUP now; CLOSE once no request of the handle is outstanding.
void close(HANDLE handle);
// True once the handle's CLOSE has been handled by the driver (a new open no longer meets
// the old handle).
bool closed(HANDLE handle);
int outstanding(HANDLE handle);
// Device-control requests completed so far with the code and status.
long completed(ULONG code, NTSTATUS status);

// ---- test life --------------------------------------------------------------------------
// Forgets the bus, the interfaces and the DMA behaviour; the counts must be zero by then.
void reset();
// Runs f on the simulated kernel's worker thread at passive level and waits for it.
void run_passive(const std::function<void()>& f);
// Starts the simulated kernel's own threads (its DPC processors, up to 4, and the worker),
// which then run as long as the process, as a kernel's do; each starts on first use
// otherwise.
void start_system_threads();

}  // namespace sim
