// The plain exported functions: a handle-based form of the device interface for clients
// that do not use interfaces, and the instance factory.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "device/HalvexAPI.h"
#include "device/device_enumerator.h"
#include "device/device_interface.h"

namespace {

// A device interface that is its own callback and forwards each call to the client's
// function pointers.
class device_object final : public halvex_device_interface, public IHalvexDeviceCallback {
 public:
  device_object() { SetCallback(this); }

  void set_callbacks(const device_callbacks* callbacks, void* user) {
    AcquireSRWLockExclusive(&adapter_lock_);
    if (callbacks)
      callbacks_ = *callbacks;
    else
      callbacks_ = device_callbacks{};
    user_ = user;
    ReleaseSRWLockExclusive(&adapter_lock_);
  }

  void OnDDC1Stream(IHalvexDevice*, uint32_t ddc, const void* buffer, uint32_t samples,
                    uint32_t bits_per_sample) override {
    AcquireSRWLockShared(&adapter_lock_);
    if (callbacks_.ddc1_stream) callbacks_.ddc1_stream(ddc, buffer, samples, bits_per_sample, user_);
    ReleaseSRWLockShared(&adapter_lock_);
  }

  void OnDDC2Stream(IHalvexDevice*, uint32_t ddc, const float* buffer, uint32_t samples) override {
    AcquireSRWLockShared(&adapter_lock_);
    if (callbacks_.ddc2_stream) callbacks_.ddc2_stream(ddc, buffer, samples, user_);
    ReleaseSRWLockShared(&adapter_lock_);
  }

  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t ddc, const float* buffer, uint32_t samples,
                             float peak, float rms) override {
    AcquireSRWLockShared(&adapter_lock_);
    if (callbacks_.ddc2_processed_stream)
      callbacks_.ddc2_processed_stream(ddc, buffer, samples, peak, rms, user_);
    ReleaseSRWLockShared(&adapter_lock_);
  }

  void OnAudioStream(IHalvexDevice*, uint32_t ddc, uint32_t stage, const float* buffer,
                     uint32_t frames) override {
    AcquireSRWLockShared(&adapter_lock_);
    if (callbacks_.audio_stream) callbacks_.audio_stream(ddc, stage, buffer, frames, user_);
    ReleaseSRWLockShared(&adapter_lock_);
  }

  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t ddc, float* buffer,
                                 uint32_t frames) override {
    AcquireSRWLockShared(&adapter_lock_);
    uint32_t supplied = 0;
    if (callbacks_.audio_playback_stream) {
      supplied = callbacks_.audio_playback_stream(ddc, buffer, frames, user_);
    } else {
      for (size_t i = 0; i < size_t(frames) * 2; ++i) buffer[i] = 0.0f;  // silence
    }
    ReleaseSRWLockShared(&adapter_lock_);
    return supplied;
  }

 private:
  SRWLOCK adapter_lock_ = SRWLOCK_INIT;
  void* user_ = nullptr;
  device_callbacks callbacks_{};
};

// The handle table: 64 entries, the count of entries in use or reserved, one lock. The
// marker of each entry's interface is kept beside it, so a call from one of that device's
// own threads can be refused before the lock is taken (a callback thread that waited for
// the table lock could deadlock against a client thread stopping that very stream).
SRWLOCK device_table_lock = SRWLOCK_INIT;
device_object* device_table[halvex_device_handle_count];
std::atomic<const thread_marker*> device_markers[halvex_device_handle_count];
uint32_t open_count = 0;

uint32_t table_index(uint32_t handle) { return handle - halvex_device_handle_base; }

bool from_own_thread(uint32_t handle) {
  const uint32_t index = table_index(handle);
  if (index >= halvex_device_handle_count) return false;
  const void* mark = current_thread_mark();
  return mark && mark == device_markers[index].load(std::memory_order_acquire);
}

template <bool thread_test, class F>
BOOL forward(uint32_t handle, F&& call) {
  if (thread_test && from_own_thread(handle)) {
    SetLastError(ERROR_FUNCTION_FAILED);
    return FALSE;
  }
  AcquireSRWLockShared(&device_table_lock);
  const uint32_t index = table_index(handle);
  BOOL result = FALSE;
  DWORD error = ERROR_INVALID_HANDLE;
  if (index < halvex_device_handle_count && device_table[index]) {
    result = call(device_table[index]);
    error = GetLastError();
  }
  ReleaseSRWLockShared(&device_table_lock);
  SetLastError(error);
  return result;
}

void unreserve() {
  AcquireSRWLockExclusive(&device_table_lock);
  --open_count;
  ReleaseSRWLockExclusive(&device_table_lock);
}

constexpr bool has_thread_test(const char* name) {
  // The one forwarded slot that may be called from the library's own threads.
  const char* unguarded = "GetSpectrumCompensation";
  for (; *name && *name == *unguarded; ++name, ++unguarded) {
  }
  return *name != *unguarded;
}

}  // namespace

