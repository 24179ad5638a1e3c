/*
 * Prints the activity view in two stages. CreatePrintContent copies the visible frequency window,
 * its traces, occupied channels, threshold and exclusion bands out of the live view while holding
 * the locks. Render then draws from that copy alone, so printing takes none of the view's locks
 * and a changing spectrum cannot alter the page. Render works in printer dots: sizes given in
 * millimetres are converted with the resolution of their axis, and the layers go down as bands,
 * grid and labels, threshold, traces, channel bars. A stopped job is noticed between traces, after
 * each full batch of points and between bars.
 */
#include "displays/activity_printout.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "displays/activity_spectrum.h"
#include "displays/frequency_text.h"
#include "receiver/activity_exclusions.h"

namespace {

// Rounds to the nearest dot: 3 mm at 600 dpi is 70.87, which gives 71. Thin lines can round to 0,
// so callers that need a visible width apply their own minimum of 1.
int mm_dots(int dpi, double mm) { return int(floor(dpi * mm / 25.4 + 0.5)); }

SIZE text_size(HDC dc, const char* text) {
  SIZE s = {0, 0};
  GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
  return s;
}

// NaN and infinite levels would make the later conversion to int undefined, so NaN becomes a very
// low level and the rest is limited.
double sane(float v) { return isnan(v) ? -10000.0 : std::clamp(double(v), -10000.0, 10000.0); }

}  // namespace

CtbActivityPrintContent::~CtbActivityPrintContent() = default;

// Counts trace values; bars and bands add nothing to the total.
int CtbActivityPrintContent::GetPointCount() {
  int n = 0;
  for (const Trace& t : traces) n += t.count;
  return n;
}

