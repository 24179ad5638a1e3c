// Sizes, positions and roundings the panels compute: splitters, the RX button row, scroll
// steps, tuning clicks, level limits, resolution texts and averaging lengths.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// ---- receiver panel: two range panels beside each other ----
inline constexpr int kStatusRowHeight = 27;
inline constexpr int kRangeSplitterWidth = 5;
inline constexpr int kMinRangeWidth = 630;
// Left panel width for a client width and the stored ratio.
int ReceiverSplitPosition(int client_width, double ratio);
// Left panel width while the splitter is dragged to p, and the ratio it leaves.
int ReceiverDragPosition(int client_width, int p);

// ---- range panel: channel list above, displays below ----
inline constexpr int kMinChannelListSplit = 200;
inline constexpr int kMinDisplayArea = 159;
inline constexpr int kListSplitterHeight = 5;
// Distance of the splitter's top from the client top.
int RangeSplitPosition(int client_height, double ratio);
// The same while dragged to p; the ratio p / (H - 13) then lays the splitter out at p.
int RangeDragPosition(int client_height, int p);
double RangeRatioFor(int client_height, int position);
// Widths of n RX buttons between left + 4 and right - 4 with 3 pixels between them; the
// fractions are carried so that the row fills the width.
std::vector<int> RxButtonWidths(int count, int left, int right);
// One tick of the smooth scroll: the new position toward the target, and whether it
// arrived.
int64_t SmoothScrollStep(int64_t position, int64_t target, bool* arrived);
// Scroll position that shows a panel from top to bottom (list coordinates) inside a list
// of the given height, 4 pixels clear; the position itself when it shows already.
int64_t ScrollTargetFor(int top, int bottom, int list_height, int64_t position, int scroll_offset);

// ---- tuning and levels ----
// A click's frequency: with Shift to the nearest 1,000 Hz, else with Ctrl to the nearest
// 100 Hz, halves away from zero.
int64_t RoundTuneFrequency(int64_t hz, bool shift, bool ctrl);
// The dragged level-scale floor and top of a range spectrum, within their limits.
int ClampRangeLevelFloor(int db);
int ClampRangeLevelTop(int db);
// Top of a spectrum's level scale for the front end: attenuation less preamplifier gain.
int FrontEndLevelTop(int top, bool device_open, bool attenuator_on, int attenuator_db, bool preamp);
// Keeps a channel's band inside the range's span.
uint32_t ClampToRange(uint32_t center, uint32_t span, uint32_t bandwidth, uint32_t hz);
// Tuned frequency plus step times direction, 0 when it would go below 0.
uint32_t SteppedFrequency(uint32_t tuned, uint32_t step, int direction);

// ---- resolutions and averaging ----
// Resolution bandwidth of an FFT of 1024 << index points: rate / (1024 << index) x 1.73.
double ResolutionBandwidth(double rate, int index);
// Its list text; with small_decimal, values below 10 Hz get one decimal ("5.3 Hz").
std::string ResolutionText(double rate, int index, bool small_decimal);
// Duration of one FFT frame in ms, the spectrum's wait-animation period.
int WaitPeriodMs(double rate, int index);
// Spectra averaged in tenths of a second for blocks of block_ms (rounded up; at least 1).
uint32_t AveragingLength(uint32_t tenths, uint32_t block_ms);
// "%d dB " of a gain rounded half away from zero; "N/A" when it could not be read.
std::string AgcGainText(bool read, double gain_db);
