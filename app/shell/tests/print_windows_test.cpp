// The print setup window as the operator meets it: with no printer at all, and with the
// test printer under each stored orientation, closed by real mouse and keys; what it stores
// is read back with Wine's reg tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "print_support.h"
#include "services/app_context.h"
#include "services/printer.h"
#include "shell/print_windows.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "input_from_thread.h"
#include "window_support.h"
#include "support/test_watch.h"

namespace {

using halvex_test::RunProgram;

const char kPrintingSettings[] = "HKCU\\Software\\Corvalen\\Halvex\\UI\\Printing";

// A page with one frame and the label colour to offer.
class BoxContent : public TPrintContent {
 public:
  BoxContent() {
    title = TmyString("TEST PAGE");
    AddColorId(0);
  }
  int GetPointCount() override { return 4; }
  void Render(TPrinter*, HDC dc, int, int, int left, int top, int right, int bottom) override {
    Rectangle(dc, left, top, right, bottom);
  }
};

// Runs the steps on another thread once the window is shown, while this thread runs it
// modally.
std::thread WhenShown(HWND window, std::function<void()> steps) {
  return std::thread([window, steps] {
    for (int i = 0; i < 400 && !IsWindowVisible(window); ++i) Sleep(25);
    Sleep(300);
    steps();
  });
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

POINT CentreOf(TmyControl* c) {
  POINT p = {c->GetWidth() / 2, c->GetHeight() / 2};
  c->ClientToScreen(&p, true);
  return p;
}

// Stands between the job and the window, counting the print thread's notices.
struct CountingCallback : TPrinterSetupCallback {
  explicit CountingCallback(TPrinterSetupCallback* window) : forward(window) {}
  void OnPrinterChanged() override {
    ++changed;
    forward->OnPrinterChanged();
  }
  void OnPreviewReady() override {
    ready_at = GetTickCount();
    ++ready;
    forward->OnPreviewReady();
  }
  TPrinterSetupCallback* forward;
  std::atomic<int> changed{0}, ready{0};
  std::atomic<DWORD> ready_at{0};
};

class PrintSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { AppContext.Init(); }
  void SetUp() override {
    print_test::RemovePrinters();
    RunProgram(std::string("reg delete ") + kPrintingSettings + " /f");
  }
  void TearDown() override {
    job->SetSetupCallback(nullptr);
    delete setup;
    counter.reset();
    ui::Pump(50);
    print_test::RemovePrinters();
    RunProgram(std::string("reg delete ") + kPrintingSettings + " /f");
  }

  // The window shown over the test printer, with the counter between the job and it from
  // after the printer's first preview.
  void ShowCounted() {
    ASSERT_TRUE(print_test::InstallPrinter()) << GetLastError();
    setup = new TPrintSetupWindow(nullptr, job.get(), &content);
    ShowWindow(setup->window, SW_SHOW);
    ui::Foreground(setup->window);
    ASSERT_TRUE(ui::PumpUntil([&] { return job->dc_ready.load() != 0; }, 20000));
    counter = std::make_unique<CountingCallback>(setup);
    job->SetSetupCallback(counter.get());
    ui::Pump(800);
    counter->ready = 0;
    counter->changed = 0;
  }

  std::unique_ptr<TPrinter> job = std::make_unique<TPrinter>();
  BoxContent content;
  TPrintSetupWindow* setup = nullptr;
  std::unique_ptr<CountingCallback> counter;
};

TEST_F(PrintSetupTest, WithoutPrintersOnlyNoPrinterIsOfferedAndCancelStoresNothing) {
  setup = new TPrintSetupWindow(nullptr, job.get(), &content);
  ASSERT_EQ(setup->printer_combo->GetItemCount(), 1);
  EXPECT_EQ(std::string(setup->printer_combo->items.String(0).c_str()), "No printer") << "without a leading blank";
  EXPECT_EQ(setup->printer_combo->selected_index, 0);
  EXPECT_EQ(setup->selected, nullptr);
  for (TmyControl* c : std::initializer_list<TmyControl*>{setup->printer_combo, setup->properties, setup->to_file,
                                                          setup->orientation, setup->print})
    EXPECT_FALSE(c->IsEnabled());
  EXPECT_TRUE(setup->cancel->IsEnabled());

  const POINT cancel = CentreOf(setup->cancel);
  std::string picture = "not taken";
  std::thread driver = WhenShown(setup->window, [&] {
    halvex_test::RootScreenshot shot;
    picture = shot.Take("print_setup_no_printer.png");
    shell_test::PressAt(cancel);
  });
  const int result = setup->ShowModal();
  halvex_test::Join(driver, "the driver thread");
  EXPECT_EQ(result, 2);
  EXPECT_EQ(picture, "");
  const std::string stored = RunProgram(std::string("reg query ") + kPrintingSettings);
  EXPECT_EQ(stored.find("Orientation"), std::string::npos) << stored;
}

// The stored orientation: 0 is portrait; missing, another type or above 1 is landscape.
// Enter in the label edit prints and stores the shown orientation and the printer.
TEST_F(PrintSetupTest, StoredOrientationIsShownAndPrintStoresIt) {
  ASSERT_TRUE(print_test::InstallPrinter()) << GetLastError();
  struct Case {
    const char* name;
    const char* add;  // reg add arguments, or null for no value
    int index;
  };
  const Case cases[] = {
      {"missing", nullptr, 1},
      {"portrait", "/t REG_DWORD /d 0", 0},
      {"landscape", "/t REG_DWORD /d 1", 1},
      {"above 1", "/t REG_DWORD /d 7", 1},
      {"a text", "/t REG_SZ /d 0", 1},
  };
  // The test printer's paper from its PPD: A4, 595 x 842 points.
  const double portrait = 595.0 / 842.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunProgram(std::string("reg delete ") + kPrintingSettings + " /f");
    if (c.add != nullptr) RunProgram(std::string("reg add ") + kPrintingSettings + " /v Orientation " + c.add + " /f");
    // A job of its own, so the printer opened is this case's.
    job->SetSetupCallback(nullptr);
    delete setup;
    setup = nullptr;
    job = std::make_unique<TPrinter>();
    setup = new TPrintSetupWindow(nullptr, job.get(), &content);
    ASSERT_NE(setup->selected, nullptr);
    EXPECT_EQ(std::string(setup->printer_combo->items.String(setup->printer_combo->selected_index).c_str()),
              std::string(" ") + print_test::kPrinterName);
    EXPECT_EQ(setup->orientation->selected_index, c.index);
    EXPECT_TRUE(setup->orientation->IsEnabled()) << "the driver knows orientations";
    EXPECT_TRUE(setup->print->IsEnabled());
    // The print thread opens the printer with that orientation.
    ASSERT_TRUE(ui::PumpUntil([&] { return job->dc_ready.load() != 0; }, 20000));
    EXPECT_NEAR(job->paper_aspect, c.index == 1 ? 1 / portrait : portrait, 0.01);
  }

