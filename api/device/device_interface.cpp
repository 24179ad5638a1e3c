/*
 * Carries client calls to the one open device and turns their results into a BOOL and a last-error
 * code. Open closes what was open, builds a demo or card device and publishes it only once it has
 * loaded; Close withdraws it again. Most operations are a lambda run by guarded or a with_ddc
 * helper, which hold the main lock while the device is used. The spectrum query uses a second
 * pointer under a second lock, so it does not wait for the main one. Where both locks are held,
 * the main lock is taken first.
 */
#include "device/device_interface.h"

#include <string.h>

#include <cmath>
#include <new>

#include "ddc/ddc.h"
#include "ddc/ddc_type.h"
#include "device/device.h"
#include "device/device_enumerator.h"
#include "card/driver_link.h"

namespace {

constexpr uint32_t max_attenuation = 21;
constexpr uint16_t max_adc_threshold = 0x7FFF;
constexpr uint32_t spectrum_frequency_fold = 80000000;

// Folds only a to z, so the result does not depend on the locale. Both strings must end in NUL; a
// shorter string differs at its terminator, so a prefix does not match.
bool ascii_iequal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The lengths are compared first because a 260-character path fills its field without a NUL inside
// it, and strcmp would run on into the next field.
bool path_equals(const device_info& record, const char* text) {
  const size_t length = device_path_length(record);
  return strlen(text) == length && memcmp(record.path, text, length) == 0;
}

// The zeroed buffer is one byte longer than the field, so even a 260-character path reaches
// open_pci_device with a terminator.
halvex_device* open_record(halvex_device_interface* owner, const device_info& record,
                           uint32_t* error) {
  char path[sizeof(record.path) + 1] = {};
  memcpy(path, record.path, device_path_length(record));
  return open_pci_device(owner, path, error);
}

}  // namespace

halvex_device_interface::halvex_device_interface() : client_link(this, make_thread_marker()) {
  InitializeCriticalSection(&main_lock_);
  InitializeCriticalSection(&second_lock_);
}

// Does not close the device: DeletingDestructor does that before it lets the destructor run.
halvex_device_interface::~halvex_device_interface() {
  release_thread_marker(marker_);
  DeleteCriticalSection(&second_lock_);
  DeleteCriticalSection(&main_lock_);
}

// Defined in this file, so only code here can use it. The range test comes before the table is
// indexed, and an empty slot is refused like a handle out of range. The channel stays valid during
// work because the main lock is held throughout. The lambda names its return type because its two
// return statements have different types.
template <class F>
BOOL halvex_device_interface::with_ddc(uint32_t handle, F&& work) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (handle >= ddc_handle_count || !d.ddc_by_handle[handle]) return ERROR_INVALID_PARAMETER;
    return work(*d.ddc_by_handle[handle]);
  });
}

template <class F>
BOOL halvex_device_interface::with_ddc1(uint32_t handle, F&& work) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (handle >= ddc_handle_count || !d.ddc1_by_handle[handle]) return ERROR_INVALID_PARAMETER;
    return work(*d.ddc1_by_handle[handle]);
  });
}

// ---- Life cycle: slots 0 to 7 --------------------------------------------------------------

BOOL halvex_device_interface::Release() {
  // A library thread must not destroy the object it is running for: closing waits for that thread
  // to end.
  if (is_own_thread(marker_)) {
    SetLastError(ERROR_FUNCTION_FAILED);
    return FALSE;
  }
  // The holder of the interface is its only owner: there is no add-reference.
  if (reference_count_-- == 1) DeletingDestructor(1);
  SetLastError(0);
  return TRUE;
}

void halvex_device_interface::SetCallback(IHalvexDeviceCallback* callback) {
  // Exclusive: returns only after every callback running on the old pointer has returned.
  AcquireSRWLockExclusive(&callback_lock_);
  // Relaxed order is enough for the store, since the lock around it does the ordering for those
  // who read under it.
  callback_.store(callback, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&callback_lock_);
}

