// A channel's settings under its range's key: "ch%02u" with its subkeys Recorder, Squelch,
// NotchFilter, NotchFilter2, AudioFilter and AGC (with User1..User3).
#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "controls/ctb_registry.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/registry_values.h"

namespace {

const wchar_t* const kNotchKeys[2] = {L"NotchFilter", L"NotchFilter2"};
const wchar_t* const kUserKeys[3] = {L"User1", L"User2", L"User3"};

// SaveSettings writes part size and prebuffer as they stand; LoadSettings holds them to these
// limits when they come back.
constexpr uint32_t kMinPartSize = 10, kMaxPartSize = 90000, kMaxPrebuffer = 100;

// Slot 3 gives "ch03". Eight wide characters leave room for "ch", five digits and the terminator.
// _snwprintf writes no terminator when the text fills the buffer, so the last place is set to 0 by
// hand.
void ChannelKeyName(uint32_t ddc2, wchar_t* out) { _snwprintf(out, 8, L"ch%02u", ddc2); out[7] = 0; }

// The 64-bit parameters let signed values be compared with signed or unsigned limits without
// wrapping. std::clamp requires lo <= hi, and both limits must fit an int32_t for the cast to keep
// the value.
int32_t ClampInt(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

// A stored whole-dB value, or the fallback when it is none the panel's edit could give.
int32_t GainOr(HKEY key, const wchar_t* name, int32_t lo, int32_t hi, int32_t fallback) {
  // Negative gains are stored as their unsigned bit pattern: -10 is written as 0xFFFFFFF6 and this
  // cast turns it back into -10. A value out of range gives the fallback, not the nearer limit.
  const int32_t v = int32_t(RegDwordOr(key, name, uint32_t(fallback)));
  return v >= lo && v <= hi ? v : fallback;
}

// An AGC time the panel's edits could have set (1 ms to 10 s); anything else (not a number,
// infinite, negative) keeps the preset as it is.
constexpr double kMinAgcTime = 0.001, kMaxAgcTime = 10.0;
void ReadAgcTime(HKEY key, const wchar_t* name, double* seconds) {
  double v = 0;
  if (ReadRegDouble(key, name, &v) && std::isfinite(v) && v >= kMinAgcTime && v <= kMaxAgcTime) *seconds = v;
}

}  // namespace

// Writes the channel's fields as they stand, without checking them; the range checks are all on
// the loading side. Values added here need a matching read with a default in LoadSettings. When
// the channel's own key cannot be opened nothing is saved, while a subkey that fails costs only
// its own group.
void CtbReceiverChannel::SaveSettings(HKEY range_key) {
  wchar_t name[8];
  ChannelKeyName(ddc2Index, name);
  CtbRegKey key;
  if (!key.Open(range_key, name, true)) return;
  HKEY k = key.Handle();
  // Offsets can be negative, so they go through uint32_t here and LoadSettings casts them back to
  // int32_t: -5000 is stored as 0xFFFFEC78.
  WriteRegDword(k, L"DDC2Shift", uint32_t(ddc2Offset));
  WriteRegDword(k, L"DemShift", uint32_t(demShift));
  WriteRegDword(k, L"DemBandwidth", demBandwidth);
  WriteRegDword(k, L"AudioGain", uint32_t(audioGain));
  WriteRegDword(k, L"Gain", uint32_t(manualGain));

  CtbRegKey sub;
  const RecorderOptions& o = recorder.options;
  if (sub.Open(k, L"Recorder", true)) {
    HKEY s = sub.Handle();
    // RecorderOptions has no field for the prebuffer, so the writer is the one place it can be
    // read from; without a writer 0 is stored.
    WriteRegDword(s, L"Prebuffer", recorder.writer ? recorder.writer->GetPreRecordLength() : 0);
    WriteRegDword(s, L"PauseIfSquelched", (o.bits & kRecOptPauseSquelched) ? 1 : 0);
    WriteRegDword(s, L"LockWhenRecording", (o.bits & kRecOptLock) ? 1 : 0);
    WriteRegDword(s, L"Split", (o.bits & kRecOptSplit) ? 1 : 0);
    // The writer's own part size comes first, and the copy in the options serves only when there
    // is no writer.
    WriteRegDword(s, L"SplitSize", recorder.writer ? recorder.writer->GetPartSize() : o.partSize);
    WriteRegDword(s, L"FileFormat", o.format);
    // The choice sits in bits 6 and 7: a bits value of 0x87 shifted right by 6 gives 2, overwrite.
    // The loop bit is not stored at all, because LoadSettings sets it each time.
    WriteRegDword(s, L"IfFileExists", uint32_t(o.bits >> kRecOptIfExistsShift) & 3);
    WriteRegDword(s, L"InsertDateTime", (o.bits & kRecOptDateTime) ? 1 : 0);
    WriteRegDword(s, L"InsertFrequency", (o.bits & kRecOptFrequency) ? 1 : 0);
  }
  if (sub.Open(k, L"Squelch", true)) {
    // The squelch word is stored in two parts: its low 16 bits as flags, and the threshold as a
    // signed whole number. LoadSettings joins them again through CheckedSquelchWord.
    WriteRegDword(sub.Handle(), L"Flags", squelchSettings & 0xFFFF);
    WriteRegDword(sub.Handle(), L"Level", uint32_t(int32_t(SquelchThreshold(squelchSettings))));
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!sub.Open(k, kNotchKeys[n], true)) continue;
    WriteRegDword(sub.Handle(), L"Frequency", uint32_t(notch[n].frequency));
    WriteRegDword(sub.Handle(), L"Bandwidth", notch[n].bandwidth);
    WriteRegDword(sub.Handle(), L"Enabled", notch[n].enabled ? 1 : 0);
  }
  if (sub.Open(k, L"AudioFilter", true)) {
    HKEY s = sub.Handle();
    WriteRegDword(s, L"Enabled", audioFilterEnabled ? 1 : 0);
    WriteRegDword(s, L"CutOffLow", cutoffLow);
    WriteRegDword(s, L"CutOffHigh", cutoffHigh);
    WriteRegDouble(s, L"Deemphasis", deemphasis);
  }
  if (sub.Open(k, L"AGC", true)) {
    HKEY s = sub.Handle();
    WriteRegDword(s, L"Speed", agcSpeed);
    WriteRegDword(s, L"Enabled", agcEnabled ? 1 : 0);
    WriteRegDword(s, L"ReferenceLevel", uint32_t(agcReference));
    WriteRegDword(s, L"MaxGain", uint32_t(maxAgcGain));
    // Only presets 3 to 5 belong to the user: User1 is agcPresets[3] and User3 is agcPresets[5].
    // The first three are neither written here nor read back.
    for (uint32_t u = 0; u < 3; ++u) {
      CtbRegKey user;
      if (!user.Open(s, kUserKeys[u], true)) continue;
      WriteRegDouble(user.Handle(), L"Attack", agcPresets[3 + u].attack);
      WriteRegDouble(user.Handle(), L"Decay", agcPresets[3 + u].decay);
    }
  }
}

