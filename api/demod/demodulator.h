// The demodulator room (api/demod/): the demodulator, its carrier-locked, phasing and beat
// modes, the FM stereo decoder, and the demodulator kernels in every processor form with
// their loops and reductions. It uses the signal-processing primitives (api/dsp/) and
// nothing else of the library; the DDC2 channel (api/ddc/) and the load routine's kernel
// tables (api/device/) use it.
//
// The demodulation stage of every DDC2 channel: turns each processed channel block (and
// its FM discriminator output) into 48,000 Hz stereo audio for the channel's audio chain.
//
// Nine modes: 0 AM envelope (the AM range), 8 FM broadcast stereo (the FM range); 1 to 7
// are reached only through set_mode. The owner serialises every call: process and the
// setters run under its channel lock, prepare and release while its audio is off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "demod/demod_kernels.h"
#include "dsp/complex_oscilator.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_shape.h"
#include "dsp/iir_1.h"

// Where the audio goes: the channel's audio accumulator (halvex_ddc2::push_audio). Called
// from demodulator::process, on the caller's thread, with interleaved (left, right) frames
// that stay valid for the call only.
class demodulator_audio_sink {
 public:
  virtual void push_audio(const float (*frames)[2], uint64_t count) = 0;

 protected:
  ~demodulator_audio_sink() = default;
};

enum demodulator_mode : uint32_t {
  envelope = 0,
  synchronous = 1,
  lower_sideband = 2,
  upper_sideband = 3,
  locked_carrier = 4,
  phasing = 5,
  beat = 6,
  fm_mono = 7,
  fm_stereo = 8,
};

// A 32-byte aligned block of T that frees itself. Sizes are counted in 64 bits and
// checked, so a huge request fails instead of wrapping to a small block.
template <class T>
class demod_buffer {
 public:
  demod_buffer() = default;
  demod_buffer(const demod_buffer&) = delete;
  demod_buffer& operator=(const demod_buffer&) = delete;
  ~demod_buffer() { reset(); }

  bool allocate(uint64_t count);  // replaces the contents; false (and empty) without memory
  void reset();
  void swap(demod_buffer& other) {
    T* p = data_;
    data_ = other.data_;
    other.data_ = p;
    uint64_t c = count_;
    count_ = other.count_;
    other.count_ = c;
  }
  T* get() const { return data_; }
  uint64_t size() const { return count_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  T* data_ = nullptr;
  uint64_t count_ = 0;
};

struct demod_pair {
  float v[2];
};

class demodulator {
 public:
  // channel_rate: the DDC2 rate of the channel's DDC type (25,000 or 312,500 samples/s).
  // Mode 0, not prepared. constructed() tells whether every part could be made.
  demodulator(demodulator_audio_sink* sink, uint32_t channel_rate);
  ~demodulator();
  demodulator(const demodulator&) = delete;
  demodulator& operator=(const demodulator&) = delete;

  bool constructed() const { return constructed_; }

  // 0; 87 for a mode above 8 (nothing changed); 14 when the buffers of the new mode cannot
  // be had while prepared (the previous mode stays).
  uint32_t set_mode(uint32_t mode);
  uint32_t mode() const { return mode_; }

  // Builds the run-time stages and buffers for channel blocks of samples_per_block (the
  // channel's N, a multiple of 64): 0, or 14 with nothing kept. Called at audio start.
  uint32_t prepare(uint64_t samples_per_block);
  // Frees them; called at audio stop (live audio) and by the destructor.
  void release();
  bool prepared() const { return prepared_; }

  // One processed channel block: n complex samples (modes 1 and 4 rotate it, mode 8 uses it
  // as work space) and its n discriminator values (modes 0 and 6 overwrite them), n = N.
  // The audio goes to the sink. Only while prepared.
  void process(float (*block)[2], float* scratch, uint64_t n);

  // After every change of the DDC2 or demodulator frequency (mode 1 searches again).
  void restart_carrier_search();
  // Search and lock ranges in Hz, each clamped to 50 .. 10,000.
  void set_carrier_ranges(uint32_t search_hz, uint32_t lock_hz);
  // Rebuilds the de-emphasis table from the time constant.
  void design_deemphasis();

  // The interface's codes (SetDemodulatorParam, GetDemodulatorParam, GetDemodulatorState):
  // 0 or 87 (14 when a sideband's buffers cannot be had while prepared). The owner passes
  // the tuning offset and deviation it publishes for state codes 2 and 3.
  uint32_t set_param(uint32_t code, const void* buffer, uint32_t size);
  uint32_t get_param(uint32_t code, void* buffer, uint32_t size) const;
  uint32_t get_state(uint32_t code, void* buffer, uint32_t size, int32_t tuning_offset_hz,
                     int32_t deviation_hz) const;

