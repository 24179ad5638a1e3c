// The device object behind an open IHalvexDevice: receiver-level settings, the device
// description, the tables of DDC channels by handle, and the operations that differ between
// a card and the demo receiver. The interface serialises every call under its main lock,
// so the device takes no lock for its settings.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "device/device_info.h"
#include "device/library.h"

class halvex_device_interface;
class halvex_ddc;
class halvex_ddc1;
class halvex_ddc2;
class dac_server;

// One handle space for both kinds: 2 DDC1 + 8 DDC2 of type 0 + 16 DDC2 of type 1.
inline constexpr uint32_t ddc_handle_count = 26;

class halvex_device {
 public:
  explicit halvex_device(halvex_device_interface* owner);
  virtual ~halvex_device();
  halvex_device(const halvex_device&) = delete;
  halvex_device& operator=(const halvex_device&) = delete;

  virtual void get_spectrum_compensation(uint32_t frequency, uint32_t bandwidth, float* values,
                                         uint32_t count) = 0;
  virtual void on_created() {}
  virtual uint32_t get_device_state(uint32_t* state) = 0;
  virtual void check_pending_power_off() {}
  virtual float get_level_correction(int32_t frequency) = 0;
  virtual bool is_connected() = 0;
  // Switches off, destroys the DDC1 channels (with their DDC2 channels) and the device.
  virtual void close();
  virtual uint32_t load_info() { return 0; }
  virtual dac_server* get_dac_server() { return nullptr; }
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
  // On a DDC1 stream thread: one block to the client, under the callback lock.
  void notify_ddc1_stream(halvex_ddc1* ddc1, const void* buffer, uint32_t bits);
  void init_device_info();
  // Lowest handle whose slot is empty; ddc_handle_count when none is.
  uint32_t lowest_free_handle() const;

  thread_marker* const marker;
  halvex_ddc1* ddc1_by_type[2] = {};
  halvex_ddc* ddc_by_handle[ddc_handle_count] = {};
  halvex_ddc1* ddc1_by_handle[ddc_handle_count] = {};
  halvex_ddc2* ddc2_by_handle[ddc_handle_count] = {};
  device_info info;
  halvex_device_interface* const owner;
  bool powered = false;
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
  explicit halvex_device_demo(halvex_device_interface* owner);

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
