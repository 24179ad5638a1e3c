/*
 * Mixes the clients' audio streams and keeps the card's DAC supplied with the result. Clients
 * write frames into a dac_stream, which collects them into full blocks; a single output thread
 * waits for the oldest driver block to complete, refills it with one block from each stream that
 * has one, and queues it again. The server's lock guards the list of streams and a stream's own
 * lock guards its queue. While mixing, the server's lock is taken before a stream's, so code
 * holding a stream's lock must not call into the server's list. A stream keeps a pointer to its
 * server and has to be destroyed first.
 */
#include "card/dac_server.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "dsp/vector_ops.h"

// ---- server ------------------------------------------------------------------------------

dac_server::dac_server() { InitializeCriticalSection(&lock_); }

dac_server::~dac_server() {
  stop_output();
  DeleteCriticalSection(&lock_);
}

uint32_t dac_server::open_output() {
  // Manual reset, so the stop request stays visible however often it is waited on.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event_) return GetLastError();
  output_blocks_ = new (std::nothrow) io_block[dac_output_block_count];
  bool ok = output_blocks_ != nullptr;
  // The first failure ends the loop, and the cleanup below then releases whatever was built, so
  // the caller gets everything or nothing.
  for (uint32_t i = 0; ok && i < dac_output_block_count; ++i) {
    io_block& b = output_blocks_[i];
    ok = b.resize(dac_block_bytes);
    if (ok) b.overlapped = new (std::nothrow) OVERLAPPED{};
    if (ok) ok = b.overlapped != nullptr;
    if (ok) b.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ok) ok = b.event != nullptr;
    // The same event sits in the OVERLAPPED, so the driver's completion wakes the output thread's
    // wait.
    if (ok) b.overlapped->hEvent = b.event;
  }
  if (!ok) {
    free_output_blocks();
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
    return ERROR_OUTOFMEMORY;
  }
  return 0;
}

void dac_server::free_output_blocks() {
  if (!output_blocks_) return;
  for (uint32_t i = 0; i < dac_output_block_count; ++i) output_blocks_[i].destroy();
  delete[] output_blocks_;
  output_blocks_ = nullptr;
}

void dac_server::close_output() {
  free_output_blocks();
  if (stop_event_) CloseHandle(stop_event_);
  stop_event_ = nullptr;
}

