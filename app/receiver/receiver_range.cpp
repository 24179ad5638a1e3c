/*
 * Runs one DDC1 from creation to deletion and processes its sample blocks. The constructor creates
 * the DDC and registers for its callbacks; Start allocates the spectrum block, then starts the
 * activity monitor and the stream. From there OnDDC1Stream takes 16- or 32-bit blocks through
 * history, FFT and compensation curve to the listener, then hands the raw samples to the monitor.
 * The stream and the control calls share the FFT, histories and buffers under spectrumLock.
 * Channels are created here and deleted with the range.
 */
#include "receiver_range.h"

#include <algorithm>

#include "receiver/critical_hold.h"

#include "controls/ctb_registry.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"

namespace {

// Two halves of 128 KB, each holding 32768 floats: exactly one spectrum or curve at the highest
// resolution, 1024 << 5. Raising kMaxResolution needs a larger block.
constexpr uint32_t kSpectrumBlockBytes = 256 * 1024;


}  // namespace

void AddSpectra(float* spectrum, const float* curve, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) spectrum[i] += curve[i];
}

CtbReceiverRange::CtbReceiverRange(CtbReceiver* owner, uint32_t range_index)
    : receiver(owner),
      device(owner ? owner->device : nullptr),
      index(range_index),
      activity(this) {
  history16.Allocate(1024, kHistoryLimit);
  history32.Allocate(1024, kHistoryLimit);
  TFFT_F32_SetFloor(&fft, -180);
  if (device && index < 2) {
    const ddc_type_info& t = owner->info.type[index];
    sampleRate = t.sample_rate;
    bandwidth = t.bandwidth;
    bits = t.bits_per_sample;
    centerFrequency = t.center_frequency;
  }
  InitializeCriticalSection(&spectrumLock);
  if (device && index < 2) {
    uint32_t ddc = 0;
    if (device->CreateDDC1(index, &ddc)) {
      ddc1Index = int32_t(ddc);
      receiver->SetCallbackEntry(ddc, this);
    }
  }
  // No spectrum block exists yet, so this fetch returns at once; the first curve is read in Start.
  CriticalHold hold(spectrumLock);
  ApplyFFTSize();
  FetchCompensation();
}

CtbReceiverRange::~CtbReceiverRange() {
  // Callbacks are detached first, and the DDC is stopped before the lock and block used by
  // OnDDC1Stream go. The loop below ends because each channel's destructor takes it off the list
  // through RemoveChannel.
  if (ddc1Index >= 0 && receiver) receiver->SetCallbackEntry(uint32_t(ddc1Index), nullptr);
  while (!channels.empty()) delete channels.back();
  if (device && ddc1Index >= 0) device->StopDDC(uint32_t(ddc1Index));
  DeleteCriticalSection(&spectrumLock);
  if (spectrumBlock) VirtualFree(spectrumBlock, 0, MEM_RELEASE);
  spectrumBlock = nullptr;
  spectrum = curve = nullptr;
  if (device && ddc1Index >= 0) device->DeleteDDC(uint32_t(ddc1Index));
  ddc1Index = -1;
}

void CtbReceiverRange::ApplyFFTSize() {
  const uint32_t n = FFTSize();
  TFFT_F32_SetSize(&fft, n);
  history16.SetCapacity(std::min(kHistoryLimit, n));
  history32.SetCapacity(std::min(kHistoryLimit, n));
}

void CtbReceiverRange::FetchCompensation() {
  if (!spectrumBlock || !device) return;
  device->GetSpectrumCompensation(centerFrequency, sampleRate, curve, FFTSize());
}

bool CtbReceiverRange::Start() {
  if (!device || ddc1Index < 0) return false;
  if (!spectrumBlock) {
    // Allocated on the first successful pass only; a later Start reuses the block and its curve.
    uint8_t* block = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kSpectrumBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!block) return false;
    CriticalHold hold(spectrumLock);
    spectrumBlock = block;
    spectrum = reinterpret_cast<float*>(block);
    curve = reinterpret_cast<float*>(block + kSpectrumBlockBytes / 2);
    FetchCompensation();
  }
  // The monitor goes first, so if it fails the DDC is not started.
  if (!activity.Start()) return false;
  // The block size is rounded up to a multiple of 64: a rate of 1,000,000 gives 50,000 samples,
  // sent as 50,048.
  return device->StartDDC(uint32_t(ddc1Index), BlockFor50ms(sampleRate)) != FALSE;
}

