// "Run in demo mode" clicked by real input the moment the receiver selection window is
// visible, as a new user does on the first start, on a prefix and a display of the test's
// own: the demo's main window must follow within 5 s. HALVEX_FIRST_CLICK_DELAY_MS puts a
// pause between the window's sight and the click.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "program_support.h"
#include "support/screenshot.h"

namespace {

using namespace program_test;

std::string BinFolder() { return halvex_test::program_folder() + "\\"; }

// A visible top-level window of the process with this class and title, or null; no wait.
HWND ShownNow(const Running& program, const char* cls, const char* title) {
  Search s{program.pi.dwProcessId, cls, title};
  EnumWindows(SearchWindows, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Looks for the window without a pause between looks, so the click comes at once.
HWND ShownWithin(const Running& program, const char* cls, const char* title, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = ShownNow(program, cls, title)) return w;
    if (GetTickCount() - start >= ms || WaitForSingleObject(program.pi.hProcess, 0) == WAIT_OBJECT_0) return nullptr;
    Sleep(1);
  }
}

// A click as a hand gives it: onto the point, press, release.
void ClickAt(POINT p) {
  ui::MouseTo(p.x, p.y);
  Sleep(20);
  ui::Button(true, true);
  Sleep(60);
  ui::Button(true, false);
}

TEST(FirstClickTest, RunInDemoModeOpensTheDemoAtTheFirstClick) {
  char text[16] = {};
  const DWORD delay = GetEnvironmentVariableA("HALVEX_FIRST_CLICK_DELAY_MS", text, sizeof text) ? atoi(text) : 0;
  // Started from its own folder, as the user starts it.
  Running program(BinFolder());
  ASSERT_TRUE(program.started);
  HWND select = ShownWithin(program, "TmyComponent", "Corvalen Halvex", 60000);
  ASSERT_NE(select, nullptr) << "no card: the selection window; shown: " << ShownWindows(program);
  const bool foreground_at_sight = GetForegroundWindow() == select;
  if (delay > 0) Sleep(delay);
  POINT p = {kDemoX, kDemoY};
  ClientToScreen(select, &p);
  ClickAt(p);
  const DWORD clicked = GetTickCount();
  HWND main = ShownWithin(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO", 5000);
  if (main == nullptr) {
    halvex_test::RootScreenshot shot;
    shot.Take("first_click_lost.png");
    ADD_FAILURE() << "no demo within 5 s of the click at " << p.x << "," << p.y << " (" << delay
                  << " ms after the selection window showed, "
                  << (foreground_at_sight ? "in" : "not yet in") << " the foreground when it showed); selection "
                  << (IsWindowEnabled(select) ? "enabled" : "disabled") << ", "
                  << (GetForegroundWindow() == select ? "in" : "not in") << " the foreground now; shown: "
                  << ShownWindows(program);
    // Taken late or lost for good: the user clicks again.
    ClickAt(p);
    main = ShownWithin(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO", 5000);
    printf("a second click %s\n", main != nullptr ? "opened the demo" : "did not open the demo either");
    if (main == nullptr) {
      printf("Halvex.exe's threads:\n%s\n", program.process.ThreadStacks().c_str());
      return;
    }
  } else {
    printf("the demo's main window %lu ms after the click\n", GetTickCount() - clicked);
  }
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(30000), 0) << "the program ends with its main window";
}

}  // namespace
