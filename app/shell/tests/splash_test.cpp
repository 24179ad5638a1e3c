// The splash window on its own thread: its picture on the display, its private messages and
// the start-up error box it shows.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

#include "shell/splash.h"
#include "support/native_tool.h"
#include "support/screenshot.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace {

// Runs the splash window on its own thread and looks at it from the test's thread: through the
// object's fields, through Windows calls on its handle and through a screenshot. Start has to come
// before Window or a message, and the destructor takes the window and its class away again, so
// each test makes its own object. For the error box, FindBox puts the handle into a BoxSearch
// while the test repeats the enumeration until a box turns up or the tries run out.
struct BoxSearch {
  HWND owner;
  HWND found;
};

// "#32770" is the window class of Windows dialogs, message boxes included. FALSE ends the
// enumeration at the first visible one; if there is none, found stays null and the caller asks
// again.
BOOL CALLBACK FindBox(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<BoxSearch*>(p);
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof(cls));
  if (strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

TEST(Splash, ShowsThePictureInTheMiddleOfTheWorkArea) {
  TSplashWindow splash;
  EXPECT_EQ(SplashWindow, &splash);
  ASSERT_NE(splash.picture, nullptr) << "bitmap 1900 of the program";
  EXPECT_EQ(splash.picture_width, 400);
  EXPECT_EQ(splash.picture_height, 250);
  EXPECT_STREQ(splash.status_text, "Initializing...");
  splash.Start();
  ASSERT_NE(splash.Window(), nullptr);
  HANDLE thread = splash.thread;
  splash.Start();
  EXPECT_EQ(splash.thread, thread) << "a second start does nothing";
  EXPECT_EQ(GetThreadPriority(splash.thread), THREAD_PRIORITY_HIGHEST);
  HWND w = splash.Window();
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof(cls));
  EXPECT_STREQ(cls, "__SPLASH_WINDOW_CLASS__");
  EXPECT_TRUE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(IsWindowEnabled(w));
  RECT work, r;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(w, &r);
  // With a work area of 1920 x 1040 at 0, 0 the window starts at (1920 - 400) / 2 = 760 and (1040
  // - 250) / 2 = 395.
  EXPECT_EQ(r.left, (work.left + work.right - 400) / 2);
  EXPECT_EQ(r.top, (work.top + work.bottom - 250) / 2);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 250);

  // The display shows the picture as ImageMagick reads it from the resource's file.
  Sleep(300);
  halvex_test::RootScreenshot shot;
  std::string why = shot.Take("splash_window.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  std::string bmp = halvex_test::program_folder() + "\\splash_reference.rgb";
  // The source picture sits in the source tree; the build passes its folder.
  halvex_test::NativeResult ref = halvex_test::RunNative(
      "/usr/bin/convert " + halvex_test::ShellQuote(HALVEX_SOURCE_DIR "/app/shell/res/splash.bmp") +
      " -depth 8 rgb:" + halvex_test::ShellQuote(halvex_test::UnixPath(bmp)));
  ASSERT_EQ(ref.exit_code, 0) << ref.output;
  std::string reference = halvex_test::ReadWholeFile(bmp);
  ASSERT_EQ(reference.size(), 400u * 250u * 3u);
  int differing = 0;
  // Steps of 7 and 5 compare 36 x 80 = 2880 points. The raw file has three bytes a pixel and no
  // padding, so x 5, y 7 is at (7 x 400 + 5) x 3 = 8415.
  for (int y = 0; y < 250; y += 7)
    for (int x = 0; x < 400; x += 5) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&reference[(size_t(y) * 400 + size_t(x)) * 3]);
      COLORREF want = RGB(p[0], p[1], p[2]);
      COLORREF got = shot.Pixel(r.left + x, r.top + y);
      if (got != want) ++differing;
    }
  EXPECT_EQ(differing, 0);
  DeleteFileA(bmp.c_str());
}

