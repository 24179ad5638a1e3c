// The volume control: level, mute and icon by table, and its slider pop-up under real
// input, with the steps of each scenario run by timers inside the pop-up's own loop.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/ctb_volume_control.h"
#include "controls/tests/controls_support.h"
#include "src/tests/window_support.h"

namespace {

// Alpha of a 24-bit BMP mask file (its red channel), top row first.
std::vector<uint8_t> MaskAlpha(const char* file) {
  std::ifstream in(std::string(HALVEX_CONTROLS_RES "/") + file, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> a;
  // A missing or truncated file gives an empty vector, which ShowsMask rejects for any icon that
  // has pixels.
  if (b.size() < 54) return a;
  // Only the low byte of the width and of the height is read, and the height is taken as positive,
  // so a mask must be under 256 pixels each way and stored bottom row first.
  const uint32_t offset = b[10] | b[11] << 8, w = b[18], h = b[22];
  // BMP rows are padded to a multiple of four bytes: 19 pixels take 57 bytes and occupy 60.
  const uint32_t row = (w * 3 + 3) & ~3u;
  // The file's last row is the top of the picture, hence h - 1 - y; pixels are stored blue, green,
  // red, so + 2 picks red.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) a.push_back(b[offset + (h - 1 - y) * row + x * 3 + 2]);
  return a;
}

// Compares just the top byte of each icon pixel with the mask. The colour bytes are ignored, so
// the result does not depend on the text colour the icon was drawn in.
bool ShowsMask(const CtbButton::Icon& icon, const char* file) {
  const std::vector<uint8_t> a = MaskAlpha(file);
  if (!icon.pixels || a.size() != size_t(icon.width * icon.height)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((icon.pixels[i] >> 24) != a[i]) return false;
  return true;
}

struct Counter {
  int changes = 0;
  void OnChange(CtbVolumeControl*) { ++changes; }
};

TEST(VolumeControl, LevelMuteAndIconByTable) {
  ui::Host host(40, 40, 120, 60);
  CtbVolumeControl v(&host);
  Counter counter;
  v.ChangeEvent.Bind<&Counter::OnChange>(&counter);
  EXPECT_EQ(v.level, 15u);
  EXPECT_EQ(v.maximum, 32u);
  EXPECT_EQ(v.icon_index, 2);
  EXPECT_TRUE(ShowsMask(v.icon, "volume_2.bmp"));
  // Indexed by icon_index; entry 0 serves both for muted and for level 0.
  const char* files[4] = {"volume_muted.bmp", "volume_1.bmp", "volume_2.bmp", "volume_3.bmp"};
  struct Step {
    const char* what;
    std::function<void()> act;
    uint32_t level;
    bool muted;
    int icon;
    // Running total since the control was made, not the number for this step. The steps share one
    // control, so each row starts from the state the row before left, and reordering them changes
    // the expected values. Setting 32 again after the clamped 40 keeps the total at 5, as nothing
    // changed.
    int changes;
  } steps[] = {
      {"level 10", [&] { v.SetVolume(10); }, 10, false, 1, 1},
      {"level 11", [&] { v.SetVolume(11); }, 11, false, 2, 2},
      {"level 21", [&] { v.SetVolume(21); }, 21, false, 2, 3},
      {"level 22", [&] { v.SetVolume(22); }, 22, false, 3, 4},
      {"40 is clamped", [&] { v.SetVolume(40); }, 32, false, 3, 5},
      {"the same level again", [&] { v.SetVolume(32); }, 32, false, 3, 5},
      {"mute keeps the level", [&] { v.SetMute(true); }, 32, true, 0, 6},
      {"a level unmutes", [&] { v.SetVolume(7); }, 7, false, 1, 7},
      {"level 0", [&] { v.SetVolume(0); }, 0, false, 0, 8},
      {"mute at level 0", [&] { v.SetMute(true); }, 0, true, 0, 9},
      {"unmute raises it to 1", [&] { v.SetMute(false); }, 1, false, 1, 10},
      {"a click mutes", [&] { v.OnClick(); }, 1, true, 0, 11},
      {"and unmutes", [&] { v.OnClick(); }, 1, false, 1, 12},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(v.level, s.level) << s.what;
    EXPECT_EQ(v.muted != 0, s.muted) << s.what;
    EXPECT_EQ(v.icon_index, s.icon) << s.what;
    EXPECT_EQ(counter.changes, s.changes) << s.what;
    EXPECT_TRUE(ShowsMask(v.icon, files[s.icon])) << s.what;
  }
}



// Returns 0 when the window has no layered attributes to read, so a pop-up that is not layered
// fails the check for 255 on opening.
BYTE AlphaOf(HWND w) {
  BYTE a = 0;
  DWORD flags = 0;
  COLORREF key;
  GetLayeredWindowAttributes(w, &key, &a, &flags);
  return a;
}

// A host window with one volume control whose slider opens upwards or downwards depending on the
// room above it; y and control_y together set that room. Bench has no destructor that deletes v.
struct Bench {
  ui::Host host;
  CtbVolumeControl* v;
  explicit Bench(int y, int control_y = 150) : host(300, y, 200, 200) {
    // The pointer away first: resting where a button appears opens its slider.
    ui::MouseTo(0, 1000);
    ui::Pump(30);
    v = new CtbVolumeControl(&host);
    v->SetBounds(50, control_y, 19, 19);
    // COLORREF keeps blue in the high byte: 0x402020 is RGB(0x20, 0x20, 0x40), the form the pixel
    // checks use.
    v->SetBackColor(0x402020);
    v->SetTextColor(0xF0E0E0);
    v->SetDisabledTextColor(0x806060);
    host.Front();
    ui::Pump(50);
  }
  RECT Button() { return ScreenRectOf(v); }
  void Hover() {
    const RECT b = Button();
    ui::MouseTo((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  }
};

// Each step checks what the previous step's input did and then sends the next input. A step
// returns false to be tried again and true to let the script move on.
TEST(VolumePopup, KeysClicksAndLeavingByRealInput) {
  Bench b(400);
  ctl_test::Script s;
  RECT popup_rect = {};
  BYTE opened_alpha = 0, faded_alpha = 255;
  std::vector<uint32_t> levels;
  bool muted_by_click = false, open_after_click = false;
  DWORD left_at = 0, closed_after = 0;
  std::string shot_skip;
  COLORREF above = 0, below = 0, field = 0;
  int tries = 0;
  s.Add([&] {
    if (!b.v->popup) return false;
    GetWindowRect(b.v->popup->window, &popup_rect);
    opened_alpha = AlphaOf(b.v->popup->window);
    // Paints now, so that the screen pixels read next do not depend on a paint message still
    // waiting.
    UpdateWindow(b.v->popup->window);
    ctl_test::ScreenArea area(popup_rect);
    // x 9 lies on the track, with y 30 above the mark and y 80 below it; x 2 is beside the track
    // and shows the face.
    above = area.Pixel(9, 30);
    below = area.Pixel(9, 80);
    field = area.Pixel(2, 50);
    // The display may show the pop-up a moment after it painted (a loaded machine).
    const bool shown = field == RGB(0x20, 0x20, 0x40);
    // After 50 failed looks the step goes on anyway, so a wrong colour is reported by the
    // expectations below and not as a timeout.
    if (!shown && ++tries <= 50) return false;
    if (!area.Save("volume_popup.png")) shot_skip = "GDI+ wrote no PNG";
    ctl_test::PressKey(VK_END);
    return true;
  });
  s.Add([&] { levels.push_back(b.v->level); ctl_test::PressKey(VK_HOME); return true; });
  s.Add([&] {
    levels.push_back(b.v->level);
    // Starting close to the top shows that Page Up stops at the maximum of 32.
    b.v->SetVolume(28);
    ctl_test::PressKey(VK_PRIOR);
    return true;
  });
  s.Add([&] {
    levels.push_back(b.v->level);
    ctl_test::PressKey(VK_DOWN);
    return true;
  });
  s.Add([&] {
    levels.push_back(b.v->level);
    // A real press on the speaker while the slider is open.
    const RECT r = b.Button();
    ui::MouseTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    muted_by_click = b.v->muted != 0;
    open_after_click = b.v->popup != nullptr;
    ui::MouseTo(10, 1000);  // away from both
    left_at = GetTickCount();
    return true;
  });
  // Polled until the pop-up is gone, keeping the lowest alpha seen on the way.
  s.Add([&] {
    if (!b.v->popup) return true;
    faded_alpha = std::min(faded_alpha, AlphaOf(b.v->popup->window));
    return false;
  });
  // The script has to be running before the pointer opens the slider, because the pop-up then runs
  // its own message loop and the steps act from inside it.
  s.Start(60);
  b.Hover();
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Steps() == 7; }, 8000));
  closed_after = GetTickCount() - left_at;

  const RECT button = b.Button();
  // Vertical: 100 pixels above the button, as wide as it.
  EXPECT_EQ(popup_rect.left, button.left);
  EXPECT_EQ(popup_rect.top, button.top - 100);
  EXPECT_EQ(popup_rect.right, button.right);
  EXPECT_EQ(popup_rect.bottom, button.top);
  EXPECT_EQ(opened_alpha, 255);
  EXPECT_TRUE(shot_skip.empty()) << shot_skip;
  {
    // Level 15 of 32 on the track 10..90: the mark at 90 - 15 * 80 / 32 = 53; above it the
    // text colour, below it the disabled text colour, around it the button's face.
    EXPECT_EQ(above, RGB(0xE0, 0xE0, 0xF0));
    EXPECT_EQ(below, RGB(0x60, 0x60, 0x80));
    EXPECT_EQ(field, RGB(0x20, 0x20, 0x40));
  }
  // In order: End gives 32, Home 0, Page Up from 28 gives 32, Down 31.
  EXPECT_EQ(levels, (std::vector<uint32_t>{32, 0, 32, 31}));
  EXPECT_TRUE(muted_by_click);
  EXPECT_TRUE(open_after_click);
  EXPECT_LT(faded_alpha, 255) << "it fades once the pointer left";
  // Only a lower bound is checked, since a loaded machine can stretch the time.
  EXPECT_GE(closed_after, 150u);
  EXPECT_EQ(b.v->popup, nullptr);
}

TEST(VolumePopup, ClickOnTheSliderSetsTheLevelAndKeepsItOpen) {
  Bench b(400);
  ctl_test::Script s;
  uint32_t level = 0;
  bool still_open = false;
  s.Add([&] {
    if (!b.v->popup) return false;
    // Track x 8..11, y 10..90: a quarter down from the top is three quarters of the range.
    RECT r;
    GetWindowRect(b.v->popup->window, &r);
    ui::MouseTo(r.left + 9, r.top + 30);
    ui::Button(true, true);
    ui::Button(true, false);
    return true;
  });
  s.Add([&] {
    level = b.v->level;
    still_open = b.v->popup != nullptr;
    // Closes the slider, which the wait below needs besides the two finished steps.
    ctl_test::PressKey(VK_ESCAPE);
    return true;
  });
  s.Start(80);
  b.Hover();
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Steps() == 2 && !b.v->popup; }, 8000));
  // The click at y 30 gives 60 * 32 / 80 = 24.
  EXPECT_EQ(level, (90u - 30u) * 32u / 80u);
  EXPECT_TRUE(still_open);
}

