// A card simulated at the level of the driver's I/O controls, installed behind the driver
// transport. It answers every request the library sends with the driver's length rules and
// failure statuses (mapped to Windows codes as the system maps them), keeps the card's
// state (power, configuration, DDC channels, DAC, notification) and completes the
// asynchronous requests only when the test says so, which keeps every test deterministic.
// Stream transfers behave as the driver's do: a channel that is not running refuses them at
// once, a bad length or buffer is refused after the request went pending, and the two
// oldest requests of a channel sit in the card's DMA slots, where CancelIo cannot reach
// them: only the stream's stop (or power-off) ends them.
// All state is guarded by one lock: tests read it through inspect() or wait_until().
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform.h"
#include "driver/dravik_ioctl.h"

namespace nt {
inline constexpr uint32_t success = 0;
inline constexpr uint32_t pending = 0x103;
inline constexpr uint32_t device_busy = 0x80000011;
inline constexpr uint32_t unsuccessful = 0xC0000001;
inline constexpr uint32_t invalid_parameter = 0xC000000D;
inline constexpr uint32_t invalid_device_request = 0xC0000010;
inline constexpr uint32_t insufficient_resources = 0xC000009A;
inline constexpr uint32_t unexpected_io_error = 0xC00000E9;
inline constexpr uint32_t cancelled = 0xC0000120;
inline constexpr uint32_t power_state_invalid = 0xC00002D3;

// The Windows error code into which the system turns a driver's status.
inline uint32_t to_win32(uint32_t status) {
  using map_fn = ULONG(WINAPI*)(LONG);
  static const auto map = reinterpret_cast<map_fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  return map(LONG(status));
}
}  // namespace nt

class simulated_card final : public driver_transport {
 public:
  // Logged for each CancelIo, so tests see where it falls among the requests.
  static constexpr uint32_t cancel_io = 0;
  // Requests a DMA engine holds per stream channel.
  static constexpr size_t dma_slots = 2;

  struct request {
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t data_size;  // the output or data buffer's length
    DWORD thread;
  };
  struct transfer {
    OVERLAPPED* overlapped;
    uint8_t* buffer;
    uint32_t size;
    DWORD thread;
  };
  struct ddc_channel {
    bool allocated = false;
    bool running = false;
    dravik::ddc_configuration config{};
    int32_t nco = 0;
    int configures = 0;
    std::deque<transfer> reads;
    uint64_t produced = 0;     // stream values delivered so far
    uint32_t value_bytes = 4;  // bytes per I or Q value of the card's data
  };

  // The card's EEPROM: model 3, revision 0x115, hardware revision 0x305, serial "13E01001",
  // clock 0 (100 MHz), flags 0x12 (DAC, test-only bit 14), no calibration tables.
  simulated_card() {
    memset(eeprom, 0, sizeof(eeprom));
    eeprom[0] = 3;
    put16(2, 0x115);
    put16(4, 0x305);
    memcpy(eeprom + 8, "13E01001", 8);
    eeprom[20] = 0x12;
    channel[1].value_bytes = 2;
  }

