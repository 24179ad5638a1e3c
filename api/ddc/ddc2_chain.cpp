// The channel signal chain: the shift chain, the noise blanker, the AGC and every setting of
// the chain with its clamps.
#include <string.h>

#include <cfloat>
#include <cmath>

#include "ddc/ddc2.h"

namespace {

// Runs the per-sample work of a channel, blanking pulses against a smoothed level and steering a
// gain towards a reference, and turns user settings into the values that work uses. A typical
// setter drops an unchanged value, stores a new one and then derives a step, factor, cutoff or
// shift from it under the channel lock. The oscillator shifts are worked out in one place,
// set_channel_shifts, from the demodulator frequency and mode, the filter width and the notches,
// so setters of these inputs call it. The blanker and the AGC carry their state from block to
// block, so a pulse or a gain ramp may cross a block boundary.
constexpr double pi = 3.14159265358979323846;

// 10^(dB/20) as a float that stays finite: a huge gain saturates instead of becoming
// infinity (which would turn silence into NaN).
float gain_factor(double db) {
  // An overflowing power gives infinity, which is above FLT_MAX and so is caught by the comparison
  // below.
  const double f = std::pow(10.0, db / 20.0);
  return f > double(FLT_MAX) ? FLT_MAX : float(f);
}

// 1 / (rate x seconds), never above 1: a larger step would overshoot the target and let
// the gain turn negative or diverge.
float agc_step(double rate, double seconds) {
  // At 25,000 samples/s and 0.015 s the step is 1 / 375, about 0.0027. A time shorter than one
  // sample gives more than 1 and is cut to 1, as is a NaN, the only value unequal to itself.
  const double step = 1.0 / (rate * seconds);
  return step > 1.0 || !(step == step) ? 1.0f : float(step);
}

}  // namespace

// ---- noise blanker -------------------------------------------------------------------------

void noise_blanker::reset(double rate) {
  memset(ring, 0, sizeof(ring));
  memset(magnitudes, 0, sizeof(magnitudes));
  level = 0.0f;
  // One-pole smoother: the nearer a is to 1, the slower the level moves. A cutoff of 5 Hz at
  // 25,000 samples/s gives about 0.99874, so a sample contributes about 0.13 % of its magnitude.
  a = float(std::exp(-2.0 * pi * smoother_cutoff / rate));
  one_minus_a = 1.0f - a;
  // The distance between write and test index is the delay of the line: 768 - 512 = 256 samples.
  // run advances both by the same count, so it stays 256 until the next reset, and the first 256
  // samples read are the zeros set above.
  write_index = 768;
  test_index = 512;
  read_index = 512;
}

void noise_blanker::run(complex_sample* io, const complex_sample* filtered,
                        const float* magnitude, uint64_t n) {
  constexpr uint64_t mask = ring_size - 1;
  float largest = 0.0f;
  float ratio = 0.0f;
  const float factor = threshold_factor;
  const float keep = a, take = one_minus_a;
  float smoothed = level;
  // The output is read where the test stands. The line is worked in stretches that wrap no
  // index and are no longer than the delay: a stretch's new samples are copied in, tested,
  // and its delayed ones copied out, as if sample by sample. A pulse zeroes its sample and
  // the next; the one before has left the line already.
  for (uint64_t s = 0; s < n;) {
    uint64_t c = n - s;
    // The mask keeps the distance right after the write index has wrapped: with write 0 and test
    // 768 it is still 256. From a fresh reset a block of 2,048 is therefore worked in stretches of
    // 256.
    const uint64_t delay = (write_index - test_index) & mask;
    if (c > delay) c = delay;
    if (c > ring_size - write_index) c = ring_size - write_index;
    if (c > ring_size - test_index) c = ring_size - test_index;
    // The new samples must be in before the test. In a full stretch of 256 the slot after the last
    // one tested is write_index itself, and a zero put there earlier would be overwritten. Taking
    // the input first also lets io and filtered be the same buffer.
    memcpy(ring + write_index, filtered + s, size_t(c) * sizeof(complex_sample));
    memcpy(magnitudes + write_index, magnitude + s, size_t(c) * sizeof(float));
    const float* tested = magnitudes + test_index;
    for (uint64_t j = 0; j < c; ++j) {
      const float x = tested[j];
      // The level takes in the sample before the comparison, so a pulse raises its own threshold a
      // little: at level 1, a pulse of 10 with a 5 Hz cutoff at 25,000 samples/s is compared with
      // about 1.011. Only ring is zeroed, not magnitudes, so blanked pulses still count in the
      // level.
      smoothed = x * take + smoothed * keep;
      if (x > smoothed * factor) {
        const uint64_t i = test_index + j;
        ring[i][0] = ring[i][1] = 0.0f;
        ring[(i + 1) & mask][0] = ring[(i + 1) & mask][1] = 0.0f;
      }
      // largest never falls below 0, so a new largest excess is positive: one comparison
      // that rarely holds, where a test of the excess's sign would be a coin toss.
      const float excess = x - smoothed;
      // The ratio belongs to the sample with the largest absolute excess, not to the largest ratio
      // in the block. The test of smoothed keeps the division away from zero.
      if (excess > largest && smoothed > 0.0f) {
        largest = excess;
        ratio = excess / smoothed;
      }
    }
    // Copied out only after the tests, so the zeros are in the output. While the blanker is off io
    // stays untouched, but the line keeps filling; switching on thus gives recent samples at once,
    // 256 samples late.
    if (enabled) memcpy(io + s, ring + test_index, size_t(c) * sizeof(complex_sample));
    write_index = (write_index + c) & mask;
    test_index = (test_index + c) & mask;
    s += c;
  }
  read_index = test_index;
  level = smoothed;
  excess_ratio.exchange(ratio);
}

