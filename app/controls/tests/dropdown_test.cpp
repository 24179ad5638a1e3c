// Drop-down lists under real input: geometry, keys, kinetic scrolling, clicks, double
// clicks, the thumb, presses outside, hover opening and closing, and the ends of its loop.
// The owner is a plain window control that lists numbered items.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_dropdown.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

// Serves as both the window and the callbacks the list asks for its data. Accepted picks are
// logged in selections, repeats included, so a test can tell one pick from two even when current
// ends up the same.
class ListOwner : public TmyComponent, public CtbDropDownListControl {
 public:
  ListOwner(TmyComponent* parent, int x, int y, int w, int items)
      : TmyComponent("", WS_CHILD | WS_VISIBLE, 0, x, y, w, 19, parent->Window()) {
    SetTextBackColor(0x802020);
    SetTextColor(0xFFCCCC);
    SetItems(items);
    drop_down_list = CreateDropDownList();
    drop_down_list->PlaceButton();
  }
  // Runs while the items and the overrides still exist. From a base class destructor the virtual
  // calls would no longer reach this class.
  ~ListOwner() override { DeleteDropDownList(); }
  void SetItems(int n) {
    items.clear();
    for (int i = 0; i < n; ++i) items.push_back("Item " + std::to_string(i));
  }

  TmyComponent* GetDropDownOwner() override { return this; }
  int64_t GetDropDownItemCount() override { return int64_t(items.size()); }
  TmyString GetDropDownItemText(int64_t i) override {
    // An index outside the items gives an empty text instead of reading past the vector.
    return i >= 0 && i < int64_t(items.size()) ? TmyString(items[size_t(i)].c_str()) : TmyString();
  }
  uint32_t GetDropDownTextFormat() override { return DT_VCENTER; }
  bool CanDropDown() override { return can_drop_down; }
  void SelectDropDownItem(int64_t i) override {
    // A rejected index changes neither current nor selections, so the size of selections counts
    // valid picks.
    if (i < 0 || i >= int64_t(items.size())) return;
    current = i;
    selections.push_back(i);
  }
  int64_t GetDropDownSelection() override { return current; }
  int GetDropDownSuffixWidth() override { return 0; }
  TmyString GetDropDownSuffixText() override { return TmyString(); }

  std::vector<std::string> items;
  // -1 stands for no selection; the case without items uses it too.
  int64_t current = -1;
  std::vector<int64_t> selections;
  bool can_drop_down = true;
};



// Puts one ListOwner on a host window and drives its list with real mouse input. With the default
// animation of 0 a test need not wait for a fade; the hover test passes 2 to get one.
struct Bench {
  ui::Host host;
  ListOwner* owner;
  Bench(int items, int y = 200, int animation = 0) : host(200, y, 300, 300) {
    // Parks the pointer left of the host, which starts at x 200, so that a pointer left over from
    // an earlier test does not rest on the button and open the list by hovering.
    ui::MouseTo(5, 1000);
    ui::Pump(20);
    owner = new ListOwner(&host, 20, 20, 150, items);
    owner->drop_down_list->animation = animation;
    host.Front();
    ui::Pump(50);
  }
  // Null while no list window is open. It reads through owner, so it must not be called once a
  // test has deleted the owner and cleared the pointer.
  CtbDropDownListWindow* List() { return owner->drop_down_list ? owner->drop_down_list->window : nullptr; }
  RECT ButtonRect() { return ScreenRectOf(owner->drop_down_list->button); }
  void ClickButton() {
    const RECT r = ButtonRect();
    ui::MouseTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ui::Pump(20);
    ui::Button(true, true);
    ui::Pump(20);
    ui::Button(true, false);
  }
  // The script starts before the click, so its steps are already waiting when the list opens. A
  // step that returns false is run again, one that returns true gives way to the next. One of the
  // steps has to bring about the closing, otherwise this returns false after ms milliseconds.
  bool RunUntilClosed(ctl_test::Script& s, int ms = 8000) {
    s.Start();
    ClickButton();
    return ui::PumpUntil([&] { return s.Done() && !List(); }, ms);
  }
};