  void put16(uint32_t at, uint16_t v) {
    eeprom[at] = uint8_t(v);
    eeprom[at + 1] = uint8_t(v >> 8);
  }
  void put32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) eeprom[at + i] = uint8_t(v >> (8 * i));
  }

  // The k-th I or Q value of a stream whose values are `bytes` wide, sign-extended.
  static int32_t stream_value(uint64_t k, uint32_t bytes) {
    const uint32_t x = uint32_t(k) * 0x9E3779B1u + 0x7F4A7C15u;
    return int32_t(x) >> (32 - 8 * bytes);
  }

  // ---- what the test sets before the library runs, or under inspect ----
  std::string path = "\\\\?\\pci#ven_0000&dev_0000#4&2a5c&0&00e0#{190a458a-adb8-4767-9604-99c4469b4028}";
  bool present = true;
  bool held_elsewhere = false;
  uint32_t version = dravik::interface_version;
  uint8_t kind = dravik::device_kind_card;
  uint8_t eeprom[dravik::eeprom_size];
  uint32_t temperature = 41;
  int16_t adc_level = 1234;
  std::map<uint32_t, uint32_t> refuse;  // code -> status for every request of that code

  // ---- card state (under the lock) ----
  bool opened = false;
  bool powered = false;
  bool configured = false;
  bool overheated = false;
  uint32_t control_register = 0, control_register_ex = 0;  // the two control registers
  uint16_t noise_blanker_threshold = 0;
  std::vector<uint8_t> image;
  int uploads = 0;
  ddc_channel channel[2];
  bool notification_pending = false;
  transfer notification{};
  bool dac_running = false;
  uint32_t dac_mode = 0;
  std::deque<transfer> dac_writes;
  std::vector<std::vector<int32_t>> dac_played;
  std::vector<request> log;

  template <class F>
  auto inspect(F f) {
    std::lock_guard<std::mutex> hold(lock_);
    return f();
  }
  // True when pred (run under the lock) holds within the time.
  template <class P>
  bool wait_until(P pred, DWORD ms = 10000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), pred);
  }
  std::vector<request> requests(uint32_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<request> found;
    for (const request& r : log)
      if (r.code == code) found.push_back(r);
    return found;
  }
  std::vector<uint32_t> codes() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<uint32_t> found;
    for (const request& r : log) found.push_back(r.code);
    return found;
  }
  void clear_log() {
    std::lock_guard<std::mutex> hold(lock_);
    log.clear();
  }

  // Completes the oldest `count` queued reads of a DDC channel with its next stream bytes.
  void complete_reads(int ch, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    ddc_channel& c = channel[ch];
    for (size_t n = 0; n < count && !c.reads.empty(); ++n) {
      transfer t = c.reads.front();
      c.reads.pop_front();
      for (uint32_t at = 0; at + c.value_bytes <= t.size; at += c.value_bytes) {
        const uint32_t v = uint32_t(stream_value(c.produced++, c.value_bytes));
        for (uint32_t b = 0; b < c.value_bytes; ++b) t.buffer[at + b] = uint8_t(v >> (8 * b));
      }
      finish(t, nt::success);
    }
    changed_.notify_all();
  }
  // Plays the oldest `count` queued DAC writes, keeping their values.
  void play_dac(size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t n = 0; n < count && !dac_writes.empty(); ++n) {
      transfer t = dac_writes.front();
      dac_writes.pop_front();
      std::vector<int32_t> values(t.size / 4);
      memcpy(values.data(), t.buffer, values.size() * 4);
      dac_played.push_back(std::move(values));
      finish(t, nt::success);
    }
    changed_.notify_all();
  }
  // The driver's temperature monitor switches the card off and completes the notification.
  void overheat() {
    std::lock_guard<std::mutex> hold(lock_);
    switch_off();
    overheated = true;
    if (notification_pending) {
      notification_pending = false;
      finish(notification, nt::success);
    }
    changed_.notify_all();
  }

  // ---- driver_transport ----
  uint32_t list_interfaces(std::vector<std::string>& paths) override {
    std::lock_guard<std::mutex> hold(lock_);
    paths.clear();
    if (present) paths.push_back(path);
    return 0;
  }

  uint32_t open(const char* p, bool, HANDLE* device) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!present || path != p) return ERROR_FILE_NOT_FOUND;
    if (opened || held_elsewhere) return nt::to_win32(nt::device_busy);
    opened = true;
    *device = handle_value();
    changed_.notify_all();
    return 0;
  }

  uint32_t control(HANDLE device, uint32_t code, const void* input, uint32_t input_size,
                   void* output, uint32_t output_size, OVERLAPPED* overlapped) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!opened || device != handle_value()) return ERROR_INVALID_HANDLE;
    const auto* in = static_cast<const uint8_t*>(input);
    log.push_back({code, std::vector<uint8_t>(in, in + (in ? input_size : 0)), output_size,
                   GetCurrentThreadId()});
    if (overlapped) ResetEvent(overlapped->hEvent);
    auto refused = refuse.find(code);
    const uint32_t status = refused != refuse.end()
                                ? refused->second
                                : handle(code, in, input_size, static_cast<uint8_t*>(output),
                                         output_size, overlapped);
    changed_.notify_all();
    if (status == nt::pending) return ERROR_IO_PENDING;
    if (status) return nt::to_win32(status);
    if (overlapped) SetEvent(overlapped->hEvent);
    return 0;
  }

  uint32_t wait_result(HANDLE, OVERLAPPED* overlapped) override {
    WaitForSingleObject(overlapped->hEvent, INFINITE);
    std::lock_guard<std::mutex> hold(lock_);
    auto it = results_.find(overlapped);
    if (it == results_.end()) return 0;  // completed at once
    const uint32_t error = it->second;
    results_.erase(it);
    return error;
  }

  void cancel(HANDLE device) override {
    std::lock_guard<std::mutex> hold(lock_);
    const DWORD me = GetCurrentThreadId();
    log.push_back({cancel_io, {}, 0, me});
    // The requests in the DMA slots have no cancel routine.
    auto cancel_mine = [&](std::deque<transfer>& queue) {
      for (auto it = std::next(queue.begin(), ptrdiff_t(std::min(queue.size(), dma_slots))); it != queue.end();) {
        if (it->thread == me) {
          finish(*it, nt::cancelled);
          it = queue.erase(it);
        } else {
          ++it;
        }
      }
    };
    cancel_mine(channel[0].reads);
    cancel_mine(channel[1].reads);
    cancel_mine(dac_writes);
    if (notification_pending && notification.thread == me) {
      notification_pending = false;
      finish(notification, nt::cancelled);
    }
    ++cancels_;
    changed_.notify_all();
  }

  void close(HANDLE device) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!opened || device != handle_value()) return;
    // Closing switches the card off and ends a pending notification request.
    switch_off();
    if (notification_pending) {
      notification_pending = false;
      finish(notification, nt::cancelled);
    }
    opened = false;
    ++handles_;
    changed_.notify_all();
  }

 private:
  HANDLE handle_value() const { return reinterpret_cast<HANDLE>(intptr_t(0x7100 + 4 * handles_)); }

  void finish(const transfer& t, uint32_t status) {
    results_[t.overlapped] = status ? nt::to_win32(status) : 0;
    SetEvent(t.overlapped->hEvent);
  }

  void stop_channel(ddc_channel& c) {
    c.running = false;
    c.allocated = false;
    for (const transfer& t : c.reads) finish(t, nt::cancelled);
    c.reads.clear();
  }
  void stop_dac() {
    dac_running = false;
    for (const transfer& t : dac_writes) finish(t, nt::cancelled);
    dac_writes.clear();
  }
  void switch_off() {
    if (!powered) return;
    stop_channel(channel[0]);
    stop_channel(channel[1]);
    stop_dac();
    configured = false;
    powered = false;
  }

  static bool transfer_ok(const uint8_t* buffer, uint32_t size) {
    return size >= dravik::stream_transfer_granule && size <= dravik::stream_transfer_max &&
           size % dravik::stream_transfer_granule == 0 && uintptr_t(buffer) % 4096 == 0;
  }
  // A stream transfer on a running channel goes pending; one that fails the driver's
  // checks is then completed with the parameter error.
  uint32_t queue_transfer(std::deque<transfer>& queue, uint8_t* buffer, uint32_t size,
                          OVERLAPPED* overlapped) {
    const transfer t = make_transfer(buffer, size, overlapped);
    if (transfer_ok(buffer, size))
      queue.push_back(t);
    else
      finish(t, nt::invalid_parameter);
    return nt::pending;
  }
  transfer make_transfer(uint8_t* buffer, uint32_t size, OVERLAPPED* overlapped) {
    return {overlapped, buffer, size, GetCurrentThreadId()};
  }
  template <class T>
  static uint32_t answer(uint8_t* out, uint32_t out_size, T value) {
    if (out_size != sizeof(T)) return nt::invalid_parameter;
    memcpy(out, &value, sizeof(T));
    return nt::success;
  }

  uint32_t handle(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out,
                  uint32_t out_size, OVERLAPPED* overlapped) {
    switch (code) {
      case IOCTL_DRAVIK_GET_INTERFACE_VERSION:
        return answer(out, out_size, version);
      case IOCTL_DRAVIK_GET_DEVICE_KIND:
        return answer(out, out_size, kind);
      case IOCTL_DRAVIK_GET_DEVICE_INFO: {
        if (out_size != sizeof(dravik::device_info_block)) return nt::invalid_parameter;
        auto* block = reinterpret_cast<dravik::device_info_block*>(out);
        block->device_kind = kind;
        memcpy(block->serial, eeprom + 8, 8);
        block->zero = 0;
        memcpy(block->eeprom, eeprom, sizeof(eeprom));
        return nt::success;
      }
      case IOCTL_DRAVIK_IS_CONNECTED:
        return answer(out, out_size, uint32_t(0xFFFFFFFF));
      case IOCTL_DRAVIK_GET_TEMPERATURE:
        return answer(out, out_size, temperature);
      case IOCTL_DRAVIK_GET_DEVICE_STATE:
        return answer(out, out_size, uint32_t(overheated ? 1 : 0));
      case IOCTL_DRAVIK_GET_ADC_LEVEL:
        if (out_size != 2) return nt::invalid_parameter;
        if (!configured) return nt::power_state_invalid;
        return answer(out, out_size, adc_level);
      case IOCTL_DRAVIK_SET_POWER: {
        if (in_size != 4) return nt::invalid_parameter;
        uint32_t on;
        memcpy(&on, in, 4);
        if (on && !powered) {
          powered = true;
          overheated = false;
        } else if (!on) {
          switch_off();
        }
        return nt::success;
      }
      case IOCTL_DRAVIK_UPLOAD_CONFIGURATION:
        if (out_size == 0) return nt::invalid_parameter;
        if (!powered) return nt::power_state_invalid;
        image.assign(out, out + out_size);
        ++uploads;
        configured = true;
        return nt::success;
      case IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD:
        if (in_size != 2) return nt::invalid_parameter;
        if (!configured) return nt::power_state_invalid;
        memcpy(&noise_blanker_threshold, in, 2);
        return nt::success;
      case IOCTL_DRAVIK_SET_CONTROL:
      case IOCTL_DRAVIK_SET_CONTROL_EX:
        if (in_size != 4) return nt::invalid_parameter;
        if (!configured) return nt::power_state_invalid;
        memcpy(code == IOCTL_DRAVIK_SET_CONTROL ? &control_register : &control_register_ex, in, 4);
        return nt::success;
      case IOCTL_DRAVIK_WAIT_NOTIFICATION:
        if (notification_pending) return dravik::status_notification_pending;
        notification_pending = true;
        notification = make_transfer(nullptr, 0, overlapped);
        return nt::pending;
      case IOCTL_DRAVIK_START_DAC: {
        uint32_t mode = 1;
        if (in_size == 4)
          memcpy(&mode, in, 4);
        else if (in_size != 0)
          return nt::invalid_parameter;
        if (mode != 1 && mode != 2) return nt::invalid_parameter;
        if (!configured) return nt::power_state_invalid;
        if (dac_running) return nt::device_busy;
        dac_running = true;
        dac_mode = mode;
        return nt::success;
      }
      case IOCTL_DRAVIK_STOP_DAC:
        if (configured) stop_dac();
        return nt::success;
      case IOCTL_DRAVIK_WRITE_DAC:
        if (!dac_running) return nt::unsuccessful;
        return queue_transfer(dac_writes, out, out_size, overlapped);
      default:
        break;
    }
    for (int ch = 0; ch < 2; ++ch) {
      ddc_channel& c = channel[ch];
      const uint32_t base = ch == 0 ? IOCTL_DRAVIK_DDC_CH0_CONFIGURE : IOCTL_DRAVIK_DDC_CH1_CONFIGURE;
      if (code == base) {
        dravik::ddc_configuration record;
        if (in_size != sizeof(record)) return nt::invalid_parameter;
        memcpy(&record, in, sizeof(record));
        if (record.coefficient_count < 1 || record.coefficient_count > 256)
          return nt::invalid_parameter;
        if (!configured) return nt::power_state_invalid;
        // Busy from a successful configuration until the channel's stop.
        if (c.allocated) return nt::device_busy;
        c.allocated = true;
        c.config = record;
        c.nco = record.nco_word;
        ++c.configures;
        return nt::success;
      }
      if (code == (ch == 0 ? IOCTL_DRAVIK_DDC_CH0_START : IOCTL_DRAVIK_DDC_CH1_START)) {
        if (!configured) return nt::power_state_invalid;
        if (!c.allocated) return nt::unsuccessful;
        c.running = true;
        return nt::success;
      }
      if (code == (ch == 0 ? IOCTL_DRAVIK_DDC_CH0_STOP : IOCTL_DRAVIK_DDC_CH1_STOP)) {
        stop_channel(c);
        return nt::success;
      }
      if (code == (ch == 0 ? IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY : IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY)) {
        if (in_size != 4) return nt::invalid_parameter;
        if (!configured || !c.allocated) return nt::power_state_invalid;
        memcpy(&c.nco, in, 4);
        return nt::success;
      }
      if (code == (ch == 0 ? IOCTL_DRAVIK_DDC_CH0_READ : IOCTL_DRAVIK_DDC_CH1_READ)) {
        if (!c.allocated) return nt::unsuccessful;
        return queue_transfer(c.reads, out, out_size, overlapped);
      }
    }
    return nt::invalid_device_request;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<OVERLAPPED*, uint32_t> results_;
  int handles_ = 0;  // each open gets a fresh handle value
  int cancels_ = 0;
};
