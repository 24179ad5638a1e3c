// The DDC2 channel's life cycle and its two threads: the mixer/decimator and the processing
// thread that runs the channel chain.
#include "ddc/ddc2.h"

#include <malloc.h>
#include <string.h>

#include <cmath>
#include <new>

#include "ddc/ddc_type.h"
#include "dsp/fm_level_kernels.h"
#include "dsp/iir_1.h"
#include "dsp/vector_ops.h"

namespace {

constexpr float level_floor = 2e-16f;
constexpr double first_stage_gain = 1.0 / 2147483648.0;  // int32 full scale to 1.0
constexpr uint32_t lowpass_window = 10;                   // Blackman-Harris
constexpr double level_reference = 0.2236068;             // sqrt(0.05)
constexpr double pi = 3.14159265358979323846;

// The memory is not initialised, and free_aligned must release it. Null stands for a zero count,
// an impossible size and lack of memory alike.
template <class T>
T* aligned_array(uint64_t count) {
  // Sizes are checked in 64 bits: on the 32-bit build a huge block must fail, not wrap.
  const uint64_t bytes = count * sizeof(T);
  // A count of 2^61 eight-byte samples wraps to 0 bytes, and dividing back by the size exposes it.
  // The 64 bytes held back leave room for what the aligned allocator adds.
  if (count == 0 || bytes / sizeof(T) != count || bytes > SIZE_MAX - 64) return nullptr;
  return static_cast<T*>(_aligned_malloc(static_cast<size_t>(bytes), 32));
}

void free_aligned(void* p) {
  if (p) _aligned_free(p);
}

uint64_t ticks_now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return uint64_t(t.QuadPart);
}

// Adds the ticks since the previous lap to a stage, when a profile is installed.
class stage_laps {
 public:
  explicit stage_laps(ddc2_profile* p) : p_(p) {}
  void start() {
    if (p_) last_ = ticks_now();
  }
  // Charges the time since start() or the previous lap and moves the mark, so consecutive laps
  // split a block's time without gaps. start() has to run after the queue wait, or the first stage
  // would be charged for waiting.
  void lap(uint32_t stage) {
    if (!p_) return;
    const uint64_t t = ticks_now();
    p_->ticks[stage] += t - last_;
    last_ = t;
  }

 private:
  ddc2_profile* p_;
  uint64_t last_ = 0;
};

}  // namespace

// The integer rates are rounded thirds: 33333333 stands for 100000000 / 3 = 33333333.33. Mixer
// frequencies and stage rates are computed from the exact value so that the rounding does not
// become a tuning error.
double exact_sample_rate(uint32_t rate) {
  switch (rate) {
    case 1666667: return 5000000.0 / 3;
    case 3333333: return 10000000.0 / 3;
    case 8333333: return 25000000.0 / 3;
    case 16666667: return 50000000.0 / 3;
    case 33333333: return 100000000.0 / 3;
    case 66666667: return 200000000.0 / 3;
    default: return double(rate);
  }
}

uint64_t mixer_span(uint64_t wideband_block) {
  return wideband_block < mixer_span_samples ? wideband_block : mixer_span_samples;
}

// Rounds up to a multiple of 8 within 64..32768: 100 gives 104, 1 gives 64, 40000 gives 32768. The
// sum is 64-bit so that a count near the 32-bit limit cannot wrap to a small one.
uint32_t filter_length_rule(uint32_t taps) {
  const uint64_t rounded = (uint64_t(taps) + 7) & ~uint64_t(7);
  if (rounded < 64) return 64;
  if (rounded > 32768) return 32768;
  return static_cast<uint32_t>(rounded);
}

// The caller owns the returned channel. *error is written only on failure, and by then the
// half-made channel is deleted, which also takes it out of the parent's list and the device's
// tables.
halvex_ddc2* make_ddc2_channel(halvex_ddc1* parent, uint32_t handle, uint32_t* error) {
  auto* channel = new (std::nothrow) ddc2_channel(parent, handle);
  if (!channel || !channel->constructed()) {
    delete channel;
    *error = ERROR_OUTOFMEMORY;
    return nullptr;
  }
  // The mode and the filter width of the range, fixed here for the channel's life.
  const bool fm_range = parent->type == 1;
  // The filter width is set only after the mode was accepted; a refused mode ends the creation
  // with its code.
  uint32_t result = channel->set_demodulator_mode(fm_range ? 8 : 0);
  if (result == 0) channel->set_filter_bandwidth(fm_range ? 200000 : 6000);
  if (result) {
    delete channel;
    *error = result;
    return nullptr;
  }
  return channel;
}