  // The last case: the text value is shown as landscape and stored as a number on Print.
  const POINT edit = CentreOf(setup->label_edit);
  const HWND edit_window = setup->label_edit->window;
  std::thread driver = WhenShown(setup->window, [&] {
    shell_test::PressAt(edit);
    for (int i = 0; i < 400 && FocusOf(edit_window) != edit_window; ++i) Sleep(25);
    Sleep(100);
    shell_test::TapKey(VK_RETURN);
  });
  const int result = setup->ShowModal();
  halvex_test::Join(driver, "the driver thread");
  EXPECT_EQ(result, 1) << "Enter in the label edit prints";
  const std::string stored = RunProgram(std::string("reg query ") + kPrintingSettings);
  EXPECT_NE(stored.find("Orientation    REG_DWORD    0x1"), std::string::npos) << stored;
  EXPECT_NE(stored.find(std::string("PrinterName    REG_SZ    ") + print_test::kPrinterName), std::string::npos)
      << stored;
}

// Ten characters typed at once into the label make one preview, 250 ms after the last.
TEST_F(PrintSetupTest, TypingTheLabelAsksForOnePreviewAfterTheLastKey) {
  ASSERT_NO_FATAL_FAILURE(ShowCounted());

  POINT edit = ui::ScreenCentre(setup->label_edit);
  ui::Click(edit.x, edit.y);
  const wchar_t typed[] = L"Night 1017";
  INPUT keys[2 * 10] = {};
  for (int i = 0; i < 20; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wScan = typed[i / 2];
    keys[i].ki.dwFlags = KEYEVENTF_UNICODE | (i % 2 ? KEYEVENTF_KEYUP : 0);
  }
  SendInput(20, keys, sizeof(INPUT));
  ASSERT_TRUE(ui::PumpUntil([&] { return std::string(job->GetLabel().c_str()) == "Night 1017"; }, 10000))
      << job->GetLabel().c_str();
  const DWORD last_key = GetTickCount();
  ASSERT_TRUE(ui::PumpUntil([&] { return counter->ready.load() > 0; }, 10000));
  ui::Pump(800);
  EXPECT_EQ(counter->ready.load(), 1) << "one preview for the ten characters";
  EXPECT_GE(counter->ready_at.load() - last_key, 240u) << "not before 250 ms after the last one";
  EXPECT_EQ(counter->changed.load(), 0) << "the printer stays open";
}

