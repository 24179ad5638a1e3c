// Grid walks shared by the screen, the saved images and the printout: the level lines from
// the top of the scale and the frequency lines at multiples of a step.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <functional>

// Level lines of a scale whose top is `top` dB: for a top below 0, every multiple of the
// step from the highest at or below the top downwards; otherwise 0, -step, ... downwards and
// then step, 2 step, ... upwards. y_of gives the pixel of a level; the walk downwards ends
// below `bottom`, the one upwards above `plot_top`. visit(level, y, upwards).
void WalkLevelLines(int32_t top, int32_t step, int plot_top, int bottom,
                    const std::function<int(int32_t level)>& y_of,
                    const std::function<void(int32_t level, int y)>& visit);

// The highest multiple of step at or below value (steps are positive).
int64_t FloorToMultiple(int64_t value, int64_t step);

// Frequency lines: from `first` every `step` Hz, x = x_of(frequency), while the rounded x is
// at most `right`; visit(frequency, x) for every x at or right of `left`.
void WalkFrequencyLines(int64_t first, int64_t step, int left, int right,
                        const std::function<double(int64_t frequency)>& x_of,
                        const std::function<void(int64_t frequency, int x)>& visit);

// Draws a label centred on x at y, kept between min_left and max_right (the right end).
void DrawCentredLabel(HDC dc, const char* text, int x, int y, int min_left, int max_right);
// Right-aligned text vertically centred on y, ending at right.
void DrawLevelLabel(HDC dc, int32_t level, const char* suffix, int right, int y);
// A vertical or horizontal pen line.
void DrawLine(HDC dc, int x0, int y0, int x1, int y1);
