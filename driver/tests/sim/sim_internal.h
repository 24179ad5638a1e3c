// What the parts of the simulated kernel share: the per-thread state (IRQL, critical
// regions, spin locks held), the dispatcher lock, the live counts and the worker thread.
#pragma once
#include "sim_kernel.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sim::detail {

struct system_thread;

struct thread_state {
  KIRQL irql = PASSIVE_LEVEL;
  int critical_region = 0;
  int spin_locks = 0;
  int mutexes = 0;
  system_thread* thread = nullptr;  // set on threads made by PsCreateSystemThread
};
thread_state& self();

// Guards every dispatcher object and executive resource; `changed` is signalled whenever
// one of them, or the clock, changes.
extern std::mutex& dispatcher;
extern std::condition_variable& changed;

struct live_counts {
  std::atomic<long> pool{0}, mdls{0}, sg_lists{0}, common_buffers{0}, irps{0}, devices{0},
      resources{0}, mappings{0}, interrupts{0}, adapters{0}, threads{0}, kernel_handles{0},
      strings{0}, file_objects{0}, work_items{0};
};
extern live_counts counters;

// A job for the simulated kernel's worker thread (passive level).
void post(std::function<void()> job);
// The time a register read takes on the bus.
void charge_register_read();
// Waits until no DPC is queued or running.
void flush_dpcs();
// Whether a queued DPC lies inside the memory range.
bool dpc_queued_within(const void* begin, size_t size);
// Pool that the system allocates for the driver (freed by the driver with ExFreePool).
PVOID system_allocate(SIZE_T size);
// The machine whose card the driver sees (the last one made).
machine* current_machine();
// Checks the IRQL a routine may be called at.
void require_irql_at_most(KIRQL highest, const char* routine);
void require_irql(KIRQL level, const char* routine);

// Spin locks without the IRQL change (the interrupt's own, taken at device level).
void acquire_raw_spin(PKSPIN_LOCK lock);
void release_raw_spin(PKSPIN_LOCK lock);

void reset_io();
void reset_dma();
void check_io_at_reset();

}  // namespace sim::detail
