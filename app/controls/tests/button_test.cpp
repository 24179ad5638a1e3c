// Themed buttons and check boxes: the tinted icon against the mask bitmap read from its
// file, the icon colour by state, and the check box under real mouse input.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "controls/ctb_component.h"
#include "src/tests/window_support.h"

namespace {

// The red channel of a 24-bit bottom-up BMP file, top row first.
std::vector<uint8_t> MaskFromFile(const std::string& path, int* width, int* height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> red;
  if (file.size() < 54) return red;
  auto u32 = [&](size_t at) { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 |
                                     uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24; };
  const uint32_t offset = u32(10);
  *width = int(u32(18));
  *height = int(u32(22));
  const size_t row = (size_t(*width) * 3 + 3) & ~size_t(3);
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x)
      red.push_back(file[offset + size_t(*height - 1 - y) * row + size_t(x) * 3 + 2]);
  return red;
}

// Paints a control alone into a bitmap of its size and reads pixels back.
class Canvas {
 public:
  explicit Canvas(TmyControl* c) : w_(c->GetWidth()), h_(c->GetHeight()) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, w_, h_);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    c->DoPaint(dc_);
    GdiFlush();
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  int Count(COLORREF c) const {
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += At(x, y) == c;
    return n;
  }

 private:
  int w_, h_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

TEST(BlendColor, WeighsEachChannel) {
  struct Case {
    COLORREF a, b;
    uint32_t weight;
    COLORREF want;
  } cases[] = {
      {0xFFFFFF, 0x000000, 128, 0x7F7F7F},
      {0xFFFFFF, 0x000000, 255, 0xFEFEFE},  // a little less than a
      {0x000000, 0xFFFFFF, 0, 0xFEFEFE},    // a little less than b
      {0x0000FF, 0xFF0000, 128, 0x7E007F},
      {0x102030, 0x302010, 0x50, 0x251F19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlendColor(c.a, c.b, c.weight), c.want) << std::hex << c.a << " " << c.b;
}

TEST(ThemedButton, IconIsTheMaskPremultipliedByTheStateColour) {
  ui::Host host(40, 40, 200, 100);
  CtbButton button("", &host, 10, 10, 25, 25);
  button.SetBackColor(0x204060);
  button.SetTextColor(0xC0E0F0);
  button.SetDisabledTextColor(0x808080);
  button.SetIconMask(1072);
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = MaskFromFile(HALVEX_CONTROLS_RES "/volume_3.bmp", &w, &h);
  ASSERT_EQ(w, 19);
  ASSERT_EQ(h, 19);
  ASSERT_EQ(button.icon.width, 19);
  ASSERT_EQ(button.icon.height, 19);

  struct Case {
    const char* what;
    bool enabled, checked, pressed;
    COLORREF fixed;
    COLORREF want;
  } cases[] = {
      {"idle", true, false, false, COLORREF(-1), 0xC0E0F0},
      {"checked", true, true, false, COLORREF(-1), 0x204060},
      {"pressed", true, false, true, COLORREF(-1), 0x204060},
      {"fixed colour idle", true, false, false, 0x00FF00, 0x00FF00},
      {"fixed colour checked", true, true, false, 0x00FF00, 0x00FF00},
      {"disabled", false, false, false, COLORREF(-1), 0x808080},
      {"disabled checked", false, true, false, COLORREF(-1), 0x204060},
  };
  for (const Case& c : cases) {
    button.SetEnabled(c.enabled);
    button.checked = c.checked;
    button.pressed = c.pressed;
    button.icon.colour = c.fixed;
    { Canvas paint(&button); }
    EXPECT_EQ(button.icon.applied_tint, c.want) << c.what;
    const uint32_t r = c.want & 0xFF, g = (c.want >> 8) & 0xFF, b = (c.want >> 16) & 0xFF;
    for (int i = 0; i < w * h; ++i) {
      const uint32_t a = mask[size_t(i)];
      const uint32_t want = a << 24 | (a * r / 256) << 16 | (a * g / 256) << 8 | (a * b / 256);
      ASSERT_EQ(button.icon.pixels[i], want) << c.what << " pixel " << i;
    }
    // The same state again tints nothing.
    const uint32_t tints = button.tint_count;
    { Canvas again(&button); }
    EXPECT_EQ(button.tint_count, tints) << c.what;
  }
}

TEST(ThemedButton, IconIsBlendedOntoTheFace) {
  ui::Host host(40, 40, 200, 100);
  CtbButton button("", &host, 10, 10, 25, 25);
  button.SetTextColor(0x00FFFF);
  button.SetIconMask(1072);
  Canvas canvas(&button);
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = MaskFromFile(HALVEX_CONTROLS_RES "/volume_3.bmp", &w, &h);
  // Centred: (25 - 19) / 2 = 3 on both axes; fully opaque mask pixels show the colour.
  int opaque = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[size_t(y * w + x)] == 255) {
        ++opaque;
        const COLORREF p = canvas.At(3 + x, 3 + y);
        EXPECT_NEAR(GetRValue(p), 0xFF, 1) << x << "," << y;
        EXPECT_NEAR(GetGValue(p), 0xFE, 1) << x << "," << y;
        EXPECT_EQ(GetBValue(p), 0) << x << "," << y;
      }
  EXPECT_GT(opaque, 20);
}