TEST(VolumePopup, NearTheScreenTopItOpensBelow) {
  // The button starts 30 pixels below the top of its host, which is itself at the screen's top,
  // too little for the 100 pixel pop-up above it.
  Bench b(0, 30);
  ctl_test::Script s;
  RECT popup_rect = {};
  s.Add([&] {
    if (!b.v->popup) return false;
    GetWindowRect(b.v->popup->window, &popup_rect);
    ctl_test::PressKey(VK_RETURN);
    return true;
  });
  s.Start(60);
  b.Hover();
  ASSERT_TRUE(ui::PumpUntil([&] { return s.Steps() == 1 && !b.v->popup; }, 8000));
  // Closed by its key while the pointer rests on the button: it stays closed.
  ui::Pump(200);
  EXPECT_EQ(b.v->popup, nullptr);
  const RECT button = b.Button();
  EXPECT_EQ(popup_rect.top, button.bottom);
  EXPECT_EQ(popup_rect.bottom, button.bottom + 100);
}

TEST(VolumePopup, AQuitRequestAndTheOwnersEndCloseIt) {
  {
    Bench b(400);
    ctl_test::Script s;
    s.Add([&] {
      if (!b.v->popup) return false;
      // The pop-up's loop may be the one that takes this quit message; it must then pass it on
      // with its code, or the program's outer loop would never end.
      PostQuitMessage(7);
      return true;
    });
    s.Start(60);
    b.Hover();
    ui::PumpUntil([&] { return s.Steps() == 1 && !b.v->popup; }, 8000);
    EXPECT_EQ(b.v->popup, nullptr);
    // The request reached the loop outside the pop-up.
    MSG m;
    bool quit = false;
    // Emptying the queue also removes the quit message, so it cannot end the loops of later tests.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message == WM_QUIT) quit = m.wParam == 7;
    EXPECT_TRUE(quit);
  }
  {
    Bench b(400);
    ctl_test::Script s;
    // The wait below tests this flag and not b.v->popup, because b.v dangles once the step has
    // run.
    bool deleted = false;
    s.Add([&] {
      if (!b.v->popup) return false;
      // The delete happens inside the pop-up's own loop, which must then unwind without touching
      // the control again.
      delete b.v;  // its panel drops it while the slider is open
      deleted = true;
      return true;
    });
    s.Start(60);
    b.Hover();
    ASSERT_TRUE(ui::PumpUntil([&] { return deleted; }, 8000));
    ui::Pump(100);
    // The host no longer lists the control, so its own teardown will not reach the deleted object.
    EXPECT_EQ(b.host.first_child, nullptr);
  }
}

}  // namespace
