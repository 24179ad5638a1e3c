// The DDC channel room (api/ddc/): the DDC base with its start/stop machinery, the DDC type
// table, the DDC1 with the demo's generated stream, and the DDC2 channel with its threads,
// signal chain and audio chain. It uses the demodulator room, the primitives and the device
// room's foundation (launcher, transfer blocks, platform seams, client link, device_info);
// what a channel needs of its device it reaches through ddc_host and channel_output below,
// which the device and the card implement.
//
// DDC channels: the common start/stop machinery, the wideband DDC1 with its reference-
// counted hand-off to the narrowband DDC2 channels, and the demo's generated stream.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "device/client_link.h"
#include "device/io_block.h"
#include "device/library.h"

class halvex_ddc;
class halvex_ddc1;
class halvex_ddc2;

// One handle space for both kinds: 2 DDC1 + 8 DDC2 of type 0 + 16 DDC2 of type 1.
inline constexpr uint32_t ddc_handle_count = 26;

// A device's audio output that channels play on (the card's DAC): each channel writes its
// final audio into a stream of its own, which the output mixes.
class channel_output_stream {
 public:
  virtual ~channel_output_stream() = default;
  // Room for writes of `frames_per_write` stereo frames; 170 when open, 14 without memory.
  virtual uint32_t open(uint32_t frames_per_write) = 0;
  // Exactly frames-per-write stereo frames.
  virtual void write(const float* frames) = 0;
};

class channel_output {
 public:
  // A closed stream attached to the output; null without memory.
  virtual channel_output_stream* create_stream() = 0;

 protected:
  ~channel_output() = default;
};

// What the channels need of the device that owns them: its thread marker and client, its
// power, the tables of its channels by handle (which the channels keep as they come and
// go), its level correction and its audio output. The device (device/device.h) is one.
class ddc_host {
 public:
  explicit ddc_host(client_link* owner) : marker(owner->marker()), owner(owner) {}
  virtual ~ddc_host() = default;
  ddc_host(const ddc_host&) = delete;
  ddc_host& operator=(const ddc_host&) = delete;

  virtual float get_level_correction(int32_t frequency) = 0;
  virtual channel_output* get_dac_server() { return nullptr; }

  // On a DDC1 stream thread: one block to the client, under the callback lock.
  void notify_ddc1_stream(halvex_ddc1* ddc1, const void* buffer, uint32_t bits);
  // Lowest handle whose slot is empty; ddc_handle_count when none is.
  uint32_t lowest_free_handle() const;

  thread_marker* const marker;
  // Set once a stop gave up waiting for a channel thread: from then on nothing such a thread
  // may reach (its channel, the channel's parent and children, the device) is freed.
  bool keeps_abandoned_threads = false;
  halvex_ddc1* ddc1_by_type[2] = {};
  halvex_ddc* ddc_by_handle[ddc_handle_count] = {};
  halvex_ddc1* ddc1_by_handle[ddc_handle_count] = {};
  halvex_ddc2* ddc2_by_handle[ddc_handle_count] = {};
  client_link* const owner;
  bool powered = false;
};

// A channel of an open device, reached by its handle 0..25. Everything but the worker
// bodies and deliver runs under the device interface's main lock.
class halvex_ddc {
 public:
  // Rates, bandwidth and bits as the type table gives them to this kind of channel.
  halvex_ddc(ddc_host* device, uint32_t handle, uint32_t type, uint32_t sample_rate,
             uint32_t bandwidth, uint32_t bits);
  virtual ~halvex_ddc();
  halvex_ddc(const halvex_ddc&) = delete;
  halvex_ddc& operator=(const halvex_ddc&) = delete;

  // 87 for 0 samples, 170 running, 21 device off, 14 memory, or a worker's start code.
  virtual uint32_t start(uint32_t samples_per_block);
  // Waits for the threads at most the stop limit; threads that overrun it keep the
  // channel's pool, queues and stop event, and started() stays true.
  virtual void stop();
  // Everything the destructor stops, for a channel about to go (retire_ddc).
  virtual void stop_all() { stop(); }
  // Leaves the device's tables (and a DDC2 its parent's list) without being freed.
  virtual void detach() = 0;
  // The main worker body; further bodies are added by prepare.
  virtual void run() = 0;
  virtual uint32_t set_frequency(int32_t hz);
  // Builds the pool (block_count blocks of samples x 8 bytes) before any thread runs.
  virtual uint32_t prepare();
  // Position of one of this DDC's pool blocks in the pool; block_count() for any other.
  uint32_t block_index(const io_block* block) const {
    for (uint32_t i = 0; i < pool_count; ++i)
      if (block == pool + i) return i;
    return pool_count;
  }
  virtual void release();
  // Waits up to `limit_ms` for work on this DDC that runs on other DDCs' threads, once no
  // thread of its own runs; false (with the overrun traced, when limit_ms is not 0) when
  // some is still going. A stop frees nothing until this is true.
  virtual bool settle(DWORD /*limit_ms*/) { return true; }
  virtual uint32_t block_count() = 0;
  virtual void deliver(io_block* block, uint32_t bits) = 0;

