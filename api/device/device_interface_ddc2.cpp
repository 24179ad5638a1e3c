// The device interface's DDC2 slots: the channel chain, the demodulator and the audio chain
// (slots 31 to 79, 81 and 82). Each runs behind the guard sequence with its handle looked up
// in the DDC2 view; the interface checks its arguments and the channel does the work.
#include <cmath>

#include "ddc/ddc2.h"
#include "device/device.h"
#include "device/device_interface.h"

namespace {

// The getters index c.notch themselves, so they test against this bound first; the setters hand
// the index to the channel and return whatever code it gives back.
constexpr uint32_t notch_count = 2;

// Returns 0 on success or a Windows error code, the form each slot body must return. T is deduced
// from both arguments, so pointer and value must agree in type; the on/off getters spell out BOOL
// so that the field is converted to it.
template <class T>
uint32_t read_out(T* out, T value) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = value;
  return 0;
}

// Null for a channel without the chain (only test stand-ins are).
ddc2_channel* as_channel(halvex_ddc2& channel) { return dynamic_cast<ddc2_channel*>(&channel); }

}  // namespace

// Pastes body into a lambda that sees the channel as c and the method's parameters by reference.
// The enclosing method must name its handle ddc2, and body must return a uint32_t code on each
// path, 0 for success. The preprocessor splits macro arguments at commas outside parentheses, so a
// body may hold a call such as f(a, b) but not a declaration such as int a, b.
#define HALVEX_CHANNEL_SLOT(body)                         \
  with_ddc2(ddc2, [&](halvex_ddc2& base) -> uint32_t {    \
    ddc2_channel* channel = as_channel(base);             \
    if (!channel) return ERROR_NOT_SUPPORTED;             \
    ddc2_channel& c = *channel;                           \
    body                                                  \
  })

// ---- noise blanker, notches --------------------------------------------------------------

BOOL halvex_device_interface::SetDDC2NoiseBlanker(uint32_t ddc2, BOOL on) {
  // A BOOL is an int, so the comparison turns any nonzero value, such as 2, into true. The
  // channel's setter gives no code to pass on, so the slot returns 0 once the channel was found.
  return HALVEX_CHANNEL_SLOT(c.set_noise_blanker(on != 0); return 0;);
}
BOOL halvex_device_interface::GetDDC2NoiseBlanker(uint32_t ddc2, BOOL* on) {
  return HALVEX_CHANNEL_SLOT(return read_out<BOOL>(on, c.blanker.enabled););
}
BOOL halvex_device_interface::SetDDC2NoiseBlankerThreshold(uint32_t ddc2, double threshold) {
  return HALVEX_CHANNEL_SLOT(c.set_noise_blanker_threshold(threshold); return 0;);
}
BOOL halvex_device_interface::GetDDC2NoiseBlankerThreshold(uint32_t ddc2, double* threshold) {
  return HALVEX_CHANNEL_SLOT(return read_out(threshold, c.blanker.threshold););
}
BOOL halvex_device_interface::GetDDC2NoiseBlankerExcessValue(uint32_t ddc2, double* value) {
  // The ratio is read once with load() and scaled by 100, so a stored 0.25 is reported as 25.0.
  return HALVEX_CHANNEL_SLOT(
      return read_out(value, double(c.blanker.excess_ratio.load()) * 100.0););
}
BOOL halvex_device_interface::SetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL on) {
  return HALVEX_CHANNEL_SLOT(return c.set_notch(notch, on != 0););
}
BOOL halvex_device_interface::GetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL* on) {
  // Indexes 0 and 1 pass and 2 is refused. The test must come before the read, because
  // c.notch[notch] is evaluated as an argument before read_out looks at the pointer.
  return HALVEX_CHANNEL_SLOT(
      if (notch >= notch_count) return ERROR_INVALID_PARAMETER;
      return read_out<BOOL>(on, c.notch[notch].enabled););
}
BOOL halvex_device_interface::SetNotchFilterFrequency(uint32_t ddc2, uint32_t notch,
                                                      int32_t frequency) {
  return HALVEX_CHANNEL_SLOT(return c.set_notch_frequency(notch, frequency););
}
BOOL halvex_device_interface::GetNotchFilterFrequency(uint32_t ddc2, uint32_t notch,
                                                      int32_t* frequency) {
  return HALVEX_CHANNEL_SLOT(
      if (notch >= notch_count) return ERROR_INVALID_PARAMETER;
      return read_out(frequency, c.notch[notch].frequency););
}
BOOL halvex_device_interface::SetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch,
                                                      uint32_t bandwidth) {
  return HALVEX_CHANNEL_SLOT(return c.set_notch_bandwidth(notch, bandwidth););
}
BOOL halvex_device_interface::GetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch,
                                                      uint32_t* bandwidth) {
  return HALVEX_CHANNEL_SLOT(
      if (notch >= notch_count) return ERROR_INVALID_PARAMETER;
      return read_out(bandwidth, c.notch[notch].bandwidth););
}
BOOL halvex_device_interface::SetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t length) {
  return HALVEX_CHANNEL_SLOT(return c.set_notch_length(notch, length););
}
BOOL halvex_device_interface::GetNotchFilterLength(uint32_t ddc2, uint32_t notch,
                                                   uint32_t* length) {
  return HALVEX_CHANNEL_SLOT(
      if (notch >= notch_count) return ERROR_INVALID_PARAMETER;
      return read_out(length, c.notch[notch].shape.N););
}

