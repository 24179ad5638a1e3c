// The demodulator's frame: construction, modes, prepare and release, the output resampler
// to 48,000 Hz, delivery, the simple modes (0, 2, 3, 7) and the parameter and state codes.
// Modes 1, 4, 5 and 6 are in demodulator_carrier.cpp, mode 8 in fm_stereo_decoder.cpp.
#include "demod/demodulator.h"

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include "demod/demodulator_sizes.h"

// The old block is freed before the new one is requested, so a failed call leaves the buffer
// empty. Callers that must keep their old data on failure allocate into a local buffer and swap.
template <class T>
bool demod_buffer<T>::allocate(uint64_t count) {
  reset();
  // Half the address space at most: anything larger cannot be meant, and on x86-32 the
  // byte count would wrap.
  const uint64_t limit = uint64_t(SIZE_MAX / 2) / sizeof(T);
  if (count == 0 || count > limit) return false;
  data_ = static_cast<T*>(_aligned_malloc(size_t(count) * sizeof(T), 32));
  if (!data_) return false;
  count_ = count;
  return true;
}

template <class T>
void demod_buffer<T>::reset() {
  _aligned_free(data_);
  data_ = nullptr;
  count_ = 0;
}

// The member bodies above are visible in this translation unit alone, so another element type
// needs its own instantiation here to link.
template class demod_buffer<float>;
template class demod_buffer<demod_pair>;

namespace demod_sizes {

// Reduces audio_rate / input_rate to lowest terms. Against 48,000 Hz, 25,000 gives 48/25 and
// 312,500 gives 96/625; equal rates give 1/1, which the output resampler treats as nothing to do.
rational rational_to_audio(uint32_t input_rate) {
  const uint64_t g = std::gcd(uint64_t(input_rate), uint64_t(audio_rate));
  return {audio_rate / g, input_rate / g};
}

// The length grows as the cutoff falls. At 25,000 samples/s with L = 48 and a cutoff of 10,375 Hz,
// x is 2304.5, which is 48 taps per phase before the cap.
uint64_t taps_per_phase(double cutoff, uint64_t L, uint32_t input_rate) {
  double x = 0.415 / (cutoff / (double(L) * double(input_rate))) * 48.0 + 0.5;
  // Clamped before the conversion, which is undefined beyond the integer's range.
  if (!(x >= 0.0)) x = 0.0;
  if (x > double(max_total_taps)) x = double(max_total_taps);
  uint64_t k = uint64_t(x) / L;
  // Rounds up to a multiple of 8, so 48 stays and 49 becomes 56. This count becomes H_out_, and 8
  // pairs are 64 bytes, so write_position keeps the alignment of staging_ that the vector kernels
  // need.
  k = (k + 7) & ~uint64_t(7);
  const uint64_t most = (max_total_taps / L) & ~uint64_t(7);
  if (k > most) k = most;
  return k < 8 ? 8 : k;
}

}  // namespace demod_sizes

// The table follows the order of demodulator_mode and is indexed unchecked; set_mode rejects
// values above 8 before calling.
demodulator::routine demodulator::routine_of(uint32_t mode) {
  static const routine table[9] = {
      &demodulator::process_envelope,       &demodulator::process_synchronous,
      &demodulator::process_lower_sideband, &demodulator::process_upper_sideband,
      &demodulator::process_locked_carrier, &demodulator::process_phasing,
      &demodulator::process_beat,           &demodulator::process_fm_mono,
      &demodulator::process_fm_stereo};
  return table[mode];
}

// A part that cannot be made is reported through constructed_, and prepare then returns 14.
// stereo_decoder_construct has to run before constructed_ is computed, because that tests the
// pilot and subcarrier oscillators, which nothing earlier in this body makes.
demodulator::demodulator(demodulator_audio_sink* sink, uint32_t channel_rate)
    : sink_(sink), R_(channel_rate), process_(&demodulator::process_envelope) {
  iir_1<float>::iir* envelope = nullptr;
  make_iir_1<float>(&envelope, 1.0);
  envelope_dc_.reset(envelope);
  iir_1<float[2]>::iir* stereo = nullptr;
  make_iir_1<float[2]>(&stereo);
  stereo_dc_.reset(stereo);
  make_complex_oscilator(beat_oscillator_);
  hilbert_.attach_shape(&hilbert_shape_);
  hilbert_shape_.set_length(512);
  hilbert_shape_.set_window_type(3);
  stereo_decoder_construct();
  constructed_ = sink_ && R_ > 0 && envelope_dc_ && stereo_dc_ && beat_oscillator_ &&
                 pilot_oscillator_ && subcarrier_oscillator_;
}