// Defining the hook here gives create_ddc2 its factory. The initialiser is a constant, so the
// pointer is set before any dynamic initialisation runs.
ddc2_factory make_ddc2 = make_ddc2_channel;

// Failures do not end the constructor: they gather in ok, and the creator must ask constructed()
// before using the channel. The base part is built first, so sample_rate is already valid when
// demod receives it.
ddc2_channel::ddc2_channel(halvex_ddc1* parent, uint32_t handle)
    : halvex_ddc2(parent, handle), demod(this, sample_rate) {
  InitializeCriticalSection(&channel_lock);
  bool ok = demod.constructed() && processing_queue.valid() && input_queue.valid() && valid();
  for (auto& s : shifter) {
    make_complex_oscilator(s);
    if (!s) ok = false;
    else s->set_frequency(0.0, true);
  }
  const double rate = sample_rate;

  // Stage indexes 0 to 2 are the boxcars and 3 to 4 the low-pass stages. stage_present, prepare
  // and the mixer thread rely on this order.
  for (uint32_t i = 0; i < 5; ++i) {
    if (i < 3) decimator[i].attach_shape(&boxcar_shape[i]);
    else decimator[i].attach_shape(&lowpass_shape[i - 3]);
  }
  for (auto& shape : lowpass_shape) shape.set_window_type(lowpass_window);

  // The chain's filters run on whole channel blocks: long ones pay as fast convolutions.
  channel_filter.fast_allowed = true;
  channel_filter.attach_shape(&channel_filter_shape);
  channel_filter_shape.set_length(512);
  channel_filter_shape.set_input_rate(rate);
  // The signal is complex and centred on zero, so the cutoff is half the width: 200000 Hz of
  // bandwidth passes -100000 to +100000 Hz.
  channel_filter_shape.set_cutoff(filter_bandwidth / 2.0);

  for (auto& n : notch) {
    n.engine.fast_allowed = true;
    n.engine.attach_shape(&n.shape);
    n.shape.set_length(256);
    n.shape.set_input_rate(rate);
    n.shape.set_cutoff(n.bandwidth * 0.5);
  }

  blanker.engine.fast_allowed = true;
  blanker.engine.attach_shape(&blanker.shape);
  blanker.shape.set_length(128);
  blanker.shape.set_input_rate(rate);
  // Half the channel bandwidth, but at most 15 kHz: 20000 Hz gives 10000, 200000 Hz gives 15000.
  blanker.shape.set_cutoff(bandwidth / 2.0 < 15000.0 ? bandwidth / 2.0 : 15000.0);
  blanker.reset(rate);

  audio_filter.engine.attach_shape(&audio_filter.shape);
  audio_filter.shape.set_length(256);
  audio_filter.shape.set_window_type(4);
  audio_filter.shape.set_input_rate(48000.0);
  audio_filter.shape.set_low_cut(300.0);
  audio_filter.shape.set_high_cut(3000.0);
  audio_filter.shape.set_slope(0.0);

  update_agc_coefficients();
  // At 48000 samples per second this is exp(-0.01047), about 0.9896, with a complement of 0.0104.
  // It depends on the rate, so prepare computes it again.
  agc_level_b = float(std::exp(-2.0 * pi * 80.0 / rate));
  agc_level_one_minus_b = 1.0f - agc_level_b;
  update_max_agc_gain();
  update_gain();
  // A cubic volume curve: 31 gives 1.0, 15 gives about 0.113 and 0 gives silence.
  volume_factor = float(std::pow(volume / 31.0, 3.0));
  audio_gain_factor = 1.0f;
  discriminator_scale = float(rate / (pi * filter_bandwidth));
  constructed_ = ok;
}

// The threads use members of this class, so they have to be stopped here, before those members are
// destroyed. The lock goes last because stop() still enters it.
ddc2_channel::~ddc2_channel() {
  stop_audio();
  stop();
  DeleteCriticalSection(&channel_lock);
}

// Counts the caller as waiting while it blocks. The processing thread holds this lock for nearly a
// whole block and critical sections are not fair, so it looks at the count after each block and
// pauses; without that it could take the lock again and again ahead of a waiter.
void ddc2_channel::enter_channel_lock() {
  lock_waiters.fetch_add(1);
  EnterCriticalSection(&channel_lock);
  lock_waiters.fetch_sub(1);
}

