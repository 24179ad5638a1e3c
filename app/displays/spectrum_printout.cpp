/*
 * Turns a display's state into a printable record and draws it on a printer's device context.
 * CreateSpectrumPrintContent works out the visible frequency window, cuts each visible trace to
 * the bins in or next to it, sorts the markers and registers the colour ids that Render later asks
 * the job for. Render derives dots per level and hertz per dot from that window, then draws axes,
 * grid, markers and last the clipped traces. The helpers at the top choose grid steps wide enough
 * for the labels.
 */
#include "displays/spectrum_printout.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "displays/frequency_text.h"

namespace {

int Round(double v) { return int(lround(v)); }

// at_least holds up a thin pen or a small font where the converted size comes out smaller.
int Dots(int resolution, double mm, int at_least = 0) {
  return std::max(at_least, MillimetresToDots(resolution, mm));
}

SIZE TextSize(HDC dc, const char* text) {
  SIZE s = {};
  GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
  return s;
}

// The largest multiple of f not above v, for negative values too.
int64_t FloorMultiple(int64_t v, int64_t f) {
  // Division truncates toward zero, so a negative v can land too high: for -5 and 10, q is 0, 0
  // exceeds -5, and q becomes -1, giving -10.
  int64_t q = v / f;
  if (q * f > v) --q;
  return q * f;
}

}  // namespace

// With 30 dots wanted and 0.7 dots per level, 10 levels give only 7 dots, so k is ceil(30 / 7) = 5
// and the step is 50.
int LevelGridStep(int spacing, double dots_per_level) {
  if (!(dots_per_level > 0) || !isfinite(dots_per_level)) return 0;
  static const int kFirst[] = {1, 2, 5, 10};
  for (int f : kFirst)
    if (spacing <= f * dots_per_level) return f;
  // Beyond 10 the steps grow by 10: the first 10 k that is wide enough.
  double k = ceil(spacing / (10.0 * dots_per_level));
  // Keeps int(k) * 10 within the range of int.
  if (k > 1e8) return 0;
  return int(k) * 10;
}

uint64_t FrequencyGridStep(double minimum_hz) {
  if (!isfinite(minimum_hz) || minimum_hz > 1e18) return 0;
  if (minimum_hz <= 0) return 1;
  // 3000 gives e = 3, base 1000 and ratio 3, hence a step of 5000. For 0.3 the truncation gives e
  // = 0, so the ratio is 0.3 and the step 2.
  int e = int(log10(minimum_hz));  // truncated toward zero
  double base = pow(10.0, e);
  double ratio = minimum_hz / base;
  double step = ratio > 5 ? base * 10 : ratio > 2 ? base * 5 : base * 2;
  return step < 1 ? 1 : uint64_t(step);
}

CtbSpectrumPrintContent* CreateSpectrumPrintContent(const SpectrumPrintSource& d) {
  auto* content = new CtbSpectrumPrintContent;
  double scroll_hz = d.scroll * d.hz_per_pixel;
  // Signed, because a wide span at a low centre can reach below 0 Hz. Only the unsigned window
  // limits are clamped; lower_edge stays as it is to place the bins.
  double lower_edge = double(int64_t(d.centre_frequency) - d.span / 2);
  content->left_frequency = uint64_t(std::max(0.0, lower_edge + scroll_hz));
  content->right_frequency =
      uint64_t(std::max(0.0, lower_edge + scroll_hz + (d.plot_width - 1) * d.hz_per_pixel));
  content->level_bottom = d.level_bottom;
  content->level_top = d.level_top;
  strcpy(content->level_format, d.relative_levels ? "%d dB" : "%d dBm");
  content->AddColorId(1);
  for (const SpectrumPrintTrace& t : d.traces) {
    const int count = int(t.values.size());
    if (!t.visible || !t.has_data || count <= 0) continue;
    double bin_width = double(d.spectrum_width) / count;
    if (!(bin_width > 0)) continue;
    // With 1000 Hz bins, a first_bin_distance of 2500, no scroll and a 10000 Hz window, first is 2
    // and last is ceil(12.5) = 13. Bin 2 then lies 500 Hz below lower_edge, just outside the
    // window.
    int first = int((d.first_bin_distance + scroll_hz) / bin_width);
    int last = int(ceil((d.first_bin_distance + scroll_hz + (d.plot_width - 1) * d.hz_per_pixel) /
                        bin_width) + 0.5);
    last = std::min(last, count - 1);
    first = std::max(first, 0);
    // The window can lie wholly beside the bins. Skipping that case means each stored trace has at
    // least one value, and Render reads values[0] without a check.
    if (last < first) continue;
    content->AddColorId(t.color_id);
    CtbSpectrumPrintContent::Trace copy;
    copy.values.assign(t.values.begin() + first, t.values.begin() + last + 1);
    copy.count = last - first + 1;
    copy.first_frequency = first * bin_width + (lower_edge - d.first_bin_distance);
    copy.bin_width = bin_width;
    copy.color_id = t.color_id;
    content->traces.push_back(std::move(copy));
  }
  if (!d.markers.empty()) {
    content->AddColorId(10);
    size_t n = std::min<size_t>(d.markers.size(), kMaxSpectrumMarkers);
    for (size_t i = 0; i < n; ++i) {
      CtbSpectrumPrintContent::Marker m;
      m.frequency = d.markers[i].frequency;
      m.level = d.markers[i].level;
      m.level_valid = d.markers[i].level_valid;
      memcpy(m.name, d.markers[i].name, 64);
      m.name[64] = 0;
      content->markers.push_back(m);
    }
    // Render stacks the labels from left to right, so it needs ascending frequencies. At most 32
    // entries make a simple exchange sort enough.
    auto& list = content->markers;
    for (size_t i = 0; i + 1 < list.size(); ++i)
      for (size_t j = i + 1; j < list.size(); ++j)
        if (list[j].frequency < list[i].frequency) std::swap(list[i], list[j]);
    content->reference_frequency = d.reference_frequency;
    content->relative_markers = d.relative_markers;
  }
  return content;
}