// A check box on a host, driven by the real mouse.
struct CheckBoxBench {
  ui::Host host{60, 60, 300, 120};
  CtbCheckBox box{&host, "Pause on squelch", 20, 30, 200};
  int changes = 0;
  void OnChange(CtbCheckBox*) { ++changes; }
  CheckBoxBench() {
    host.SetBackColor(0x301010);
    box.SetBackColor(0x301010);
    box.SetTextBackColor(0x802020);
    box.SetTextColor(0xFFCCCC);
    box.SetDisabledTextColor(0x555555);
    box.SetFrameStyle(6);
    box.SetFrameWidth(1);
    box.ChangeEvent.Bind<&CheckBoxBench::OnChange>(this);
    host.Front();
    ui::Pump(50);
  }
  POINT OnScreen(int x, int y) {
    POINT p = {x, y};
    box.ClientToScreen(&p, true);
    return p;
  }
};

TEST(ThemedCheckBox, AClickOverTheBoxTogglesOnce) {
  CheckBoxBench b;
  const POINT in = b.OnScreen(6, 9), out = b.OnScreen(6, 60);
  struct Step {
    const char* what;
    POINT press, release;
    bool moved_out_first;
    int want_checked, want_changes;
  } steps[] = {
      {"press and release on the box", in, in, false, 1, 1},
      {"again", in, in, false, 0, 2},
      {"press on it, leave, release outside", in, out, true, 0, 2},
  };
  for (const Step& s : steps) {
    ui::MouseTo(s.press.x, s.press.y);
    ui::Pump(30);
    ui::Button(true, true);
    ui::Pump(30);
    if (s.moved_out_first) {
      ui::MouseTo(s.release.x, s.release.y);
      ui::Pump(250);  // the 100 ms poll notices the pointer left
    } else {
      ui::MouseTo(s.release.x, s.release.y);
      ui::Pump(30);
    }
    ui::Button(true, false);
    ui::Pump(50);
    EXPECT_EQ(b.box.checked, s.want_checked) << s.what;
    EXPECT_EQ(b.changes, s.want_changes) << s.what;
    EXPECT_EQ(b.box.pressed, 0) << s.what;
    ui::MouseTo(out.x, out.y + 40);
    ui::Pump(250);
  }
  // A release without a press on the box, as when a pop-up closed under the press and the
  // release lands on the window beneath: the pointer hovers the box, nothing toggles.
  ui::MouseTo(in.x, in.y);
  ui::Pump(50);
  POINT host_point = in;
  ScreenToClient(b.host.Window(), &host_point);
  PostMessageA(b.host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(host_point.x, host_point.y));
  ui::Pump(50);
  EXPECT_TRUE(b.box.hovered);
  EXPECT_EQ(b.box.checked, 0);
  EXPECT_EQ(b.changes, 2);
}

