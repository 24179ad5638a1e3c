// The device interface object: wraps at most one open device with its DDC channels, guards
// every operation (own-thread test, main lock, open device, DDC handle) and calls the
// client back on the library's threads.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>

#include "device/IHalvexDevice.h"
#include "device/client_link.h"
#include "device/device.h"
#include "device/library.h"

class halvex_device;
class halvex_ddc;
class halvex_ddc1;
class halvex_ddc2;

// IHalvexDevice comes first: the client's pointer is the object's own.
class halvex_device_interface : public IHalvexDevice, public client_link {
 public:
  // Starts with no device, no owner but the caller and both locks ready. Check valid() before use,
  // since a constructor cannot return the marker's failure.
  halvex_device_interface();
  // Beyond slot 87, so the client's table stays as the contract says.
  virtual ~halvex_device_interface();

  // False when the thread marker could not be allocated.
  bool valid() const { return marker_ != nullptr; }

  // Gives up the caller's single reference, which closes the device and normally deletes this
  // object; the pointer must not be used after TRUE. On a library thread it fails and changes
  // nothing.
  BOOL Release() override;
  // Null is stored like any other pointer. The object does not own the callback, so the client
  // must keep it alive until it has been replaced here.
  void SetCallback(IHalvexDeviceCallback* callback) override;
  IHalvexDeviceCallback* GetCallback() override;
  // Null opens the demo receiver; otherwise a serial number, in upper or lower case, a device path
  // or the first-device marker. A device already open is closed first.
  BOOL Open(const char* serial_or_path) override;
  // Fails only on one of the library's own threads. Handles of the closed device's channels end
  // with it.
  BOOL Close() override;
  BOOL IsOpen() override;
  // Copies the whole packed record of the open device; with none open it fails with
  // ERROR_INVALID_HANDLE.
  BOOL GetDeviceInfo(device_info* info) override;
  BOOL IsDeviceConnected(BOOL* connected) override;
  BOOL SetPower(BOOL on) override;
  BOOL GetPower(BOOL* on) override;
  BOOL SetExternalReference(BOOL on) override;
  BOOL GetExternalReference(BOOL* on) override;
  BOOL SetBuiltInTest(BOOL on) override;
  BOOL GetBuiltInTest(BOOL* on) override;
  // Rounds to a multiple of 3 dB and limits to 21, so GetAttenuator may return a value other than
  // the one passed in.
  BOOL SetAttenuator(uint32_t attenuation_db) override;
  BOOL GetAttenuator(uint32_t* attenuation_db) override;
  BOOL SetPreamplifier(BOOL on) override;
  BOOL GetPreamplifier(BOOL* on) override;
  BOOL GetADCLevel(int16_t* level) override;
  BOOL SetADCNoiseBlanker(BOOL on) override;
  BOOL GetADCNoiseBlanker(BOOL* on) override;
  // Values above 0x7FFF are stored as 0x7FFF. With the blanker off the value is only stored.
  BOOL SetADCNoiseBlankerThreshold(uint16_t threshold) override;
  BOOL GetADCNoiseBlankerThreshold(uint16_t* threshold) override;
  // The type must be below ddc1_type_count. The handle written on success is an index into the
  // device's tables.
  BOOL CreateDDC1(uint32_t type, uint32_t* ddc1) override;
  // The first handle must be that of a DDC1, which becomes the parent of the new channel.
  BOOL CreateDDC2(uint32_t ddc1, uint32_t* ddc2) override;
  BOOL DeleteDDC(uint32_t ddc) override;
  BOOL GetDDC(uint32_t ddc, uint32_t* type, uint32_t* sample_rate, uint32_t* bandwidth,
              uint32_t* bits_per_sample) override;
  BOOL StartDDC(uint32_t ddc, uint32_t samples_per_buffer) override;
  BOOL StopDDC(uint32_t ddc) override;
  BOOL SetDDC2Frequency(uint32_t ddc2, int32_t frequency) override;
  BOOL GetDDC2Frequency(uint32_t ddc, int32_t* frequency) override;
  BOOL SetDDC2NoiseBlanker(uint32_t ddc2, BOOL on) override;
  BOOL GetDDC2NoiseBlanker(uint32_t ddc2, BOOL* on) override;
  BOOL SetDDC2NoiseBlankerThreshold(uint32_t ddc2, double threshold) override;
  BOOL GetDDC2NoiseBlankerThreshold(uint32_t ddc2, double* threshold) override;
  BOOL GetDDC2NoiseBlankerExcessValue(uint32_t ddc2, double* value) override;
  BOOL SetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL on) override;
  BOOL GetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL* on) override;
  BOOL SetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t frequency) override;
  BOOL GetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t* frequency) override;
  BOOL SetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t bandwidth) override;
  BOOL GetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t* bandwidth) override;
  BOOL SetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t length) override;
  BOOL GetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t* length) override;
  BOOL SetAGC(uint32_t ddc2, BOOL on) override;
  BOOL GetAGC(uint32_t ddc2, BOOL* on) override;
  BOOL SetAGCParams(uint32_t ddc2, double attack, double decay, double reference) override;
  BOOL GetAGCParams(uint32_t ddc2, double* attack, double* decay, double* reference) override;
  BOOL SetMaxAGCGain(uint32_t ddc2, double max_gain) override;
  BOOL GetMaxAGCGain(uint32_t ddc2, double* max_gain) override;
  BOOL SetGain(uint32_t ddc2, double gain) override;
  BOOL GetGain(uint32_t ddc2, double* gain) override;
  BOOL GetCurrentGain(uint32_t ddc2, double* gain) override;
  BOOL GetSignalLevel(uint32_t ddc2, float* peak, float* rms) override;
  BOOL SetDemodulatorFrequency(uint32_t ddc2, int32_t frequency) override;
  BOOL GetDemodulatorFrequency(uint32_t ddc2, int32_t* frequency) override;
  BOOL SetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t bandwidth) override;
  BOOL GetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t* bandwidth) override;
  BOOL SetDemodulatorFilterLength(uint32_t ddc2, uint32_t length) override;
  BOOL GetDemodulatorFilterLength(uint32_t ddc2, uint32_t* length) override;
  BOOL SetDemodulatorParam(uint32_t ddc2, uint32_t code, const void* buffer,
                           uint32_t size) override;
  BOOL GetDemodulatorParam(uint32_t ddc2, uint32_t code, void* buffer, uint32_t size) override;
  BOOL GetDemodulatorState(uint32_t ddc2, uint32_t code, void* buffer, uint32_t size) override;
  BOOL StartAudio(uint32_t ddc2, uint32_t samples_per_buffer) override;
  BOOL StopAudio(uint32_t ddc2) override;
  BOOL StartAudioPlayback(uint32_t ddc2, uint32_t samples_per_buffer) override;
  BOOL PauseAudioPlayback(uint32_t ddc2) override;
  BOOL ResumeAudioPlayback(uint32_t ddc2) override;
  BOOL SetAudioFilter(uint32_t ddc2, BOOL on) override;
  BOOL GetAudioFilter(uint32_t ddc2, BOOL* on) override;
  BOOL SetAudioFilterParams(uint32_t ddc2, uint32_t low_cut, uint32_t high_cut,
                            double slope) override;
  BOOL GetAudioFilterParams(uint32_t ddc2, uint32_t* low_cut, uint32_t* high_cut,
                            double* slope) override;
  BOOL SetAudioFilterLength(uint32_t ddc2, uint32_t length) override;
  BOOL GetAudioFilterLength(uint32_t ddc2, uint32_t* length) override;
  BOOL SetAudioGain(uint32_t ddc2, double gain) override;
  BOOL GetAudioGain(uint32_t ddc2, double* gain) override;
  BOOL SetVolume(uint32_t ddc2, uint8_t volume) override;
  BOOL GetVolume(uint32_t ddc2, uint8_t* volume) override;
  BOOL SetMute(uint32_t ddc2, BOOL on) override;
  BOOL GetMute(uint32_t ddc2, BOOL* on) override;
  // The buffer must have room for count values, and a count of 0 is refused. Runs under the second
  // lock only.
  BOOL GetSpectrumCompensation(uint32_t center_frequency, uint32_t width, float* buffer,
                               uint32_t count) override;
  BOOL SetDAC(uint32_t ddc2, BOOL on) override;
  BOOL GetDAC(uint32_t ddc2, BOOL* on) override;
  // Reads 0 while the power is off, without asking the device.
  BOOL GetTemperature(uint32_t* temperature) override;
  BOOL GetDeviceState(uint32_t* state) override;
  BOOL GetAPIVersion(uint64_t* version) override;
  BOOL GetInterfaceVersion(uint32_t* version) override;
  // Flag bit 0 chooses between deleting the object and only destroying it. Neither happens when
  // threads were left running, and the object then stays for them.
  IHalvexDevice* DeletingDestructor(uint32_t flags) override;

 private:
  // Own-thread test, main lock, open device, pending power-off, then work() -> u32; the
  // last-error code is set after the lock is left.
  template <class F>
  BOOL guarded(F&& work);
  // The same with a DDC handle looked up in one of the device's views (87 when absent).
  template <class F>
  BOOL with_ddc(uint32_t handle, F&& work);
  // Looks only in the table of DDC1 channels, so work can use what just a DDC1 offers, such as
  // create_ddc2.
  template <class F>
  BOOL with_ddc1(uint32_t handle, F&& work);
  // The same for DDC2 channels, and the only handle lookup whose body is in this header.
  template <class F>
  BOOL with_ddc2(uint32_t handle, F&& work);
  // Shared by the on/off settings: the two member pointers name the bool to change and the
  // operation that makes the hardware follow it.
  BOOL set_flag(BOOL on, bool halvex_device::*flag, uint32_t (halvex_device::*apply)());
  // Builds a device without publishing it: Open stores it in device_ only after it has loaded.
  // Returns 0 or a Windows error code.
  uint32_t create_device(const char* serial_or_path, halvex_device** device);

  // Owned by this object from a successful Open to Close, and read and changed only under
  // main_lock_.
  halvex_device* device_ = nullptr;
  // Whether device_ is set, for IsOpen: callbacks may ask it while a client thread holds the
  // main lock and waits for their thread to end.
  std::atomic<bool> open_{false};
  // Serialises work on the device. It is held while threads are being stopped, so those threads
  // must not wait for it.
  CRITICAL_SECTION main_lock_;
  // The same device as device_, kept apart so that the spectrum query need not take main_lock_.
  // Read and changed only under second_lock_; Close clears it before the device is destroyed.
  halvex_device* spectrum_device_ = nullptr;
  // May be entered while main_lock_ is held, as Open does. Taking main_lock_ while holding this
  // one would reverse the order and could deadlock.
  CRITICAL_SECTION second_lock_;
  // Not atomic, and nothing here raises it: the first Release brings it from 1 to 0 and ends the
  // object.
  int32_t reference_count_ = 1;
  // Set by Close when a device kept running threads; it then stops DeletingDestructor from
  // destroying this object for good.
  bool keeps_abandoned_threads_ = false;
};