demodulator::~demodulator() {
  if (prepared_) release();
}

// mode_ is changed before the buffers are built because both set-up steps read it to decide what
// is needed. While not prepared the mode is just recorded, and prepare builds for it later.
uint32_t demodulator::set_mode(uint32_t mode) {
  if (mode == mode_) return 0;
  if (mode > fm_stereo) return 87;
  const uint32_t previous = mode_;
  mode_ = mode;
  process_ = routine_of(mode);
  if (!prepared_) return 0;
  if (!update_sideband_buffers() || !setup_output_resampler()) {
    // Back to the previous mode, whose buffers the failed steps did not free (the
    // resampler keeps its old set-up; the sideband buffers are made again if it needs
    // them, and a mode whose buffers are missing produces nothing).
    mode_ = previous;
    process_ = routine_of(previous);
    update_sideband_buffers();
    return 14;
  }
  reset();
  return 0;
}

// Releasing first also empties staging_, which defeats the early return in setup_output_resampler;
// the buffers are therefore rebuilt for the new N_ even at an unchanged rate.
uint32_t demodulator::prepare(uint64_t samples_per_block) {
  if (prepared_) release();
  if (!constructed_ || samples_per_block == 0) return 14;
  N_ = samples_per_block;
  envelope_dc_->set_cutoff(4.0 / double(R_));
  stereo_decoder_setup_a();
  if (!setup_output_resampler() || !stereo_decoder_setup_b() || !update_sideband_buffers()) {
    // free_buffers leaves out the two sideband buffers, so they are freed separately here and in
    // release. prepared_ is already false at this point.
    free_buffers();
    real_part_.reset();
    imaginary_part_.reset();
    return 14;
  }
  reset();
  prepared_ = true;
  return 0;
}

void demodulator::release() {
  free_buffers();
  real_part_.reset();
  imaginary_part_.reset();
  prepared_ = false;
  // get_state reads these two without testing prepared_; cleared, they report no lock and an
  // offset of 0 Hz after audio stops.
  loop_.lambda = 0.0f;
  loop_.w = 0.0f;
}

void demodulator::free_buffers() {
  pilot_.reset();
  multiplex_.reset();
  subcarrier_.reset();
  stereo_pairs_.reset();
  resampler_output_.reset();
  staging_.reset();
  H_out_ = 0;
}

void demodulator::reset() {
  modulation_depth_ = 0.0f;
  envelope_dc_->reset();
  stereo_dc_->reset();
  loop_.phi = 0.0f;
  loop_.lambda = 0.0f;
  loop_.e = 0.0f;
  loop_.w = 0.0f;
  if (mode_ == synchronous) {
    narrowed_ = false;
    // Half a second of channel samples: 12,500 at 25,000 samples/s.
    narrowing_countdown_ = int64_t(uint64_t(R_) * 500 / 1000);
    // The search range is the full width, so half of it lies on either side. 3000 Hz at 25,000
    // samples/s gives 1500 Hz, about 0.377 radians per sample.
    loop_.w_max = float(double(search_range_) * 0.5 * 2.0 * demod_sizes::pi / double(R_));
    loop_.w_min = -loop_.w_max;
  } else if (mode_ == locked_carrier) {
    // Plus or minus pi radians per sample is half the channel rate in either direction.
    loop_.w_max = 3.1415927f;
    loop_.w_min = -3.1415927f;
  } else if (mode_ == fm_stereo) {
    stereo_decoder_reset();
  }
  stereo_dc_->set_cutoff(mode_ == fm_stereo ? 4.0 / 48000.0 : 4.0 / double(R_));
  const double loop_rate = mode_ == fm_stereo ? double(decoder_rate_) : double(R_);
  // lambda is smoothed with weights c and alpha that add up to 1, so its level does not depend on
  // the rate. The time constant is 1 / (4 pi) s, about 80 ms; at 25,000 samples/s alpha is about
  // 0.0005.
  loop_.c = float(std::exp(-12.566370614359172 / loop_rate));
  loop_.alpha = 1.0f - loop_.c;
  stereo_indicator_ = false;
  const float q = 1.0f / float(loop_rate);
  // The loops use the _l gains once lambda reaches 0.1 and the _u gains below that, so a locked
  // loop runs at half the proportional gain. At 25,000 samples/s Kp_u is 0.0384 and Kp_l 0.0192.
  // Ki = Kp^2 / 4 gives critical damping for small phase errors.
  loop_.Kp_u = 960.0f * q;
  loop_.Kp_l = 480.0f * q;
  loop_.Ki_u = loop_.Kp_u * loop_.Kp_u * 0.25f;
  loop_.Ki_l = loop_.Kp_l * loop_.Kp_l * 0.25f;
  beat_oscillator_->set_frequency(double(beat_frequency_) / double(R_), true);
}

