// The receiver-selection window in the test process, over the stand-in library with
// scripted cards, under real mouse and keyboard input. The stand-in is loaded from a folder
// of its own before the library is bound by name, so the binding finds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "controls/ctb_component.h"
#include "controls/ctb_grid_panel.h"
#include "receiver/receiver.h"
#include "services/app_context.h"
#include "services/product.h"
#include "shell/select_receiver.h"
#include "src/myGrid.h"
#include "src/myLabel.h"
#include "support/native_tool.h"
#include "support/screenshot.h"
#include "input_from_thread.h"
#include "window_support.h"
#include "support/test_watch.h"

namespace {

std::string StandInCopy() { return halvex_test::program_folder() + "\\..\\select_standin\\"; }

void Cards(const std::string& lines) { halvex_test::WriteWholeFile(StandInCopy() + "standin_cards.txt", lines); }

void ClickOn(TmyControl* c) {
  POINT p = ui::ScreenCentre(c);
  ui::Click(p.x, p.y);
}

// The centre of a grid row on the screen.
POINT RowPoint(CtbStringGrid* grid, int row) {
  RECT r = grid->CellRect(0, row);
  POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  grid->ClientToScreen(&p, true);
  return p;
}

// Waits on another thread for a message box with the caption, keeps its text and closes it.
class BoxCloser {
 public:
  explicit BoxCloser(const char* caption)
      : thread_([this, caption] { text = shell_test::CloseBox(caption, 20000, &stop_); }) {}
  ~BoxCloser() { Join(); }
  void Join() {
    stop_ = true;
    halvex_test::Join(thread_, "the box closer's thread");
  }
  std::string text;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SelectReceiverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppContext.Init();
    const std::string bin = halvex_test::program_folder() + "\\";
    CreateDirectoryA(StandInCopy().c_str(), nullptr);
    CopyFileA((bin + "..\\standin\\HalvexAPI.dll").c_str(), (StandInCopy() + "HalvexAPI.dll").c_str(), FALSE);
    CopyFileA((bin + "HalvexAPI.dll").c_str(), (StandInCopy() + "HalvexAPI_real.dll").c_str(), FALSE);
    stand_in = LoadLibraryA((StandInCopy() + "HalvexAPI.dll").c_str());
  }

  void SetUp() override {
    ASSERT_NE(stand_in, nullptr) << "the stand-in library is built into build/<arch>/standin";
    ASSERT_EQ(LoadReceiverApi(), 0);
    ASSERT_EQ(reinterpret_cast<void*>(ReceiverApiEntry()), reinterpret_cast<void*>(GetProcAddress(stand_in, "CreateInstance")))
        << "the binding by name took the stand-in";
    Cards("SN000001\nSN000002 fail\n");
  }
  void TearDown() override {
    delete select;  // the window goes with it
    ui::Pump(50);
    receiver.Close();
    DeleteFileA((StandInCopy() + "standin_cards.txt").c_str());
  }
  void Open() {
    select = new CtbSelectReceiverWindow(nullptr, &receiver);
    ShowWindow(select->window, SW_SHOW);
    ui::Foreground(select->window);
    ui::Painted();
  }

  static HMODULE stand_in;
  CtbReceiver receiver;
  CtbSelectReceiverWindow* select = nullptr;
};
HMODULE SelectReceiverTest::stand_in = nullptr;