  // Read-only views for the owner's bench and the tests.
  const demod_loop_state& loop() const { return loop_; }
  bool narrowed() const { return narrowed_; }
  bool stereo_indicator() const { return stereo_indicator_; }
  float modulation_depth() const { return modulation_depth_; }
  uint32_t channel_rate() const { return R_; }
  uint32_t decoder_rate() const { return decoder_rate_; }
  // The de-emphasis and 15 kHz band limit, designed from the last time constant.
  const fir_filter<float[2]>& deemphasis() const { return deemphasis_; }

 private:
  using routine = void (demodulator::*)(float (*)[2], float*, uint64_t);
  static routine routine_of(uint32_t mode);

  void reset();
  bool update_sideband_buffers();
  bool sideband_buffers_needed() const;
  bool setup_output_resampler();
  bool runnable() const;
  void deliver(uint64_t n);
  void select_sideband(float (*out)[2], const float (*in)[2], uint64_t n, uint32_t sideband);
  void free_buffers();
  float (*write_position() const)[2];

  // The FM stereo decoder's share of construction, prepare and reset.
  void stereo_decoder_construct();
  void stereo_decoder_setup_a();
  bool stereo_decoder_setup_b();
  void stereo_decoder_reset();

  void process_envelope(float (*block)[2], float* scratch, uint64_t n);
  void process_synchronous(float (*block)[2], float* scratch, uint64_t n);
  void process_lower_sideband(float (*block)[2], float* scratch, uint64_t n);
  void process_upper_sideband(float (*block)[2], float* scratch, uint64_t n);
  void process_locked_carrier(float (*block)[2], float* scratch, uint64_t n);
  void process_phasing(float (*block)[2], float* scratch, uint64_t n);
  void process_beat(float (*block)[2], float* scratch, uint64_t n);
  void process_fm_mono(float (*block)[2], float* scratch, uint64_t n);
  void process_fm_stereo(float (*block)[2], float* scratch, uint64_t n);

  demodulator_audio_sink* sink_;
  uint32_t R_;            // channel rate
  uint64_t N_ = 0;        // channel samples per block, from prepare
  uint32_t mode_ = envelope;
  routine process_;
  // The output resampler's history (H_out pairs) and room for max(N, 19,200) pairs.
  demod_buffer<demod_pair> staging_;
  uint64_t H_out_ = 0;
  demod_buffer<demod_pair> resampler_output_;
  fir_resampler<float[2]> output_resampler_;
  float modulation_depth_ = 0.0f;
  std::unique_ptr<iir_1<float>::iir> envelope_dc_;
  std::unique_ptr<iir_1<float[2]>::iir> stereo_dc_;
  int32_t beat_frequency_ = 800;
  std::unique_ptr<complex_oscilator::oscilator> beat_oscillator_;
  fir_filter<float> hilbert_;
  fir_shape<4> hilbert_shape_;
  uint32_t phasing_sideband_ = 3;
  demod_buffer<float> real_part_;       // 256 history + N
  demod_buffer<float> imaginary_part_;  // 512 history + N
  uint32_t synchronous_sideband_ = 3;
  uint32_t search_range_ = 3000;
  uint32_t lock_range_ = 100;
  bool narrowed_ = false;
  int64_t narrowing_countdown_ = 0;
  uint32_t locked_carrier_sideband_ = 3;

  // FM stereo decoder.
  uint32_t decimation_ = 1;    // D
  uint32_t decoder_rate_ = 0;  // Rd = R / D
  uint64_t decoder_block_ = 0; // Nd: decoder samples per block at most
  // The multiplex: 128 delayed samples, then the block's new ones at the decoder rate.
  demod_buffer<float> multiplex_;
  // The subcarrier moved to 0 Hz: 128 delayed values, then the block's new ones.
  demod_buffer<demod_pair> subcarrier_;
  fir_resampler<float> multiplex_decimator_;
  fir_resampler<float[2]> stereo_resampler_;
  demod_buffer<demod_pair> stereo_pairs_;  // H_st history + Nd
  uint64_t H_st_ = 0;
  fir_shape<0> pilot_shape_;
  fir_filter<float[2]> pilot_filter_;
  std::unique_ptr<complex_oscilator::oscilator> pilot_oscillator_;
  std::unique_ptr<complex_oscilator::oscilator> subcarrier_oscillator_;
  demod_buffer<demod_pair> pilot_;  // H_p history + Nd
  uint64_t H_p_ = 0;
  bool stereo_indicator_ = false;
  bool mono_forced_ = false;
  fir_filter<float[2]> deemphasis_;
  fir_shape<7> deemphasis_shape_;
  uint32_t deemphasis_tau_ = 50;  // microseconds; 0 = none

  demod_loop_state loop_{};
  bool prepared_ = false;
  bool constructed_ = false;
};
