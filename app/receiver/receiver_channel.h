// One software DDC2 of a range: tuning (DDC2 offset plus demodulator shift), filters,
// gains, AGC, volume, mute and squelch, each written to the API's DDC2, read back and
// announced; and its data path: channel and audio spectra, levels with the squelch test,
// the three audio stages, the recording feed and the playback pull.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>

#include "HalvexAPI.h"
#include "controls/ctb_sample_history.h"
#include "dsp/fft_f32.h"
#include "dsp/fir_f32.h"
#include "receiver/channel_recorder.h"
#include "receiver/listener_slot.h"
#include "receiver/receiver_callbacks.h"

class CtbReceiver;
class CtbReceiverRange;
class IMemoryItem;

struct ComplexSample { float re, im; };
struct StereoFrame { float left, right; };
struct StereoFrame16 { int16_t left, right; };

#pragma pack(push, 1)
struct SquelchState {
  uint32_t state;       // bit 1: the level is below the threshold (squelch closed)
  int16_t level;        // last level, whole dBm
  uint8_t reserved[14];
};
#pragma pack(pop)
static_assert(sizeof(SquelchState) == 20);

enum : uint32_t { kSquelchOn = 0x1, kSquelchLevel = 0x2 };
enum : uint32_t { kMuteSquelch = 0x2 };

// Squelch setting word: flags in the low half, signed level threshold in the high half.
constexpr uint32_t MakeSquelchSettings(uint16_t flags, int16_t level) {
  return uint32_t(flags) | (uint32_t(uint16_t(level)) << 16);
}
constexpr int16_t SquelchThreshold(uint32_t settings) { return int16_t(settings >> 16); }

// What the channel panel's controls can set. A setting read from outside the program (the
// registry, a frequency memory) is held to them where it is read: a value no control could
// give loads as the default, a squelch level as the nearest the level field shows.
struct ChannelLimits {
  static constexpr int32_t kAudioGainMin = -20, kAudioGainMax = 50;
  static constexpr int32_t kGainMin = 0, kGainMax = 100;
  static constexpr int32_t kReferenceMin = -100, kReferenceMax = 0;
  static constexpr int32_t kMaxGainMin = 0, kMaxGainMax = 150;
  static constexpr int32_t kSquelchLevelMin = -140, kSquelchLevelMax = 0;
  static constexpr uint32_t kCutoffLowMax = 23999, kCutoffHighMin = 1, kCutoffHighMax = 24000;
  static constexpr double kDeemphasisMin = -9.9, kDeemphasisMax = 0.0;
};
// A squelch word as the panel makes it: flags 0 (off) or both bits (on), the level inside
// the level field's range.
uint32_t CheckedSquelchWord(uint32_t flags, int32_t level);

// Power into 50 ohms in dBm of a linear amplitude; -200 for none (zero, negative, not finite).
float AmplitudeToDbm(float amplitude);
// The whole dBm of a level as the squelch compares it, saturated to 16 bits.
int16_t SquelchLevel(float dbm);

struct AGCPreset {
  double attack;  // s
  double decay;   // s
};

struct NotchState {
  uint8_t enabled = 0;
  int32_t frequency = 0;   // Hz from the DDC2 centre
  uint32_t bandwidth = 100;
  uint32_t length = 256;
};

class CtbReceiverChannel : public IDeviceCallback {
 public:
  static constexpr uint32_t kAudioBlock = 2432;
  static constexpr uint32_t kMaxFFT = 32768;
  static constexpr uint32_t kHistoryLimit = 98304;
  static constexpr uint32_t kSpectrumBlockBytes = 384 * 1024;

  CtbReceiverChannel(CtbReceiverRange* range, uint32_t ddc2);
  virtual ~CtbReceiverChannel();
  CtbReceiverChannel(const CtbReceiverChannel&) = delete;
  CtbReceiverChannel& operator=(const CtbReceiverChannel&) = delete;

  // Control (UI thread).
  void SetEnabled(bool on);
  bool Start();
  void Stop();
  bool SetFrequency(uint32_t frequency);
  uint64_t Frequency() const;
  void ApplyDDC2Frequency(bool notify);
  void ApplyDemodulatorShift(bool notify);
  bool SetDemodulatorBandwidth(uint32_t bandwidth);
  void ApplyDemodulatorBandwidth();
  bool SetAudioFilterEnabled(bool on);
  bool SetAudioFilterParams(uint32_t low, uint32_t high, double deemphasis);
  void ApplyAudioGain();
  void ApplyGain();
  void ApplyAGC();
  void ApplyAGCParams();
  void ApplyAGCReferenceLevel();
  void ApplyMaxAGCGain();
  void ApplyVolume();
  void SetSquelchMute(bool on);
  bool SetSquelch(const uint32_t* settings);
  void ApplySquelchSettings();
  void GetSquelchState(SquelchState* out);
  void OnSquelchStateChanged(uint32_t state, bool from_worker);
  bool ApplyMemoryItem(IMemoryItem* item);
  bool SetNotchFilter(uint32_t notch, bool on);
  // The API volume for the master and channel volumes.
  uint32_t DeviceVolume() const;