  bool valid() const { return free_queue.valid(); }
  bool is_running() const { return running.load(std::memory_order_acquire); }
  // Threads exist (running, or a stream that ended by itself and awaits its stop).
  bool started() const { return threads != nullptr; }

  thread_marker* const marker;
  block_queue free_queue;
  ddc_host* const device;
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
  bool abandoned = false;  // a stop gave up on these threads: later stops only look again
};

// Stops a channel and deletes it; when its device keeps threads that overran a stop, only
// detaches it, so that no such thread meets freed memory.
void retire_ddc(halvex_ddc* channel);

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
  // The same hand-off in three steps, so that the parent can run its channels' front ends
  // over one span of the block while the span is in the cache: take_block (on the stream
  // thread) counts the block as in front of the channel when it returns true, and a stop
  // frees nothing until the count is back to 0 (settle); mix_span then runs for every span
  // in order, on the stream thread or the channel's front-end worker, and returns the
  // performance-counter ticks it took; hand_over (on the same thread) queues the block while
  // the channel runs, with the share of that thread's CPU time (100 ns units) that the
  // channel's spans took, and ends the count. The channel's blocks reach it in order.
  virtual bool take_block(io_block* block);
  virtual uint64_t mix_span(io_block*, uint64_t /*offset*/, uint64_t /*count*/) { return 0; }
  virtual void hand_over(io_block* block, uint64_t cpu);
  // True when hand_over wants its CPU share, which costs the front-end threads a look at
  // their CPU time per block.
  virtual bool counts_front_end_cpu() const { return false; }
  bool settle(DWORD limit_ms) override;
  // The offset from the centre of the parent's stream: stored atomically, then retune.
  uint32_t set_frequency(int32_t hz) override;
  // After a change of the DDC1, DDC2 or demodulator frequency.
  virtual void retune() = 0;
  void detach() override;

  halvex_ddc1* const parent;
  // The channel's place among its parent's channels for the front-end workers, lowest free
  // first; it picks the channel's worker for the channel's whole life.
  uint32_t front_end_slot = 0;

 protected:
  // Under the lock shared, while running: false for a block the channel cannot take.
  virtual bool takes(io_block*) { return true; }

  // Wideband blocks waiting for the mixer; sized at every start to the parent's pool.
  block_queue input_queue;

 private:
  std::atomic<uint32_t> in_front_{0};  // blocks taken and not yet handed over
};

// Makes the channel object for CreateDDC2; null with *error set (14 without memory) when it
// cannot. A build without DDC2 channels answers 50.
using ddc2_factory = halvex_ddc2* (*)(halvex_ddc1* parent, uint32_t handle, uint32_t* error);
extern ddc2_factory make_ddc2;

// The DDC1's front-end workers: every wideband block is cut into spans, and each worker runs
// the front ends of its channels over one span after the other, so a span is read from
// memory once per worker and then from the cache. A channel keeps its worker (by its slot),
// so its blocks pass in order; each worker has a queue of the blocks it is to run, and hands
// each block over to its channels itself, so the stream thread never waits for the front
// ends: one hand-off per worker and block.
class front_end_crew {
 public:
  front_end_crew() = default;
  front_end_crew(const front_end_crew&) = delete;
  front_end_crew& operator=(const front_end_crew&) = delete;
  ~front_end_crew() { release(); }

  // Queues and jobs of `workers` workers for the blocks of `pool`'s pool, whose channels
  // have slots below `slots`; 0, or the system's code (14 without memory).
  uint32_t prepare(uint32_t workers, halvex_ddc* pool, uint32_t slots);
  void release();
  uint32_t workers() const { return count_; }
  // Worker w's body: reports its start, then runs the blocks of its queue until the stop
  // event finds it empty. The stream thread queues none after the stop (see
  // halvex_ddc1::deliver).
  void work(uint32_t w, thread_marker* marker, HANDLE stop_event);
  // On the stream thread, for takers that took the block: queues it for the workers of
  // their slots, which run their front ends over the block's n samples and hand it over
  // to them. With no workers, runs and hands over all of them here.
  void run(io_block* block, uint64_t n, halvex_ddc2* const* takers, uint32_t count);