// ---- AGC and gain ----------------------------------------------------------------------------

BOOL halvex_device_interface::SetAGC(uint32_t ddc2, BOOL on) {
  return HALVEX_CHANNEL_SLOT(c.set_agc(on != 0); return 0;);
}
BOOL halvex_device_interface::GetAGC(uint32_t ddc2, BOOL* on) {
  return HALVEX_CHANNEL_SLOT(return read_out<BOOL>(on, c.agc_on););
}
BOOL halvex_device_interface::SetAGCParams(uint32_t ddc2, double attack, double decay,
                                           double reference) {
  // The three values go to the channel in one call and its code is returned, so a refusal can
  // reach the client, which SetAGC and SetMaxAGCGain have no way to report.
  return HALVEX_CHANNEL_SLOT(return c.set_agc_params(attack, decay, reference););
}
BOOL halvex_device_interface::GetAGCParams(uint32_t ddc2, double* attack, double* decay,
                                           double* reference) {
  // Each pointer is optional: a null one is skipped, not refused as read_out would do. A client
  // that wants only the decay passes null for the other two, and three nulls still succeed.
  return HALVEX_CHANNEL_SLOT(
      if (attack) *attack = c.agc_attack;
      if (decay) *decay = c.agc_decay;
      if (reference) *reference = c.agc_reference;
      return 0;);
}
BOOL halvex_device_interface::SetMaxAGCGain(uint32_t ddc2, double max_gain) {
  return HALVEX_CHANNEL_SLOT(c.set_max_agc_gain(max_gain); return 0;);
}
BOOL halvex_device_interface::GetMaxAGCGain(uint32_t ddc2, double* max_gain) {
  return HALVEX_CHANNEL_SLOT(return read_out(max_gain, c.max_agc_gain););
}
BOOL halvex_device_interface::SetGain(uint32_t ddc2, double gain) {
  return HALVEX_CHANNEL_SLOT(c.set_gain(gain); return 0;);
}
BOOL halvex_device_interface::GetGain(uint32_t ddc2, double* gain) {
  // Reads the manual_gain field, while GetCurrentGain calls the channel's current_gain(); the two
  // slots draw on different sources and are not interchangeable.
  return HALVEX_CHANNEL_SLOT(return read_out(gain, c.manual_gain););
}
BOOL halvex_device_interface::GetCurrentGain(uint32_t ddc2, double* gain) {
  // The pointer is tested by hand so that current_gain() is not called when there is nowhere to
  // put its result; read_out would have it evaluated first.
  return HALVEX_CHANNEL_SLOT(
      if (!gain) return ERROR_INVALID_PARAMETER;
      *gain = double(c.current_gain());
      return 0;);
}
BOOL halvex_device_interface::GetSignalLevel(uint32_t ddc2, float* peak, float* rms) {
  // Both pointers go to the channel as they came, so the handling of a null one is up to
  // get_signal_level, and the slot returns 0 whatever happens there.
  return HALVEX_CHANNEL_SLOT(c.get_signal_level(peak, rms); return 0;);
}

