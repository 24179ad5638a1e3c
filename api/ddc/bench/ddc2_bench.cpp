// The whole demo pipeline unpaced: the demo's wideband streams feed DDC2 channels with their
// audio on, as fast as the channels take them. Prints the real-time factor of each range
// (seconds of signal per second of wall time), the CPU time per second of signal of one
// channel (its front end on a front-end worker of the DDC1, its mixer and processing threads),
// and where that time goes, stage by stage.
// Each channel's CPU is divided by the signal that channel processed: a wideband stream
// starts before its range's channels, so its count includes blocks the late channels
// never saw.
//
// The block sizes are the application's: 50 ms per DDC1 and DDC2 block, audio blocks of
// 2,432 frames.
//
// A fourth argument sets the DDC1s' front-end workers (0: the front ends on the stream
// thread), in place of the library's count for this machine.
//
//   ddc2_bench [seconds] [fm_ddc1_block] [am_ddc1_block] [front_end_workers]
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ddc/ddc2.h"
#include "device/device.h"
#include "device/device_interface.h"
#include "device/library.h"
#include "device/platform.h"
#include "dsp/cpu_features.h"
#include "unpaced_clock.h"

namespace {

class counting_callback final : public IHalvexDeviceCallback {
 public:
  std::atomic<uint64_t> wide[2] = {};
  uint32_t handle_type[32] = {};
  void OnDDC1Stream(IHalvexDevice*, uint32_t ddc, const void*, uint32_t n, uint32_t) override {
    wide[handle_type[ddc]] += n;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

// CreateDDC2 through a factory that gives every channel its profile before it can start.
ddc2_profile* next_profile = nullptr;
uint32_t last_channel_rate = 0;
int front_end_workers = -1;  // the library's
uint32_t workers_of_type[2] = {};
halvex_ddc2* make_profiled_channel(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  // Before the DDC1 starts: the bench creates every channel first.
  if (front_end_workers >= 0) parent->front_end_workers = uint32_t(front_end_workers);
  workers_of_type[parent->type] = parent->front_end_workers;
  halvex_ddc2* c = make_ddc2_channel(parent, handle, error);
  if (c) {
    static_cast<ddc2_channel*>(c)->profile = next_profile;
    last_channel_rate = static_cast<ddc2_channel*>(c)->sample_rate;
  }
  return c;
}

double seconds_now() {
  LARGE_INTEGER v, f;
  QueryPerformanceCounter(&v);
  QueryPerformanceFrequency(&f);
  return double(v.QuadPart) / double(f.QuadPart);
}

double process_cpu() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto v = [](const FILETIME& f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime); };
  return (v(k) + v(u)) * 1e-7;
}

const char* const stage_names[ddc2_stage_count] = {
    "mixer shift",     "front end (mixer + decimation 0)", "decimation 1",     "decimation 2",
    "decimation 3",    "decimation 4",    "channel blocks",   "raw callback + lock",
    "shift 0",         "noise blanker",   "shift 1",          "channel filter",
    "level meter",     "notches (off)",   "shift 4",          "discriminator",
    "gain",            "processed callback", "demodulator + audio", "audio chain"};

struct range_load {
  uint32_t type;
  uint32_t channels;
  uint32_t ddc1_block, ddc2_block;
};

struct range_figures {
  double signal_seconds = 0;  // the wideband stream's
  double channel_cpu = 0;  // seconds, all channels of the range
  // Summed over the channels: CPU seconds per second of the signal the channel processed,
  // and stage seconds likewise.
  double cores = 0;
  double mixer_cores = 0;  // the mixer threads' share of cores
  double front_end_cores = 0;  // the channels' share of their front-end threads'
  double stage_cores[ddc2_stage_count] = {};
  uint32_t channels = 0;
};

// Runs the loads together for `seconds` of wall time.
void run(const char* title, const std::vector<range_load>& loads, double seconds) {
  static const double rates[2] = {2000000.0, 25000000.0};
  auto* device = new halvex_device_interface;
  counting_callback callback;
  device->SetCallback(&callback);
  device->Open(nullptr);
  device->SetPower(TRUE);
  std::vector<std::unique_ptr<ddc2_profile>> profiles;
  std::vector<uint32_t> ddc1s;
  std::vector<std::pair<uint32_t, uint32_t>> ddc2s;  // handle, type
  std::vector<uint32_t> channel_rates;
  for (const range_load& l : loads) {
    uint32_t ddc1 = 0;
    device->CreateDDC1(l.type, &ddc1);
    callback.handle_type[ddc1] = l.type;
    ddc1s.push_back(ddc1);
    for (uint32_t i = 0; i < l.channels; ++i) {
      uint32_t h = 0;
      profiles.push_back(std::make_unique<ddc2_profile>());
      next_profile = profiles.back().get();
      if (!device->CreateDDC2(ddc1, &h)) {
        printf("CreateDDC2 failed: %lu\n", GetLastError());
        return;
      }
      channel_rates.push_back(last_channel_rate);
      // Spread over the range; on the AM range one of them sits on the demo's carrier.
      device->SetDDC2Frequency(h, l.type == 0 ? int32_t(60000 + 80000 * i) : int32_t(-8000000 + 1000000 * i));
      ddc2s.emplace_back(h, l.type);
    }
  }

  const double cpu0 = process_cpu();
  const double t0 = seconds_now();
  size_t k = 0;
  for (size_t r = 0; r < loads.size(); ++r) {
    device->StartDDC(ddc1s[r], loads[r].ddc1_block);
    for (uint32_t i = 0; i < loads[r].channels; ++i, ++k) {
      device->StartDDC(ddc2s[k].first, loads[r].ddc2_block);
      device->StartAudio(ddc2s[k].first, 2432);
    }
  }
  Sleep(DWORD(seconds * 1000));
  for (uint32_t ddc1 : ddc1s) device->StopDDC(ddc1);
  const double wall = seconds_now() - t0;
  const double cpu = process_cpu() - cpu0;

  LARGE_INTEGER qpf;
  QueryPerformanceFrequency(&qpf);
  range_figures fig[2];
  for (size_t i = 0; i < ddc2s.size(); ++i) {
    range_figures& f = fig[ddc2s[i].second];
    const ddc2_profile& p = *profiles[i];
    f.channels++;
    const double channel_cpu =
        double(p.mixer_cpu.load() + p.processing_cpu.load() + p.front_end_cpu.load()) * 1e-7;
    f.channel_cpu += channel_cpu;
    const double processed = double(p.channel_samples.load()) / double(channel_rates[i]);
    if (processed <= 0) continue;
    f.cores += channel_cpu / processed;
    f.mixer_cores += double(p.mixer_cpu.load()) * 1e-7 / processed;
    f.front_end_cores += double(p.front_end_cpu.load()) * 1e-7 / processed;
    for (uint32_t s = 0; s < ddc2_stage_count; ++s)
      f.stage_cores[s] += double(p.ticks[s].load()) / double(qpf.QuadPart) / processed;
  }
  double all_channel_cpu = 0, all_cores = 0;
  printf("\n== %s (%.1f s wall, process CPU %.2f s = %.2f cores)\n", title, wall, cpu, cpu / wall);
  for (const range_load& l : loads) {
    range_figures& f = fig[l.type];
    f.signal_seconds = double(callback.wide[l.type].load()) / rates[l.type];
    all_channel_cpu += f.channel_cpu;
    all_cores += f.cores;
    printf("%s range: %u channels, DDC1 block %u, DDC2 block %u, %u front-end workers: %.2f s of signal, "
           "real-time factor %.2f\n",
           l.type ? "FM" : "AM", l.channels, l.ddc1_block, l.ddc2_block, workers_of_type[l.type],
           f.signal_seconds, f.signal_seconds / wall);
    printf("  CPU per channel per second of signal: %.4f s (front end, mixer and processing threads)\n",
           f.cores / f.channels);
    printf("  of which the front end (its share of its front-end thread): %.4f s, the mixer thread: %.4f s, "
           "the processing thread: %.4f s\n",
           f.front_end_cores / f.channels, f.mixer_cores / f.channels,
           (f.cores - f.mixer_cores - f.front_end_cores) / f.channels);
    printf("  per stage, s per second of signal per channel:\n");
    for (uint32_t s = 0; s < ddc2_stage_count; ++s) {
      if (f.stage_cores[s] == 0) continue;
      printf("    %-34s %.4f\n", stage_names[s], f.stage_cores[s] / f.channels);
    }
  }
  printf("channels at real time: %.2f cores (each channel's CPU per second of its signal, summed)\n",
         all_cores);
  printf("DDC1 stream threads and front-end workers (demo generator, conversion, hand-offs; the front ends counted above) and the rest: %.2f s CPU\n",
         cpu - all_channel_cpu);
  device->Release();
}

}  // namespace