// With 100 items 15 rows show, a track of 240 pixels. Less the 16-pixel thumb that leaves 224
// pixels for 99 steps. Item 50 starts at 50 * 16 = 800, and putting it in row 7, at 112, needs a
// scroll of 688. The height adds 2 for the frame lines, which is all that remains with no items.
TEST(DropDownList, SizesFromTheItemCount) {
  struct Case {
    int items;
    int64_t current;
    int height;
    double thumb_scale;
    int64_t scroll;
  } cases[] = {
      {3, 1, 3 * 16 + 2, 16.0, 0},              // three rows, no scrolling, (48 - 16) / 2
      {0, -1, 2, 1.0, 0},                       // no row at all
      {100, 50, 15 * 16 + 2, 224.0 / 99, 688},  // item 50 in the 8th of 15 rows
  };
  for (const Case& c : cases) {
    Bench b(c.items);
    b.owner->current = c.current;
    ctl_test::Script s;
    RECT r = {};
    double scale = 0;
    // Starts at a value no case expects, so a step that never measured cannot pass for a scroll of
    // 0.
    int64_t scroll = -1;
    s.Add([&] {
      if (!b.List()) return false;
      GetWindowRect(b.List()->window, &r);
      scale = b.List()->thumb_scale;
      scroll = b.List()->scroll;
      // The closing key comes after the measurements, because List() is null once the window has
      // gone.
      ctl_test::PressKey(VK_ESCAPE);
      return true;
    });
    ASSERT_TRUE(b.RunUntilClosed(s)) << c.items;
    const RECT o = ScreenRectOf(b.owner);
    EXPECT_EQ(r.left, o.left) << c.items;
    // A RECT's bottom lies one past the last line, so the list's top line covers the owner's
    // bottom line.
    EXPECT_EQ(r.top, o.bottom - 1) << c.items;
    EXPECT_EQ(r.right - r.left, 150 + 15 - 1) << c.items;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.items;
    EXPECT_DOUBLE_EQ(scale, c.thumb_scale) << c.items;
    EXPECT_EQ(scroll, c.scroll) << c.items;
  }
}

// The list as the display shows it, read back through the screen's device context (the
// list holds the pointer, which keeps ImageMagick's import off the display meanwhile).
TEST(DropDownList, PaintsRowsTheBarAndTheFrame) {
  Bench b(5);
  b.owner->current = 2;
  ctl_test::Script s;
  COLORREF row0 = 0, bar = 0, frame = 0, thumb_column = 0;
  bool saved = false;
  int tries = 0;
  s.Add([&] {
    if (!b.List()) return false;
    RECT r;
    GetWindowRect(b.List()->window, &r);
    // Paints what is pending at once, so the pixels are not read before the first WM_PAINT.
    UpdateWindow(b.List()->window);
    ctl_test::ScreenArea area(r);
    row0 = area.Pixel(100, 1 + 3);
    bar = area.Pixel(100, 1 + 2 * 16 + 7);  // the bar's middle line, row 2
    frame = area.Pixel(0, 20);
    // Row 4 of the thumb column. With item 2 current the thumb stands beside row 2, so this pixel
    // shows the bare column.
    thumb_column = area.Pixel(r.right - r.left - 5, 1 + 4 * 16 + 8);
    // The display may show the list a moment after it painted (a loaded machine).
    const bool shown = frame == RGB(0xCC, 0xCC, 0xFF);
    // Gives up after 50 repeats and goes on to close the list, so a wrong frame colour fails in
    // the comparisons below and not as a timeout.
    if (!shown && ++tries <= 50) return false;
    saved = area.Save("dropdown_list.png");
    ctl_test::PressKey(VK_ESCAPE);
    return true;
  });
  ASSERT_TRUE(b.RunUntilClosed(s));
  EXPECT_TRUE(saved);
  // Field 0x802020, text 0xFFCCCC (COLORREFs: blue in the high byte).
  EXPECT_EQ(row0, RGB(0x20, 0x20, 0x80));
  // 0xCC is 204, and 204 * 255 >> 8 = 203 = 0xCB; 255 * 255 >> 8 = 254 = 0xFE.
  EXPECT_EQ(bar, RGB(0xCB, 0xCB, 0xFE)) << "255/256 of the text colour";
  EXPECT_EQ(frame, RGB(0xCC, 0xCC, 0xFF));
  // The thumb column: a quarter of the text over the field, (t * 64 + f * 191) >> 8.
  EXPECT_EQ(thumb_column, RGB((0xCC * 64 + 0x20 * 191) >> 8, (0xCC * 64 + 0x20 * 191) >> 8,
                              (0xFF * 64 + 0x80 * 191) >> 8));
}