// Reads the atomic without the callback lock, so it does not wait for running callbacks.
IHalvexDeviceCallback* halvex_device_interface::GetCallback() { return callback_.load(); }

uint32_t halvex_device_interface::create_device(const char* argument, halvex_device** device) {
  *device = nullptr;
  if (!argument) {
    *device = new (std::nothrow) halvex_device_demo(this);
    return *device ? 0 : ERROR_OUTOFMEMORY;
  }
  uint32_t error = ERROR_OUTOFMEMORY;
  // Held from the listing to the end of the opening, so another process that respects the mutex
  // cannot take the card between the two steps.
  dravik_api_mutex mutex;
  // The marker is compared as a pointer and must be tested first, so that strncmp does not read
  // through it. The match loop below keeps the same order.
  if (argument == halvex_open_first_device || strncmp(argument, "\\\\?\\", 4) != 0) {
    auto* enumerator = new (std::nothrow) halvex_device_enumerator;
    if (!enumerator) return ERROR_OUTOFMEMORY;
    // The result is not tested: a failed enumeration leaves no records, and the search then ends
    // in ERROR_FILE_NOT_FOUND.
    enumerator->Enumerate();
    const device_info* match = nullptr;
    for (uint32_t i = 0; i < enumerator->GetCount() && !match; ++i) {
      const device_info& record = enumerator->records()[i];
      if (argument == halvex_open_first_device || ascii_iequal(record.serial, argument) ||
          path_equals(record, argument))
        match = &record;
    }
    if (!match) {
      enumerator->Release();
      return ERROR_FILE_NOT_FOUND;
    }
    // Copied because match points into the enumerator's list, which Release frees.
    const device_info record = *match;
    enumerator->Release();
    *device = open_record(this, record, &error);
  } else {
    *device = open_pci_device(this, argument, &error);
  }
  return *device ? 0 : error;
}

// The main lock is held from the closing of the old device to the publishing of the new one, so
// other guarded calls see either no device or a fully loaded one. A failed Open leaves the
// interface closed, even if a device was open before.
BOOL halvex_device_interface::Open(const char* serial_or_path) {
  EnterCriticalSection(&main_lock_);
  // Close enters the main lock again, which a critical section allows its owner. When it refuses,
  // its error code is saved across the unlocking.
  if (!Close()) {
    const DWORD error = GetLastError();
    LeaveCriticalSection(&main_lock_);
    SetLastError(error);
    return FALSE;
  }
  halvex_device* device = nullptr;
  uint32_t error = create_device(serial_or_path, &device);
  if (!error) {
    // The device is not yet in device_, so no client call can reach it during these two steps, and
    // a load failure can simply delete it.
    device->on_created();
    error = device->load_info();
    if (error) delete device;
  }
  if (!error) {
    device_ = device;
    open_.store(true);
    EnterCriticalSection(&second_lock_);
    spectrum_device_ = device;
    LeaveCriticalSection(&second_lock_);
  }
  LeaveCriticalSection(&main_lock_);
  SetLastError(error);
  return error == 0;
}

// Succeeds when nothing is open, so Open and DeletingDestructor can call it without asking first.
BOOL halvex_device_interface::Close() {
  if (is_own_thread(marker_)) {
    SetLastError(ERROR_FUNCTION_FAILED);
    return FALSE;
  }
  // Taken before the main lock and left again at once. Entering it waits for a spectrum query in
  // progress, and clearing the pointer stops later ones, so none can use the device while it is
  // being destroyed.
  EnterCriticalSection(&second_lock_);
  spectrum_device_ = nullptr;
  LeaveCriticalSection(&second_lock_);
  EnterCriticalSection(&main_lock_);
  if (device_) {
    device_->set_power(false);
    // A true result means the device has been deleted; a false one means it stays alive for its
    // threads. Either way this object drops its pointer, and the flag, once set, is not cleared by
    // a later Open.
    if (!device_->close()) keeps_abandoned_threads_ = true;
    device_ = nullptr;
    open_.store(false);
  }
  LeaveCriticalSection(&main_lock_);
  SetLastError(0);
  return TRUE;
}

