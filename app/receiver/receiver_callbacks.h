// The interfaces between the receiver model and its views: four listener interfaces that
// panels and displays implement, and the per-DDC target that the receiver's dispatch feeds.
// A model object holds at most one listener and never owns it; null means nobody is told.
// Slot orders are fixed.
#pragma once
#include <stdint.h>

class CtbReceiver;
class CtbReceiverRange;
class CtbReceiverChannel;
class IRecorder;
struct ActivityChannel;

// Receiver events (UI thread).
enum : uint32_t {
  kReceiverEventPower = 261,
  kReceiverEventAttenuator = 262,
  kReceiverEventPreamp = 263,
  kReceiverEventClipping = 264,
  kReceiverEventADCLevel = 265,
};

// Range events (UI thread).
enum : uint32_t {
  kRangeEventSpectrumRestart = 0x10000010,
  kRangeEventSpectrumResolution = 0x10000011,
  kRangeEventActivityParameters = 0x10000020,
  kRangeEventActivityGrid = 0x10000021,
};

// Channel events (UI thread).
enum : uint32_t {
  kChannelEventDDC2Frequency = 0x20000001,
  kChannelEventSpectrumRestart = 0x20000002,
  kChannelEventSpectrumResolution = 0x20000003,
  kChannelEventFrequency = 0x20000010,
  kChannelEventDemodulatorShift = 0x20000011,
  kChannelEventDemodulatorBandwidth = 0x20000012,
  kChannelEventVolume = 0x20000020,
  kChannelEventMute = 0x20000021,
  kChannelEventAudioSpectrumRestart = 0x20000022,
  kChannelEventAudioSpectrumResolution = 0x20000023,
  kChannelEventAudioFilter = 0x20000024,
  kChannelEventAudioFilterParams = 0x20000025,
  kChannelEventAudioGain = 0x20000026,
  kChannelEventEnabled = 0x20000030,
  kChannelEventStarted = 0x20000031,
  kChannelEventStopped = 0x20000032,
  kChannelEventSquelchSettings = 0x20000040,
  kChannelEventSquelchState = 0x20000041,
  kChannelEventNotch = 0x20000050,
  kChannelEventGain = 0x20000060,
  kChannelEventAGC = 0x20000061,
  kChannelEventAGCParams = 0x20000062,
  kChannelEventAGCReference = 0x20000063,
  kChannelEventMaxAGCGain = 0x20000064,
};

// Recorder events.
enum : uint32_t {
  kRecorderEventProgress = 0,    // p1: RecorderStatus*, p2: value of the cause
  kRecorderEventState = 1,       // options or pre-record length changed
  kRecorderEventPreRecord = 2,   // p1: 1 flush began, 0 ended
  kRecorderEventFileName = 3,    // p1: const wchar_t* (copy, valid for the call)
  kRecorderEventFileExists = 4,  // p1: const wchar_t* path, p2: uint32_t* answer (1 overwrite)
  kRecorderEventStopped = 6,     // p1: the system error code that stopped the recording
};

class IReceiverCallback {
 public:
  virtual void OnReceiverEvent(CtbReceiver* sender, uint32_t code, uint32_t param) = 0;

 protected:
  ~IReceiverCallback() = default;
};

class IReceiverRangeCallback {
 public:
  virtual void OnRangeEvent(CtbReceiverRange* sender, uint32_t code) = 0;
  // DDC1 thread, range spectrum lock held: dB, compensated, lowest frequency first.
  virtual void OnRangeSpectrum(CtbReceiverRange* sender, const float* spectrum,
                               uint32_t bins) = 0;
  // Activity worker, table lock held; floor is null in fixed-threshold mode.
  virtual void OnActivityResult(CtbReceiverRange* sender, const float* spectrum,
                                const float* floor, uint32_t bins,
                                const ActivityChannel* channels, uint32_t count) = 0;

 protected:
  ~IReceiverRangeCallback() = default;
};

class IReceiverChannelCallback {
 public:
  virtual void OnChannelEvent(CtbReceiverChannel* sender, uint32_t code) = 0;
  // DDC2 thread, DDC2 spectrum lock held.
  virtual void OnChannelSpectrum(CtbReceiverChannel* sender, const float* spectrum,
                                 uint32_t bins) = 0;
  // Processing thread, no model lock.
  virtual void OnSignalLevel(CtbReceiverChannel* sender, float peak_dbm, float rms_dbm) = 0;
  // Audio thread: stage 0 before the audio filter, 1 after it.
  virtual void OnAudioData(CtbReceiverChannel* sender, const float* frames, uint32_t count,
                           uint32_t stage) = 0;
  // Audio thread: the frames for the sound device.
  virtual void OnAudioOutput(CtbReceiverChannel* sender, float* frames, uint32_t count) = 0;
  // Audio thread, audio spectrum lock held: dB from 0 Hz to 24 kHz.
  virtual void OnAudioSpectrum(CtbReceiverChannel* sender, const float* spectrum,
                               uint32_t bins) = 0;

 protected:
  ~IReceiverChannelCallback() = default;
};

class IRecorderCallback {
 public:
  virtual void OnRecorderEvent(IRecorder* sender, uint32_t code, uintptr_t p1,
                               uintptr_t p2) = 0;

 protected:
  ~IRecorderCallback() = default;
};

// Target of the receiver's dispatch by DDC index; runs on the API thread of the data.
class IDeviceCallback {
 public:
  virtual void OnDDC1Stream(const void* samples, uint32_t count, uint32_t bits) = 0;
  virtual void OnDDC2Stream(const float* samples, uint32_t count) = 0;
  virtual void OnDDC2ProcessedStream(const float* samples, uint32_t count, float peak,
                                     float rms) = 0;
  virtual void OnAudioStream(uint32_t stage, const float* frames, uint32_t count) = 0;
  virtual uint32_t OnAudioPlaybackStream(float* frames, uint32_t count) = 0;

 protected:
  ~IDeviceCallback() = default;
};
