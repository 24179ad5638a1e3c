// The demo receiver's wideband stream: uniform noise plus three carriers near 1 MHz,
// paced by the performance counter.
#include <memory>

#include "ddc/ddc.h"
#include "device/platform.h"
#include "dsp/complex_oscilator.h"
#include "dsp/noise_generator.h"

namespace {

struct demo_carrier {
  int64_t frequency;  // Hz
  float amplitude;    // fraction of full scale
};

// A 1 kHz tone at 12.5 % modulation depth on a 1 MHz carrier.
constexpr demo_carrier demo_carriers[3] = {
    {999000, 0.0009765625f}, {1000000, 0.015625f}, {1001000, 0.0009765625f}};

}  // namespace

void halvex_ddc1_demo::run() {
  noise_generator::ptr noise;
  make_noise_generator(noise);
  std::unique_ptr<complex_oscilator::oscilator> carrier[3];
  bool enabled[3] = {};
  for (auto& oscillator : carrier) make_complex_oscilator(oscillator);
  if (!noise || !carrier[0] || !carrier[1] || !carrier[2]) {
    report_thread_start_failure(marker, ERROR_OUTOFMEMORY);
    return;
  }
  report_thread_started(marker);

  stream_clock& clock = pacing_clock();
  int32_t last_frequency = frequency.load() - 1;  // forces the carrier set-up on the first block
  const uint32_t rate = sample_rate;
  const int64_t half_band = bandwidth / 2;
  const uint32_t n = samples_per_block;
  const int64_t counter_frequency = clock.frequency();
  const int64_t start = clock.counter();
  int64_t produced = -int64_t(n);  // the first block is due at once

  while (is_running()) {
    int64_t due = samples_due(rate, clock.counter() - start, counter_frequency) - produced;
    while (due >= n) {
      io_block* block = free_queue.pop(stop_event);
      if (!block) break;
      if (bits == 16)
        noise->fill_int16(static_cast<int16_t*>(block->data), 2 * size_t(n), 10);
      else
        noise->fill_int32(static_cast<int32_t*>(block->data), 2 * size_t(n), 15);
      const int32_t f = frequency.load();
      if (f != last_frequency) {
        last_frequency = f;
        for (int c = 0; c < 3; ++c) {
          const int64_t offset = demo_carriers[c].frequency - f;  // 64-bit: no overflow
          enabled[c] = (offset < 0 ? -offset : offset) < half_band;
          if (enabled[c]) carrier[c]->set_frequency(double(offset) / rate, true);
        }
      }
      for (int c = 0; c < 3; ++c) {
        if (!enabled[c]) continue;
        if (bits == 16)
          carrier[c]->add_tone_int16(static_cast<int16_t(*)[2]>(block->data), n,
                                     demo_carriers[c].amplitude);
        else
          carrier[c]->add_tone_int32(static_cast<int32_t(*)[2]>(block->data), n,
                                     demo_carriers[c].amplitude);
      }
      deliver(block, bits);
      due -= n;
      produced += n;
      if (due >= rate) {  // a second or more behind: drop the backlog
        produced += due;
        break;
      }
    }
    if (clock.wait_for_stop(stop_event, 10)) break;
  }
}
