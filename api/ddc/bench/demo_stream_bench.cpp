// The demo DDC1 stream unpaced: wideband samples per second generated (noise plus carriers)
// and delivered to the client, per range, alone and with DDC2 consumers that take every
// block (the in-place conversion to float and the hand-off included). The figures are the
// DDC1 side's share of a core; the real-time factor is the rate over the range's rate.
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "device/IHalvexDevice.h"
#include "ddc/ddc.h"
#include "device/device_interface.h"
#include "device/library.h"
#include "device/platform.h"
#include "dsp/cpu_features.h"
#include "fixture_ddc2.h"
#include "unpaced_clock.h"

namespace {

// Only the wideband count matters here: deliver() calls the client once per block with the block's
// sample count, and the other streams are dropped.
class counting_callback final : public IHalvexDeviceCallback {
 public:
  // Atomic because run() reads it while the stream is still adding to it.
  std::atomic<uint64_t> samples{0};
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t n, uint32_t) override {
    samples += n;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

// Finds the channel object behind a handle. Handles are reused from run to run, so run() clears
// the map before it creates channels.
std::map<uint32_t, fixture_ddc2*> channels;
// Stands in for make_ddc2, so halvex_ddc1::create_ddc2 calls it for each channel; a null result
// goes back with the maker's error and is not listed.
halvex_ddc2* make_counted(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  auto* c = static_cast<fixture_ddc2*>(make_fixture_ddc2(parent, handle, error));
  if (c) {
    c->keep_heads = false;
    channels[handle] = c;
  }
  return c;
}

double seconds_now() {
  LARGE_INTEGER v, f;
  QueryPerformanceCounter(&v);
  QueryPerformanceFrequency(&f);
  return double(v.QuadPart) / double(f.QuadPart);
}

struct figures {
  double delivered;  // samples/s to the client
  double handed;     // samples/s taken by each consumer
};

// Measures one fresh device over a window that opens only once every stream has been started; the
// counts are differences, so blocks from the start-up phase do not enter the rates.
figures run(uint32_t type, uint32_t block, int consumers, double seconds) {
  auto* device = new halvex_device_interface;
  counting_callback callback;
  device->SetCallback(&callback);
  device->Open(nullptr);
  device->SetPower(TRUE);
  uint32_t ddc1 = 0;
  device->CreateDDC1(type, &ddc1);
  channels.clear();
  std::vector<uint32_t> children;
  for (int i = 0; i < consumers; ++i) {
    uint32_t h = 0;
    device->CreateDDC2(ddc1, &h);
    children.push_back(h);
  }
  device->StartDDC(ddc1, block);
  for (uint32_t h : children) device->StartDDC(h, 256);
  const uint64_t start_samples = callback.samples;
  // The first channel stands for all of them. With no consumers children is empty, so it must not
  // be indexed.
  uint64_t start_taken = consumers ? channels[children[0]]->samples.load() : 0;
  const double t0 = seconds_now();
  Sleep(DWORD(seconds * 1000));
  // The rates divide by the measured time, since Sleep can last longer than asked.
  const double t1 = seconds_now();
  const uint64_t samples = callback.samples - start_samples;
  const uint64_t taken = consumers ? channels[children[0]]->samples.load() - start_taken : 0;
  device->StopDDC(ddc1);
  device->Release();
  return {double(samples) / (t1 - t0), double(taken) / (t1 - t0)};
}

}  // namespace

int main() {
  halvex_library_attach(GetModuleHandleW(nullptr));
  unpaced_clock clock;
  set_pacing_clock(&clock);
  // Must be set before the first run, as channels are made through this pointer.
  make_ddc2 = make_counted;
  struct range {
    const char* name;
    uint32_t type, rate, block;
  };
  // Both block sizes are multiples of 1024 (64 and 256 times), so the rounding in
  // halvex_ddc1::start leaves them unchanged.
  const range ranges[] = {{"AM", 0, 2000000, 65536}, {"FM", 1, 25000000, 262144}};
  printf("demo DDC1 stream, unpaced, best of 3 runs of 2 s (cpu_features 0x%02X)\n", unsigned(cpu_features));
  for (const range& r : ranges) {
    for (int consumers : {0, 1, 4}) {
      figures best{0, 0};
      for (int i = 0; i < 3; ++i) {
        figures f = run(r.type, r.block, consumers, 2.0);
        // Keeps the whole result of the fastest run, so both figures come from the same run.
        if (f.delivered > best.delivered) best = f;
      }
      // At 250 Msamples/s delivered, for example, FM shows 10.0x real time and 4.00 ns/sample.
      printf("%s  %d DDC2 consumer(s), block %6u: %8.1f Msamples/s delivered (%5.1fx real time, "
             "%.2f ns/sample)",
             r.name, consumers, r.block, best.delivered / 1e6, best.delivered / r.rate,
             1e9 / best.delivered);
      if (consumers) printf(", %.1f Msamples/s handed to each", best.handed / 1e6);
      printf("\n");
    }
  }
  halvex_library_detach();
  return 0;
}