CtbSpectrumPrintContent::~CtbSpectrumPrintContent() = default;

int CtbSpectrumPrintContent::GetPointCount() {
  int n = 0;
  for (const Trace& t : traces) n += t.count;
  return n;
}

// Here a is the resolution for horizontal sizes and b the one for vertical sizes. The scales come
// first, since grid, markers and traces are each left out when a scale they need is unusable.
void CtbSpectrumPrintContent::Render(TPrinter* job, HDC dc, int a, int b, int L, int T, int R,
                                     int B) {
  const int gap = Dots(a, 1), vgap = Dots(b, 1);
  const int axis_width = Dots(a, 0.5), marker_width = Dots(a, 0.3);
  const int trace_width = Dots(a, 0.15, 1), grid_width = Dots(a, 0.1, 1);
  HFONT font = CreateFontA(-Dots(b, 3, 2), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, "Arial");
  int saved = SaveDC(dc);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);

  char text[256];
  // The text for -180 sets the width of the label column left of the plot. The font must already
  // be selected for this measurement.
  snprintf(text, sizeof(text), level_format, -180);
  SIZE label = TextSize(dc, text);
  const int lw = label.cx, th = label.cy;
  const int x0 = L + 2 * gap + lw, x1 = R, y0 = T + th;
  const int ph = std::min(R - L, B - T) / 2;
  const int y1 = y0 + ph;
  // A flat level range or a plot without room has no scale: axes only.
  const double ppd = level_top != level_bottom ? double(ph - 1) / double(level_top - level_bottom) : 0;
  // 601 dots for -100 to 0 give 6 dots per level. An inverted range makes ppd negative and also
  // drops the level scale.
  const bool level_scale = ppd > 0 && isfinite(ppd);
  const int f = level_scale ? LevelGridStep(th + th / 2, ppd) : 0;
  const double hpd = x1 - x0 - 1 > 0 ? double(right_frequency - left_frequency) / double(x1 - x0 - 1) : 0;
  const bool frequency_scale = hpd > 0 && isfinite(hpd);
  // The widest expected label sets the minimum step: at 10000 Hz per dot, a label of 400 dots
  // needs 4 MHz, which becomes 5 MHz.
  const uint64_t step = frequency_scale ? FrequencyGridStep(TextSize(dc, "+9999.999999 MHz").cx * hpd) : 0;

  const COLORREF graph = job->GetColor(1);
  HPEN axis_pen = CreatePen(PS_SOLID, axis_width, graph);
  LOGBRUSH brush = {BS_SOLID, graph, 0};
  DWORD dashes[2] = {DWORD(std::max(1, Dots(a, 1))), DWORD(std::max(1, gap))};
  HPEN grid_pen = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, DWORD(grid_width), &brush, 2, dashes);
  ::SetTextColor(dc, graph);

  SelectObject(dc, axis_pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x0, y1);
  LineTo(dc, x1, y1);

  SelectObject(dc, grid_pen);
  if (f > 0) {
    for (int64_t v = FloorMultiple(level_top, f); v >= level_bottom; v -= f) {
      int y = Round(y0 + double(level_top - v) * ppd);
      snprintf(text, sizeof(text), level_format, int(v));
      SIZE s = TextSize(dc, text);
      TextOutA(dc, x0 - 2 * gap - s.cx, y - s.cy / 2, text, int(strlen(text)));
      MoveToEx(dc, x0 - gap, y, nullptr);
      LineTo(dc, x1, y);
    }
    // When level_top is no multiple of f, the first grid line lies below the top edge, so the edge
    // gets its own line.
    if (level_top >= 0 || level_top % f != 0) {
      MoveToEx(dc, x0, y0, nullptr);
      LineTo(dc, x1, y0);
    }
  }
  if (step > 0) {
    // Starts at or below the left edge: for 12 MHz and a step of 5 MHz, t is 10 MHz, which the x
    // >= x0 test skips, and 15 MHz is the first line.
    uint64_t t = left_frequency / step * step;
    uint64_t last_tick = t;
    for (;;) {
      double x = x0 + (double(t) - double(left_frequency)) / hpd;
      if (Round(x) > x1) break;
      if (x >= x0) {
        int xi = Round(x);
        MoveToEx(dc, xi, y1 + vgap, nullptr);
        LineTo(dc, xi, y0);
        int n = FormatFrequencyText(text, int64_t(t));
        SIZE s = TextSize(dc, text);
        int tx = xi - s.cx / 2;
        if (tx < x0) tx = x0;
        else if (tx + s.cx > x1 - 1) tx = x1 - 1 - s.cx;
        TextOutA(dc, tx, y1 + 2 * vgap, text, n);
        last_tick = t;
      }
      // Without this test t would wrap to a small value near the top of the range and the loop
      // would start over.
      if (t > UINT64_MAX - step) break;
      t += step;
    }
    if (last_tick != right_frequency) {
      MoveToEx(dc, x1 - 1, y1, nullptr);
      LineTo(dc, x1 - 1, y0);
    }
  }

  HPEN marker_pen = nullptr;
  // Marker positions divide by hpd, so they need a usable frequency scale.
  if (!markers.empty() && frequency_scale) {
    const COLORREF colour = job->GetColor(10);
    marker_pen = CreatePen(PS_SOLID, marker_width, colour);
    SelectObject(dc, marker_pen);
    ::SetTextColor(dc, colour);
    int row = y0;
    for (const Marker& m : markers) {
      int x = Round(x0 + (double(m.frequency) - double(left_frequency)) / hpd);
      if (x < x0 || x >= x1) continue;
      MoveToEx(dc, x, y0, nullptr);
      // LineTo leaves out its end point, hence the extra dot.
      LineTo(dc, x, y1 + 1);
      std::string body;
      if (relative_markers) {
        if (m.frequency == reference_frequency) {
          body = std::string("R ") + m.name;
        } else {
          // The unsigned difference wraps for a marker below the reference, and the signed
          // conversion turns it into a negative offset.
          int64_t offset = int64_t(m.frequency - reference_frequency);
          TmyString offset_text = FormatFrequency(offset);
          body = std::string(m.name) + (offset < 0 ? " (" : " (+") + offset_text.c_str() + ")";
        }
      } else {
        body = m.name;
      }
      if (m.level_valid) {
        snprintf(text, sizeof(text), level_format, int(m.level));
        body += std::string("\n") + text;
      }
      RECT box = {0, 0, 0, 0};
      // DT_CALCRECT only measures the one or two lines; DT_NOPREFIX keeps an ampersand in a name
      // as plain text in both calls.
      DrawTextA(dc, body.c_str(), -1, &box, DT_CALCRECT | DT_NOPREFIX);
      int w = box.right - box.left, h = box.bottom - box.top;
      UINT align = DT_LEFT;
      // The label moves to the left of its line when it would cross the right edge: x = 950, w =
      // 80 and gap = 10 pass 1000, so the box spans 860 to 940.
      if (x + w + gap > x1) box.left = x - gap - w, box.right = x - gap, align = DT_RIGHT;
      else box.left = x + gap, box.right = x + gap + w;
      // Each label goes below the previous one, which keeps neighbours apart, and starts again at
      // the top when it would not end above y1.
      box.top = row + h < y1 ? row : y0;
      box.bottom = box.top + h;
      DrawTextA(dc, body.c_str(), -1, &box, align | DT_NOPREFIX);
      row = box.top + h + vgap;
    }
  }

  // Set only now, because the axis labels lie outside this rectangle. RestoreDC lifts it again.
  IntersectClipRect(dc, x0, y0, x1, y1);
  if (level_scale && frequency_scale) {
    for (const Trace& trace : traces) {
      // Leaves the loop instead of returning, so that the cleanup at the end still runs.
      if (job->IsStopped()) break;
      HPEN pen = CreatePen(PS_SOLID, trace_width, job->GetColor(trace.color_id));
      HGDIOBJ old = SelectObject(dc, pen);
      double x = x0 + (trace.first_frequency - double(left_frequency)) / hpd;
      auto y_of = [&](float v) { return Round(y1 - (double(v) - level_bottom) * ppd); };
      MoveToEx(dc, Round(x), y_of(trace.values[0]), nullptr);
      // PolylineTo starts at the current position and moves it to its last point, so successive
      // batches join into one line.
      POINT batch[64];
      int n = 0;
      for (int i = 1; i < trace.count && !job->IsStopped(); ++i) {
        x += trace.bin_width / hpd;
        if (Round(x) > x1) break;
        batch[n++] = {Round(x), y_of(trace.values[size_t(i)])};
        if (n == 64) {
          PolylineTo(dc, batch, 64);
          n = 0;
        }
      }
      if (n > 0) PolylineTo(dc, batch, DWORD(n));
      SelectObject(dc, old);
      DeleteObject(pen);
    }
  }

  // Puts the original font and pen back first: a GDI object must not be deleted while it is
  // selected.
  RestoreDC(dc, saved);
  DeleteObject(font);
  DeleteObject(axis_pen);
  DeleteObject(grid_pen);
  if (marker_pen != nullptr) DeleteObject(marker_pen);
}
