// The exclusion windows as the operator meets them: real windows on the test display, real
// clicks and keys through SendInput, the pixels of the list read back from the screen, and
// the exclusion file read by this test's own reader after every change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_component.h"
#include "controls/ctb_grid_panel.h"
#include "controls/tests/controls_support.h"
#include "receiver/activity_exclusions_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "src/tests/window_support.h"
#include "exclusion_file.h"
#include "test_support.h"

using namespace rcv_test;

namespace {

ActivityExclusion Record(uint64_t from, uint64_t to, const wchar_t* text, uint8_t on) {
  ActivityExclusion r = {};
  r.enabled = on;
  r.from = from;
  r.to = to;
  wchar_t d[64] = {};
  wcsncpy(d, text, 63);
  memcpy(r.description, d, sizeof(d));
  return r;
}

// The FM range of a receiver without a device, shaped like the card's.
struct Fixture {
  Fixture() : range(&receiver, 1) {
    range.sampleRate = 25000000;
    range.bandwidth = 20750000;
    range.centerFrequency = 97750000;
  }
  CtbReceiver receiver;
  CtbReceiverRange range;
};

// Input queued for the loop that runs, without pumping: a click may open a modal window
// whose loop then takes the rest of the script.
void ClickAt(POINT p) {
  ui::MouseTo(p.x, p.y);
  ui::Button(true, true);
  ui::Button(true, false);
}

void TapKey(WORD vk) { ctl_test::PressKey(vk); }

// Ends whatever modal loops a test leaves open once its time is up, so that a window
// that did not do what the test expected fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(CtbFrameWindow* w, UINT ms = 30000) : w_(w) {
    timer_.Bind<&Watchdog::Fire>(this);
    timer_.Start(ms);
  }
  bool Fired() const { return fired_; }

 private:
  void Fire(CtbTimer* t) {
    fired_ = true;
    for (const char* title : {"New Exclusion", "Edit Exclusion"})
      if (HWND h = ctl_test::FindProcessWindow(title)) PostMessageA(h, WM_CLOSE, 0, 0);
    for (const char* title : {"Information", "Confirm", "Error"})
      if (HWND h = ctl_test::FindProcessWindow(title, "#32770")) PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
    w_->EndModal(-1);
    t->Start(500);
  }
  CtbFrameWindow* w_;
  CtbTimer timer_;
  bool fired_ = false;
};

class ExclusionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    AppContext.data_folder = TmyString(folder.c_str());
    fixture = new Fixture;
    list = &fixture->range.Activity().Exclusions();
    path = folder + "ActivityExclusions_FM.dat";
    ActivityExclusion a = Record(98000000, 98500000, L"Local station", 1);
    ActivityExclusion b = Record(90000000, 90100000, L"Interferer", 0);
    ActivityExclusion c = Record(104000000, 104200000, L"Beacon", 1);
    list->Add(&a);
    list->Add(&b);
    list->Add(&c);
  }
  void TearDown() override {
    ExclusionFileWrite = WriteFile;
    delete fixture;
  }

  // Screen point of a grid cell's centre (row 0 is the heading).
  POINT CellCentre(CtbActivityExclusionsWindow* w, int column, int row, int dx = 0) {
    POINT p = {0, 0};
    ClientToScreen(w->Window(), &p);
    const RECT b = w->grid->Bounds();
    const int x = w->grid->ColumnX(column) + w->grid->column_widths[column] / 2 + dx;
    const int y = row * w->grid->row_height + w->grid->row_height / 2;
    return {p.x + b.left + x, p.y + b.top + y};
  }
  POINT ButtonCentre(CtbButton* button) { return ui::ScreenCentre(button); }

  std::string folder, path;
  Fixture* fixture = nullptr;
  CtbActivityExclusions* list = nullptr;
};

