// The API library's driver transport over the simulated I/O manager: the enabled device
// interfaces of the driver, CREATE at open, device-control requests by their buffer
// methods, CancelIo for the calling thread's requests, CLEANUP and CLOSE at close. Statuses
// reach the library as ntdll's RtlNtStatusToDosError maps them, as they would on Windows.
#pragma once
#include "sim_kernel.h"

#include "device/platform.h"

class simulated_kernel_transport final : public driver_transport {
 public:
  uint32_t list_interfaces(std::vector<std::string>& paths) override {
    paths = sim::enabled_interfaces();
    return 0;
  }

  uint32_t open(const char* path, bool, HANDLE* device) override {
    const NTSTATUS status = sim::open(path, device);
    return NT_SUCCESS(status) ? 0 : to_win32(status);
  }

  uint32_t control(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                   void* output, uint32_t output_size, OVERLAPPED* overlapped) override {
    // As DeviceIoControl does, an overlapped request starts with its event reset.
    if (overlapped && overlapped->hEvent) ResetEvent(overlapped->hEvent);
    bool pended = false;
    const NTSTATUS status =
        sim::device_control(device, code, input, input_size, output, output_size, overlapped, &pended);
    if (pended) return ERROR_IO_PENDING;
    return NT_SUCCESS(status) ? 0 : to_win32(status);
  }

  uint32_t wait_result(HANDLE, OVERLAPPED* overlapped) override {
    WaitForSingleObject(overlapped->hEvent, INFINITE);
    const NTSTATUS status = NTSTATUS(ULONG(overlapped->Internal));
    return NT_SUCCESS(status) ? 0 : to_win32(status);
  }

  void cancel(HANDLE device) override { sim::cancel(device); }
  void close(HANDLE device) override { sim::close(device); }

  static uint32_t to_win32(NTSTATUS status) {
    using map_fn = ULONG(WINAPI*)(NTSTATUS);
    static const auto map = reinterpret_cast<map_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    return map(status);
  }
};