// ---- start, stop, prepare, release ----------------------------------------------------------

uint32_t ddc2_channel::start(uint32_t samples) {
  // A channel has no input of its own, so it starts only under a running parent on a powered
  // device. Block sizes go up to a multiple of 64: 1000 becomes 1024.
  if (!parent->is_running() || !device->powered) return ERROR_NOT_READY;
  return halvex_ddc::start(round_block_size(samples, 64));
}

// Unlike stop(), this ends the audio in playback mode too.
void ddc2_channel::stop_all() {
  stop_audio();
  stop();
}

void ddc2_channel::stop() {
  // In playback mode the audio does not depend on this channel's stream, so it goes on after the
  // stream has stopped.
  if (!playback_mode.load()) stop_audio();
  // The threads end before the readings are cleared, because a running processing thread would
  // write them again with its next block.
  halvex_ddc::stop();
  tuning_offset_.exchange(0);
  deviation_.exchange(0);
  enter_channel_lock();
  peak = level_floor;
  rms = level_floor;
  leave_channel_lock();
}

// Builds what the two threads need, in order: pool, queues, decimator, mixer memory, second thread
// body, then the chain's settings. No thread of the channel runs yet, and every failure path
// undoes the steps before it.
uint32_t ddc2_channel::prepare() {
  if (uint32_t error = halvex_ddc::prepare()) return error;
  if (!input_queue.resize(parent->block_count()) ||
      !processing_queue.resize(channel_block_count)) {
    input_queue.resize(0);
    processing_queue.resize(0);
    halvex_ddc::release();
    return ERROR_OUTOFMEMORY;
  }

  // The decimation plan of the type, rate by rate; the first present stage carries the
  // conversion from integer full scale.
  const ddc_type& plan = ddc_types[type];
  double rate = exact_sample_rate(parent->sample_rate);
  double pending_gain = first_stage_gain;
  // Hands out the 1/2^31 conversion once and 1.0 from then on, so the factor enters the cascade a
  // single time whichever stage comes first.
  auto stage_gain = [&]() {
    const double g = pending_gain != 0.0 ? pending_gain : 1.0;
    pending_gain = 0.0;
    return g;
  };
  decimator_history = 0;
  bool designed = true;
  for (uint32_t i = 0; i < 3; ++i) {
    // The plan holds a pair per boxcar stage, with the decimation m second. An m below 2 means the
    // stage is absent and the rate passes on unchanged.
    const uint32_t k = plan.boxcar_stages[2 * i];
    const uint32_t m = plan.boxcar_stages[2 * i + 1];
    stage_present[i] = m >= 2;
    if (!stage_present[i]) continue;
    boxcar_shape[i].set_boxcar(m, k);
    boxcar_shape[i].set_gain(stage_gain());
    boxcar_shape[i].dirty = true;
    rate /= m;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    const ddc_fir_stage& s = plan.fir_stages[i];
    stage_present[3 + i] = s.decimation > 0;
    if (!stage_present[3 + i]) continue;
    fir_shape<0>& shape = lowpass_shape[i];
    shape.set_ratio(1, 1);
    shape.set_input_rate(rate);
    shape.set_length(s.taps);
    shape.set_ratio(s.interpolation, s.decimation);
    shape.set_cutoff(double(s.cutoff));
    shape.set_gain(stage_gain());
    shape.dirty = true;
    // The next stage is designed for the rate this one leaves: 800000 with a ratio of 2/5 becomes
    // 320000.
    rate = rate * s.interpolation / s.decimation;
  }
  // The first present stage and the boxcar stages right behind it run as one decimator,
  // fused with the mixer: their taps (stored in pairs) make one row.
  front_end_stages = 0;
  // front_end_stages is the index just behind the last fused stage, and front_end_taps the history
  // those stages would have needed in the mixer thread's buffer.
  front_end_taps = 0;
  decimator_row row;
  bool row_open = true;
  for (uint32_t i = 0; i < 5; ++i) {
    if (!stage_present[i]) continue;
    fir_filter<complex_sample>& stage = decimator[i];
    designed = stage.design() && designed;
    decimator_history += stage.taps_per_phase;
    // The first present stage may be of either kind, later ones must be boxcars, and a closed row
    // stays closed. With stages 0, 1 and 3 present, 0 and 1 fuse and front_end_stages is 2; with 3
    // and 4 present, only 3 is taken and it is 4.
    row_open = row_open && (front_end_stages == 0 || i < 3);
    if (!designed || !row_open) continue;
    const uint64_t t = stage.taps_per_phase;
    std::unique_ptr<float[]> taps(new (std::nothrow) float[size_t(t)]);
    if (!taps) {
      designed = false;
      continue;
    }
    for (uint64_t k = 0; k < t; ++k) taps[size_t(k)] = stage.coefficients[2 * k];
    designed = front_end_stages == 0 ? row.start(taps.get(), uint32_t(t), uint32_t(stage.M))
                                     : row.add(taps.get(), uint32_t(t), uint32_t(stage.M));
    front_end_stages = i + 1;
    front_end_taps += t;
  }
  if (designed) {
    std::unique_ptr<float[]> taps;
    // rounded() fills taps, and the && makes it run before design() reads them.
    designed = row.rounded(taps) &&
               front_end.design(taps.get(), row.T, row.M, mixer_frequency(frequency.load()), row.reach);
  }

  const uint64_t span = mixer_span(parent->samples_per_block);
  // The layout is histories, one span of samples, then a save area as large as the histories: a
  // history of 300 and a span of 16384 take 16984 samples.
  mixer_buffer = designed ? aligned_array<complex_sample>(2 * decimator_history + span) : nullptr;
  if (!mixer_buffer) {
    input_queue.resize(0);
    processing_queue.resize(0);
    halvex_ddc::release();
    return ERROR_OUTOFMEMORY;
  }
  // Only the save area is cleared, so that the stream starts from silence; the mixer thread copies
  // it over the front part before every span.
  memset(mixer_buffer + decimator_history + span, 0, size_t(decimator_history) * 8);
  // One slot per block of the parent's pool, found by the block's index. The front end can
  // therefore fill one slot while the mixer thread reads another.
  slot_count = parent->block_count();
  // Each slot starts with room for the history of the stage behind the front end.
  slot_lead = 0;
  // Ends at the first present stage behind the front end; with none there the lead stays 0.
  for (uint32_t i = front_end_stages; i < 5 && !slot_lead; ++i)
    if (stage_present[i]) slot_lead = decimator[i].taps_per_phase;
  // The extra sample covers a block that is no multiple of M: 16384 samples at M = 10 give 1638 or
  // 1639 outputs, depending on the phase carried over. An M of 0 gives size 0, which ends in the
  // failure path below.
  slot_size = front_end.M ? slot_lead + parent->samples_per_block / front_end.M + 1 + front_end.silent : 0;
  front_end_slots = slot_size ? aligned_array<complex_sample>(slot_size * slot_count) : nullptr;
  slot_fill = front_end_slots ? aligned_array<uint64_t>(slot_count) : nullptr;
  // The allocations are chained, so this last pointer is null if either of them failed.
  if (!slot_fill) {
    free_mixer();
    input_queue.resize(0);
    processing_queue.resize(0);
    halvex_ddc::release();
    return ERROR_OUTOFMEMORY;
  }
  // Remembers the frequency the front end is set to, so that mix_span retunes it only after a
  // change.
  front_end_tuned = frequency.load();
  front_end.set_frequency(mixer_frequency(front_end_tuned));

  try {
    // Added once the buffers exist, since the body uses them. Growing the list can throw, which
    // must not leave this function.
    pending_bodies.push_back([this] { processing_thread(); });
  } catch (const std::bad_alloc&) {
    free_mixer();
    input_queue.resize(0);
    processing_queue.resize(0);
    halvex_ddc::release();
    return ERROR_OUTOFMEMORY;
  }

  // The chain at the channel rate; its filters run on whole channel blocks, and a fast
  // convolution is sized for them (a new size redesigns it).
  auto size_for_blocks = [&](fir_filter<complex_sample>& f, fir_shape_generator& shape) {
    if (f.fast_block == samples_per_block) return;
    f.fast_block = samples_per_block;
    shape.dirty = true;
  };
  size_for_blocks(channel_filter, channel_filter_shape);
  for (auto& n : notch) size_for_blocks(n.engine, n.shape);
  size_for_blocks(blanker.engine, blanker.shape);
  const double channel_rate = sample_rate;
  for (auto& n : notch) {
    n.shape.set_input_rate(channel_rate);
    n.shape.set_cutoff(n.bandwidth * 0.5);
  }
  channel_filter_shape.set_input_rate(channel_rate);
  channel_filter_shape.set_cutoff(filter_bandwidth / 2.0);
  blanker.shape.set_input_rate(channel_rate);
  blanker.shape.set_cutoff(bandwidth / 2.0 < 15000.0 ? bandwidth / 2.0 : 15000.0);
  blanker.reset(channel_rate);
  // Every start begins with unity gain and no level memory, so a previous run's signal does not
  // set the gain of the new one.
  agc_gain = 1.0f;
  agc_level = 0.0f;
  agc_level_b = float(std::exp(-2.0 * pi * 80.0 / channel_rate));
  agc_level_one_minus_b = 1.0f - agc_level_b;

  enter_channel_lock();
  set_channel_shifts();
  leave_channel_lock();
  calibrate_level();
  // From a bandwidth equal to the rate upwards the scale stays at 1/pi, the value the formula
  // gives at equality, so there is no jump. A bandwidth of 0 takes the same branch and avoids the
  // division. At a rate of 300000 and a width of 200000 it is 1.5/pi, about 0.477.
  discriminator_scale = filter_bandwidth > 0 && filter_bandwidth < channel_rate
                            ? float(channel_rate / (pi * filter_bandwidth))
                            : float(1.0 / pi);
  return 0;
}

