/*
 * Drives the card through I/O control requests on one overlapped driver handle. open_pci_device
 * checks the driver and the device before the card object takes the handle over. Information,
 * power, status and channel control then go through the blocking ioctl, while stream reads and DAC
 * writes are started by submit_transfer and collected later through their block's transfer record.
 * Powering on starts a watcher thread, powers the card, loads the FPGA and sends the control word,
 * in that order. The watcher reports overheating through an atomic flag, which
 * check_pending_power_off turns into a power-off on its caller's thread.
 */
#include "card/driver_link.h"

#include <process.h>

#include <windows.h>
#include <stdlib.h>

#include <new>

#include "device/platform.h"
#include "driver/dravik_ioctl.h"

namespace {

constexpr DWORD power_on_settle_ms = 100;
// Revision words above this one take the second control request.
constexpr uint16_t control_request_revision = control_ex_revision - 1;

// Anything but a claimed channel 1 selects the channel 0 code, including the unclaimed value -1,
// so a channel has to be claimed before its requests are sent.
uint32_t channel_code(const halvex_ddc1_hw* ddc1, uint32_t channel0, uint32_t channel1) {
  return ddc1->claimed_channel == 1 ? channel1 : channel0;
}

}  // namespace

halvex_device* open_pci_device(client_link* owner, const char* path, uint32_t* error) {
  driver_transport& driver = transport();
  HANDLE device;
  if ((*error = driver.open(path, true, &device))) return nullptr;
  uint32_t version = 0;
  // A driver that fails the version request is treated like one that answers with another version.
  if (control_and_wait(device, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version,
                       sizeof(version)) ||
      version != dravik::interface_version) {
    show_driver_mismatch();
    driver.close(device);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  uint8_t kind = 0xFF;
  if ((*error = control_and_wait(device, IOCTL_DRAVIK_GET_DEVICE_KIND, nullptr, 0, &kind,
                                 sizeof(kind)))) {
    driver.close(device);
    return nullptr;
  }
  if (kind != dravik::device_kind_card) {
    driver.close(device);
    *error = ERROR_BAD_DEVICE;
    return nullptr;
  }
  // From here the card object owns the handle and closes it in its destructor; only a failed
  // allocation leaves it to be closed here.
  halvex_device* card = new (std::nothrow) halvex_device_hw_drv_pci(owner, path, device);
  if (!card) {
    driver.close(device);
    *error = ERROR_OUTOFMEMORY;
    return nullptr;
  }
  *error = 0;
  return card;
}

// ---- the driver-backed card ----------------------------------------------------------------

halvex_device_hw_drv::halvex_device_hw_drv(client_link* owner, const char* path,
                                           HANDLE device)
    : halvex_device_hw(owner, path), device_handle(device) {}

// The watcher has a request open on the device handle, so it is stopped before the handle is
// closed.
halvex_device_hw_drv::~halvex_device_hw_drv() {
  if (notifier_) stop_notification_thread();
  transport().close(device_handle);
  if (cached_event_) CloseHandle(cached_event_);
}

// Starts the request and, if it is pending, waits for it, so the caller's buffers and the
// OVERLAPPED on this stack are in use only during the call. Each concurrent request needs its own
// event, or one completion would wake the wrong waiter.
uint32_t halvex_device_hw_drv::ioctl(uint32_t code, const void* input, uint32_t input_size,
                                     void* output, uint32_t output_size) {
  HANDLE event = nullptr;
  // The exchange lets one thread at a time claim the cached event. Before load_info has made that
  // event, each request creates a temporary one.
  const bool cached = cached_event_ && InterlockedCompareExchange(&cached_busy_, 1, 0) == 0;
  if (cached) {
    event = cached_event_;
  } else {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return GetLastError();
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  uint32_t error = transport().control(device_handle, code, input, input_size, output,
                                       output_size, &overlapped);
  if (error == ERROR_IO_PENDING) error = transport().wait_result(device_handle, &overlapped);
  // The event is given back only after the request has ended; released earlier, it could be taken
  // for a second request while still in use.
  if (cached)
    InterlockedExchange(&cached_busy_, 0);
  else
    CloseHandle(event);
  return error;
}

// The cached event is made on the first call and kept for later ones. The EEPROM copy is replaced
// only when the request succeeds, and it is in place before the base class continues.
uint32_t halvex_device_hw_drv::load_info() {
  if (!cached_event_) {
    cached_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!cached_event_) return GetLastError();
  }
  auto* block = static_cast<dravik::device_info_block*>(malloc(sizeof(dravik::device_info_block)));
  if (!block) return ERROR_OUTOFMEMORY;
  const uint32_t error = ioctl(IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, block, sizeof(*block));
  if (!error) memcpy(eeprom, block->eeprom, sizeof(eeprom));
  free(block);
  if (error) return error;
  return halvex_device_hw::load_info();
}

uint32_t halvex_device_hw_drv::get_device_state(uint32_t* state) {
  return ioctl(IOCTL_DRAVIK_GET_DEVICE_STATE, nullptr, 0, state, sizeof(*state));
}

// A failed request counts as disconnected, as does an answer of zero.
bool halvex_device_hw_drv::is_connected() {
  uint32_t value = 0;
  return ioctl(IOCTL_DRAVIK_IS_CONNECTED, nullptr, 0, &value, sizeof(value)) == 0 && value != 0;
}

uint32_t halvex_device_hw_drv::get_temperature(uint32_t* value) {
  return ioctl(IOCTL_DRAVIK_GET_TEMPERATURE, nullptr, 0, value, sizeof(*value));
}

uint32_t halvex_device_hw_drv::get_adc_level(int16_t* level) {
  return ioctl(IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, level, sizeof(*level));
}

// Without power the word is only remembered, and apply_power sends it once the FPGA is loaded.
// With power it is stored only after the driver has accepted it, so control_word keeps the last
// accepted value on failure.
uint32_t halvex_device_hw_drv::set_control_word(uint32_t word) {
  if (!powered) {
    control_word = word;
    return 0;
  }
  const uint32_t code = info.revision > control_request_revision ? IOCTL_DRAVIK_SET_CONTROL_EX
                                                                  : IOCTL_DRAVIK_SET_CONTROL;
  const uint32_t error = ioctl(code, &word, sizeof(word), nullptr, 0);
  if (!error) control_word = word;
  return error;
}

// The exchange consumes the flag, so one notification causes one power-off. While the card is not
// powered the flag is left untouched.
void halvex_device_hw_drv::check_pending_power_off() {
  // The driver switched the card off when it overheated: the library follows.
  if (powered && power_off_pending_.exchange(false)) set_power(false);
}

// Brings the driver in line with the powered flag. A refused power request only has the watcher to
// undo; a failure after it also switches the card off again.
uint32_t halvex_device_hw_drv::apply_power() {
  const bool on = powered;
  // Without the thread (its events could not be made) the card runs unwatched by the
  // library; the driver still switches it off when it overheats.
  if (on) start_notification_thread();
  uint32_t value = on ? 1 : 0;
  if (uint32_t error = ioctl(IOCTL_DRAVIK_SET_POWER, &value, sizeof(value), nullptr, 0)) {
    if (on) stop_notification_thread();
    return error;
  }
  if (!on) {
    stop_notification_thread();
    return 0;
  }
  halvex_device_hw::apply_power();
  uint32_t error = 0;
  char program[MAX_PATH];
  bool overridden = false;
  // A confirmed override replaces the embedded image even if its upload fails: the error then ends
  // the power-on instead of falling back.
  if (host_program_path(program, MAX_PATH)) overridden = try_fpga_override(program, &error);
  if (!overridden) error = load_fpga_image();
  // Sends the word remembered while the card was off; powered is already true, so it reaches the
  // driver.
  if (!error) error = set_control_word(control_word);
  if (!error) {
    Sleep(power_on_settle_ms);
    return 0;
  }
  stop_notification_thread();
  value = 0;
  // The result is dropped so that the caller gets the error that ended the power-on.
  ioctl(IOCTL_DRAVIK_SET_POWER, &value, sizeof(value), nullptr, 0);
  SwitchToThread();
  return error;
}

// Makes the stop and request events, then the thread that waits on both. Each failure closes what
// was made before it, so notifier_ is set only together with both events.
uint32_t halvex_device_hw_drv::start_notification_thread() {
  if (notifier_) stop_notification_thread();
  // A watcher that overran its stop still waits on the events; the card runs unwatched.
  if (notifier_abandoned_) return ERROR_BUSY;
  notify_stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!notify_stop_) return GetLastError();
  notify_request_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!notify_request_) {
    const uint32_t error = GetLastError();
    CloseHandle(notify_stop_);
    notify_stop_ = nullptr;
    return error;
  }
  // Cleared before the thread exists: a flag left from an earlier run would switch the card off
  // again, and clearing it later could erase the new watcher's report.
  power_off_pending_.exchange(false);
  notifier_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, notification_entry, this, 0, nullptr));
  if (!notifier_) {
    CloseHandle(notify_stop_);
    CloseHandle(notify_request_);
    notify_stop_ = notify_request_ = nullptr;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

unsigned __stdcall halvex_device_hw_drv::notification_entry(void* self) {
  static_cast<halvex_device_hw_drv*>(self)->notification_thread();
  return 0;
}

// Signals, joins, then closes, because the watcher waits on both events until it ends. The null
// checks allow a call when nothing was started.
void halvex_device_hw_drv::stop_notification_thread() {
  if (notify_stop_) SetEvent(notify_stop_);
  if (notifier_) {
    if (!join_worker_threads(&notifier_, 1, "the card's notification thread")) {
      // The overrunning thread may still use its handles, so they are forgotten rather than
      // closed, and the flag blocks any later start.
      notifier_abandoned_ = true;
      notifier_ = nullptr;
      notify_stop_ = notify_request_ = nullptr;
      return;
    }
    CloseHandle(notifier_);
    notifier_ = nullptr;
  }
  if (notify_stop_) CloseHandle(notify_stop_);
  if (notify_request_) CloseHandle(notify_request_);
  notify_stop_ = notify_request_ = nullptr;
}

bool halvex_device_hw_drv::holds_abandoned_threads() const {
  return notifier_abandoned_ || halvex_device_hw::holds_abandoned_threads();
}

// Keeps one notification request open until it completes or the stop event is set. An immediate
// success counts as a notification; any error other than pending ends the watch without raising
// the flag.
void halvex_device_hw_drv::notification_thread() {
  OVERLAPPED overlapped{};
  overlapped.hEvent = notify_request_;
  driver_transport& driver = transport();
  const uint32_t issued = driver.control(device_handle, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0,
                                         nullptr, 0, &overlapped);
  if (issued == 0) {
    power_off_pending_.exchange(true);
    return;
  }
  if (issued != ERROR_IO_PENDING) return;
  // If both events are set, the wait reports the lower index, so a stop takes precedence over a
  // notification.
  HANDLE waits[2] = {notify_stop_, notify_request_};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    // Success: the driver has switched the overheated card off.
    if (driver.wait_result(device_handle, &overlapped) == 0) power_off_pending_.exchange(true);
    return;
  }
  // The cancelled request must be waited out, since it refers to the OVERLAPPED on this stack and
  // to an event that is closed after the join.
  driver.cancel(device_handle);
  driver.wait_result(device_handle, &overlapped);
}