// Defined here so that the DDC2 slots, in their own file, share the guard sequence.
template <class F>
inline BOOL halvex_device_interface::guarded(F&& work) {
  // Tested before the lock is touched: a client thread may hold main_lock_ while it waits for this
  // very thread to end, and entering would leave each waiting for the other.
  if (is_own_thread(marker_)) {
    SetLastError(ERROR_FUNCTION_FAILED);
    return FALSE;
  }
  EnterCriticalSection(&main_lock_);
  // Stands when no device is open, and work is then not called.
  uint32_t error = ERROR_INVALID_HANDLE;
  if (device_) {
    // Done inside the lock and before work, so that work sees the power state this check leaves
    // behind.
    device_->check_pending_power_off();
    error = work(*device_);
  }
  LeaveCriticalSection(&main_lock_);
  // Set last, so that neither the calls made in work nor the unlocking can replace the code. A
  // success sets 0 and clears an older error.
  SetLastError(error);
  return error == 0;
}

template <class F>
inline BOOL halvex_device_interface::with_ddc2(uint32_t handle, F&& work) {
  return guarded([&](halvex_device& d) -> uint32_t {
    // A handle equal to ddc_handle_count is already outside the table. A handle whose slot is
    // empty, as for a channel that is not a DDC2, gives the same error, and work does not run.
    if (handle >= ddc_handle_count || !d.ddc2_by_handle[handle]) return ERROR_INVALID_PARAMETER;
    return work(*d.ddc2_by_handle[handle]);
  });
}