// The pointers are cleared so that a second call, as from release() after a failed prepare(), does
// nothing.
void ddc2_channel::free_mixer() {
  free_aligned(mixer_buffer);
  free_aligned(front_end_slots);
  free_aligned(slot_fill);
  mixer_buffer = nullptr;
  front_end_slots = nullptr;
  slot_fill = nullptr;
}

// Nothing may still be in front of the channel here: mix_span writes into the slots this frees, on
// another channel's thread.
void ddc2_channel::release() {
  input_queue.resize(0);
  processing_queue.resize(0);
  free_mixer();
  halvex_ddc::release();
}

void ddc2_channel::deliver(io_block* block, uint32_t) {
  // The queue holds the whole pool, so the push cannot fail.
  processing_queue.push(block);
}

// ---- frequency and level ------------------------------------------------------------------

void ddc2_channel::retune() {
  // The processing thread runs demod under this lock, so the search cannot restart in the middle
  // of a block.
  enter_channel_lock();
  demod.restart_carrier_search();
  leave_channel_lock();
  calibrate_level();
}

void ddc2_channel::calibrate_level() {
  // Summed in 64 bits: the offsets are unchecked and may add up beyond 32 bits.
  int64_t f = int64_t(parent->frequency.load()) + frequency.load() + demodulator_frequency;
  // Saturates instead of wrapping to the other sign: 2000000000 + 500000000 becomes 2147483647.
  if (f > INT32_MAX) f = INT32_MAX;
  if (f < INT32_MIN) f = INT32_MIN;
  const float correction = device->get_level_correction(static_cast<int32_t>(f));
  // The correction is in decibels of amplitude: 20 dB multiplies the reference by 10 and gives
  // about 2.236.
  const float scale = float(std::pow(10.0, correction / 20.0) * level_reference);
  enter_channel_lock();
  level_scale = scale;
  leave_channel_lock();
}

