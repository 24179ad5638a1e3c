// The spectrum display as the panels use it: a real child window fed from a worker thread,
// read back from the X display at pixels computed from the layout formulas and the
// measured metrics of its font, and driven by real mouse and key input.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "displays/band_selection.h"
#include "displays/spectrum_display.h"
#include "displays/spectrum_indicator.h"
#include "display_support.h"
#include "displays/spectrum_print_source.h"
#include "services/app_context.h"
#include <atomic>
#include "support/skip.h"

using namespace disp_test;

namespace {

constexpr COLORREF kBackground = 0x100000;  // the display's text background
constexpr COLORREF kWhite = 0xFFFFFF;

struct SpectrumHost {
  ui::Host* host;
  CtbSpectrumDisplay* d;
  CtbSpectrumTrace* trace;

  // The host is 20 pixels larger each way, which leaves a margin of 10 around the display.
  explicit SpectrumHost(int w = 820, int h = 420) {
    host = new ui::Host(30, 30, w + 20, h + 20, "spectrum host");
    d = new CtbSpectrumDisplay(host->Window(), w, h);
    d->SetBounds(10, 10, w, h);
    d->SetFont(UiFont());
    // The tests compare single pixels, and a cursor line could cover one of them.
    d->cursor_line_shown = false;
    trace = new CtbSpectrumTrace(d);
    d->AddTrace(trace);
    d->SetVisible(true);
    ui::Pump(60);
  }
  ~SpectrumHost() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }

  void Feed(const std::vector<float>& values) {
    // The spectrum is handed over on another thread; the painting happens later on this one, when
    // Settle pumps the posted message.
    OnWorker([&] { trace->SetData(values.data(), int32_t(values.size())); });
    Settle();
  }
  // Until the new-data message was handled and painted.
  void Settle() {
    // The flag goes down when the message is handled. After 2 seconds the wait ends without a
    // report, and the caller's pixel checks show what is missing.
    ui::PumpUntil([&] { return !d->repaint_pending; }, 2000);
    UpdateWindow(d->Window());
    ui::Pump(60);
  }
  // Row of a level on the traces' scale.
  double TraceY(double v) const {
    // Counted up from the bottom: in a plot 350 rows high with 140 dB, a decibel is 349 / 140 =
    // 2.49 rows, so -60 dB lies 199.4 rows above the bottom, or 150.6 below the top.
    return d->plot.top + d->plot_height - d->pixels_per_db * (v - d->level_floor);
  }
  // Counted down from the top and cut to a whole row: in the same plot -60 dB gives row 149. The
  // grid and the traces thus differ by about a row, so the two functions must not be exchanged.
  // The small addend keeps a product just under a whole number from losing a row.
  double GridY(int level) const { return int(d->plot.top + (d->level_top - level) * d->pixels_per_db + 1e-5); }
};

// The bin k counts from 0 and must be below bins.
std::vector<float> tone(int bins, int k, float floor_db, float tone_db) {
  std::vector<float> v(size_t(bins), floor_db);
  v[size_t(k)] = tone_db;
  return v;
}

// The column in [x0, x1] whose pixel at y has the colour, or -1.
int column_with(const Shot& s, CtbSpectrumDataDisplay* d, int x0, int x1, int y, COLORREF c) {
  for (int x = x0; x <= x1; ++x)
    if (s.At(d, x, y) == c) return x;
  return -1;
}

}  // namespace

TEST(SpectrumDisplay, LayoutFollowsTheMeasuredFont) {
  SpectrumHost h;
  const SIZE s = Measure("-180");
  RECT c;
  h.d->GetClientRect(&c);
  EXPECT_EQ(h.d->plot.left, s.cx + 7);
  EXPECT_EQ(h.d->plot.top, s.cy + 2);
  EXPECT_EQ(h.d->plot.right, c.right - c.left - 5);
  EXPECT_EQ(h.d->plot.bottom, c.bottom - c.top - s.cy - 2);
  EXPECT_EQ(h.d->plot_height, h.d->plot.bottom - s.cy - 2);
  // The first of 5, 10, 20, ... dB whose height exceeds a text line.
  const double ppdb = double(h.d->plot_height - 1) / 140;
  int step = 5;
  if (s.cy >= 5 * ppdb)
    for (step = 10; s.cy >= step * ppdb; step += 10) {
    }
  EXPECT_EQ(h.d->level_step, step);
}