// The colour chooser over the swatch: a red value typed into it reaches the item and a
// preview while the chooser is still open; Cancel gives the item its colour back; the
// chooser's custom colours are stored either way.
TEST_F(PrintSetupTest, ColourChooserUpdatesAtOnceAndCancelRestores) {
  RunProgram("reg delete HKCU\\Software\\Corvalen\\Halvex\\UI\\ColorDialog /f");
  ASSERT_NO_FATAL_FAILURE(ShowCounted());
  const COLORREF before = job->GetColor(0);
  const COLORREF typed = RGB(200, GetGValue(before), GetBValue(before));
  ASSERT_NE(before, typed);

  const HWND owner = setup->window;
  std::atomic<bool> chooser_seen{false};
  COLORREF live = CLR_INVALID;
  int previews_while_open = 0;
  COLORREF swatch_pixel = CLR_INVALID;
  const POINT swatch = ui::ScreenCentre(setup->swatch);
  std::thread driver([&] {
    HWND chooser = nullptr;
    for (int i = 0; i < 400 && chooser == nullptr; ++i) {
      HWND w = FindWindowA("#32770", nullptr);
      if (w != nullptr && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == owner) chooser = w;
      else Sleep(25);
    }
    if (chooser == nullptr) return;
    chooser_seen = true;
    Sleep(300);
    RECT red;
    GetWindowRect(GetDlgItem(chooser, 706), &red);
    shell_test::PressAt({(red.left + red.right) / 2, (red.top + red.bottom) / 2});
    Sleep(100);
    shell_test::TapKey(VK_END);
    for (int i = 0; i < 3; ++i) shell_test::TapKey(VK_BACK);
    for (WORD digit : {'2', '0', '0'}) shell_test::TapKey(digit);
    for (int i = 0; i < 100 && job->GetColor(0) != typed; ++i) Sleep(20);
    live = job->GetColor(0);
    for (int i = 0; i < 150 && counter->ready.load() == 0; ++i) Sleep(20);
    previews_while_open = counter->ready.load();
    halvex_test::RootScreenshot shot;
    if (shot.Take("print_setup_colour_chooser.png").empty()) swatch_pixel = shot.Pixel(swatch.x, swatch.y);
    RECT cancel;
    GetWindowRect(GetDlgItem(chooser, IDCANCEL), &cancel);
    shell_test::PressAt({(cancel.left + cancel.right) / 2, (cancel.top + cancel.bottom) / 2});
  });
  ui::Click(swatch.x, swatch.y);  // the chooser runs inside the click
  const bool closed = ui::PumpUntil([&] { return chooser_seen && IsWindowEnabled(owner) != FALSE; }, 20000);
  halvex_test::Join(driver, "the driver thread");
  ASSERT_TRUE(chooser_seen) << "the swatch opens the chooser";
  EXPECT_TRUE(closed);
  EXPECT_EQ(live, typed) << "the typed red reaches the item while the chooser is open";
  EXPECT_EQ(swatch_pixel, typed) << "the swatch on the screen shows it";
  EXPECT_GE(previews_while_open, 1) << "and a preview of it";
  EXPECT_EQ(job->GetColor(0), before) << "Cancel restores the colour";
  const std::string custom = RunProgram("reg query HKCU\\Software\\Corvalen\\Halvex\\UI\\ColorDialog");
  const size_t at = custom.find("CustomColors    REG_BINARY    ");
  ASSERT_NE(at, std::string::npos) << custom;
  EXPECT_EQ(custom.find_first_of("\r\n", at) - (at + 30), 128u) << "64 bytes: " << custom;
  RunProgram("reg delete HKCU\\Software\\Corvalen\\Halvex\\UI\\ColorDialog /f");
}

}  // namespace
