/*
 * Checks that FormatFrequencyText chooses Hz, kHz, MHz or GHz by the size of the value without its
 * sign, drops trailing zeros and returns the length of the text.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "displays/frequency_text.h"

TEST(FrequencyText, UnitsDigitsAndSigns) {
  struct Case {
    int64_t hz;
    const char* text;
  } cases[] = {
      {0, "0 Hz"},
      {999, "999 Hz"},
      {-999, "-999 Hz"},
      {1000, "1 kHz"},
      {12500, "12.5 kHz"},
      {-12500, "-12.5 kHz"},
      {940000, "940 kHz"},
      {999999, "999.999 kHz"},
      {1000000, "1 MHz"},
      {97750000, "97.75 MHz"},
      {100000000, "100 MHz"},
      {87375000, "87.375 MHz"},
      {-20750000, "-20.75 MHz"},
      {999999999, "999.999999 MHz"},
      {1234567890, "1.23456789 GHz"},
      {10000000000, "10 GHz"},
  };
  for (const Case& c : cases) {
    char buffer[kFrequencyTextSize];
    const int n = FormatFrequencyText(buffer, c.hz);
    EXPECT_STREQ(buffer, c.text) << c.hz;
    EXPECT_EQ(n, int(strlen(c.text))) << c.hz;
  }
}

TEST(FrequencyText, ExtremesStayInsideTheBuffer) {
  for (int64_t hz : {INT64_MIN, INT64_MAX}) {
    char buffer[kFrequencyTextSize + 8];
    // The eight bytes behind the permitted size are a guard: a text too long would overwrite the
    // first of them, which must still be 'x'.
    memset(buffer, 'x', sizeof buffer);
    const int n = FormatFrequencyText(buffer, hz);
    EXPECT_LT(n, kFrequencyTextSize);
    EXPECT_EQ(buffer[n], 0);
    EXPECT_EQ(buffer[kFrequencyTextSize], 'x');
    EXPECT_NE(strstr(buffer, " GHz"), nullptr) << buffer;
  }
}
