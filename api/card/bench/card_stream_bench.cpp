// The card's AM stream thread unpaced, behind a driver whose reads complete at once: wideband
// samples per second delivered to the client with the card's 32-bit data and with 24-bit
// data widened in place, and the widening routine alone. The real-time factor is the rate
// over the AM range's 2,000,000 samples/s.
#include <windows.h>
#include <malloc.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "card/card_device.h"
#include "device/device_interface.h"
#include "card/driver_link.h"
#include "device/library.h"
#include "device/platform.h"
#include "dsp/cpu_features.h"
#include "dsp/vector_ops.h"
#include "simulated_card.h"

namespace {

// The simulated card, except that a stream read completes as soon as it is queued (the
// bytes the card would write are left as they are: the library's share is measured).
class instant_reads final : public driver_transport {
 public:
  // Requests other than channel 0's overlapped reads go through to this card, so opening, power-on
  // and configuration take their usual path.
  simulated_card card;
  uint32_t list_interfaces(std::vector<std::string>& paths) override { return card.list_interfaces(paths); }
  uint32_t open(const char* path, bool overlapped, HANDLE* device) override {
    return card.open(path, overlapped, device);
  }
  uint32_t control(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                   void* output, uint32_t output_size, OVERLAPPED* overlapped) override {
    // Signalling the event at once makes the queued read look finished to whoever waits on it. A
    // read without an OVERLAPPED still goes to the simulated card.
    if (code == IOCTL_DRAVIK_DDC_CH0_READ && overlapped) {
      SetEvent(overlapped->hEvent);
      return 0;
    }
    return card.control(device, code, input, input_size, output, output_size, overlapped);
  }
  uint32_t wait_result(HANDLE device, OVERLAPPED* overlapped) override {
    return card.wait_result(device, overlapped);
  }
  void cancel(HANDLE device) override { card.cancel(device); }
  void close(HANDLE device) override { card.close(device); }
};

// Fixes the sample width reported to the stream at construction, so one simulated card can be
// measured as a 32-bit and as a 24-bit source.
class card_with_width final : public halvex_device_hw_drv_pci {
 public:
  card_with_width(halvex_device_interface* owner, const char* path, HANDLE device, uint32_t width)
      : halvex_device_hw_drv_pci(owner, path, device), width_(width) {}
  uint32_t get_sample_width(halvex_ddc1_hw*) override { return width_; }

 private:
  uint32_t width_;
};

class counting_callback final : public IHalvexDeviceCallback {
 public:
  // Atomic because the stream's callback adds to it while stream_rate reads it.
  std::atomic<uint64_t> samples{0};
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t n, uint32_t) override { samples += n; }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

double seconds_now() {
  LARGE_INTEGER v, f;
  QueryPerformanceCounter(&v);
  QueryPerformanceFrequency(&f);
  return double(v.QuadPart) / double(f.QuadPart);
}

uint32_t no_program(char*, uint32_t) { return 0; }

// Builds a whole device for one measurement and takes it down again. The rate is the growth of the
// callback's counter between two moments of a running stream, divided by the time that passed.
double stream_rate(uint32_t width, uint32_t block, double seconds) {
  instant_reads driver;
  // Byte 20 starts the EEPROM flags, whose bit 1 is card_flag_dac, so it has to be zero before
  // load_info reads them.
  driver.card.eeprom[20] = 0;  // no DAC: the bench measures the stream alone
  // The driver lives on this function's stack, so the former transport is put back before
  // returning, once the card has been closed through this one.
  driver_transport* previous = set_transport(&driver);
  auto* owner = new halvex_device_interface;
  counting_callback callback;
  owner->SetCallback(&callback);
  HANDLE handle = nullptr;
  driver.open(driver.card.path.c_str(), true, &handle);
  auto* card = new card_with_width(owner, driver.card.path.c_str(), handle, width);
  card->load_info();
  card->set_power(true);
  uint32_t ddc1 = 0;
  card->create_ddc1(0, &ddc1);
  card->ddc1_by_handle[ddc1]->start(block);
  Sleep(200);  // past the start
  const uint64_t s0 = callback.samples;
  const double t0 = seconds_now();
  // Sleep can last longer than asked, so the divisor is the measured time and not the argument.
  Sleep(DWORD(seconds * 1000));
  const double rate = double(callback.samples - s0) / (seconds_now() - t0);
  card->close();
  owner->SetCallback(nullptr);
  owner->Release();
  set_transport(previous);
  return rate;
}

double unpack_rate(uint32_t block, double seconds) {
  auto* buffer = static_cast<uint8_t*>(_aligned_malloc(size_t(block) * 8, 32));
  for (size_t i = 0; i < size_t(block) * 8; ++i) buffer[i] = uint8_t(i * 31 + 7);
  uint64_t samples = 0;
  const double t0 = seconds_now();
  double t1 = t0;
  while (t1 - t0 < seconds) {
    // Sixteen passes per clock reading keep the cost of the timer out of the result. Later passes
    // widen what earlier ones wrote, which is fine because the values are not used.
    for (int i = 0; i < 16; ++i)
      vector_ops.unpack_int24_iq(reinterpret_cast<int32_t*>(buffer), buffer, block);
    samples += 16 * uint64_t(block);
    t1 = seconds_now();
  }
  _aligned_free(buffer);
  return double(samples) / (t1 - t0);
}

}  // namespace

int main(int argc, char** argv) {
  halvex_library_attach(GetModuleHandleW(nullptr));
  host_program_path = no_program;
  const double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  const uint32_t block = argc > 2 ? uint32_t(atoi(argv[2])) : 65536;
  const int runs = 3;
  printf("cpu_features 0x%02X, AM block %u samples, best of %d runs of %.1f s\n",
         unsigned(cpu_features), block, runs, seconds);
  double unpack = 0, w32 = 0, w24 = 0;
  // The three measurements alternate within a run, so a slow spell of the machine does not hit
  // just one of them. The best run is kept because interference lowers a rate.
  for (int r = 0; r < runs; ++r) {
    unpack = std::max(unpack, unpack_rate(block, seconds));
    w32 = std::max(w32, stream_rate(32, block, seconds));
    w24 = std::max(w24, stream_rate(24, block, seconds));
  }
  const double am = 2000000.0;
  // A rate of 500,000,000 samples/s, for example, prints as 500.0 MS/s, 250.0x and 2.00 ns/sample.
  printf("unpack_int24_iq alone      %9.1f MS/s  %7.1fx real time  %.2f ns/sample\n", unpack / 1e6,
         unpack / am, 1e9 / unpack);
  printf("card stream, 32-bit data   %9.1f MS/s  %7.1fx real time\n", w32 / 1e6, w32 / am);
  printf("card stream, 24-bit data   %9.1f MS/s  %7.1fx real time\n", w24 / 1e6, w24 / am);
  halvex_library_detach();
  return 0;
}
