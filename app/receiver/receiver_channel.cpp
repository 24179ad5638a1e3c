// The channel's controls: construction, tuning, filters, gains, volume, mute, squelch,
// frequency-memory entries, start and stop.
#include "receiver_channel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "receiver/critical_hold.h"

#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "services/memory.h"

namespace {


template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

// Treats the amplitude as volts across 50 ohms and gives the power in dBm: 1.0 gives 1 / 50 * 1000
// = 20 mW, about 13 dBm. The -200 returned for zero, negative, infinite or not-a-number input is
// no lower limit: 1e-12 gives about -227.
float AmplitudeToDbm(float amplitude) {
  // Written as a negated comparison because a not-a-number fails any ordering test and so lands
  // here too.
  if (!(amplitude > 0.0f) || !isfinite(amplitude)) return -200.0f;
  const double v = double(amplitude);
  return float(10.0 * log10(v * v / 50.0 * 1000.0));
}

int16_t SquelchLevel(float dbm) {
  // For negative levels, subtracting 0.5 before cutting toward zero rounds to the nearest whole
  // dB: -73.2 becomes -73.7 and then -73, while -73.6 becomes -74.1 and then -74.
  const double level = trunc(double(dbm) - 0.5);
  if (!(level > -32768.0)) return -32768;  // also not a number
  if (level > 32767.0) return 32767;
  return int16_t(level);
}

// Builds a squelch word from unchecked parts. The flags count only when they are exactly the on
// bit plus the level bit; another combination gives a word that is off. The level is clamped and
// kept in both cases.
uint32_t CheckedSquelchWord(uint32_t flags, int32_t level) {
  const uint32_t on = kSquelchOn | kSquelchLevel;
  return MakeSquelchSettings(uint16_t(flags == on ? on : 0),
                             int16_t(Clamp(level, ChannelLimits::kSquelchLevelMin, ChannelLimits::kSquelchLevelMax)));
}

// Takes the state the device already has for this DDC2, so the index must exist before the channel
// is made. A getter that fails leaves the field's default standing. Limits, block size and FFT
// setup come after the reads because they are derived from the values read.
CtbReceiverChannel::CtbReceiverChannel(CtbReceiverRange* owner, uint32_t ddc2)
    : range(owner), device(owner ? owner->device : nullptr), recorder(this), ddc2Index(ddc2) {
  InitializeCriticalSection(&squelchLock);
  InitializeCriticalSection(&ddc2SpectrumLock);
  InitializeCriticalSection(&audioSpectrumLock);
  amFlag = range && range->index == 0 ? 1 : 0;
  if (recorder.writer) {
    recorder.writer->SetPartSize(2048);
    recorder.writer->SetPreRecordLength(0);
  }
  if (recorder.player) recorder.player->SetLoop(1);
  recorder.options.partSize = 2048;
  recorder.options.bits |= kRecOptLoop;

  if (device) {
    // Seeded from the fields and copied back only on success, so a failed call cannot leave
    // half-changed values.
    uint32_t first = 0, rate = ddc2SampleRate, bw = ddc2Bandwidth, b = ddc2Bits;
    if (device->GetDDC(ddc2Index, &first, &rate, &bw, &b)) {
      ddc2SampleRate = rate;
      ddc2Bandwidth = bw;
      ddc2Bits = b;
    }
    int32_t i = 0;
    if (device->GetDDC2Frequency(ddc2Index, &i)) ddc2Offset = i;
    uint32_t u = 0;
    if (device->GetDemodulatorFilterBandwidth(ddc2Index, &u)) demBandwidth = u;
    if (device->GetDemodulatorFrequency(ddc2Index, &i)) demShift = i;
    BOOL on = FALSE;
    if (device->GetAudioFilter(ddc2Index, &on)) audioFilterEnabled = on ? 1 : 0;
    uint32_t low = cutoffLow, high = cutoffHigh;
    double de = deemphasis;
    if (device->GetAudioFilterParams(ddc2Index, &low, &high, &de)) {
      cutoffLow = low;
      cutoffHigh = high;
      deemphasis = de;
    }
    for (uint32_t k = 0; k < 2; ++k) {
      if (device->GetNotchFilter(ddc2Index, k, &on)) notch[k].enabled = on ? 1 : 0;
      if (device->GetNotchFilterFrequency(ddc2Index, k, &i)) notch[k].frequency = i;
      if (device->GetNotchFilterBandwidth(ddc2Index, k, &u)) notch[k].bandwidth = u;
      if (device->GetNotchFilterLength(ddc2Index, k, &u)) notch[k].length = u;
    }
    if (device->GetAGC(ddc2Index, &on)) agcEnabled = on ? 1 : 0;
    uint8_t volume = 0;
    if (device->GetVolume(ddc2Index, &volume)) channelVolume = volume;
  }
  ddc2Block = BlockFor50ms(ddc2SampleRate);
  const int32_t range_bandwidth = range ? int32_t(range->bandwidth) : 0;
  // The DDC2 must stay wholly inside the range, so its centre may move by half the difference of
  // the widths. A range of 1000000 Hz and a DDC2 of 200000 Hz give offsets of -400000 to 400000.
  // Without a range, or with a narrower one, the offset is pinned to 0.
  offsetMax = std::max(0, (range_bandwidth - int32_t(ddc2Bandwidth)) / 2);
  offsetMin = -offsetMax;
  ComputeShiftLimits();
  widestBandwidth = uint32_t(std::max(0, (int32_t(ddc2Bandwidth) / 2 - abs(demShift)) * 2));

  // Spectra.
  ddc2History.Allocate(std::min(kHistoryLimit, FFTSize()), kHistoryLimit);
  audioHistory.Allocate(std::min(kHistoryLimit, AudioFFTSize()), kHistoryLimit);
  TFFT_F32_SetWindow(&ddc2FFT, 4);
  TFFT_F32_SetFloor(&ddc2FFT, -180);
  TFFT_F32_SetSize(&ddc2FFT, FFTSize());
  TFFT_F32_SetWindow(&audioFFT, 4);
  TFFT_F32_SetFloor(&audioFFT, -180);
  TFFT_F32_SetSize(&audioFFT, AudioFFTSize());
  // 48 kHz to the 8 kHz of AM recordings, scaled to 16 bits.
  uint32_t up = 1, down = 6;
  FindResampleRatio(&up, &down, 48000.0, 8000.0, 0.0);
  TFIR_SetType(&recordResampler, kFIRLowPass);
  TFIR_SetWindow(&recordResampler, 4);
  TFIR_SetSampleRate(&recordResampler, 48000.0);
  TFIR_F32_2CH_SetRatio(&recordResampler, up, down);
  // Kept below 4000 Hz, half of the 8 kHz output rate, so the filter has room to fall off before
  // frequencies fold back.
  TFIR_SetCutoffHigh(&recordResampler, 3500.0);
  TFIR_SetLength(&recordResampler, 256);
  TFIR_SetGain(&recordResampler, 32767.0);
  // 8 kHz recordings back to the 48 kHz of the audio chain.
  FindResampleRatio(&up, &down, 8000.0, 48000.0, 0.0);
  TFIR_SetType(&playbackResampler, kFIRLowPass);
  TFIR_SetWindow(&playbackResampler, 4);
  TFIR_SetSampleRate(&playbackResampler, 8000.0);
  TFIR_F32_2CH_SetRatio(&playbackResampler, up, down);
  TFIR_SetCutoffHigh(&playbackResampler, 4000.0);
  TFIR_SetLength(&playbackResampler, 256);
  TFIR_SetGain(&playbackResampler, 1.0);
  FetchCompensation();

  if (recorder.writer) {
    SetInfoFrequency();
    CtbReceiver* rx = range ? range->receiver : nullptr;
    const uint8_t attenuator = rx ? uint8_t(rx->attenuatorLevel) : 0;
    const uint8_t preamp = rx && rx->preamp ? 16 : 0;
    const uint8_t kind = amFlag ? 1 : 3;
    recorder.writer->SetInfo(4, &attenuator, 1);
    recorder.writer->SetInfo(5, &preamp, 1);
    recorder.writer->SetInfo(3, &kind, 1);
  }
  SetRecordingFormat();
}

// Stop comes first so the device no longer delivers into this object. It also notifies, so a
// listener still set here must be alive. The locks are deleted last because Stop takes the two
// spectrum locks.
CtbReceiverChannel::~CtbReceiverChannel() {
  Stop();
  // The DDC2 goes with the channel, so the range can make another in its place.
  if (device) device->DeleteDDC(ddc2Index);
  if (range) {
    if (range->receiver) range->receiver->SetCallbackEntry(ddc2Index, nullptr);
    range->RemoveChannel(this);
  }
  FreeBuffers();
  DeleteCriticalSection(&audioSpectrumLock);
  DeleteCriticalSection(&ddc2SpectrumLock);
  DeleteCriticalSection(&squelchLock);
}

// Loads the listener once, so the null test and the call use the same pointer even if another
// thread swaps it in between.
void CtbReceiverChannel::Notify(uint32_t code) {
  if (IReceiverChannelCallback* l = listener.load()) l->OnChannelEvent(this, code);
}

// Adds in signed 64 bits because offset and shift may be negative: a centre of 98000000, an offset
// of -150000 and a shift of 5000 give 97855000.
uint64_t CtbReceiverChannel::Frequency() const {
  const int64_t centre = range ? int64_t(range->centerFrequency) : 0;
  return uint64_t(centre + ddc2Offset + demShift);
}

void CtbReceiverChannel::SetInfoFrequency() {
  if (!recorder.writer) return;
  const uint64_t f = Frequency();
  recorder.writer->SetInfo(1, &f, sizeof(f));
}

// The demodulator filter must fit inside the DDC2 around its shift: widths of 200000 and 150000
// allow a shift of -25000 to 25000. The present shift is not moved here, so callers have to keep
// the filter within widestBandwidth.
void CtbReceiverChannel::ComputeShiftLimits() {
  shiftMax = std::max(0, (int32_t(ddc2Bandwidth) - int32_t(demBandwidth)) / 2);
  shiftMin = -shiftMax;
}

void CtbReceiverChannel::SetRecordingFormat() {
  if (!recorder.writer) return;
  // AM recordings are stored at 8 kHz and their samples are already scaled to 16 bits by the
  // record resampler; otherwise the 48 kHz audio goes in as 32-bit samples and is stored as 16
  // bits.
  const SampleFormat file = amFlag ? MakeSampleFormat(0, 2, 16, 8000) : MakeSampleFormat(0, 2, 16, 48000);
  const SampleType input = amFlag ? SampleType{0, 16} : SampleType{1, 32};
  recorder.writer->SetFormat(0, 0, 123, &file, &input);
}

// Scales the channel volume by the master volume, where 31 means unchanged: master 16 and channel
// 10 give 160 / 31 = 5. The division cuts off, so small products reach 0, and the result is capped
// at 31.
uint32_t CtbReceiverChannel::DeviceVolume() const {
  const uint32_t master = range && range->receiver ? range->receiver->masterVolume : 16;
  return std::min<uint32_t>(31, master * channelVolume / 31);
}

// Tuning.

bool CtbReceiverChannel::SetFrequency(uint32_t f) {
  if (!device) return false;
  // The DDC2 offset takes as much of the distance as its limits allow and the demodulator shift
  // takes the rest. With limits of 400000 and 25000, a target 410000 above the centre gives 400000
  // plus 10000; one 500000 above ends at 425000. The distance is taken in 64 bits so it can be
  // negative.
  const int64_t d = int64_t(f) - int64_t(range->centerFrequency);
  const int32_t offset = int32_t(Clamp<int64_t>(d, offsetMin, offsetMax));
  const int32_t shift = int32_t(Clamp<int64_t>(d - offset, shiftMin, shiftMax));
  const bool offset_changed = offset != ddc2Offset;
  const bool shift_changed = shift != demShift;
  if (offset_changed) {
    ddc2Offset = offset;
    // Passing false holds back the frequency event, so a move of both parts sends it once, at the
    // end.
    ApplyDDC2Frequency(false);
  }
  if (shift_changed) {
    demShift = shift;
    ApplyDemodulatorShift(false);
  }
  // A request out of reach that moves nothing still sends the event, so a view showing the
  // requested value can return to the real one.
  if (!offset_changed && !shift_changed && uint64_t(f) == Frequency()) return true;
  Notify(kChannelEventFrequency);
  return true;
}

void CtbReceiverChannel::ApplyDDC2Frequency(bool notify) {
  if (!device) return;
  device->SetDDC2Frequency(ddc2Index, ddc2Offset);
  // Fetched again after the device has the new offset and before listeners hear of the move.
  FetchCompensation();
  Notify(kChannelEventDDC2Frequency);
  if (notify) Notify(kChannelEventFrequency);
  SetInfoFrequency();
}

void CtbReceiverChannel::ApplyDemodulatorShift(bool notify) {
  if (!device) return;
  device->SetDemodulatorFrequency(ddc2Index, demShift);
  // The filter is centred on the shift, so the nearer DDC2 edge limits it: a DDC2 of 200000 with a
  // shift of 30000 leaves (100000 - 30000) * 2 = 140000.
  widestBandwidth = uint32_t(std::max(0, (int32_t(ddc2Bandwidth) / 2 - abs(demShift)) * 2));
  Notify(kChannelEventDemodulatorShift);
  if (notify) Notify(kChannelEventFrequency);
  SetInfoFrequency();
}

bool CtbReceiverChannel::SetDemodulatorBandwidth(uint32_t b) {
  if (!device) return false;
  // Holding the width to widestBandwidth also keeps the present shift legal: at 140000 in a DDC2
  // of 200000 the shift limit becomes 30000, the very shift that allowed it.
  b = std::min(b, widestBandwidth);
  if (b == demBandwidth) return true;
  demBandwidth = b;
  ApplyDemodulatorBandwidth();
  return true;
}

void CtbReceiverChannel::ApplyDemodulatorBandwidth() {
  if (!device) return;
  device->SetDemodulatorFilterBandwidth(ddc2Index, demBandwidth);
  // The device may settle on another width than requested. Its answer replaces the field before
  // the shift limits are computed from it.
  uint32_t taken = demBandwidth;
  if (device->GetDemodulatorFilterBandwidth(ddc2Index, &taken)) demBandwidth = taken;
  ComputeShiftLimits();
  Notify(kChannelEventDemodulatorBandwidth);
}

// Filters, gains, volume.

bool CtbReceiverChannel::SetAudioFilterEnabled(bool on) {
  if ((on ? 1 : 0) == audioFilterEnabled) return true;
  if (!device) return false;
  device->SetAudioFilter(ddc2Index, on ? TRUE : FALSE);
  // The field follows what the device reports, not the request; if the read fails it keeps its old
  // value.
  BOOL taken = on;
  if (device->GetAudioFilter(ddc2Index, &taken)) audioFilterEnabled = taken ? 1 : 0;
  Notify(kChannelEventAudioFilter);
  return true;
}

bool CtbReceiverChannel::SetAudioFilterParams(uint32_t low, uint32_t high, double de) {
  if (!device || !device->SetAudioFilterParams(ddc2Index, low, high, de)) return false;
  uint32_t l = low, h = high;
  double d = de;
  device->GetAudioFilterParams(ddc2Index, &l, &h, &d);
  // Compares the values the device took, so a request that it rounds to the present settings sends
  // no event.
  if (l == cutoffLow && h == cutoffHigh && d == deemphasis) return true;
  cutoffLow = l;
  cutoffHigh = h;
  deemphasis = d;
  Notify(kChannelEventAudioFilterParams);
  return true;
}

void CtbReceiverChannel::ApplyAudioGain() {
  if (!device) return;
  device->SetAudioGain(ddc2Index, double(audioGain));
  double g = audioGain;
  // The nearest whole dB, negative gains included.
  if (device->GetAudioGain(ddc2Index, &g)) audioGain = int32_t(floor(g + 0.5));
  Notify(kChannelEventAudioGain);
}

void CtbReceiverChannel::ApplyGain() {
  if (!device) return;
  // Listeners are told before the device is set, so they should read manualGain from the channel
  // rather than ask the device.
  Notify(kChannelEventGain);
  device->SetGain(ddc2Index, double(manualGain));
}

void CtbReceiverChannel::ApplyAGC() {
  if (!device) return;
  Notify(kChannelEventAGC);
  Notify(kChannelEventAGCParams);
  if (!agcEnabled) {
    device->SetAGC(ddc2Index, FALSE);
    return;
  }
  // The cap keeps the index within 0 to 5 whatever agcSpeed holds. The parameters are sent before
  // the AGC is switched on, so it does not start with old ones.
  const AGCPreset& p = agcPresets[std::min<uint32_t>(agcSpeed, 5)];
  device->SetAGCParams(ddc2Index, p.attack, p.decay, double(agcReference));
  device->SetAGC(ddc2Index, TRUE);
}

void CtbReceiverChannel::ApplyAGCParams() {
  if (!device) return;
  Notify(kChannelEventAGCParams);
  const AGCPreset& p = agcPresets[std::min<uint32_t>(agcSpeed, 5)];
  device->SetAGCParams(ddc2Index, p.attack, p.decay, double(agcReference));
}

void CtbReceiverChannel::ApplyAGCReferenceLevel() {
  if (!device) return;
  Notify(kChannelEventAGCReference);
  // The device takes the reference level only together with attack and decay, so the current
  // preset is sent again with it.
  const AGCPreset& p = agcPresets[std::min<uint32_t>(agcSpeed, 5)];
  device->SetAGCParams(ddc2Index, p.attack, p.decay, double(agcReference));
}

void CtbReceiverChannel::ApplyMaxAGCGain() {
  if (!device) return;
  Notify(kChannelEventMaxAGCGain);
  device->SetMaxAGCGain(ddc2Index, double(maxAgcGain));
}

// To be called after either the channel volume or the receiver's master volume changes, since the
// device gets their product.
void CtbReceiverChannel::ApplyVolume() {
  if (!device) return;
  device->SetVolume(ddc2Index, uint8_t(DeviceVolume()));
  Notify(kChannelEventVolume);
}

bool CtbReceiverChannel::SetNotchFilter(uint32_t k, bool on) {
  if (!device || k > 1) return false;
  device->SetNotchFilter(ddc2Index, k, on ? TRUE : FALSE);
  BOOL taken = FALSE;
  device->GetNotchFilter(ddc2Index, k, &taken);
  const uint8_t now = taken ? 1 : 0;
  if (now != notch[k].enabled) {
    // The state and the dirty mark change together under the lock that is held while DDC2 spectra
    // are delivered, so that thread cannot see one without the other.
    CriticalHold hold(ddc2SpectrumLock);
    notch[k].enabled = now;
    notchOverlayDirty = 1;
  }
  Notify(kChannelEventNotch);
  return true;
}

// Mute and squelch.

void CtbReceiverChannel::SetMuteBit(uint32_t bit, bool on) {
  // The word holds one bit for each reason to mute, and the channel sounds only when it is 0. The
  // device and the listener hear only of changes between zero and nonzero, so clearing one of two
  // set bits leaves the channel muted and sends nothing.
  const bool was = muteWord != 0;
  muteWord = on ? (muteWord | bit) : (muteWord & ~bit);
  const bool now = muteWord != 0;
  if (was == now) return;
  if (device) device->SetMute(ddc2Index, now ? TRUE : FALSE);
  Notify(kChannelEventMute);
}

void CtbReceiverChannel::SetSquelchMute(bool on) { SetMuteBit(kMuteSquelch, on); }

bool CtbReceiverChannel::SetSquelch(const uint32_t* settings) {
  // While optionsGuard is set, changes are refused and the caller gets false.
  if (optionsGuard || !device || !settings) return false;
  ApplySquelchWord(*settings);
  return true;
}

void CtbReceiverChannel::ApplySquelchWord(uint32_t settings) {
  if (settings == pendingSquelch) return;
  pendingSquelch = settings;
  ApplySquelchSettings();
}

void CtbReceiverChannel::ApplySquelchSettings() {
  uint32_t before, after;
  {
    CriticalHold hold(squelchLock);
    squelchSettings = pendingSquelch;
    before = squelch.state;
    const uint32_t flags = squelchSettings & 0xFFFF;
    // Switching off clears the state; otherwise only bits still selected in the new flags survive.
    // This step can drop state bits but not set them.
    squelch.state = (flags & kSquelchOn) ? (before & flags) : 0;
    after = squelch.state;
  }
  Notify(kChannelEventSquelchSettings);
  // Runs after the lock is released, so listeners are not called while holding it.
  if (after != before) OnSquelchStateChanged(after, false);
}

void CtbReceiverChannel::GetSquelchState(SquelchState* out) {
  if (!out) return;
  CriticalHold hold(squelchLock);
  *out = squelch;
}

// Called on a worker, it only passes the change to the UI thread through the receiver's window,
// without waiting for it to be handled. Called on the UI thread, it does the muting, the event and
// the recording pause. Without a window a worker's change is not announced.
void CtbReceiverChannel::OnSquelchStateChanged(uint32_t state, bool from_worker) {
  if (from_worker) {
    HWND w = range && range->receiver ? range->receiver->window : nullptr;
    if (w) SendNotifyMessageA(w, kRcvMsgSquelch, WPARAM(this), LPARAM(state));
    return;
  }
  uint32_t current;
  {
    CriticalHold hold(squelchLock);
    // Reads the state afresh instead of using the argument, because a message may be handled after
    // a newer change.
    current = squelch.state;
  }
  if (!playing) SetSquelchMute(current != 0);
  Notify(kChannelEventSquelchState);
  if (!recording || !(recorder.options.bits & kRecOptPauseSquelched) || !recorder.writer) return;
  // squelchPause remembers that the squelch holds one pause, so repeated states are not counted
  // twice. The writer pauses only when the nesting goes from 0 to 1 and resumes only from 1 to 0:
  // if something else already holds a pause, closing the squelch makes it 2 and opening it makes
  // it 1, and the writer stays paused.
  if (current != 0 && !squelchPause) {
    squelchPause = 1;
    if (pauseNesting++ == 0) recorder.writer->Pause();
  } else if (current == 0 && squelchPause) {
    squelchPause = 0;
    if (pauseNesting-- == 1) recorder.writer->Resume();
  }
}

bool CtbReceiverChannel::ApplyMemoryItem(IMemoryItem* item) {
  if (!device || !item) return false;
  const MemoryItemRecord* r = item->GetData();
  if (!r) return false;
  const uint64_t c = range->centerFrequency, half = range->bandwidth / 2;
  if (r->frequency < c - half || r->frequency > c + half) return false;
  const uint32_t flags = r->flags;
  // Set before the frequency because the width decides the shift limits that SetFrequency clamps
  // to.
  if (flags & kMemoryBandwidth) SetDemodulatorBandwidth(r->bandwidth);
  SetFrequency(uint32_t(r->frequency));
  if (flags & kMemorySquelch) {
    // The entry's level squelch (both kind bits) switches the squelch on with its level,
    // held to what the level field shows.
    const uint16_t squelch_flags = (r->squelch_kinds & 3) == 3 ? (kSquelchOn | kSquelchLevel) : 0;
    const uint32_t word = CheckedSquelchWord(squelch_flags, r->squelch_level);
    SetSquelch(&word);
  }
  CtbReceiver* rx = range->receiver;
  if ((flags & kMemoryAttenuator) && rx && rx->device) {
    // The automatic mode goes off first, so it does not override the level stored in the entry. A
    // stored level of 0 or less switches the attenuator off; a positive one switches it on only if
    // the receiver accepts the level.
    rx->SetAttenuatorAuto(false);
    if (r->attenuator <= 0) {
      rx->SetAttenuatorEnabled(false);
    } else if (rx->SetAttenuatorLevel(uint32_t(r->attenuator))) {
      rx->SetAttenuatorEnabled(true);
    }
  }
  if ((flags & kMemoryPreamplifier) && rx) rx->SetPreamp(r->preamplifier != 0);
  return true;
}

// Enabling, start and stop.

void CtbReceiverChannel::SetEnabled(bool on) {
  const uint8_t v = on ? 1 : 0;
  if (v == enabled) return;
  // Records what the operator wants, not whether data flows: if Start fails, enabled stays 1 while
  // running stays 0, and the event below is still sent.
  enabled = v;
  if (on)
    Start();
  else
    Stop();
  Notify(kChannelEventEnabled);
}

// Allocates buffers, then starts the DDC2, then the audio, and undoes these steps if the device
// refuses. A second call while running succeeds without doing anything.
bool CtbReceiverChannel::Start() {
  if (!device) return false;
  if (running) return true;
  if (recorder.writer) recorder.writer->EnablePreRecord(1);
  Notify(kChannelEventSpectrumRestart);
  Notify(kChannelEventAudioSpectrumRestart);
  // Must come before StartDDC, since the device's threads may deliver data as soon as it starts.
  if (!AllocateBuffers()) return false;
  if (device->StartDDC(ddc2Index, ddc2Block)) {
    if (device->StartAudio(ddc2Index, audioBlock)) {
      running = 1;
      // Told once it runs: a start the device refuses (receiver off) is no start.
      Notify(kChannelEventStarted);
      return true;
    }
    // Not left delivering into the buffers freed below.
    device->StopDDC(ddc2Index);
  }
  FreeBuffers();
  return false;
}

// Also works on a channel that is not running, and sends the stopped event even then. The device
// is stopped before the buffers are freed because its callbacks use them.
void CtbReceiverChannel::Stop() {
  if (playing && recorder.player) recorder.player->Stop();
  if (device) {
    device->StopAudio(ddc2Index);
    device->StopDDC(ddc2Index);
  }
  if (recorder.writer) {
    recorder.writer->ClearPreRecord();
    recorder.writer->EnablePreRecord(0);
  }
  {
    // The histories are shared with the data threads, so they are cleared under their own locks,
    // taken one after the other and never nested.
    CriticalHold hold(ddc2SpectrumLock);
    ddc2History.Clear();
  }
  {
    CriticalHold hold(audioSpectrumLock);
    audioHistory.Clear();
  }
  FreeBuffers();
  running = 0;
  Notify(kChannelEventStopped);
}
