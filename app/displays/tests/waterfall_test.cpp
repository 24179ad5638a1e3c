// The waterfall in a real window, fed row by row from a worker thread and read back from
// the X display: grey palette indices at computed rows and columns, the interpolation
// weights when zoomed in, freezing, the palette map and its editor under the real mouse.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include "displays/band_selection.h"
#include "displays/waterfall.h"
#include "display_support.h"
#include "services/app_context.h"

using namespace disp_test;

namespace {

struct WaterfallHost {
  ui::Host* host;
  CtbWaterfall* w;

  // The waterfall sits 10 pixels inside the host. The cursor line is turned off because the tests
  // compare single pixels, and the history is set to its 600 rows before the window is shown.
  explicit WaterfallHost(int width = 700, int height = 360) {
    host = new ui::Host(30, 30, width + 20, height + 20, "waterfall host");
    w = new CtbWaterfall(host->Window());
    w->SetBounds(10, 10, width, height);
    w->SetFont(UiFont());
    w->cursor_line_shown = false;
    w->ResetHistory();
    w->SetVisible(true);
    ui::Pump(60);
  }
  ~WaterfallHost() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }
  // Rows are added from a worker thread, as a receiver would add them, while this thread keeps the
  // window's messages moving.
  void Feed(const std::vector<float>& row, int times = 1) {
    OnWorker([&] {
      for (int i = 0; i < times; ++i) w->AddSpectrum(row.data(), int32_t(row.size()));
    });
    Settle();
  }
  // Waits until the new-data message was handled, which clears repaint_pending, and then forces a
  // full paint. UpdateWindow sends WM_PAINT straight to the window, so the picture is up to date
  // before a shot is taken.
  void Settle() {
    ui::PumpUntil([&] { return !w->repaint_pending; }, 2000);
    w->Invalidate();
    UpdateWindow(w->Window());
    ui::Pump(60);
  }
};

// The waterfall starts with a palette in which entry i is RGB(i, i, i), so with the range at 0 to
// 255 a pixel's grey is the index of its level.
COLORREF grey(int i) { return RGB(i, i, i); }

}  // namespace

TEST(Waterfall, LevelsMapToPaletteIndicesRoundingHalvesToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float db;
    int index;
  } cases[] = {
      {"-150 dB is the lowest", -150, 0},
      {"0 dB the highest", 0, 255},
      {"-75 dB: 127.5 to the even 128", -75, 128},
      {"above 0 saturates", 40, 255},
      {"far above saturates before any conversion", 1e30f, 255},
      {"below -150", -200, 0},
      {"NaN is the lowest", nan, 0},
      {"-infinity", -std::numeric_limits<float>::infinity(), 0},
  };
  // The index is the distance from the minimum times the scale: -75 dB is 75 above -150, and 75 x
  // 1.7 = 127.5 rounds to 128.
  for (const Case& c : cases) EXPECT_EQ(WaterfallIndex(c.db, -150.0f, 255.0f / 150.0f), c.index) << c.what;
  EXPECT_EQ(WaterfallIndex(-75, -150.0f, 1.7f), 128) << "the default scale 1.7";
}

TEST(Waterfall, PaletteMapIdentityRangeAndGravity) {
  COLORREF ramp[256], e[256];
  for (int i = 0; i < 256; ++i) ramp[i] = grey(i);
  BuildPaletteMap(ramp, 255, 0, 127, false, e);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(e[i], ramp[i]) << "identity at Top 255, Bottom 0, index " << i;
  // Stretched between Bottom 50 and Top 200: a linear ramp interpolates to itself, so each
  // entry is the ramp at 255 / 150 x (i - 50), rounded, clamped to 0 .. 255.
  BuildPaletteMap(ramp, 200, 50, 127, false, e);
  for (int i = 0; i < 256; ++i) {
    // Index 60 maps to 1.7 x 10 = 17. Indices up to 50 map to 0 and those from 200 up to 255.
    const double v = std::min(255.0, std::max(0.0, 255.0 / 150.0 * (i - 50)));
    ASSERT_EQ(e[i], grey(int(v + 0.5))) << i;
  }
  // Gravity keeps its own colour and spreads its neighbours away from it.
  BuildPaletteMap(ramp, 255, 0, 127, true, e);
  EXPECT_EQ(e[127], grey(127));
  // On a plain grey ramp neighbouring entries differ by exactly 1, so a difference above 1 shows
  // that the colours near gravity were spread.
  EXPECT_GT(GetRValue(e[128]) - 127, 1) << "slope 3 just above";
  EXPECT_GT(127 - GetRValue(e[126]), 1) << "and just below";
  EXPECT_EQ(e[0], grey(0));
  EXPECT_EQ(e[255], grey(255));
  for (int i = 1; i < 256; ++i) EXPECT_GE(GetRValue(e[i]), GetRValue(e[i - 1])) << "still rising at " << i;
}