// ---- shift chain ---------------------------------------------------------------------------

void ddc2_channel::set_channel_shifts() {
  const double r = 1.0 / sample_rate;
  const uint32_t mode = demod.mode();
  const double half = filter_bandwidth / 2.0;
  // Modes 2 and 3 put the passband wholly below or above the demodulator frequency by moving its
  // centre half a width: mode 3 with 3,000 Hz gives +1,500.
  const double c = mode == 2 ? -half : mode == 3 ? half : 0.0;
  const double d = demodulator_frequency;
  double f[5];
  f[0] = -d * r;
  f[1] = -c * r;
  // e is the frequency that stands at 0 Hz after the shifts so far. Each enabled notch moves its
  // own frequency there, and the last shift brings back d, so the five always add up to -d. With d
  // and c 0 and notches at 2,000 and -4,000 Hz, the last three are -2,000, +6,000 and -4,000 Hz,
  // each divided by the rate.
  double e = d + c;
  for (uint32_t i = 0; i < 2; ++i) {
    if (notch[i].enabled) {
      f[2 + i] = -(notch[i].frequency - e) * r;
      e = notch[i].frequency;
    } else {
      f[2 + i] = 0.0;
    }
  }
  f[4] = -(d - e) * r;
  for (uint32_t i = 0; i < 5; ++i)
    if (shifter[i]->frequency != f[i]) shifter[i]->set_frequency(f[i], false);
}

// ---- AGC and gain --------------------------------------------------------------------------

void ddc2_channel::apply_agc(complex_sample* x, uint64_t n) {
  float level = agc_level;
  float gain = agc_gain;
  const float b = agc_level_b, one_minus_b = agc_level_one_minus_b;
  const float reference = reference_amplitude, limit = max_gain_factor;
  const float attack = attack_step, decay = decay_step;
  for (uint64_t i = 0; i < n; ++i) {
    const float m = std::sqrt(x[i][0] * x[i][0] + x[i][1] * x[i][1]);
    level = m * one_minus_b + level * b;
    // The floor keeps the division below finite in silence; the gain then climbs by the decay step
    // up to the limit.
    if (level < 1e-20f) level = 1e-20f;
    const float target = reference / level;
    // A rising gain uses the decay step, a falling one the attack step.
    const float step = target >= gain ? decay : attack;
    gain = gain + (target - gain) * step;
    if (gain > limit) gain = limit;
    // Comes last, so no output magnitude exceeds full scale, whatever the smoothed level says. If
    // a signal held at gain 178 jumps to 0.5, the gain drops to 2 at once, and the attack takes it
    // down from there. A zero magnitude never reaches the division.
    if (m * gain > 1.0f) gain = 1.0f / m;
    x[i][0] *= gain;
    x[i][1] *= gain;
  }
  agc_gain = gain;
  agc_level = level;
}