int main(int argc, char** argv) {
  halvex_library_attach(GetModuleHandleW(nullptr));
  unpaced_clock clock;
  set_pacing_clock(&clock);
  make_ddc2 = make_profiled_channel;
  const double seconds = argc > 1 ? atof(argv[1]) : 4.0;
  // (rate x 50 / 1000 + 63) cut down to a multiple of 64.
  auto fifty_ms = [](uint32_t rate) { return (rate / 20 + 63) / 64 * 64; };
  const uint32_t fm_block = argc > 2 ? uint32_t(atoi(argv[2])) : fifty_ms(25000000);
  const uint32_t am_block = argc > 3 ? uint32_t(atoi(argv[3])) : fifty_ms(2000000);
  if (argc > 4) front_end_workers = atoi(argv[4]);
  const uint32_t fm_channel_block = fifty_ms(312500), am_channel_block = fifty_ms(25000);
  printf("cpu_features 0x%02x\n", unsigned(cpu_features));
  run("one FM channel", {{1, 1, fm_block, fm_channel_block}}, seconds);
  run("one AM channel", {{0, 1, am_block, am_channel_block}}, seconds);
  run("full load: 16 FM and 8 AM channels",
      {{1, 16, fm_block, fm_channel_block}, {0, 8, am_block, am_channel_block}}, seconds);
  set_pacing_clock(nullptr);
  return 0;
}
