// The combo box and its drop-down list under real input: opening without activation, a row
// click, opening above near the bottom of the screen, closing after the pointer left.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "src/myComboBox.h"
#include "support/screenshot.h"
#include "window_support.h"

namespace {

struct Combo {
  ui::Host* host;
  TmyComboBox2* box;
  int changes = 0;
  void OnChange(TmyControl*) { ++changes; }
  Combo(int host_y, int items) {
    host = new ui::Host(100, host_y, 300, 60);
    box = new TmyComboBox2(host->window, 20, 20, 180);
    const char* names[] = {"Wave Mapper", "Speakers", "Headphones", "Line out", "Monitor", "HDMI", "Loopback",
                           "Recorder", "Spare 1", "Spare 2", "Spare 3", "Spare 4"};
    for (int i = 0; i < items; ++i) box->items.InsertString(TmyString(names[i]), -1);
    box->SelectionChangedEvent.Bind<&Combo::OnChange>(this);
    host->Front();
  }
  ~Combo() { DestroyWindow(host->window); }
  void ClickButton() {
    const POINT p = ui::ScreenCentre(box->button);
    ui::Click(p.x, p.y);
  }
};

TEST(ComboBox, ButtonOpensTheListWithoutActivationAndARowClickSelects) {
  Combo c(100, 8);
  c.box->SetItemIndex(1);
  c.ClickButton();
  ASSERT_NE(c.box->drop_down, nullptr);
  TmyFloatingSelection* list = c.box->drop_down;
  EXPECT_TRUE(IsWindowVisible(list->window));
  EXPECT_EQ(GetForegroundWindow(), c.host->window);
  EXPECT_EQ(list->selected, 1);
  // Under the combo box, as wide as box and button together.
  RECT lr, br;
  GetWindowRect(list->window, &lr);
  GetWindowRect(c.box->window, &br);
  EXPECT_EQ(lr.top, br.bottom);
  EXPECT_EQ(lr.right - lr.left, br.right - br.left);
  halvex_test::RootScreenshot shot;
  shot.Take("combo_open.png");
  // A click on a row: the row under the pointer, found from the list's own geometry.
  const int t = list->FrameThickness(), h = list->row_height;
  const int row = 4;
  POINT at = {list->GetWidth() / 2, t + row * h - list->scroll_position + h / 2};
  ClientToScreen(list->window, &at);
  c.changes = 0;
  ui::Click(at.x, at.y);
  EXPECT_EQ(c.box->selected_index, row);
  EXPECT_STREQ(c.box->GetText().c_str(), "Monitor");
  EXPECT_EQ(c.changes, 1);
  ui::Tap(VK_ESCAPE);  // the keys typed into the box steer the list
  ASSERT_TRUE(ui::PumpUntil([&] { return c.box->drop_down == nullptr; }));
}

TEST(ComboBox, ShortListShrinksAndOpensAboveNearTheBottom) {
  const int screen_bottom = GetMonitorWorkBottom(0, 0);
  Combo c(screen_bottom - 70, 3);
  c.ClickButton();
  ASSERT_NE(c.box->drop_down, nullptr);
  TmyFloatingSelection* list = c.box->drop_down;
  RECT lr, br;
  GetWindowRect(list->window, &lr);
  GetWindowRect(c.box->window, &br);
  EXPECT_LE(lr.bottom, br.top) << "opened above the box";
  const int t = list->FrameThickness();
  EXPECT_EQ(lr.bottom - lr.top, 2 * list->row_height + 2 * t + list->selected_row_height);
  EXPECT_GE(list->MaximumScroll(), 0);
  ui::Tap(VK_ESCAPE);
  ASSERT_TRUE(ui::PumpUntil([&] { return c.box->drop_down == nullptr; }));
}

TEST(ComboBox, LeavingTheListClosesItAfterAbout750ms) {
  Combo c(100, 8);
  c.ClickButton();
  ASSERT_NE(c.box->drop_down, nullptr);
  RECT lr;
  GetWindowRect(c.box->drop_down->window, &lr);
  ui::MouseTo((lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2);
  ui::Pump(200);
  ui::MouseTo(lr.right + 200, lr.bottom + 100);
  const DWORD left = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return c.box->drop_down == nullptr; }));
  const DWORD took = GetTickCount() - left;
  EXPECT_GE(took, 600u);
  EXPECT_LE(took, 1500u);
}

}  // namespace
