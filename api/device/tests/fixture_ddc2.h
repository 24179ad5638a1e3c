// A stand-in DDC2 channel for the tests and the bench: it takes each wideband block its
// DDC1 hands it, keeps the first values of it (already converted to float), and releases
// it, or holds it while `hold` is set. It has no signal chain.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "ddc/ddc.h"

class fixture_ddc2 final : public halvex_ddc2 {
 public:
  using halvex_ddc2::halvex_ddc2;
  ~fixture_ddc2() override { stop(); }

  uint32_t start(uint32_t samples) override {
    if (!parent->is_running()) return ERROR_NOT_READY;
    return halvex_ddc::start(round_block_size(samples, 64));
  }
  uint32_t prepare() override {
    if (uint32_t error = halvex_ddc::prepare()) return error;
    if (!input_queue.resize(parent->block_count())) {
      halvex_ddc::release();
      return ERROR_OUTOFMEMORY;
    }
    return 0;
  }
  void release() override {
    input_queue.resize(0);
    halvex_ddc::release();
  }
  void run() override {
    report_thread_started(marker);
    while (is_running()) {
      io_block* block = input_queue.pop(stop_event);
      if (block) take(block);
    }
    while (io_block* block = input_queue.pop(stop_event)) block->release();
    release_held();
  }
  uint32_t block_count() override { return 8; }
  void deliver(io_block*, uint32_t) override {}
  void retune() override { ++retunes; }

  void release_held() {
    std::lock_guard<std::mutex> hold_lock(lock_);
    for (io_block* b : held) b->release();
    held.clear();
  }

  std::atomic<bool> hold{false};
  bool keep_heads = true;
  std::atomic<uint64_t> samples{0};  // wideband samples taken
  std::atomic<int> retunes{0};
  std::mutex lock_;
  std::vector<std::vector<float>> heads;
  std::vector<io_block*> held;

 private:
  void take(io_block* block) {
    std::lock_guard<std::mutex> hold_lock(lock_);
    const float* v = static_cast<const float*>(block->data);
    samples += parent->samples_per_block;
    if (keep_heads) heads.emplace_back(v, v + 16);
    if (hold)
      held.push_back(block);
    else
      block->release();
  }
};

inline halvex_ddc2* make_fixture_ddc2(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  auto* channel = new (std::nothrow) fixture_ddc2(parent, handle);
  if (!channel) *error = ERROR_OUTOFMEMORY;
  return channel;
}

