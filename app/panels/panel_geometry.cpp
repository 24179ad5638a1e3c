/*
 * Arithmetic and texts for the panels: splitter positions, button widths, scrolling, tuning and
 * spectrum resolution. The functions keep no state between calls, so callers hold the ratios,
 * positions and carry results from one call to the next.
 */
#include "panels/panel_geometry.h"

#include <stdio.h>

#include <cmath>

#include "src/myString.h"

// A ratio stored from a pixel position gives that position back despite its rounding.
constexpr double kRatioSlack = 1e-7;

int ReceiverSplitPosition(int w, double ratio) {
  int p = int((w - kRangeSplitterWidth) * ratio + kRatioSlack);
  if (p < kMinRangeWidth) p = kMinRangeWidth;
  // Checked last: when w is too small for both minimums, the part beyond the splitter keeps its
  // width and p falls below kMinRangeWidth.
  if (w - p - kRangeSplitterWidth < kMinRangeWidth) p = w - kMinRangeWidth - kRangeSplitterWidth;
  return p;
}

int ReceiverDragPosition(int w, int p) {
  if (p < kMinRangeWidth) p = kMinRangeWidth;
  if ((w - kRangeSplitterWidth) - p < kMinRangeWidth) p = w - 640;
  return p;
}

// The splitter, the tool row and the margins take 13 pixels of the height.
int RangeSplitPosition(int h, double ratio) {
  // Undoes RangeRatioFor unless a limit applies: at h = 613, position 300 is stored as 0.5 and
  // gives 300 again.
  int p = int((h - 13) * ratio + kRatioSlack);
  if (p < kMinChannelListSplit) p = kMinChannelListSplit;
  if ((h - 13) - p < kMinDisplayArea) p = h - 13 - kMinDisplayArea;
  return p;
}

int RangeDragPosition(int h, int p) {
  if (p < kMinChannelListSplit) p = kMinChannelListSplit;
  if ((h - 13) - p < kMinDisplayArea) p = h - 13 - kMinDisplayArea;
  return p;
}

// Without usable height there is nothing to divide by, so a fixed ratio is returned.
double RangeRatioFor(int h, int position) { return h > 13 ? double(position) / (h - 13) : 0.9; }

std::vector<int> RxButtonWidths(int n, int left, int right) {
  std::vector<int> widths;
  if (n <= 0) return widths;
  const double w = double(right - 3 * n - left - 5) / n;
  double carry = w;
  for (int i = 0; i < n; ++i) {
    // The fraction cut off here passes to the next button, so the widths fill the row: 102 pixels
    // for 4 buttons give 25, 26, 25, 26. With no room left the width is 0.
    const int width = carry > 0 ? int(unsigned(carry)) : 0;
    widths.push_back(width);
    carry = carry - width + w;
  }
  return widths;
}

int64_t SmoothScrollStep(int64_t position, int64_t target, bool* arrived) {
  const int64_t d = target - position;
  // Within 2 pixels d / 3 would be 0 and the scroll would never end, so it jumps to the target.
  // From 0 to 10 it goes 3, 5, 6, 7, 8, 10.
  if (d > 2 || d < -2) {
    *arrived = false;
    return position + d / 3;
  }
  *arrived = true;
  return target;
}

int64_t ScrollTargetFor(int top, int bottom, int h, int64_t position, int scroll_offset) {
  // The top edge is tested first, so an item taller than the view shows its top.
  if (top < 4) return scroll_offset + top - 4;
  if (bottom > h - 4) return position + bottom + 4 - h;
  return position;
}

int64_t RoundTuneFrequency(int64_t f, bool shift, bool ctrl) {
  const int64_t step = shift ? 1000 : ctrl ? 100 : 0;
  if (!step) return f;
  // Halves round away from zero: with shift, 1,500 gives 2,000 and -1,500 gives -2,000.
  return (f >= 0 ? f + step / 2 : f - step / 2) / step * step;
}

int ClampRangeLevelFloor(int db) { return db > -140 ? -140 : db < -170 ? -170 : db; }
int ClampRangeLevelTop(int db) { return db > 10 ? 10 : db < -60 ? -60 : db; }

int FrontEndLevelTop(int top, bool open, bool attenuator_on, int attenuator_db, bool preamp) {
  // Attenuation raises the limit and the preamp lowers it by 10; when not open the limit is 0.
  const int g = open ? (attenuator_on ? attenuator_db : 0) - (preamp ? 10 : 0) : 0;
  return top < g ? top : g;
}

uint32_t ClampToRange(uint32_t c, uint32_t s, uint32_t b, uint32_t f) {
  const uint32_t low = c - (s >> 1) + (b >> 1), high = c + (s >> 1) - (b >> 1);
  return f <= low ? low : f >= high ? high : f;
}

uint32_t SteppedFrequency(uint32_t tuned, uint32_t step, int direction) {
  // Stops at 0, where the unsigned subtraction would wrap.
  if (direction < 0) return tuned < step ? 0 : tuned - step;
  return tuned + step;
}

double ResolutionBandwidth(double rate, int index) { return rate / double(1024 << index) * 1.73; }

std::string ResolutionText(double rate, int index, bool small_decimal) {
  const double x = ResolutionBandwidth(rate, index);
  if (small_decimal && x < 10) {
    char text[32];
    snprintf(text, sizeof text, "%.1f Hz", x);
    return text;
  }
  uint32_t n = uint32_t(x + 0.5);
  // Above 1,000 the value is rounded to hundreds: 3,460 becomes 3,500.
  if (n > 1000) n = (n + 50) / 100 * 100;
  return FormatFrequency(n).c_str();
}

int WaitPeriodMs(double rate, int index) {
  // The factor is 1 / 1.73 and cancels the one in ResolutionBandwidth, leaving the time of 1024 <<
  // index samples: 21 ms at 48,000 and index 0.
  return int(1000.0 / (ResolutionBandwidth(rate, index) * 0.5780346820809249));
}

uint32_t AveragingLength(uint32_t tenths, uint32_t block_ms) {
  if (block_ms == 0) return 1;
  // Rounds up to whole blocks: 5 tenths are 500 ms, or 24 blocks of 21 ms.
  const uint32_t n = (tenths * 100 + block_ms - 1) / block_ms;
  return n < 1 ? 1 : n;
}

std::string AgcGainText(bool read, double g) {
  // Infinity and NaN have no int value, so they must not reach the cast below.
  if (!read || !std::isfinite(g)) return "N/A";
  char text[32];
  snprintf(text, sizeof text, "%d dB ", int(g >= 0 ? g + 0.5 : g - 0.5));
  return text;
}
