// The print job against a real printer of Wine's PostScript driver: page metrics, a
// spectrum printout printed to a file and rendered by ghostscript, previews, abort and the
// failures the progress window must hear about.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <string>
#include <vector>

#include "print_support.h"
#include "displays/spectrum_printout.h"
#include "services/printer.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"

using halvex_test::ReadWholeFile;
using halvex_test::TempFolder;

namespace {

// Both callbacks of a job, as the setup and progress windows implement them, turned into
// events the test waits for.
class Waiter : public TPrinterCallback, public TPrinterSetupCallback {
 public:
  Waiter() {
    // Auto-reset events, unsignalled at first: a successful wait consumes the signal, so a test
    // that opens the printer twice waits for a new change each time. A signal that comes before
    // the wait is kept until then.
    for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~Waiter() {
    for (HANDLE e : events) CloseHandle(e);
  }
  void OnPrinterChanged() override { SetEvent(events[0]); }
  void OnPreviewReady() override { SetEvent(events[1]); }
  // The code is stored before the event is set, so a test woken by Finished() reads the code of
  // the job that has just ended.
  void OnPrintFinished(int32_t code) override {
    result = code;
    SetEvent(events[2]);
  }
  bool GetFileName(TmyString* path) override {
    ++file_requests;
    // An empty output plays the user who cancels the file dialog. Tests that print to a file
    // therefore set output before StartPrint.
    if (output.empty()) return false;
    *path = TmyString(output.c_str());
    return true;
  }
  bool Changed(DWORD ms = 20000) { return WaitForSingleObject(events[0], ms) == WAIT_OBJECT_0; }
  bool Preview(DWORD ms = 20000) { return WaitForSingleObject(events[1], ms) == WAIT_OBJECT_0; }
  bool Finished(DWORD ms = 60000) { return WaitForSingleObject(events[2], ms) == WAIT_OBJECT_0; }

  HANDLE events[3];
  // Starts at a value other than 0, because 0 is what the tests expect from a job that ended
  // without error.
  std::atomic<int32_t> result{-12345};
  std::atomic<int> file_requests{0};
  std::string output;
};

// A spectrum display of 1.6 MHz around 940 kHz from -120 to -20 dBm with one trace.
struct Display {
  std::vector<float> values;
  SpectrumPrintSource source;
  explicit Display(int bins = 4096) : values(size_t(bins)) {
    // A bell curve over a floor of -100 dBm. In the middle bin exp(0) = 1 gives -40 dBm, the level
    // of the marker below; bins / 40 away (102.4 bins of 4096) exp(-1) gives about -78 dBm.
    for (int i = 0; i < bins; ++i)
      values[size_t(i)] = -100.0f + 60.0f * float(exp(-pow((i - bins / 2) / (bins / 40.0), 2)));
    source.centre_frequency = 940000;
    source.span = 1600000;
    source.plot_width = 1000;
    source.hz_per_pixel = 1600000.0 / 1000;
    source.level_bottom = -120;
    source.level_top = -20;
    source.spectrum_width = 1600000;
    source.traces.push_back({values, true, true, 2});
    SpectrumPrintMarker m;
    strcpy(m.name, "Carrier");
    m.frequency = 940000;
    m.level = -40;
    m.level_valid = true;
    source.markers.push_back(m);
  }
};

void SavePageAsPng(const std::string& ps, const std::string& name) {
  halvex_test::RunNative("/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r75 -sOutputFile=" +
                         halvex_test::ShellQuote(halvex_test::UnixPath(halvex_test::screenshot_folder() + "\\" + name)) + " " +
                         halvex_test::ShellQuote(halvex_test::UnixPath(ps)));
}

class PrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    print_test::RemovePrinters();
    ASSERT_TRUE(print_test::InstallPrinter()) << GetLastError();
    devmode = print_test::DefaultDevMode(DMORIENT_PORTRAIT, DMCOLOR_COLOR);
    ASSERT_FALSE(devmode.empty());
    job.SetSetupCallback(&waiter);
    job.SetProgressCallback(&waiter);
  }
  void TearDown() override { print_test::RemovePrinters(); }
  // The pointer leads into devmode's buffer and is good only until devmode is assigned again; a
  // test that changes the settings does so before it calls Open().
  const DEVMODEA* Dev() const { return reinterpret_cast<const DEVMODEA*>(devmode.data()); }
  // The outcome of SelectPrinter arrives through OnPrinterChanged, so dc_ready is read only after
  // that event. The event alone does not mean success: it also comes for a printer that cannot be
  // opened.
  void Open() {
    job.SelectPrinter(print_test::kPrinterName, Dev());
    ASSERT_TRUE(waiter.Changed());
    ASSERT_TRUE(job.dc_ready.load());
  }

