// The DDC2 channel: a narrowband channel cut in software out of a running DDC1. Every
// wideband block is shifted and decimated through the type's five-stage plan: the shift
// fused into the boxcar stages, run as one that computes only the outputs it keeps, span by
// span with other channels of the range on one of the DDC1's front-end workers (or on the
// DDC1's own thread), the other stages on the mixer thread; the processing thread runs the channel chain (noise blanker, channel filter, level
// meter, notches, discriminator, AGC) under channel_lock, feeds the demodulator and the audio
// chain.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "ddc/ddc.h"
#include "demod/demodulator.h"
#include "dsp/complex_oscilator.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_shape.h"
#include "dsp/mixing_decimator.h"

using complex_sample = float[2];
using stereo_frame = float[2];


// A high-pass that removes +-bandwidth/2 around the notch frequency, run between two shifts.
struct notch_filter {
  bool enabled = false;
  int32_t frequency = 0;     // Hz, offset from the DDC2 centre
  uint32_t bandwidth = 3000;  // Hz, 1 .. 5,000
  fir_filter<complex_sample> engine;
  fir_shape<1> shape;
};

// Impulse blanker: a delay line of the low-passed signal in which every sample whose
// magnitude jumps above the smoothed level times the threshold factor is zeroed with its
// neighbours before it leaves the line.
struct noise_blanker {
  static constexpr uint32_t ring_size = 1024;
  static constexpr uint32_t width = 3;  // samples zeroed per pulse

  bool enabled = false;
  std::atomic<float> excess_ratio{0.0f};
  double threshold = 140.0;        // percent, 1 .. 400
  double smoother_cutoff = 5.0;    // Hz
  float threshold_factor = 2.4f;   // 1 + threshold / 100
  fir_filter<complex_sample> engine;
  fir_shape<0> shape;
  alignas(32) complex_sample ring[ring_size];
  float magnitudes[ring_size];
  float level = 0.0f;
  float one_minus_a = 0.0f;
  float a = 0.0f;
  uint64_t write_index = 768;
  uint64_t test_index = 512;
  uint64_t read_index = 512;

  // Zeroed rings, level 0, the smoother for `rate`, the indexes of an empty delay line.
  void reset(double rate);
  // filtered / magnitude: the block low-passed and its magnitudes. When on, `io` receives the
  // delayed, blanked filtered signal; either way the block's excess ratio is published.
  void run(complex_sample* io, const complex_sample* filtered, const float* magnitude,
           uint64_t n);
};

struct audio_filter_record {
  bool enabled = false;
  fir_filter<stereo_frame> engine;
  fir_shape<2> shape;
};

// Where a channel's two threads spend their time, stage by stage (performance-counter
// ticks), and the threads' CPU time (100 ns units). Installed by the bench; the threads
// read the pointer once when they start and do nothing extra without one.
enum ddc2_stage : uint32_t {
  stage_mixer_shift,  // no longer apart: the mixer runs inside the first decimation stage
  stage_decimation_0,  // .. stage_decimation_0 + 4
  stage_blocking = stage_decimation_0 + 5,
  stage_raw_callback,
  stage_shift_0,
  stage_noise_blanker,
  stage_shift_1,
  stage_channel_filter,
  stage_level_meter,
  stage_notches,
  stage_shift_4,
  stage_discriminator,
  stage_gain,
  stage_processed_callback,
  stage_demodulator,  // audio chain included
  stage_audio_chain,  // the share of the audio chain alone
  ddc2_stage_count
};

struct ddc2_profile {
  std::atomic<uint64_t> ticks[ddc2_stage_count] = {};
  std::atomic<uint64_t> mixer_cpu{0};
  std::atomic<uint64_t> front_end_cpu{0};  // the channel's share of its front-end thread's
  std::atomic<uint64_t> processing_cpu{0};
  std::atomic<uint64_t> channel_samples{0};
};

class ddc2_channel final : public halvex_ddc2, public demodulator_audio_sink {
 public:
  ddc2_channel(halvex_ddc1* parent, uint32_t handle);
  // Ends live audio or playback, stops the channel, then the parent's list forgets it.
  ~ddc2_channel() override;
  // False when an oscillator, the demodulator or a lock could not be made.
  bool constructed() const { return constructed_; }