TEST(Splash, PrivateMessagesKeepTheirLimits) {
  TSplashWindow splash;
  splash.Start();
  HWND w = splash.Window();
  ASSERT_NE(w, nullptr);
  std::string long_text(2000, 'x');
  // Marks the last character that can fit: 1023 characters have the indexes 0 to 1022, and the
  // terminator follows.
  long_text[1022] = 'y';
  EXPECT_EQ(SendMessageA(w, kSplashText, 0, reinterpret_cast<LPARAM>(long_text.c_str())), 0);
  EXPECT_EQ(strlen(splash.status_text), 1023u);
  EXPECT_EQ(splash.status_text[1022], 'y');
  // SendMessage returns once the splash thread has handled the message, so the field can be read
  // at once. Position 99 of 100 leaves room for exactly one step.
  SendMessageA(w, kSplashProgress, 99, 100);
  EXPECT_EQ(splash.progress_position, 99);
  SendMessageA(w, kSplashStep, 0, 0);
  EXPECT_EQ(splash.progress_position, 100);
  SendMessageA(w, kSplashStep, 0, 0);
  EXPECT_EQ(splash.progress_position, 100) << "at the maximum nothing changes";
}

TEST(Splash, ErrorBoxIsTopmostAndOwnedBySplash) {
  TSplashWindow splash;
  splash.Start();
  HWND w = splash.Window();
  ASSERT_NE(w, nullptr);
  int result = -1;
  // ShowError blocks until the box is dismissed, so it gets a thread of its own and the test stays
  // free to press Enter.
  std::thread ui([&] { result = splash.ShowError("Unable to load mlvwave.dll."); });
  BoxSearch s = {w, nullptr};
  for (int i = 0; i < 200 && s.found == nullptr; ++i) {
    Sleep(20);
    EnumThreadWindows(splash.thread_id, FindBox, reinterpret_cast<LPARAM>(&s));
  }
  ASSERT_NE(s.found, nullptr) << "a box of the splash thread";
  EXPECT_EQ(GetWindow(s.found, GW_OWNER), w) << "owned by the splash window";
  char caption[64] = {}, text[128] = {};
  GetWindowTextA(s.found, caption, sizeof(caption));
  GetDlgItemTextA(s.found, 0xFFFF, text, sizeof(text));
  EXPECT_STREQ(caption, "Corvalen Halvex");
  EXPECT_STREQ(text, "Unable to load mlvwave.dll.");
  bool topmost = false;
  // Polled for up to 25 x 20 ms = 0.5 s, as the style may arrive after the box is already visible.
  for (int i = 0; i < 25 && !topmost; ++i, Sleep(20))
    topmost = (GetWindowLongA(s.found, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  DWORD box_thread = GetWindowThreadProcessId(s.found, nullptr);
  EXPECT_EQ(box_thread, splash.thread_id) << "the splash thread shows it";
  EXPECT_EQ(result, -1) << "the caller waits until the box is dismissed";
  // The operator presses Enter on the box.
  SetForegroundWindow(s.found);
  Sleep(100);
  INPUT key[2] = {};
  key[0].type = key[1].type = INPUT_KEYBOARD;
  key[0].ki.wVk = key[1].ki.wVk = VK_RETURN;
  key[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, key, sizeof(INPUT));
  for (int i = 0; i < 200 && IsWindow(s.found); ++i) Sleep(20);
  halvex_test::Join(ui, "the ui thread");
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(topmost) << "the box stays above every window";
}

TEST(Splash, EndsWithItsThreadAndClass) {
  // Declared outside the block, so the handle can still be tested after the destructor has run.
  HWND w = nullptr;
  {
    TSplashWindow splash;
    splash.Start();
    w = splash.Window();
    ASSERT_NE(w, nullptr);
  }
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SplashWindow, nullptr);
  WNDCLASSA wc;
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "__SPLASH_WINDOW_CLASS__", &wc));
  // Without Start there is no window to own a box, and ShowError returns 0 at once instead of
  // waiting for IDOK.
  TSplashWindow without_window;
  EXPECT_EQ(without_window.ShowError("nobody sees this"), 0);
}

}  // namespace
