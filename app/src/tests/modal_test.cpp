// Modal loops, hover tracking and menus, driven by timers and real input.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "src/myApplication.h"
#include "src/myLabel.h"
#include "src/myMenu.h"
#include "src/myModal.h"
#include "window_support.h"

namespace {

// A framed dialog that runs a callback from a thread timer once its loop runs.
class Dialog : public TmyComponent {
 public:
  Dialog(HWND owner, DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU)
      : TmyComponent("dialog", style, 0, 300, 200, 240, 160, owner) {}
};

struct Timed {
  static inline void (*action)() = nullptr;
  // A loop that was not ended by the test's own input ends here, so a fault fails instead
  // of hanging the run.
  static void CALLBACK Rescue(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    for (uint32_t i = 0; i < ModalStack().Count(); ++i)
      if (auto* c = ControlFromHwnd(static_cast<HWND>(ModalStack().Item(int(i))))) c->EndModal(-99);
  }
  // Held for the length of the loop it guards: it ends with the case, never in a later one.
  struct Guard {
    Guard() : id(SetTimer(nullptr, 0, 30000, Rescue)) {}
    ~Guard() { KillTimer(nullptr, id); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    UINT_PTR id;
  };
  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (action) action();
  }
  static void After(int ms, void (*what)()) {
    action = what;
    SetTimer(nullptr, 0, UINT(ms), Fire);
  }
};

Dialog* current = nullptr;
HWND main_window = nullptr;

TEST(Modal, EndModalValueFromAControlInside) {
  auto* owner = new ui::Host(100, 100, 300, 200);
  current = new Dialog(owner->window);
  std::vector<std::string> log;
  static ui::Probe* inner = nullptr;
  inner = new ui::Probe(current, "inner", 10, 10, 50, 20, &log);
  // EndModal(0) wakes the loop without ending it; a later value ends it.
  static bool ended_with_zero = false;
  Timed::After(100, [] {
    ended_with_zero = current->EndModal(0);
    Timed::After(100, [] {
      auto* c = dynamic_cast<TmyComponent*>(inner->GetParent());
      c->EndModal(7);
    });
  });
  EXPECT_EQ(current->RunModal(nullptr), 7);
  EXPECT_TRUE(ended_with_zero);
  EXPECT_FALSE(IsWindowVisible(current->window));
  EXPECT_TRUE(IsWindowEnabled(owner->window));
  EXPECT_EQ(ModalStack().Count(), 0u);
  // Without a running loop there is nothing to end.
  EXPECT_FALSE(current->EndModal(3));
  delete current;
  DestroyWindow(owner->window);
}

TEST(Modal, CloseBoxGivesMinusOneAndHides) {
  auto* owner = new ui::Host(100, 100, 300, 200);
  current = new Dialog(owner->window);
  Timed::After(200, [] {
    // The close box: the rightmost caption button, found from the frame's metrics.
    RECT r;
    GetWindowRect(current->window, &r);
    const int x = r.right - GetSystemMetrics(SM_CXFRAME) - GetSystemMetrics(SM_CXSIZE) / 2 - 1;
    const int y = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    ui::MouseTo(x, y);
    ui::Pump(30);
    // Both at once: the caption button's own loop takes the release.
    ui::Button(true, true);
    ui::Button(true, false);
  });
  // The guard goes with the case: left running, it would end a later case's loop with -99.
  const Timed::Guard guard;
  const int result = current->RunModal(nullptr);
  EXPECT_EQ(result, -1) << "the close box ended the loop, not the guard (-99)";
  EXPECT_TRUE(IsWindow(current->window));  // hidden, not destroyed
  EXPECT_FALSE(IsWindowVisible(current->window));
  delete current;
  DestroyWindow(owner->window);
}

TEST(Modal, OwnerDisabledBeforeStaysDisabled) {
  auto* owner = new ui::Host(100, 100, 300, 200);
  auto* bystander = new ui::Host(500, 100, 100, 100);
  EnableWindow(owner->window, FALSE);
  current = new Dialog(owner->window);
  static HWND seen_bystander;
  seen_bystander = bystander->window;
  static bool bystander_disabled_meanwhile = false;
  Timed::After(100, [] {
    bystander_disabled_meanwhile = !IsWindowEnabled(seen_bystander);
    current->EndModal(2);
  });
  EXPECT_EQ(current->RunModal(nullptr), 2);
  EXPECT_TRUE(bystander_disabled_meanwhile);
  EXPECT_TRUE(IsWindowEnabled(bystander->window));
  EXPECT_FALSE(IsWindowEnabled(owner->window));
  delete current;
  DestroyWindow(bystander->window);
  DestroyWindow(owner->window);
}

TEST(Modal, CloseOfTheMainWindowEndsTheDialogFirst) {
  auto* main_component = new ui::Host(100, 100, 300, 200, "main");
  main_window = main_component->window;
  Application.main_component = main_component;
  current = new Dialog(main_window);
  Timed::After(100, [] { PostMessageA(main_window, WM_CLOSE, 0, 0); });
  EXPECT_EQ(current->RunModal(nullptr), -1);
  EXPECT_TRUE(IsWindow(main_window)) << "the main window closes after the dialog";
  delete current;
  // Then the main window closes and asks the program to end with 0.
  MSG m = {};
  const DWORD until = GetTickCount() + 2000;
  bool quit = false;
  while (!quit && GetTickCount() < until) {
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) quit = true;
      else DispatchMessageA(&m);
    } else {
      Sleep(2);
    }
  }
  // The program's end was asked for: forgotten again, or every later loop would end at once.
  Application.main_component = nullptr;
  Application.quit_requested = false;
  EXPECT_TRUE(quit);
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_FALSE(IsWindow(main_window));
}