TEST(SpectrumDisplay, ToneAtItsColumnOverTheFloorWithTheGridAtEachStep) {
  SpectrumHost h;
  const int bins = 2048, k = 700;
  // 2,048,000 Hz over 2048 bins make 1 kHz a bin.
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  h.Feed(tone(bins, k, -120, 0));
  Shot shot;
  TAKE_SHOT(shot, "spectrum_tone_at_bin_700.png");
  CtbSpectrumDisplay* d = h.d;
  const COLORREF trace = Blend(kWhite, kBackground, 255);
  // Bin k starts k x (total width - 1) / 2048 pixels into the plot.
  const double ppb = double(d->total_width - 1) / bins;
  const int x = d->plot.left + int(k * ppb);
  // Halfway between the floor of -120 dB and the tone at 0 dB only the tone's vertical stroke can
  // be met, not the floor or the peak.
  const int y_mid = int(h.TraceY(-60));
  const int hit = column_with(shot, d, x - 1, x + 1, y_mid, trace);
  EXPECT_NE(hit, -1) << "no trace at x " << x << " y " << y_mid << ": " << Hex(shot.At(d, x, y_mid));
  EXPECT_EQ(shot.At(d, hit, int(h.TraceY(0)) + 1), trace) << "the tone reaches 0 dB";
  // The same height 40 columns to either side must be empty, and the floor must be there instead.
  for (int dx : {-40, 40}) {
    EXPECT_EQ(shot.At(d, x + dx, y_mid), kBackground) << "no trace beside the tone";
    const int y_floor = int(floor(h.TraceY(-120) + 0.5));
    EXPECT_NE(column_with(shot, d, x + dx, x + dx, y_floor, trace), -1)
        << "the floor at y " << y_floor << ": " << Hex(shot.At(d, x + dx, y_floor));
  }
  // Grid lines at every level step, major colour, away from the frequency lines.
  int lines = 0;
  for (int level = 0; level >= -140; level -= d->level_step) {
    const int y = int(h.GridY(level));
    // Levels that fall on the plot's border rows are left out, since the frame could hide them.
    if (y >= d->plot.bottom - 1 || y <= d->plot.top) continue;
    bool found = false;
    // One pixel of the grid's colour within 57 columns is enough, so gaps in the line or something
    // drawn across it do not matter.
    for (int gx = d->plot.left + 3; gx < d->plot.left + 60 && !found; ++gx) found = shot.At(d, gx, y) == d->major_grid;
    EXPECT_TRUE(found) << "grid line of " << level << " dB at y " << y;
    ++lines;
  }
  // Makes sure the loop did check lines and did not pass by skipping them.
  EXPECT_GE(lines, 4);
}

TEST(SpectrumDisplay, ZoomedByFourAndScrolledTheToneMovesToItsNewColumn) {
  SpectrumHost h;
  const int bins = 2048, k = 1200;
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  // Start of the view 1,100 kHz into the span at zoom 4.
  h.d->SetZoomView(1100000.0, 4.0);
  h.Feed(tone(bins, k, -120, -20));
  Shot shot;
  TAKE_SHOT(shot, "spectrum_tone_zoom4.png");
  CtbSpectrumDisplay* d = h.d;
  // The total width is the whole span at this zoom, of which the plot shows a quarter;
  // scroll_offset counts in the pixels of that width.
  EXPECT_EQ(d->total_width, int64_t(4.0 * d->plot_width + 0.5));
  const double p = double(d->total_width - 1) / 2048000;
  EXPECT_DOUBLE_EQ(d->scroll_offset, 1100000.0 * p);
  // Bin k's point: k x pixels per bin - scroll + left.
  const double ppb = double(d->total_width - 1) / bins;
  // Bin 1200 lies at 1,200 kHz, 100 kHz right of the view's start. The view is 2048 / 4 = 512 kHz
  // wide, so the tone stands about a fifth into the plot.
  const int x = int(k * ppb - d->scroll_offset + d->plot.left + 1e-5);
  const COLORREF trace = Blend(kWhite, kBackground, 255);
  const int y_peak = int(h.TraceY(-20));
  EXPECT_NE(column_with(shot, d, x - 1, x + 1, y_peak + 1, trace), -1)
      << "peak at x " << x << " y " << y_peak << ": " << Hex(shot.At(d, x, y_peak + 1));
  // -70 dB is the middle between the floor and the peak. The flanks lean at this zoom, so two
  // columns on either side are allowed.
  EXPECT_NE(column_with(shot, d, x - 2, x + 2, int(h.TraceY(-70)), trace), -1) << "the spike's flanks cross the middle";
  EXPECT_EQ(shot.At(d, x + 30, int(h.TraceY(-70))), kBackground);
}

TEST(SpectrumDisplay, TracesInsideAFullOpacitySelectionAreBrighterThanOutside) {
  SpectrumHost h;
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  CtbSpectrumDisplay* d = h.d;
  // Half opacity for the trace outside the selection, against 255 inside it.
  d->trace_opacity = 128;
  auto* sel = new CtbBandSelection(d);
  // Without a fill and lines of its own the selection changes only the brightness of the trace, so
  // the pixels can be compared with plain blends over the background.
  sel->SetOpacity(0);
  sel->SetLines(0);
  sel->SetTraceOpacity(255);
  // A relative selection at frequency 0 sits in the middle of the span.
  sel->SetRelative(true);
  sel->SetFrequency(0);
  sel->SetWidth(300000);
  d->selections.push_back(sel);
  // Works out the left and right columns, which the test reads below.
  sel->UpdatePosition();
  h.Feed(std::vector<float>(2048, -100));
  Shot shot;
  TAKE_SHOT(shot, "spectrum_selection_trace_opacity.png");
  const int y = int(floor(h.TraceY(-100) + 0.5));
  const int inside = (sel->left + sel->right) / 2, outside = sel->right + 40;
  const COLORREF bright = Blend(kWhite, kBackground, 255), dim = Blend(kWhite, kBackground, 128);
  EXPECT_NE(column_with(shot, d, inside, inside, y, bright), -1) << Hex(shot.At(d, inside, y)) << " at y " << y;
  EXPECT_NE(column_with(shot, d, outside, outside, y, dim), -1) << Hex(shot.At(d, outside, y));
  // The bright part of the trace spans the selection's 300 kHz and no more: its edges lie
  // at (+-150,000 + 2,048,000 / 2) x (plot width - 1) / 2,048,000 pixels into the plot.
  const double p = double(d->plot.right - d->plot.left - 1) / 2048000;
  // In a plot 750 columns wide the edges would lie 874,000 and 1,174,000 Hz into the span, at
  // columns 320 and 429.
  const int lo = d->plot.left + int((1024000 - 150000) * p + 0.5), hi = d->plot.left + int((1024000 + 150000) * p + 0.5);
  int first = -1, last = -1;
  // Looks along the whole trace for the first and the last bright column. Brightness that leaked
  // out of the selection on either side would move one of them.
  for (int x = d->plot.left + 1; x < d->plot.right - 1; ++x)
    if (shot.At(d, x, y) == bright) {
      if (first < 0) first = x;
      last = x;
    }
  EXPECT_NEAR(first, lo, 1) << "the bright trace starts at the selection's lower edge";
  EXPECT_NEAR(last, hi, 1) << "and ends at its upper edge";
}

