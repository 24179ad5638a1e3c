/*
 * Writes a frequency in the largest unit that leaves at least one whole digit, without trailing
 * zeros.
 */
#include "frequency_text.h"

#include <stdio.h>
#include <string.h>

int FormatFrequencyText(char* buffer, int64_t hz) {
  // The magnitude as unsigned: INT64_MIN has no positive counterpart.
  const uint64_t magnitude = hz < 0 ? 0 - uint64_t(hz) : uint64_t(hz);
  // Returns early, so whole hertz such as 500 keep their zeros.
  if (magnitude < 1000) return snprintf(buffer, kFrequencyTextSize, "%lld Hz", (long long)hz);
  const char* unit;
  int n;
  if (magnitude < 1000000ull) {
    n = snprintf(buffer, kFrequencyTextSize, "%.3f", double(hz) / 1e3);
    unit = " kHz";
  } else if (magnitude < 1000000000ull) {
    n = snprintf(buffer, kFrequencyTextSize, "%.6f", double(hz) / 1e6);
    unit = " MHz";
  } else {
    n = snprintf(buffer, kFrequencyTextSize, "%.9f", double(hz) / 1e9);
    unit = " GHz";
  }
  if (n < 0) n = 0;
  if (n >= kFrequencyTextSize) n = kFrequencyTextSize - 1;
  // Only decimals are trimmed: 7100000 gives "7.100000", then "7.1 MHz", and 1000 loses its point
  // too, giving "1 kHz".
  if (memchr(buffer, '.', size_t(n))) {
    while (n > 0 && buffer[n - 1] == '0') --n;
    if (n > 0 && buffer[n - 1] == '.') --n;
  }
  buffer[n] = 0;
  const int room = kFrequencyTextSize - 1 - n;
  const int u = int(strlen(unit));
  // The unit is added whole or not at all.
  if (u <= room) {
    memcpy(buffer + n, unit, size_t(u) + 1);
    n += u;
  }
  return n;
}
