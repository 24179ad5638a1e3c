// The activity display as the range panel feeds it (channel tables from a worker thread,
// the monitor's spectrum as a trace), read back from the X display; the threshold drag by
// the real mouse; the printout rendered at 300 dots per inch.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <vector>

#include "displays/activity_printout.h"
#include "displays/activity_spectrum.h"
#include "display_support.h"
#include "receiver/activity_exclusions.h"

using namespace disp_test;

namespace {

constexpr COLORREF kBar = 0x0000FF;
constexpr COLORREF kBackground = 0x100000;

ActivityChannel channel(uint32_t f, float level, bool included, bool active) {
  ActivityChannel c = {};
  c.frequency = f;
  c.frames = 10;
  c.hits = included ? 3 : 0;
  c.level = level;
  c.included = included ? 1 : 0;
  c.active = active ? 1 : 0;
  return c;
}

ActivityExclusion exclusion(uint64_t from, uint64_t to) {
  ActivityExclusion e = {};
  e.enabled = 1;
  e.from = from;
  e.to = to;
  return e;
}

struct ActivityHost {
  ui::Host* host;
  CtbActivitySpectrum* d;
  CtbSpectrumTrace* spectrum;
  CtbActivityExclusions list;
  std::vector<ActivityChannel> table;

  ActivityHost(uint32_t step, uint32_t first, int count, uint32_t centre, uint32_t span_hz) {
    host = new ui::Host(30, 30, 840, 440, "activity host");
    d = new CtbActivitySpectrum(host->Window());
    d->SetBounds(10, 10, 820, 420);
    d->SetFont(UiFont());
    d->cursor_line_shown = false;
    spectrum = new CtbSpectrumTrace(d);
    d->AddTrace(spectrum);
    d->SetBandwidth(span_hz, 0, span_hz);
    d->SetCenterFrequency(centre);
    d->channel_step = step;
    d->channel_layout_dirty = 1;
    d->exclusions = &list;
    for (int i = 0; i < count; ++i) table.push_back(channel(first + uint32_t(i) * step, -100, false, false));
    d->SetVisible(true);
    ui::Pump(60);
  }
  ~ActivityHost() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }
  // As the range panel's activity handler: channels, then the spectrum.
  void Feed() {
    std::vector<float> v(8192, -130);
    OnWorker([&] {
      d->SetChannels(table.data(), int32_t(table.size()));
      spectrum->SetData(v.data(), 8192);
    });
    ui::PumpUntil([&] { return !d->repaint_pending; }, 2000);
    d->InvalidatePlot();
    UpdateWindow(d->Window());
    ui::Pump(60);
  }
  int ChannelX(int i) const {
    return int(d->plot.left + (i * d->channel_step + d->first_channel_frequency - d->LowEdge()) * d->pixels_per_hz -
               d->scroll_offset);
  }
  int LevelY(double v) const { return int(d->plot.top + (d->level_top - v) * d->pixels_per_db); }
};

bool near_colour(COLORREF a, COLORREF b, int tolerance) {
  return abs(int(GetRValue(a)) - int(GetRValue(b))) <= tolerance && abs(int(GetGValue(a)) - int(GetGValue(b))) <= tolerance &&
         abs(int(GetBValue(a)) - int(GetBValue(b))) <= tolerance;
}

}  // namespace