 private:
  struct job {
    uint64_t n = 0;
    uint32_t count = 0;
    halvex_ddc2* takers[ddc_handle_count] = {};
    uint32_t worker_of[ddc_handle_count] = {};
    std::atomic<uint32_t> workers_left{0};
  };
  // The takers of `j` that are worker w's (all of them for w = UINT32_MAX), span by span,
  // then their hand-over.
  static void run_share(io_block* block, const job& j, uint32_t w);

  block_queue* queues_ = nullptr;  // one per worker
  job* jobs_ = nullptr;            // one per pool block
  const halvex_ddc* pool_ = nullptr;
  uint32_t blocks_ = 0;
  uint32_t slots_ = 1;
  uint32_t count_ = 0;
  job serial_;  // the stream thread's own, without workers
};

// Workers a DDC1 of up to `channels` channels at `sample_rate` gets: one per
// `front_end_samples_per_worker` of wideband samples its channels' front ends take in a
// second (four FM channels; the AM range's eight stay on its stream thread), at
// most one per processor, and none on a machine with a single processor. Small shares keep
// each worker in real time on a machine that other work keeps busy, where every thread gets
// an equal slice; channel slots spread evenly over them, so none carries more than its
// share of the range however many run.
inline constexpr uint64_t front_end_samples_per_worker = 100000000;
uint32_t default_front_end_workers(uint32_t channels, uint32_t sample_rate);

class halvex_ddc1 : public halvex_ddc {
 public:
  halvex_ddc1(ddc_host* device, uint32_t handle, uint32_t type);
  // Stops, deletes every DDC2 child, clears the device's table entries.
  ~halvex_ddc1() override;

  // Rounds the block size up to 64 samples (1,024 above 4 MHz of bandwidth).
  uint32_t start(uint32_t samples_per_block) override;
  void stop() override;
  uint32_t set_frequency(int32_t hz) override;
  void stop_all() override;
  void detach() override;
  // The pool, then the front-end workers' events and bodies (after the stream's body).
  uint32_t prepare() override;
  void release() override;
  // Client callback first, then (with children) the in-place conversion to float and the
  // hand-off; the block returns to the pool when its last holder releases it.
  void deliver(io_block* block, uint32_t bits) override;

  // 50 at the type's DDC2 limit, 14 without handle or memory, or the factory's code.
  uint32_t create_ddc2(uint32_t* handle);
  uint32_t remove_ddc2(halvex_ddc2* child);
  size_t child_count() const { return children.size(); }
  // Read under the interface's main lock, which every change of the list also holds.
  const std::vector<halvex_ddc2*>& child_list() const { return children; }

  // Read at each start (set it only while stopped): the front-end workers the stream gets.
  uint32_t front_end_workers;

 private:
  std::vector<halvex_ddc2*> children;  // creation order
  front_end_crew crew;
  front_end_crew idle_crew;  // without workers: the stream thread's own, when not running
};

// The demo device's wideband stream: noise plus three carriers near 1 MHz, paced by the
// performance counter.
class halvex_ddc1_demo final : public halvex_ddc1 {
 public:
  using halvex_ddc1::halvex_ddc1;
  void run() override;
  uint32_t block_count() override { return 4; }
};

// The DDC1 runs its channels' front ends over a block in spans of at most this many samples
// (128 KiB of floats, which stay in the cache while every channel reads them); a multiple of
// 64, as every block size is.
inline constexpr uint64_t front_end_span_samples = 16384;
uint64_t front_end_span(uint64_t block);

// The calling thread's user + kernel time, 100 ns units.
uint64_t thread_cpu_time();

// Samples due after `elapsed` counts of a counter running at `counter_frequency`, exact and
// without 64-bit overflow for any realistic run time (the whole seconds and the remainder
// are scaled apart).
int64_t samples_due(uint32_t rate, int64_t elapsed, int64_t counter_frequency);

// Block sizes: rounded up to a multiple of `multiple` (0 becomes the multiple); values
// whose rounding would leave 32 bits clamp to the largest multiple instead of wrapping.
uint32_t round_block_size(uint32_t samples, uint32_t multiple);
