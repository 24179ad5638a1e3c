// Scroll bars: thumb geometry against the placement rule, arrow steps with Shift and Ctrl,
// paging while the track is held, and the windowed bar's drag in whole line steps.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "src/myScrollBar.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

namespace {

struct Thumb {
  int top, length;
};

// The placement rule, written from the description: track u between the arrows, length
// u * page / range (at least the minimum thumb and twice the frame), offset rounded.
Thumb expected_thumb(int track, int64_t min, int64_t max, int64_t page, int64_t pos, bool reversed, int frame) {
  const int64_t range = max - min;
  int u = track;
  if (u < 0 || u > 10000) u = 5;
  int t = int(u * page / range);
  t = std::max(std::max(t, 2 * frame), 5);
  int o = int(((pos - min) * (u - t) + (range - page) / 2) / (range - page));
  if (reversed) o = u - o - t;
  return {o, t};
}

TEST(ScrollBar, ThumbPlacementTable) {
  auto* host = new ui::Host(100, 100, 100, 300);
  auto* bar = new Tmy_ScrollBar(host, true, 20, 260);
  bar->Move(10, 10);
  // After construction: 0-100, page 10, position 0; the thumb a tenth of the track.
  RECT c;
  bar->GetClientRect(&c);
  const int s = std::min(c.right - c.left, c.bottom - c.top);
  const int track = (c.bottom - c.top) - 2 * s;
  EXPECT_EQ(bar->thumb->GetHeight(), std::max(track / 10, 5));
  struct Case {
    int64_t min, max, page, pos;
    bool reversed;
  } cases[] = {{0, 100, 10, 0, false},    {0, 100, 10, 90, false}, {0, 100, 10, 45, false},
               {-50, 50, 25, -10, false}, {0, 100, 10, 0, true},   {0, 1000000, 3, 500000, false},
               {0, 100, 99, 1, false}};
  for (const Case& k : cases) {
    bar->reversed = k.reversed;
    bar->SetRange(k.min, k.max, k.page, k.pos, 0, 0);
    bar->UpdateLayout();
    const Thumb want = expected_thumb(track, k.min, k.max, k.page, k.pos, k.reversed, bar->GetFrameSize());
    EXPECT_EQ(bar->thumb->bounds.top, c.top + s + want.top) << k.min << ".." << k.max << " page " << k.page << " at " << k.pos;
    EXPECT_EQ(bar->thumb->GetHeight(), want.length) << k.page;
    EXPECT_TRUE(bar->thumb->IsVisible());
  }
  // A reversed bar at the minimum shows its thumb at the bottom of the track.
  bar->reversed = TRUE;
  bar->SetRange(0, 100, 10, 0, 0, 0);
  bar->UpdateLayout();
  EXPECT_EQ(bar->thumb->bounds.bottom, c.top + s + track);
  bar->reversed = FALSE;
  // The page covering the range hides the thumb and disables the arrows.
  bar->SetRange(0, 100, 200, 50, 0, 0);
  EXPECT_EQ(bar->page, 100);
  EXPECT_EQ(bar->position, 0);
  EXPECT_FALSE(bar->thumb->TestState(kStateHidden) == false);
  EXPECT_FALSE(bar->first_arrow->IsEnabled());
  // The screen shows the thumb where the bar put it: a face of the buttons' base colour
  // inside a frame of one pixel.
  bar->SetRange(0, 100, 20, 40, 0, 0);
  TmyStyle::SetValue(&bar->first_arrow->appearance, kStyleFrameWidth, 1, false);
  TmyStyle::SetValue(&bar->first_arrow->appearance, kStyleBackColor, RGB(250, 0, 250), false);
  bar->SetBackColor(RGB(0, 40, 0));
  ui::Painted();
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("scroll_thumb.png");
  if (!why.empty()) {
    DestroyWindow(host->window);
    HALVEX_SKIP_MISSING_TOOL(why);
  }
  POINT top = {bar->thumb->GetWidth() / 2, 0}, bottom = {bar->thumb->GetWidth() / 2, bar->thumb->GetHeight() - 1};
  bar->thumb->ClientToScreen(&top, true);
  bar->thumb->ClientToScreen(&bottom, true);
  EXPECT_EQ(shot.Pixel(top.x, top.y + 1), RGB(250, 0, 250));
  EXPECT_EQ(shot.Pixel(bottom.x, bottom.y - 1), RGB(250, 0, 250));
  EXPECT_NE(shot.Pixel(top.x, top.y - 1), RGB(250, 0, 250));
  EXPECT_NE(shot.Pixel(bottom.x, bottom.y + 1), RGB(250, 0, 250));
  DestroyWindow(host->window);
}

TEST(ScrollBar, PositionAndPageRules) {
  auto* host = new ui::Host(100, 100, 100, 300);
  auto* bar = new Tmy_ScrollBar(host, true, 20, 200);
  int scrolls = 0;
  struct Count {
    int* n;
    void On(TmyControl*) { ++*n; }
  } count{&scrolls};
  bar->ScrollEvent.Bind<&Count::On>(&count);
  bar->SetPosition(95);
  EXPECT_EQ(bar->position, 90);
  EXPECT_EQ(scrolls, 1);
  bar->SetPosition(90);
  EXPECT_EQ(scrolls, 1);
  bar->SetPosition(80);
  scrolls = 0;
  bar->SetPage(30);
  EXPECT_EQ(bar->position, 70);
  EXPECT_EQ(scrolls, 1);
  bar->SetPosition(20);
  scrolls = 0;
  bar->SetPage(40);
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(bar->paging_amount, 40);
  bar->SetMarkedRange(-5, 500);
  EXPECT_EQ(bar->mark_start, 0);
  EXPECT_EQ(bar->mark_end, 100);
  DestroyWindow(host->window);
}

TEST(ScrollBar, ArrowStepsWithShiftAndCtrl) {
  auto* host = new ui::Host(100, 100, 300, 100);
  auto* bar = new Tmy_ScrollBar(host, false, 250, 20);
  bar->Move(10, 10);
  bar->SetRange(0, 100000, 1000, 50000, 0, 0);
  bar->line_step = 100;
  int user = 0;
  struct Count {
    int* n;
    void On(TmyControl*) { ++*n; }
  } count{&user};
  bar->UserScrollEvent.Bind<&Count::On>(&count);
  host->Front();
  const POINT right = ui::ScreenCentre(bar->second_arrow), left = ui::ScreenCentre(bar->first_arrow);
  struct Case {
    std::vector<WORD> held;
    POINT at;
    int64_t moved;
  } cases[] = {{{}, right, 100}, {{VK_SHIFT}, right, 10}, {{VK_CONTROL}, right, 1},
               {{VK_SHIFT, VK_CONTROL}, right, 0}, {{}, left, -100}};
  for (const Case& c : cases) {
    // The pointer is in place before the keys go down: a pointer move brings the display's own
    // modifier state, in which no key is held.
    ui::MouseTo(c.at.x, c.at.y);
    ui::SyncDisplay();
    const int64_t before = bar->position;
    for (WORD k : c.held) ui::Key(k, true);
    ui::Button(true, true);
    ui::Button(true, false);
    ui::Settle();  // the bar reads the keys held now, not those of the click's message
    for (WORD k : c.held) ui::Key(k, false);
    ui::Settle();
    EXPECT_EQ(bar->position - before, c.moved) << c.held.size() << " keys";
  }
  EXPECT_EQ(user, 5);
  DestroyWindow(host->window);
}

TEST(ScrollBar, HeldTrackPagesUpToThePointer) {
  auto* host = new ui::Host(100, 100, 100, 400);
  auto* bar = new Tmy_ScrollBar(host, true, 20, 360);
  bar->Move(10, 10);
  bar->SetRange(0, 1000, 50, 0, 0, 0);
  std::vector<int64_t> seen;
  struct Rec {
    std::vector<int64_t>* seen;
    Tmy_ScrollBar* bar;
    void On(TmyControl*) { seen->push_back(bar->position); }
  } rec{&seen, bar};
  bar->UserScrollEvent.Bind<&Rec::On>(&rec);
  host->Front();
  POINT target = {10, 300};  // on the track, well below the thumb
  bar->ClientToScreen(&target, true);
  ui::MouseTo(target.x, target.y);
  ui::Pump(30);
  ui::Button(true, true);
  ui::Pump(2500);
  ui::Button(true, false);
  ASSERT_TRUE(ui::PumpUntil([&] { return bar->timer == -1; })) << "the release stops the paging";
  // At once, after 500 ms, then every 100 ms; each step a page until the thumb is under the pointer.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], 50);
  EXPECT_EQ(seen[1], 100);
  EXPECT_TRUE(seen.back() == seen[seen.size() - 2]) << "the last steps no longer move";
  EXPECT_LE(bar->thumb->bounds.top, 300);
  EXPECT_GE(bar->thumb->bounds.bottom, 300);
  EXPECT_EQ(bar->timer, -1);
  DestroyWindow(host->window);
}

TEST(ScrollBar, WindowedDragInWholeLineSteps) {
  auto* host = new ui::Host(100, 100, 200, 400);
  auto* bar = new TmyScrollBar(host->window, true, 20, 360, 0);
  bar->Move(10, 10);
  bar->SetRange(0, 1000, 100, 0);
  bar->line_step = 10;
  std::vector<int64_t> positions;
  struct Rec {
    std::vector<int64_t>* p;
    TmyScrollBar* bar;
    void On(TmyControl*) { p->push_back(bar->position); }
  } rec{&positions, bar};
  bar->ScrollEvent.Bind<&Rec::On>(&rec);
  host->Front();
  const POINT grab = ui::ScreenCentre(bar->thumb);
  ui::MouseTo(grab.x, grab.y);
  ui::Pump(30);
  ui::Button(true, true);
  ui::Pump(30);
  for (int dy = 3; dy <= 60; dy += 7) {
    ui::MouseTo(grab.x, grab.y + dy);
    ui::Pump(25);
  }
  ui::Button(true, false);
  ui::Settle();
  ASSERT_GE(positions.size(), 3u);
  for (int64_t p : positions) EXPECT_EQ(p % 10, 0) << p;
  EXPECT_GT(bar->position, 0);
  // Releasing the thumb reports, also without a move.
  const size_t before = positions.size();
  const POINT again = ui::ScreenCentre(bar->thumb);
  ui::Click(again.x, again.y);
  EXPECT_EQ(positions.size(), before + 1);
  // A line step without low 32 bits drags without rounding (and without dividing by 0).
  bar->line_step = int64_t(1) << 32;
  const int64_t at = bar->position;
  const POINT last = ui::ScreenCentre(bar->thumb);
  ui::MouseTo(last.x, last.y);
  ui::Pump(20);
  ui::Button(true, true);
  ui::Pump(20);
  ui::MouseTo(last.x, last.y - 40);
  ui::Pump(40);
  ui::Button(true, false);
  ui::Settle();
  EXPECT_LT(bar->position, at);
  DestroyWindow(host->window);
}

}  // namespace