TEST(Waterfall, PaletteRangeLimits) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  struct Case {
    const char* what;
    int top, bottom;
    int top_after, bottom_after;
  } cases[] = {
      {"top 0 uses 1", 0, 0, 1, 0},
      {"bottom 255 uses 254 and then one below the top", 255, 255, 255, 254},
      {"bottom at or above the top becomes top - 1", 100, 180, 100, 99},
      {"a plain range", 230, 20, 230, 20},
  };
  // One waterfall serves all the cases, so each starts from the handles the last one left. The
  // result must follow from the arguments alone, with Bottom below Top each time.
  for (const Case& c : cases) {
    w->SetPaletteRange(c.top, c.bottom, 127, false);
    EXPECT_EQ(w->handles[kHandleTop].value, c.top_after) << c.what;
    EXPECT_EQ(w->handles[kHandleBottom].value, c.bottom_after) << c.what;
  }
}

TEST(Waterfall, NewestRowAtTheTopOrTheBottomInGreyOfItsLevel) {
  for (int direction : {0, 1}) {
    SCOPED_TRACE(direction == 0 ? "newest at the top" : "newest at the bottom");
    WaterfallHost h;
    CtbWaterfall* w = h.w;
    w->SetDirection(direction);
    // On the default range of -150 to 0 dB the three levels give indices 128, 0 and 255, so a row
    // in the wrong place is told by its colour.
    h.Feed(std::vector<float>(1024, -75));   // oldest: grey 128
    h.Feed(std::vector<float>(1024, -150));  // black
    h.Feed(std::vector<float>(1024, 0));     // newest: white
    Shot shot;
    TAKE_SHOT(shot, direction == 0 ? "waterfall_newest_top.png" : "waterfall_newest_bottom.png");
    const int x = (w->plot.left + w->plot.right) / 2;
    // plot.bottom is one past the last row, so the newest row at the bottom is at bottom - 1. The
    // step then leads towards older rows in either direction.
    const int first = direction == 0 ? w->plot.top : w->plot.bottom - 1;
    const int step = direction == 0 ? 1 : -1;
    EXPECT_EQ(shot.At(w, x, first), grey(255)) << Hex(shot.At(w, x, first));
    EXPECT_EQ(shot.At(w, x, first + step), grey(0));
    EXPECT_EQ(shot.At(w, x, first + 2 * step), grey(128));
    EXPECT_EQ(shot.At(w, x, first + 3 * step), w->GetTextBackColor()) << "only the filled rows are drawn";
  }
}

TEST(Waterfall, ZoomedInNeighbouringBinsMixWithEightBitWeights) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  ASSERT_TRUE(w->SetBandwidth(64000, 0, 64000));
  // 64 bins of 1 kHz: black below bin 32, white from it.
  std::vector<float> row(64, -150);
  for (int i = 32; i < 64; ++i) row[size_t(i)] = 0;
  h.Feed(row);
  // SetZoom keeps the middle of the view in place. At zoom 8 about 8 of the 64 bins are visible
  // around the middle of the band, so the step from black to white at bin 32 stays in sight.
  w->SetZoom(8);
  h.Settle();
  Shot shot;
  TAKE_SHOT(shot, "waterfall_zoom8_weights.png");
  // The mixing under test applies when a bin covers at least one pixel. With less, a column shows
  // the strongest of its bins instead.
  ASSERT_GE(w->pixels_per_bin, 1);
  const double bins_per_pixel = 1 / (w->pixels_per_hz * 1000.0);
  int mixed = 0;
  for (int x = 0; x < w->plot_width; ++x) {
    // The position of the column in 1/256 of a bin: the upper bits are the bin and the low 8 bits
    // the weight of the next one.
    const double exact = ((x + w->scroll_offset) * bins_per_pixel) * 256;
    // A column within rounding of a weight step may take either side of it: the display
    // adds its step column by column.
    if (fabs(exact - round(exact)) < 1e-6) continue;
    const int64_t t = int64_t(exact);
    const int64_t k = t >> 8;
    if (k != 31) continue;
    // Bin 31 is black and bin 32 white: the weight of the white one shows.
    const int f = int(t & 255);
    // For t = 8000 the bin is 31 and the weight 8000 - 7936 = 64. The expected grey is 255 x 64 /
    // 256 = 63.75, cut to 63.
    const int expected = (255 * f) >> 8;
    EXPECT_EQ(shot.At(w, w->plot.left + x, w->plot.top), grey(expected)) << "column " << x << " weight " << f;
    ++mixed;
  }
  // Keeps the test from passing with an empty loop, should bin 31 be out of view.
  EXPECT_GT(mixed, 3) << "the step is spread over several columns at zoom 8";
}

