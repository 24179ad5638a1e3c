// The device interface of HalvexAPI and the callback interface a client implements.
// Both sides call these by slot number, so the order, the argument lists and their widths
// are a binary contract between separately built modules. The interfaces have no virtual
// destructor (g++ would put two entries into the table); an object is ended through
// Release.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "device_info.h"

class IHalvexDevice;

// Called on the library's stream threads, under its callback lock held shared. Buffers are
// lent for the call only. A call back into the guarded slots of the same device from here
// is refused with 1627.
class IHalvexDeviceCallback {
 public:
  // Slot 0: one wideband block, `samples` interleaved I/Q pairs of int16 or int32.
  virtual void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer,
                            uint32_t samples, uint32_t bits_per_sample) = 0;
  // Slot 1: one DDC2 block before the channel chain, interleaved float I/Q.
  virtual void OnDDC2Stream(IHalvexDevice* sender, uint32_t ddc, const float* buffer,
                            uint32_t samples) = 0;
  // Slot 2: the same block after the channel chain, with its peak and RMS magnitudes.
  virtual void OnDDC2ProcessedStream(IHalvexDevice* sender, uint32_t ddc, const float* buffer,
                                     uint32_t samples, float peak, float rms) = 0;
  // Slot 3: stereo float audio at 48,000 Hz; stage 0 after the audio gain, 1 after the
  // audio filter, 2 after volume and mute.
  virtual void OnAudioStream(IHalvexDevice* sender, uint32_t ddc, uint32_t stage,
                             const float* buffer, uint32_t frames) = 0;
  // Slot 4: the client fills up to `frames` stereo frames and returns how many it supplied.
  virtual uint32_t OnAudioPlaybackStream(IHalvexDevice* sender, uint32_t ddc, float* buffer,
                                         uint32_t frames) = 0;

 protected:
  ~IHalvexDeviceCallback() = default;
};

