// Opening a card through its driver interface, and the card classes behind the driver's
// I/O control requests: the driver-backed card (information, power with the FPGA upload,
// status queries, the control word, the overheat notification) and the PCI transport of
// the card's streams, DAC and configuration upload.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <thread>

#include "card/card_device.h"

class halvex_device;

// Opens the interface path for overlapped I/O, checks the driver's interface version
// (warning box and 2 on a mismatch) and device kind (1200 for another kind), and makes the
// card object. Null with *error set on failure; the handle is then closed.
halvex_device* open_pci_device(client_link* owner, const char* path, uint32_t* error);

class halvex_device_hw_drv : public halvex_device_hw {
 public:
  // Takes over the opened handle.
  halvex_device_hw_drv(client_link* owner, const char* path, HANDLE device);
  ~halvex_device_hw_drv() override;

  // A synchronous request: 0 or the request's system error code. Safe on several threads
  // at once (the first takes the cached event, the others a temporary one).
  uint32_t ioctl(uint32_t code, const void* input, uint32_t input_size, void* output,
                 uint32_t output_size);

  uint32_t get_device_state(uint32_t* state) override;
  void check_pending_power_off() override;
  bool is_connected() override;
  // Fetches the EEPROM image from the driver, then the card-side description.
  uint32_t load_info() override;
  uint32_t apply_power() override;
  uint32_t get_temperature(uint32_t* value) override;
  uint32_t get_adc_level(int16_t* level) override;
  uint32_t set_control_word(uint32_t word) override;

  uint32_t start_notification_thread();
  void stop_notification_thread();
  bool notification_running() const { return notifier_ != nullptr; }
  bool holds_abandoned_threads() const override;

  const HANDLE device_handle;

 private:
  void notification_thread();
  static unsigned __stdcall notification_entry(void* self);

  HANDLE cached_event_ = nullptr;
  volatile LONG cached_busy_ = 0;
  HANDLE notify_stop_ = nullptr;
  HANDLE notify_request_ = nullptr;
  HANDLE notifier_ = nullptr;
  bool notifier_abandoned_ = false;  // it overran its stop: its events stay open for it
  std::atomic<bool> power_off_pending_{false};
};

class halvex_device_hw_drv_pci : public halvex_device_hw_drv {
 public:
  using halvex_device_hw_drv::halvex_device_hw_drv;
  // Stops the DAC output while the transport it writes through still exists.
  ~halvex_device_hw_drv_pci() override;

  uint32_t apply_adc_noise_blanker() override;
  uint32_t complete_transfer(io_block* block) override;
  uint32_t get_sample_width(halvex_ddc1_hw* ddc1) override;
  uint32_t submit_read(halvex_ddc1_hw* ddc1, io_block* block) override;
  void cancel_transfers(halvex_ddc1_hw* ddc1) override;
  uint32_t configure_channel(halvex_ddc1_hw* ddc1) override;
  uint32_t start_channel(halvex_ddc1_hw* ddc1) override;
  uint32_t stop_channel(halvex_ddc1_hw* ddc1) override;
  uint32_t get_fpga_resource_id() override { return fpga_resource_id; }
  uint32_t upload_fpga_image(const void* data, uint32_t size, uint64_t build_time) override;
  uint32_t set_channel_frequency(halvex_ddc1_hw* ddc1) override;

  bool is_available() override { return (info.flags & card_flag_dac) != 0; }
  uint32_t open_output() override;
  void close_output() override;
  uint32_t submit_block(io_block* block) override;
  uint32_t complete_block(io_block* block) override;
  void cancel_blocks() override;

  static constexpr uint32_t fpga_resource_id = 35;

 private:
  // An asynchronous request on the block's transfer record: 0 when under way or done.
  uint32_t submit_transfer(uint32_t code, io_block* block, uint32_t size);
  // Stops the DAC output stream once after each start (by the output thread as it ends, or
  // by close_output when no thread ran).
  void stop_dac();

  bool dac_started_ = false;
};
