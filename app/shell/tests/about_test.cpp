// The About window under real input: the service request only with Ctrl and Alt held, its
// layout from the picture sizes, its fixed colours, and the link that never holds it up.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <thread>

#include "controls/ctb_color_scheme_manager.h"
#include "services/app_context.h"
#include "shell/about.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace {

HWND WaitForWindow(const char* title, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    HWND w = FindWindowA(nullptr, title);
    if (w != nullptr && IsWindowVisible(w) && IsWindowEnabled(w)) {
      Sleep(150);  // let it settle in front
      return w;
    }
    Sleep(20);
  }
  return nullptr;
}

POINT ScreenOf(HWND w, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(w, &p);
  return p;
}

// The OK button from the layout: the client is 430 wide with pictures of 350 x 56,
// 385 x 13 and 129 x 22; Y = 89 + 13 + 20 = 122; OK at (X - 85, Y + 106), 65 x 19.
constexpr int kOkX = 430 - 85 + 32, kOkY = 122 + 106 + 9;

// Runs the About window while a driver thread acts on it; the window's result.
template <class Driver>
bool RunAbout(Driver driver, TmyComponent* owner = nullptr) {
  std::thread t([&] {
    HWND w = WaitForWindow("About");
    if (w == nullptr) return;
    SetForegroundWindow(w);
    Sleep(100);
    driver(w);
  });
  bool result = ShowAboutWindow(owner);
  halvex_test::Join(t, "the thread driving the About window");
  return result;
}

void ClickOk(HWND w) {
  POINT p = ScreenOf(w, kOkX, kOkY);
  ui::MouseTo(p.x, p.y);
  Sleep(60);
  ui::Button(true, true);
  Sleep(60);
  ui::Button(true, false);
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppContext.version[0] = 1, AppContext.version[1] = 0, AppContext.version[2] = 5;
    AppContext.legal_notice = TmyString("(C) 2026 Corvalen");
  }
};

TEST_F(AboutTest, ServiceRequestOnlyWithCtrlAndAlt) {
  struct Case {
    const char* name;
    bool ctrl, alt;
    bool expected;
  };
  const Case cases[] = {{"OK alone", false, false, false},
                        {"OK with Ctrl", true, false, false},
                        {"OK with Alt", false, true, false},
                        {"OK with Ctrl and Alt", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool r = RunAbout([&](HWND w) {
      if (c.ctrl) ui::Key(VK_CONTROL, true);
      if (c.alt) ui::Key(VK_MENU, true);
      Sleep(60);
      ClickOk(w);
      Sleep(60);
      if (c.alt) ui::Key(VK_MENU, false);
      if (c.ctrl) ui::Key(VK_CONTROL, false);
    });
    EXPECT_EQ(r, c.expected);
  }
  // Over an owner window, as the main window opens it.
  auto* owner = new ui::Host(30, 30, 600, 500, "owner");  // deletes itself with its window
  EXPECT_TRUE(RunAbout([&](HWND w) {
    ui::Key(VK_CONTROL, true);
    ui::Key(VK_MENU, true);
    Sleep(60);
    ClickOk(w);
    Sleep(60);
    ui::Key(VK_MENU, false);
    ui::Key(VK_CONTROL, false);
  }, owner)) << "with an owner";
  DestroyWindow(owner->window);
  EXPECT_FALSE(RunAbout([](HWND) {
    ui::Key(VK_ESCAPE, true);
    Sleep(40);
    ui::Key(VK_ESCAPE, false);
  })) << "Esc";
  EXPECT_FALSE(RunAbout([](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); })) << "the close box";
}

TEST_F(AboutTest, LayoutFollowsThePicturesAndColoursStayFixed) {
  bool looked = false;
  RunAbout([&](HWND w) {
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 430);
    EXPECT_EQ(client.bottom, 228 + 19 + 20);
    halvex_test::RootScreenshot shot;
    std::string why = shot.Take("about_window.png");
    if (why.empty()) {
      // Background in a corner no child covers: red 7, green 7, blue 52.
      POINT corner = ScreenOf(w, 3, 3);
      EXPECT_EQ(shot.Pixel(corner.x, corner.y), RGB(7, 7, 52));
      // The product logo at (40, 20) tinted red 244, green 0, blue 4 where it is lit.
      int red = 0;
      for (int y = 20; y < 76; y += 2)
        for (int x = 40; x < 390; x += 3) {
          POINT p = ScreenOf(w, x, y);
          COLORREF c = shot.Pixel(p.x, p.y);
          if (GetRValue(c) > 200 && GetGValue(c) < 40 && GetBValue(c) < 40) ++red;
        }
      EXPECT_GT(red, 50) << "the logo's lit pixels take the logo colour (244, 0, 4)";
      looked = true;
    }
    ClickOk(w);
  });
  if (!looked) HALVEX_SKIP_MISSING_TOOL("no screenshot of the display");
}

TEST_F(AboutTest, VersionLineFromTheVersionWords) {
  struct Case {
    uint32_t major, minor, build;
    const char* text;
  };
  const Case cases[] = {{1, 0, 5, "Version 1.05"}, {2, 3, 12, "Version 2.312"}};
  for (const Case& c : cases) {
    AppContext.version[0] = c.major, AppContext.version[1] = c.minor, AppContext.version[2] = c.build;
    EXPECT_STREQ(VersionLine().c_str(), c.text);
  }
}

std::atomic<int> shell_calls{0};
std::atomic<DWORD> shell_thread{0};
std::string shell_url;

HINSTANCE WINAPI SlowShell(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT) {
  shell_thread = GetCurrentThreadId();
  shell_url = std::string(verb) + " " + file;
  Sleep(3000);  // a shell that takes its time
  ++shell_calls;
  return reinterpret_cast<HINSTANCE>(42);
}

TEST_F(AboutTest, LinkOpensTheSiteOnAThreadOfItsOwn) {
  ShellExecuteSeam = SlowShell;
  DWORD clicked_at = 0, ended_at = 0;
  RunAbout([&](HWND w) {
    // The link's line: y = 122 + 86, at x = 20.
    POINT p = ScreenOf(w, 30, 122 + 86 + 5);
    ui::MouseTo(p.x, p.y);
    Sleep(60);
    ui::Button(true, true);
    Sleep(60);
    ui::Button(true, false);
    Sleep(200);
    clicked_at = GetTickCount();
    ClickOk(w);
  });
  ended_at = GetTickCount();
  EXPECT_LT(ended_at - clicked_at, 2000u) << "the window answered while the shell worked";
  for (int i = 0; i < 300 && shell_calls.load() == 0; ++i) Sleep(20);
  EXPECT_EQ(shell_calls.load(), 1);
  EXPECT_NE(shell_thread.load(), GetCurrentThreadId());
  EXPECT_EQ(shell_url, "open https://www.corvalen.example");
  ShellExecuteSeam = ShellExecuteA;
}

}  // namespace