TEST(ThemedCheckBox, BoxPlaceAndDisabledColours) {
  CheckBoxBench b;
  {
    // Height 19: the box is rows 3..15 of columns 0..12, the caption from 16 on.
    Canvas c(&b.box);
    EXPECT_EQ(c.At(6, 1), COLORREF(0x301010)) << "above the box: background";
    EXPECT_EQ(c.At(6, 17), COLORREF(0x301010)) << "below the box: background";
    EXPECT_EQ(c.At(6, 9), COLORREF(0x802020)) << "inside the box: field colour";
    EXPECT_EQ(c.At(14, 9), COLORREF(0x301010)) << "between box and caption";
    EXPECT_GT(c.Count(0xFFCCCC), 20) << "caption and frame in the text colour";
  }
  b.box.checked = 1;
  b.box.SetEnabled(false);
  Canvas c(&b.box);
  EXPECT_EQ(c.Count(0xFFCCCC), 0) << "nothing in the enabled text colour";
  EXPECT_GT(c.Count(0x555555), 30) << "tick and caption in the disabled colour";
  // Box of a short control: the whole height.
  CtbCheckBox flat(&b.host, "", 20, 70, 40);
  flat.SetBounds(20, 70, 40, 10);
  flat.SetBackColor(0x301010);
  flat.SetTextBackColor(0x802020);
  Canvas f(&flat);
  EXPECT_EQ(f.At(6, 5), COLORREF(0x802020));
  EXPECT_NE(f.At(6, 0), COLORREF(0x301010)) << "row 0 is the box's frame";
}

}  // namespace

namespace {

TEST(TintedImageList, IntensitiesBlendTheTextOverTheBackground) {
  ui::Host host(40, 40, 100, 60);
  Tmy_Label list("", &host, 0, 0, 50, 20);
  list.SetTextBackColor(0x102030);
  // Two images of 2 x 2: a strip 4 wide and 2 high; 0 (the first value) is background.
  const uint8_t strip[8] = {0, 255, 128, 0, 64, 0, 200, 255};
  TintedImageStrip s;
  s.control = &list;
  s.source = strip;
  s.width = 4;
  s.height = 2;
  s.text_colour = 0x3264C8;  // red 0xC8, green 0x64, blue 0x32
  RebuildTintedImageList(&s);
  ASSERT_NE(s.images, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(s.images), 2);
  const int t[3] = {0xC8, 0x64, 0x32}, b[3] = {0x30, 0x20, 0x10};
  for (int k = 0; k < 2; ++k) {
    // Each image drawn alone onto a picture of its own.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP canvas = CreateCompatibleBitmap(screen, 2, 2);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, canvas);
    ASSERT_TRUE(ImageList_Draw(s.images, k, dc, 0, 0, ILD_NORMAL));
    IMAGEINFO info = {};
    info.rcImage = {0, 0, 2, 2};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        // The strip fills a bottom-up picture: its first row is the picture's last.
        const int v = strip[(1 - y) * 4 + k * 2 + x];
        int want[3];
        for (int c = 0; c < 3; ++c) want[c] = v == 0 ? b[c] : (t[c] * v + b[c] * (255 - v)) / 255;
        const COLORREF p = GetPixel(dc, info.rcImage.left + x, info.rcImage.top + y);
        EXPECT_EQ(p, RGB(want[0], want[1], want[2])) << "image " << k << " at " << x << "," << y;
      }
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
  }
  // Without a strip the list has no images.
  s.source = nullptr;
  RebuildTintedImageList(&s);
  EXPECT_EQ(s.images, nullptr);
}

}  // namespace