TEST(SpectrumDisplay, AMessageHidesTracesAndGridButKeepsTheLabels) {
  SpectrumHost h;
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  h.Feed(std::vector<float>(2048, -100));
  h.d->SetMessageText("No signal");
  h.Settle();
  Shot shot;
  TAKE_SHOT(shot, "spectrum_message.png");
  CtbSpectrumDisplay* d = h.d;
  int grid = 0, label = 0;
  // The grid's lines run across, so all rows are visited but only every third column.
  for (int y = d->plot.top + 1; y < d->plot.bottom - 1; ++y)
    for (int x = d->plot.left + 1; x < d->plot.left + 200; x += 3) grid += shot.At(d, x, y) == d->major_grid;
  // Left of the plot stand only the level labels; anything there that is not background counts as
  // part of one.
  for (int y = d->plot.top; y < d->plot.bottom; ++y)
    for (int x = 0; x < d->plot.left - 2; ++x) label += shot.At(d, x, y) != kBackground;
  EXPECT_EQ(grid, 0) << "no grid lines behind the message";
  EXPECT_GT(label, 20) << "the level labels stay";
}

TEST(SpectrumDisplay, DataFromAWorkerQueuesOneMessageUntilHandled) {
  SpectrumHost h;
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  h.Feed(std::vector<float>(2048, -100));
  std::vector<float> v(2048, -90);
  // The three spectra follow one another on the worker while this thread pumps nothing, so the
  // first message is still unhandled when the others come.
  OnWorker([&] {
    h.trace->SetData(v.data(), 2048);
    h.trace->SetData(v.data(), 2048);
    h.trace->SetData(v.data(), 2048);
  });
  // Sleep and not Pump: the ring's thread gets time to post, and the message stays in the queue to
  // be counted.
  Sleep(150);
  // Counts by taking the messages out, so the display never handles them. That is why the test
  // lowers repaint_pending itself before it goes on.
  auto queued = [&] {
    int n = 0;
    MSG m;
    while (PeekMessageA(&m, h.d->Window(), kMsgNewData, kMsgNewData, PM_REMOVE)) ++n;
    return n;
  };
  EXPECT_EQ(queued(), 1) << "three spectra, one repaint";
  h.d->repaint_pending = false;
  h.d->ClearTraces();
  OnWorker([&] { h.trace->SetData(v.data(), 2048); });
  Sleep(150);
  EXPECT_EQ(queued(), 1) << "the first data after a clear always posts";
  OnWorker([&] { h.trace->SetData(v.data(), 0); });
  Sleep(50);
  EXPECT_EQ(queued(), 0) << "an empty spectrum is refused";
}