BOOL halvex_device_interface::IsOpen() { return open_.load() ? TRUE : FALSE; }

BOOL halvex_device_interface::GetDeviceInfo(device_info* info) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!info) return ERROR_INVALID_PARAMETER;
    memcpy(info, &d.info, sizeof(device_info));
    return 0;
  });
}

BOOL halvex_device_interface::IsDeviceConnected(BOOL* connected) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!connected) return ERROR_INVALID_PARAMETER;
    *connected = d.is_connected() ? TRUE : FALSE;
    return 0;
  });
}

// ---- Receiver settings: slots 8 to 22 --------------------------------------------------------

namespace {

// The change pattern: an equal value does nothing; otherwise store it, let the device follow
// (when apply_now), and put the old value back when the device refuses.
template <class T>
uint32_t change_setting(halvex_device& d, T halvex_device::*field, T value,
                        uint32_t (halvex_device::*apply)(), bool apply_now = true) {
  // The value is stored before apply runs because apply takes it from the device's field, not from
  // an argument. With apply_now false the store alone counts as success.
  if (d.*field == value) return 0;
  const T previous = d.*field;
  d.*field = value;
  if (apply_now) {
    if (uint32_t error = (d.*apply)()) {
      d.*field = previous;
      return error;
    }
  }
  return 0;
}

}  // namespace

// The test against 0 turns any nonzero BOOL into true, so passing 1 and then 2 is one change, not
// two.
BOOL halvex_device_interface::set_flag(BOOL on, bool halvex_device::*flag,
                                       uint32_t (halvex_device::*apply)()) {
  return guarded([&](halvex_device& d) { return change_setting(d, flag, on != 0, apply); });
}

namespace {

// The getters of bool fields name BOOL explicitly: the pointer and the value would otherwise give
// two different types for T, and the call would not compile.
template <class T>
uint32_t read_out(T* out, T value) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = value;
  return 0;
}

}  // namespace

BOOL halvex_device_interface::SetPower(BOOL on) {
  return guarded([&](halvex_device& d) { return d.set_power(on != 0); });
}

BOOL halvex_device_interface::GetPower(BOOL* on) {
  return guarded([&](halvex_device& d) { return read_out<BOOL>(on, d.powered); });
}

BOOL halvex_device_interface::SetExternalReference(BOOL on) {
  return set_flag(on, &halvex_device::external_reference,
                  &halvex_device::apply_external_reference);
}

BOOL halvex_device_interface::GetExternalReference(BOOL* on) {
  return guarded([&](halvex_device& d) { return read_out<BOOL>(on, d.external_reference); });
}

BOOL halvex_device_interface::SetBuiltInTest(BOOL on) {
  return set_flag(on, &halvex_device::built_in_test, &halvex_device::apply_built_in_test);
}

BOOL halvex_device_interface::GetBuiltInTest(BOOL* on) {
  return guarded([&](halvex_device& d) { return read_out<BOOL>(on, d.built_in_test); });
}

BOOL halvex_device_interface::SetAttenuator(uint32_t attenuation_db) {
  // Rounds to the nearest step: 4 gives 5 / 3 * 3 = 3, and 5 gives 6 / 3 * 3 = 6. The limit is
  // tested before 1 is added, so the largest uint32_t gives 21 instead of wrapping to 0.
  return guarded([&](halvex_device& d) -> uint32_t {
    // The card steps in 3 dB: 0, 3, ..., 21.
    const uint32_t value =
        attenuation_db > max_attenuation ? max_attenuation : (attenuation_db + 1) / 3 * 3;
    return change_setting(d, &halvex_device::attenuator, value, &halvex_device::apply_attenuator);
  });
}