TEST(Activity, BarsForActiveIncludedChannelsNoneInsideAnExcludedBandThresholdAtItsY) {
  // AM: 9 kHz channels from 504 kHz over a 1 MHz window around 1 MHz.
  ActivityHost h(9000, 504000, 111, 1000000, 1000000);
  h.table[10] = channel(504000 + 10 * 9000, -40, true, true);
  h.table[20] = channel(504000 + 20 * 9000, -40, false, true);  // excluded
  h.table[30] = channel(504000 + 30 * 9000, -40, true, false);  // quiet
  h.table[40] = channel(504000 + 40 * 9000, -40, true, true);   // under a band
  const uint64_t f40 = 504000 + 40 * 9000;
  {
    const ActivityExclusion e = exclusion(f40 - 20000, f40 + 20000);
    h.list.Add(&e);
  }
  h.list.enabled = 1;
  h.d->exclusions_shown = 1;
  h.d->threshold_line_shown = 1;
  h.d->threshold = -80;
  h.Feed();
  Shot shot;
  TAKE_SHOT(shot, "activity_bars_band_threshold.png");
  CtbActivitySpectrum* d = h.d;
  ASSERT_GE(d->pixels_per_channel, 5) << "bars are 3 pixels wide from 5 pixels per channel";
  const int y = h.LevelY(-60);
  const int x10 = h.ChannelX(10);
  for (int dx : {-1, 0, 1}) EXPECT_EQ(shot.At(d, x10 + dx, y), kBar) << "bar of channel 10, column " << dx;
  EXPECT_NE(shot.At(d, x10 + 2, y), kBar) << "three pixels, no more";
  EXPECT_NE(shot.At(d, x10, h.LevelY(-40) - 3), kBar) << "the bar starts at the channel's level";
  for (int i : {20, 30, 40}) EXPECT_NE(shot.At(d, h.ChannelX(i), y), kBar) << "no bar for channel " << i;
  // The band: grey at alpha 48 over the background, AlphaBlend rounding allowed.
  const COLORREF band = Blend(0x808080, kBackground, 48);
  EXPECT_TRUE(near_colour(shot.At(d, h.ChannelX(40) + 4, h.LevelY(-22.5)), band, 1))
      << Hex(shot.At(d, h.ChannelX(40) + 4, h.LevelY(-22.5))) << " vs " << Hex(band);
  // The spectrum's trace stops at the band: no trace is drawn over it.
  const int trace_y = int(floor(d->plot.top + d->plot_height - d->pixels_per_db * (-130 - d->level_floor) + 0.5));
  const COLORREF trace = Blend(0xFFFFFF, kBackground, 255);
  EXPECT_EQ(shot.At(d, h.ChannelX(60), trace_y), trace) << "the trace outside the band";
  EXPECT_NE(shot.At(d, h.ChannelX(40) + 4, trace_y), trace) << "and none inside it";
  const int ty = d->plot.top + int(floor((d->level_top + 80) * d->pixels_per_db + 0.00001));
  EXPECT_EQ(shot.At(d, h.ChannelX(60) + 3, ty), COLORREF(0xFFFFFF)) << "threshold at y " << ty;
  EXPECT_EQ(d->threshold_line_y, ty);
}

TEST(Activity, ZoomedOutEachColumnShowsItsStrongestChannel) {
  // 10 kHz channels over 20 MHz: several per pixel column.
  ActivityHost h(10000, 87500000, 2000, 97500000, 20000000);
  CtbActivitySpectrum* d = h.d;
  h.Feed();
  ASSERT_LT(d->pixels_per_channel, 1);
  const double cpp = d->channels_per_pixel;
  const int column = 300;
  const int first = int(floor(column * cpp + 0.5)), last = int(floor((column + 1) * cpp + 0.5)) - 1;
  ASSERT_GE(last, first + 1) << "at least two channels share the column";
  h.table[size_t(first)] = channel(h.table[size_t(first)].frequency, -70, true, true);
  h.table[size_t(last)] = channel(h.table[size_t(last)].frequency, -30, true, true);
  // The last channel of the table fills the last column alone: the range stops at count - 1.
  h.table.back() = channel(h.table.back().frequency, -50, true, true);
  h.Feed();
  Shot shot;
  TAKE_SHOT(shot, "activity_zoomed_out_columns.png");
  const int x = int(d->plot.left + column + d->first_channel_offset - d->scroll_offset);
  EXPECT_EQ(shot.At(d, x, h.LevelY(-35)), kBar) << "the -30 dB channel's bar";
  EXPECT_NE(shot.At(d, x, h.LevelY(-25)), kBar) << "and no higher";
  // All quiet with the next table: the column loses its bar.
  h.table[size_t(first)].active = 0;
  h.table[size_t(last)].active = 0;
  h.Feed();
  Shot quiet;
  TAKE_SHOT(quiet, "activity_zoomed_out_quiet.png");
  EXPECT_NE(quiet.At(d, x, h.LevelY(-35)), kBar);
}