// ---- demodulator -----------------------------------------------------------------------------

BOOL halvex_device_interface::SetDemodulatorFrequency(uint32_t ddc2, int32_t frequency) {
  // The frequency is signed, so a negative value passes through unchanged. No code comes back from
  // the channel, so a client that needs to know the stored value has to read it with the getter.
  return HALVEX_CHANNEL_SLOT(c.set_demodulator_frequency(frequency); return 0;);
}
BOOL halvex_device_interface::GetDemodulatorFrequency(uint32_t ddc2, int32_t* frequency) {
  return HALVEX_CHANNEL_SLOT(return read_out(frequency, c.demodulator_frequency););
}
BOOL halvex_device_interface::SetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t bandwidth) {
  return HALVEX_CHANNEL_SLOT(c.set_filter_bandwidth(bandwidth); return 0;);
}
BOOL halvex_device_interface::GetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t* bandwidth) {
  return HALVEX_CHANNEL_SLOT(return read_out(bandwidth, c.filter_bandwidth););
}
BOOL halvex_device_interface::SetDemodulatorFilterLength(uint32_t ddc2, uint32_t length) {
  return HALVEX_CHANNEL_SLOT(return c.set_filter_length(length););
}
BOOL halvex_device_interface::GetDemodulatorFilterLength(uint32_t ddc2, uint32_t* length) {
  return HALVEX_CHANNEL_SLOT(return read_out(length, c.channel_filter_shape.N););
}
BOOL halvex_device_interface::SetDemodulatorParam(uint32_t ddc2, uint32_t code, const void* buffer,
                                                  uint32_t size) {
  // This slot neither reads the buffer nor tests its size. A new parameter code needs no change
  // here, since nothing in this method ties a code to a buffer layout.
  return HALVEX_CHANNEL_SLOT(return c.set_demodulator_param(code, buffer, size););
}
BOOL halvex_device_interface::GetDemodulatorParam(uint32_t ddc2, uint32_t code, void* buffer,
                                                  uint32_t size) {
  return HALVEX_CHANNEL_SLOT(return c.get_demodulator_param(code, buffer, size););
}
BOOL halvex_device_interface::GetDemodulatorState(uint32_t ddc2, uint32_t code, void* buffer,
                                                  uint32_t size) {
  return HALVEX_CHANNEL_SLOT(return c.get_demodulator_state(code, buffer, size););
}

// ---- audio -----------------------------------------------------------------------------------