bool CtbReceiverRange::SetSpectrumResolution(uint32_t resolution) {
  if (resolution == spectrumResolution) return true;
  if (resolution > kMaxResolution) return false;
  spectrumResolution = resolution;
  {
    CriticalHold hold(spectrumLock);
    ApplyFFTSize();
    FetchCompensation();
  }
  IReceiverRangeCallback* l = listener.load();
  // The restart event needs a powered receiver with a device; the resolution event below goes out
  // regardless. The slot is read again in between, so a listener replaced during the first event
  // is respected.
  if (l && receiver && receiver->device && receiver->power) l->OnRangeEvent(this, kRangeEventSpectrumRestart);
  l = listener.load();
  if (l) l->OnRangeEvent(this, kRangeEventSpectrumResolution);
  return true;
}

CtbReceiverChannel* CtbReceiverRange::CreateChannel() {
  if (!device || ddc1Index < 0) return nullptr;
  uint32_t ddc2 = 0;
  if (!device->CreateDDC2(uint32_t(ddc1Index), &ddc2)) return nullptr;
  CtbReceiverChannel* channel = new CtbReceiverChannel(this, ddc2);
  channels.push_back(channel);
  receiver->SetCallbackEntry(ddc2, channel);
  return channel;
}

void CtbReceiverRange::RemoveChannel(CtbReceiverChannel* channel) {
  // Only unlinks the pointer; deleting the channel is not done here.
  channels.erase(std::remove(channels.begin(), channels.end(), channel), channels.end());
}

bool CtbReceiverRange::SetActivityParameters(const ActivityParameters* p) {
  if (!p) return false;
  // When StoreParameters returns false the call still succeeds, but nothing is reapplied and the
  // listener hears nothing.
  if (!activity.StoreParameters(*p)) return true;
  activity.ApplyNoiseFloorParams();
  IReceiverRangeCallback* l = listener.load();
  if (l) l->OnRangeEvent(this, kRangeEventActivityParameters);
  return true;
}

void CtbReceiverRange::UpdateSpectrumCompensation() {
  {
    CriticalHold hold(spectrumLock);
    FetchCompensation();
  }
  activity.UpdateCompensation();
  for (CtbReceiverChannel* c : channels) c->FetchCompensation();
}

void CtbReceiverRange::ApplyVolume() {
  for (CtbReceiverChannel* c : channels) c->ApplyVolume();
}

void CtbReceiverRange::LoadSettings(HKEY receiver_key) {
  CtbRegKey key;
  // Without a key the channels are still asked to load, whereas SaveSettings gives up when its key
  // cannot be opened.
  if (receiver_key) key.Open(receiver_key, KeyName(), false, KEY_READ);
  for (CtbReceiverChannel* c : channels) c->LoadSettings(key.Handle());
}

void CtbReceiverRange::SaveSettings(HKEY receiver_key) {
  CtbRegKey key;
  if (!key.Open(receiver_key, KeyName(), true)) return;
  for (CtbReceiverChannel* c : channels) c->SaveSettings(key.Handle());
}

void CtbReceiverRange::OnDDC1Stream(const void* samples, uint32_t count, uint32_t sample_bits) {
  if (sample_bits != 16 && sample_bits != 32) return;
  {
    CriticalHold hold(spectrumLock);
    bool ready = false;
    if (sample_bits == 16) {
      const SamplePair16* w =
          history16.AppendAndTakeWindow(static_cast<const SamplePair16*>(samples), count);
      // A null window or a missing spectrum block skips the transform for this block, not the
      // monitor's feed below.
      ready = w && spectrum && TFFT_F32_ProcessComplexInt16(&fft, spectrum, &w->i);
    } else {
      const SamplePair32* w =
          history32.AppendAndTakeWindow(static_cast<const SamplePair32*>(samples), count);
      ready = w && spectrum && TFFT_F32_ProcessComplexInt32(&fft, spectrum, &w->i);
    }
    if (ready) {
      const uint32_t n = FFTSize();
      AddSpectra(spectrum, curve, n);
      CtbListenerSlot<IReceiverRangeCallback>::Call l(listener);
      // The listener runs on the stream's thread with spectrumLock held, and gets the range's own
      // buffer, which the next transform overwrites. It must copy what it wants to keep.
      if (l) l->OnRangeSpectrum(this, spectrum, n);
    }
  }
  activity.Feed(samples, count, sample_bits);
}
