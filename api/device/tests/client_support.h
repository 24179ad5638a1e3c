// What a separately built client does to reach HalvexAPI: load the DLL by name and bind its
// exports by name. Shared by the client-side tests.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HalvexAPI.h"

namespace client {

inline HMODULE library() {
  static HMODULE module = LoadLibraryA("HalvexAPI.dll");
  return module;
}

template <class F>
F bind(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library(), name)));
}

// An export bound by name with the type its declaration in HalvexAPI.h gives it.
#define HALVEX_EXPORT(name) (::client::bind<decltype(&::name)>(#name))

inline IHalvexDevice* new_device() {
  void* out = nullptr;
  if (!HALVEX_EXPORT(CreateInstance)(halvex_id_device, &out)) return nullptr;
  return static_cast<IHalvexDevice*>(out);
}

// Polls until pred() holds or the time runs out.
template <class P>
bool wait_for(P pred, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts the wideband blocks a device delivers; the rest of the slots are never called
// while no DDC2 runs.
class counting_callback : public IHalvexDeviceCallback {
 public:
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint64_t> samples{0};
  std::atomic<uint32_t> last_samples{0};
  std::atomic<uint32_t> last_bits{0};
  std::atomic<uint32_t> last_ddc{0xFFFFFFFF};
  std::atomic<IHalvexDevice*> last_sender{nullptr};

  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void*, uint32_t n,
                    uint32_t bits) override {
    last_sender = sender;
    last_ddc = ddc;
    last_samples = n;
    last_bits = bits;
    samples += n;
    ++blocks;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float,
                             float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

}  // namespace client
