// The demo receiver at the program's full load as a separately built client drives it:
// HalvexAPI.dll loaded by name and run through its plain exports, both ranges with their 16
// FM and 8 AM channels, each with audio on, at the program's block sizes (50 ms of every
// stream, audio blocks of 2,432 frames). Paced by the clock as the program is, the demo
// drops a backlog of a second or more; so the rates it keeps on a busy machine say whether
// the library keeps real time there. Prints, after a settling time, each range's
// wideband rate and its channels' slowest audio rate as fractions of their nominal rates.
// scripts/load-run.sh runs it with the machine made busy.
//
//   demo_load_bench [seconds] [settle_seconds]
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "HalvexAPI.h"

namespace {

HMODULE library = nullptr;

template <class F>
F bind(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
#define EXPORT(name) (bind<decltype(&::name)>(#name))

double seconds_now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

constexpr uint32_t handle_count = 26;
constexpr double wideband_rates[2] = {2000000.0, 25000000.0};
constexpr double audio_rate = 48000.0;

struct counters {
  std::atomic<uint64_t> wideband[2] = {};
  std::atomic<uint64_t> audio[handle_count] = {};
  uint32_t type_of[handle_count] = {};
};
counters counted;

void HALVEXAPI_CALL on_ddc1(uint32_t ddc, const void*, uint32_t samples, uint32_t, void*) {
  if (ddc < handle_count) counted.wideband[counted.type_of[ddc]] += samples;
}
void HALVEXAPI_CALL on_audio(uint32_t ddc, uint32_t stage, const float*, uint32_t frames, void*) {
  if (stage == 0 && ddc < handle_count) counted.audio[ddc] += frames;
}

struct snapshot {
  double time;
  uint64_t wideband[2];
  uint64_t audio[handle_count];
};

snapshot take() {
  snapshot s;
  s.time = seconds_now();
  for (int t = 0; t < 2; ++t) s.wideband[t] = counted.wideband[t].load();
  for (uint32_t h = 0; h < handle_count; ++h) s.audio[h] = counted.audio[h].load();
  return s;
}

// (rate x 50 / 1000 + 63) cut down to a multiple of 64, as the program sizes its blocks.
uint32_t fifty_ms(uint32_t rate) { return (rate / 20 + 63) / 64 * 64; }

bool check(BOOL ok, const char* what) {
  if (!ok) printf("%s failed: %lu\n", what, GetLastError());
  return ok != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 30.0;
  const double settle = argc > 2 ? atof(argv[2]) : 5.0;
  library = LoadLibraryA("HalvexAPI.dll");
  if (!library) {
    printf("HalvexAPI.dll did not load: %lu\n", GetLastError());
    return 1;
  }
  const uint32_t device = EXPORT(OpenDevice)(nullptr);
  if (device == halvex_invalid_device_handle) {
    printf("OpenDevice failed: %lu\n", GetLastError());
    return 1;
  }
  const device_callbacks callbacks = {on_ddc1, nullptr, nullptr, on_audio, nullptr};
  bool ok = check(EXPORT(SetCallbacks)(device, &callbacks, nullptr), "SetCallbacks") &&
            check(EXPORT(SetPower)(device, TRUE), "SetPower");
  const uint32_t channels[2] = {8, 16};
  const uint32_t channel_rates[2] = {25000, 312500};
  uint32_t ddc1[2] = {};
  uint32_t ddc2[2][16] = {};
  for (uint32_t type = 0; ok && type < 2; ++type) {
    ok = check(EXPORT(CreateDDC1)(device, type, &ddc1[type]), "CreateDDC1");
    if (ok) counted.type_of[ddc1[type]] = type;
    for (uint32_t i = 0; ok && i < channels[type]; ++i) {
      ok = check(EXPORT(CreateDDC2)(device, ddc1[type], &ddc2[type][i]), "CreateDDC2") &&
           check(EXPORT(SetDDC2Frequency)(device, ddc2[type][i],
                                          type == 0 ? int32_t(-560000 + 160000 * i)
                                                    : int32_t(-8000000 + 1000000 * i)),
                 "SetDDC2Frequency");
    }
  }
  for (uint32_t type = 0; ok && type < 2; ++type) {
    ok = check(EXPORT(StartDDC)(device, ddc1[type], fifty_ms(uint32_t(wideband_rates[type]))), "StartDDC");
    for (uint32_t i = 0; ok && i < channels[type]; ++i)
      ok = check(EXPORT(StartDDC)(device, ddc2[type][i], fifty_ms(channel_rates[type])), "StartDDC") &&
           check(EXPORT(StartAudio)(device, ddc2[type][i], 2432), "StartAudio");
  }
  if (!ok) {
    EXPORT(CloseDevice)(device);
    return 1;
  }
  Sleep(DWORD(settle * 1000));
  const snapshot a = take();
  Sleep(DWORD(seconds * 1000));
  const snapshot b = take();
  for (uint32_t type = 0; type < 2; ++type) EXPORT(StopDDC)(device, ddc1[type]);
  EXPORT(CloseDevice)(device);

  const double wall = b.time - a.time;
  printf("measured %.1f s after %.1f s of settling\n", wall, settle);
  for (int type = 1; type >= 0; --type) {
    const double wide = double(b.wideband[type] - a.wideband[type]) / wall / wideband_rates[type];
    double slowest = 1e9, fastest = 0;
    for (uint32_t i = 0; i < channels[type]; ++i) {
      const uint32_t h = ddc2[type][i];
      const double r = double(b.audio[h] - a.audio[h]) / wall / audio_rate;
      if (r < slowest) slowest = r;
      if (r > fastest) fastest = r;
    }
    printf("%s range: wideband %.3f of its rate; audio of its %u channels %.3f to %.3f of 48 kHz\n",
           type ? "FM" : "AM", wide, channels[type], slowest, fastest);
  }
  return 0;
}
