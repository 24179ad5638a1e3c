/*
 * Holds the device logic shared by all receivers, namely power switching, closing and the creation
 * of DDC1 channels, plus the demo receiver that answers with fixed values. The base class drives
 * the sequence and leaves channel construction to create_ddc1_object. Closing goes through
 * set_power, so streams stop before their channels are retired.
 */
#include "device/device.h"

#include <string.h>

#include <cmath>
#include <new>

#include "ddc/ddc.h"
#include "ddc/ddc_type.h"

halvex_device::halvex_device(client_link* owner) : ddc_host(owner) { init_device_info(); }

halvex_device::~halvex_device() = default;

void halvex_device::init_device_info() {
  memset(&info, 0, sizeof(info));
  for (uint32_t type = 0; type < ddc1_type_count; ++type) info.type[type] = make_ddc_type_info(type);
}

// Setting the current state again is a no-op returning 0. Any error leaves the device in the off
// state or the state it had before.
uint32_t halvex_device::set_power(bool on) {
  if (on == powered) return 0;
  if (!on) {
    for (halvex_ddc1* ddc1 : ddc1_by_type)
      if (ddc1) ddc1->stop();
  }
  before_power_change(on);
  // Set before apply_power, which takes no argument; a failure restores the old value.
  powered = on;
  if (uint32_t error = apply_power()) {
    powered = !on;
    return error;
  }
  if (powered) {
    // If this fails, power is taken down again and the blanker's error is returned, not that of
    // the second apply_power.
    if (uint32_t error = apply_adc_noise_blanker()) {
      powered = false;
      apply_power();
      return error;
    }
  }
  after_power_change();
  return 0;
}

// True means the object has deleted itself and must not be touched again; false means it stays
// allocated because threads may still use it.
bool halvex_device::close() {
  set_power(false);
  for (uint32_t type = 0; type < ddc1_type_count; ++type) {
    retire_ddc(ddc1_by_type[type]);  // clears its own entries, and those of its DDC2 channels
    ddc1_by_type[type] = nullptr;
  }
  if (holds_abandoned_threads()) {
    OutputDebugStringA("HalvexAPI: the device is kept for threads that did not stop\r\n");
    return false;
  }
  delete this;
  return true;
}

// One DDC1 per type: a second request gets ERROR_NOT_SUPPORTED. The tables and *handle are written
// only once the object exists, so a failure needs no undoing.
uint32_t halvex_device::create_ddc1(uint32_t type, uint32_t* handle) {
  if (type >= ddc1_type_count) return ERROR_INVALID_PARAMETER;
  if (ddc1_by_type[type]) return ERROR_NOT_SUPPORTED;
  uint32_t h = lowest_free_handle();
  if (h >= ddc_handle_count) return ERROR_OUTOFMEMORY;
  halvex_ddc1* ddc1 = create_ddc1_object(h, type);
  if (!ddc1) return ERROR_OUTOFMEMORY;
  ddc1_by_type[type] = ddc1;
  ddc1_by_handle[h] = ddc1;
  ddc_by_handle[h] = ddc1;
  *handle = h;
  return 0;
}


halvex_device_demo::halvex_device_demo(client_link* owner) : halvex_device(owner) {
  info.demo_mark = device_info_demo_mark;
  memcpy(info.serial, demo_serial, sizeof(demo_serial));
}

void halvex_device_demo::get_spectrum_compensation(uint32_t, uint32_t, float* values,
                                                   uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) values[i] = 0.0f;
}

uint32_t halvex_device_demo::get_device_state(uint32_t* state) {
  *state = 0;
  return 0;
}

// About -3.01, a halving of power in decibels, at every frequency.
float halvex_device_demo::get_level_correction(int32_t) {
  return static_cast<float>(-10.0 * std::log10(2.0));
}

uint32_t halvex_device_demo::get_temperature(uint32_t* value) {
  *value = 0;
  return 0;
}

uint32_t halvex_device_demo::get_adc_level(int16_t* level) {
  *level = demo_adc_level;
  return 0;
}

halvex_ddc1* halvex_device_demo::create_ddc1_object(uint32_t handle, uint32_t type) {
  auto* ddc1 = new (std::nothrow) halvex_ddc1_demo(this, handle, type);
  // A channel whose free queue is not valid is dropped here, and create_ddc1 reports the null as
  // ERROR_OUTOFMEMORY.
  if (ddc1 && !ddc1->valid()) {
    delete ddc1;
    ddc1 = nullptr;
  }
  return ddc1;
}