// Fills the fields first and drives most of the device at the end, in step 6; squelch and notch
// filters reach it on the way. Each value has a default, so a null range_key or a channel that was
// never saved still ends in a complete state. offsetMin, offsetMax and ddc2Bandwidth must be set
// before the call, as the stored tuning is held to them.
void CtbReceiverChannel::LoadSettings(HKEY range_key) {
  wchar_t name[8];
  ChannelKeyName(ddc2Index, name);
  CtbRegKey key;
  if (range_key) key.Open(range_key, name, false, KEY_READ);
  HKEY k = key.Handle();

  // 1. Tuning and gains, held to what the setters would accept.
  const bool fm = range && range->index == 1;
  // Tuning is restored in a fixed order: offset, bandwidth, shift limits, shift. Unlike the gains
  // below, an offset or shift out of range moves to the nearer limit.
  ddc2Offset = ClampInt(int32_t(RegDwordOr(k, L"DDC2Shift", 0)), offsetMin, offsetMax);
  const uint32_t default_bandwidth = fm ? 250000 : 6000;
  // A stored 0 is treated like a missing value. On range 1 it becomes 250000, which the next step
  // still cuts to ddc2Bandwidth if that is smaller.
  const uint32_t bandwidth = RegDwordOr(k, L"DemBandwidth", default_bandwidth);
  // The bandwidth field starts at 1 Hz.
  demBandwidth = std::min(bandwidth != 0 ? bandwidth : default_bandwidth, ddc2Bandwidth);
  // Must stay after the bandwidth and before the shift, whose clamp on the next line uses shiftMin
  // and shiftMax.
  ComputeShiftLimits();
  demShift = ClampInt(int32_t(RegDwordOr(k, L"DemShift", 0)), shiftMin, shiftMax);
  audioGain = GainOr(k, L"AudioGain", ChannelLimits::kAudioGainMin, ChannelLimits::kAudioGainMax, 0);
  manualGain = GainOr(k, L"Gain", ChannelLimits::kGainMin, ChannelLimits::kGainMax, 0);

  // 2. Recorder options.
  CtbRegKey sub;
  HKEY s = sub.Open(k, L"Recorder", false, KEY_READ) ? sub.Handle() : nullptr;
  RecorderOptions& o = recorder.options;
  uint8_t bits = 0;
  // Locking and pausing default to on and the other stored switches to off, so with nothing stored
  // the bits end as 0x07: loop, pause and lock.
  if (RegDwordOr(s, L"LockWhenRecording", 1)) bits |= kRecOptLock;
  if (RegDwordOr(s, L"PauseIfSquelched", 1)) bits |= kRecOptPauseSquelched;
  // Any number other than kRecFormatCvw reads as WAV, so the options never hold an unknown format.
  const uint32_t format = RegDwordOr(s, L"FileFormat", kRecFormatWav);
  o.format = uint8_t(format == kRecFormatCvw ? kRecFormatCvw : kRecFormatWav);
  // The mask keeps a stray number inside the two bits: 2 becomes 0x80, and 5 is cut to 1 and
  // becomes 0x40.
  bits |= uint8_t((RegDwordOr(s, L"IfFileExists", 0) & 3) << kRecOptIfExistsShift);
  if (RegDwordOr(s, L"InsertDateTime", 0)) bits |= kRecOptDateTime;
  if (RegDwordOr(s, L"InsertFrequency", 0)) bits |= kRecOptFrequency;
  // Loop playback is switched on at each load whatever was stored, and the player is told as well
  // so that it agrees with the option bit.
  bits |= kRecOptLoop;
  if (recorder.player) recorder.player->SetLoop(1);
  if (RegDwordOr(s, L"Split", 0)) bits |= kRecOptSplit;
  o.bits = bits;
  uint32_t part = 2048;
  // Only a stored size is clamped, for example 5 to 10; otherwise 2048 stands.
  if (ReadRegDword(s, L"SplitSize", &part)) part = std::clamp(part, kMinPartSize, kMaxPartSize);
  o.partSize = part;
  // The writer has to get the same size as the options, because SaveSettings asks the writer
  // first.
  if (recorder.writer) recorder.writer->SetPartSize(part);
  const uint32_t prebuffer = std::min(RegDwordOr(s, L"Prebuffer", 0), kMaxPrebuffer);
  if (recorder.writer) recorder.writer->SetPreRecordLength(prebuffer);

  // 3. Squelch, through the setter's path: flags the panel could not set mean off, a level
  // beyond its field the nearest it shows.
  s = sub.Open(k, L"Squelch", false, KEY_READ) ? sub.Handle() : nullptr;
  const uint32_t flags = RegDwordOr(s, L"Flags", 0) & 0xFFFF;
  // Without a stored level the present threshold is kept, taken from squelchSettings.
  const int32_t level =
      int32_t(RegDwordOr(s, L"Level", uint32_t(int32_t(SquelchThreshold(squelchSettings)))));
  const uint32_t word = CheckedSquelchWord(flags, level);
  // With no device, or while optionsGuard is set, the loaded word is dropped and squelchSettings
  // stays as it was.
  if (device && !optionsGuard) ApplySquelchWord(word);

  // 4. Notch filters come back as they were saved.
  for (uint32_t n = 0; n < 2; ++n) {
    s = sub.Open(k, kNotchKeys[n], false, KEY_READ) ? sub.Handle() : nullptr;
    const uint32_t on = RegDwordOr(s, L"Enabled", 0);
    if (device && s) {
      device->SetNotchFilterFrequency(ddc2Index, n, int32_t(RegDwordOr(s, L"Frequency", uint32_t(notch[n].frequency))));
      device->SetNotchFilterBandwidth(ddc2Index, n, RegDwordOr(s, L"Bandwidth", notch[n].bandwidth));
      // The device may settle on other values than those asked for, so they are read back into the
      // fields. Both locals start from the present fields, so a getter that writes nothing changes
      // nothing.
      int32_t f = notch[n].frequency;
      uint32_t b = notch[n].bandwidth;
      device->GetNotchFilterFrequency(ddc2Index, n, &f);
      device->GetNotchFilterBandwidth(ddc2Index, n, &b);
      notch[n].frequency = f;
      notch[n].bandwidth = b;
    }
    // Skipped only when the filter is off and stays off. A filter that is on now but stored as off
    // still gets the call that switches it off.
    if (notch[n].enabled || on) SetNotchFilter(n, on != 0);
  }

  // 5. Audio filter and AGC.
  s = sub.Open(k, L"AudioFilter", false, KEY_READ) ? sub.Handle() : nullptr;
  // The audio filter's values wait in locals until step 6, where the setters take them, while the
  // AGC values below go straight into the fields. A cutoff or de-emphasis out of range keeps the
  // present value.
  const bool filter_on = RegDwordOr(s, L"Enabled", audioFilterEnabled) != 0;
  uint32_t low = RegDwordOr(s, L"CutOffLow", cutoffLow);
  if (low > ChannelLimits::kCutoffLowMax) low = cutoffLow;
  uint32_t high = RegDwordOr(s, L"CutOffHigh", cutoffHigh);
  if (high < ChannelLimits::kCutoffHighMin || high > ChannelLimits::kCutoffHighMax) high = cutoffHigh;
  double de = deemphasis, stored_de = 0;
  // The lower limit has 1e-9 of slack, so a minimum that comes out a rounding error too small is
  // still accepted.
  if (ReadRegDouble(s, L"Deemphasis", &stored_de) && std::isfinite(stored_de) &&
      stored_de >= ChannelLimits::kDeemphasisMin - 1e-9 && stored_de <= ChannelLimits::kDeemphasisMax)
    de = stored_de;
  s = sub.Open(k, L"AGC", false, KEY_READ) ? sub.Handle() : nullptr;
  // 5 is also the index of the last user preset, so a stored 9 becomes 5.
  agcSpeed = std::min<uint32_t>(RegDwordOr(s, L"Speed", 0), 5);
  agcEnabled = RegDwordOr(s, L"Enabled", 1) != 0 ? 1 : 0;
  agcReference = GainOr(s, L"ReferenceLevel", ChannelLimits::kReferenceMin, ChannelLimits::kReferenceMax, agcReference);
  maxAgcGain = GainOr(s, L"MaxGain", ChannelLimits::kMaxGainMin, ChannelLimits::kMaxGainMax, maxAgcGain);
  for (uint32_t u = 0; u < 3; ++u) {
    CtbRegKey user;
    // s is tested first, so no user key is opened beneath an AGC key that is missing. ReadAgcTime
    // then gets a null key.
    HKEY h = s && user.Open(s, kUserKeys[u], false, KEY_READ) ? user.Handle() : nullptr;
    ReadAgcTime(h, L"Attack", &agcPresets[3 + u].attack);
    ReadAgcTime(h, L"Decay", &agcPresets[3 + u].decay);
  }
  sub.Close();

  // 6. Everything to the device.
  ApplyDDC2Frequency(false);
  ApplyDemodulatorShift(true);
  ApplyDemodulatorBandwidth();
  SetAudioFilterParams(low, high, de);
  SetAudioFilterEnabled(filter_on);
  ApplyAudioGain();
  ApplyGain();
  ApplyAGC();
  ApplyAGCParams();
  ApplyAGCReferenceLevel();
  ApplyMaxAGCGain();
}