// ---- the PCI transport -------------------------------------------------------------------

halvex_device_hw_drv_pci::~halvex_device_hw_drv_pci() { stop_output(); }

// Switching the blanker off still sends a request, with 0x7FFF in place of the stored threshold.
uint32_t halvex_device_hw_drv_pci::apply_adc_noise_blanker() {
  if (!powered) return 0;
  const uint16_t threshold = adc_noise_blanker ? adc_noise_blanker_threshold : 0x7FFF;
  return ioctl(IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD, &threshold, sizeof(threshold), nullptr, 0);
}

// Pending and immediate success both return 0, and either way the caller collects the result
// through the block's record. Data and record must stay in place until then.
uint32_t halvex_device_hw_drv_pci::submit_transfer(uint32_t code, io_block* block, uint32_t size) {
  const uint32_t error = transport().control(device_handle, code, nullptr, 0, block->data, size,
                                             block->overlapped);
  return error == ERROR_IO_PENDING ? 0 : error;
}

uint32_t halvex_device_hw_drv_pci::complete_transfer(io_block* block) {
  return transport().wait_result(device_handle, block->overlapped);
}

uint32_t halvex_device_hw_drv_pci::get_sample_width(halvex_ddc1_hw* ddc1) { return ddc1->bits; }

uint32_t halvex_device_hw_drv_pci::submit_read(halvex_ddc1_hw* ddc1, io_block* block) {
  // The driver refuses transfers beyond its limit; a length past 32 bits would wrap.
  if (block->length > UINT32_MAX) return ERROR_INVALID_PARAMETER;
  return submit_transfer(channel_code(ddc1, IOCTL_DRAVIK_DDC_CH0_READ, IOCTL_DRAVIK_DDC_CH1_READ),
                         block, uint32_t(block->length));
}