TEST(Activity, AnEmptyTableDrawsNothingAndTheCursorOffTheGridHasNoChannel) {
  ActivityHost h(9000, 504000, 111, 1000000, 1000000);
  CtbActivitySpectrum* d = h.d;
  h.table[5] = channel(504000 + 5 * 9000, -40, true, true);
  h.Feed();
  OnWorker([&] { d->SetChannels(nullptr, 0); });
  EXPECT_EQ(d->channel_count, 0) << "nothing set: no channels";
  d->InvalidatePlot();
  UpdateWindow(d->Window());
  ui::Pump(50);
  d->SetChannels(h.table.data(), int32_t(h.table.size()));
  // A cursor far beyond the last channel finds none and stays where it is.
  d->cursor_frequency = 504000 + 500 * 9000;
  d->UpdateCursorReadout(false);
  EXPECT_EQ(d->cursor_frequency, 504000u + 500 * 9000);
  // On a channel that had hits it snaps to it and reads its level.
  d->cursor_frequency = 504000 + 5 * 9000 + 3000;
  d->level_readout_valid = false;
  d->UpdateCursorReadout(false);
  EXPECT_EQ(d->cursor_frequency, 504000u + 5 * 9000);
  EXPECT_TRUE(d->level_readout_valid);
  EXPECT_FLOAT_EQ(d->cursor_level, -40);
}

TEST(Activity, TheThresholdDragFollowsTheMouseAndStopsAtTheLevelTop) {
  ActivityHost h(9000, 504000, 111, 1000000, 1000000);
  CtbActivitySpectrum* d = h.d;
  d->threshold_line_shown = 1;
  d->threshold = -80;
  h.Feed();
  h.host->Front();
  std::vector<int32_t> offered;
  struct Rec {
    std::vector<int32_t>* v;
    void On(CtbSpectrumDisplay*, int32_t* level) { v->push_back(*level); }
  } rec{&offered};
  d->ThresholdChangingEvent.Bind<&Rec::On>(&rec);
  const int x = d->plot.left + 100, y = d->threshold_line_y;
  MoveTo(d, x, y);
  ui::Pump(40);
  ui::Button(true, true);
  ui::Pump(40);
  EXPECT_EQ(d->dragging, 1) << "pressed on the line";
  // 20 dB up, then far above the plot.
  const int up = int(20 / d->db_per_pixel);
  MoveTo(d, x, y - up);
  ui::Pump(60);
  EXPECT_EQ(d->threshold, int(floor(up * d->db_per_pixel - 80))) << "the line follows";
  MoveTo(d, x, d->plot.top - 40);
  ui::Pump(60);
  EXPECT_EQ(d->threshold, d->level_top) << "stops at the level top";
  ui::Button(true, false);
  ui::Pump(40);
  const size_t events = offered.size();
  EXPECT_EQ(d->dragging, 0);
  MoveTo(d, x, y);
  ui::Pump(60);
  EXPECT_EQ(offered.size(), events) << "no event after the release";
  EXPECT_EQ(d->threshold, d->level_top);
}

