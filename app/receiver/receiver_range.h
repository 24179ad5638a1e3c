// One of the card's two wideband DDC1 streams: index 0 the "AM" range, 1 the "FM" range.
// Turns the I/Q stream into a compensated power spectrum for the range display, feeds the
// activity monitor, and creates and keeps the range's DDC2 channels.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "HalvexAPI.h"
#include "controls/ctb_sample_history.h"
#include "dsp/fft_f32.h"
#include "receiver/activity_monitor.h"
#include "receiver/listener_slot.h"
#include "receiver/receiver_callbacks.h"

class CtbReceiver;
class CtbReceiverChannel;

// spectrum[i] += curve[i].
void AddSpectra(float* spectrum, const float* curve, uint32_t count);

// (rate x 50 / 1000 + 63) cut down to whole 64-sample units: 50 ms of samples.
constexpr uint32_t BlockFor50ms(uint32_t rate) { return (rate * 50ull / 1000 + 63) & ~63ull; }

class CtbReceiverRange : public IDeviceCallback {
 public:
  static constexpr uint32_t kMaxFFT = 32768;
  static constexpr uint32_t kHistoryLimit = 98304;
  static constexpr uint32_t kMaxResolution = 5;

  CtbReceiverRange(CtbReceiver* receiver, uint32_t index);
  virtual ~CtbReceiverRange();
  CtbReceiverRange(const CtbReceiverRange&) = delete;
  CtbReceiverRange& operator=(const CtbReceiverRange&) = delete;

  bool Start();
  bool SetSpectrumResolution(uint32_t resolution);
  CtbReceiverChannel* CreateChannel();
  bool SetActivityParameters(const ActivityParameters* p);
  void LoadSettings(HKEY receiver_key);
  void SaveSettings(HKEY receiver_key);
  void UpdateSpectrumCompensation();
  void ApplyVolume();
  // Removes a channel from the list (its destructor calls this).
  void RemoveChannel(CtbReceiverChannel* channel);

  uint32_t FFTSize() const { return 1024u << spectrumResolution; }
  const wchar_t* KeyName() const { return index == 0 ? L"AM" : L"FM"; }
  CtbActivityMonitor& Activity() { return activity; }

  void OnDDC1Stream(const void* samples, uint32_t count, uint32_t bits) override;
  void OnDDC2Stream(const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(const float*, uint32_t, float, float) override {}
  void OnAudioStream(uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(float*, uint32_t) override { return 0; }

  CtbReceiver* receiver;
  IHalvexDevice* device;
  uint32_t index;
  CtbListenerSlot<IReceiverRangeCallback> listener;
  int32_t ddc1Index = -1;
  uint32_t sampleRate = 0;
  uint32_t bandwidth = 0;
  uint32_t bits = 0;
  uint32_t centerFrequency = 0;
  uint32_t spectrumResolution = 1;
  CRITICAL_SECTION spectrumLock;
  TFFT_F32 fft;
  uint8_t* spectrumBlock = nullptr;  // spectrum output, then the compensation curve
  float* spectrum = nullptr;
  float* curve = nullptr;
  CtbSampleHistory<SamplePair16> history16;
  CtbSampleHistory<SamplePair32> history32;
  std::vector<CtbReceiverChannel*> channels;  // owned

 private:
  void ApplyFFTSize();
  void FetchCompensation();

  CtbActivityMonitor activity;
};