TEST_F(SelectReceiverTest, CardsListedAndTheSelectionSurvivesRefresh) {
  Open();
  ASSERT_EQ(select->entries.size(), 2u);
  EXPECT_STREQ(select->entries[0].serial, "SN000001");
  EXPECT_STREQ(select->entries[1].serial, "SN000002");
  EXPECT_EQ(select->grid->row_count, 3u) << "a header and one row per card";
  EXPECT_EQ(select->grid->selected_row, -1) << "nothing selected at first";
  EXPECT_FALSE(select->ok->IsEnabled());
  EXPECT_TRUE(select->title->IsVisible());
  EXPECT_FALSE(select->notice[0]->IsVisible()) << "the list page, not the missing page";

  POINT row2 = RowPoint(select->grid, 2);
  ui::Click(row2.x, row2.y);
  EXPECT_EQ(select->grid->selected_row, 2);
  EXPECT_TRUE(select->ok->IsEnabled());
  // Refresh, pressed again and again, lists no card twice and keeps the selected one.
  for (int i = 0; i < 3; ++i) ClickOn(select->refresh);
  EXPECT_EQ(select->entries.size(), 2u);
  EXPECT_EQ(select->grid->selected_row, 2);
  // The cards change order: the selection follows the serial number, not the row.
  Cards("SN000002 fail\nSN000001\n");
  ClickOn(select->refresh);
  ASSERT_EQ(select->entries.size(), 2u);
  EXPECT_STREQ(select->entries[select->SelectedEntry()].serial, "SN000002");

  ui::Painted();
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("select_receiver.png");
  EXPECT_EQ(why, "");
}

TEST_F(SelectReceiverTest, CardsComeWithinOneRoundAndGoAfterTwo) {
  Open();
  // The list is refreshed every 5 s: a new card shows within one round, and a card seen
  // in no round any more goes at the second round without it, 5 to 10 s after.
  constexpr DWORD kRoundMs = 5000;
  Cards("SN000001\nSN000002 fail\nSN000003\n");
  DWORD start = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return select->entries.size() == 3; }, 12000));
  EXPECT_LE(GetTickCount() - start, kRoundMs + 500);
  EXPECT_EQ(select->grid->row_count, 4u);
  EXPECT_EQ(select->grid->selected_row, -1) << "a new card selects nothing";
  EXPECT_FALSE(select->ok->IsEnabled());
  Cards("SN000002 fail\nSN000003\n");
  start = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return select->entries.size() == 2; }, 15000));
  const DWORD gone = GetTickCount() - start;
  EXPECT_GE(gone, kRoundMs - 200);
  EXPECT_LE(gone, 2 * kRoundMs + 500);
  EXPECT_STREQ(select->entries[0].serial, "SN000002");
  EXPECT_STREQ(select->entries[1].serial, "SN000003");
  // No card left: the missing page again, at the second look without any. The looks are
  // the window's timer, given here at once instead of waited for: one keeps the cards.
  Cards("");
  SendMessageA(select->window, WM_TIMER, kSelectRefreshTimer, 0);
  EXPECT_EQ(select->entries.size(), 2u) << "one look without them keeps the cards";
  SendMessageA(select->window, WM_TIMER, kSelectRefreshTimer, 0);
  ui::Settle();
  ASSERT_TRUE(select->entries.empty()) << "the second look without them takes them";
  EXPECT_TRUE(select->notice[0]->IsVisible());
  EXPECT_TRUE(select->link->IsVisible());
  EXPECT_FALSE(select->grid->IsVisible());
  EXPECT_FALSE(select->ok->IsEnabled());
}

TEST_F(SelectReceiverTest, RefusingCardNamesItsSerialAndADoubleClickOpensTheGoodOne) {
  Open();
  POINT row2 = RowPoint(select->grid, 2);
  ui::Click(row2.x, row2.y);
  ASSERT_TRUE(select->ok->IsEnabled());
  {
    BoxCloser closer("Error");
    ClickOn(select->ok);
    ASSERT_TRUE(ui::PumpUntil([&] { return !closer.text.empty(); }, 20000));
    closer.Join();
    EXPECT_EQ(closer.text, "Failed to open Dravik receiver [SN000002].");
  }
  ui::Settle();
  EXPECT_TRUE(IsWindow(select->window)) << "the window stays for another choice";
  EXPECT_FALSE(receiver.IsOpen());
  EXPECT_EQ(select->modal_result, 0);

  // A double click on the good card opens it and ends the modal run with 1.
  const POINT row1 = RowPoint(select->grid, 1);
  std::thread driver([&] {
    Sleep(300);
    ui::MouseTo(row1.x, row1.y);
    Sleep(150);
    for (int i = 0; i < 2; ++i) {
      ui::Button(true, true);
      Sleep(20);
      ui::Button(true, false);
      Sleep(20);
    }
  });
  const int result = select->RunModal(nullptr);
  halvex_test::Join(driver, "the driver thread");
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(receiver.IsOpen());
  EXPECT_EQ(receiver.demo, 0) << "a card, not the demo receiver";
}