namespace {

// A 300-dot-per-inch page of 8 x 10 inches in memory, white.
struct Page {
  HDC dc;
  HBITMAP bitmap;
  uint32_t* bits = nullptr;
  int w = 2400, h = 3000;
  Page() {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    RECT r = {0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Page() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  COLORREF At(int x, int y) const {
    GdiFlush();
    const uint32_t v = bits[size_t(y) * size_t(w) + size_t(x)];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
};

}  // namespace

TEST(ActivityPrintout, ThreeMillimetreBarsTheThresholdAndBandsClippedAt300Dpi) {
  // 50 kHz channels over a 1 MHz window: a pitch far wider than 3 mm.
  ActivityHost h(50000, 500000, 21, 1000000, 1000000);
  CtbActivitySpectrum* d = h.d;
  h.table[6] = channel(800000, -40, true, true);
  {
    const ActivityExclusion e = exclusion(100000, 560000);
    h.list.Add(&e);
  }   // reaches beyond the window's left edge
  {
    const ActivityExclusion e = exclusion(3000000, 4000000);
    h.list.Add(&e);
  } // wholly outside
  h.list.enabled = 1;
  d->exclusions_shown = 1;
  d->threshold_line_shown = 1;
  d->threshold = -90;
  h.spectrum->print_colour_kind = 2;
  h.Feed();
  std::unique_ptr<CtbActivityPrintContent> content(d->CreatePrintContent());
  EXPECT_EQ(content->color_ids, (std::vector<int32_t>{0, 1, 2, 8, 9, 11})) << "the label first, as every printout";
  ASSERT_EQ(content->bands.size(), 1u) << "the band outside the window is not in the snapshot";
  EXPECT_GT(content->GetPointCount(), 0);
  TPrinter job;
  job.SetColor(kPrintThreshold, RGB(255, 0, 0));
  job.SetColor(kPrintChannelLevel, RGB(0, 0, 255));
  job.SetColor(kPrintExclusion, RGB(0, 200, 0));
  job.SetColor(2, RGB(200, 200, 0));
  Page page;
  content->Render(&job, page.dc, 300, 300, 0, 0, page.w, page.h);
  // The layout in dots, from the font measured as the printout makes it.
  HFONT font = CreateFontA(-35, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, "Arial");
  HGDIOBJ old = SelectObject(page.dc, font);
  SIZE s;
  GetTextExtentPoint32A(page.dc, "-180 dBm", 8, &s);
  SelectObject(page.dc, old);
  DeleteObject(font);
  const int L = 24 + s.cx, Rt = page.w, T = s.cy, G = std::min(page.h, page.w) / 2, B = T + G;
  const double dpdb = double(G - 1) / 140, hpd = double(content->to - content->from) / (Rt - L - 1);
  const int ty = int(floor(B - (-90 + 140) * dpdb + 0.5));
  EXPECT_EQ(page.At(L + 1500, ty), RGB(255, 0, 0)) << "threshold at y " << ty;
  // The bar of channel 6: 3 mm (35 dots) wide, centred on its x.
  const int bx = int(floor((6 * 50000.0 + 500000 - double(content->from)) / hpd + L + 0.5));
  const int by = int(floor(B - (-40 + 140) * dpdb + 0.5)) + 20;
  int width = 0;
  for (int x = bx - 40; x <= bx + 40; ++x) width += page.At(x, by) == RGB(0, 0, 255);
  EXPECT_EQ(width, 35);
  // The band from the left edge of the plot, not beyond it.
  const int band_end = int(floor((560000.0 - double(content->from)) / hpd + L + 0.5));
  EXPECT_EQ(page.At(L + 3, T + 50), RGB(0, 200, 0));
  EXPECT_EQ(page.At(band_end - 2, T + 50), RGB(0, 200, 0));
  EXPECT_NE(page.At(L - 3, T + 50), RGB(0, 200, 0)) << "clipped at the plot's left edge";
  EXPECT_NE(page.At(band_end + 3, T + 50), RGB(0, 200, 0));
  // A stopped job draws neither traces nor channels.
  Page stopped;
  job.Stop();
  content->Render(&job, stopped.dc, 300, 300, 0, 0, stopped.w, stopped.h);
  int blue = 0, yellow = 0;
  for (int y = T; y < B; y += 3)
    for (int x = L; x < Rt; x += 3) {
      blue += stopped.At(x, y) == RGB(0, 0, 255);
      yellow += stopped.At(x, y) == RGB(200, 200, 0);
    }
  EXPECT_EQ(blue, 0);
  EXPECT_EQ(yellow, 0);
  EXPECT_EQ(stopped.At(L + 1500, ty), RGB(255, 0, 0)) << "the threshold comes before the stop checks";
}