// A close of the main window that comes while a message box runs over a dialog, and comes
// again within the same tick of the clock (as its own repost does): the box ends, then the
// dialog, each under its caller, and only then the main window goes. Ten runs of a box
// with Cancel (a close that went on in the same tick did so every second run); one of a
// box without it, which ignores the close and is ended once the close has waited its limit.
TEST(Modal, CloseOfTheMainWindowWaitsForALoopInsideTheDialog) {
  struct Case {
    const char* name;
    UINT flags;
    int runs;
  };
  static const Case cases[] = {{"box with Cancel", MB_YESNOCANCEL, 10}, {"box without Cancel", MB_YESNO, 1}};
  static UINT box_flags;
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(run);
      box_flags = c.flags;
      auto* main_component = new ui::Host(100, 100, 300, 200, "main");
      main_window = main_component->window;
      Application.main_component = main_component;
      current = new Dialog(main_window);
      static int box_result;
      static bool windows_kept;
      box_result = 0;
      windows_kept = false;
      Timed::After(100, [] {
        Timed::After(150, [] {
          SendMessageA(main_window, WM_CLOSE, 0, 0);
          SendMessageA(main_window, WM_CLOSE, 0, 0);
        });
        TmyNestedLoop loop;
        box_result = MessageBoxA(current->window, "inner", "Confirm", box_flags);
        windows_kept = IsWindow(current->window) && IsWindow(main_window);
      });
      {
        const Timed::Guard guard;
        EXPECT_EQ(current->RunModal(nullptr), -1);
      }
      EXPECT_EQ(box_result, IDCANCEL) << "the close ended the box";
      EXPECT_TRUE(windows_kept) << "the dialog and the main window outlive the box's loop";
      EXPECT_TRUE(IsWindow(main_window)) << "the main window closes after the dialog";
      delete current;
      MSG m = {};
      const DWORD until = GetTickCount() + 3000;
      bool quit = false;
      while (!quit && GetTickCount() < until) {
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
          if (m.message == WM_QUIT)
            quit = true;
          else
            DispatchMessageA(&m);
        } else {
          Sleep(2);
        }
      }
      Application.main_component = nullptr;
      Application.quit_requested = false;
      EXPECT_TRUE(quit);
      EXPECT_FALSE(IsWindow(main_window));
      if (IsWindow(main_window)) DestroyWindow(main_window);
    }
  }
}

TEST(Modal, QuitRequestEndsTheLoopAndIsPostedAgain) {
  auto* owner = new ui::Host(100, 100, 300, 200);
  current = new Dialog(owner->window);
  Timed::After(100, [] { PostQuitMessage(5); });
  EXPECT_EQ(current->RunModal(nullptr), 0);
  MSG m = {};
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 5u);
  delete current;
  DestroyWindow(owner->window);
}