// New data while the display is out of sight, three ways: moved out of its parent's
// client area (a channel panel scrolled away), hidden, and covered by another window.
// Brought back, it shows the latest spectrum, not the one before; the next data after
// that paint at once again. A hidden display queues no message for its data.
TEST(SpectrumDisplay, DataWhileOutOfSightShowsWhenBack) {
  enum Way { kMovedAway, kHidden, kCovered };
  const struct Case {
    Way way;
    const char* name;
  } cases[] = {{kMovedAway, "moved_away"}, {kHidden, "hidden"}, {kCovered, "covered"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpectrumHost h;
    CtbSpectrumDisplay* d = h.d;
    const int bins = 2048;
    ASSERT_TRUE(d->SetBandwidth(2048000, 0, 2048000));
    const double ppb = double(d->total_width - 1) / bins;
    auto column = [&](int k) { return d->plot.left + int(k * ppb); };
    const COLORREF trace = Blend(kWhite, kBackground, 255);
    const int y_mid = int(h.TraceY(-60));
    // Whether the tone of bin k crosses -60 dB on the screen now.
    auto tone_shown = [&](const Shot& shot, int k) { return column_with(shot, d, column(k) - 1, column(k) + 1, y_mid, trace) != -1; };
    // The three spectra have their tones in different bins, 500, then 1500, then 1000, so a
    // picture shows which of them was painted.
    h.Feed(tone(bins, 500, -120, 0));
    ui::Host* cover = nullptr;
    switch (c.way) {
      // 3000 pixels to the right is beyond the host's client area.
      case kMovedAway: d->SetBounds(10 + 3000, 10, d->GetWidth(), d->GetHeight()); break;
      case kHidden: d->SetVisible(false); break;
      case kCovered: {
        RECT r;
        GetWindowRect(d->Window(), &r);
        // The cover reaches 5 pixels past the display on each side and is made topmost, so no part
        // of the display stays in sight.
        cover = new ui::Host(r.left - 5, r.top - 5, r.right - r.left + 10, r.bottom - r.top + 10, "cover");
        SetWindowPos(cover->Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
      }
    }
    ui::Pump(100);
    std::vector<float> latest = tone(bins, 1500, -120, 0);
    OnWorker([&] { h.trace->SetData(latest.data(), bins); });
    // Checked before Settle pumps the queue, which would take out a message wrongly posted; the
    // peek itself leaves it in place.
    if (c.way == kHidden) {
      Sleep(150);
      MSG m;
      EXPECT_FALSE(PeekMessageA(&m, d->Window(), kMsgNewData, kMsgNewData, PM_NOREMOVE)) << "no message while hidden";
    }
    h.Settle();
    switch (c.way) {
      case kMovedAway: d->SetBounds(10, 10, d->GetWidth(), d->GetHeight()); break;
      case kHidden: d->SetVisible(true); break;
      case kCovered: DestroyWindow(cover->Window()); break;
    }
    // Feeds no new data: what appears now must come from the spectrum taken in while the display
    // was out of sight.
    h.Settle();
    {
      Shot shot;
      TAKE_SHOT(shot, std::string("spectrum_back_after_") + c.name + ".png");
      EXPECT_TRUE(tone_shown(shot, 1500)) << "the latest spectrum";
      EXPECT_FALSE(tone_shown(shot, 500)) << "not the one before";
    }
    // Would fail if repaint_pending had stayed up from the time out of sight, because later data
    // would then be announced no more.
    h.Feed(tone(bins, 1000, -120, 0));
    Shot shot;
    TAKE_SHOT(shot, std::string("spectrum_next_after_") + c.name + ".png");
    EXPECT_TRUE(tone_shown(shot, 1000)) << "the next data paints";
    EXPECT_FALSE(tone_shown(shot, 1500));
  }
}

TEST(SpectrumDisplay, ZoomAndBandwidthLimits) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  struct Case {
    const char* what;
    double zoom, target;
    bool bar;
  } zooms[] = {
      {"0.5 gives 1", 0.5, 1, false},
      {"500 gives 200", 500, 200, true},
      {"4", 4, 4, true},
      {"not a number leaves it", NAN, 4, true},
      {"1 hides the bar", 1, 1, false},
  };
  // The order of the cases matters: the one that is not a number must leave the 4 of the case
  // before it.
  for (const Case& c : zooms) {
    d->SetZoom(c.zoom);
    EXPECT_EQ(d->zoom_target, c.target) << c.what;
    EXPECT_EQ(d->scroll_bar_visible, c.bar) << c.what;
  }
  d->zoom_animation = true;
  d->SetZoom(1.2);
  // A step is a fifth of the way but at least 0.1: from 1 to 1.2 a fifth would be 0.04.
  EXPECT_NEAR(d->zoom_step, 0.1, 1e-12) << "the smallest step";
  d->SetZoom(1);
  // Waits until the zoom is back at 1, since the next step is worked out from the zoom reached.
  ui::PumpUntil([&] { return d->zoom == 1; }, 2000);
  d->SetZoom(200);
  // A fifth of 200 - 1 is 39.8, and the first step brings the zoom from 1 to 40.8 without waiting
  // for the timer.
  EXPECT_NEAR(d->zoom_step, 39.8, 1e-9);
  EXPECT_NEAR(d->zoom, 40.8, 1e-9) << "the first step at once";
  ui::PumpUntil([&] { return d->zoom == 200; }, 3000);
  EXPECT_EQ(d->zoom, 200);
  d->zoom_animation = false;
  d->SetZoomView(3e6, 450);
  EXPECT_EQ(d->zoom_target, 450) << "SetZoomView takes a zoom above 200";
  d->SetZoomView(0, 0);
  EXPECT_EQ(d->zoom_target, 450) << "and refuses 0";
  // A level scale whose top is its floor still spans one decibel.
  d->level_floor = d->level_top = -50;
  d->ApplyZoom(true, true);
  // A range of 0 dB is taken as 1, which keeps the scale finite.
  EXPECT_EQ(d->pixels_per_db, double(d->plot_height - 1)) << "top = floor";
  // The usual scale comes back before the bandwidth cases use the display.
  d->level_floor = -140, d->level_top = 0;
  d->ApplyZoom(true, true);
  struct Band {
    uint32_t rate;
    double offset;
    uint32_t span;
    bool ok;
    uint32_t span_after;
    double offset_after;
  } bands[] = {
      {0, 0, 1000, false, 0, 0},
      {100000, -1, 1000, false, 0, 0},
      {100000, 0, 200000, true, 100000, 0},
      {100000, 90000, 20000, true, 20000, 80000},
      {1, 0, 1, true, 1, 0},
  };
  // A refused call must leave the span as it was, so the last two columns count only for accepted
  // ones. A span above the rate is cut to the rate, and an offset is pulled back until the span
  // fits: 90,000 + 20,000 is more than 100,000, so it becomes 80,000.
  for (const Band& b : bands) {
    const uint32_t before = d->span;
    EXPECT_EQ(d->SetBandwidth(b.rate, b.offset, b.span), b.ok) << b.rate << " " << b.offset;
    if (!b.ok) {
      EXPECT_EQ(d->span, before);
      continue;
    }
    EXPECT_EQ(d->span, b.span_after);
    EXPECT_EQ(d->span_offset, b.offset_after);
    EXPECT_TRUE(isfinite(d->pixels_per_hz) && isfinite(d->offset_ratio));
  }
}

TEST(SpectrumDisplay, PeakSearchLooksTenColumnsEachSide) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  ASSERT_TRUE(d->SetBandwidth(2048000, 0, 2048000));
  uint64_t f = 0;
  EXPECT_FALSE(d->FindNearestPeak(d->plot.left + 5, &f)) << "no data";
  // Zoomed in so that bins are wider than pixels: peaks at the bins of columns 15 and 16.
  d->SetZoomView(0, 8);
  // With a plot 750 columns wide there is about a third of a bin to a column. The weaker peak is
  // then in bin 5, which begins at column 14.6, and the stronger in bin 6, at column 17.6. A
  // search reaching too far would return the stronger one.
  const double bins_per_column = 2048.0 / double(d->total_width - 1);
  std::vector<float> v(2048, -100);
  const int in_window = int(15.2 * bins_per_column), beyond = int(16.6 * bins_per_column) + 1;
  v[size_t(in_window)] = -50;
  v[size_t(beyond)] = -10;
  h.Feed(v);
  ASSERT_TRUE(d->FindNearestPeak(d->plot.left + 5, &f));
  const double expected = d->LowEdge() + double(in_window) * 1000 + 1e-10;
  EXPECT_EQ(f, uint64_t(expected)) << "columns 0 .. 15 only";
  EXPECT_FALSE(d->FindNearestPeak(d->plot.left - 1, &f)) << "outside the plot";
}