void CtbActivityPrintContent::Render(TPrinter* job, HDC dc, int X, int Y, int left, int top, int right,
                                     int bottom) {
  HFONT font = CreateFontA(-std::max(2, mm_dots(Y, 3)), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
  HGDIOBJ old_font = SelectObject(dc, font);
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const SIZE tws = text_size(dc, "-180 dBm");
  const int th = tws.cy;
  // The left margin holds the text width measured above plus a 2 mm gap, and one text height stays
  // free above the plot for the upper half of the top label.
  const int L = left + mm_dots(X, 2) + tws.cx, Rt = right, T = top + th;
  const int G = std::min(bottom - top, right - left) / 2;
  const int B = T + G;
  // The level range spans G - 1 dots; the max keeps an empty range from dividing by zero.
  const double dots_per_db = double(G - 1) / std::max(1, level_top - level_floor);
  // Level step: labels at least one and a half text heights apart.
  int step = 1;
  const double spacing = 1.5 * th;
  // Tries 1, 2 and 5 dB, then multiples of 10. With 5 dots per dB and a spacing of 120 dots, 5 dB
  // gives 25 and 20 dB gives 100, so the step becomes 30 dB with 150 dots.
  if (spacing > step * dots_per_db) {
    const int ladder[] = {2, 5};
    step = 0;
    for (int v : ladder)
      if (!step && v * dots_per_db >= spacing) step = v;
    if (!step)
      for (step = 10; step * dots_per_db < spacing; step += 10) {
      }
  }
  // Maps from to L and to to Rt - 1, the last dot inside the plot.
  const double hz_per_dot = to > from ? double(to - from) / std::max(1, Rt - L - 1) : 1.0;
  const double w_hz = text_size(dc, "+9999.999999 MHz").cx * hz_per_dot;
  double decade = 1;
  // Rounds the width of a long label, in Hz, up to 2, 5 or 10 times a power of ten so that
  // neighbouring labels do not collide. A width of 34000 Hz gives decade 10000 and r 3.4, hence a
  // step of 50000 Hz.
  if (w_hz >= 1) decade = pow(10.0, floor(log10(w_hz)));
  const double r = w_hz / decade;
  const uint64_t fstep = std::max<uint64_t>(1, uint64_t(decade * (r > 5 ? 10 : r > 2 ? 5 : 2)));
  auto x_of = [&](double f) { return int(floor((f - double(from)) / hz_per_dot + L + 0.5)); };
  auto y_of = [&](double v) { return int(floor(B - (v - level_floor) * dots_per_db + 0.5)); };

  // Exclusion bands.
  if (!bands.empty()) {
    const COLORREF c = job->GetColor(kPrintExclusion);
    HBRUSH brush = CreateSolidBrush(c);
    HPEN pen = CreatePen(PS_SOLID, 1, c);
    HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, pen);
    for (const Band& b : bands) {
      // The extra dot makes up for FillRect leaving out the right edge, so a band narrower than a
      // dot still shows.
      const int x1 = x_of(double(b.from)), x2 = x_of(double(b.to)) + 1;
      if (x1 >= Rt || x2 < L) continue;
      RECT area = {std::clamp(x1, L, Rt), T, std::clamp(x2, L, Rt), B};
      FillRect(dc, &area, brush);
    }
    SelectObject(dc, ob), SelectObject(dc, op);
    DeleteObject(brush), DeleteObject(pen);
  }

  // Axes and grid in the graph colour.
  const COLORREF graph = job->GetColor(kPrintGraph);
  ::SetTextColor(dc, graph);
  HPEN axis = CreatePen(PS_SOLID, std::max(1, mm_dots(X, 0.5)), graph);
  LOGBRUSH lb = {BS_SOLID, graph, 0};
  const DWORD dash[2] = {DWORD(std::max(1, mm_dots(X, 1))), DWORD(std::max(1, mm_dots(X, 1)))};
  HPEN grid = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, DWORD(std::max(1, mm_dots(X, 0.1))), &lb, 2, dash);
  HGDIOBJ old_pen = SelectObject(dc, axis);
  MoveToEx(dc, L, T, nullptr);
  LineTo(dc, L, B);
  LineTo(dc, Rt, B);
  SelectObject(dc, grid);
  auto level_line = [&](int y) {
    MoveToEx(dc, L - mm_dots(X, 1), y, nullptr);
    LineTo(dc, Rt, y);
  };
  auto level_label = [&](int32_t v, int y) {
    char text[32];
    snprintf(text, sizeof text, "%d dBm", int(v));
    RECT box = {left, y - th, L - mm_dots(X, 2), y + th};
    DrawTextA(dc, text, -1, &box, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  };
  auto level_y = [&](int32_t v) { return int(floor(T + (level_top - v) * dots_per_db + 0.5)); };
  if (level_top < 0) {
    // Integer division truncates towards zero, so the offset is needed to round a negative top
    // down to a multiple of step: -15 with step 10 gives -24 / 10 = -2, hence -20. The unlabelled
    // line at T closes the plot when the top is no multiple.
    int32_t v = step * ((level_top - step + 1) / step);
    if (v != level_top) level_line(T);
    for (; level_y(v) <= B; v -= step) {
      level_line(level_y(v));
      level_label(v, level_y(v));
    }
  } else {
    level_line(T);
    for (int32_t v = 0; level_y(v) <= B; v -= step) {
      level_line(level_y(v));
      level_label(v, level_y(v));
    }
    int32_t last = 0;
    for (int32_t v = step; level_y(v) >= T; v += step) {
      level_line(level_y(v));
      level_label(v, level_y(v));
      last = v;
    }
    if (level_top != 0 && last != level_top) level_line(T);
  }
  // Starts at the multiple of fstep at or below from, so the labels are round numbers; a first
  // line left of the plot is skipped in the loop.
  uint64_t f = from / fstep * fstep;
  uint64_t last_f = f;
  for (; x_of(double(f)) <= Rt; f += fstep) {
    const int x = x_of(double(f));
    last_f = f;
    if (x < L) continue;
    MoveToEx(dc, x, B + mm_dots(Y, 1), nullptr);
    LineTo(dc, x, T);
    char label[kFrequencyTextSize];
    FormatFrequencyText(label, int64_t(f));
    const SIZE s = text_size(dc, label);
    int lx = x - s.cx / 2;
    // Labels at the edges are pushed inwards; the left limit is applied last and wins if both
    // cannot be met.
    if (lx + s.cx > Rt - 1) lx = Rt - 1 - s.cx;
    if (lx < L) lx = L;
    TextOutA(dc, lx, B + mm_dots(Y, 2), label, int(strlen(label)));
  }
  if (last_f != to) {
    MoveToEx(dc, Rt - 1, B, nullptr);
    LineTo(dc, Rt - 1, T);
  }
  SelectObject(dc, old_pen);
  DeleteObject(axis);
  DeleteObject(grid);

  const int saved = SaveDC(dc);
  // Traces and bars may run past the level range or the window edges; the clip cuts them off until
  // RestoreDC removes it.
  IntersectClipRect(dc, L, T, Rt, B);
  if (threshold_shown) {
    LOGBRUSH tb = {BS_SOLID, job->GetColor(kPrintThreshold), 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, DWORD(std::max(1, mm_dots(X, 0.5))), &tb, 0, nullptr);
    HGDIOBJ o = SelectObject(dc, pen);
    MoveToEx(dc, L, y_of(threshold), nullptr);
    LineTo(dc, Rt, y_of(threshold));
    SelectObject(dc, o);
    DeleteObject(pen);
  }
  for (const Trace& t : traces) {
    if (job->IsStopped()) break;
    HPEN pen = CreatePen(PS_SOLID, std::max(1, mm_dots(X, 0.15)), job->GetColor(t.colour_item));
    HGDIOBJ o = SelectObject(dc, pen);
    POINT batch[64];
    int n = 0;
    bool started = false;
    double x = (t.first_frequency - double(from)) / hz_per_dot + L;
    const double dx = t.step / hz_per_dot;
    for (int32_t i = 0; i < t.count && x <= Rt; ++i, x += dx) {
      // Points go out in batches of 64. PolylineTo continues from the current position and moves
      // it, so batches join without a gap; just the first one needs MoveToEx and then sends 63
      // points.
      batch[n++] = {int(x), y_of(sane(t.values[size_t(i)]))};
      if (n == 64) {
        if (started) {
          PolylineTo(dc, batch, DWORD(n));
        } else {
          MoveToEx(dc, batch[0].x, batch[0].y, nullptr);
          PolylineTo(dc, batch + 1, DWORD(n - 1));
          started = true;
        }
        n = 0;
        if (job->IsStopped()) break;
      }
    }
    if (n > 0) {
      if (started) {
        PolylineTo(dc, batch, DWORD(n));
      } else {
        MoveToEx(dc, batch[0].x, batch[0].y, nullptr);
        if (n > 1) PolylineTo(dc, batch + 1, DWORD(n - 1));
      }
    }
    SelectObject(dc, o);
    DeleteObject(pen);
  }
  if (!channels.empty() && !job->IsStopped()) {
    int b = std::max(1, mm_dots(X, 0.1));
    if (b % 2 == 0) ++b;
    const int p = int(floor(channel_step / hz_per_dot + 0.5));
    // Widens the bars to fill their spacing while leaving gaps, with an odd width so they centre
    // on the channel. For b = 3 and p = 20, q is 14, then 13, and the bars become 13 dots wide
    // unless 3 mm is less.
    int q = p - 2 * b;
    if (p % 2 == 0) --q;
    if (q >= b) b = std::min(mm_dots(X, 3), q);
    LOGBRUSH cb = {BS_SOLID, job->GetColor(kPrintChannelLevel), 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, DWORD(b), &cb, 0, nullptr);
    HGDIOBJ o = SelectObject(dc, pen);
    for (const Channel& c : channels) {
      if (job->IsStopped()) break;
      const int x = x_of(c.index * channel_step + double(first_channel_frequency));
      // Breaking here relies on channels being in ascending index order, as CreatePrintContent
      // stores them.
      if (x >= Rt) break;
      if (x < L) continue;
      MoveToEx(dc, x, y_of(c.level), nullptr);
      LineTo(dc, x, B);
    }
    SelectObject(dc, o);
    DeleteObject(pen);
  }
  RestoreDC(dc, saved);
  SetBkMode(dc, old_mode);
  SelectObject(dc, old_font);
  DeleteObject(font);
}