TEST_F(ExclusionsWindowTest, ListShowsSortedRowsAndTogglesWithAClick) {
  auto* w = new CtbActivityExclusionsWindow(list);
  ctl_test::Script s;
  std::vector<std::wstring> order;
  // The rows by From, ascending, as the list keeps them.
  s.Add([&] {
    for (ActivityExclusion* r : w->rows) {
      wchar_t d[64];
      memcpy(d, r->description, sizeof(d));
      order.push_back(d);
    }
    return true;
  });
  // Pixels: the check mark of an enabled row, none in the disabled one.
  s.Add([&] {
    ui::Settle();
    RECT area;
    GetWindowRect(w->Window(), &area);
    ctl_test::ScreenArea shot(area);
    shot.Save("exclusions_window.png");
    POINT origin = {0, 0};
    ClientToScreen(w->Window(), &origin);
    const RECT b = w->grid->Bounds();
    const int rh = w->grid->row_height;
    const COLORREF text = COLORREF(w->grid->GetStyleValue(kStyleTextColor));
    // The mark's lowest point: the middle of the square's bottom edge, inset by 2.
    for (int row = 1; row <= 3; ++row) {
      const int x = origin.x + b.left + w->grid->ColumnX(1) - 13 + 2 + 4 - area.left;
      const int y = origin.y + b.top + row * rh + (rh - 13) / 2 + 2 + 9 - area.top;
      bool inked = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) inked = inked || shot.Pixel(x + dx, y + dy) == text;
      const bool enabled = w->rows[size_t(row) - 1]->enabled != 0;
      EXPECT_EQ(inked, enabled) << "row " << row;
    }
    // Odd and even rows differ in their background.
    const int probe_x = origin.x + b.left + 200 - area.left;
    EXPECT_NE(shot.Pixel(probe_x, origin.y + b.top + rh + 2 - area.top),
              shot.Pixel(probe_x, origin.y + b.top + 2 * rh + 2 - area.top));
    return true;
  });
  // A click in the first column of row 1 disables its exclusion and rewrites the file.
  s.Add([&] {
    const POINT p = CellCentre(w, 0, 1);
    ClickAt(p);
    return true;
  });
  // Row 1 is the disabled 90 MHz interferer: now enabled.
  s.Add([&] { return !ReadExclusionFile(path).records.empty() && ReadExclusionFile(path).records[0].enabled == 1; });
  s.Add([&] {
    ui::Pump(int(GetDoubleClickTime()) + 100);  // the next press is no double click
    return true;
  });
  // Pressed on one row and released on another: nothing.
  s.Add([&] {
    const POINT a = CellCentre(w, 0, 2), b = CellCentre(w, 0, 3);
    ui::MouseTo(a.x, a.y);
    ui::Button(true, true);
    ui::MouseTo(b.x, b.y);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    ui::Settle();
    return true;
  });
  s.Add([&] {
    const std::vector<ExclusionFileRecord> r = ReadExclusionFile(path).records;
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].enabled, 1);  // the 98 MHz station, untouched
    EXPECT_EQ(r[2].enabled, 1);
    list->SetItemEnabled(list->Item(0), false);  // back to one disabled row
    // A click on the first heading sorts by the enabled flag: the disabled ones first.
    const POINT p = CellCentre(w, 0, 0);
    ClickAt(p);
    return true;
  });
  s.Add([&] { return w->grid->sort_column == 0; });
  s.Add([&] {
    EXPECT_EQ(w->rows[0]->enabled, 0);
    EXPECT_EQ(w->rows[1]->enabled + w->rows[2]->enabled, 2);
    // Escape anywhere closes the window.
    TapKey(VK_ESCAPE);
    return true;
  });
  s.Start();
  Watchdog dog(w);
  const int result = w->ShowModal();
  EXPECT_FALSE(dog.Fired());
  EXPECT_TRUE(s.Done()) << "stopped at step " << s.Steps();
  EXPECT_EQ(result, 1);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], L"Interferer");
  EXPECT_EQ(order[1], L"Local station");
  EXPECT_EQ(order[2], L"Beacon");
  delete w;
  EXPECT_TRUE(list->observers.empty());
}

