// The description of a receiver that crosses HalvexAPI's boundary: one record per listed
// card, the open device's record, and the arrays of GetDeviceList. Clients rely on its
// exact packed layout.
#pragma once
#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

// One DDC1 type as the library's type table gives it; the same for every device.
struct ddc_type_info {
  uint32_t sample_rate;       // DDC1 samples/s
  uint32_t bandwidth;         // DDC1 bandwidth, Hz
  uint32_t bits_per_sample;   // bits per I or Q value of the DDC1 stream
  uint32_t center_frequency;  // centre of the range, Hz
  uint32_t ddc2_sample_rate;  // samples/s
  uint32_t ddc2_bandwidth;    // Hz
  uint32_t max_ddc2;          // DDC2 channels per DDC1
};
static_assert(sizeof(ddc_type_info) == 28);

struct device_info {
  char path[260];            // device-interface path; empty for the demo device
  uint8_t demo_mark;         // 0 for a card (also ends a 260-character path), 0xFF for the demo
  char serial[9];            // 8 characters and a NUL; "DEMO  " for the demo device
  uint16_t revision;
  uint16_t hardware_revision;
  uint8_t model;
  uint32_t flags;            // bit 1 DAC output; bit 2 cleared below hardware revision 0x305
  ddc_type_info type[2];     // type 0 the AM range, type 1 the FM range
};

#pragma pack(pop)

static_assert(sizeof(device_info) == 335);
static_assert(offsetof(device_info, demo_mark) == 260);
static_assert(offsetof(device_info, serial) == 261);
static_assert(offsetof(device_info, revision) == 270);
static_assert(offsetof(device_info, hardware_revision) == 272);
static_assert(offsetof(device_info, model) == 274);
static_assert(offsetof(device_info, flags) == 275);
static_assert(offsetof(device_info, type) == 279);
static_assert(offsetof(device_info, type) + sizeof(ddc_type_info) == 307);

inline constexpr uint8_t device_info_demo_mark = 0xFF;