// The transport is given only the device handle, so the channel argument does not narrow what is
// cancelled.
void halvex_device_hw_drv_pci::cancel_transfers(halvex_ddc1_hw*) { transport().cancel(device_handle); }

uint32_t halvex_device_hw_drv_pci::configure_channel(halvex_ddc1_hw* ddc1) {
  dravik::ddc_configuration record;
  fill_configuration(*ddc1, record);
  return ioctl(channel_code(ddc1, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_CONFIGURE),
               &record, sizeof(record), nullptr, 0);
}

// The stream thread calls this after configuring the channel and queuing its free blocks, so reads
// are waiting when data begins.
uint32_t halvex_device_hw_drv_pci::start_channel(halvex_ddc1_hw* ddc1) {
  return ioctl(channel_code(ddc1, IOCTL_DRAVIK_DDC_CH0_START, IOCTL_DRAVIK_DDC_CH1_START), nullptr,
               0, nullptr, 0);
}

uint32_t halvex_device_hw_drv_pci::stop_channel(halvex_ddc1_hw* ddc1) {
  return ioctl(channel_code(ddc1, IOCTL_DRAVIK_DDC_CH0_STOP, IOCTL_DRAVIK_DDC_CH1_STOP), nullptr, 0,
               nullptr, 0);
}