// The buttons that end the window, each pressed by the mouse in a modal run.
struct EndCase {
  const char* name;
  CtbButton* CtbSelectReceiverWindow::*button;
  int result;
  bool open;
};

TEST_F(SelectReceiverTest, CancelAndDemoEndTheModalRun) {
  const EndCase cases[] = {
      {"cancel", &CtbSelectReceiverWindow::cancel, 2, false},
      {"demo", &CtbSelectReceiverWindow::demo, 1, true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cards("SN000001\n");
    select = new CtbSelectReceiverWindow(nullptr, &receiver);
    POINT at = {};
    {
      CtbButton* b = select->*c.button;
      at = {b->GetWidth() / 2, b->GetHeight() / 2};
      b->ClientToScreen(&at, true);
    }
    std::thread driver([&] {
      HWND w = select->window;
      for (int i = 0; i < 400 && !IsWindowVisible(w); ++i) Sleep(25);
      Sleep(300);
      shell_test::PressAt(at);
    });
    ShowWindow(select->window, SW_SHOW);
    const int result = select->RunModal(nullptr);
    halvex_test::Join(driver, "the driver thread");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(receiver.IsOpen(), c.open);
    if (c.open) {
      EXPECT_NE(receiver.demo, 0);
    }
    delete select;
    select = nullptr;
    ui::Pump(50);
    receiver.Close();
  }
}

TEST_F(SelectReceiverTest, LinkOpensHelpOnlyForAPressAndReleaseOnIt) {
  Cards("");
  Open();
  ASSERT_TRUE(select->link->IsVisible());
  POINT on = ui::ScreenCentre(select->link);
  POINT off = {on.x + select->link->GetWidth() + 30, on.y + 40};
  auto help_window = [&] {
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
      if (w != select->window && GetWindow(w, GW_OWNER) == select->window && IsWindowVisible(w)) return w;
    return HWND(nullptr);
  };
  // Pressed on it, released off it: nothing.
  ui::MouseTo(on.x, on.y);
  ui::Settle();
  ui::Button(true, true);
  ui::Settle();
  ui::MouseTo(off.x, off.y);
  ui::Settle();
  ui::Button(true, false);
  ui::Settle();
  ui::Pump(300);
  EXPECT_EQ(help_window(), nullptr);

  // Pressed and released on it: the help window, which Esc closes again.
  std::atomic<bool> seen{false};
  std::string help_text;
  std::thread driver([&] {
    for (int i = 0; i < 800 && !seen; ++i) {
      HWND h = help_window();
      if (h != nullptr) {
        char title[128] = {};
        GetWindowTextA(h, title, sizeof(title));
        help_text = title;
        seen = true;
        Sleep(400);
        ui::Key(VK_ESCAPE, true);
        Sleep(50);
        ui::Key(VK_ESCAPE, false);
        return;
      }
      Sleep(25);
    }
  });
  ui::MouseTo(on.x, on.y);
  ui::Settle();
  ui::Button(true, true);
  ui::Settle();
  ui::Button(true, false);
  // The help window runs modally inside the release.
  ASSERT_TRUE(ui::PumpUntil([&] { return seen.load(); }, 20000));
  halvex_test::Join(driver, "the driver thread");
  ASSERT_TRUE(ui::PumpUntil([&] { return help_window() == nullptr; }, 10000)) << "Esc closes the help";
  EXPECT_EQ(help_text, kProductTitle);
  EXPECT_TRUE(IsWindowEnabled(select->window)) << "the selection window takes input again";
}

}  // namespace
