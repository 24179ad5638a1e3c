// Client header of HalvexAPI.dll: the instance factory, the 84 plain exported functions
// and the callback types they use. Include it in a separately built client; nothing else of
// the library is needed. Every function returns a BOOL and sets the thread's last-error
// code, except OpenDevice (a handle, 0xFFFFFFFF on failure) and FreeDeviceList.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "IHalvexDevice.h"
#include "IHalvexDeviceEnumerator.h"
#include "device_info.h"

// Declares a C-style way to drive the receiver, beside the interface pointers that CreateInstance
// hands out. A client lists devices, opens one to get a numeric handle, passes that handle first
// in the later calls, and closes it at the end. Streamed data comes back through a table of
// function pointers registered for the handle, with one user pointer to carry the client's
// context. The per-device calls are kept as a macro list, expanded at the end of the header into
// prototypes, so that one list can also serve other expansions. The calling convention defined
// here applies to exports and callbacks alike and must match on both sides, because in 32-bit code
// the called function removes its arguments from the stack.
#define HALVEXAPI_CALL __stdcall

// CreateInstance ids.
inline constexpr uint32_t halvex_id_device_enumerator = 0xFF001;  // IHalvexDeviceEnumerator
// The id decides which interface type the untyped result of CreateInstance must be read as, so id
// and cast have to change together. Both ids are far above the device handle range, so neither can
// be mistaken for an open device.
inline constexpr uint32_t halvex_id_device = 0xFF002;             // IHalvexDevice

// Device handles of the plain exports: 0x800 + slot, 64 slots.
inline constexpr uint32_t halvex_device_handle_base = 0x800;
// With 64 slots the handles run from 0x800 to 0x83F: slot 5 is 0x805, and 0x840 is already out of
// range. Subtracting the base in unsigned arithmetic lets one comparison with this count reject
// both sides, since a handle of 0 wraps to 0xFFFFF800 and is not below 64.
inline constexpr uint32_t halvex_device_handle_count = 64;
// Failure is not 0 here, so a test such as "if (handle)" would take a failed open for a good one;
// compare with this constant. It can't collide with a real handle, the highest of which is 0x83F.
inline constexpr uint32_t halvex_invalid_device_handle = 0xFFFFFFFFu;

extern "C" {

// The plain exports' form of IHalvexDeviceCallback: the same data without the sender and
// with the user pointer of SetCallbacks last.
typedef void(HALVEXAPI_CALL* DDC1StreamCallback)(uint32_t ddc, const void* buffer, uint32_t samples,
                                                 uint32_t bits_per_sample, void* user);
// The samples are typed as float, so there is no bits_per_sample argument as in the DDC1 form,
// whose void pointer can't be read without it. The buffer is const: a client that wants to change
// the data works on its own copy.
typedef void(HALVEXAPI_CALL* DDC2StreamCallback)(uint32_t ddc, const float* buffer, uint32_t samples,
                                                 void* user);
// Peak and rms arrive by value with the block they accompany, so a client need not make a separate
// GetSignalLevel call, which could fall at a different moment. The two extra arguments make this
// type incompatible with DDC2StreamCallback, and one function can't serve both entries without a
// cast that would break the call.
typedef void(HALVEXAPI_CALL* DDC2ProcessedStreamCallback)(uint32_t ddc, const float* buffer,
                                                          uint32_t samples, float peak, float rms,
                                                          void* user);
// One function receives the audio for every stage, so a client has to look at stage before using
// the buffer, or it would mix blocks from different points of the processing. The length is given
// in frames, not in bytes.
typedef void(HALVEXAPI_CALL* AudioStreamCallback)(uint32_t ddc, uint32_t stage, const float* buffer,
                                                  uint32_t frames, void* user);
// Data flows the other way in this callback: the buffer is not const, because the client writes
// the audio into it, and frames says how much is asked for. Writing past that length would overrun
// memory the client doesn't own. It is also the one callback type here with a return value, so a
// void function must not be cast to it.
typedef uint32_t(HALVEXAPI_CALL* AudioPlaybackStreamCallback)(uint32_t ddc, float* buffer,
                                                              uint32_t frames, void* user);

// The order of the members is part of the binary interface: a client built separately fills this
// layout, and swapping two entries would make the library call a function with the wrong
// arguments. There is no size or version member to tell layouts apart. Value-initialise the struct
// before setting entries, so that those left out are null and not stray addresses.
struct device_callbacks {
  DDC1StreamCallback ddc1_stream;
  DDC2StreamCallback ddc2_stream;
  DDC2ProcessedStreamCallback ddc2_processed_stream;
  AudioStreamCallback audio_stream;
  AudioPlaybackStreamCallback audio_playback_stream;
};
// Pins the table to five bare pointers, 20 bytes in a 32-bit build and 40 in a 64-bit one. An
// added member or padding stops the build here instead of shifting what already built clients
// pass. Reordering the members keeps the size, so this check doesn't catch it.
static_assert(sizeof(device_callbacks) == 5 * sizeof(void*));

// The result is written through a void pointer, so the compiler can't check that the caller's
// variable has the type the id stands for. This export is not among the 84 plain functions: those
// are the five below and the 79 forwarders.
BOOL HALVEXAPI_CALL CreateInstance(uint32_t id, void** out);

// Both arguments are outputs: the library supplies the array and its length, and the caller passes
// the addresses of its own variables. Read them after a TRUE result, and walk the array by count,
// not by looking for an end marker.
BOOL HALVEXAPI_CALL GetDeviceList(device_info** list, uint32_t* count);
// Hand back the pointer that GetDeviceList gave, not one advanced while walking the array. A
// client must not use its own free or delete instead, because a separately built module may use a
// different heap. There is no result to test.
void HALVEXAPI_CALL FreeDeviceList(device_info* list);
// Returns the handle itself and not a BOOL, so the usual test for zero doesn't apply; the failure
// value is halvex_invalid_device_handle. The string is narrow char text, even in a client built
// for Unicode.
uint32_t HALVEXAPI_CALL OpenDevice(const char* serial_or_path);
// Takes the handle from OpenDevice, not a slot number: slot 0 is passed as 0x800. Handles are
// built from a limited set of slots, so drop the stored value after closing, as the same number
// can come to mean another device.
BOOL HALVEXAPI_CALL CloseDevice(uint32_t device);
// A single user pointer serves all five callbacks, so context that differs between them has to be
// reached through the one object it points to. That object must outlive the last callback that may
// use it, since the library sees just an untyped address and can't keep it alive.
BOOL HALVEXAPI_CALL SetCallbacks(uint32_t device, const device_callbacks* callbacks, void* user);

}  // extern "C"