// Every slot returning BOOL sets the thread's last-error code (0 on success) except where
// noted. Frequencies in Hz; a DDC2 frequency is the offset of the channel's centre from the
// centre of its DDC1 stream, a demodulator frequency the offset inside the channel.
class IHalvexDevice {
 public:
  virtual BOOL Release() = 0;                                                     // 0
  virtual void SetCallback(IHalvexDeviceCallback* callback) = 0;                 // 1, error untouched
  virtual IHalvexDeviceCallback* GetCallback() = 0;                              // 2, error untouched
  // Null opens the demo receiver, (const char*)-1 the first listed card, a "\\?\" text a
  // device-interface path, any other text a card by serial (case-insensitive) or path.
  virtual BOOL Open(const char* serial_or_path) = 0;                             // 3
  virtual BOOL Close() = 0;                                                      // 4
  virtual BOOL IsOpen() = 0;                                                     // 5, error untouched
  virtual BOOL GetDeviceInfo(device_info* info) = 0;                             // 6
  virtual BOOL IsDeviceConnected(BOOL* connected) = 0;                           // 7
  virtual BOOL SetPower(BOOL on) = 0;                                            // 8
  virtual BOOL GetPower(BOOL* on) = 0;                                           // 9
  virtual BOOL SetExternalReference(BOOL on) = 0;                                // 10
  virtual BOOL GetExternalReference(BOOL* on) = 0;                               // 11
  virtual BOOL SetBuiltInTest(BOOL on) = 0;                                      // 12
  virtual BOOL GetBuiltInTest(BOOL* on) = 0;                                     // 13
  virtual BOOL SetAttenuator(uint32_t attenuation_db) = 0;                       // 14
  virtual BOOL GetAttenuator(uint32_t* attenuation_db) = 0;                      // 15
  virtual BOOL SetPreamplifier(BOOL on) = 0;                                     // 16
  virtual BOOL GetPreamplifier(BOOL* on) = 0;                                    // 17
  virtual BOOL GetADCLevel(int16_t* level) = 0;                                  // 18
  virtual BOOL SetADCNoiseBlanker(BOOL on) = 0;                                  // 19
  virtual BOOL GetADCNoiseBlanker(BOOL* on) = 0;                                 // 20
  virtual BOOL SetADCNoiseBlankerThreshold(uint16_t threshold) = 0;              // 21
  virtual BOOL GetADCNoiseBlankerThreshold(uint16_t* threshold) = 0;             // 22
  virtual BOOL CreateDDC1(uint32_t type, uint32_t* ddc1) = 0;                    // 23
  virtual BOOL CreateDDC2(uint32_t ddc1, uint32_t* ddc2) = 0;                    // 24
  virtual BOOL DeleteDDC(uint32_t ddc) = 0;                                      // 25
  virtual BOOL GetDDC(uint32_t ddc, uint32_t* type, uint32_t* sample_rate,
                      uint32_t* bandwidth, uint32_t* bits_per_sample) = 0;       // 26
  virtual BOOL StartDDC(uint32_t ddc, uint32_t samples_per_buffer) = 0;          // 27
  virtual BOOL StopDDC(uint32_t ddc) = 0;                                        // 28
  virtual BOOL SetDDC2Frequency(uint32_t ddc2, int32_t frequency) = 0;           // 29
  virtual BOOL GetDDC2Frequency(uint32_t ddc, int32_t* frequency) = 0;           // 30
  virtual BOOL SetDDC2NoiseBlanker(uint32_t ddc2, BOOL on) = 0;                  // 31
  virtual BOOL GetDDC2NoiseBlanker(uint32_t ddc2, BOOL* on) = 0;                 // 32
  virtual BOOL SetDDC2NoiseBlankerThreshold(uint32_t ddc2, double threshold) = 0;   // 33
  virtual BOOL GetDDC2NoiseBlankerThreshold(uint32_t ddc2, double* threshold) = 0;  // 34
  virtual BOOL GetDDC2NoiseBlankerExcessValue(uint32_t ddc2, double* value) = 0;    // 35
  virtual BOOL SetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL on) = 0;       // 36
  virtual BOOL GetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL* on) = 0;      // 37
  virtual BOOL SetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t frequency) = 0;   // 38
  virtual BOOL GetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t* frequency) = 0;  // 39
  virtual BOOL SetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t bandwidth) = 0;  // 40
  virtual BOOL GetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t* bandwidth) = 0; // 41
  virtual BOOL SetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t length) = 0;        // 42
  virtual BOOL GetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t* length) = 0;       // 43
  virtual BOOL SetAGC(uint32_t ddc2, BOOL on) = 0;                               // 44
  virtual BOOL GetAGC(uint32_t ddc2, BOOL* on) = 0;                              // 45
  virtual BOOL SetAGCParams(uint32_t ddc2, double attack, double decay, double reference) = 0;     // 46
  virtual BOOL GetAGCParams(uint32_t ddc2, double* attack, double* decay, double* reference) = 0;  // 47
  virtual BOOL SetMaxAGCGain(uint32_t ddc2, double max_gain) = 0;                // 48
  virtual BOOL GetMaxAGCGain(uint32_t ddc2, double* max_gain) = 0;               // 49
  virtual BOOL SetGain(uint32_t ddc2, double gain) = 0;                          // 50
  virtual BOOL GetGain(uint32_t ddc2, double* gain) = 0;                         // 51
  virtual BOOL GetCurrentGain(uint32_t ddc2, double* gain) = 0;                  // 52
  virtual BOOL GetSignalLevel(uint32_t ddc2, float* peak, float* rms) = 0;       // 53
  virtual BOOL SetDemodulatorFrequency(uint32_t ddc2, int32_t frequency) = 0;    // 54
  virtual BOOL GetDemodulatorFrequency(uint32_t ddc2, int32_t* frequency) = 0;   // 55
  virtual BOOL SetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t bandwidth) = 0;   // 56
  virtual BOOL GetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t* bandwidth) = 0;  // 57
  virtual BOOL SetDemodulatorFilterLength(uint32_t ddc2, uint32_t length) = 0;   // 58
  virtual BOOL GetDemodulatorFilterLength(uint32_t ddc2, uint32_t* length) = 0;  // 59
  virtual BOOL SetDemodulatorParam(uint32_t ddc2, uint32_t code, const void* buffer,
                                   uint32_t size) = 0;                           // 60
  virtual BOOL GetDemodulatorParam(uint32_t ddc2, uint32_t code, void* buffer,
                                   uint32_t size) = 0;                           // 61
  virtual BOOL GetDemodulatorState(uint32_t ddc2, uint32_t code, void* buffer,
                                   uint32_t size) = 0;                           // 62
  virtual BOOL StartAudio(uint32_t ddc2, uint32_t samples_per_buffer) = 0;       // 63
  virtual BOOL StopAudio(uint32_t ddc2) = 0;                                     // 64
  virtual BOOL StartAudioPlayback(uint32_t ddc2, uint32_t samples_per_buffer) = 0;  // 65
  virtual BOOL PauseAudioPlayback(uint32_t ddc2) = 0;                            // 66
  virtual BOOL ResumeAudioPlayback(uint32_t ddc2) = 0;                           // 67
  virtual BOOL SetAudioFilter(uint32_t ddc2, BOOL on) = 0;                       // 68
  virtual BOOL GetAudioFilter(uint32_t ddc2, BOOL* on) = 0;                      // 69
  virtual BOOL SetAudioFilterParams(uint32_t ddc2, uint32_t low_cut, uint32_t high_cut,
                                    double slope) = 0;                           // 70
  virtual BOOL GetAudioFilterParams(uint32_t ddc2, uint32_t* low_cut, uint32_t* high_cut,
                                    double* slope) = 0;                          // 71
  virtual BOOL SetAudioFilterLength(uint32_t ddc2, uint32_t length) = 0;         // 72
  virtual BOOL GetAudioFilterLength(uint32_t ddc2, uint32_t* length) = 0;        // 73
  virtual BOOL SetAudioGain(uint32_t ddc2, double gain) = 0;                     // 74
  virtual BOOL GetAudioGain(uint32_t ddc2, double* gain) = 0;                    // 75
  virtual BOOL SetVolume(uint32_t ddc2, uint8_t volume) = 0;                     // 76
  virtual BOOL GetVolume(uint32_t ddc2, uint8_t* volume) = 0;                    // 77
  virtual BOOL SetMute(uint32_t ddc2, BOOL on) = 0;                              // 78
  virtual BOOL GetMute(uint32_t ddc2, BOOL* on) = 0;                             // 79
  // No thread test: callable from inside callbacks.
  virtual BOOL GetSpectrumCompensation(uint32_t center_frequency, uint32_t width, float* buffer,
                                       uint32_t count) = 0;                      // 80
  virtual BOOL SetDAC(uint32_t ddc2, BOOL on) = 0;                               // 81
  virtual BOOL GetDAC(uint32_t ddc2, BOOL* on) = 0;                              // 82
  virtual BOOL GetTemperature(uint32_t* temperature) = 0;                        // 83
  virtual BOOL GetDeviceState(uint32_t* state) = 0;                              // 84
  virtual BOOL GetAPIVersion(uint64_t* version) = 0;                             // 85
  virtual BOOL GetInterfaceVersion(uint32_t* version) = 0;                       // 86
  // Internal: reached through Release. Bit 0 of flags frees the memory.
  virtual IHalvexDevice* DeletingDestructor(uint32_t flags) = 0;                 // 87

 protected:
  ~IHalvexDevice() = default;
};

inline constexpr unsigned IHalvexDevice_slot_count = 88;
inline constexpr unsigned IHalvexDeviceCallback_slot_count = 5;
// GetAPIVersion: 1.0.5.85 as four 16-bit fields, most significant first.
inline constexpr uint64_t halvex_api_version = 0x0001000000050055ull;
inline constexpr uint32_t halvex_interface_version = 1;
// Open(halvex_open_first_device) opens the first listed card.
#define halvex_open_first_device (reinterpret_cast<const char*>(static_cast<intptr_t>(-1)))
