// The signal level on its way from the processing thread to the channel panel's text: two
// levels packed into one message word, and the smoothing and rounding of the shown value.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>

// Message that carries the packed levels to the channel panel's window.
inline constexpr UINT kMsgChannelLevel = WM_APP + 1235;

// Bits 0..15: the peak, whole dB times 10; bits 16..31: the RMS in tenths of a dBm. Both
// are two's complement; a level beyond the fields, minus infinity or NaN is carried as the
// field's lowest value.
LPARAM PackSignalLevels(float peak_dbm, float rms_dbm);
// The RMS level of a packed word, in dBm.
float UnpackRmsLevel(LPARAM packed);

// The level text's smoothing: the first reading is taken as it comes, later ones are
// averaged half and half with the smoothed value.
class LevelSmoother {
 public:
  float Add(float level_dbm);
  float Value() const { return value_; }
  bool HasValue() const { return seeded_; }

 private:
  float value_ = 0.0f;
  bool seeded_ = false;
};

// "%d dBm" of the level rounded to the nearest whole dB (halves away from zero).
std::string LevelText(float level_dbm);