TEST(DropDownList, NearTheScreenBottomItOpensAbove) {
  const int screen = GetSystemMetrics(SM_CYSCREEN);
  // The host starts 120 pixels above the screen's bottom, while ten rows need 10 * 16 + 2 = 162,
  // so the list cannot fit below the owner.
  Bench b(10, screen - 120);
  ctl_test::Script s;
  RECT r = {};
  s.Add([&] {
    if (!b.List()) return false;
    GetWindowRect(b.List()->window, &r);
    ctl_test::PressKey(VK_RETURN);
    return true;
  });
  ASSERT_TRUE(b.RunUntilClosed(s));
  const RECT o = ScreenRectOf(b.owner);
  // Opened upwards, the list overlaps the owner's top two lines.
  EXPECT_EQ(r.bottom, o.top + 2);
  EXPECT_EQ(r.bottom - r.top, 10 * 16 + 2);
}

TEST(DropDownList, KeysMoveTheBarThenScrollKinetically) {
  Bench b(1000);
  b.owner->current = 0;
  ctl_test::Script s;
  std::vector<int64_t> seen;
  int64_t kinetic_velocity = 0, ctrl_velocity = 0;
  auto down = [&](int times) {
    // times is captured by value because the returned step runs long after down() has returned; a
    // reference to the parameter would dangle.
    return [&, times] {
      for (int i = 0; i < times; ++i) ctl_test::PressKey(VK_DOWN);
      return true;
    };
  };
  s.Add([&] { return b.List() != nullptr; });
  s.Add(down(7));  // the bar moves from row 0 to row 7, the middle
  s.Add([&] {
    seen.push_back(b.owner->current);
    seen.push_back(b.List()->scroll);
    ctl_test::PressKey(VK_DOWN);  // in the middle: the list scrolls under the bar
    return true;
  });
  // Velocity is read in a step of its own, after the list has had a chance to handle the key
  // press.
  s.Add([&] {
    kinetic_velocity = b.List()->velocity;
    return true;
  });
  s.Add([&] {  // let it run out
    return b.List()->velocity == 0;
  });
  s.Add([&] {
    // Ctrl stays down until the next step, so it is still held when the list handles Page Down. It
    // has to be up again before End and Home are pressed.
    ui::Key(VK_CONTROL, true);
    ctl_test::PressKey(VK_NEXT);
    return true;
  });
  s.Add([&] {
    ui::Key(VK_CONTROL, false);
    ctrl_velocity = b.List()->velocity;
    return true;
  });
  s.Add([&] {  // End once the sheet has stopped: a running scroll picks what passes the bar
    if (b.List()->velocity != 0) return false;
    ctl_test::PressKey(VK_END);
    return true;
  });
  s.Add([&] {
    seen.push_back(b.owner->current);
    ctl_test::PressKey(VK_HOME);
    return true;
  });
  s.Add([&] {
    seen.push_back(b.owner->current);
    ctl_test::PressKey(VK_ESCAPE);
    return true;
  });
  // Allows more than the default time, since the script waits for two kinetic scrolls to run out.
  ASSERT_TRUE(b.RunUntilClosed(s, 15000));
  // Guards the indexing below. The entries are the item and the scroll after seven presses, then
  // the item after End and the item after Home.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], 7);
  EXPECT_EQ(seen[1], 0) << "the bar moved; the list did not";
  EXPECT_EQ(kinetic_velocity, 1);
  EXPECT_EQ(ctrl_velocity, 300) << "Page Down with Ctrl: 10 x 30 pixels a tick";
  EXPECT_EQ(seen[2], 999);
  EXPECT_EQ(seen[3], 0);
}