// Both allocations go into local buffers and the members change only after they succeed, so a
// failure leaves the running resampler usable. set_mode relies on this when it goes back to the
// previous mode.
bool demodulator::setup_output_resampler() {
  using namespace demod_sizes;
  const uint32_t Ri = mode_ == fm_stereo ? audio_rate : R_;
  if (Ri == output_resampler_.input_rate && staging_) return true;
  // The cutoff is 83% of the lower of the two Nyquist frequencies: 10,375 Hz for 25,000 samples/s
  // in, 19,920 Hz for 312,500.
  const double fc = (Ri <= audio_rate ? double(Ri) * 0.5 : 24000.0) * 0.83;
  const rational r = rational_to_audio(Ri);
  const uint64_t k = taps_per_phase(fc, r.L, Ri);
  const bool active = r.L != r.M;
  const uint64_t C = N_ > min_output_pairs ? N_ : min_output_pairs;
  demod_buffer<demod_pair> staging, output;
  if (active) {
    if (!staging.allocate(add(k, C))) return false;
    // The history starts as zeros, so the first block is filtered as if silence came before it.
    std::memset(staging.get(), 0, size_t(k) * sizeof(demod_pair));
    if (!output.allocate(ceil_mul_div(r.L, C, r.M))) return false;
  } else if (!staging.allocate(C)) {
    return false;
  }
  output_resampler_.set_rational(Ri, uint32_t(k * r.L), fc, uint32_t(r.L), uint32_t(r.M));
  output_resampler_.active = active;
  staging_.swap(staging);
  resampler_output_.swap(output);
  H_out_ = active ? k : 0;
  return true;
}

bool demodulator::sideband_buffers_needed() const {
  return mode_ == phasing ||
         (mode_ == synchronous && synchronous_sideband_ != 3) ||
         (mode_ == locked_carrier && locked_carrier_sideband_ != 3);
}

// Buffers that exist and are still needed keep their contents, so switching between sidebands 1
// and 2 does not disturb the history.
bool demodulator::update_sideband_buffers() {
  const bool needed = sideband_buffers_needed();
  if (needed && !real_part_) {
    if (!real_part_.allocate(demod_sizes::add(N_, 256))) return false;
    // The two buffers exist together or not at all, which lets real_part_ alone stand for both in
    // the tests here and in runnable.
    if (!imaginary_part_.allocate(demod_sizes::add(N_, 512))) {
      real_part_.reset();
      return false;
    }
    std::memset(real_part_.get(), 0, 256 * sizeof(float));
    std::memset(imaginary_part_.get(), 0, 512 * sizeof(float));
  } else if (!needed && real_part_) {
    real_part_.reset();
    imaginary_part_.reset();
  }
  return true;
}

// No routine runs without the buffers it writes: after a failed allocation while audio
// runs the channel is silent until the next prepare.
bool demodulator::runnable() const {
  if (!staging_ || (output_resampler_.active && !resampler_output_)) return false;
  if (sideband_buffers_needed() && !real_part_) return false;
  if (mode_ == fm_stereo && !(pilot_ && multiplex_ && subcarrier_ && stereo_pairs_)) return false;
  return true;
}

