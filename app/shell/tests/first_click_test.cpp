// The receiver selection window's buttons clicked by real input the moment the display
// shows the window, as a new user does on the first start, on a prefix and a display of the
// test's own: "Run in demo mode" must bring the demo's main window within 5 s, Cancel must
// end the program within 5 s. HALVEX_FIRST_CLICK_DELAY_MS puts a pause between the
// window's sight and the click.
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

// What the display shows around a point: five pixels, read back from the screen.
struct Look {
  COLORREF pixels[5] = {};
  explicit Look(POINT p) {
    HDC screen = GetDC(nullptr);
    const POINT at[5] = {{p.x, p.y}, {p.x - 8, p.y}, {p.x + 8, p.y}, {p.x, p.y - 4}, {p.x, p.y + 4}};
    for (int i = 0; i < 5; ++i) pixels[i] = GetPixel(screen, at[i].x, at[i].y);
    ReleaseDC(nullptr, screen);
  }
  bool operator==(const Look& other) const { return memcmp(pixels, other.pixels, sizeof pixels) == 0; }
};

// A click as a hand gives it, at once: onto the point and pressed there, the press and the
// release carrying the point as the display's own button events do.
void ClickAtOnce(POINT p) {
  ui::MouseTo(p.x, p.y);
  ui::ButtonAt(p, true, true);
  Sleep(60);
  ui::ButtonAt(p, true, false);
}

// Cancel's centre in the selection window's client area: 50 x 19 at (230, 221).
constexpr int kCancelX = 255, kCancelY = 230;

DWORD DelayFromEnvironment() {
  char text[16] = {};
  return GetEnvironmentVariableA("HALVEX_FIRST_CLICK_DELAY_MS", text, sizeof text) ? DWORD(atoi(text)) : 0;
}

// The point or a window inside the given one.
bool Reaches(POINT p, HWND window) {
  HWND at = WindowFromPoint(p);
  return at != nullptr && (at == window || IsChild(window, at));
}

// The selection window of a program started from its own folder, as the user starts it, and
// the screen point of one of its buttons, once the display shows the window there. The
// system counts the window as shown a little before the display has it; a pointer moved in
// between is still over the splash, which Wine then puts back above the selection, so that a
// click then would go to the splash.
struct Selection {
  Running program{BinFolder()};
  HWND window = nullptr;
  POINT point = {};
  bool foreground_at_sight = false;
  DWORD shown_to_sight = 0;  // ms from the window's showing to its sight on the display
  Selection(int x, int y) {
    if (!program.started) return;
    const DWORD start = GetTickCount();
    HWND made = nullptr;
    DWORD shown = 0;
    bool before_known = false;
    Look before{POINT{0, 0}};
    while (GetTickCount() - start < 60000 && WaitForSingleObject(program.pi.hProcess, 0) == WAIT_TIMEOUT) {
      if (made == nullptr) {
        Search m{program.pi.dwProcessId, "TmyComponent", "Corvalen Halvex"};
        m.hidden_too = true;
        EnumWindows(SearchWindows, reinterpret_cast<LPARAM>(&m));
        made = m.found;
      }
      if (made != nullptr) {
        point = {x, y};
        ClientToScreen(made, &point);
        if (!IsWindowVisible(made)) {
          before = Look(point);
          before_known = true;
        } else {
          if (shown == 0) shown = GetTickCount();
          // Shown before it was first seen: no look from before, a pause in its place.
          const bool on_display = before_known ? !(Look(point) == before) : GetTickCount() - shown >= 200;
          if (on_display && Reaches(point, made)) {
            window = made;
            shown_to_sight = GetTickCount() - shown;
            break;
          }
        }
      }
      Sleep(1);
    }
    foreground_at_sight = window != nullptr && GetForegroundWindow() == window;
  }
  // For a failure's message: where the click went and what the window was like.
  std::string State(POINT p, DWORD delay) {
    halvex_test::RootScreenshot shot;
    shot.Take("first_click_lost.png");
    return "the click at " + std::to_string(p.x) + "," + std::to_string(p.y) + " came " + std::to_string(delay) +
           " ms after the selection window was seen on the display (" + std::to_string(shown_to_sight) +
           " ms after it showed), " + (foreground_at_sight ? "in" : "not yet in") +
           " the foreground then; the window is " + (IsWindowEnabled(window) ? "enabled" : "disabled") + " and " +
           (GetForegroundWindow() == window ? "in" : "not in") + " the foreground now; " + InputState(p) +
           "; shown: " + ShownWindows(program);
  }
  // Which window the point now reaches, and the selection thread's active, focus and capture
  // windows: a click lost for good goes somewhere.
  std::string InputState(POINT p) const {
    auto name = [](HWND w) {
      if (w == nullptr) return std::string("none");
      char cls[64] = {};
      GetClassNameA(w, cls, sizeof cls);
      return std::string(cls) + " of thread " + std::to_string(GetWindowThreadProcessId(w, nullptr));
    };
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    std::string text = "the point reaches " + name(WindowFromPoint(p)) + " (the selection's thread " +
                       std::to_string(thread) + ")";
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    if (GetGUIThreadInfo(thread, &gui))
      text += ", active " + name(gui.hwndActive) + ", focus " + name(gui.hwndFocus) + ", capture " +
              name(gui.hwndCapture);
    return text;
  }
};

TEST(FirstClickTest, RunInDemoModeOpensTheDemoAtTheFirstClick) {
  const DWORD delay = DelayFromEnvironment();
  Selection selection(kDemoX, kDemoY);
  Running& program = selection.program;
  ASSERT_TRUE(program.started);
  ASSERT_NE(selection.window, nullptr) << "no card: the selection window on the display; shown: "
                                       << ShownWindows(program);
  printf("the selection window on the display %lu ms after it showed\n", selection.shown_to_sight);
  if (delay > 0) Sleep(delay);
  const POINT p = selection.point;
  ClickAtOnce(p);
  const DWORD clicked = GetTickCount();
  HWND main = ShownWithin(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO", 5000);
  if (main == nullptr) {
    ADD_FAILURE() << "no demo within 5 s of the click on \"Run in demo mode\": " << selection.State(p, delay);
    // Taken late or lost for good: the user clicks again.
    ClickAtOnce(p);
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

TEST(FirstClickTest, CancelAtTheFirstClickEndsTheProgram) {
  const DWORD delay = DelayFromEnvironment();
  Selection selection(kCancelX, kCancelY);
  ASSERT_TRUE(selection.program.started);
  ASSERT_NE(selection.window, nullptr) << "no card: the selection window on the display; shown: "
                                       << ShownWindows(selection.program);
  if (delay > 0) Sleep(delay);
  const POINT p = selection.point;
  ClickAtOnce(p);
  int code = selection.program.process.Wait(5000);
  if (code == -1) {
    ADD_FAILURE() << "the program still runs 5 s after the click on Cancel: " << selection.State(p, delay);
    ClickAtOnce(p);
    code = selection.program.process.Wait(5000);
    printf("a second click %s\n", code != -1 ? "ended the program" : "did not end the program either");
  }
  EXPECT_EQ(code, 0) << "Cancel ends the program with exit code 0";
}

}  // namespace