// Both values come from the same block, because the processing thread writes them under this lock.
// Either pointer may be null.
void ddc2_channel::get_signal_level(float* peak_out, float* rms_out) {
  enter_channel_lock();
  if (peak_out) *peak_out = peak;
  if (rms_out) *rms_out = rms;
  leave_channel_lock();
}

// ---- mixer thread --------------------------------------------------------------------------

double ddc2_channel::mixer_frequency(int32_t hz) const {
  // In cycles per wideband sample, negative so that a signal at hz moves to 0: 1000000 Hz at the
  // 33333333 rate gives -0.03.
  return -double(hz) / exact_sample_rate(parent->sample_rate);
}

// A block from outside the parent's pool has an index equal to the pool's size and is refused, so
// mix_span can use the index unchecked.
bool ddc2_channel::takes(io_block* block) { return parent->block_index(block) < slot_count; }

// Appends the front end's outputs for one span to the block's slot. Spans have to come in order,
// starting at offset 0, which empties the slot. The mixer thread reads the slot only after
// hand_over has queued the block.
uint64_t ddc2_channel::mix_span(io_block* block, uint64_t offset, uint64_t count) {
  const uint64_t t0 = profile ? ticks_now() : 0;
  const uint32_t i = parent->block_index(block);
  if (offset == 0) {
    slot_fill[i] = 0;
    // Read once per block, so a new frequency takes effect at a block boundary and never between
    // two spans.
    const int32_t f = frequency.load();
    if (f != front_end_tuned) {
      front_end_tuned = f;
      front_end.set_frequency(mixer_frequency(f));
    }
  }
  const auto* wideband = static_cast<const complex_sample*>(block->data);
  complex_sample* slot = front_end_slots + i * slot_size + slot_lead;
  slot_fill[i] += front_end.process(slot + slot_fill[i], wideband + offset, count);
  if (!profile) return 0;
  const uint64_t ticks = ticks_now() - t0;
  profile->ticks[stage_decimation_0] += ticks;
  return ticks;
}