  // ---- lifecycle (halvex_ddc slots) ----
  uint32_t start(uint32_t samples_per_block) override;
  void stop() override;
  void stop_all() override;
  void run() override { mixer_thread(); }
  uint32_t prepare() override;
  void release() override;
  uint32_t block_count() override { return channel_block_count; }
  void deliver(io_block* block, uint32_t bits) override;
  void retune() override;
  // The front end runs on the DDC1's worker (or thread), span by span, into the block's slot.
  bool takes(io_block* block) override;
  uint64_t mix_span(io_block* block, uint64_t offset, uint64_t count) override;
  void hand_over(io_block* block, uint64_t cpu) override;
  bool counts_front_end_cpu() const override { return profile != nullptr; }

  void mixer_thread();
  // The fused mixer's frequency for a channel offset, cycles per wideband sample.
  double mixer_frequency(int32_t hz) const;
  void processing_thread();
  void calibrate_level();
  // The factor calibrate_level gives the measured levels.
  float level_calibration() const { return level_scale; }

  // ---- channel_lock and its waiter protocol ----
  void enter_channel_lock();
  void leave_channel_lock() { LeaveCriticalSection(&channel_lock); }

  // ---- signal chain (run with channel_lock held where noted) ----
  void set_channel_shifts();  // channel_lock held
  void apply_filter_bandwidth();
  void set_noise_blanker_threshold(double threshold);
  uint32_t set_notch(uint32_t index, bool on);
  uint32_t set_notch_frequency(uint32_t index, int32_t hz);
  uint32_t set_notch_bandwidth(uint32_t index, uint32_t hz);
  uint32_t set_notch_length(uint32_t index, uint32_t taps);
  uint32_t set_filter_length(uint32_t taps);
  void set_noise_blanker(bool on);
  void set_agc(bool on);
  uint32_t set_agc_params(double attack, double decay, double reference);
  void set_max_agc_gain(double db);
  void set_gain(double db);
  void set_demodulator_frequency(int32_t hz);
  void set_filter_bandwidth(uint32_t hz);
  uint32_t set_demodulator_mode(uint32_t mode);
  float current_gain();
  void get_signal_level(float* peak_out, float* rms_out);
  void update_agc_coefficients();
  void update_max_agc_gain();
  void update_gain();
  void update_notch_cutoff(uint32_t index);
  void apply_agc(complex_sample* block, uint64_t n);

  // ---- demodulator slots ----
  uint32_t set_demodulator_param(uint32_t code, const void* buffer, uint32_t size);
  uint32_t get_demodulator_param(uint32_t code, void* buffer, uint32_t size);
  uint32_t get_demodulator_state(uint32_t code, void* buffer, uint32_t size);

  // ---- audio chain ----
  uint32_t start_audio(uint32_t frames);
  void stop_audio();
  uint32_t start_playback(uint32_t frames);
  // The pause / resume hand-shake with the playback thread.
  void toggle_playback_pause(bool pause);
  void push_audio(const stereo_frame* frames, uint64_t count) override;
  void deliver_audio_block(stereo_frame* block);
  void set_audio_filter(bool on);
  void set_audio_filter_params(uint32_t low, uint32_t high, double slope);
  uint32_t set_audio_filter_length(uint32_t taps);
  void set_audio_gain(double db);
  void set_volume(uint8_t v);
  void set_mute(bool on);
  uint32_t set_dac(bool on);
  bool alloc_audio_buffers(uint32_t frames);
  void free_audio_buffers();
  uint32_t attach_dac();
  void detach_dac();
  void playback_thread();

  // ---- published values ----
  int32_t tuning_offset() const { return tuning_offset_.load(); }
  int32_t deviation() const { return deviation_.load(); }
  // H, the decimators' history (valid while running), and a shifter's tuning.
  uint64_t decimation_history() const { return decimator_history; }
  double shifter_frequency(uint32_t i) const { return shifter[i]->frequency; }

  // The channel's pool: 8 blocks; the processing queue holds all of them.
  static constexpr uint32_t channel_block_count = 8;

  ddc2_profile* profile = nullptr;  // set only while stopped

  // Settings, read by the interface's getters under its main lock.
  int32_t demodulator_frequency = 0;
  uint32_t filter_bandwidth = 6000;
  fir_filter<complex_sample> channel_filter;
  fir_shape<0> channel_filter_shape;
  noise_blanker blanker;
  notch_filter notch[2];
  bool agc_on = false;
  double agc_attack = 0.015;
  double agc_decay = 6.0;
  double agc_reference = -15.0;
  double max_agc_gain = 100.0;
  double manual_gain = 0.0;
  float peak = 2e-16f;
  float rms = 2e-16f;