BOOL halvex_device_interface::StartAudio(uint32_t ddc2, uint32_t samples_per_buffer) {
  // The channel's code is returned, so a start can fail; StopAudio has no code to pass on and
  // returns 0 whatever stop_audio met.
  return HALVEX_CHANNEL_SLOT(return c.start_audio(samples_per_buffer););
}
BOOL halvex_device_interface::StopAudio(uint32_t ddc2) {
  return HALVEX_CHANNEL_SLOT(c.stop_audio(); return 0;);
}
BOOL halvex_device_interface::StartAudioPlayback(uint32_t ddc2, uint32_t samples_per_buffer) {
  return HALVEX_CHANNEL_SLOT(return c.start_playback(samples_per_buffer););
}
BOOL halvex_device_interface::PauseAudioPlayback(uint32_t ddc2) {
  // Pause passes true and Resume false, so despite the callee's name the target state is explicit:
  // two pauses in a row ask for the same state twice.
  return HALVEX_CHANNEL_SLOT(c.toggle_playback_pause(true); return 0;);
}
BOOL halvex_device_interface::ResumeAudioPlayback(uint32_t ddc2) {
  return HALVEX_CHANNEL_SLOT(c.toggle_playback_pause(false); return 0;);
}
BOOL halvex_device_interface::SetAudioFilter(uint32_t ddc2, BOOL on) {
  return HALVEX_CHANNEL_SLOT(c.set_audio_filter(on != 0); return 0;);
}
BOOL halvex_device_interface::GetAudioFilter(uint32_t ddc2, BOOL* on) {
  return HALVEX_CHANNEL_SLOT(return read_out<BOOL>(on, c.audio_filter.enabled););
}
BOOL halvex_device_interface::SetAudioFilterParams(uint32_t ddc2, uint32_t low_cut,
                                                   uint32_t high_cut, double slope) {
  return HALVEX_CHANNEL_SLOT(c.set_audio_filter_params(low_cut, high_cut, slope); return 0;);
}
BOOL halvex_device_interface::GetAudioFilterParams(uint32_t ddc2, uint32_t* low_cut,
                                                   uint32_t* high_cut, double* slope) {
  // The cutoffs come from the filter shape. lround takes the nearest whole number, where a plain
  // cast would drop the fraction: a stored 2999.7 is reported as 3000, not 2999. As in
  // GetAGCParams, null pointers are skipped.
  return HALVEX_CHANNEL_SLOT(
      const fir_shape<2>& shape = c.audio_filter.shape;
      if (low_cut) *low_cut = uint32_t(std::lround(shape.cutoff));
      if (high_cut) *high_cut = uint32_t(std::lround(shape.high_cutoff));
      if (slope) *slope = shape.slope;
      return 0;);
}
BOOL halvex_device_interface::SetAudioFilterLength(uint32_t ddc2, uint32_t length) {
  return HALVEX_CHANNEL_SLOT(return c.set_audio_filter_length(length););
}
BOOL halvex_device_interface::GetAudioFilterLength(uint32_t ddc2, uint32_t* length) {
  return HALVEX_CHANNEL_SLOT(return read_out(length, c.audio_filter.shape.N););
}
BOOL halvex_device_interface::SetAudioGain(uint32_t ddc2, double gain) {
  return HALVEX_CHANNEL_SLOT(c.set_audio_gain(gain); return 0;);
}
BOOL halvex_device_interface::GetAudioGain(uint32_t ddc2, double* gain) {
  return HALVEX_CHANNEL_SLOT(return read_out(gain, c.audio_gain););
}
BOOL halvex_device_interface::SetVolume(uint32_t ddc2, uint8_t volume) {
  return HALVEX_CHANNEL_SLOT(c.set_volume(volume); return 0;);
}
BOOL halvex_device_interface::GetVolume(uint32_t ddc2, uint8_t* volume) {
  return HALVEX_CHANNEL_SLOT(return read_out(volume, c.volume););
}
BOOL halvex_device_interface::SetMute(uint32_t ddc2, BOOL on) {
  return HALVEX_CHANNEL_SLOT(c.set_mute(on != 0); return 0;);
}
BOOL halvex_device_interface::GetMute(uint32_t ddc2, BOOL* on) {
  return HALVEX_CHANNEL_SLOT(return read_out<BOOL>(on, c.mute););
}
BOOL halvex_device_interface::SetDAC(uint32_t ddc2, BOOL on) {
  return HALVEX_CHANNEL_SLOT(return c.set_dac(on != 0););
}
BOOL halvex_device_interface::GetDAC(uint32_t ddc2, BOOL* on) {
  // The answer is the value of the dac_wanted field; the audio output itself is not asked.
  return HALVEX_CHANNEL_SLOT(return read_out<BOOL>(on, c.dac_wanted););
}

#undef HALVEX_CHANNEL_SLOT