uint32_t dac_server::start() {
  // Nothing to do counts as success: no DAC available, or output already running.
  if (!is_available() || running_) return 0;
  if (abandoned_) return ERROR_BUSY;  // the last output thread still holds the blocks
  if (uint32_t error = open_output()) return error;
  HANDLE thread = nullptr;
  if (uint32_t error = launch_worker_thread(get_thread_marker(), &thread, [this] { output_thread(); })) {
    close_output();
    return error;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  thread_ = thread;
  running_ = true;
  return 0;
}

void dac_server::stop_output() {
  if (!running_) return;
  SetEvent(stop_event_);
  // If the thread does not end, its blocks and stop event are left allocated because it may still
  // use them, and abandoned_ makes later starts fail with ERROR_BUSY.
  if (!join_worker_threads(&thread_, 1, "the DAC output thread")) {
    abandoned_ = true;
    running_ = false;
    thread_ = nullptr;
    return;
  }
  CloseHandle(thread_);
  thread_ = nullptr;
  close_output();
  running_ = false;
}

void dac_server::output_thread() {
  // Marks the blocks the driver holds, so the final drain does not wait for one that was not
  // queued.
  bool queued[dac_output_block_count] = {};
  for (uint32_t i = 0; i < dac_output_block_count; ++i) {
    io_block& b = output_blocks_[i];
    // The first round is silence, which gives the streams time to fill while the driver already
    // has work.
    memset(b.data, 0, dac_block_bytes);
    if (uint32_t error = submit_block(&b)) {
      cancel_blocks();
      transfer_drain drain;
      // Only the blocks before the failed one were queued. A failure at i = 2 drains blocks 1 and
      // 0.
      for (uint32_t j = i; j-- > 0;)
        if (drain.ended(&output_blocks_[j])) complete_block(&output_blocks_[j]);
      // Reported after the drain, because start frees the blocks when the launch fails.
      report_thread_start_failure(get_thread_marker(), error);
      return;
    }
    queued[i] = true;
  }
  report_thread_started(get_thread_marker());

  // Written strictly in the order 0, 1, 2, 3, 0, ...: the oldest block completes first.
  for (uint32_t i = 0;; i = (i + 1) % dac_output_block_count) {
    io_block& b = output_blocks_[i];
    HANDLE waits[2] = {stop_event_, b.event};
    // When both events are set the lower index is returned, so a stop request wins over a
    // completed block. A failed wait leaves the loop too.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) break;
    complete_block(&b);
    // Cleared before the refill, so if the next submit fails the block is not drained a second
    // time.
    queued[i] = false;
    fill_block(&b);
    if (submit_block(&b)) break;  // a failed write ends the output silently
    queued[i] = true;
  }
  cancel_blocks();
  transfer_drain drain;
  for (uint32_t i = 0; i < dac_output_block_count; ++i)
    if (queued[i] && drain.ended(&output_blocks_[i])) complete_block(&output_blocks_[i]);
}

void dac_server::fill_block(io_block* block) {
  // Floats and 32-bit integers have the same size, so the block is mixed as floats and converted
  // in place.
  auto* frames = static_cast<float*>(block->data);
  memset(frames, 0, dac_block_bytes);
  // Held across the whole mix, so remove_stream cannot return while the output thread is still
  // using that stream.
  EnterCriticalSection(&lock_);
  for (dac_stream* stream : streams_) stream->mix_into(frames);
  LeaveCriticalSection(&lock_);
  // The sum of all channels is clipped once, then +1.0 becomes 2,147,483,647.
  vector_ops.clamp(frames, dac_block_frames, -1.0f, 1.0f);
  vector_ops.float_to_int32(static_cast<int32_t*>(block->data), frames, dac_block_frames,
                            2147483648.0f);
}

dac_stream* dac_server::create_stream() {
  auto* stream = new (std::nothrow) dac_stream(this);
  if (!stream) return nullptr;
  EnterCriticalSection(&lock_);
  bool listed = true;
  // Caught here so that the lock is released even when the list cannot grow.
  try {
    streams_.push_back(stream);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  LeaveCriticalSection(&lock_);
  if (!listed) {
    delete stream;  // its removal finds nothing
    return nullptr;
  }
  return stream;
}

void dac_server::remove_stream(dac_stream* stream) {
  EnterCriticalSection(&lock_);
  auto it = std::find(streams_.begin(), streams_.end(), stream);
  if (it != streams_.end()) streams_.erase(it);
  LeaveCriticalSection(&lock_);
}

size_t dac_server::stream_count() {
  EnterCriticalSection(&lock_);
  const size_t n = streams_.size();
  LeaveCriticalSection(&lock_);
  return n;
}

// ---- stream ------------------------------------------------------------------------------

dac_stream::dac_stream(dac_server* server) : server_(server) { InitializeCriticalSection(&lock_); }

dac_stream::~dac_stream() {
  // Closing first makes a mix that still finds the stream in the list skip it; the lock is deleted
  // once the stream is off the list.
  close();
  server_->remove_stream(this);
  DeleteCriticalSection(&lock_);
}

float* dac_stream::new_block() {
  auto* block = static_cast<float*>(_aligned_malloc(dac_block_bytes, 32));
  if (!block) return nullptr;
  blocks_.push_back(block);  // capacity reserved by open: no allocation, no throw
  return block;
}

void dac_stream::free_all() {
  // blocks_ lists every buffer, while free_, full_ and filling_ merely point into the same set, so
  // freeing through blocks_ releases each buffer once.
  for (float* b : blocks_) _aligned_free(b);
  blocks_.clear();
  free_.clear();
  full_.clear();
  full_head_ = full_count_ = 0;
  filling_ = nullptr;
  position_ = 0;
}

uint32_t dac_stream::open(uint32_t frames) {
  EnterCriticalSection(&lock_);
  if (open_) {
    LeaveCriticalSection(&lock_);
    return ERROR_BUSY;
  }
  // Blocks that hold two writes; the limit keeps about a second, or the two writes.
  uint64_t count = (2 * uint64_t(frames) + dac_block_frames - 1) / dac_block_frames;
  // The count is rounded up: with blocks of 1,000 frames, writes of 1,500 would need (3,000 + 999)
  // / 1,000 = 3 blocks.
  const uint64_t limit = count > dac_stream_block_limit ? count : dac_stream_block_limit;
  if (count < 2) count = 2;
  uint32_t result = 0;
  if (limit > UINT32_MAX / dac_block_bytes) {
    result = ERROR_OUTOFMEMORY;
  } else {
    try {
      // Room for the limit is reserved now, so write and mix_into can move blocks about without
      // the vectors allocating or throwing. full_ is a ring of that fixed size, and no more blocks
      // than that exist to fill it.
      blocks_.reserve(size_t(limit));
      free_.reserve(size_t(limit));
      full_.assign(size_t(limit), nullptr);
    } catch (const std::bad_alloc&) {
      result = ERROR_OUTOFMEMORY;
    }
  }
  for (uint64_t i = 0; !result && i < count; ++i) {
    float* b = new_block();
    if (!b) result = ERROR_OUTOFMEMORY;
    else free_.push_back(b);
  }
  if (result) {
    // A failed open leaves the stream closed and empty, so it can be tried again.
    free_all();
  } else {
    limit_ = uint32_t(limit);
    frames_per_write_ = frames;
    filling_ = nullptr;
    position_ = 0;
    open_ = true;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

void dac_stream::close() {
  EnterCriticalSection(&lock_);
  if (open_) {
    open_ = false;
    free_all();
  }
  LeaveCriticalSection(&lock_);
}

void dac_stream::write(const float* frames) {
  EnterCriticalSection(&lock_);
  if (open_) {
    // The caller's buffer must hold the number of stereo frames given to open. On a closed stream
    // the data is ignored.
    uint32_t remaining = frames_per_write_;
    while (remaining > 0) {
      // Sources are tried in order: a free block, a new one while under the limit, then the oldest
      // queued one. The middle branch is empty because its condition already assigns filling_.
      if (!filling_) {
        if (!free_.empty()) {
          filling_ = free_.back();
          free_.pop_back();
        } else if (blocks_.size() < limit_ && (filling_ = new_block())) {
        } else if (full_count_ > 0) {
          filling_ = full_[full_head_];  // the oldest queued audio is dropped
          full_head_ = (full_head_ + 1) % full_.size();
          --full_count_;
        } else {
          break;  // nothing to write into: the rest is dropped
        }
        position_ = 0;
      }
      // A write may end inside a block, which stays in filling_ for the next call and is not
      // played until full. With 1,000-frame blocks and position 900, a write of 250 frames splits
      // into 100 and 150.
      const uint32_t take = std::min(remaining, dac_block_frames - position_);
      memcpy(filling_ + 2 * position_, frames, size_t(take) * 2 * sizeof(float));
      frames += 2 * take;
      remaining -= take;
      position_ += take;
      if (position_ == dac_block_frames) {
        full_[(full_head_ + full_count_) % full_.size()] = filling_;
        ++full_count_;
        filling_ = nullptr;
      }
    }
  }
  LeaveCriticalSection(&lock_);
}

void dac_stream::mix_into(float* block) {
  EnterCriticalSection(&lock_);
  // Takes at most one block per call. A stream without a full block adds nothing and is silent for
  // that period.
  if (open_ && full_count_ > 0) {
    float* oldest = full_[full_head_];
    vector_ops.accumulate(block, oldest, dac_block_frames);
    full_head_ = (full_head_ + 1) % full_.size();
    --full_count_;
    // Returned after it has been added, still under the lock, so a writer cannot overwrite it
    // during the mix.
    free_.push_back(oldest);
  }
  LeaveCriticalSection(&lock_);
}

uint32_t dac_stream::block_total() {
  EnterCriticalSection(&lock_);
  // Counts the free, queued and partly filled blocks together.
  const uint32_t n = uint32_t(blocks_.size());
  LeaveCriticalSection(&lock_);
  return n;
}

uint32_t dac_stream::full_blocks() {
  EnterCriticalSection(&lock_);
  const uint32_t n = uint32_t(full_count_);
  LeaveCriticalSection(&lock_);
  return n;
}