namespace {

// Each click adds the distance from the centre frequency and the absolute frequency, at the same
// place in both lists.
struct TuneLog {
  std::vector<uint64_t> frequencies;
  std::vector<int64_t> offsets;
  void OnTune(CtbSpectrumDataDisplay*, int64_t* offset, uint64_t* frequency) {
    offsets.push_back(*offset);
    frequencies.push_back(*frequency);
  }
};

// Rounds to the nearest multiple, halves away from zero: 1499 gives 1000, 1500 gives 2000 and
// -1500 gives -2000. Integer division cuts toward zero, so negative values need their own branch.
int64_t snap(int64_t f, int64_t step) { return f >= 0 ? (f + step / 2) / step * step : (f - step / 2) / step * step; }

}  // namespace

TEST(SpectrumDisplay, AClickTunesToTheMiddleOfItsColumnShiftToKilohertzCtrlToHundreds) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  ASSERT_TRUE(d->SetBandwidth(2000000, 0, 1600000));
  d->SetCenterFrequency(940000);
  RECT client;
  d->GetClientRect(&client);
  // Worked out from the client area and the font, not taken from the display's plot, so a wrong
  // layout cannot confirm itself.
  const int plot_width = (client.right - client.left - 5) - (Measure("-180").cx + 7);
  TuneLog log;
  d->TuneEvent.Bind<&TuneLog::OnTune>(&log);
  h.host->Front();
  struct Case {
    const char* what;
    WORD key;
    int64_t step;
    int column;
  } cases[] = {
      {"plain click", 0, 1, 123},
      {"Shift: nearest kHz", VK_SHIFT, 1000, 321},
      {"Ctrl: nearest 100 Hz", VK_CONTROL, 100, 457},
      {"Shift at the right edge stays in the span", VK_SHIFT, 1000, -1},
  };
  for (const Case& c : cases) {
    // A column of -1 stands for the last one of the plot.
    const int column = c.column >= 0 ? c.column : plot_width - 1;
    const int x = d->plot.left + column, y = (d->plot.top + d->plot.bottom) / 2;
    log.frequencies.clear();
    log.offsets.clear();
    // Starts three columns beside the target, so the move sent with the click is a real one and
    // updates the cursor.
    MoveTo(d, x - 3, y);
    ui::SyncDisplay();
    // The modifier comes in the same input stream as the move and the click, as a hand
    // holds it: the cursor follows the pointer with the modifier's snap.
    std::vector<WORD> held;
    if (c.key) held.push_back(c.key);
    const POINT p = ScreenOf(d, x, y);
    ui::HeldAround(held, {ui::MoveInput(p.x, p.y), ui::ButtonInput(true, true), ui::ButtonInput(true, false)});
    ASSERT_FALSE(log.frequencies.empty()) << c.what;
    // Unzoomed and unscrolled: the 1,600,000-Hz span over the plot's pixels less one, the
    // plot as wide as the client less the level labels ("-180" + 7) and 5 on the right.
    const double middle = 940000.0 - 800000.0 + (column + 0.5) * (1600000.0 / (plot_width - 1)) + 1e-10;
    int64_t expected = c.step == 1 ? int64_t(middle) : snap(int64_t(middle), c.step);
    // The middle of the last column lies half a column beyond the span's end. In the same plot it
    // is 1,741,000 Hz, past the upper edge of 1,740,000, so the result goes one step back.
    if (expected > 940000 + 800000) expected -= c.step;
    EXPECT_EQ(log.frequencies.front(), uint64_t(expected)) << c.what;
    EXPECT_EQ(log.offsets.front(), expected - 940000) << c.what;
    EXPECT_LE(log.frequencies.front(), 940000u + 800000u) << c.what;
  }
}

