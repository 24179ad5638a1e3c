// A test receiver whose DDC1 streams are synthetic signals of the test's choosing, delivered
// as fast as the channels take them (no pacing): a DDC2 then processes a known signal, and
// what it delivers can be checked against what the signal implies.
#pragma once
#include <windows.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "ddc/ddc.h"
#include "ddc/ddc2.h"
#include "device/device.h"
#include "device/device_interface.h"

namespace test_source {

constexpr double pi = 3.14159265358979323846;

// Fills `samples` I/Q pairs (int32 for type 0, int16 for type 1) starting at stream index
// `first`.
using generator = std::function<void(void* block, uint32_t samples, uint64_t first)>;

class source_ddc1 final : public halvex_ddc1 {
 public:
  source_ddc1(halvex_device* device, uint32_t handle, uint32_t type, generator* g)
      : halvex_ddc1(device, handle, type), generate_(g) {}
  void run() override {
    report_thread_started(marker);
    uint64_t index = 0;
    while (is_running()) {
      io_block* block = free_queue.pop(stop_event);
      if (!block) continue;
      (*generate_)(block->data, samples_per_block, index);
      index += samples_per_block;
      produced.store(index);
      deliver(block, bits);
      // As a card's stream does when a read fails: the thread just ends.
      const uint64_t limit = fail_after.load();
      if (limit && index >= limit) return;
    }
  }
  uint32_t block_count() override { return 4; }
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> fail_after{0};  // samples after which the stream breaks off; 0 = never

 private:
  generator* generate_;
};

// A device without hardware: every setting succeeds, the level correction is 0 dB.
class source_device final : public halvex_device {
 public:
  explicit source_device(halvex_device_interface* owner) : halvex_device(owner) {}
  void get_spectrum_compensation(uint32_t, uint32_t, float* v, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i) v[i] = 0;
  }
  uint32_t get_device_state(uint32_t* s) override {
    *s = 0;
    return 0;
  }
  float get_level_correction(int32_t) override { return 0.0f; }
  bool is_connected() override { return true; }
  uint32_t apply_power() override { return 0; }
  uint32_t apply_external_reference() override { return 0; }
  uint32_t apply_built_in_test() override { return 0; }
  uint32_t apply_attenuator() override { return 0; }
  uint32_t apply_preamplifier() override { return 0; }
  uint32_t apply_adc_noise_blanker() override { return 0; }
  uint32_t apply_control_value() override { return 0; }
  uint32_t get_temperature(uint32_t* t) override {
    *t = 0;
    return 0;
  }
  uint32_t get_adc_level(int16_t* l) override {
    *l = 0;
    return 0;
  }
  halvex_ddc1* create_ddc1_object(uint32_t handle, uint32_t type) override {
    return new (std::nothrow) source_ddc1(this, handle, type, &generate);
  }
  generator generate;
};