extern "C" {

BOOL HALVEXAPI_CALL CreateInstance(uint32_t id, void** out) {
  if (id != halvex_id_device_enumerator && id != halvex_id_device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!out) {  // nothing is created for a caller that cannot receive it
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (id == halvex_id_device_enumerator) {
    auto* enumerator = new (std::nothrow) halvex_device_enumerator;
    if (!enumerator) {
      SetLastError(ERROR_OUTOFMEMORY);
      return FALSE;
    }
    enumerator->Enumerate();  // a failed enumeration leaves an empty list
    *out = static_cast<IHalvexDeviceEnumerator*>(enumerator);
  } else {
    auto* device = new (std::nothrow) halvex_device_interface;
    if (device && !device->valid()) {
      device->DeletingDestructor(1);
      device = nullptr;
    }
    if (!device) {
      SetLastError(ERROR_OUTOFMEMORY);
      return FALSE;
    }
    *out = static_cast<IHalvexDevice*>(device);
  }
  SetLastError(0);
  return TRUE;
}

BOOL HALVEXAPI_CALL GetDeviceList(device_info** list, uint32_t* count) {
  if (!list || !count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* enumerator = new (std::nothrow) halvex_device_enumerator;
  if (!enumerator) {
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }
  enumerator->Enumerate();
  const uint32_t n = enumerator->GetCount();
  device_info* block = nullptr;
  if (n) {
    block = static_cast<device_info*>(malloc(size_t(n) * sizeof(device_info)));
    if (!block) {
      enumerator->Release();
      SetLastError(ERROR_OUTOFMEMORY);
      return FALSE;
    }
    memcpy(block, enumerator->records(), size_t(n) * sizeof(device_info));
  }
  *list = block;
  *count = n;
  enumerator->Release();
  SetLastError(0);
  return TRUE;
}

void HALVEXAPI_CALL FreeDeviceList(device_info* list) { free(list); }

uint32_t HALVEXAPI_CALL OpenDevice(const char* serial_or_path) {
  AcquireSRWLockExclusive(&device_table_lock);
  if (open_count >= halvex_device_handle_count) {
    ReleaseSRWLockExclusive(&device_table_lock);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return halvex_invalid_device_handle;
  }
  ++open_count;  // reserved; the slow open runs without the table lock
  ReleaseSRWLockExclusive(&device_table_lock);

  auto* object = new (std::nothrow) device_object;
  if (object && !object->valid()) {
    object->DeletingDestructor(1);
    object = nullptr;
  }
  if (!object) {
    unreserve();
    SetLastError(ERROR_OUTOFMEMORY);
    return halvex_invalid_device_handle;
  }
  if (!object->Open(serial_or_path)) {
    const DWORD error = GetLastError();
    object->DeletingDestructor(1);
    unreserve();
    SetLastError(error);
    return halvex_invalid_device_handle;
  }
  AcquireSRWLockExclusive(&device_table_lock);
  uint32_t index = 0;
  while (device_table[index]) ++index;  // one is free: the count was reserved
  device_table[index] = object;
  device_markers[index].store(object->marker(), std::memory_order_release);
  ReleaseSRWLockExclusive(&device_table_lock);
  SetLastError(0);
  return halvex_device_handle_base + index;
}

BOOL HALVEXAPI_CALL CloseDevice(uint32_t handle) {
  const uint32_t index = table_index(handle);
  if (index >= halvex_device_handle_count) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // From inside one of the device's own callbacks the close could not stop the thread it
  // runs on: refuse before anything is freed.
  if (from_own_thread(handle)) {
    SetLastError(ERROR_FUNCTION_FAILED);
    return FALSE;
  }
  AcquireSRWLockExclusive(&device_table_lock);
  device_object* object = device_table[index];
  if (!object) {
    ReleaseSRWLockExclusive(&device_table_lock);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  device_table[index] = nullptr;
  device_markers[index].store(nullptr, std::memory_order_release);
  --open_count;
  ReleaseSRWLockExclusive(&device_table_lock);
  object->SetPower(FALSE);
  object->Close();
  object->DeletingDestructor(1);
  SetLastError(0);
  return TRUE;
}

BOOL HALVEXAPI_CALL SetCallbacks(uint32_t handle, const device_callbacks* callbacks, void* user) {
  return forward<false>(handle, [&](device_object* object) {
    object->set_callbacks(callbacks, user);
    SetLastError(0);
    return TRUE;
  });
}

#define HALVEX_DEFINE_FORWARDER(name, parameters, arguments)                            \
  BOOL HALVEXAPI_CALL name parameters {                                                 \
    return forward<has_thread_test(#name)>(                                             \
        device, [&](device_object* object) { return object->name arguments; });         \
  }
HALVEX_DEVICE_FORWARDERS(HALVEX_DEFINE_FORWARDER)
#undef HALVEX_DEFINE_FORWARDER

}  // extern "C"