TEST(Waterfall, AtZoomOneEachPixelShowsTheStrongestOfItsBins) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  const int bins = 8192;
  ASSERT_TRUE(w->SetBandwidth(8192000, 0, 8192000));
  std::vector<float> row(size_t(bins), -150);
  // The plot is at most 700 pixels wide, so each column stands for 11 or more bins. An average
  // over them would leave the lone bin a dark grey; only the maximum keeps it white.
  const int lone = 5000;
  row[size_t(lone)] = 0;  // one bin of many in its pixel
  h.Feed(row);
  Shot shot;
  TAKE_SHOT(shot, "waterfall_zoomed_out_peak.png");
  ASSERT_LT(w->pixels_per_bin, 1);
  const int x = int(lone * w->pixels_per_bin);
  int white = -1;
  // The column is worked out here by truncation, and the display may round to a neighbour, so one
  // column either side is accepted.
  for (int dx = -1; dx <= 1; ++dx)
    if (shot.At(w, w->plot.left + x + dx, w->plot.top) == grey(255)) white = x + dx;
  EXPECT_NE(white, -1) << "the lone bin survives the reduction near column " << x;
  // Ten columns further on the picture must still be black: the peak is kept but not smeared.
  EXPECT_EQ(shot.At(w, w->plot.left + x + 10, w->plot.top), grey(0));
}

TEST(Waterfall, FreezingCollectsRowsThatUnfreezingShowsAtOnce) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  h.Feed(std::vector<float>(512, -150), 5);
  w->SetFrozen(true);
  // These rows are counted in rows_added_frozen and leave the picture alone until the waterfall is
  // unfrozen.
  h.Feed(std::vector<float>(512, 0), 50);
  const int x = (w->plot.left + w->plot.right) / 2;
  {
    Shot shot;
    TAKE_SHOT(shot, "waterfall_frozen.png");
    EXPECT_EQ(shot.At(w, x, w->plot.top), grey(0)) << "the picture stands still";
  }
  EXPECT_EQ(w->rows_added_frozen, 50);
  w->SetFrozen(false);
  h.Settle();
  Shot shot;
  TAKE_SHOT(shot, "waterfall_unfrozen.png");
  EXPECT_EQ(shot.At(w, x, w->plot.top), grey(255));
  // Row 49 is the oldest of the 50 white rows and row 50 the newest of the 5 black ones; 5 + 50
  // gives the 55 checked below.
  EXPECT_EQ(shot.At(w, x, w->plot.top + 49), grey(255)) << "all 50 rows";
  EXPECT_EQ(shot.At(w, x, w->plot.top + 50), grey(0)) << "then the older ones";
  EXPECT_EQ(w->live.count, 55);
}

