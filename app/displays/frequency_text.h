// Frequency labels of the display axes: "999 Hz", "12.5 kHz", "100 MHz".
#pragma once
#include <stdint.h>

inline constexpr int kFrequencyTextSize = 132;

// Writes the label into buffer (at least kFrequencyTextSize characters); its length.
int FormatFrequencyText(char* buffer, int64_t hz);