  std::atomic<bool> audio_on{false};
  std::atomic<bool> playback_mode{false};
  bool paused = false;
  uint8_t volume = 20;
  double audio_gain = 0.0;
  bool mute = false;
  bool dac_wanted = false;
  audio_filter_record audio_filter;

  demodulator demod;

 private:
  void free_mixer();

  bool constructed_ = false;
  CRITICAL_SECTION channel_lock;
  std::atomic<int32_t> lock_waiters{0};

  // Processing queue: filled channel blocks on their way to the processing thread.
  block_queue processing_queue;

  // Decimation: three boxcar stages, two FIR stages.
  bool stage_present[5] = {};
  fir_filter<complex_sample> decimator[5];
  fir_shape<6> boxcar_shape[3];
  fir_shape<0> lowpass_shape[2];
  uint64_t decimator_history = 0;  // H: taps per phase summed over the present stages
  // The mixer and the leading boxcar stages in one: it reads the wideband block as it is and
  // keeps its own history, so those stages' slots in the mixer buffer go unused. It runs on
  // a front-end worker of the DDC1 or its stream thread (mix_span), one block after the
  // other, and leaves each block's outputs in the slot of the block's place in the DDC1's
  // pool, where the mixer thread takes them.
  mixing_decimator front_end;
  uint32_t front_end_stages = 0;  // the stages below this index run in the front end
  uint64_t front_end_taps = 0;    // their taps per phase, summed: their slots in the buffer
  int32_t front_end_tuned = 0;  // the front end's thread's
  complex_sample* front_end_slots = nullptr;
  uint64_t* slot_fill = nullptr;  // outputs in each slot
  uint64_t slot_size = 0;         // samples per slot
  uint64_t slot_lead = 0;         // in front of the outputs: the next stage's history
  uint32_t slot_count = 0;        // the DDC1's pool size
  complex_sample* mixer_buffer = nullptr;  // H history, one span, H save area

  // Shifters: 0 moves D to 0 Hz, 1 the passband centre, 2 and 3 the notches, 4 D back.
  std::unique_ptr<complex_oscilator::oscilator> shifter[5];

  // Published by the processing thread.
  std::atomic<int32_t> tuning_offset_{0};
  std::atomic<int32_t> deviation_{0};
  float discriminator_scale = 0.0f;
  std::atomic<bool> history_reset{false};

  // AGC and gain factors (channel_lock).
  float attack_step = 0.0f;
  float decay_step = 0.0f;
  float agc_gain = 1.0f;
  float max_gain_factor = 1.0f;
  float reference_amplitude = 1.0f;
  float agc_level_b = 0.0f;
  float agc_level_one_minus_b = 0.0f;
  float agc_level = 0.0f;
  float manual_gain_factor = 1.0f;
  float level_scale = 1.0f;

  // Audio (channel_lock while audio runs).
  uint32_t block_frames = 0;
  stereo_frame* audio_buffer = nullptr;  // Ta history frames, then one block
  stereo_frame* audio_save = nullptr;    // Ta frames
  uint64_t audio_taps = 0;               // Ta
  uint64_t fill = 0;
  float volume_factor = 0.0f;
  float audio_gain_factor = 1.0f;
  channel_output_stream* dac_output = nullptr;  // while audio runs with the DAC wanted
  HANDLE playback_handle = nullptr;
  // A playback thread that overran its stop: it keeps the audio buffers and the channel,
  // and no audio starts on the channel again.
  bool playback_abandoned = false;
  HANDLE playback_stop = nullptr;
  HANDLE pause_event = nullptr;
  HANDLE acknowledge_event = nullptr;
};

// CreateDDC2's factory: the channel with the demodulator mode and filter bandwidth of its
// range (AM: envelope, 6 kHz; FM: stereo decoder, 200 kHz).
halvex_ddc2* make_ddc2_channel(halvex_ddc1* parent, uint32_t handle, uint32_t* error);

// The mixer thread runs the later decimation stages over a block's first-stage outputs in
// spans of at most this many samples (128 KiB, which stay in the cache from stage to stage).
inline constexpr uint64_t mixer_span_samples = 16384;
uint64_t mixer_span(uint64_t wideband_block);

// The DDC1 rate as a double; the rounded rates that stand for thirds give the exact third.
double exact_sample_rate(uint32_t rate);

// Filter lengths set through the interface: the next multiple of 8, clamped to 64 .. 32,768.
// Done in 64 bits, so lengths near 2^32 clamp to the maximum instead of wrapping to the minimum.
uint32_t filter_length_rule(uint32_t taps);