  // Data path, UI-thread side.
  bool SetSpectrumResolution(uint32_t resolution);
  bool SetAudioSpectrumResolution(uint32_t resolution);
  void UpdateNotchOverlay();
  void FetchCompensation();
  uint32_t FFTSize() const { return 1024u << spectrumResolution; }
  uint32_t AudioFFTSize() const { return 1024u << audioSpectrumResolution; }

  // Recording and playback (UI thread).
  bool StartRecording(const char* path, uint32_t time_limit, uint32_t size_limit);
  bool StopRecording(uintptr_t value);
  bool PauseRecording();
  bool ResumeRecording();
  bool SetRecorderOptions(const RecorderOptions* options);
  bool OpenPlayback(IMlvWaveFileReader* reader);
  void OnPlaybackStarted();
  void OnPlaybackSegment(const SegmentInfo* segment, SampleType* wanted);
  void OnPlaybackStopped();
  IRecorder* Recorder() { return &recorder; }

  // Settings (UI thread).
  void SaveSettings(HKEY range_key);
  void LoadSettings(HKEY range_key);

  // IDeviceCallback, on the API's threads.
  void OnDDC1Stream(const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(const float* samples, uint32_t count) override;
  void OnDDC2ProcessedStream(const float* samples, uint32_t count, float peak,
                             float rms) override;
  void OnAudioStream(uint32_t stage, const float* frames, uint32_t count) override;
  uint32_t OnAudioPlaybackStream(float* frames, uint32_t count) override;

  CtbReceiverRange* range;
  IHalvexDevice* device;
  CtbListenerSlot<IReceiverChannelCallback> listener;
  CtbAudioRecorder recorder;
  int32_t optionsGuard = 0;
  uint8_t enabled = 0;
  uint8_t running = 0;
  uint32_t ddc2Index;
  uint32_t ddc2SampleRate = 25000;
  uint32_t ddc2Bandwidth = 20000;
  uint32_t ddc2Block = 0;
  uint32_t ddc2Bits = 32;
  int32_t offsetMin = 0, offsetMax = 0;
  int32_t ddc2Offset = 0;
  int32_t shiftMin = 0, shiftMax = 0;
  int32_t demShift = 0;
  uint32_t widestBandwidth = 0;
  uint32_t demBandwidth = 6000;
  uint32_t audioBlock = kAudioBlock;
  int32_t audioGain = 0;
  uint32_t channelVolume = 15;
  uint32_t muteWord = 0;
  std::atomic<uint8_t> playing{0};
  std::atomic<uint8_t> recording{0};
  uint8_t paused = 0;
  uint8_t squelchPause = 0;
  int32_t pauseNesting = 0;
  uint8_t audioFilterEnabled = 0;
  uint32_t cutoffLow = 300, cutoffHigh = 3000;
  double deemphasis = 0.0;
  NotchState notch[2];
  uint32_t agcEnabled = 0;
  uint32_t agcSpeed = 0;
  int32_t agcReference = -10;
  int32_t maxAgcGain = 100;
  AGCPreset agcPresets[6] = {{0.025, 4.0}, {0.015, 2.0}, {0.005, 0.2},
                             {0.005, 0.2}, {0.005, 0.2}, {0.005, 0.2}};
  int32_t manualGain = 0;
  CRITICAL_SECTION squelchLock;
  uint32_t squelchSettings = MakeSquelchSettings(0, -50);
  uint32_t pendingSquelch = MakeSquelchSettings(0, -50);
  SquelchState squelch = {};

  // Data path.
  CRITICAL_SECTION ddc2SpectrumLock;
  CtbSampleHistory<ComplexSample> ddc2History;
  TFFT_F32 ddc2FFT;
  uint8_t* spectrumBlock = nullptr;  // spectrum, compensation curve, notch overlay
  float* spectrum = nullptr;
  float* curve = nullptr;
  float* overlay = nullptr;
  uint32_t spectrumResolution = 1;
  CRITICAL_SECTION audioSpectrumLock;
  TFFT_F32 audioFFT;
  CtbSampleHistory<StereoFrame> audioHistory;
  float* audioLeft = nullptr;
  float* audioRight = nullptr;
  uint32_t audioSpectrumResolution = 2;
  std::atomic<uint8_t> notchOverlayDirty{1};
  uint32_t amFlag = 0;
  TFIR_F32_2CH recordResampler;
  StereoFrame16* recordBuffer = nullptr;
  TFIR_F32_2CH playbackResampler;
  StereoFrame* playbackInput = nullptr;
  StereoFrame* playbackCarry = nullptr;
  uint32_t carryCount = 0;
  std::atomic<uint8_t> playbackMono{0};
  std::atomic<uint8_t> playback8k{0};
  // Stage-2 audio is scaled here: the API's block goes on to the card's DAC.
  StereoFrame* outputBuffer = nullptr;

 private:
  void Notify(uint32_t code);
  bool AllocateBuffers();
  void FreeBuffers();
  void SetInfoFrequency();
  void ComputeShiftLimits();
  void SetRecordingFormat();
  uint32_t FillFromPlayer(float* frames, uint32_t count);
  void SetMuteBit(uint32_t bit, bool on);
  void ApplySquelchWord(uint32_t settings);
};
