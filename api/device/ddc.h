// DDC channels: the common start/stop machinery, the wideband DDC1 with its reference-
// counted hand-off to the narrowband DDC2 channels, and the demo's generated stream.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "device/io_block.h"
#include "device/library.h"

class halvex_device;
class halvex_ddc1;

// A channel of an open device, reached by its handle 0..25. Everything but the worker
// bodies and deliver runs under the device interface's main lock.
class halvex_ddc {
 public:
  // Rates, bandwidth and bits as the type table gives them to this kind of channel.
  halvex_ddc(halvex_device* device, uint32_t handle, uint32_t type, uint32_t sample_rate,
             uint32_t bandwidth, uint32_t bits);
  virtual ~halvex_ddc();
  halvex_ddc(const halvex_ddc&) = delete;
  halvex_ddc& operator=(const halvex_ddc&) = delete;

  // 87 for 0 samples, 170 running, 21 device off, 14 memory, or a worker's start code.
  virtual uint32_t start(uint32_t samples_per_block);
  virtual void stop();
  // The main worker body; further bodies are added by prepare.
  virtual void run() = 0;
  virtual uint32_t set_frequency(int32_t hz);
  // Builds the pool (block_count blocks of samples x 8 bytes) before any thread runs.
  virtual uint32_t prepare();
  virtual void release();
  virtual uint32_t block_count() = 0;
  virtual void deliver(io_block* block, uint32_t bits) = 0;

  bool valid() const { return free_queue.valid(); }
  bool is_running() const { return running.load(std::memory_order_acquire); }
  // Threads exist (running, or a stream that ended by itself and awaits its stop).
  bool started() const { return threads != nullptr; }

  thread_marker* const marker;
  block_queue free_queue;
  halvex_device* const device;
  const uint32_t handle;
  const uint32_t type;
  const uint32_t sample_rate;
  const uint32_t bandwidth;
  const uint32_t bits;
  std::atomic<int32_t> frequency{0};
  uint32_t samples_per_block = 0;
  HANDLE stop_event = nullptr;

 protected:
  std::atomic<bool> running{false};
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<worker_body> pending_bodies;
  io_block* pool = nullptr;
  uint32_t pool_count = 0;

 private:
  HANDLE* threads = nullptr;
  uint32_t thread_count = 0;
};

// The DDC2 channel as its parent DDC1 and the device see it. The channel's own work (mixer,
// chain, demodulator, audio) lives in the class that completes this one.
class halvex_ddc2 : public halvex_ddc {
 public:
  halvex_ddc2(halvex_ddc1* parent, uint32_t handle);
  // Leaves the parent's list and the device's tables. The completing class stops the
  // channel first; accept_block touches only this part, so it is safe until here.
  ~halvex_ddc2() override;

  // Called by the parent's stream thread for every wideband block: while running, takes a
  // reference and queues the block for the mixer.
  void accept_block(io_block* block);
  // The offset from the centre of the parent's stream: stored atomically, then retune.
  uint32_t set_frequency(int32_t hz) override;
  // After a change of the DDC1, DDC2 or demodulator frequency.
  virtual void retune() = 0;

  halvex_ddc1* const parent;

 protected:
  // Wideband blocks waiting for the mixer; sized at every start to the parent's pool.
  block_queue input_queue;
};

// Makes the channel object for CreateDDC2; null with *error set (14 without memory) when it
// cannot. A build without DDC2 channels answers 50.
using ddc2_factory = halvex_ddc2* (*)(halvex_ddc1* parent, uint32_t handle, uint32_t* error);
extern ddc2_factory make_ddc2;

class halvex_ddc1 : public halvex_ddc {
 public:
  halvex_ddc1(halvex_device* device, uint32_t handle, uint32_t type);
  // Stops, deletes every DDC2 child, clears the device's table entries.
  ~halvex_ddc1() override;

  // Rounds the block size up to 64 samples (1,024 above 4 MHz of bandwidth).
  uint32_t start(uint32_t samples_per_block) override;
  void stop() override;
  uint32_t set_frequency(int32_t hz) override;
  // Client callback first, then (with children) the in-place conversion to float and the
  // hand-off; the block returns to the pool when its last holder releases it.
  void deliver(io_block* block, uint32_t bits) override;

  // 50 at the type's DDC2 limit, 14 without handle or memory, or the factory's code.
  uint32_t create_ddc2(uint32_t* handle);
  uint32_t remove_ddc2(halvex_ddc2* child);
  size_t child_count() const { return children.size(); }
  // Read under the interface's main lock, which every change of the list also holds.
  const std::vector<halvex_ddc2*>& child_list() const { return children; }

 private:
  std::vector<halvex_ddc2*> children;  // creation order
};

// The demo device's wideband stream: noise plus three carriers near 1 MHz, paced by the
// performance counter.
class halvex_ddc1_demo final : public halvex_ddc1 {
 public:
  using halvex_ddc1::halvex_ddc1;
  void run() override;
  uint32_t block_count() override { return 4; }
};

// Samples due after `elapsed` counts of a counter running at `counter_frequency`, exact and
// without 64-bit overflow for any realistic run time (the whole seconds and the remainder
// are scaled apart).
int64_t samples_due(uint32_t rate, int64_t elapsed, int64_t counter_frequency);

// Block sizes: rounded up to a multiple of `multiple` (0 becomes the multiple); values
// whose rounding would leave 32 bits clamp to the largest multiple instead of wrapping.
uint32_t round_block_size(uint32_t samples, uint32_t multiple);
