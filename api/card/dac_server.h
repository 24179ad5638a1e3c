// The card's audio output: while a card with a DAC is powered one output thread keeps four
// blocks queued at the driver and refills each as it completes with the mix of the channels
// that play on the DAC. Each such channel writes its final audio into a dac_stream, a queue
// of blocks waiting for the output thread.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "ddc/ddc.h"
#include "device/io_block.h"
#include "device/library.h"

class dac_server;

// One block: 512 stereo frames, float in the streams' queues, int32 on the way to the card.
inline constexpr uint32_t dac_block_frames = 512;
inline constexpr uint32_t dac_block_bytes = dac_block_frames * 2 * 4;
inline constexpr uint32_t dac_output_block_count = 4;
// Queued audio a stream keeps at most (about one second at 48,000 Hz), unless its own
// writes need more.
inline constexpr uint32_t dac_stream_block_limit = 94;

// A channel's queue of audio for the DAC. write runs on the channel's processing or playback
// thread, mix_into on the output thread; both under the stream's lock.
class dac_stream final : public channel_output_stream {
 public:
  explicit dac_stream(dac_server* server);
  // Closes, leaves the server's list, frees.
  ~dac_stream() override;
  dac_stream(const dac_stream&) = delete;
  dac_stream& operator=(const dac_stream&) = delete;

  // Blocks for two writes of `frames` (at least 2); 170 when open, 14 without memory.
  uint32_t open(uint32_t frames_per_write) override;
  void close();
  // Exactly frames-per-write stereo frames; when the queue is at its limit the oldest queued
  // audio is overwritten.
  void write(const float* frames) override;
  // Adds the oldest full block to `block` (512 frames) and frees it; nothing when none.
  void mix_into(float* block);

  // Observers for tests and diagnostics.
  uint32_t block_total();
  uint32_t full_blocks();
  uint32_t block_limit() const { return limit_; }

 private:
  float* new_block();
  void free_all();

  std::vector<float*> blocks_;      // every block, 4,096 bytes, 32-byte aligned
  std::vector<float*> free_;        // a stack: the most recently freed block on top
  std::vector<float*> full_;        // a ring of `limit_` slots, oldest at full_head_
  size_t full_head_ = 0;
  size_t full_count_ = 0;
  CRITICAL_SECTION lock_;
  dac_server* const server_;
  bool open_ = false;
  uint32_t frames_per_write_ = 0;
  float* filling_ = nullptr;
  uint32_t position_ = 0;  // frames in the block being filled
  uint32_t limit_ = 0;
};

// The channels' audio output of a card (channel_output of the channels' side).
class dac_server : public channel_output {
 public:
  dac_server();
  // Stops the output (with this class's own close_output) and frees the stream list. A card
  // stops the output in its own destructor first, while its transport still exists.
  virtual ~dac_server();
  dac_server(const dac_server&) = delete;
  dac_server& operator=(const dac_server&) = delete;

  virtual bool is_available() { return false; }
  // The stop event and the four output blocks (14 when they cannot be made).
  virtual uint32_t open_output();
  virtual void close_output();
  virtual uint32_t submit_block(io_block* block) { return ERROR_NOT_SUPPORTED; }
  virtual uint32_t complete_block(io_block* block) { return ERROR_NOT_SUPPORTED; }
  // Cancels the calling thread's transfers.
  virtual void cancel_blocks() {}
  virtual thread_marker* get_thread_marker() = 0;

  // Starts the output thread (nothing when there is no DAC or it runs already).
  uint32_t start();
  // Waits for the output thread at most the stop limit; one that overruns it keeps the
  // blocks, the streams and the server.
  void stop_output();
  bool output_running() const { return running_; }
  bool output_abandoned() const { return abandoned_; }

  // A closed stream attached to this server; null without memory.
  dac_stream* create_stream() override;
  void remove_stream(dac_stream* stream);
  size_t stream_count();

  // Silence, plus every attached stream's oldest full block, clipped to +-1.0 and
  // converted in place to int32 full scale.
  void fill_block(io_block* block);

 private:
  void output_thread();
  void free_output_blocks();

  io_block* output_blocks_ = nullptr;  // dac_output_block_count, made by open_output
  bool running_ = false;
  bool abandoned_ = false;
  HANDLE stop_event_ = nullptr;
  HANDLE thread_ = nullptr;
  CRITICAL_SECTION lock_;             // guards the stream list
  std::vector<dac_stream*> streams_;  // attach order
};

