// The FM broadcast stereo decoder (mode 8): the multiplex at half the channel rate, the
// 19 kHz pilot tracked by the pilot loop, the 38 kHz subcarrier demodulated with twice the
// pilot phase, (sum, difference) resampled to 48,000 Hz, de-emphasised and band-limited to
// 15 kHz by one FIR filter, then matrixed to left and right while the pilot is locked.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "demod/demodulator.h"
#include "demod/demodulator_sizes.h"

using demod_sizes::decoder_delay;

void demodulator::stereo_decoder_construct() {
  pilot_filter_.fast_allowed = true;  // run on whole decoder blocks below
  pilot_filter_.attach_shape(&pilot_shape_);
  pilot_shape_.set_length(256);
  pilot_shape_.set_window_type(10);  // Blackman-Harris
  make_complex_oscilator(pilot_oscillator_);
  make_complex_oscilator(subcarrier_oscillator_);
  stereo_indicator_ = false;
  mono_forced_ = false;
  deemphasis_tau_ = 50;
  deemphasis_.fast_allowed = true;  // run on whole output blocks below
  deemphasis_.attach_shape(&deemphasis_shape_);
  deemphasis_shape_.set_length(256);
  design_deemphasis();
}

// Before the output resampler: the decoder rate, the multiplex decimator, the pilot shape.
void demodulator::stereo_decoder_setup_a() {
  uint32_t D = 1;
  if (R_ >= 300000)
    for (uint32_t d = 2; uint64_t(R_) >= uint64_t(d) * 150000; ++d)
      if (R_ % d == 0) D = d;
  decimation_ = D;
  decoder_rate_ = R_ / D;
  multiplex_decimator_.active = D > 1;
  if (D > 1) {
    const double fd = double(decoder_rate_) * 0.5 * 0.83;
    const uint64_t taps = demod_sizes::taps_per_phase(fd, 1, R_);
    multiplex_decimator_.set_decimation(R_, uint32_t(taps), fd, 0, D);
  }
  pilot_shape_.set_input_rate(double(decoder_rate_));
  pilot_shape_.set_cutoff(250.0);
}

// After the output resampler: the decoder's buffers, the stereo resampler, the oscillators.
bool demodulator::stereo_decoder_setup_b() {
  decoder_block_ = N_ / decimation_ + (N_ % decimation_ != 0);
  const uint64_t Nd = decoder_block_;
  if (pilot_filter_.fast_block != Nd) {
    pilot_filter_.fast_block = Nd;
    pilot_shape_.dirty = true;
  }
  if (!pilot_filter_.design()) return false;
  H_p_ = pilot_filter_.taps_per_phase;
  if (!pilot_.allocate(demod_sizes::add(H_p_, Nd))) return false;
  if (!multiplex_.allocate(demod_sizes::add(decoder_delay, Nd))) return false;
  if (!subcarrier_.allocate(demod_sizes::add(decoder_delay, Nd))) return false;
  const uint32_t Rd = decoder_rate_;
  const demod_sizes::rational r = demod_sizes::rational_to_audio(Rd);
  const double fs = (Rd <= demod_sizes::audio_rate ? double(Rd) * 0.5 : 24000.0) * 0.83;
  const uint64_t ks = demod_sizes::taps_per_phase(fs, r.L, Rd);
  stereo_resampler_.set_rational(Rd, uint32_t(ks * r.L), fs, uint32_t(r.L), uint32_t(r.M));
  stereo_resampler_.active = r.L != r.M;
  if (!stereo_resampler_.engine.design()) return false;
  H_st_ = stereo_resampler_.engine.taps_per_phase;
  if (!stereo_pairs_.allocate(demod_sizes::add(H_st_, Nd))) return false;
  // The de-emphasis runs on each block's audio: sized for the most frames a block gives.
  const uint64_t frames = demod_sizes::ceil_mul_div(r.L, Nd, r.M) + 1;
  if (deemphasis_.fast_block != frames) {
    deemphasis_.fast_block = frames;
    deemphasis_shape_.dirty = true;
  }
  if (!deemphasis_.design()) return false;
  const double fp = 19000.0 / double(Rd), fsc = 38000.0 / double(Rd);
  if (pilot_oscillator_->frequency != fp) pilot_oscillator_->set_frequency(fp, false);
  if (subcarrier_oscillator_->frequency != fsc) subcarrier_oscillator_->set_frequency(fsc, false);
  return true;
}

void demodulator::stereo_decoder_reset() {
  std::memset(multiplex_.get(), 0, size_t(decoder_delay) * sizeof(float));
  std::memset(subcarrier_.get(), 0, size_t(decoder_delay) * sizeof(demod_pair));
  loop_.w_max = float(3141.592653589793 / double(decoder_rate_));  // +-500 Hz
  loop_.w_min = -loop_.w_max;
  pilot_oscillator_->set_frequency(pilot_oscillator_->frequency, true);
  subcarrier_oscillator_->set_frequency(subcarrier_oscillator_->frequency, true);
  std::memset(pilot_.get(), 0, size_t(H_p_) * sizeof(demod_pair));
  std::memset(stereo_pairs_.get(), 0, size_t(H_st_) * sizeof(demod_pair));
}