TEST(SpectrumDisplay, ARubberBandOnTheAxisZoomsToItsRangeAtMostTwoHundredFold) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  ASSERT_TRUE(d->SetBandwidth(2000000, 0, 2000000));
  std::vector<double> zooms;
  struct Z {
    std::vector<double>* z;
    void On(CtbSpectrumDataDisplay*, double v) { z->push_back(v); }
  } rec{&zooms};
  d->ZoomChangedEvent.Bind<&Z::On>(&rec);
  h.host->Front();
  // Three rows below the plot is the frequency axis, where a drag with the right button draws the
  // rubber band.
  const int y = d->plot.bottom + 3;
  struct Case {
    const char* what;
    int from, to;
  } cases[] = {{"a quarter of the plot", 100, 100 + d->plot_width / 4}, {"two pixels", 300, 302}};
  for (const Case& c : cases) {
    // Both cases start from the whole span; setting the zoom may itself report a change, so the
    // list is emptied after it.
    d->SetZoomView(0, 1);
    zooms.clear();
    MoveTo(d, d->plot.left + c.from, y);
    ui::Pump(30);
    ui::Button(false, true);
    ui::Pump(40);
    MoveTo(d, d->plot.left + c.to, y);
    ui::Pump(40);
    EXPECT_TRUE(d->rubber_band) << c.what;
    ui::Button(false, false);
    ui::Pump(60);
    EXPECT_FALSE(d->rubber_band);
    const double h1 = 2000000.0 / double(d->total_width - 1);
    ASSERT_FALSE(zooms.empty()) << c.what;
    // At zoom 1 and without scrolling a column's frequency is its distance from the plot's left
    // edge times the Hz per column.
    double low = c.from * (2000000.0 / (d->plot_width - 1)), high = c.to * (2000000.0 / (d->plot_width - 1));
    (void)h1;
    double z = 2000000.0 / (high - low);
    // Two of 800 columns are about 5006 Hz, which would be a zoom of nearly 400; it is held at
    // 200.
    if (z > 200) z = 200;
    EXPECT_NEAR(zooms.back(), z, 1e-9) << c.what;
    if (z == 200) {
      const double centre = (low + high) / 2;
      const double start = d->scroll_offset * d->hz_per_pixel;
      // The view at 200 is 10,000 Hz wide, so it starts 5000 Hz below the middle of the range
      // drawn.
      EXPECT_NEAR(start, centre - 2000000.0 * 0.005 / 2, 1.0) << "the S/200 band centred on the range";
    }
  }
}

namespace {

struct SelectionLog {
  int width_changes = 0, moves = 0;
  void OnWidth(CtbSpectrumDataDisplay*, CtbBandSelection*) { ++width_changes; }
  void OnMoved(CtbSpectrumDataDisplay*, CtbBandSelection*, bool) { ++moves; }
};

// A 200 kHz display in front, whose selection moves and width changes are counted.
struct DragHost : SpectrumHost {
  SelectionLog log;
  int y;  // the plot's middle row
  DragHost() {
    // Half of this span, 100,000 Hz, is the limit that the keep-in-span case runs into.
    EXPECT_TRUE(d->SetBandwidth(200000, 0, 200000));
    host->Front();
    d->SelectionMovedEvent.Bind<&SelectionLog::OnMoved>(&log);
    d->SelectionWidthChangedEvent.Bind<&SelectionLog::OnWidth>(&log);
    y = (d->plot.top + d->plot.bottom) / 2;
  }
};

// Presses on what the pointer hovers at x0 (waiting until the display saw the hover, so a
// loaded machine does not turn the press into a click on the plot) and drags to x1.
bool press(CtbSpectrumDataDisplay* d, int x, int y, int32_t part) {
  // Every second try aims one column further right, so that a repeated move is a real one and the
  // display gets a new chance to see the hover.
  for (int tries = 0; tries < 5 && d->hit_part != part; ++tries) {
    MoveTo(d, x + (tries & 1), y);
    ui::PumpUntil([&] { return d->hit_part == part; }, 400);
  }
  if (d->hit_part != part) return false;
  ui::Button(true, true);
  // True only when the display itself has seen the press, so a caller can go on with the drag at
  // once.
  return ui::PumpUntil([&] { return d->button_down; }, 1000);
}

// A selection relative to the centre, in the display's list.
CtbBandSelection* AddSelection(CtbSpectrumDataDisplay* d, double frequency, uint32_t width) {
  auto* s = new CtbBandSelection(d);
  s->relative = true;
  s->frequency = frequency;
  s->width = width;
  d->selections.push_back(s);
  // The fields were set directly, so the pixel columns have to be brought up to date here; callers
  // aim the pointer at them. From the push on, the display's list holds the selection and deletes
  // it at the end unless it is removed first.
  s->UpdatePosition();
  return s;
}

// Holds a selection by its centre line at x and moves it 10 pixels; the button stays down.
bool hold_and_move(CtbSpectrumDataDisplay* d, int x, int y, const SelectionLog& log) {
  if (!press(d, x, y, kHitCentre)) return false;
  MoveTo(d, x + 10, y);
  // Waits for the first move to be counted, so the log must still stand at 0 when this is called.
  return ui::PumpUntil([&] { return log.moves > 0; }, 1000);
}

bool drag(CtbSpectrumDataDisplay* d, int x0, int x1, int y, int32_t part) {
  if (!press(d, x0, y, part)) return false;
  // Six moves with pumping between them, as a hand would drag: 150 columns go in steps of 25. One
  // single jump would test only the end position.
  const int steps = 6;
  for (int i = 1; i <= steps; ++i) {
    MoveTo(d, x0 + (x1 - x0) * i / steps, y);
    ui::Pump(30);
  }
  ui::Pump(60);
  ui::Button(true, false);
  return ui::PumpUntil([&] { return !d->button_down; }, 1000);
}

}  // namespace

