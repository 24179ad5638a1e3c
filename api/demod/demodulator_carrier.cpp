// The carrier-locked, phasing and beat modes (1, 4, 5, 6), the sideband selection through
// the 512-tap Hilbert filter that modes 1, 4 and 5 share, and the carrier search.
#include <cmath>
#include <cstring>

#include "demod/demodulator.h"
#include "demod/demodulator_sizes.h"

namespace {

// Pairs (re, re) of the block: both sidebands, the carrier on the I axis.
void real_part_to_stereo(float (*out)[2], const float (*in)[2], uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    out[i][0] = in[i][0];
    out[i][1] = in[i][0];
  }
}

float loop_limit(uint32_t range_hz, uint32_t rate) {
  return float(double(range_hz) * 0.5 * 2.0 * demod_sizes::pi / double(rate));
}

}  // namespace

void demodulator::process_synchronous(float (*block)[2], float*, uint64_t n) {
  carrier_pll_kernel(&loop_, block, n);
  // Narrow the loop to the lock range once it has held the carrier for half a second.
  if (double(loop_.lambda) >= 0.1 && !narrowed_) {
    if (narrowing_countdown_ > 0) {
      narrowing_countdown_ -= int64_t(n);
    } else {
      narrowed_ = true;
      const float d = loop_limit(lock_range_, R_);
      loop_.w_min = loop_.w - d;
      loop_.w_max = loop_.w + d;
    }
  } else if (narrowing_countdown_ > 0) {
    narrowing_countdown_ -= int64_t(n);
  }
  float (*out)[2] = write_position();
  if (synchronous_sideband_ != 3) select_sideband(out, block, n, synchronous_sideband_);
  else real_part_to_stereo(out, block, n);
  float min[2] = {0.0f, 0.0f}, max[2] = {0.0f, 0.0f};
  if (n > 0) stereo_dc_->subtract_lowpass_minmax(out, out, n, &min, &max);
  if (max[0] + min[0] != 0.0f)
    modulation_depth_ =
        (std::fabs((max[0] - min[0]) / (max[0] + min[0])) + modulation_depth_) * 0.5f;
  else
    modulation_depth_ = 0.0f;
  deliver(n);
}

void demodulator::process_locked_carrier(float (*block)[2], float*, uint64_t n) {
  carrier_pll_kernel(&loop_, block, n);
  float (*out)[2] = write_position();
  if (locked_carrier_sideband_ != 3) select_sideband(out, block, n, locked_carrier_sideband_);
  else real_part_to_stereo(out, block, n);
  stereo_dc_->subtract_lowpass(out, out, n);
  deliver(n);
}

void demodulator::process_phasing(float (*block)[2], float*, uint64_t n) {
  select_sideband(write_position(), block, n, phasing_sideband_);
  deliver(n);
}

void demodulator::process_beat(float (*block)[2], float* scratch, uint64_t n) {
  beat_oscillator_->shift_to_real(scratch, block, size_t(n));
  mono_to_stereo_kernel(write_position(), scratch, n);
  deliver(n);
}

// The real part delayed by 256 samples (the Hilbert filter's centre) against the Hilbert
// transform of the imaginary part: their difference keeps the lower sideband, their sum
// the upper one.
void demodulator::select_sideband(float (*out)[2], const float (*in)[2], uint64_t n,
                                  uint32_t sideband) {
  float* re = real_part_.get();
  float* im = imaginary_part_.get();
  deinterleave_kernel(re + 256, im + 512, in, n);
  // Window j is im[j + 1 .. j + 512]: the 511 newest history values and the new ones.
  if (n > 0 && hilbert_.design() && hilbert_.taps_per_phase == 512)
    hilbert_.kernel(&hilbert_, im, im + 1, n);
  if (sideband == 1) sideband_difference_kernel(out, re, im, n);
  else if (sideband == 2) sideband_sum_kernel(out, re, im, n);
  else sideband_pair_kernel(out, re, im, n);
  std::memmove(re, re + n, 256 * sizeof(float));
  std::memmove(im, im + n, 512 * sizeof(float));
}

void demodulator::restart_carrier_search() {
  if (mode_ != synchronous || !prepared_) return;
  loop_.phi = 0.0f;
  loop_.lambda = 0.0f;
  loop_.e = 0.0f;
  loop_.w = 0.0f;
  narrowed_ = false;
  narrowing_countdown_ = int64_t(uint64_t(R_) * 500 / 1000);
  loop_.w_max = loop_limit(search_range_, R_);
  loop_.w_min = -loop_.w_max;
}

void demodulator::set_carrier_ranges(uint32_t search_hz, uint32_t lock_hz) {
  const auto clamp = [](uint32_t v) { return v < 50 ? 50u : v > 10000 ? 10000u : v; };
  search_hz = clamp(search_hz);
  lock_hz = clamp(lock_hz);
  if (search_hz == search_range_ && lock_hz == lock_range_) return;
  search_range_ = search_hz;
  lock_range_ = lock_hz;
  if (!prepared_) return;
  // The loop keeps its phase and frequency; only the narrowing starts again.
  narrowed_ = false;
  narrowing_countdown_ = int64_t(uint64_t(R_) * 500 / 1000);
  if (mode_ == synchronous) {
    loop_.w_max = loop_limit(search_range_, R_);
    loop_.w_min = -loop_.w_max;
  }
}