// Returns a new object that the caller takes over. The trace lock is held throughout, with the
// channel and exclusion locks taken inside it one after the other.
CtbActivityPrintContent* CtbActivitySpectrum::CreatePrintContent() {
  auto* content = new CtbActivityPrintContent;
  const double low = LowEdge();
  const double left_offset = scroll_offset * hz_per_pixel;
  const double right_offset = (plot_width - 1) * hz_per_pixel + left_offset;
  content->from = uint64_t(std::max(0.0, low + left_offset));
  content->to = uint64_t(std::max(0.0, low + right_offset));
  content->level_floor = level_floor;
  content->level_top = level_top;
  content->channel_step = channel_step;
  content->first_channel_frequency = first_channel_frequency;
  content->AddColorId(kPrintGraph);
  LockTraces();
  for (CtbSpectrumTrace* t : traces) {
    if (!t->visible || !t->has_data || t->count <= 0) continue;
    const double per_value = double(sample_rate) / t->count;
    // Rounds outwards so the line reaches both window edges. At 2000 Hz per value and span_offset
    // 0, offsets of 5000 and 9000 Hz select values 2 to 5.
    const int64_t first = std::max<int64_t>(0, int64_t(floor((span_offset + left_offset) / per_value)));
    const int64_t last = std::min<int64_t>(t->count - 1, int64_t(ceil((span_offset + right_offset) / per_value)));
    if (last < first) continue;
    CtbActivityPrintContent::Trace copy;
    copy.values.assign(t->values + first, t->values + last + 1);
    copy.count = int32_t(last - first + 1);
    copy.first_frequency = low - span_offset + double(first) * per_value;
    copy.step = per_value;
    copy.colour_item = t->print_colour_kind;
    content->AddColorId(copy.colour_item);
    content->traces.push_back(std::move(copy));
  }
  content->threshold_shown = threshold_line_shown;
  content->threshold = threshold;
  // Colour items are registered just for the parts that will be drawn.
  if (threshold_line_shown) content->AddColorId(kPrintThreshold);
  LockChannels();
  for (int32_t i = 0; channels && i < channel_count; ++i) {
    const ActivityChannel& c = channels[i];
    if (c.frames != 0 && c.included && c.active) content->channels.push_back({uint32_t(i), int32_t(sane(c.level))});
  }
  UnlockChannels();
  if (!content->channels.empty()) content->AddColorId(kPrintChannelLevel);
  if (exclusions && exclusions->IsEnabled()) {
    exclusions->lock.AcquireShared();
    for (const ActivityExclusion* e : exclusions->records)
      if (e->enabled && e->to >= content->from && e->from <= content->to) content->bands.push_back({e->from, e->to});
    exclusions->lock.ReleaseShared();
  }
  if (!content->bands.empty()) content->AddColorId(kPrintExclusion);
  UnlockTraces();
  return content;
}
