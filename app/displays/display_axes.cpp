/*
 * Works out where the level and frequency grid lines fall, and draws labels and lines with GDI.
 * The two walks draw nothing themselves: the caller supplies the mapping to pixels and receives
 * each line through visit.
 */
#include "displays/display_axes.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

void WalkLevelLines(int32_t top, int32_t step, int plot_top, int bottom,
                    const std::function<int(int32_t)>& y_of,
                    const std::function<void(int32_t, int)>& visit) {
  if (step <= 0) return;
  // With top -25 and step 10, (-25 - 10 + 1) / 10 gives -3, so the first line is -30; a top of -20
  // gives -20 itself. The loop ends only if y_of grows as the level falls.
  if (top < 0) {
    // Division truncating toward zero, as the scale has always counted its first line.
    int32_t level = step * ((top - step + 1) / step);
    for (int y = y_of(level); y <= bottom; y = y_of(level)) {
      visit(level, y);
      level -= step;
    }
    return;
  }
  for (int32_t level = 0;; level -= step) {
    const int y = y_of(level);
    if (y > bottom) break;
    visit(level, y);
  }
  // Starts at step, since the downward loop has already handled level 0.
  for (int32_t level = step;; level += step) {
    const int y = y_of(level);
    if (y < plot_top) break;
    visit(level, y);
  }
}

int64_t FloorToMultiple(int64_t value, int64_t step) {
  if (step <= 0) return value;
  int64_t q = value / step;
  // Division truncates toward zero, so negative values need one step down: -7 with step 5 gives q
  // = -1, then -2, hence -10.
  if (q * step > value) --q;
  return q * step;
}

void WalkFrequencyLines(int64_t first, int64_t step, int left, int right,
                        const std::function<double(int64_t)>& x_of,
                        const std::function<void(int64_t, int)>& visit) {
  if (step <= 0) return;
  for (int64_t f = first;; f += step) {
    const double x = x_of(f);
    if (!(x + 0.5 <= double(right) + 1)) break;  // rounded x beyond right, or not a number
    const int xi = int(floor(x + 0.5));
    // Catches the exact half: with right = 100, x = 100.5 passes the test above but rounds to 101.
    if (xi > right) break;
    // Lines left of the plot are skipped, not the end of the walk.
    if (xi >= left) visit(f, xi);
  }
}

void DrawCentredLabel(HDC dc, const char* text, int x, int y, int min_left, int max_right) {
  SIZE s = {0, 0};
  const int n = int(strlen(text));
  GetTextExtentPoint32A(dc, text, n, &s);
  int left = x - s.cx / 2;
  if (left + s.cx > max_right) left = max_right - s.cx;
  // The left limit is applied last, so it wins when the label is wider than the space.
  if (left < min_left) left = min_left;
  TextOutA(dc, left, y, text, n);
}

void DrawLevelLabel(HDC dc, int32_t level, const char* suffix, int right, int y) {
  char text[32];
  snprintf(text, sizeof text, "%d%s", int(level), suffix ? suffix : "");
  RECT r = {0, y - 20, right, y + 20};
  DrawTextA(dc, text, -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void DrawLine(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}