TEST(Hover, OnceAfterTheDelayAndNotWhenLeftEarly) {
  std::vector<std::string> log;
  // Away from where the host comes, before it comes: a pointer an earlier case left there
  // would start the delay as the window shows.
  ui::PointerTo({50, 400});
  auto* host = new ui::Host(100, 100, 300, 100);
  auto* a = new ui::Probe(host, "a", 10, 10, 80, 60, &log);
  auto* b = new ui::Probe(host, "b", 150, 10, 80, 60, &log);
  host->Front();
  ui::Pump(50);
  const POINT pa = ui::ScreenCentre(a);
  SetCursorPos(pa.x, pa.y);
  const DWORD start = GetTickCount();
  DWORD fired = 0;
  ui::PumpUntil([&] {
    if (!fired && !log.empty()) fired = GetTickCount();
    return GetTickCount() - start > 1800;
  });
  ASSERT_EQ(log, (std::vector<std::string>{"a hover"}));
  EXPECT_GE(fired - start, 500u);
  EXPECT_LE(fired - start, 1100u);
  // Left before the delay: nothing.
  log.clear();
  const POINT pb = ui::ScreenCentre(b);
  SetCursorPos(pb.x, pb.y);
  ui::Pump(200);
  SetCursorPos(50, 400);
  ui::Pump(1200);
  EXPECT_TRUE(log.empty()) << log.front();
  DestroyWindow(host->window);
}

TEST(ToolTip, ShowsAHintAtTheCursorAndHidesWithItsControl) {
  std::vector<std::string> log;
  auto* host = new ui::Host(100, 100, 300, 100);
  auto* a = new ui::Probe(host, "a", 10, 10, 80, 60, &log);
  TmyToolTip* tip = TmyToolTip::Instance();
  const int hint = tip->AddHint(a, TmyString("Tuned frequency"));
  EXPECT_EQ(a->hint_id, hint);
  host->Front();
  const POINT p = ui::ScreenCentre(a);
  ui::MouseTo(p.x, p.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return IsWindowVisible(tip->window) != FALSE; }));
  EXPECT_STREQ(tip->label->GetCaption().c_str(), "Tuned frequency");
  RECT r;
  GetWindowRect(tip->window, &r);
  EXPECT_EQ(r.left, p.x);  // its bottom-left corner at the cursor
  EXPECT_EQ(r.bottom, p.y);
  EXPECT_EQ(tip->GetBackColor(), COLORREF(0xEEFFFF));
  delete a;  // the control goes: so does its hint
  EXPECT_FALSE(IsWindowVisible(tip->window));
  EXPECT_EQ(tip->current_hint, 0);
  DestroyWindow(host->window);
}

// ---- menus ---------------------------------------------------------------------------

TEST(Menu, AdoptionKeepsHighIdsAndRenumbersTheRest) {
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 5, "five");
  AppendMenuA(m, MF_STRING, 0x8001, "kept");
  AppendMenuA(m, MF_STRING, 0x12345, "wide");
  const uint16_t before = MenuIdCounter;
  auto* menu = new TmyMenu(m);
  EXPECT_EQ(GetMenuItemID(m, 0), UINT(uint16_t(before + 1)));
  EXPECT_EQ(GetMenuItemID(m, 1), 0x8001u);
  EXPECT_EQ(GetMenuItemID(m, 2), UINT(uint16_t(before + 2)));
  // Adopting again renumbers the renumbered items: they are below 0x8000.
  menu->AdoptItems(false);
  EXPECT_EQ(GetMenuItemID(m, 0), UINT(uint16_t(before + 3)));
  EXPECT_EQ(GetMenuItemID(m, 1), 0x8001u);
  // Inserted items take consecutive ids; a separator uses one up; far positions append.
  const TmyMenuItems one = menu->InsertItem("one", -1);
  menu->InsertItem(nullptr, -1);
  const TmyMenuItems two = menu->InsertItem("two", 100);
  EXPECT_EQ(uint16_t(two.id - one.id), 2);
  EXPECT_EQ(two.GetPosition(), 5);
  EXPECT_STREQ(two.GetText().c_str(), "two");
  EXPECT_EQ(menu->FindItem(two.id, true).menu, m);
  EXPECT_EQ(menu->FindItem(0x7777, true).id, 0);
  delete menu;
  EXPECT_FALSE(IsMenu(m));
}