// Sends the tuning word that nco_word derives from the channel, not the frequency in Hz.
uint32_t halvex_device_hw_drv_pci::set_channel_frequency(halvex_ddc1_hw* ddc1) {
  const int32_t word = nco_word(*ddc1);
  return ioctl(channel_code(ddc1, IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY,
                            IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY),
               &word, sizeof(word), nullptr, 0);
}

uint32_t halvex_device_hw_drv_pci::upload_fpga_image(const void* data, uint32_t size, uint64_t) {
  // The image is the request's data buffer; the build time stays with the library.
  return ioctl(IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, const_cast<void*>(data), size);
}

// The DAC is started before the base class makes the output blocks; if that fails, the DAC is
// stopped again.
uint32_t halvex_device_hw_drv_pci::open_output() {
  const uint32_t mode = info.revision < dac_mode2_revision ? 1 : 2;
  if (uint32_t error = ioctl(IOCTL_DRAVIK_START_DAC, &mode, sizeof(mode), nullptr, 0)) return error;
  dac_started_ = true;
  const uint32_t error = dac_server::open_output();
  if (error) stop_dac();
  return error;
}

// Does nothing unless a start succeeded, so cancel_blocks and close_output can both call it and
// just one stop request goes out.
void halvex_device_hw_drv_pci::stop_dac() {
  if (!dac_started_) return;
  ioctl(IOCTL_DRAVIK_STOP_DAC, nullptr, 0, nullptr, 0);
  dac_started_ = false;
}

void halvex_device_hw_drv_pci::close_output() {
  stop_dac();
  dac_server::close_output();
}

// Writes the block's whole capacity; its length field is not used here.
uint32_t halvex_device_hw_drv_pci::submit_block(io_block* block) {
  return submit_transfer(IOCTL_DRAVIK_WRITE_DAC, block, uint32_t(block->capacity));
}

uint32_t halvex_device_hw_drv_pci::complete_block(io_block* block) {
  return transport().wait_result(device_handle, block->overlapped);
}

void halvex_device_hw_drv_pci::cancel_blocks() {
  // The writes in the card's DMA slots have no cancel routine: only the stream's stop ends
  // them, so it comes first.
  stop_dac();
  transport().cancel(device_handle);
}
