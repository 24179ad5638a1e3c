// Makes the user's guide's pictures from the running program, as the operator meets it:
// Halvex.exe started from a program folder in a fresh prefix, on the demo receiver at its
// defaults, each screen opened by real input (SendInput), each picture cut from the display
// by ImageMagick. scripts/guide-pictures.sh builds it and runs it with
//   HALVEX_GUIDE_PROGRAM  the program folder (a Windows path ending with a backslash)
//   HALVEX_GUIDE_OUT      the folder the pictures go to (a host path)
// A GoogleTest program only for its assertions: every wait is bounded and a failure names
// what did not come.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "program_support.h"
#include "support/native_tool.h"
#include "support/screenshot.h"

namespace {

using namespace program_test;

std::string Environment(const char* name) {
  char value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

// The program has handled everything sent and posted to it so far, and painted: each
// message sent waits behind what the window's thread had queued, its paint included.
bool Settled(HWND w) {
  for (int i = 0; i < 3; ++i) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) == 0) return false;
  }
  return true;
}

// The pointer off every window, so no control shows it hovering.
void PointerAway() {
  ui::MouseTo(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

// The window's rectangle on the display as a picture of the guide, at most `width` pixels
// wide (scaled down keeping its proportions), in 256 colours. Empty: made; else why not.
std::string Picture(HWND w, const std::string& name, int width = 0) {
  if (!Settled(w)) return "the window did not answer";
  // Wine hands its finished painting to the X server by itself: a moment for the last frame.
  Sleep(300);
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("guide_" + name);
  if (!why.empty()) return why;
  RECT r;
  GetWindowRect(w, &r);
  const std::string out = Environment("HALVEX_GUIDE_OUT") + "/" + name;
  std::string command = "/usr/bin/convert " +
                        halvex_test::ShellQuote(halvex_test::unix_path(halvex_test::screenshot_folder()) +
                                                "/guide_" + name) +
                        " -crop " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                        std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage";
  if (width > 0 && r.right - r.left > width) command += " -filter Lanczos -resize " + std::to_string(width) + "x";
  command += " -colors 256 PNG8:" + halvex_test::ShellQuote(out);
  const halvex_test::NativeResult made = halvex_test::RunNative(command);
  if (made.exit_code != 0) return "convert: " + made.output;
  printf("%s: %ldx%ld of the display at %ld,%ld\n", name.c_str(), r.right - r.left, r.bottom - r.top, r.left, r.top);
  return std::string();
}

TEST(GuidePictures, FromTheDemoReceiverAtItsDefaults) {
  const std::string folder = Environment("HALVEX_GUIDE_PROGRAM"), out = Environment("HALVEX_GUIDE_OUT");
  ASSERT_FALSE(folder.empty()) << "HALVEX_GUIDE_PROGRAM names the program folder";
  ASSERT_FALSE(out.empty()) << "HALVEX_GUIDE_OUT names the pictures' folder";
  Running program(folder);
  ASSERT_TRUE(program.started) << folder << "Halvex.exe";

  // Without a card: the receiver selection.
  HWND select = WaitForWindow(program, "", "Corvalen Halvex", 60000);
  ASSERT_NE(select, nullptr) << "the receiver selection; shown: " << ShownWindows(program);
  PointerAway();
  EXPECT_EQ(Picture(select, "select_receiver.png"), "");

  // "Run in demo mode": the main window, the demo switched on as it is by default.
  ClickClient(select, kDemoX, kDemoY);
  HWND main = WaitForWindow(program, "Corvalen_Halvex", "Corvalen Halvex - DEMO", 60000);
  ASSERT_NE(main, nullptr) << "the main window on the demo receiver; shown: " << ShownWindows(program);
  std::vector<HWND> ranges;
  ASSERT_TRUE(WaitFor([&] {
    ranges = RangePanels(main);
    return ranges.size() == 2 && IsWindowEnabled(ranges[0]) && IsWindowEnabled(ranges[1]);
  }, 30000)) << "both ranges on";
  PointerAway();
  // The wideband displays show the signal after their first frames (20 a second).
  Sleep(1500);
  EXPECT_EQ(Picture(main, "main_window.png", 800), "");

  // A first station as the guide tells it: Tab selects the first AM channel, Enter switches
  // it on, 1000 and Enter tune it to 1,000 kHz; Space expands it and REC shows its recorder.
  SetForegroundWindow(main);
  ASSERT_TRUE(Settled(main));
  Tap(VK_TAB);
  Tap(VK_RETURN);
  TypeDigits("1000");
  Tap(VK_RETURN);
  std::vector<HWND> edits = EditsOf(ranges[0]);
  ASSERT_GE(edits.size(), 2u) << "the first channel's frequency and bandwidth";
  ASSERT_TRUE(WaitFor([&] { return TextOf(edits[0]) == "1000.000"; })) << "tuned: " << TextOf(edits[0]);
  HWND channel = GetParent(edits[0]);
  Tap(VK_SPACE);
  ASSERT_TRUE(WaitFor([&] {
    RECT r;
    GetClientRect(channel, &r);
    return r.bottom > 100 && Settled(channel);
  })) << "the channel expanded";
  const POINT rec = RecButtonOf(channel);
  ClickAt(channel, rec.x, rec.y);
  ASSERT_TRUE(WaitFor([&] { return RecorderPanelOf(channel) != nullptr; })) << "REC shows the recorder";
  PointerAway();
  // The channel's spectrum after its first frames.
  Sleep(1500);
  EXPECT_EQ(Picture(channel, "recorder.png"), "");

  // The channel's RTP button: its RTP settings, at their defaults; Cancel closes them.
  const POINT rtp = RtpButtonOf(channel);
  ASSERT_GE(rtp.x, 0) << "the channel's bandwidth edit";
  ClickAt(channel, rtp.x, rtp.y);
  HWND dialog = WaitForWindow(program, "", "RTP Settings", 20000);
  ASSERT_NE(dialog, nullptr) << "the RTP settings; shown: " << ShownWindows(program);
  PointerAway();
  EXPECT_EQ(Picture(dialog, "rtp_settings.png"), "");
  RECT client;
  GetClientRect(dialog, &client);
  ClickAt(dialog, client.right - 15 - 40, client.bottom - 15 - 9);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); })) << "Cancel closes the RTP settings";

  ExitByMenu(main);
  EXPECT_EQ(program.Wait(60000), 0) << "File > Exit ends the program";
}

}  // namespace