TEST_F(ExclusionsWindowTest, NewEditAndDeleteThroughTheirWindows) {
  auto* w = new CtbActivityExclusionsWindow(list);
  ctl_test::Script s;
  HWND edit = nullptr;
  POINT edit_position = {};
  // Edit and Delete need a selected row.
  s.Add([&] {
    EXPECT_FALSE(w->editButton->IsEnabled());
    EXPECT_FALSE(w->deleteButton->IsEnabled());
    const POINT p = ButtonCentre(w->newButton);
    ClickAt(p);
    return true;
  });
  // New on the FM range: 100 to 101 MHz, enabled, no description; one is typed.
  s.Add([&] { return (edit = ctl_test::FindProcessWindow("New Exclusion")) != nullptr; });
  s.Add([&] {
    ui::Settle();
    RECT area;
    GetWindowRect(edit, &area);
    ctl_test::ScreenArea shot(area);
    shot.Save("exclusion_edit_window_new.png");
    ui::TypeText(L"Test tone");
    return true;
  });
  s.Add([&] {
    ui::Settle();
    RECT r;
    GetWindowRect(edit, &r);
    edit_position = {r.left, r.top};
    TapKey(VK_RETURN);  // Enter in the description clicks OK
    return true;
  });
  s.Add([&] { return ReadExclusionFile(path).records.size() == 4; });
  s.Add([&] {
    const std::vector<ExclusionFileRecord> r = ReadExclusionFile(path).records;
    bool found = false;
    for (const ExclusionFileRecord& f : r)
      if (f.description == L"Test tone") {
        found = true;
        EXPECT_EQ(f.from, 100000000u);
        EXPECT_EQ(f.to, 101000000u);
        EXPECT_EQ(f.enabled, 1);
      }
    EXPECT_TRUE(found);
    // The new record is selected: Edit opens it where the last edit window closed.
    EXPECT_TRUE(w->editButton->IsEnabled());
    const POINT p = ButtonCentre(w->editButton);
    ClickAt(p);
    return true;
  });
  s.Add([&] { return (edit = ctl_test::FindProcessWindow("Edit Exclusion")) != nullptr; });
  s.Add([&] {
    ui::Settle();
    RECT r;
    GetWindowRect(edit, &r);
    EXPECT_EQ(r.left, edit_position.x);
    EXPECT_EQ(r.top, edit_position.y);
    // To below From: typed into the To field, then OK.
    TapKey(VK_TAB);
    TapKey(VK_TAB);
    ui::Tap(VK_END);
    for (int i = 0; i < 20; ++i) ui::Tap(VK_BACK);
    ui::TypeText(L"90");
    TapKey(VK_RETURN);
    return true;
  });
  s.Add([&] {
    ui::Settle();
    // OK lies 3 pixels left of Cancel, which ends with the description edit (73 + 200).
    POINT p = {73 + 200 - 65 - 3 - 65 + 32, 15 + 2 * 24 + 19 + 20 + 9};
    ClientToScreen(edit, &p);
    ClickAt(p);
    return true;
  });
  HWND info = nullptr;
  s.Add([&] { return (info = ctl_test::FindProcessWindow("Information", "#32770")) != nullptr; });
  s.Add([&] {
    char text[256] = {};
    GetDlgItemTextA(info, 0xFFFF, text, sizeof(text));
    EXPECT_STREQ(text, "From frequency has to be less than or equal to To frequency.");
    TapKey(VK_RETURN);
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("Information", "#32770") == nullptr; });
  s.Add([&] {
    EXPECT_NE(ctl_test::FindProcessWindow("Edit Exclusion"), nullptr);  // still open
    // Escape in the description field ends with Cancel.
    POINT p = {73 + 100, 15 + 9};
    ClientToScreen(edit, &p);
    ClickAt(p);
    return true;
  });
  s.Add([&] {
    ui::Settle();
    TapKey(VK_ESCAPE);
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("Edit Exclusion") == nullptr; });
  // Delete asks first; No keeps the record, Yes removes it.
  s.Add([&] {
    const POINT p = ButtonCentre(w->deleteButton);
    ClickAt(p);
    return true;
  });
  HWND confirm = nullptr;
  s.Add([&] { return (confirm = ctl_test::FindProcessWindow("Confirm", "#32770")) != nullptr; });
  s.Add([&] {
    RECT r;
    GetWindowRect(GetDlgItem(confirm, IDNO), &r);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("Confirm", "#32770") == nullptr; });
  s.Add([&] {
    EXPECT_EQ(ReadExclusionFile(path).records.size(), 4u);
    const POINT p = ButtonCentre(w->deleteButton);
    ClickAt(p);
    return true;
  });
  s.Add([&] { return (confirm = ctl_test::FindProcessWindow("Confirm", "#32770")) != nullptr; });
  s.Add([&] {
    RECT r;
    GetWindowRect(GetDlgItem(confirm, IDYES), &r);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
  });
  s.Add([&] { return ReadExclusionFile(path).records.size() == 3; });
  s.Add([&] {
    for (const ExclusionFileRecord& f : ReadExclusionFile(path).records) EXPECT_NE(f.description, L"Test tone");
    EXPECT_EQ(w->rows.size(), 3u);
    EXPECT_FALSE(w->deleteButton->IsEnabled());  // nothing selected any more
    const POINT p = ButtonCentre(w->closeButton);
    ClickAt(p);
    return true;
  });
  s.Start();
  Watchdog dog(w);
  EXPECT_EQ(w->ShowModal(), 1);
  EXPECT_FALSE(dog.Fired());
  EXPECT_TRUE(s.Done()) << "stopped at step " << s.Steps();
  delete w;
}