// Records what the channel hands out, after a number of samples (or frames) to skip.
class recorder final : public IHalvexDeviceCallback {
 public:
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float* b, uint32_t n) override {
    raw_samples += n;
    std::lock_guard<std::mutex> g(lock);
    if (raw.size() < 2 * raw_want) raw.insert(raw.end(), b, b + 2 * size_t(n));
  }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t handle, const float* b, uint32_t n, float,
                             float) override {
    const int64_t only = only_handle.load();
    if (only >= 0 && handle != uint64_t(only)) return;
    std::lock_guard<std::mutex> g(lock);
    processed_seen += n;
    if (processed_seen > processed_skip && processed.size() < 2 * processed_want)
      processed.insert(processed.end(), b, b + 2 * size_t(n));
  }
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t stage, const float* b,
                     uint32_t frames) override {
    std::lock_guard<std::mutex> g(lock);
    if (stage != audio_stage) return;
    audio_seen += frames;
    if (audio_seen > audio_skip && audio.size() < 2 * audio_want)
      audio.insert(audio.end(), b, b + 2 * size_t(frames));
  }
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override {
    return 0;
  }

  // Starts a new processed record of `want` samples after skipping `skip`.
  void record_processed(uint64_t skip, uint64_t want) {
    std::lock_guard<std::mutex> g(lock);
    processed.clear();
    processed_seen = 0;
    processed_skip = skip;
    processed_want = want;
  }
  void record_audio(uint32_t stage, uint64_t skip, uint64_t want) {
    std::lock_guard<std::mutex> g(lock);
    audio.clear();
    audio_seen = 0;
    audio_stage = stage;
    audio_skip = skip;
    audio_want = want;
  }
  // Records the first `want` raw samples from now.
  void record_raw(uint64_t want) {
    std::lock_guard<std::mutex> g(lock);
    raw.clear();
    raw_want = want;
  }
  bool wait_raw(std::vector<float>& out, DWORD ms = 30000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (raw.size() >= 2 * raw_want) {
          out.assign(raw.begin(), raw.begin() + 2 * raw_want);
          return true;
        }
      }
      Sleep(5);
    }
    return false;
  }
  // Waits (up to `ms`) until the records are complete; returns copies cut to length.
  bool wait_processed(std::vector<float>& out, DWORD ms = 30000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (processed.size() >= 2 * processed_want) {
          out.assign(processed.begin(), processed.begin() + 2 * processed_want);
          return true;
        }
      }
      Sleep(5);
    }
    return false;
  }
  bool wait_audio(std::vector<float>& out, DWORD ms = 30000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (audio.size() >= 2 * audio_want) {
          out.assign(audio.begin(), audio.begin() + 2 * audio_want);
          return true;
        }
      }
      Sleep(5);
    }
    return false;
  }

  std::atomic<uint64_t> raw_samples{0};
  std::atomic<int64_t> only_handle{-1};  // the channel whose processed stream is recorded; -1 any

 private:
  std::mutex lock;
  std::vector<float> raw;
  uint64_t raw_want = 0;
  std::vector<float> processed;
  uint64_t processed_seen = 0, processed_skip = 0, processed_want = 0;
  std::vector<float> audio;
  uint32_t audio_stage = 0;
  uint64_t audio_seen = 0, audio_skip = 0, audio_want = 0;
};

// One receiver with one DDC1 of `type` and one DDC2, driven directly.
struct bench_receiver {
  halvex_device_interface owner;
  source_device* device = nullptr;
  recorder rec;
  uint32_t ddc1_handle = 0, ddc2_handle = 0;

  explicit bench_receiver(uint32_t type, generator g) {
    owner.SetCallback(&rec);
    device = new source_device(&owner);
    device->generate = std::move(g);
    device->set_power(true);
    device->create_ddc1(type, &ddc1_handle);
    ddc1()->create_ddc2(&ddc2_handle);
  }
  ~bench_receiver() {
    device->close();
    owner.SetCallback(nullptr);
  }
  source_ddc1* ddc1() { return static_cast<source_ddc1*>(device->ddc1_by_handle[ddc1_handle]); }
  ddc2_channel* ddc2() { return static_cast<ddc2_channel*>(device->ddc2_by_handle[ddc2_handle]); }
  uint32_t start(uint32_t ddc1_block, uint32_t ddc2_block) {
    if (uint32_t e = ddc1()->start(ddc1_block)) return e;
    return ddc2()->start(ddc2_block);
  }
};

// Amplitude of the component at `hz` in an interleaved complex (or stereo channel `ch` with
// stride 2) record, by a DFT in double.
inline double complex_amplitude(const std::vector<float>& iq, double hz, double rate) {
  const size_t n = iq.size() / 2;
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double p = -2 * pi * hz * double(i) / rate;
    const double c = std::cos(p), s = std::sin(p);
    re += iq[2 * i] * c - iq[2 * i + 1] * s;
    im += iq[2 * i] * s + iq[2 * i + 1] * c;
  }
  return std::hypot(re, im) / double(n);
}

inline double real_amplitude(const std::vector<float>& stereo, int ch, double hz, double rate) {
  const size_t n = stereo.size() / 2;
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double p = 2 * pi * hz * double(i) / rate;
    re += stereo[2 * i + ch] * std::cos(p);
    im -= stereo[2 * i + ch] * std::sin(p);
  }
  return 2 * std::hypot(re, im) / double(n);
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace test_source
