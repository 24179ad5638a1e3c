// The application's model of one open receiver: binds HalvexAPI, opens one device, owns
// the AM and FM ranges, routes every device callback by DDC index to the range or channel
// that owns the DDC, keeps the receiver-wide controls, polls the ADC level, and hands work
// from the data threads to the UI thread through a hidden window.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>

#include "HalvexAPI.h"
#include "receiver/receiver_callbacks.h"

class CtbReceiverRange;
class CtbReceiverChannel;

// Binds HalvexAPI.dll once: 0 bound, 1 library missing, 2 "CreateInstance" missing.
int LoadReceiverApi();
// The bound "CreateInstance" of HalvexAPI.dll, null before LoadReceiverApi succeeded.
using ReceiverApiCreateInstanceFn = BOOL(__stdcall*)(uint32_t, void**);
ReceiverApiCreateInstanceFn ReceiverApiEntry();

// Messages of the hidden window (sent from data threads with SendNotifyMessageA).
enum : UINT {
  kRcvMsgPreRecord = WM_APP + 1005,     // 0x83ED: recorder, value
  kRcvMsgSquelch = WM_APP + 1006,       // 0x83EE: channel, squelch state word
  kRcvMsgFileName = WM_APP + 1044,      // 0x8414: recorder
  kRcvMsgStopRecording = WM_APP + 1046, // 0x8416: recorder, value
};

inline constexpr UINT_PTR kRcvTimerADC = 1;
inline constexpr UINT kRcvTimerPeriod = 250;
inline constexpr uint16_t kADCFullScale = 32767;
inline constexpr uint32_t kMaxAttenuator = 21;

class CtbReceiver : public IHalvexDeviceCallback {
 public:
  CtbReceiver();
  virtual ~CtbReceiver();
  CtbReceiver(const CtbReceiver&) = delete;
  CtbReceiver& operator=(const CtbReceiver&) = delete;

  bool Open(const char* serial);
  void Close();
  bool GetDeviceInfo(device_info* info);
  bool IsOpen() const { return device != nullptr; }

  void SetPower(bool on);
  void ApplyPower();
  void SetAttenuatorEnabled(bool on);
  bool SetAttenuatorLevel(uint32_t db);
  bool SetAttenuatorAuto(bool on);
  bool SetPreamp(bool on);
  void ApplyAttenuator();
  void ApplyPreamp();
  void SetVolume(uint32_t volume);

  void SaveSettings();
  bool LoadSettings(uint32_t* power);
  void DeleteSettings();

  // Timer 1: reads the ADC peak and runs the steps below with it.
  void ProcessADCLevel();
  // One ADC reading: percent, clipping and the automatic attenuator.
  void OnADCPeak(uint16_t peak);
  void StepAttenuator(uint16_t peak);
  void ResetAutoAttenuator();

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  HWND Window() const { return window; }
  // The registry key of this receiver: "Software\Corvalen\Halvex\Receivers\<serial>".
  void KeyPath(wchar_t* out, size_t size) const;
  uint32_t TableSize() const { return tableSize; }

  // Ranges and channels enter and leave the dispatch table at their DDC index.
  void SetCallbackEntry(uint32_t ddc, IDeviceCallback* target);
  IDeviceCallback* CallbackEntry(uint32_t ddc) const;

  // IHalvexDeviceCallback: dispatch by DDC index, on the API's threads.
  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer, uint32_t samples,
                    uint32_t bits) override;
  void OnDDC2Stream(IHalvexDevice* sender, uint32_t ddc, const float* buffer,
                    uint32_t samples) override;
  void OnDDC2ProcessedStream(IHalvexDevice* sender, uint32_t ddc, const float* buffer,
                             uint32_t samples, float peak, float rms) override;
  void OnAudioStream(IHalvexDevice* sender, uint32_t ddc, uint32_t stage, const float* buffer,
                     uint32_t frames) override;
  uint32_t OnAudioPlaybackStream(IHalvexDevice* sender, uint32_t ddc, float* buffer,
                                 uint32_t frames) override;

  IHalvexDevice* device = nullptr;
  HWND window = nullptr;
  IReceiverCallback* listener = nullptr;
  device_info info = {};
  uint32_t power = 0;
  // The error of the last power-on that failed (0 after one that worked, or once the
  // operator switched off).
  uint32_t powerError = 0;
  uint8_t demo = 0;
  uint32_t attenuatorEnabled = 0;
  uint32_t attenuatorLevel = 3;
  uint32_t attenuatorAuto = 0;
  uint32_t preamp = 0;
  uint32_t clipCount = 0;
  int32_t quietTicks = 8;
  uint32_t clipGrace = 2;
  uint16_t peakMaximum = 0;
  uint8_t clipping = 0;
  uint32_t adcPercent = 101;
  uint32_t masterVolume = 16;
  CtbReceiverRange* ranges[2] = {nullptr, nullptr};

 private:
  void Notify(uint32_t code);
  bool CreateHiddenWindow();

  std::atomic<IDeviceCallback*>* table = nullptr;
  uint32_t tableSize = 0;
};

// Where the open receiver's ranges lie, for the frequency memory's range index.
bool ReceiverRangeBand(int range, uint64_t* low, uint64_t* high);