void ddc2_channel::update_agc_coefficients() {
  const double rate = sample_rate;
  enter_channel_lock();
  attack_step = agc_step(rate, agc_attack);
  decay_step = agc_step(rate, agc_decay);
  // Needs no saturation, since set_agc_params accepts no reference above 0 dB and the factor is
  // then at most 1.
  reference_amplitude = float(std::pow(10.0, agc_reference / 20.0));
  leave_channel_lock();
}

void ddc2_channel::update_max_agc_gain() {
  enter_channel_lock();
  max_gain_factor = gain_factor(max_agc_gain);
  leave_channel_lock();
}

void ddc2_channel::update_gain() {
  enter_channel_lock();
  manual_gain_factor = gain_factor(manual_gain);
  leave_channel_lock();
}

void ddc2_channel::set_agc(bool on) {
  if (on == agc_on) return;
  enter_channel_lock();
  agc_on = on;
  // Switching starts again from unity gain instead of the gain left from earlier use; the smoothed
  // level is kept.
  agc_gain = 1.0f;
  leave_channel_lock();
}

uint32_t ddc2_channel::set_agc_params(double attack, double decay, double reference) {
  // Written so that NaN fails every test.
  if (!(attack > 0.0) || !(decay > 0.0) || !(reference <= 0.0)) return ERROR_INVALID_PARAMETER;
  if (attack == agc_attack && decay == agc_decay && reference == agc_reference) return 0;
  // Stored only after all three passed, so a refused call changes nothing.
  agc_attack = attack;
  agc_decay = decay;
  agc_reference = reference;
  update_agc_coefficients();
  return 0;
}

void ddc2_channel::set_max_agc_gain(double db) {
  // Ordered and unequal: a NaN never counts as a change.
  if (!(db < max_agc_gain || db > max_agc_gain)) return;
  max_agc_gain = db;
  update_max_agc_gain();
}

void ddc2_channel::set_gain(double db) {
  if (!(db < manual_gain || db > manual_gain)) return;
  manual_gain = db;
  update_gain();
}

float ddc2_channel::current_gain() {
  if (!agc_on) return float(manual_gain);
  enter_channel_lock();
  const float g = agc_gain;
  leave_channel_lock();
  return float(20.0 * std::log10(double(g)));
}

// ---- noise blanker, notches, channel filter ------------------------------------------------

void ddc2_channel::set_noise_blanker(bool on) {
  if (on == blanker.enabled) return;
  enter_channel_lock();
  blanker.enabled = on;
  if (is_running()) set_channel_shifts();
  leave_channel_lock();
}

void ddc2_channel::set_noise_blanker_threshold(double threshold) {
  double t = threshold;
  // Written this way round so that a NaN becomes 1 as well.
  if (!(t >= 1.0)) t = 1.0;
  if (t > 400.0) t = 400.0;
  if (t == blanker.threshold) return;
  blanker.threshold = t;
  enter_channel_lock();
  // The threshold is a percentage above the smoothed level: 100 blanks samples above twice the
  // level, and the upper clamp of 400 above five times.
  blanker.threshold_factor = float(1.0 + t * 0.01);
  leave_channel_lock();
}

void ddc2_channel::update_notch_cutoff(uint32_t index) {
  // The notch frequency has been shifted to 0 Hz, so the cutoff is half the width to each side.
  notch[index].shape.set_cutoff(notch[index].bandwidth * 0.5);
}

uint32_t ddc2_channel::set_notch(uint32_t index, bool on) {
  if (index > 1) return ERROR_INVALID_PARAMETER;
  if (notch[index].enabled == on) return 0;
  enter_channel_lock();
  notch[index].enabled = on;
  if (is_running()) {
    set_channel_shifts();
    // set_notch_bandwidth only stores the width while a notch is off, so the cutoff has to be
    // brought up to date here.
    if (on) update_notch_cutoff(index);
  }
  leave_channel_lock();
  return 0;
}