// The 79 forwarders, named and ordered like IHalvexDevice slots 6 to 84: the device handle
// first, then that slot's arguments. X(name, parameters, arguments).
#define HALVEX_DEVICE_FORWARDERS(X)                                                              \
  X(GetDeviceInfo, (uint32_t device, device_info * info), (info))                                \
  X(IsDeviceConnected, (uint32_t device, BOOL * connected), (connected))                         \
  X(SetPower, (uint32_t device, BOOL on), (on))                                                  \
  X(GetPower, (uint32_t device, BOOL * on), (on))                                                \
  X(SetExternalReference, (uint32_t device, BOOL on), (on))                                      \
  X(GetExternalReference, (uint32_t device, BOOL * on), (on))                                    \
  X(SetBuiltInTest, (uint32_t device, BOOL on), (on))                                            \
  X(GetBuiltInTest, (uint32_t device, BOOL * on), (on))                                          \
  X(SetAttenuator, (uint32_t device, uint32_t attenuation_db), (attenuation_db))                 \
  X(GetAttenuator, (uint32_t device, uint32_t * attenuation_db), (attenuation_db))               \
  X(SetPreamplifier, (uint32_t device, BOOL on), (on))                                           \
  X(GetPreamplifier, (uint32_t device, BOOL * on), (on))                                         \
  X(GetADCLevel, (uint32_t device, int16_t * level), (level))                                    \
  X(SetADCNoiseBlanker, (uint32_t device, BOOL on), (on))                                        \
  X(GetADCNoiseBlanker, (uint32_t device, BOOL * on), (on))                                      \
  X(SetADCNoiseBlankerThreshold, (uint32_t device, uint16_t threshold), (threshold))             \
  X(GetADCNoiseBlankerThreshold, (uint32_t device, uint16_t * threshold), (threshold))           \
  X(CreateDDC1, (uint32_t device, uint32_t type, uint32_t * ddc1), (type, ddc1))                 \
  X(CreateDDC2, (uint32_t device, uint32_t ddc1, uint32_t * ddc2), (ddc1, ddc2))                 \
  X(DeleteDDC, (uint32_t device, uint32_t ddc), (ddc))                                           \
  X(GetDDC,                                                                                      \
    (uint32_t device, uint32_t ddc, uint32_t * type, uint32_t * sample_rate,                     \
     uint32_t * bandwidth, uint32_t * bits_per_sample),                                          \
    (ddc, type, sample_rate, bandwidth, bits_per_sample))                                        \
  X(StartDDC, (uint32_t device, uint32_t ddc, uint32_t samples_per_buffer),                      \
    (ddc, samples_per_buffer))                                                                   \
  X(StopDDC, (uint32_t device, uint32_t ddc), (ddc))                                             \
  X(SetDDC2Frequency, (uint32_t device, uint32_t ddc2, int32_t frequency), (ddc2, frequency))    \
  X(GetDDC2Frequency, (uint32_t device, uint32_t ddc, int32_t * frequency), (ddc, frequency))    \
  X(SetDDC2NoiseBlanker, (uint32_t device, uint32_t ddc2, BOOL on), (ddc2, on))                  \
  X(GetDDC2NoiseBlanker, (uint32_t device, uint32_t ddc2, BOOL * on), (ddc2, on))                \
  X(SetDDC2NoiseBlankerThreshold, (uint32_t device, uint32_t ddc2, double threshold),            \
    (ddc2, threshold))                                                                           \
  X(GetDDC2NoiseBlankerThreshold, (uint32_t device, uint32_t ddc2, double* threshold),           \
    (ddc2, threshold))                                                                           \
  X(GetDDC2NoiseBlankerExcessValue, (uint32_t device, uint32_t ddc2, double* value),             \
    (ddc2, value))                                                                               \
  X(SetNotchFilter, (uint32_t device, uint32_t ddc2, uint32_t notch, BOOL on), (ddc2, notch, on)) \
  X(GetNotchFilter, (uint32_t device, uint32_t ddc2, uint32_t notch, BOOL * on),                 \
    (ddc2, notch, on))                                                                           \
  X(SetNotchFilterFrequency, (uint32_t device, uint32_t ddc2, uint32_t notch, int32_t frequency), \
    (ddc2, notch, frequency))                                                                    \
  X(GetNotchFilterFrequency,                                                                     \
    (uint32_t device, uint32_t ddc2, uint32_t notch, int32_t * frequency),                       \
    (ddc2, notch, frequency))                                                                    \
  X(SetNotchFilterBandwidth,                                                                     \
    (uint32_t device, uint32_t ddc2, uint32_t notch, uint32_t bandwidth),                        \
    (ddc2, notch, bandwidth))                                                                    \
  X(GetNotchFilterBandwidth,                                                                     \
    (uint32_t device, uint32_t ddc2, uint32_t notch, uint32_t * bandwidth),                      \
    (ddc2, notch, bandwidth))                                                                    \
  X(SetNotchFilterLength, (uint32_t device, uint32_t ddc2, uint32_t notch, uint32_t length),     \
    (ddc2, notch, length))                                                                       \
  X(GetNotchFilterLength, (uint32_t device, uint32_t ddc2, uint32_t notch, uint32_t * length),   \
    (ddc2, notch, length))                                                                       \
  X(SetAGC, (uint32_t device, uint32_t ddc2, BOOL on), (ddc2, on))                               \
  X(GetAGC, (uint32_t device, uint32_t ddc2, BOOL * on), (ddc2, on))                             \
  X(SetAGCParams, (uint32_t device, uint32_t ddc2, double attack, double decay, double reference), \
    (ddc2, attack, decay, reference))                                                            \
  X(GetAGCParams,                                                                                \
    (uint32_t device, uint32_t ddc2, double* attack, double* decay, double* reference),          \
    (ddc2, attack, decay, reference))                                                            \
  X(SetMaxAGCGain, (uint32_t device, uint32_t ddc2, double max_gain), (ddc2, max_gain))          \
  X(GetMaxAGCGain, (uint32_t device, uint32_t ddc2, double* max_gain), (ddc2, max_gain))         \
  X(SetGain, (uint32_t device, uint32_t ddc2, double gain), (ddc2, gain))                        \
  X(GetGain, (uint32_t device, uint32_t ddc2, double* gain), (ddc2, gain))                       \
  X(GetCurrentGain, (uint32_t device, uint32_t ddc2, double* gain), (ddc2, gain))                \
  X(GetSignalLevel, (uint32_t device, uint32_t ddc2, float* peak, float* rms), (ddc2, peak, rms)) \
  X(SetDemodulatorFrequency, (uint32_t device, uint32_t ddc2, int32_t frequency),                \
    (ddc2, frequency))                                                                           \
  X(GetDemodulatorFrequency, (uint32_t device, uint32_t ddc2, int32_t * frequency),              \
    (ddc2, frequency))                                                                           \
  X(SetDemodulatorFilterBandwidth, (uint32_t device, uint32_t ddc2, uint32_t bandwidth),         \
    (ddc2, bandwidth))                                                                           \
  X(GetDemodulatorFilterBandwidth, (uint32_t device, uint32_t ddc2, uint32_t * bandwidth),       \
    (ddc2, bandwidth))                                                                           \
  X(SetDemodulatorFilterLength, (uint32_t device, uint32_t ddc2, uint32_t length),               \
    (ddc2, length))                                                                              \
  X(GetDemodulatorFilterLength, (uint32_t device, uint32_t ddc2, uint32_t * length),             \
    (ddc2, length))                                                                              \
  X(SetDemodulatorParam,                                                                         \
    (uint32_t device, uint32_t ddc2, uint32_t code, const void* buffer, uint32_t size),          \
    (ddc2, code, buffer, size))                                                                  \
  X(GetDemodulatorParam,                                                                         \
    (uint32_t device, uint32_t ddc2, uint32_t code, void* buffer, uint32_t size),                \
    (ddc2, code, buffer, size))                                                                  \
  X(GetDemodulatorState,                                                                         \
    (uint32_t device, uint32_t ddc2, uint32_t code, void* buffer, uint32_t size),                \
    (ddc2, code, buffer, size))                                                                  \
  X(StartAudio, (uint32_t device, uint32_t ddc2, uint32_t samples_per_buffer),                   \
    (ddc2, samples_per_buffer))                                                                  \
  X(StopAudio, (uint32_t device, uint32_t ddc2), (ddc2))                                         \
  X(StartAudioPlayback, (uint32_t device, uint32_t ddc2, uint32_t samples_per_buffer),           \
    (ddc2, samples_per_buffer))                                                                  \
  X(PauseAudioPlayback, (uint32_t device, uint32_t ddc2), (ddc2))                                \
  X(ResumeAudioPlayback, (uint32_t device, uint32_t ddc2), (ddc2))                               \
  X(SetAudioFilter, (uint32_t device, uint32_t ddc2, BOOL on), (ddc2, on))                       \
  X(GetAudioFilter, (uint32_t device, uint32_t ddc2, BOOL * on), (ddc2, on))                     \
  X(SetAudioFilterParams,                                                                        \
    (uint32_t device, uint32_t ddc2, uint32_t low_cut, uint32_t high_cut, double slope),         \
    (ddc2, low_cut, high_cut, slope))                                                            \
  X(GetAudioFilterParams,                                                                        \
    (uint32_t device, uint32_t ddc2, uint32_t * low_cut, uint32_t * high_cut, double* slope),    \
    (ddc2, low_cut, high_cut, slope))                                                            \
  X(SetAudioFilterLength, (uint32_t device, uint32_t ddc2, uint32_t length), (ddc2, length))     \
  X(GetAudioFilterLength, (uint32_t device, uint32_t ddc2, uint32_t * length), (ddc2, length))   \
  X(SetAudioGain, (uint32_t device, uint32_t ddc2, double gain), (ddc2, gain))                   \
  X(GetAudioGain, (uint32_t device, uint32_t ddc2, double* gain), (ddc2, gain))                  \
  X(SetVolume, (uint32_t device, uint32_t ddc2, uint8_t volume), (ddc2, volume))                 \
  X(GetVolume, (uint32_t device, uint32_t ddc2, uint8_t * volume), (ddc2, volume))               \
  X(SetMute, (uint32_t device, uint32_t ddc2, BOOL on), (ddc2, on))                              \
  X(GetMute, (uint32_t device, uint32_t ddc2, BOOL * on), (ddc2, on))                            \
  X(GetSpectrumCompensation,                                                                     \
    (uint32_t device, uint32_t center_frequency, uint32_t width, float* buffer, uint32_t count), \
    (center_frequency, width, buffer, count))                                                    \
  X(SetDAC, (uint32_t device, uint32_t ddc2, BOOL on), (ddc2, on))                               \
  X(GetDAC, (uint32_t device, uint32_t ddc2, BOOL * on), (ddc2, on))                             \
  X(GetTemperature, (uint32_t device, uint32_t * temperature), (temperature))                    \
  X(GetDeviceState, (uint32_t device, uint32_t * state), (state))

// Turns one list entry into a prototype; SetPower, for instance, becomes "BOOL __stdcall SetPower
// (uint32_t device, BOOL on);". The parameter list carries its own parentheses, which keep its
// commas from splitting the macro arguments. The third argument, the call's arguments without the
// handle, is not needed for a declaration. The semicolon belongs here because the list puts no
// separator between entries.
#define HALVEX_DECLARE_FORWARDER(name, parameters, arguments) BOOL HALVEXAPI_CALL name parameters;
extern "C" {
// Expands to all 79 prototypes on this one line, so a compiler error in any entry is reported
// here. C linkage allows no overloads, so each name in the list must be unique. An entry's
// parameter types are part of the contract with built clients: BOOL is a 4-byte int, and changing
// such a pointer to bool would alter how much memory is written.
HALVEX_DEVICE_FORWARDERS(HALVEX_DECLARE_FORWARDER)
}
#undef HALVEX_DECLARE_FORWARDER