// Rows that came while the waterfall was moved out of its parent's client area (a channel
// panel scrolled away) or hidden show when it is back, without any paint but the one that
// showing it makes; rows after that paint at once again.
TEST(Waterfall, RowsWhileOutOfSightShowWhenBack) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "moved away");
    WaterfallHost h;
    CtbWaterfall* w = h.w;
    // Until the rows' message was handled and whatever it or the show painted is on the screen.
    auto settle = [&] {
      // Unlike WaterfallHost::Settle this never calls Invalidate, so the picture has to come from
      // the waterfall's own paint. When hidden no message is posted and the first wait ends at
      // once.
      ui::PumpUntil([&] { return !w->repaint_pending; }, 2000);
      ui::Pump(150);
    };
    h.Feed(std::vector<float>(512, -150), 5);
    // 3000 pixels to the right is far outside the host, about 720 wide, so the window stays
    // visible to Windows while none of it is on the screen.
    if (hidden) w->SetVisible(false);
    else w->SetBounds(10 + 3000, 10, w->GetWidth(), w->GetHeight());
    ui::Pump(100);
    OnWorker([&] {
      std::vector<float> loud(512, 0);
      for (int i = 0; i < 20; ++i) w->AddSpectrum(loud.data(), 512);
    });
    settle();
    if (hidden) w->SetVisible(true);
    else w->SetBounds(10, 10, w->GetWidth(), w->GetHeight());
    settle();
    const int x = (w->plot.left + w->plot.right) / 2;
    {
      Shot shot;
      TAKE_SHOT(shot, std::string("waterfall_back_after_") + (hidden ? "hidden" : "moved_away") + ".png");
      // The 20 white rows take rows 0 to 19, and row 20 is the newest of the 5 black rows fed at
      // the start.
      EXPECT_EQ(shot.At(w, x, w->plot.top), grey(255)) << "the newest row";
      EXPECT_EQ(shot.At(w, x, w->plot.top + 19), grey(255)) << "all 20 rows";
      EXPECT_EQ(shot.At(w, x, w->plot.top + 20), grey(0)) << "then the older ones";
    }
    // A second batch after the return shows that no state from the time out of sight still holds
    // back repainting.
    OnWorker([&] {
      std::vector<float> quiet(512, -150);
      for (int i = 0; i < 10; ++i) w->AddSpectrum(quiet.data(), 512);
    });
    settle();
    Shot shot;
    TAKE_SHOT(shot, std::string("waterfall_next_after_") + (hidden ? "hidden" : "moved_away") + ".png");
    // Now 10 black rows are on top, the 20 white ones have moved down to rows 10 to 29, and the
    // first black batch begins at row 30.
    EXPECT_EQ(shot.At(w, x, w->plot.top + 9), grey(0)) << "the next rows paint";
    EXPECT_EQ(shot.At(w, x, w->plot.top + 10), grey(255));
    EXPECT_EQ(shot.At(w, x, w->plot.top + 29), grey(255));
    EXPECT_EQ(shot.At(w, x, w->plot.top + 30), grey(0));
  }
}

TEST(Waterfall, HistoryZoomAndOneMessageForManyRows) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  std::vector<float> row(256, -100);
  OnWorker([&] {
    for (int i = 0; i < 601; ++i) w->AddSpectrum(row.data(), 256);
  });
  // Sleep and not Pump: pumping would dispatch the message before it could be counted.
  Sleep(150);
  int queued = 0;
  MSG m;
  while (PeekMessageA(&m, w->Window(), kMsgNewData, kMsgNewData, PM_REMOVE)) ++queued;
  EXPECT_EQ(queued, 1) << "601 rows, one repaint message";
  // The message was taken from the queue by hand, so its handler never cleared the flag. Left set,
  // it would keep later rows from posting another message.
  w->repaint_pending = false;
  EXPECT_EQ(w->live.count, 600);
  // The history keeps 600 rows: rows 1 to 600 fill places 0 to 599, and row 601 goes back to place
  // 0.
  EXPECT_EQ(w->live.position, 0) << "the 601st row took the oldest row's place";
  std::vector<float> other(300, -100);
  w->AddSpectrum(other.data(), 300);
  EXPECT_EQ(w->live.count, 1) << "a new length starts over";
  w->SetZoom(4);
  w->SetZoom(250);
  EXPECT_EQ(w->zoom_target, 4) << "above 200 is ignored";
  w->SetZoom(0.5);
  EXPECT_EQ(w->zoom_target, 1) << "0.5 behaves as 1";
  // A view started far beyond the span renders the last bin instead of reading past it.
  w->SetZoomView(1e9, 3);
  h.Feed(std::vector<float>(300, 0));
  Shot shot;
  TAKE_SHOT(shot, "waterfall_scrolled_past.png");
  EXPECT_EQ(shot.At(w, w->plot.left + 5, w->plot.top), grey(255));
}

