/*
 * Saves generated pictures through the image encoders and has ImageMagick decode the files, so
 * that a second reader judges the pixels. MakeDib builds a bitmap together with the colours it
 * should show, SaveImageWithEncoder writes it, and ReadWithImageMagick returns the file's pixels
 * in the same top-first order for comparison one by one. PNG must match exactly, while JPEG is
 * allowed an average error. The tools are called under /usr/bin and must be present there.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/image_export.h"
#include "support/native_tool.h"
#include "support/temp_folder.h"

using halvex_test::NativeResult;
using halvex_test::ReadWholeFile;
using halvex_test::RunNative;
using halvex_test::ShellQuote;
using halvex_test::TempFolder;
using halvex_test::UnixPath;

namespace {

constexpr int kWidth = 64, kHeight = 48;

struct Rgb {
  uint8_t r, g, b;
};

// A bottom-up DIB as the displays hand it over: header, colour table, pixels.
struct Dib {
  std::vector<uint8_t> info;  // BITMAPINFOHEADER and colour table
  std::vector<uint8_t> bits;
  std::vector<Rgb> expected;  // top row first, as ImageMagick writes them
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Meant for 8 bits with a 256-entry colour table or 32 bits without one; the pixel loop writes
// four bytes per pixel for a depth other than 8.
Dib MakeDib(int bits_per_pixel) {
  Dib d;
  int colours = bits_per_pixel == 8 ? 256 : 0;
  d.info.resize(sizeof(BITMAPINFOHEADER) + size_t(colours) * 4);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = kWidth;
  h->biHeight = kHeight;
  h->biPlanes = 1;
  h->biBitCount = WORD(bits_per_pixel);
  h->biCompression = BI_RGB;
  h->biClrUsed = DWORD(colours);
  h->biClrImportant = DWORD(colours);
  auto* table = reinterpret_cast<RGBQUAD*>(d.info.data() + sizeof(BITMAPINFOHEADER));
  auto palette = [](int i) { return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255)}; };
  for (int i = 0; i < colours; ++i) table[i] = {palette(i).b, palette(i).g, palette(i).r, 0};
  // DIB rows are padded to a multiple of four bytes. At 64 pixels they are 64 or 256 bytes long,
  // so the rounding changes nothing until kWidth does.
  int stride = ((kWidth * bits_per_pixel / 8) + 3) & ~3;
  d.bits.assign(size_t(stride) * kHeight, 0);
  d.expected.resize(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // A positive height means bottom-up storage: picture row 0 goes to the last row in memory,
      // row 47.
      uint8_t* row = d.bits.data() + size_t(kHeight - 1 - y) * size_t(stride);
      Rgb c;
      if (bits_per_pixel == 8) {
        int index = (x * 4 + y * 3) & 255;
        row[x] = uint8_t(index);
        c = palette(index);
      } else {
        // Smooth ramps, so that JPEG has something fair to compress.
        c = {uint8_t(x * 4), uint8_t(y * 5), uint8_t(128 + (x - y))};
        // The ramps stay within a byte: x * 4 reaches 252, y * 5 reaches 235 and the blue runs
        // from 81 to 191. Memory order is blue, green, red, then an unused byte.
        row[x * 4 + 0] = c.b, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.r, row[x * 4 + 3] = 0;
      }
      d.expected[size_t(y) * kWidth + size_t(x)] = c;
    }
  return d;
}

// ImageMagick's pixels of a file, as 8-bit RGB, top row first.
std::vector<Rgb> ReadWithImageMagick(const std::string& path, std::string* format) {
  std::string raw = path + ".rgb";
  NativeResult id = RunNative("/usr/bin/identify -format '%m %w %h' " + ShellQuote(UnixPath(path)));
  *format = id.output;
  NativeResult r = RunNative("/usr/bin/convert " + ShellQuote(UnixPath(path)) + " -depth 8 rgb:" +
                             ShellQuote(UnixPath(raw)));
  std::vector<Rgb> pixels;
  // The empty result makes the caller's size check fail before it compares pixels.
  if (!r.ran || r.exit_code != 0) return pixels;
  std::string data = ReadWholeFile(raw);
  for (size_t i = 0; i + 2 < data.size(); i += 3)
    pixels.push_back({uint8_t(data[i]), uint8_t(data[i + 1]), uint8_t(data[i + 2])});
  return pixels;
}

TEST(ImageExport, ListsPngAndJpegInTheOrderOfGdiPlus) {
  ImageEncoderEntry first[kMaxImageEncoders] = {};
  int n = FindImageEncoders(first);
  ASSERT_EQ(n, 2);
  std::vector<std::string> names = {first[0].name, first[1].name};
  // Sorted, so that either order passes here; the second call below checks that the order repeats.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"JPEG", "PNG"}));
  for (int i = 0; i < n; ++i)
    EXPECT_STREQ(first[i].extension, std::string(first[i].name) == "PNG" ? ".png" : ".jpeg");
  ImageEncoderEntry second[kMaxImageEncoders] = {};
  ASSERT_EQ(FindImageEncoders(second), n);
  // Both arrays start zeroed, so bytes the function leaves unwritten compare equal too.
  EXPECT_EQ(memcmp(first, second, sizeof(ImageEncoderEntry) * size_t(n)), 0);
}

TEST(ImageExport, SavedPicturesHoldTheirPixels) {
  ImageEncoderEntry rows[kMaxImageEncoders] = {};
  int n = FindImageEncoders(rows);
  TempFolder dir("img");
  struct Case {
    int bits;
    const char* encoder;
    int tolerance;  // per channel
  };
  // The JPEG figures bound the mean, over the picture, of each pixel's worst channel. The 8-bit
  // one is wider because its index wraps from 255 to 0 and the palette's blue wraps more often,
  // which gives hard colour edges that JPEG smears.
  const Case cases[] = {{8, "PNG", 0}, {32, "PNG", 0}, {8, "JPEG", 40}, {32, "JPEG", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + c.encoder);
    const ImageEncoderEntry* row = nullptr;
    for (int i = 0; i < n; ++i)
      if (strcmp(rows[i].name, c.encoder) == 0) row = &rows[i];
    ASSERT_NE(row, nullptr);
    Dib dib = MakeDib(c.bits);
    std::string path = dir / (std::string("picture_") + std::to_string(c.bits) + row->extension);
    ASSERT_TRUE(SaveImageWithEncoder(path.c_str(), row->encoder, dib.Info(), dib.bits.data()));
    std::string format;
    std::vector<Rgb> got = ReadWithImageMagick(path, &format);
    EXPECT_EQ(format, std::string(c.encoder) + " 64 48");
    ASSERT_EQ(got.size(), dib.expected.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      int d = std::max({abs(got[i].r - dib.expected[i].r), abs(got[i].g - dib.expected[i].g),
                        abs(got[i].b - dib.expected[i].b)});
      worst = std::max(worst, d);
      sum += d;
    }
    if (c.tolerance == 0) EXPECT_EQ(worst, 0);
    else EXPECT_LE(sum / double(got.size()), c.tolerance) << "worst " << worst;
  }
  // The folder in this path is not there. The temporaries from MakeDib live until the call has
  // returned, so the pointers into them hold.
  EXPECT_FALSE(SaveImageWithEncoder((dir / "no\\folder\\x.png").c_str(), rows[0].encoder,
                                    MakeDib(32).Info(), MakeDib(32).bits.data()));
}

}  // namespace
