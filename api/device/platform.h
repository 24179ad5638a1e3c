// The library's seams at the platform boundary: the driver transport, the pacing clock and
// message boxes. The product calls the real platform through them; tests install their own
// to inject faults or to run a stream unpaced.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// Every call of the library that reaches the driver: listing the device interfaces of its
// class, opening a path, I/O control requests and their results, cancelling, closing.
// Results are 0 or a Windows error code.
class driver_transport {
 public:
  // The present interfaces of the driver's class, in the system's member order.
  virtual uint32_t list_interfaces(std::vector<std::string>& paths) = 0;
  // Read and write access, no sharing, existing only; not inheritable.
  virtual uint32_t open(const char* path, bool overlapped, HANDLE* device) = 0;
  // With overlapped null the request completes before the call returns. With a record,
  // ERROR_IO_PENDING means it is under way: wait_result gives its outcome.
  virtual uint32_t control(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                           void* output, uint32_t output_size, OVERLAPPED* overlapped) = 0;
  virtual uint32_t wait_result(HANDLE device, OVERLAPPED* overlapped) = 0;
  // Cancels every request the calling thread issued on the handle.
  virtual void cancel(HANDLE device) = 0;
  virtual void close(HANDLE device) = 0;

 protected:
  ~driver_transport() = default;
};

driver_transport& transport();
// Installs a transport (null restores the platform's); returns the previous one.
driver_transport* set_transport(driver_transport* replacement);

// Pacing of the demo stream: the performance counter and the wait between passes.
class stream_clock {
 public:
  virtual int64_t counter() = 0;
  virtual int64_t frequency() = 0;
  // Waits up to `milliseconds` for the stop event; true when it is signalled.
  virtual bool wait_for_stop(HANDLE stop_event, uint32_t milliseconds) = 0;

 protected:
  ~stream_clock() = default;
};

stream_clock& pacing_clock();
stream_clock* set_pacing_clock(stream_clock* replacement);

// MessageBoxW without owner window.
using message_box_fn = int (*)(const wchar_t* text, const wchar_t* caption, UINT type);
extern message_box_fn show_message_box;

// The full path of the host program's executable (GetModuleFileNameA of the process):
// its length, or 0 when it does not fit in `size` characters with its terminating zero.
using program_path_fn = uint32_t (*)(char* buffer, uint32_t size);
extern program_path_fn host_program_path;

// A synchronous request on a handle opened for overlapped I/O: a temporary event, then the
// wait for its result.
uint32_t control_and_wait(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                          void* output, uint32_t output_size);

// The warning shown when a driver of another interface version answers.
void show_driver_mismatch();