// New pairs go right behind the H_out_ history pairs; without resampling H_out_ is 0 and they
// start at the front.
float (*demodulator::write_position() const)[2] {
  return reinterpret_cast<float (*)[2]>(staging_.get() + H_out_);
}

void demodulator::process(float (*block)[2], float* scratch, uint64_t n) {
  if (!prepared_ || !runnable()) return;
  if (n > N_) n = N_;  // the buffers hold one channel block
  (this->*process_)(block, scratch, n);
}

// The routines write n pairs at write_position first. Without resampling the sink reads them in
// place.
void demodulator::deliver(uint64_t n) {
  if (!output_resampler_.active) {
    sink_->push_audio(write_position(), n);
    return;
  }
  fir_filter<float[2]>& engine = output_resampler_.engine;
  auto* staging = reinterpret_cast<float (*)[2]>(staging_.get());
  auto* output = reinterpret_cast<float (*)[2]>(resampler_output_.get());
  uint64_t m = 0;
  // If the engine has no design, or its length differs from the stored history, the kernel is
  // skipped and the sink receives 0 frames.
  if (n > 0 && engine.design() && engine.taps_per_phase == H_out_)
    m = engine.kernel(&engine, output, staging, n);
  // The last H_out_ pairs become the next block's history, so this must follow the kernel. The
  // ranges overlap when n is below H_out_, hence memmove.
  std::memmove(staging, staging + n, size_t(H_out_) * sizeof(demod_pair));
  sink_->push_audio(output, m);
}

void demodulator::process_envelope(float (*block)[2], float* scratch, uint64_t n) {
  float min = 0.0f, max = 0.0f;
  magnitude_minmax_kernel(scratch, block, n, &min, &max);
  // The test avoids 0 / 0 on a silent block. Extremes of 1.5 and 0.5 give a depth of 0.5, averaged
  // with the previous value: from 0 it reads 0.25, then 0.375.
  if (max > 0.0f)
    modulation_depth_ = (std::fabs((max - min) / (max + min)) + modulation_depth_) * 0.5f;
  else
    modulation_depth_ = 0.0f;
  // Runs in place after the extremes are taken, because the depth needs the carrier level that
  // this removes.
  envelope_dc_->subtract_lowpass(scratch, scratch, n);
  mono_to_stereo_kernel(write_position(), scratch, n);
  deliver(n);
}

void demodulator::process_lower_sideband(float (*block)[2], float*, uint64_t n) {
  re_minus_im_kernel(write_position(), block, n);
  deliver(n);
}

void demodulator::process_upper_sideband(float (*block)[2], float*, uint64_t n) {
  re_plus_im_kernel(write_position(), block, n);
  deliver(n);
}

// The discriminator values in scratch go to both channels as they are; the complex block is not
// used.
void demodulator::process_fm_mono(float (*)[2], float* scratch, uint64_t n) {
  mono_to_stereo_kernel(write_position(), scratch, n);
  deliver(n);
}

namespace {

// The size must match exactly, and memcpy lets the caller's buffer have any alignment.
template <class T>
bool read_value(const void* buffer, uint32_t size, T* value) {
  if (!buffer || size != sizeof(T)) return false;
  std::memcpy(value, buffer, sizeof(T));
  return true;
}

template <class T>
uint32_t write_value(void* buffer, uint32_t size, T value) {
  if (!buffer || size != sizeof(T)) return 87;
  std::memcpy(buffer, &value, sizeof(T));
  return 0;
}

}  // namespace

