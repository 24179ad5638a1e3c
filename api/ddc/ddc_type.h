// The constant table of the two DDC1 types: the AM range (type 0) and the FM range
// (type 1). Every device_info copies its ddc_type_info from here, the DDC channels take
// their rates from it and the card's configuration record is built from it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "device/device_info.h"

struct ddc_fir_stage {
  uint32_t taps;
  uint32_t cutoff;         // Hz
  uint32_t interpolation;  // L
  uint32_t decimation;     // M; 0 = stage absent
};

struct ddc_type {
  uint32_t sample_rate;         // DDC1 samples/s
  uint32_t bandwidth;           // Hz
  uint32_t bits;                // per I or Q value
  uint16_t hardware_words[4];   // of the card's down-converter, word 0 first
  uint32_t fir_length;          // low 16 bits used
  uint32_t default_frequency;   // tuning of the card's down-converter, Hz
  uint32_t center_frequency;    // centre of the range, Hz
  int32_t fir_coefficients[240];  // sent as their low 18 bits
  uint32_t ddc2_sample_rate;
  uint32_t ddc2_bandwidth;
  uint32_t ddc2_bits;
  // DDC2 decimation plan: three boxcar stages {cascade order K, decimation M} (M < 2 =
  // absent) as bytes K0 M0 K1 M1 K2 M2 0 0, then two FIR stages.
  uint8_t boxcar_stages[8];
  ddc_fir_stage fir_stages[2];
  uint32_t max_ddc2;            // DDC2 channels per DDC1
};

// The table is 262 u32 cells per entry; the field offsets are those cells.
static_assert(sizeof(ddc_type) == 262 * 4);
static_assert(offsetof(ddc_type, hardware_words) == 3 * 4);
static_assert(offsetof(ddc_type, fir_length) == 5 * 4);
static_assert(offsetof(ddc_type, default_frequency) == 6 * 4);
static_assert(offsetof(ddc_type, center_frequency) == 7 * 4);
static_assert(offsetof(ddc_type, fir_coefficients) == 8 * 4);
static_assert(offsetof(ddc_type, ddc2_sample_rate) == 248 * 4);
static_assert(offsetof(ddc_type, boxcar_stages) == 251 * 4);
static_assert(offsetof(ddc_type, fir_stages) == 253 * 4);
static_assert(offsetof(ddc_type, max_ddc2) == 261 * 4);

extern const ddc_type ddc_types[2];

inline constexpr uint32_t ddc1_type_count = 2;

ddc_type_info make_ddc_type_info(uint32_t type);