TEST(SpectrumDisplay, EdgeDragsFloorTheWidthAtOneAndZeroAndKeepInSpanStopsAtTheEdge) {
  DragHost h;
  CtbSpectrumDisplay* d = h.d;
  SelectionLog& log = h.log;
  const int y = h.y;
  struct Case {
    const char* what;
    bool lower;
    double frequency;
    uint32_t width;
    bool keep;
    int dx;  // drag distance
    uint32_t expected;
  } cases[] = {
      {"lower edge past the centre leaves 1", true, 0, 20000, false, 200, 1},
      {"upper edge past the centre leaves 0", false, 0, 20000, false, -200, 0},
      {"keep in span: widening by the lower edge stops when the upper edge reaches S/2", true, 80000, 10000, true,
       -150, 2 * (100000 - 80000)},
  };
  for (const Case& c : cases) {
    CtbBandSelection* s = AddSelection(d, c.frequency, c.width);
    s->keep_in_span = c.keep ? 1 : 0;
    d->InvalidatePlot();
    ui::Pump(30);
    // Each case drags one edge, and the other follows on the opposite side of the centre. In the
    // last case the centre at 80,000 Hz leaves 20,000 up to the span's edge, so the width stops at
    // 40,000.
    const int x0 = c.lower ? s->left : s->right;
    ASSERT_TRUE(drag(d, x0, x0 + c.dx, y, c.lower ? kHitLowerEdge : kHitUpperEdge)) << c.what;
    EXPECT_EQ(s->width, c.expected) << c.what;
    // After its removal the selection belongs to the test, which then deletes it. Deleted while
    // still in the list, it would be deleted again with the display.
    d->RemoveSelection(s);
    delete s;
  }
  EXPECT_GT(log.width_changes, 0);
}

TEST(SpectrumDisplay, LosingTheCaptureEndsASelectionDrag) {
  DragHost h;
  CtbSpectrumDisplay* d = h.d;
  SelectionLog& log = h.log;
  CtbBandSelection* s = AddSelection(d, 0, 20000);
  const int y = h.y, x = s->centre_x;
  ASSERT_TRUE(hold_and_move(d, x, y, log));
  const int moved = log.moves;
  // Another window takes the mouse.
  SetCapture(h.host->Window());
  ui::Pump(40);
  EXPECT_FALSE(d->button_down);
  // Taken after the capture is lost, so the later comparison covers only what the following mouse
  // move does.
  const double at = s->frequency;
  ReleaseCapture();
  // The mouse button is still held down here; the display must not take the move for a continued
  // drag.
  MoveTo(d, x + 40, y);
  ui::Pump(60);
  // Lets go of the real button, which would otherwise stay down for the tests that follow.
  ui::Button(true, false);
  ui::Pump(40);
  EXPECT_EQ(s->frequency, at) << "the next move only hovers";
  EXPECT_EQ(log.moves, moved);
}

TEST(SpectrumDisplay, ASelectionRemovedWhileHeldIsForgottenAndNotDeletedAgain) {
  DragHost h;
  CtbSpectrumDisplay* d = h.d;
  SelectionLog& log = h.log;
  // The two selections are 100 kHz apart, so the press can only reach the one meant for removal.
  CtbBandSelection* kept = AddSelection(d, -60000, 20000);
  CtbBandSelection* s = AddSelection(d, 40000, 20000);
  const int y = h.y, x = s->centre_x;
  ASSERT_TRUE(hold_and_move(d, x, y, log));
  ASSERT_EQ(d->hit_selection, s);
  const int moved = log.moves;
  // Removed in the middle of the drag, while the display still points to it as the selection held.
  EXPECT_TRUE(d->RemoveSelection(s));
  EXPECT_EQ(d->hit_selection, nullptr) << "the held selection is forgotten with its removal";
  EXPECT_EQ(d->hit_part, 0);
  EXPECT_FALSE(d->button_down);
  EXPECT_FALSE(d->RemoveSelection(s)) << "no longer in the list";
  // Deleted at once, so a pointer kept by the display would be used by the mouse input that
  // follows.
  delete s;
  // The mouse goes on and lets go: nothing reaches the deleted selection.
  MoveTo(d, x + 40, y);
  ui::Pump(60);
  ui::Button(true, false);
  ui::Pump(40);
  EXPECT_EQ(log.moves, moved);
  ASSERT_EQ(d->selections.size(), 1u);
  EXPECT_EQ(d->selections[0], kept);
  // The display's end deletes the one still in its list, and only that one.
}