void RightClickAt(POINT p) {
  ui::MouseTo(p.x, p.y);
  ui::Button(false, true);
  ui::Button(false, false);
}

TEST_F(ExclusionsWindowTest, RightClickMenuSelectsTheRowAndActsOnIt) {
  auto* w = new CtbActivityExclusionsWindow(list);
  ctl_test::Script s;
  // On the heading: nothing, and no menu.
  s.Add([&] {
    RightClickAt(CellCentre(w, 1, 0));
    return true;
  });
  s.Add([&] {
    ui::Settle();
    EXPECT_EQ(ctl_test::FindProcessWindow("", "#32768"), nullptr);
    EXPECT_EQ(w->grid->selected_row, -1);
    RightClickAt(CellCentre(w, 3, 2));
    return true;
  });
  // On a data row: that row is selected and the menu shows; Escape leaves it.
  s.Add([&] { return ctl_test::FindProcessWindow("", "#32768") != nullptr; });
  s.Add([&] {
    EXPECT_EQ(w->grid->selected_row, 2);
    TapKey(VK_ESCAPE);
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("", "#32768") == nullptr; });
  // Its third item, Enabled, switches the row's exclusion off.
  s.Add([&] {
    ui::Pump(int(GetDoubleClickTime()) + 100);
    RightClickAt(CellCentre(w, 3, 2));
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("", "#32768") != nullptr; });
  s.Add([&] {
    TapKey(VK_DOWN);
    TapKey(VK_DOWN);
    TapKey(VK_DOWN);
    TapKey(VK_RETURN);
    return true;
  });
  s.Add([&] { return ReadExclusionFile(path).records.size() == 3 && ReadExclusionFile(path).records[1].enabled == 0; });
  s.Add([&] {
    TapKey(VK_ESCAPE);
    return true;
  });
  s.Start();
  Watchdog dog(w);
  EXPECT_EQ(w->ShowModal(), 1);
  EXPECT_FALSE(dog.Fired());
  EXPECT_TRUE(s.Done()) << "stopped at step " << s.Steps();
  delete w;
}

BOOL WINAPI RefusingWrite(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(ExclusionsWindowTest, ChangesFromElsewhereAndFailedWrites) {
  auto* w = new CtbActivityExclusionsWindow(list);
  ctl_test::Script s;
  HWND error = nullptr;
  const std::vector<uint8_t> before = ReadFileBytes(path);
  s.Add([&] {
    // A record removed by another window leaves no row behind.
    list->Remove(list->Item(1));
    EXPECT_EQ(w->rows.size(), 2u);
    for (ActivityExclusion* r : w->rows) EXPECT_NE(w->RowOfRecord(r), -1);
    // The Enable switch follows the list.
    list->SetEnabled(1);
    EXPECT_TRUE(w->enableButton->checked);
    ExclusionFileWrite = RefusingWrite;
    const POINT p = CellCentre(w, 0, 1);
    ClickAt(p);
    return true;
  });
  s.Add([&] { return (error = ctl_test::FindProcessWindow("Error", "#32770")) != nullptr; });
  s.Add([&] {
    char text[512] = {};
    GetDlgItemTextA(error, 0xFFFF, text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("Failed to write file.", 0), 0u) << text;
    TapKey(VK_RETURN);
    return true;
  });
  s.Add([&] { return ctl_test::FindProcessWindow("Error", "#32770") == nullptr; });
  s.Add([&] {
    ExclusionFileWrite = WriteFile;
    TapKey(VK_ESCAPE);
    return true;
  });
  s.Start();
  Watchdog dog(w);
  w->ShowModal();
  EXPECT_FALSE(dog.Fired());
  EXPECT_TRUE(s.Done()) << "stopped at step " << s.Steps();
  delete w;
  EXPECT_NE(ReadFileBytes(path).size(), 0u);
}

}  // namespace
