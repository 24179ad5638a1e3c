#include "panels/channel_level.h"

#include <stdio.h>

#include <cmath>

namespace {

// Tenths of a dB into a 16-bit field; out-of-range, infinite and NaN levels read as the
// lowest level the field holds.
int16_t Field(double tenths) {
  if (!(tenths >= -32768.0) || tenths > 32767.0) return INT16_MIN;
  return int16_t(int32_t(tenths));
}

}  // namespace

LPARAM PackSignalLevels(float peak_dbm, float rms_dbm) {
  const double peak = std::isfinite(peak_dbm) ? std::trunc(double(peak_dbm)) * 10.0 : -1e9;
  const double rms = std::isfinite(rms_dbm) ? double(rms_dbm) * 10.0 : -1e9;
  const uint32_t word = uint32_t(uint16_t(Field(peak))) | uint32_t(uint16_t(Field(rms))) << 16;
  return LPARAM(int32_t(word));
}

float UnpackRmsLevel(LPARAM packed) {
  const int16_t tenths = int16_t(uint16_t(uint32_t(packed) >> 16));
  return float(tenths * 0.1);
}

float LevelSmoother::Add(float level_dbm) {
  if (!seeded_) {
    value_ = level_dbm;
    seeded_ = true;
  } else {
    value_ = float(0.5 * double(level_dbm) + 0.5 * double(value_));
  }
  return value_;
}

std::string LevelText(float level_dbm) {
  const double rounded = std::round(double(level_dbm));
  char text[32];
  snprintf(text, sizeof text, "%d dBm", int(rounded));
  return text;
}