// The subcarrier is mixed to 0 Hz at the same instant as the pilot and then delayed by
// 128 samples together with the sum signal, to meet the pilot filter's output. (Mixing the
// already delayed multiplex would turn the subcarrier by 2 x 128 pilot periods' worth of
// phase against the pilot loop, about 47 degrees at 156,250 Hz, and cost most of the
// separation.) The two delay lines lie in front of the new values in one buffer each, so
// blocks shorter than the delay come out exactly as long ones.
void demodulator::process_fm_stereo(float (*)[2], float* scratch, uint64_t n) {
  float* delayed = multiplex_.get();
  float* x = delayed + decoder_delay;
  uint64_t m;
  if (multiplex_decimator_.active) {
    m = multiplex_decimator_.engine.process(x, scratch, n);
  } else {
    std::memcpy(x, scratch, size_t(n) * sizeof(float));
    m = n;
  }
  if (m > decoder_block_) m = decoder_block_;

  auto* pilot = reinterpret_cast<float (*)[2]>(pilot_.get());
  pilot_oscillator_->mix_real(pilot + H_p_, x, size_t(m));
  if (m > 0 && pilot_filter_.design() && pilot_filter_.taps_per_phase == H_p_)
    pilot_filter_.kernel(&pilot_filter_, pilot, pilot, m);

  auto* sub = reinterpret_cast<float (*)[2]>(subcarrier_.get());
  auto* pairs = reinterpret_cast<float (*)[2]>(stereo_pairs_.get());
  subcarrier_oscillator_->mix_real(sub + decoder_delay, x, size_t(m));
  pilot_pll_kernel(&loop_, pairs + H_st_, pilot, sub, delayed, m);
  std::memmove(delayed, delayed + m, size_t(decoder_delay) * sizeof(float));
  std::memmove(sub, sub + m, size_t(decoder_delay) * sizeof(demod_pair));
  std::memmove(pilot, pilot + m, size_t(H_p_) * sizeof(demod_pair));

  fir_filter<float[2]>& resampler = stereo_resampler_.engine;
  float (*out)[2] = write_position();
  uint64_t k = 0;
  if (m > 0 && resampler.design() && resampler.taps_per_phase == H_st_)
    k = resampler.kernel(&resampler, out, pairs, m);
  std::memmove(pairs, pairs + m, size_t(H_st_) * sizeof(demod_pair));

  stereo_indicator_ = !mono_forced_ && double(loop_.lambda) >= 0.1;
  if (k == 0) return;
  deemphasis_.process(out, out, k);
  if (stereo_indicator_) {
    for (uint64_t i = 0; i < k; ++i) {
      const float s = out[i][0], d = out[i][1];
      out[i][0] = s + d;
      out[i][1] = s - d;
    }
  } else {
    for (uint64_t i = 0; i < k; ++i) out[i][1] = out[i][0];
  }
  stereo_dc_->subtract_lowpass(out, out, k);
  deliver(k);
}

void demodulator::design_deemphasis() {
  const uint32_t P = deemphasis_shape_.N / 2;
  if (P == 0) return;
  std::unique_ptr<float[]> table(new (std::nothrow) float[P]);
  if (!table) return;  // the previous table stays
  // Point i of the table lies at i / a of the audio rate, a the odd span of the design.
  const uint32_t N = deemphasis_shape_.N;
  const double s = double(demod_sizes::audio_rate) / double(N % 2 ? N : N - 1);
  // The window spreads the band edge over about two points: the curve goes on to 15.5 kHz
  // so that the response still follows it at 15 kHz.
  const double edge = 15500.0;
  const double tau = double(deemphasis_tau_);
  if (deemphasis_tau_ == 0) {
    table[0] = 1.0f;
    for (uint32_t i = 1; i < P; ++i) table[i] = double(i) * s <= edge ? 1.0f : 0.0f;
  } else {
    uint32_t i = 0;
    const uint32_t flat = uint32_t(std::ceil(30.0 / s));
    for (; i < flat && i < P; ++i) table[i] = 1.0f;
    for (; i < P; ++i) {
      const double f = double(i) * s;
      if (f > edge) break;
      const double x = f * 628318.5307179586 * tau * 1e-11;
      table[i] = float(1.0 / std::sqrt(1.0 + x * x));
    }
    for (; i < P; ++i) table[i] = 0.0f;
  }
  deemphasis_shape_.set_magnitude(table.get());
  deemphasis_.design();  // now rather than in the first block; a failure retries there
}