void ddc2_channel::hand_over(io_block* block, uint64_t cpu) {
  // Added before the base class ends the count that a stop waits for, so the profile is not
  // touched after the stop may have gone on.
  if (profile) profile->front_end_cpu += cpu;
  halvex_ddc2::hand_over(block, cpu);
}

// Takes the front end's outputs of one wideband block at a time, runs the remaining decimator
// stages over them and packs the result into channel blocks for the processing thread.
void ddc2_channel::mixer_thread() {
  ddc2_profile* const prof = profile;
  stage_laps laps(prof);
  report_thread_started(marker);

  const uint64_t n2 = samples_per_block;
  const uint64_t h = decimator_history;
  const uint64_t span = mixer_span(parent->samples_per_block);
  complex_sample* const save_area = mixer_buffer + h + span;
  io_block* open_block = nullptr;
  uint64_t open_fill = 0;
  const uint32_t first_stage = front_end_stages;  // the first stage after the front end
  const uint64_t t0 = front_end_taps;
  const uint64_t lead = slot_lead;
  // Histories lie in the save area from its end downwards: the fused stages' share, the next
  // stage's, then the later ones'. With a history of 300, 100 fused taps and a lead of 64, this
  // one starts at 136.
  complex_sample* const lead_save = save_area + h - t0 - lead;

  while (is_running()) {
    io_block* wide = input_queue.pop(stop_event);
    if (!wide) continue;
    laps.start();
    // The front end's outputs of this block, left in its slot behind room for the next
    // stage's history: that stage reads them where they are, the others run on its outputs
    // a span at a time, so that each stage's output is still in the cache when the next one
    // reads it. The stages carry their histories across spans as across blocks.
    const uint32_t slot = parent->block_index(wide);
    complex_sample* const slot_start = front_end_slots + slot * slot_size;
    const complex_sample* const decimated = slot_start + lead;
    const uint64_t produced = slot_fill[slot];
    // Puts the last outputs of the previous block directly in front of this block's, so the next
    // stage sees one unbroken run of samples.
    memcpy(slot_start, lead_save, size_t(lead) * sizeof(complex_sample));
    for (uint64_t offset = 0; offset < produced; offset += span) {
      const uint64_t count = produced - offset < span ? produced - offset : span;

      // Every later stage's history lies directly in front of its input: one restore of the
      // save area puts all of them in place, and each stage saves its own slot before it
      // runs.
      memcpy(mixer_buffer, save_area, size_t(h) * sizeof(complex_sample));
      // The fused stages' share of the history is skipped, as the front end keeps its own. From
      // here data moves down by each stage's taps, which lands every output right behind the next
      // stage's history.
      complex_sample* data = mixer_buffer + h - t0;
      complex_sample* slot_end = save_area + h - t0;
      const complex_sample* in = decimated + offset;  // the first stage's input, in the slot
      uint64_t n = count;
      for (uint32_t i = first_stage; i < 5; ++i) {
        if (!stage_present[i]) continue;
        fir_filter<complex_sample>& stage = decimator[i];
        const uint64_t t = stage.taps_per_phase;
        data -= t;
        slot_end -= t;
        const bool ready = stage.design();
        if (in) {
          // Its history is the slot's samples before the span.
          n = ready && n ? stage.kernel(&stage, data, in - t, n) : 0;
          in = nullptr;
        } else {
          // data holds t history samples and then n new ones, so the last t start at data + n.
          // With t = 64 and n = 10, that keeps 54 old samples and the 10 new ones. It must happen
          // before the kernel, which overwrites them in place.
          memcpy(slot_end, data + n, size_t(t) * sizeof(complex_sample));
          n = ready && n ? stage.kernel(&stage, data, data, n) : 0;
        }
        laps.lap(stage_decimation_0 + i);
      }
      if (in) data = const_cast<complex_sample*>(in);  // no stage behind the front end

      // Channel blocks fill independently of the wideband block boundaries.
      uint64_t used = 0;
      // An open block is carried from one span and wideband block to the next. With blocks of
      // 1024, 1638 outputs fill one and leave 614 in the next.
      while (used < n) {
        if (!open_block) {
          open_block = free_queue.pop(stop_event);
          open_fill = 0;
          if (!open_block) break;  // only at stop: the rest of this output is dropped
        }
        uint64_t take = n - used;
        if (take > n2 - open_fill) take = n2 - open_fill;
        memcpy(static_cast<complex_sample*>(open_block->data) + open_fill, data + used,
               size_t(take) * sizeof(complex_sample));
        open_fill += take;
        used += take;
        if (open_fill == n2) {
          open_block->length = n2;
          // The block now belongs to the processing thread, so the pointer is dropped at once.
          deliver(open_block, 32);
          open_block = nullptr;
        }
      }
      laps.lap(stage_blocking);
    }
    // Has to precede the release: once the block is back in the parent's pool, the front end may
    // refill its slot. The copy is also right when the block produced fewer samples than the lead,
    // as it then includes part of the old history.
    memcpy(lead_save, slot_start + produced, size_t(lead) * sizeof(complex_sample));
    wide->release();
  }

  if (prof) prof->mixer_cpu += thread_cpu_time();
  // A partly filled block goes back to the pool undelivered, and wideband blocks still queued give
  // up their references, or the parent's pool would lose them.
  if (open_block) free_queue.push(open_block);
  while (io_block* wide = input_queue.pop(stop_event)) wide->release();
}

