// Frame windows, the modal stack and message boxes with real windows: the enabled state of
// every window and the stack depth at each level of main window, dialog and message box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ctb_frame_window.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

struct Level {
  size_t depth;
  bool main, side, locked, dialog;
  HWND foreground;
};

// Steps run by timers inside the nested loops.
struct NestedScript {
  CtbFrameWindow* main;
  CtbFrameWindow* side;
  CtbFrameWindow* locked;
  CtbFrameWindow* dialog;
  CtbTimer in_dialog, in_box;
  Level at_dialog{}, at_box{}, after_box{};
  HWND box = nullptr;
  HWND foreground_after_activate = nullptr;
  HWND foreground_after_click = nullptr;
  HWND main_foreground_at_once = nullptr;
  int box_result = 0;

  Level Look() {
    return {ModalWindowStack::Size(), IsWindowEnabled(main->Window()) != 0,
            IsWindowEnabled(side->Window()) != 0, IsWindowEnabled(locked->Window()) != 0,
            IsWindowEnabled(dialog->Window()) != 0, GetForegroundWindow()};
  }
  void InDialog(CtbTimer* t) {
    t->Stop();
    at_dialog = Look();
    in_box.Start(150);
    box_result = ShowMessageBox(dialog->Window(), "inner box", "Information", MB_OK);
    after_box = Look();
    dialog->EndModal(1);
  }
  void InBox(CtbTimer* t) {
    t->Stop();
    box = ctl_test::FindProcessWindow("Information", "#32770");
    at_box = Look();
    // Activating the disabled main window brings the box back.
    SetForegroundWindow(main->Window());
    main_foreground_at_once = GetForegroundWindow();
    ui::PumpUntil([&] { return GetForegroundWindow() == box; }, 1000);
    foreground_after_activate = GetForegroundWindow();
    // So does a real click on it.
    RECT r;
    GetWindowRect(main->Window(), &r);
    ui::Click(r.left + 40, r.bottom - 40);
    ui::PumpUntil([&] { return GetForegroundWindow() == box; }, 1000);
    foreground_after_click = GetForegroundWindow();
    // A real click on the box's OK button.
    RECT ok;
    GetWindowRect(GetDlgItem(box, IDOK), &ok);
    ui::Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
  }
};

TEST(FrameWindow, NestedModalsDisableRaiseAndRestoreInOrder) {
  NestedScript s;
  s.main = new CtbFrameWindow("ctl main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 40, 40, 420, 320,
                              nullptr);
  s.side = new CtbFrameWindow("ctl side", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 520, 40, 200,
                              200, nullptr);
  s.locked = new CtbFrameWindow("ctl locked", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 520, 300,
                                200, 150, nullptr);
  EnableWindow(s.locked->Window(), FALSE);
  s.dialog = new CtbFrameWindow("ctl dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 120, 120,
                                260, 160, s.main->Window());
  s.in_dialog.Bind<&NestedScript::InDialog>(&s);
  s.in_box.Bind<&NestedScript::InBox>(&s);
  SetForegroundWindow(s.main->Window());
  ui::Pump(50);

  s.in_dialog.Start(150);
  const int result = s.dialog->ShowModal();
  const Level after{ModalWindowStack::Size(), IsWindowEnabled(s.main->Window()) != 0,
                    IsWindowEnabled(s.side->Window()) != 0,
                    IsWindowEnabled(s.locked->Window()) != 0,
                    IsWindowEnabled(s.dialog->Window()) != 0, GetForegroundWindow()};
  EXPECT_EQ(result, 1);

  // Dialog running: one entry, every other window disabled.
  EXPECT_EQ(s.at_dialog.depth, 1u);
  EXPECT_FALSE(s.at_dialog.main);
  EXPECT_FALSE(s.at_dialog.side);
  EXPECT_FALSE(s.at_dialog.locked);
  EXPECT_TRUE(s.at_dialog.dialog);
  // Box inside the dialog: two entries, the dialog disabled too.
  ASSERT_NE(s.box, nullptr) << "no message box appeared";
  EXPECT_EQ(s.at_box.depth, 2u);
  EXPECT_FALSE(s.at_box.main);
  EXPECT_FALSE(s.at_box.dialog);
  EXPECT_EQ(s.main_foreground_at_once, s.main->Window()) << "the activation reached the main window";
  EXPECT_EQ(s.foreground_after_activate, s.box);
  EXPECT_EQ(s.foreground_after_click, s.box);
  EXPECT_EQ(s.box_result, IDOK);
  // Box closed: back to one entry, the dialog enabled and active again.
  EXPECT_EQ(s.after_box.depth, 1u);
  EXPECT_TRUE(s.after_box.dialog);
  EXPECT_FALSE(s.after_box.main);
  EXPECT_EQ(s.after_box.foreground, s.dialog->Window());
  // Dialog ended: the stack is empty, the main window enabled and in front, the window
  // disabled before stays disabled.
  EXPECT_EQ(after.depth, 0u);
  EXPECT_TRUE(after.main);
  EXPECT_TRUE(after.side);
  EXPECT_FALSE(after.locked);
  EXPECT_EQ(after.foreground, s.main->Window());
  EXPECT_EQ(GetActiveWindow(), s.main->Window());

  delete s.dialog;
  delete s.locked;
  delete s.side;
  delete s.main;
}

TEST(FrameWindow, MessageBoxWithoutOwnerPushesOnceAndReenables) {
  auto* main = new CtbFrameWindow("ctl lone", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 40, 40, 300,
                                  200, nullptr);
  struct Closer {
    size_t depth = 0;
    bool main_enabled = true;
    HWND main_window = nullptr;
    void Close(CtbTimer* t) {
      t->Stop();
      depth = ModalWindowStack::Size();
      main_enabled = IsWindowEnabled(main_window) != 0;
      if (HWND box = ctl_test::FindProcessWindow("Warning", "#32770"))
        PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    }
  } closer;
  closer.main_window = main->Window();
  CtbTimer timer;
  timer.Bind<&Closer::Close>(&closer);
  for (int round = 0; round < 3; ++round) {
    timer.Start(100);
    const int r = ShowMessageBox(nullptr, "no owner", "Warning", MB_OKCANCEL);
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(closer.depth, 1u) << "one entry per box, round " << round;
    EXPECT_FALSE(closer.main_enabled);
    EXPECT_EQ(ModalWindowStack::Size(), 0u);
    EXPECT_TRUE(IsWindowEnabled(main->Window()));
  }
  delete main;
}

TEST(FrameWindow, SystemErrorsReadAsThreeLines) {
  const std::string five = FormatSystemError(5, "Could not open the file.").c_str();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = five.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(five.substr(start, nl - start));
  lines.push_back(five.substr(start));
  ASSERT_EQ(lines.size(), 3u) << five;
  EXPECT_EQ(lines[0], "Could not open the file.");
  // The system's own text for the code, trimmed.
  char* system_text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, 5, 0x400, reinterpret_cast<char*>(&system_text), 0, nullptr);
  ASSERT_NE(system_text, nullptr);
  std::string sys = system_text;
  LocalFree(system_text);
  while (!sys.empty() && uint8_t(sys.back()) <= 0x20) sys.pop_back();
  EXPECT_EQ(lines[1], sys);
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "Error code: (0x00000005)");
  // A code the system has no text for: the caller's text alone, trimmed.
  EXPECT_STREQ(FormatSystemError(0x2000ABCD, "  plain text \r\n").c_str(), "plain text");
}

}  // namespace