BOOL halvex_device_interface::GetAttenuator(uint32_t* attenuation_db) {
  return guarded([&](halvex_device& d) { return read_out(attenuation_db, d.attenuator); });
}

BOOL halvex_device_interface::SetPreamplifier(BOOL on) {
  return set_flag(on, &halvex_device::preamplifier, &halvex_device::apply_preamplifier);
}

BOOL halvex_device_interface::GetPreamplifier(BOOL* on) {
  return guarded([&](halvex_device& d) { return read_out<BOOL>(on, d.preamplifier); });
}

BOOL halvex_device_interface::GetADCLevel(int16_t* level) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!level) return ERROR_INVALID_PARAMETER;
    // The pointer is tested before the power, so a null pointer is an error in both states. With
    // the power off the device is not asked and the level reads 0.
    if (!d.powered) {
      *level = 0;
      return 0;
    }
    return d.get_adc_level(level);
  });
}

BOOL halvex_device_interface::SetADCNoiseBlanker(BOOL on) {
  return set_flag(on, &halvex_device::adc_noise_blanker,
                  &halvex_device::apply_adc_noise_blanker);
}

BOOL halvex_device_interface::GetADCNoiseBlanker(BOOL* on) {
  return guarded([&](halvex_device& d) { return read_out<BOOL>(on, d.adc_noise_blanker); });
}

BOOL halvex_device_interface::SetADCNoiseBlankerThreshold(uint16_t threshold) {
  return guarded([&](halvex_device& d) -> uint32_t {
    // Clamped before the comparison with the stored value, so asking for 0x9000 twice stores
    // 0x7FFF once and the second call changes nothing.
    const uint16_t value = threshold > max_adc_threshold ? max_adc_threshold : threshold;
    // With the blanker off the value reaches the card when the blanker is switched on.
    return change_setting(d, &halvex_device::adc_noise_blanker_threshold, value,
                          &halvex_device::apply_adc_noise_blanker, d.adc_noise_blanker);
  });
}

BOOL halvex_device_interface::GetADCNoiseBlankerThreshold(uint16_t* threshold) {
  return guarded(
      [&](halvex_device& d) { return read_out(threshold, d.adc_noise_blanker_threshold); });
}

// ---- DDC channels: slots 23 to 30 ------------------------------------------------------------

BOOL halvex_device_interface::CreateDDC1(uint32_t type, uint32_t* ddc1) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!ddc1 || type >= ddc1_type_count) return ERROR_INVALID_PARAMETER;
    return d.create_ddc1(type, ddc1);
  });
}

BOOL halvex_device_interface::CreateDDC2(uint32_t ddc1, uint32_t* ddc2) {
  return with_ddc1(ddc1, [&](halvex_ddc1& parent) -> uint32_t {
    if (!ddc2) return ERROR_INVALID_PARAMETER;
    return parent.create_ddc2(ddc2);
  });
}

BOOL halvex_device_interface::DeleteDDC(uint32_t ddc) {
  return with_ddc(ddc, [&](halvex_ddc& channel) -> uint32_t {
    // The channel must not be touched after this call.
    retire_ddc(&channel);  // a DDC1 deletes its DDC2 channels; a DDC2 leaves its parent's list
    return 0;
  });
}

BOOL halvex_device_interface::GetDDC(uint32_t ddc, uint32_t* type, uint32_t* sample_rate,
                                     uint32_t* bandwidth, uint32_t* bits_per_sample) {
  return with_ddc(ddc, [&](halvex_ddc& channel) -> uint32_t {
    // Each output is optional: a null pointer skips that value and is not an error.
    if (type) *type = channel.type;
    if (sample_rate) *sample_rate = channel.sample_rate;
    if (bandwidth) *bandwidth = channel.bandwidth;
    if (bits_per_sample) *bits_per_sample = channel.bits;
    return 0;
  });
}