uint32_t demodulator::set_param(uint32_t code, const void* buffer, uint32_t size) {
  switch (code) {
    case 1: {
      int32_t v;
      if (!read_value(buffer, size, &v)) return 87;
      // Zero forces mono and other values allow stereo; get_param reports them as 1.
      mono_forced_ = v == 0;
      if (mono_forced_) stereo_indicator_ = false;
      return 0;
    }
    case 2: {
      uint32_t tau;
      if (!read_value(buffer, size, &tau)) return 87;
      if (tau != deemphasis_tau_) {
        deemphasis_tau_ = tau;
        design_deemphasis();
      }
      return 0;
    }
    case 3:
    case 6:
    case 7: {
      uint32_t v;
      if (!read_value(buffer, size, &v) || v < 1 || v > 3) return 87;
      uint32_t& stored = code == 3 ? synchronous_sideband_
                         : code == 6 ? locked_carrier_sideband_
                                     : phasing_sideband_;
      // Buffers are touched only when the code belongs to the running mode; otherwise the choice
      // is stored and takes effect when that mode is set.
      const uint32_t mode_of_code = code == 3 ? synchronous : code == 6 ? locked_carrier : phasing;
      if (v == stored) return 0;
      const uint32_t previous = stored;
      stored = v;
      if (mode_ == mode_of_code && prepared_ && !update_sideband_buffers()) {
        stored = previous;  // the running mode keeps the sideband it has buffers for
        return 14;
      }
      return 0;
    }
    case 4: {
      uint32_t ranges[2];
      if (!buffer || size != sizeof(ranges)) return 87;
      std::memcpy(ranges, buffer, sizeof(ranges));
      set_carrier_ranges(ranges[0], ranges[1]);
      return 0;
    }
    case 5: {
      int32_t hz;
      if (!read_value(buffer, size, &hz)) return 87;
      if (hz != beat_frequency_) {
        beat_frequency_ = hz;
        // While not prepared the value is just stored; reset applies it during prepare.
        if (prepared_) beat_oscillator_->set_frequency(double(hz) / double(R_), true);
      }
      return 0;
    }
    default:
      return 87;
  }
}

uint32_t demodulator::get_param(uint32_t code, void* buffer, uint32_t size) const {
  switch (code) {
    case 1: return write_value<int32_t>(buffer, size, mono_forced_ ? 0 : 1);
    case 2: return write_value<uint32_t>(buffer, size, deemphasis_tau_);
    case 3: return write_value<uint32_t>(buffer, size, synchronous_sideband_);
    case 4: {
      const uint32_t ranges[2] = {search_range_, lock_range_};
      if (!buffer || size != sizeof(ranges)) return 87;
      std::memcpy(buffer, ranges, sizeof(ranges));
      return 0;
    }
    case 5: return write_value<int32_t>(buffer, size, beat_frequency_);
    case 6: return write_value<uint32_t>(buffer, size, locked_carrier_sideband_);
    case 7: return write_value<uint32_t>(buffer, size, phasing_sideband_);
    default: return 87;
  }
}

uint32_t demodulator::get_state(uint32_t code, void* buffer, uint32_t size,
                                int32_t tuning_offset_hz, int32_t deviation_hz) const {
  // Codes 5 and 6 describe the synchronous loop, 7 and 8 the locked-carrier loop. Both modes share
  // loop_, so without this test a code would report the other mode's lock.
  const bool carrier_mode = (code <= 6 && mode_ == synchronous) || (code >= 7 && mode_ == locked_carrier);
  switch (code) {
    case 1:
      return write_value<double>(
          buffer, size,
          mode_ == envelope || mode_ == synchronous ? double(modulation_depth_) * 100.0 : 0.0);
    case 2: return write_value<int32_t>(buffer, size, tuning_offset_hz);
    case 3: return write_value<int32_t>(buffer, size, deviation_hz);
    case 4:
      return write_value<int32_t>(buffer, size,
                                  mode_ == fm_stereo && prepared_ && stereo_indicator_ ? 1 : 0);
    case 5:
    case 7:
      return write_value<int32_t>(buffer, size,
                                  carrier_mode && double(loop_.lambda) >= 0.1 ? 1 : 0);
    case 6:
    case 8:
      // Converts radians per sample to Hz, the last factor being 1 / (2 pi): w = 0.377 at 25,000
      // samples/s is about 1500 Hz.
      return write_value<double>(
          buffer, size,
          carrier_mode ? double(loop_.w) * double(R_) * 0.15915494309189535 : 0.0);
    default:
      return 87;
  }
}
