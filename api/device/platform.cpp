/*
 * Implements the driver transport and the pacing clock with Windows calls and keeps a replaceable
 * pointer to each. Callers fetch the current object through transport() or pacing_clock(), so a
 * replacement takes effect from the next fetch; it is not owned here and must outlive its
 * installation. control_and_wait builds a blocking request out of the transport's control and
 * wait_result. Errors travel as return values, 0 or a Windows error code.
 */
#include "device/platform.h"

#include <setupapi.h>

#include <atomic>
#include <new>

#include "driver/dravik_ioctl.h"

namespace {

// The driver header has its own GUID layout, so the fields are copied one by one.
GUID interface_class() {
  GUID g;
  g.Data1 = dravik::interface_guid.data1;
  g.Data2 = dravik::interface_guid.data2;
  g.Data3 = dravik::interface_guid.data3;
  for (int i = 0; i < 8; ++i) g.Data4[i] = dravik::interface_guid.data4[i];
  return g;
}

class system_transport final : public driver_transport {
 public:
  // When an error code is returned, paths is empty, even if some paths had been collected before.
  uint32_t list_interfaces(std::vector<std::string>& paths) override {
    paths.clear();
    GUID guid = interface_class();
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return GetLastError();
    uint32_t result = 0;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof(data);
      // There is no count to ask for: the loop runs until the call fails, as it does for an index
      // past the last interface.
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) break;
      DWORD size = 0;
      // This first call asks for the size alone and is expected to fail with
      // ERROR_INSUFFICIENT_BUFFER. An interface that answers otherwise is skipped and the listing
      // goes on.
      if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr) ||
          GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        continue;
      auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(calloc(1, size + 1));
      if (!detail) {
        result = ERROR_OUTOFMEMORY;
        break;
      }
      // cbSize is the size of the fixed structure, not of the allocated buffer; SetupAPI rejects
      // the call otherwise.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
        // The exception becomes an error code here, so that detail and set are still released.
        try {
          paths.emplace_back(detail->DevicePath);
        } catch (const std::bad_alloc&) {
          result = ERROR_OUTOFMEMORY;
        }
      }
      free(detail);
      if (result) break;
    }
    SetupDiDestroyDeviceInfoList(set);
    if (result) paths.clear();
    return result;
  }

  uint32_t open(const char* path, bool overlapped, HANDLE* device) override {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    *device = h;
    return 0;
  }

  // ERROR_IO_PENDING is returned like an error, though the request is then under way; output and
  // overlapped must stay valid until it ends.
  uint32_t control(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                   void* output, uint32_t output_size, OVERLAPPED* overlapped) override {
    DWORD returned = 0;
    if (DeviceIoControl(device, code, const_cast<void*>(input), input_size, output, output_size,
                        &returned, overlapped))
      return 0;
    return GetLastError();
  }

  uint32_t wait_result(HANDLE device, OVERLAPPED* overlapped) override {
    DWORD returned = 0;
    return GetOverlappedResult(device, overlapped, &returned, TRUE) ? 0 : GetLastError();
  }

  void cancel(HANDLE device) override { CancelIo(device); }
  void close(HANDLE device) override { CloseHandle(device); }
};

class performance_clock final : public stream_clock {
 public:
  int64_t counter() override {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
  }
  int64_t frequency() override {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v.QuadPart;
  }
  bool wait_for_stop(HANDLE stop_event, uint32_t milliseconds) override {
    // A timeout and a failed wait both give false.
    return WaitForSingleObject(stop_event, milliseconds) == WAIT_OBJECT_0;
  }
};

system_transport the_system_transport;
performance_clock the_performance_clock;
std::atomic<driver_transport*> current_transport{&the_system_transport};
std::atomic<stream_clock*> current_clock{&the_performance_clock};

int system_message_box(const wchar_t* text, const wchar_t* caption, UINT type) {
  return MessageBoxW(nullptr, text, caption, type);
}

uint32_t system_program_path(char* buffer, uint32_t size) {
  const DWORD length = GetModuleFileNameA(nullptr, buffer, size);
  // On truncation GetModuleFileNameA returns size itself: a path of 260 characters in a buffer of
  // 260 gives 260, which is reported as 0.
  return length == 0 || length >= size ? 0 : length;
}

}  // namespace

driver_transport& transport() { return *current_transport.load(); }

driver_transport* set_transport(driver_transport* replacement) {
  return current_transport.exchange(replacement ? replacement : &the_system_transport);
}

stream_clock& pacing_clock() { return *current_clock.load(); }

stream_clock* set_pacing_clock(stream_clock* replacement) {
  return current_clock.exchange(replacement ? replacement : &the_performance_clock);
}

message_box_fn show_message_box = system_message_box;
program_path_fn host_program_path = system_program_path;

uint32_t control_and_wait(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                          void* output, uint32_t output_size) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return GetLastError();
  uint32_t error =
      transport().control(device, code, input, input_size, output, output_size, &overlapped);
  // A pending request must be waited out before this frame ends, since the driver still writes to
  // overlapped.
  if (error == ERROR_IO_PENDING) error = transport().wait_result(device, &overlapped);
  CloseHandle(overlapped.hEvent);
  return error;
}

void show_driver_mismatch() {
  show_message_box(
      L"Mismatched Dravik device driver detected.\nPlease be sure both driver and API are from "
      L"the same release.",
      L"HalvexAPI", MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_TASKMODAL);
}