  std::vector<BYTE> devmode;
  // Declared before job and so destroyed after it: the callback pointers that SetUp gives to the
  // job stay valid through the job's destructor.
  Waiter waiter;
  TPrinter job;
  TempFolder dir{"print"};
};

TEST_F(PrintingTest, PageMetricsLeaveACentimetreFromEveryPaperEdge) {
  Open();
  // A device context of the test's own, with the same settings, supplies the expected numbers
  // independently of what the job computed.
  HDC dc = CreateDCA("", print_test::kPrinterName, nullptr, Dev());
  ASSERT_NE(dc, nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  const int off_x = GetDeviceCaps(dc, PHYSICALOFFSETX), off_y = GetDeviceCaps(dc, PHYSICALOFFSETY);
  const int paper_w = GetDeviceCaps(dc, PHYSICALWIDTH), paper_h = GetDeviceCaps(dc, PHYSICALHEIGHT);
  DeleteDC(dc);
  EXPECT_EQ(dpi, 300) << "Wine's PostScript driver at the PPD's resolution";
  // One centimetre at 300 dpi is 118 dots; the quarter-inch printable area begins 75 in.
  const int cm = int(lround(dpi / 2.54));
  // The job's margins are in inches from the corner of the printable area, not of the paper, hence
  // the subtracted offset: 118 - 75 = 43 dots, or about 0.143 inch.
  EXPECT_EQ(lround(job.left_margin * dpi), cm - off_x);
  EXPECT_EQ(lround(job.top_margin * dpi), cm - off_y);
  // The far limits count from the same corner, so both the centimetre and the offset come off the
  // paper size: for A4, about 2480 dots wide, 2480 - 118 - 75 = 2287.
  EXPECT_EQ(lround(job.right_limit * dpi), paper_w - cm - off_x);
  EXPECT_EQ(lround(job.bottom_limit * dpi), paper_h - cm - off_y);
  EXPECT_NEAR(job.paper_aspect, 210.0 / 297.0, 0.002);
  EXPECT_NEAR(job.paper_width, 210 / 25.4, 0.01);
}

// The first and last dark pixel of a row between two columns, when most of the pixels
// between them are dark (a rule, not a line of text); -1, -1 otherwise.
std::pair<int, int> DarkSpan(const print_test::Page& page, int y, int from, int to) {
  int first = -1, last = -1, dark = 0;
  for (int x = from; x <= to; ++x)
    if (page.Dark(x, y)) {
      if (first < 0) first = x;
      last = x;
      ++dark;
    }
  // Gaps of up to 5 percent are allowed: a span of 1000 pixels passes with 950 dark ones and fails
  // with 949. A single dark pixel passes too, since 1 * 95 / 100 is 0, so callers also check how
  // far the span reaches.
  if (first < 0 || dark < (last - first + 1) * 95 / 100) return {-1, -1};
  return {first, last};
}

TEST_F(PrintingTest, SpectrumPrintoutLandsWhereTheMarginsPutIt) {
  Open();
  Display display;
  std::unique_ptr<CtbSpectrumPrintContent> content(CreateSpectrumPrintContent(display.source));
  content->title = TmyString("DDC2 SPECTRUM");
  content->serial_number = TmyString("DEMO");
  content->frequency_valid = 1;
  content->frequency = 940000;
  job.SetLabel(TmyString("Printed by the test"));
  waiter.output = dir / "page.prn";
  job.SetPrintToFile(true);
  // The job gets a plain pointer while the unique_ptr keeps ownership, so the content has to live
  // at least until Finished() has returned true.
  job.StartPrint(content.get());
  ASSERT_TRUE(waiter.Finished());
  EXPECT_EQ(waiter.result.load(), 0);
  std::string ps = ReadWholeFile(waiter.output);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  ASSERT_EQ(ps.rfind("%!PS", 0), 0u) << "PostScript in the file";
  EXPECT_NE(ps.find("%%Title: Corvalen Halvex DDC2 SPECTRUM"), std::string::npos);
  SavePageAsPng(waiter.output, "printout_spectrum_page.png");
  std::string log;
  // Rendered at the printer's own 300 dpi, so one pixel is one printer dot and the centimetre of
  // 118 dots can be used on the picture unchanged.
  print_test::Page page = print_test::RenderPostScript(waiter.output, 300, &log);
  ASSERT_GT(page.width, 2400) << log;
  // Paper coordinates of the usable area: one centimetre in from every edge.
  const int cm = 118;
  const int left = cm, right = page.width - 1 - cm, top = cm, bottom = page.height - 1 - cm;
  // The header rule: the first row under the top margin that is dark from edge to edge.
  int header_rule = -1;
  for (int y = top; y < top + 100 && header_rule < 0; ++y) {
    // The search reaches 20 pixels beyond both margins, so a rule that overshoots them is measured
    // at its real length and fails the comparisons below instead of being cut off at the margin.
    auto [a, b] = DarkSpan(page, y, left - 20, right + 20);
    if (a >= 0 && b - a > (right - left) * 9 / 10) {
      header_rule = y;
      EXPECT_NEAR(a, left, 2);
      EXPECT_NEAR(b, right + 1, 2);
    }
  }
  ASSERT_GT(header_rule, top + 20) << "a line of text stands above the rule";
  int footer_rule = -1;
  // Searched upwards from the bottom margin, so that the footer's rule is met before anything that
  // stands higher on the page.
  for (int y = bottom; y > bottom - 100 && footer_rule < 0; --y) {
    auto [a, b] = DarkSpan(page, y, left - 20, right + 20);
    if (a >= 0 && b - a > (right - left) * 9 / 10) {
      footer_rule = y;
      EXPECT_NEAR(a, left, 2);
      EXPECT_NEAR(b, right + 1, 2);
    }
  }
  ASSERT_LT(footer_rule, bottom - 20) << "the footer text stands below its rule";
  // The level axis: the longest dark column in the left third; the plot is half as high
  // as the usable area is wide (it is narrower than high).
  int axis_x = -1, axis_top = 0, axis_length = 0;
  for (int x = left; x < left + (right - left) / 3; ++x) {
    // run counts the dark pixels in a row down one column; it starts again at 0 for the next
    // column and after a light pixel. Staying 5 pixels away from both rules keeps them from
    // lengthening a column.
    for (int y = header_rule + 5, run = 0; y < footer_rule - 5; ++y) {
      run = page.Dark(x, y) ? run + 1 : 0;
      // A run of 3 that ends at y = 402 began at 402 - 3 + 1 = 400. The strict comparison keeps
      // the leftmost column when a thick axis gives several of equal length.
      if (run > axis_length) axis_length = run, axis_x = x, axis_top = y - run + 1;
    }
  }
  const int plot_height = (right - left) / 2;
  EXPECT_NEAR(axis_length, plot_height, 6) << "at x " << axis_x;
  // The frequency axis runs from the level axis to the right margin along its bottom.
  int axis_bottom = axis_top + axis_length - 1;
  bool found = false;
  // A few rows either side are tried because the end of the longest column need not be the exact
  // row of the horizontal line.
  for (int y = axis_bottom - 3; y <= axis_bottom + 3 && !found; ++y) {
    auto [a, b] = DarkSpan(page, y, axis_x, right + 20);
    if (a >= 0 && a <= axis_x + 3 && b >= right - 3) {
      found = true;
      EXPECT_NEAR(b, right, 3);
    }
  }
  EXPECT_TRUE(found) << "frequency axis at y " << axis_bottom;
}

TEST_F(PrintingTest, AbortPrintsNothingAndReportsNoError) {
  Open();
  // The user presses Abort while the page is being drawn.
  class AbortingContent : public TPrintContent {
   public:
    int GetPointCount() override { return 10; }
    void Render(TPrinter* job, HDC dc, int, int, int l, int t, int r, int) override {
      MoveToEx(dc, l, t, nullptr);
      LineTo(dc, r, t + 500);
      // Stop is called from inside Render, after something has been drawn, so the abort meets a
      // page already begun.
      job->Stop();
    }
  } content;
  waiter.output = dir / "aborted.prn";
  job.SetPrintToFile(true);
  job.StartPrint(&content);
  ASSERT_TRUE(waiter.Finished());
  // An aborted job reports 0 just as a finished one does. What tells them apart is the missing
  // showpage, the PostScript operator that puts out a page.
  EXPECT_EQ(waiter.result.load(), 0);
  std::string ps = ReadWholeFile(waiter.output);
  EXPECT_EQ(ps.find("showpage"), std::string::npos) << "no page was printed";
}

TEST_F(PrintingTest, CancelledFileDialogEndsTheJobWithoutPrinting) {
  Open();
  Display display;
  std::unique_ptr<TPrintContent> content(CreateSpectrumPrintContent(display.source));
  job.SetPrintToFile(true);
  waiter.output.clear();
  job.StartPrint(content.get());
  // A wait of 0 ms only looks at the event: it succeeds only if OnPrintFinished was called before
  // StartPrint returned.
  ASSERT_TRUE(waiter.Finished(0)) << "answered at once, on the calling thread";
  EXPECT_EQ(waiter.result.load(), 0);
  EXPECT_EQ(waiter.file_requests.load(), 1);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(PrintingTest, PrinterThatCannotOpenReportsAFailureCode) {
  std::vector<BYTE> copy = devmode;
  job.SelectPrinter("No Such Printer", reinterpret_cast<DEVMODEA*>(copy.data()));
  ASSERT_TRUE(waiter.Changed());
  EXPECT_FALSE(job.dc_ready.load());
  Display display;
  std::unique_ptr<TPrintContent> content(CreateSpectrumPrintContent(display.source));
  job.SetPrintToFile(false);
  job.StartPrint(content.get());
  ASSERT_TRUE(waiter.Finished());
  // The untouched start value is not 0 either; the check means something because Finished() above
  // has shown that a code was stored.
  EXPECT_NE(waiter.result.load(), 0) << "a failure is never reported as success";
}

TEST_F(PrintingTest, PreviewAndPrintKeepTheirOwnContent) {
  Open();
  Display display;
  std::unique_ptr<CtbSpectrumPrintContent> shown(CreateSpectrumPrintContent(display.source));
  std::unique_ptr<CtbSpectrumPrintContent> printed(CreateSpectrumPrintContent(display.source));
  shown->title = TmyString("PREVIEWED");
  printed->title = TmyString("PRINTED");
  waiter.output = dir / "second.prn";
  job.SetPrintToFile(true);
  // The preview request is still queued when the print starts.
  job.RequestPreview(shown.get());
  job.StartPrint(printed.get());
  ASSERT_TRUE(waiter.Finished());
  EXPECT_EQ(waiter.result.load(), 0);
  EXPECT_TRUE(waiter.Preview());
  std::string ps = ReadWholeFile(waiter.output);
  EXPECT_NE(ps.find("%%Title: Corvalen Halvex PRINTED"), std::string::npos);
  // The bitmap belongs to the caller once taken, so the test deletes it.
  HBITMAP preview = job.TakePreview();
  ASSERT_NE(preview, nullptr);
  BITMAP b = {};
  GetObjectA(preview, sizeof(b), &b);
  HDC screen = GetDC(nullptr);
  int sx = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // The preview is the whole paper at screen resolution, rounded to the nearest pixel: A4 at 96
  // dpi is 8.27 * 96 + 0.5, cut to 794.
  EXPECT_EQ(b.bmWidth, int(job.paper_width * sx + 0.5));
  DeleteObject(preview);
}

TEST_F(PrintingTest, MonochromePrintersGetAGreyPreview) {
  for (short colour : {DMCOLOR_MONOCHROME, DMCOLOR_COLOR}) {
    SCOPED_TRACE(colour);
    devmode = print_test::DefaultDevMode(DMORIENT_LANDSCAPE, colour);
    Open();
    Display display;
    std::unique_ptr<TPrintContent> content(CreateSpectrumPrintContent(display.source));
    job.SetColor(2, RGB(255, 0, 0));  // a red trace
    job.RequestPreview(content.get());
    ASSERT_TRUE(waiter.Preview());
    HBITMAP preview = job.TakePreview();
    ASSERT_NE(preview, nullptr);
    DIBSECTION dib = {};
    GetObjectA(preview, sizeof(dib), &dib);
    EXPECT_GT(dib.dsBm.bmWidth, dib.dsBm.bmHeight) << "landscape";
    const auto* px = static_cast<const uint32_t*>(dib.dsBm.bmBits);
    int coloured = 0;
    for (int i = 0; i < dib.dsBm.bmWidth * dib.dsBm.bmHeight; ++i) {
      uint32_t p = px[i];
      // A pixel is grey when its three colour bytes are equal: 0x808080 is not counted, 0xFF0000
      // is. The top byte is ignored.
      if (((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF)) ++coloured;
    }
    // The colour pass gives the monochrome one its meaning: the same content does show coloured
    // pixels when the printer has colour.
    if (colour == DMCOLOR_MONOCHROME) EXPECT_EQ(coloured, 0);
    else EXPECT_GT(coloured, 50);
    DeleteObject(preview);
  }
}

TEST_F(PrintingTest, LargePrintoutsGoThroughABitmap) {
  Open();
  Display display(300000);  // more points than are drawn directly
  display.source.plot_width = 100000;
  // 100000 pixels of 16 Hz cover the same 1.6 MHz as the display's span.
  display.source.hz_per_pixel = 16;
  std::unique_ptr<CtbSpectrumPrintContent> content(CreateSpectrumPrintContent(display.source));
  ASSERT_GT(content->GetPointCount(), kPrintBitmapPoints);
  waiter.output = dir / "large.prn";
  job.SetPrintToFile(true);
  job.StartPrint(content.get());
  ASSERT_TRUE(waiter.Finished());
  EXPECT_EQ(waiter.result.load(), 0);
  std::string ps = ReadWholeFile(waiter.output);
  EXPECT_NE(ps.find("image"), std::string::npos) << "the page is one picture";
  std::string log;
  print_test::Page page = print_test::RenderPostScript(waiter.output, 100, &log);
  ASSERT_GT(page.width, 0) << log;
  int dark = 0;
  for (uint8_t p : page.pixels) dark += p < 128;
  EXPECT_GT(dark, 2000) << "frame, axes and trace are on the page";
}

TEST(PrintColors, StoredColoursReplaceTheDefaultsOnlyAsNumbers) {
  const wchar_t* key_name = L"Software\\Corvalen\\Halvex\\UI\\Printing\\Colors";
  RegDeleteTreeW(HKEY_CURRENT_USER, key_name);
  {
    // This job is created while the key is absent and shows the defaults. The stored values are
    // checked on a second TPrinter, made after they were written.
    TPrinter job;
    EXPECT_EQ(job.GetColor(2), 0x00E0E0u);
    EXPECT_EQ(job.GetColor(11), 0xE0E0E0u);
    EXPECT_EQ(job.GetColor(12), 0u) << "no such item";
    EXPECT_STREQ(job.GetColorName(9).c_str(), "Channel level");
    EXPECT_STREQ(job.GetColorName(42).c_str(), "Unknown");
  }
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // A COLORREF holds red in its lowest byte, so 0xFF0000 is blue.
  DWORD blue = 0xFF0000;
  RegSetValueExW(key, L"2", 0, REG_DWORD, reinterpret_cast<BYTE*>(&blue), 4);
  RegSetValueExW(key, L"3", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"123"), 8);
  RegCloseKey(key);
  TPrinter job;
  EXPECT_EQ(job.GetColor(2), 0xFF0000u);
  EXPECT_EQ(job.GetColor(3), 0xD0F0F0u) << "a text value keeps the default";
  job.SetColor(5, 0x123456);
  ASSERT_TRUE(job.WriteColors());
  // Wine's reg tool reads back what was written.
  std::string text =
      halvex_test::RunProgram("reg query HKCU\\Software\\Corvalen\\Halvex\\UI\\Printing\\Colors");
  EXPECT_NE(text.find("5    REG_DWORD    0x123456"), std::string::npos) << text;
  // Item 3 was never set, yet its default now stands as a number where the text was: WriteColors
  // stores unchanged colours too.
  EXPECT_NE(text.find("3    REG_DWORD    0xd0f0f0"), std::string::npos) << text;
  RegDeleteTreeW(HKEY_CURRENT_USER, key_name);
}

}  // namespace
