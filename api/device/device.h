// The device room (api/device/): what every device is. Its foundation, which every other
// room uses: the library's load routine and thread launcher, transfer blocks and queues, the
// platform seams, the client link and the public headers. Above the DDC channels: the device
// classes with the demo device, and the enumerator. Above the card: the device interface
// objects with their DDC2 slots, CreateInstance and the plain exports.
//
// The device object behind an open IHalvexDevice: receiver-level settings, the device
// description, the tables of DDC channels by handle, and the operations that differ between
// a card and the demo receiver. The interface serialises every call under its main lock,
// so the device takes no lock for its settings.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "ddc/ddc.h"
#include "device/client_link.h"
#include "device/device_info.h"
#include "device/library.h"

// The channels' view of it (their tables, power, level correction, audio output) is the
// ddc_host it derives from.
class halvex_device : public ddc_host {
 public:
  explicit halvex_device(client_link* owner);
  virtual ~halvex_device();
  halvex_device(const halvex_device&) = delete;
  halvex_device& operator=(const halvex_device&) = delete;

  virtual void get_spectrum_compensation(uint32_t frequency, uint32_t bandwidth, float* values,
                                         uint32_t count) = 0;
  virtual void on_created() {}
  virtual uint32_t get_device_state(uint32_t* state) = 0;
  virtual void check_pending_power_off() {}
  virtual bool is_connected() = 0;
  // Switches off, destroys the DDC1 channels (with their DDC2 channels) and the device.
  // Switches off, deletes the channels and the device; false when threads that overran
  // their stop keep it (and what they reach) alive to the process's end.
  virtual bool close();
  // True once a thread of this device was left running by a stop.
  virtual bool holds_abandoned_threads() const { return keeps_abandoned_threads; }
  virtual uint32_t load_info() { return 0; }
  // The setting operations make the hardware follow the value already stored here.
  virtual uint32_t apply_power() = 0;
  virtual uint32_t apply_external_reference() = 0;
  virtual uint32_t apply_built_in_test() = 0;
  virtual uint32_t apply_attenuator() = 0;
  virtual uint32_t apply_preamplifier() = 0;
  virtual uint32_t apply_adc_noise_blanker() = 0;
  virtual uint32_t apply_control_value() = 0;
  virtual uint32_t get_temperature(uint32_t* value) = 0;
  virtual uint32_t get_adc_level(int16_t* level) = 0;
  virtual halvex_ddc1* create_ddc1_object(uint32_t handle, uint32_t type) = 0;
  virtual void after_power_change() {}
  virtual void before_power_change(bool on) {}

  uint32_t set_power(bool on);
  // The interface has refused a null handle pointer and a type above 1.
  uint32_t create_ddc1(uint32_t type, uint32_t* handle);
  void init_device_info();

  device_info info;
  bool external_reference = false;
  bool built_in_test = false;
  uint32_t attenuator = 0;
  bool preamplifier = false;
  uint32_t control_value = 0;
  bool adc_noise_blanker = false;
  uint16_t adc_noise_blanker_threshold = 0x4000;
};

// The simulated receiver: every setting succeeds without effect; its DDC1 channels generate
// their streams in software.
class halvex_device_demo final : public halvex_device {
 public:
  explicit halvex_device_demo(client_link* owner);

  void get_spectrum_compensation(uint32_t frequency, uint32_t bandwidth, float* values,
                                 uint32_t count) override;
  uint32_t get_device_state(uint32_t* state) override;
  float get_level_correction(int32_t frequency) override;
  bool is_connected() override { return true; }
  uint32_t apply_power() override { return 0; }
  uint32_t apply_external_reference() override { return 0; }
  uint32_t apply_built_in_test() override { return 0; }
  uint32_t apply_attenuator() override { return 0; }
  uint32_t apply_preamplifier() override { return 0; }
  uint32_t apply_adc_noise_blanker() override { return 0; }
  uint32_t apply_control_value() override { return 0; }
  uint32_t get_temperature(uint32_t* value) override;
  uint32_t get_adc_level(int16_t* level) override;
  halvex_ddc1* create_ddc1_object(uint32_t handle, uint32_t type) override;
};

inline constexpr char demo_serial[] = "DEMO  ";
inline constexpr int16_t demo_adc_level = 1000;