BOOL halvex_device_interface::StartDDC(uint32_t ddc, uint32_t samples_per_buffer) {
  return with_ddc(ddc, [&](halvex_ddc& channel) { return channel.start(samples_per_buffer); });
}

BOOL halvex_device_interface::StopDDC(uint32_t ddc) {
  return with_ddc(ddc, [&](halvex_ddc& channel) -> uint32_t {
    channel.stop();
    return 0;
  });
}

BOOL halvex_device_interface::SetDDC2Frequency(uint32_t ddc2, int32_t frequency) {
  return with_ddc2(ddc2, [&](halvex_ddc2& channel) -> uint32_t {
    // An unchanged frequency returns before set_frequency is called, so repeating a value costs
    // only the lookup.
    if (channel.frequency.load() == frequency) return 0;
    return channel.set_frequency(frequency);
  });
}

BOOL halvex_device_interface::GetDDC2Frequency(uint32_t ddc, int32_t* frequency) {
  // Looks in the table of all channels, so unlike the setter it also answers for a DDC1 handle.
  return with_ddc(ddc, [&](halvex_ddc& channel) { return read_out(frequency, channel.frequency.load()); });
}

// ---- Device queries: slots 80, 83 to 87 ------------------------------------------------------

BOOL halvex_device_interface::GetSpectrumCompensation(uint32_t center_frequency, uint32_t width,
                                                      float* buffer, uint32_t count) {
  // Goes without guarded: there is no own-thread test and no main lock, so a callback may ask
  // while a client thread holds the main lock. Close clears the pointer tested here under this
  // same lock. A centre of 100,000,000 Hz is looked up as 20,000,000, while exactly 80,000,000
  // stays as it is.
  EnterCriticalSection(&second_lock_);
  uint32_t error = 0;
  if (!spectrum_device_) {
    error = ERROR_INVALID_HANDLE;
  } else if (!buffer || count == 0) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    // The FM range meets the correction tables 80 MHz lower.
    if (center_frequency > spectrum_frequency_fold) center_frequency -= spectrum_frequency_fold;
    spectrum_device_->get_spectrum_compensation(center_frequency, width, buffer, count);
  }
  LeaveCriticalSection(&second_lock_);
  SetLastError(error);
  return error == 0;
}

BOOL halvex_device_interface::GetTemperature(uint32_t* temperature) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!temperature) return ERROR_INVALID_PARAMETER;
    if (!d.powered) {
      *temperature = 0;
      return 0;
    }
    return d.get_temperature(temperature);
  });
}

BOOL halvex_device_interface::GetDeviceState(uint32_t* state) {
  return guarded([&](halvex_device& d) -> uint32_t {
    if (!state) return ERROR_INVALID_PARAMETER;
    return d.get_device_state(state);
  });
}

BOOL halvex_device_interface::GetAPIVersion(uint64_t* version) {
  // A constant needs neither the lock nor an open device, so this works before Open and on any
  // thread.
  const uint32_t error = read_out(version, halvex_api_version);
  SetLastError(error);
  return error == 0;
}

BOOL halvex_device_interface::GetInterfaceVersion(uint32_t* version) {
  const uint32_t error = read_out(version, halvex_interface_version);
  SetLastError(error);
  return error == 0;
}

IHalvexDevice* halvex_device_interface::DeletingDestructor(uint32_t flags) {
  // Must come before the destructor: it ends the device's threads, or records that some were left
  // running.
  Close();
  // A device thread left running still calls the client through this object.
  if (keeps_abandoned_threads_) {
    OutputDebugStringA("HalvexAPI: the device interface is kept for threads that did not stop\r\n");
    return this;
  }
  // Bit 0 asks for the memory to be freed as well; without it only the destructor runs and the
  // memory stays the caller's. The pointer returned afterwards is just an address and must not be
  // used as an object.
  if (flags & 1)
    delete this;
  else
    this->~halvex_device_interface();
  return this;
}