TEST(Waterfall, TheEditorSlidesInAndItsTopHandlePushesBottomDown) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  h.host->Front();
  w->SetPaletteRange(200, 150, 170, false);
  h.Feed(std::vector<float>(512, -100));
  const int y_axis = (w->plot.top + w->plot.bottom) / 2;
  // Eight pixels left of the plot is on the level axis, where a click opens and closes the palette
  // editor.
  ClickAt(w, w->plot.left - 8, y_axis);
  ASSERT_TRUE(ui::PumpUntil([&] { return w->overlay_shown; }, 1000)) << "a click on the level axis";
  ui::Pump(300);
  const PaletteHandle& top = w->handles[kHandleTop];
  const int x = w->plot.left + 10;
  const int top_y = top.y;
  // Value 255 lies on the top row of the plot and 0 on the last. In a plot 256 rows high, value
  // 200 would lie on row 55.
  EXPECT_EQ(top_y, int(floor((255 - 200) * double(w->plot_height - 1) / 255 + 0.5)) + w->plot.top);
  // Two positions one pixel apart, so the pointer really moves even if it was already over the
  // handle.
  MoveTo(w, x, top_y + 1);
  ui::Pump(60);
  MoveTo(w, x, top_y);
  ui::Pump(60);
  EXPECT_EQ(w->hovered_handle, kHandleTop);
  // Drag Top down to the row of value 100, below Bottom (150).
  const int target = int(floor((255 - 100) * double(w->plot_height - 1) / 255 + 0.5)) + w->plot.top;
  ui::Button(true, true);
  ui::Pump(40);
  // The drag goes in five parts so that the window sees movement with the button held. The last
  // part lands exactly on the target row.
  for (int i = 1; i <= 5; ++i) {
    MoveTo(w, x, top_y + (target - top_y) * i / 5);
    ui::Pump(30);
  }
  ui::Button(true, false);
  ui::Pump(60);
  const int v = w->handles[kHandleTop].value;
  // A pixel row turned back into a value may round to a neighbour, so one step either way is
  // accepted. The checks below use v, the value really reached.
  EXPECT_NEAR(v, 100, 1);
  EXPECT_EQ(w->handles[kHandleBottom].value, v - 1) << "Bottom pushed to one below";
  EXPECT_EQ(w->handles[kHandleGravity].value, v) << "Gravity comes down with it";
  // The rows are drawn with the new palette: -100 dB is index 85, now above Top.
  Shot shot;
  TAKE_SHOT(shot, "waterfall_palette_editor.png");
  COLORREF ramp[256], e[256];
  for (int i = 0; i < 256; ++i) ramp[i] = grey(i);
  // The expected colour is built from the handle values the drag left, with gravity off as at the
  // start. -100 dB is 50 above the minimum, and 50 x 1.7 = 85 is the entry looked up.
  BuildPaletteMap(ramp, v, v - 1, v, false, e);
  EXPECT_EQ(shot.At(w, w->plot.right - 5, w->plot.top), e[85]);
  ClickAt(w, w->plot.left - 8, y_axis);
  EXPECT_TRUE(ui::PumpUntil([&] { return !w->overlay_shown; }, 2000)) << "a second click slides it out";
}

TEST(Waterfall, SelectionsFadeInOnMovementAndOutAfterTheDelay) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  h.host->Front();
  // A short delay keeps the test quick, yet stays well above the time a fade takes, so the two can
  // be told apart.
  w->selection_hide_delay = 400;
  auto* s = new CtbBandSelection(w);
  w->selections.push_back(s);
  s->UpdatePosition();
  // Shown at full strength, the selections fade out after the delay.
  EXPECT_TRUE(w->selections_active);
  ASSERT_TRUE(ui::PumpUntil([&] { return !w->selections_active; }, 2000));
  const int y = (w->plot.top + w->plot.bottom) / 2;
  MoveTo(w, w->plot.left + 40, y);
  ui::Pump(20);
  MoveTo(w, w->plot.left + 50, y);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return w->selection_alpha >= 256; }, 1000));
  EXPECT_TRUE(w->selections_active);
  // Four ticks of 20 ms are 80 ms; the limit of 300 leaves room for the coarse timers of Windows.
  EXPECT_LT(GetTickCount() - start, 300u) << "4 steps of 64 every 20 ms";
  ASSERT_TRUE(ui::PumpUntil([&] { return !w->selections_active; }, 2000)) << "fade out after the delay";
  // The hide delay of 400 ms starts once the fade in is complete, so the selections cannot be gone
  // sooner than that after the move.
  EXPECT_GE(GetTickCount() - start, 400u);
  EXPECT_EQ(w->selection_alpha, 0);
}

TEST(Waterfall, ARefusedRepaintMessageIsAskedForAgainByTheNextRow) {
  WaterfallHost h;
  CtbWaterfall* w = h.w;
  std::vector<float> row(256, -100);
  h.Feed(row);
  AppContext.post_ring.Stop();
  // With the ring stopped nothing takes records out, so filling it to its capacity makes the next
  // post fail.
  for (uint32_t i = 0; i < kDeferredPostRecords; ++i) PostDeferred(nullptr, WM_NULL, 0, 0);
  OnWorker([&] { w->AddSpectrum(row.data(), 256); });
  // A refused post must leave the flag clear. If it stayed set, the waterfall would wait for a
  // message that never comes.
  EXPECT_FALSE(w->repaint_pending);
  ASSERT_TRUE(AppContext.post_ring.Start());
  OnWorker([&] { w->AddSpectrum(row.data(), 256); });
  EXPECT_TRUE(ui::PumpUntil([&] { return !w->repaint_pending; }, 2000));
  // All three rows were stored: a refused message delays the paint but loses no data.
  EXPECT_EQ(w->live.count, 3);
}