TEST(DropDownList, AClickPicksADoubleClickPicksOnceAndCloses) {
  Bench b(5);
  ctl_test::Script s;
  bool open_after_click = false;
  int64_t after_click = -1;
  size_t selections_at_double = 0;
  auto row_point = [&](int row) {
    RECT r;
    GetWindowRect(b.List()->window, &r);
    // The middle of a row in screen coordinates: row 2 lies 1 + 32 + 8 = 41 pixels below the
    // list's top. This holds only while the list is open and not scrolled.
    return POINT{r.left + 30, r.top + 1 + row * 16 + 8};
  };
  s.Add([&] { return b.List() != nullptr; });
  s.Add([&] {
    const POINT p = row_point(2);
    ui::MouseTo(p.x, p.y);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    after_click = b.owner->current;
    open_after_click = b.List() != nullptr;
    selections_at_double = b.owner->selections.size();
    // A double click on row 4.
    const POINT p = row_point(4);
    // Row 4 is 32 pixels below the earlier click, too far for Windows to pair this first press
    // with that one as a double click.
    ui::MouseTo(p.x, p.y);
    ui::Button(true, true);
    ui::Button(true, false);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  ASSERT_TRUE(b.RunUntilClosed(s));
  EXPECT_EQ(after_click, 2);
  EXPECT_TRUE(open_after_click);
  EXPECT_EQ(b.owner->current, 4);
  // The first press of the pair picks row 4; the second closes the list without another call to
  // SelectDropDownItem.
  EXPECT_EQ(b.owner->selections.size(), selections_at_double + 1) << "picked once";
}

TEST(DropDownList, TheThumbColumnKeepsItOpenAndItsDragEndsAtTheLastItem) {
  Bench b(40);
  b.owner->current = 0;
  ctl_test::Script s;
  bool open_after_double = false;
  int64_t after_drag = -1;
  s.Add([&] { return b.List() != nullptr; });
  s.Add([&] {
    // A double click in the thumb column, below the thumb.
    RECT r;
    GetWindowRect(b.List()->window, &r);
    // Six pixels in from the right edge is inside the thumb column, where a double click must not
    // close the list as it does on a row.
    ui::MouseTo(r.right - 6, r.top + 150);
    ui::Button(true, true);
    ui::Button(true, false);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    open_after_double = b.List() != nullptr;
    // Passes the step even when the list has closed, so the expectation below reports it and the
    // null list is not used.
    if (!open_after_double) return true;
    // Drag the thumb (row 0) far below the end.
    RECT r;
    GetWindowRect(b.List()->window, &r);
    ui::MouseTo(r.right - 6, r.top + 1 + 8);
    ui::Button(true, true);
    // The list is only 242 pixels high, so the drag ends far past the track and has to stop at
    // item 39. The button is held until the next step, which gives the list time to handle the
    // movement.
    ui::MouseTo(r.right - 6, r.top + 900);
    return true;
  });
  s.Add([&] {
    ui::Button(true, false);
    after_drag = b.owner->current;
    if (b.List()) ctl_test::PressKey(VK_ESCAPE);
    return true;
  });
  ASSERT_TRUE(b.RunUntilClosed(s));
  EXPECT_TRUE(open_after_double);
  EXPECT_EQ(after_drag, 39);
}

TEST(DropDownList, APressOutsideAndDisablingCloseIt) {
  {
    Bench b(5);
    ctl_test::Script s;
    s.Add([&] { return b.List() != nullptr; });
    s.Add([&] {
      // The host spans 300 pixels from (200, 200), so this point lies outside both the owner and
      // its list.
      ui::MouseTo(900, 900);
      ui::Button(true, true);
      ui::Button(true, false);
      return true;
    });
    ASSERT_TRUE(b.RunUntilClosed(s)) << "a press outside";
  }
  {
    // Closing from outside, as a disabled owner does.
    Bench b(5);
    ctl_test::Script s;
    s.Add([&] {
      if (!b.List()) return false;
      b.List()->Close();
      return true;
    });
    ASSERT_TRUE(b.RunUntilClosed(s)) << "closed from outside";
  }
}

// Plays a fixed timeline: hover until the list has faded in, leave, return after 250 ms, which is
// inside the 400 ms closing delay, check at 900 ms that the list survived, then leave for good.
TEST(DropDownList, HoverOpensLeavingFadesAndCloses) {
  Bench b(5, 200, 2);
  b.owner->drop_down_list->auto_close_ms = 400;
  ctl_test::Script s;
  int minimum_alpha = 255, alpha_back = 0;
  DWORD left_at = 0, closed_at = 0, opened_at = 0;
  bool came_back_kept_it = false;
  s.Add([&] {
    if (!b.List()) return false;
    // The step repeats while the list grows, so only the first sight of it sets the time.
    if (!opened_at) opened_at = GetTickCount();
    return !b.List()->growing;  // faded in
  });
  s.Add([&] {
    ui::MouseTo(900, 900);
    left_at = GetTickCount();
    return true;
  });
  s.Add([&] {
    if (GetTickCount() - left_at < 250) return false;
    minimum_alpha = b.List()->alpha;
    // Back within the delay: the close is cancelled and the list fades in again.
    const RECT r = ScreenRectOf(b.owner);
    ui::MouseTo(r.left + 10, r.top + 5);
    return true;
  });
  s.Add([&] {
    // Counted from the first leaving, this is 500 ms past the closing delay, so a close that was
    // not cancelled would have happened by now.
    if (GetTickCount() - left_at < 900) return false;
    came_back_kept_it = b.List() != nullptr;
    alpha_back = b.List() ? b.List()->alpha : 0;
    ui::MouseTo(900, 900);
    left_at = GetTickCount();
    return true;
  });
  s.Add([&] {
    if (b.List()) return false;
    closed_at = GetTickCount();
    return true;
  });
  // RunUntilClosed is not used here because it would open the list with a click.
  s.Start();
  // The pointer rests on the arrow button: the list opens after the hover delay.
  const DWORD rest = GetTickCount();
  const RECT br = b.ButtonRect();
  ui::MouseTo((br.left + br.right) / 2, (br.top + br.bottom) / 2);
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Done(); }, 8000));
  // The lower bounds sit below the set delays, 900 for 1000 and 350 for 400, since GetTickCount
  // advances in steps of several milliseconds.
  EXPECT_GE(opened_at - rest, 900u) << "the hover delay is 1000 ms";
  EXPECT_EQ(minimum_alpha, 176);
  EXPECT_TRUE(came_back_kept_it);
  EXPECT_EQ(alpha_back, 255);
  EXPECT_GE(closed_at - left_at, 350u);
}