// ---- processing thread ---------------------------------------------------------------------

void ddc2_channel::processing_thread() {
  const double rate = sample_rate;
  iir_1<float>::iir* smoother = nullptr;
  make_iir_1<float>(&smoother, 2.0 / rate);
  const uint64_t n2 = samples_per_block;
  bool ok = smoother != nullptr;
  // The design call stands before the && so that it runs even after an earlier failure. The tap
  // counts read below size the buffers and depend on it.
  ok = notch[0].engine.design() && ok;
  ok = notch[1].engine.design() && ok;
  ok = channel_filter.design() && ok;
  const uint64_t t1 = channel_filter.taps_per_phase;
  const uint64_t tn[2] = {notch[0].engine.taps_per_phase, notch[1].engine.taps_per_phase};
  const uint64_t t = t1 + tn[0] + tn[1];
  // History, one block, then the save area for the next block's history: 1024 samples with 1024
  // taps in total need 3072.
  complex_sample* work = ok ? aligned_array<complex_sample>(n2 + 2 * t) : nullptr;
  complex_sample* temp = work ? aligned_array<complex_sample>(n2) : nullptr;
  float* values = temp ? aligned_array<float>(n2) : nullptr;
  if (!values) {
    free_aligned(temp);
    free_aligned(work);
    delete smoother;
    report_thread_start_failure(marker, ERROR_OUTOFMEMORY);
    return;
  }
  ddc2_profile* const prof = profile;
  stage_laps laps(prof);
  // Reported only when nothing can fail any more, so the starter learns of missing memory from the
  // failure report above.
  report_thread_started(marker);
  // The save area is cleared below anyway, so an older reset request has nothing left to do.
  history_reset.store(false);
  complex_sample* const save_area = work + t + n2;
  memset(save_area, 0, size_t(t) * sizeof(complex_sample));
  float deviation_average = 0.0f;
  complex_sample previous = {0.0f, 0.0f};
  client_link* const owner = device->owner;

  while (is_running()) {
    io_block* block = processing_queue.pop(stop_event);
    if (!block) continue;
    laps.start();
    const auto* raw = static_cast<const complex_sample*>(block->data);
    // The raw stream goes to the client before the channel lock is taken, so a slow callback here
    // does not hold up the setters.
    owner->with_callback([&](IHalvexDeviceCallback* cb) {
      cb->OnDDC2Stream(owner->sender(), handle, &raw[0][0], uint32_t(n2));
    });
    laps.lap(stage_raw_callback);

    // Held until the block is through the chain, so a change of settings falls between two blocks
    // and not between two stages.
    enter_channel_lock();
    if (history_reset.exchange(false))
      memset(work, 0, size_t(t) * sizeof(complex_sample));
    else
      memcpy(work, save_area, size_t(t) * sizeof(complex_sample));
    complex_sample* data = work + t;
    shifter[0]->shift(data, raw, size_t(n2));
    // The shift above copied the samples into the work buffer, so the block can return to the
    // mixer thread before the long part of the chain. It must not come earlier, or the mixer could
    // overwrite raw.
    free_queue.push(block);
    laps.lap(stage_shift_0);

    // Noise blanker: its own engine keeps its history; it rewrites the block when on.
    if (blanker.engine.process(temp, data, n2) == n2) {
      vector_ops.magnitude(values, &temp[0][0], size_t(n2));
      blanker.run(data, temp, values, n2);
    }
    laps.lap(stage_noise_blanker);

    shifter[1]->shift_in_place(data, size_t(n2));
    laps.lap(stage_shift_1);
    complex_sample* slot_end = save_area + t;
    auto run_stage = [&](fir_filter<complex_sample>& f, uint64_t taps, bool on) {
      // Works like the mixer thread's stages: the tail is saved first, then the filter writes its
      // output taps samples lower. A stage that is off still moves data down, so it acts as a
      // plain delay of that many samples and its history stays continuous.
      data -= taps;
      slot_end -= taps;
      memcpy(slot_end, data + n2, size_t(taps) * sizeof(complex_sample));
      if (on && f.design()) f.kernel(&f, data, data, n2);
    };
    run_stage(channel_filter, t1, true);
    laps.lap(stage_channel_filter);

    float block_peak = 0.0f, block_rms = 0.0f;
    level_meter_kernel(this, data, size_t(n2), &block_peak, &block_rms);
    block_peak *= level_scale;
    block_rms *= level_scale;
    // The floor keeps both readings above zero even for a silent block.
    peak = block_peak > level_floor ? block_peak : level_floor;
    rms = block_rms > level_floor ? block_rms : level_floor;
    laps.lap(stage_level_meter);

    // Each shift runs before its own filter, and the shifts add up along the chain: the second
    // notch works on what both have moved.
    for (uint32_t i = 0; i < 2; ++i) {
      shifter[2 + i]->shift_in_place(data, size_t(n2));
      run_stage(notch[i].engine, tn[i], notch[i].enabled);
    }
    laps.lap(stage_notches);
    shifter[4]->shift_in_place(data, size_t(n2));
    laps.lap(stage_shift_4);

    // Discriminator: the mean frequency gives the tuning offset, the smoothed peak-to-peak
    // swing the deviation.
    const float scale = discriminator_scale;
    // previous lives outside the loop, so the first phase step of a block is taken against the
    // last sample of the one before.
    fm_discriminator_kernel(values, data, size_t(n2), &previous, float(scale / pi));
    float low = 0.0f, high = 0.0f, mean = 0.0f;
    smoother->update_minmax(values, size_t(n2), &low, &high);
    smoother->get_state(&mean);
    // mean / scale is a fraction of half the sample rate, and the sign is turned: 0.1 at a rate of
    // 300000 reports -15000 Hz.
    tuning_offset_.exchange(int32_t(std::lround(-(double(mean) / scale * rate / 2.0))));
    // A new block counts for a tenth. The swing is twice the deviation, hence rate / 4: a steady
    // swing of 0.5 at 300000 shows 3750 Hz after the first block and settles at 37500.
    deviation_average = 0.1f * (high - low) / scale + 0.9f * deviation_average;
    deviation_.exchange(int32_t(std::lround(double(deviation_average) * rate / 4.0)));
    laps.lap(stage_discriminator);

    // The automatic gain replaces the manual one, and a manual factor of exactly 1 skips the pass
    // over the data.
    if (agc_on)
      apply_agc(data, n2);
    else if (manual_gain_factor != 1.0f)
      vector_ops.scale(&data[0][0], size_t(n2), manual_gain_factor);
    laps.lap(stage_gain);

    owner->with_callback([&](IHalvexDeviceCallback* cb) {
      // Called with the channel lock held, so peak and rms belong to the very block handed over.
      cb->OnDDC2ProcessedStream(owner->sender(), handle, &data[0][0], uint32_t(n2), peak, rms);
    });
    laps.lap(stage_processed_callback);
    if (audio_on.load(std::memory_order_acquire) && !playback_mode.load())
      demod.process(data, values, n2);
    laps.lap(stage_demodulator);
    if (prof) prof->channel_samples += n2;
    leave_channel_lock();
    // Sleeps after leaving the lock, which gives a thread counted in enter_channel_lock time to
    // get in.
    if (lock_waiters.load() != 0) Sleep(1);
  }

  if (prof) prof->processing_cpu += thread_cpu_time();
  free_aligned(values);
  free_aligned(temp);
  free_aligned(work);
  delete smoother;
}