TEST(Menu, MnemonicsIncludeTheLastCharacter) {
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 1, "Ma&X");
  AppendMenuA(m, MF_STRING, 2, "Ma&x");
  AppendMenuA(m, MF_STRING, 3, "&&y and &z");
  HMENU sub = CreatePopupMenu();
  AppendMenuA(m, MF_POPUP, UINT_PTR(sub), "&Sub");
  auto* menu = new TmyMenu(m);
  struct Case {
    char typed;
    LRESULT result;
  } cases[] = {{'x', MAKELRESULT(1, MNC_EXECUTE)}, {'X', MAKELRESULT(0, MNC_EXECUTE)},
               {'z', MAKELRESULT(2, MNC_EXECUTE)}, {'y', 0}, {'S', MAKELRESULT(3, MNC_SELECT)}, {'q', 0}};
  for (const Case& c : cases)
    EXPECT_EQ(menu->OnMenuMessage(WM_MENUCHAR, WPARAM(uint8_t(c.typed)), LPARAM(m)), c.result) << c.typed;
  delete menu;
}

std::vector<std::pair<HMENU, uint16_t>> commands;
std::vector<std::pair<WPARAM, LPARAM>> passed_commands;
LRESULT CALLBACK frame_default(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) passed_commands.push_back({wp, lp});
  return DefWindowProcA(w, m, wp, lp);
}
// A menu still open when the test is over closes, so a fault fails instead of hanging.
void CALLBACK end_menu_late(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}
struct CommandLog {
  void OnCommand(HMENU m, uint16_t id) { commands.push_back({m, id}); }
} command_log;

TEST(Menu, MenuBarCommandByKeyboardAndAnAcceleratorThatPasses) {
  commands.clear();
  passed_commands.clear();
  auto* frame = new TmyComponent("menu frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 150, 150, 300, 200, nullptr);
  frame->previous_proc = frame_default;
  auto* bar = new TmyMainMenu(frame);
  const TmyMenuItems file = bar->InsertItem("&File", -1);
  const TmyMenuItems file_menu = file.CreateSubMenu();
  const TmyMenuItems open = file_menu.InsertItem("&Open", -1);
  DrawMenuBar(frame->window);
  bar->CommandEvent.Bind<&CommandLog::OnCommand>(&command_log);
  ui::Foreground(frame->window);
  // Queued at once: the menu's own loop takes what follows Alt+F.
  const UINT_PTR guard = SetTimer(nullptr, 0, 30000, end_menu_late);
  for (auto [vk, down] : {std::pair<WORD, bool>{VK_MENU, true}, {'F', true}, {'F', false}, {VK_MENU, false},
                          {'O', true}, {'O', false}})
    ui::Key(vk, down);
  ui::PumpUntil([] { return !commands.empty(); });
  ui::Settle();
  KillTimer(nullptr, guard);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, file_menu.menu);
  EXPECT_EQ(commands[0].second, open.id);
  EXPECT_TRUE(passed_commands.empty()) << "the menu command is consumed";
  // An accelerator's command (high word 1) is not the menu's.
  ACCEL accel = {FCONTROL | FVIRTKEY, 'K', 77};
  HACCEL table = CreateAcceleratorTableA(&accel, 1);
  ui::Foreground(frame->window);
  for (auto [vk, down] : {std::pair<WORD, bool>{VK_CONTROL, true}, {'K', true}, {'K', false}, {VK_CONTROL, false}})
    ui::Key(vk, down);
  for (int i = 0; i < 1000 && passed_commands.empty(); ++i) ui::Pump(20, table, frame->window);
  ui::Pump(50, table, frame->window);
  DestroyAcceleratorTable(table);
  EXPECT_EQ(commands.size(), 1u);
  ASSERT_EQ(passed_commands.size(), 1u);
  EXPECT_EQ(passed_commands[0].first, MAKEWPARAM(77, 1));
  delete bar;
  frame->previous_proc = DefWindowProcA;
  DestroyWindow(frame->window);
}

TEST(Menu, DismissedPopupReportsIdZero) {
  commands.clear();
  auto* popup = new TmyPopupMenu;
  popup->menu_part->InsertItem("&First", -1);
  popup->menu_part->CommandEvent.Bind<&CommandLog::OnCommand>(&command_log);
  // TrackPopupMenuEx waits for the user: a timer dismisses the menu.
  Timed::After(300, [] { EndMenu(); });
  const TmyMenuItems chosen = popup->Show(400, 300);
  EXPECT_EQ(chosen.id, 0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].second, 0);
  DestroyWindow(popup->window);
}

}  // namespace