TEST(SpectrumDisplay, IndicatorsStackAlongThePlotEdges) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  // Adds the indicator to the display's list without placing it; LayoutIndicators does that for
  // the whole list.
  auto add = [&](int mode, int w, int ht) {
    auto* i = new CtbSpectrumIndicator(d);
    i->position_mode = mode;
    i->width = w, i->height = ht;
    i->visible = true;
    d->indicators.push_back(i);
    return i;
  };
  CtbSpectrumIndicator* a = add(kIndicatorTopRow, 60, 15);
  CtbSpectrumIndicator* b = add(kIndicatorTopRow, 60, 15);
  CtbSpectrumIndicator* c = add(kIndicatorTopRight, 60, 15);
  CtbSpectrumIndicator* e = add(kIndicatorBottomLeft, 60, 15);
  // Fully opaque, so the colours read from the screen are the plain ones and not a blend with the
  // plot.
  d->indicator_alpha = 255;
  d->LayoutIndicators();
  EXPECT_EQ(a->top, d->plot.top);
  // A top-row indicator is stretched to the plot's width whatever width it was given. The next one
  // stands lower by the height of 15 and a gap of 2, and the one on the right lower by both rows,
  // 34.
  EXPECT_EQ(a->width, d->plot_width);
  EXPECT_EQ(b->top, d->plot.top + 15 + 2);
  EXPECT_EQ(c->top, d->plot.top + 2 * (15 + 2)) << "below both full-width ones";
  EXPECT_EQ(c->left, d->plot.right - 60);
  EXPECT_EQ(e->top, d->plot.bottom - 15);
  EXPECT_EQ(e->left, d->plot.left);
  d->InvalidatePlot();
  h.Settle();
  Shot shot;
  TAKE_SHOT(shot, "spectrum_indicators.png");
  // Opaque faces in the display's indicator colours, framed.
  EXPECT_EQ(shot.At(d, e->left + 30, e->top + 7), d->indicator_background);
  EXPECT_EQ(shot.At(d, e->left, e->top + 7), d->indicator_frame);
}

TEST(SpectrumDisplay, ARefusedRepaintMessageLeavesNothingPending) {
  SpectrumHost h;
  ASSERT_TRUE(h.d->SetBandwidth(2048000, 0, 2048000));
  h.Feed(std::vector<float>(2048, -100));
  // Every record of the ring waits: the poster is stopped and the ring is full.
  AppContext.post_ring.Stop();
  // With the poster stopped nothing takes records out, so this many calls leave no room for the
  // display's message.
  for (uint32_t i = 0; i < kDeferredPostRecords; ++i) PostDeferred(nullptr, WM_NULL, 0, 0);
  std::vector<float> v(2048, -80);
  OnWorker([&] { h.trace->SetData(v.data(), 2048); });
  // Had the flag stayed up after the refusal, later spectra would count as announced and the
  // display would stand still.
  EXPECT_FALSE(h.d->repaint_pending) << "the ring refused the message";
  // The ring is shared by the whole program, so it has to run again for the next spectrum and for
  // the tests after this one.
  ASSERT_TRUE(AppContext.post_ring.Start());
  OnWorker([&] { h.trace->SetData(v.data(), 2048); });
  EXPECT_TRUE(h.d->repaint_pending);
  EXPECT_TRUE(ui::PumpUntil([&] { return !h.d->repaint_pending; }, 2000)) << "the next spectrum is announced";
}

TEST(SpectrumDisplay, ThePrintSourceCarriesTheViewTracesAndMarkers) {
  SpectrumHost h;
  CtbSpectrumDisplay* d = h.d;
  // Rate, offset and span differ, so a mix-up of the three in the print source would show.
  ASSERT_TRUE(d->SetBandwidth(2000000, 200000, 1600000));
  d->SetCenterFrequency(940000);
  d->SetZoomView(400000, 2);
  h.trace->print_colour_kind = 4;
  h.Feed(std::vector<float>(4096, -90));
  d->SetMarker("Long wave", 1000000);
  d->SetMarker(nullptr, 1100000);
  d->SetMarkerReference(1000000);
  SpectrumPrintSource src;
  d->FillPrintSource(&src);
  EXPECT_EQ(src.centre_frequency, 940000u);
  EXPECT_EQ(src.span, 1600000);
  // The width is the whole sampled band, not the part shown; the distance is the offset at which
  // the shown span begins.
  EXPECT_EQ(src.spectrum_width, 2000000);
  EXPECT_EQ(src.first_bin_distance, 200000);
  EXPECT_EQ(src.plot_width, d->plot_width);
  EXPECT_DOUBLE_EQ(src.scroll, d->scroll_offset);
  // The span is divided by the zoomed total width less one, not by the width of the plot.
  EXPECT_DOUBLE_EQ(src.hz_per_pixel, 1600000.0 / double(d->total_width - 1));
  EXPECT_EQ(src.level_bottom, -140);
  EXPECT_EQ(src.level_top, 0);
  ASSERT_EQ(src.traces.size(), 1u);
  EXPECT_EQ(src.traces[0].values.size(), 4096u);
  EXPECT_EQ(src.traces[0].color_id, 4);
  EXPECT_TRUE(src.traces[0].has_data);
  ASSERT_EQ(src.markers.size(), 2u);
  EXPECT_STREQ(src.markers[0].name, "Long wave");
  // A marker without a name arrives as an empty text, not as its frequency.
  EXPECT_STREQ(src.markers[1].name, "");
  EXPECT_EQ(src.reference_frequency, 1000000u);
  EXPECT_TRUE(src.relative_markers);
  // The source holds its own copy: the next spectrum, of another bin count, leaves it be.
  h.Feed(std::vector<float>(2048, -80));
  EXPECT_EQ(src.traces[0].values.size(), 4096u);
  EXPECT_EQ(src.traces[0].values[100], -90.0f);
}