uint32_t ddc2_channel::set_notch_frequency(uint32_t index, int32_t hz) {
  if (index > 1) return ERROR_INVALID_PARAMETER;
  if (notch[index].frequency == hz) return 0;
  notch[index].frequency = hz;
  if (is_running() && notch[index].enabled) {
    enter_channel_lock();
    set_channel_shifts();
    leave_channel_lock();
  }
  return 0;
}

uint32_t ddc2_channel::set_notch_bandwidth(uint32_t index, uint32_t hz) {
  if (index > 1) return ERROR_INVALID_PARAMETER;
  const uint32_t value = hz == 0 ? 1 : hz > 5000 ? 5000 : hz;
  if (value == notch[index].bandwidth) return 0;
  notch[index].bandwidth = value;
  if (is_running() && notch[index].enabled) {
    enter_channel_lock();
    update_notch_cutoff(index);
    leave_channel_lock();
  }
  return 0;
}

uint32_t ddc2_channel::set_notch_length(uint32_t index, uint32_t taps) {
  if (index > 1) return ERROR_INVALID_PARAMETER;
  if (is_running()) return ERROR_BUSY;
  notch[index].shape.set_length(filter_length_rule(taps));
  return 0;
}

uint32_t ddc2_channel::set_filter_length(uint32_t taps) {
  if (is_running()) return ERROR_BUSY;
  channel_filter_shape.set_length(filter_length_rule(taps));
  return 0;
}

void ddc2_channel::set_filter_bandwidth(uint32_t hz) {
  const uint32_t value = hz == 0 ? 1 : hz > bandwidth ? bandwidth : hz;
  if (value == filter_bandwidth) return;
  filter_bandwidth = value;
  apply_filter_bandwidth();
}

void ddc2_channel::apply_filter_bandwidth() {
  if (!is_running()) return;
  const double rate = sample_rate;
  enter_channel_lock();
  channel_filter_shape.set_cutoff(filter_bandwidth / 2.0);
  const uint32_t mode = demod.mode();
  // Only in these modes does the passband centre depend on the filter width.
  if (mode == 2 || mode == 3) set_channel_shifts();
  // With 312,500 samples/s and 200,000 Hz the scale is about 0.497. It falls to 1 / pi as the
  // width reaches the rate, and the other branch holds it there.
  discriminator_scale = filter_bandwidth > 0 && filter_bandwidth < rate
                            ? float(rate / (pi * filter_bandwidth))
                            : float(1.0 / pi);
  leave_channel_lock();
}

void ddc2_channel::set_demodulator_frequency(int32_t hz) {
  if (hz == demodulator_frequency) return;
  demodulator_frequency = hz;
  if (!is_running()) return;
  enter_channel_lock();
  set_channel_shifts();
  retune();  // channel_lock is re-entrant
  leave_channel_lock();
}

uint32_t ddc2_channel::set_demodulator_mode(uint32_t mode) {
  const uint32_t old = demod.mode();
  if (mode == old) return 0;
  if (mode == 8 && bandwidth < 100000) return ERROR_NOT_SUPPORTED;
  enter_channel_lock();
  const uint32_t result = demod.set_mode(mode);
  // If the demodulator refuses the mode, the history and the shifts stay as they were.
  if (result == 0 && mode != old) {
    history_reset.store(true);
    // Entering or leaving mode 2 or 3 moves the passband centre; a change between other modes
    // leaves the shifts alone.
    if (old == 2 || old == 3 || mode == 2 || mode == 3) set_channel_shifts();
  }
  leave_channel_lock();
  return result;
}

// ---- demodulator parameters and state --------------------------------------------------------

uint32_t ddc2_channel::set_demodulator_param(uint32_t code, const void* buffer, uint32_t size) {
  enter_channel_lock();
  // Nothing is checked here: code, buffer and size go to the demodulator as they came, and its
  // result is returned.
  const uint32_t result = demod.set_param(code, buffer, size);
  leave_channel_lock();
  return result;
}

uint32_t ddc2_channel::get_demodulator_param(uint32_t code, void* buffer, uint32_t size) {
  return demod.get_param(code, buffer, size);
}

uint32_t ddc2_channel::get_demodulator_state(uint32_t code, void* buffer, uint32_t size) {
  enter_channel_lock();
  const uint32_t result =
      demod.get_state(code, buffer, size, tuning_offset_.load(), deviation_.load());
  leave_channel_lock();
  return result;
}