TEST(DropDownList, NoHoverOpeningWhenTheOwnerSaysNo) {
  Bench b(5);
  b.owner->can_drop_down = false;
  const RECT br = b.ButtonRect();
  ui::MouseTo((br.left + br.right) / 2, (br.top + br.bottom) / 2);
  // Longer than the 1000 ms hover delay, so a list that wrongly opened would be there by now.
  ui::Pump(1400);
  EXPECT_EQ(b.List(), nullptr);
}

TEST(DropDownList, AQuitRequestEndsItAndTheOwnersEndIsSurvived) {
  {
    Bench b(5);
    ctl_test::Script s;
    s.Add([&] {
      if (!b.List()) return false;
      PostQuitMessage(3);
      return true;
    });
    ASSERT_TRUE(b.RunUntilClosed(s));
    MSG m;
    bool quit = false;
    // The list's loop must leave WM_QUIT, with its exit code 3, for the loops outside it. Draining
    // the queue also keeps the message from ending a later test's loop.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message == WM_QUIT) quit = m.wParam == 3;
    EXPECT_TRUE(quit);
  }
  {
    Bench b(5);
    ctl_test::Script s;
    bool deleted = false;
    s.Add([&] {
      if (!b.List()) return false;
      delete b.owner;  // the dialog drops the control while its list is open
      b.owner = nullptr;
      deleted = true;
      return true;
    });
    // Clicks by hand, because RunUntilClosed calls List(), which would read through the cleared
    // owner pointer. The wait is on the deleted flag instead.
    s.Start();
    const RECT r = b.ButtonRect();
    ui::MouseTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ui::Button(true, true);
    ui::Button(true, false);
    ASSERT_TRUE(ui::PumpUntil([&] { return deleted; }, 8000));
    // Lets the list's loop unwind and delivers what is still queued, so a late use of the deleted
    // owner would happen inside this test.
    ui::Pump(100);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
}

}  // namespace
