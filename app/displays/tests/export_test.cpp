// Saving pictures of the displays through the real Save-File dialog, driven from a second
// thread as an operator would fill it in; the files are read back by ImageMagick and by
// Python, and their pixels compared with the layout's formulas.
#include <windows.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "displays/display_image.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "display_support.h"
#include "services/app_context.h"
#include "services/image_export.h"
#include "support/skip.h"
#include "support/test_watch.h"

using namespace disp_test;

namespace {

// The tests of this file keep what they write in this one folder. CreateDirectoryA simply fails
// when the folder exists, so the path can be asked for at any time and in any order. The trailing
// backslash belongs to the result: callers append a bare file name.
std::string export_folder() {
  const std::string f = halvex_test::program_folder() + "\\display_export\\";
  CreateDirectoryA(f.c_str(), nullptr);
  return f;
}

// Output of a host command, waited for through the file it writes.
std::string unix_output(const std::string& command) {
  // The running number gives each call its own files, so a late answer to one command cannot be
  // read as the answer to the next.
  static int serial = 0;
  const std::string base = export_folder() + "out" + std::to_string(++serial);
  const std::string done = base + ".txt";
  // A run of the program before this one used the same numbers; without the deletion the loop
  // below would take its old text for the answer.
  DeleteFileA(done.c_str());
  const std::string ub = halvex_test::unix_path(base);
  // The command writes under a .tmp name and is renamed after it ends, so the .txt name appears
  // only with the whole output in it. The semicolon lets the rename happen after a failed command
  // too, and 2>&1 puts its error text into the answer.
  RunUnix(command + " > '" + ub + ".tmp' 2>&1; mv '" + ub + ".tmp' '" + ub + ".txt'");
  // 500 tries of 20 ms give the command at least 10 seconds.
  for (int i = 0; i < 500; ++i) {
    Sleep(20);
    std::ifstream in(done);
    if (!in) continue;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // No caller tests for this text. It holds no '#', so magick_pixel gives CLR_INVALID, and
  // identify finds no number in it and leaves zeros; the comparison in the test then fails.
  return "(no answer)";
}

// "#RRGGBB" of a pixel as ImageMagick reads it.
COLORREF magick_pixel(const std::string& file, int x, int y) {
  // The crop cuts out a single pixel and txt: prints its colour in hex. The depth of 8 keeps that
  // to two digits a channel, which the cut of six digits below relies on.
  const std::string out = unix_output("/usr/bin/convert '" + halvex_test::unix_path(file) + "' -crop 1x1+" +
                                      std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
  const size_t at = out.rfind('#');  // the first one opens ImageMagick's comment line
  // The '#' and six digits need seven characters. CLR_INVALID is 0xFFFFFFFF, which no RGB() value
  // equals, so a missing answer cannot match an expected colour.
  if (at == std::string::npos || out.size() < at + 7) return CLR_INVALID;
  const unsigned v = unsigned(strtoul(out.substr(at + 1, 6).c_str(), nullptr, 16));
  // The text has red first, a COLORREF has red in its lowest byte, so the channels are taken apart
  // and joined again: "#000010" becomes 0x100000.
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// A Python script run on a file; its printed output.
std::string python_output(const std::string& script, const std::string& file) {
  static int serial = 0;
  const std::string path = export_folder() + "script" + std::to_string(++serial) + ".py";
  {
    // The inner scope closes the stream and so flushes the script before Python is started on it.
    std::ofstream out(path, std::ios::binary);
    out << script;
  }
  return unix_output("/usr/bin/python3 '" + halvex_test::unix_path(path) + "' '" + halvex_test::unix_path(file) + "'");
}

// The zeros stay when there was no usable answer; the sizes the tests expect are above zero.
struct Identified {
  int width = 0, height = 0, depth = 0;
  std::string type;
};

Identified identify(const std::string& file) {
  std::istringstream in(
      unix_output("/usr/bin/identify -format '%w %h %z %m' '" + halvex_test::unix_path(file) + "'"));
  Identified i;
  in >> i.width >> i.height >> i.depth >> i.type;
  return i;
}

// The Save dialog, filled in from a second thread while the UI thread runs it.
class SaveDialogDriver {
 public:
  // The driver must exist before the call that opens the dialog, because that call returns only
  // when the dialog is closed. The type is a position in the dialog's type list counted from 0; -1
  // keeps the preselected one, and an empty name keeps the proposed one.
  SaveDialogDriver(const std::string& name, int type) : name_(name), type_(type) {
    thread_ = std::thread([this] { Run(); });
  }
  // The thread writes this object's fields, so it has to end before they go, also when a failed
  // ASSERT leaves the test early.
  ~SaveDialogDriver() {
    halvex_test::Join(thread_, "the dialog driver's thread");
  }
  // The fields below are written by the thread without a lock, so they may be read only after this
  // call.
  void Join() {
    halvex_test::Join(thread_, "the dialog driver's thread");
  }
  bool found = false;
  // Stays -1 if the dialog never opened; CB_GETCURSEL also gives -1 when nothing is selected.
  int initial_type = -1;
  std::string initial_name;

 private:
  void Run() {
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && !dialog; ++i) {
      Sleep(20);
      dialog = FindWindowA("#32770", "Save File");
    }
    // With no dialog after 500 tries found stays false, and the test's ASSERT reports it.
    if (!dialog) return;
    found = true;
    // The window can be found as soon as it exists; the pause gives the dialog time to fill in its
    // controls before they are read.
    Sleep(200);
    HWND types = GetDlgItem(dialog, cmb1);
    initial_type = int(SendMessageA(types, CB_GETCURSEL, 0, 0));
    HWND edit = GetDlgItem(dialog, edt1);
    // A dialog without edt1 has its name field in the combo box cmb13. Its direct Edit child is
    // taken, or else the combo itself receives the text messages.
    if (!edit) {
      HWND combo = GetDlgItem(dialog, cmb13);
      edit = combo ? FindWindowExA(combo, nullptr, "Edit", nullptr) : nullptr;
      if (!edit) edit = combo;
    }
    char text[MAX_PATH] = {};
    if (edit) GetWindowTextA(edit, text, MAX_PATH);
    initial_name = text;
    if (type_ >= 0) {
      // CB_SETCURSEL sends the dialog no notification, hence the one made by hand after it.
      SendMessageA(types, CB_SETCURSEL, WPARAM(type_), 0);
      // The dialog takes a type when the list closes on it.
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELENDOK), LPARAM(types));
      Sleep(100);
    }
    // The name goes in after the type, so that whatever a change of type does to the field comes
    // before it.
    if (!name_.empty() && edit) SendMessageA(edit, WM_SETTEXT, 0, LPARAM(name_.c_str()));
    Sleep(100);
    // This name is an order to the driver: the dialog is dismissed and nothing is saved.
    if (name_ == "<cancel>") {
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    // Posted, not sent: the driver can end while the UI thread is still busy with the saving.
    PostMessageA(dialog, WM_COMMAND, IDOK, LPARAM(GetDlgItem(dialog, IDOK)));
  }
  std::string name_;
  int type_;
  std::thread thread_;
};

// Closes the next message box and keeps its text.
class MessageBoxReader {
 public:
  // Like the dialog driver, the reader must exist before the call that shows the box, as that call
  // blocks until the box is closed. If no box titled "Error" comes, text stays empty.
  MessageBoxReader() {
    thread_ = std::thread([this] {
      for (int i = 0; i < 500; ++i) {
        Sleep(20);
        HWND box = FindWindowA("#32770", "Error");
        if (!box) continue;
        char t[512] = {};
        // 0xFFFF is the control number of a message box's text.
        GetDlgItemTextA(box, 0xFFFF, t, sizeof t);
        // The text is stored before IDOK is posted, so it is complete by the time the call that
        // showed the box returns.
        text = t;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return;
      }
    });
  }
  ~MessageBoxReader() {
    halvex_test::Join(thread_, "the dialog driver's thread");
  }
  std::string text;

 private:
  std::thread thread_;
};

// Position of an encoder in the dialog's type list. BMP holds position 0, so the first entry of
// the table is 1. The result -1 means that no encoder has the extension, and the tests skip
// themselves on it.
int encoder_index(const char* extension) {
  ImageEncoderEntry table[kMaxImageEncoders];
  const int n = FindImageEncoders(table);
  for (int i = 0; i < n; ++i)
    if (lstrcmpiA(table[i].extension, extension) == 0) return i + 1;
  return -1;
}

// The pictures are rendered and not read from the screen, so the host needs no settling. The tests
// make displays as children of its window and do not delete them; the destructor destroys the
// window and pumps the messages that follow.
struct Fixture {
  ui::Host* host;
  explicit Fixture() { host = new ui::Host(30, 30, 860, 460, "export host"); }
  ~Fixture() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }
};

}  // namespace

// Without a trace the plot is 400 columns wide. If "-180" measured 28 x 16, the picture would be
// 28 + 4 + 400 + 2 = 434 wide and 16 + 8 + 354 = 378 high. Five colours fit into the 16 values of
// a 4-bit pixel.
TEST(Export, SpectrumImageWithoutTracesIsFourHundredWideWithFiveColours) {
  Fixture f;
  auto* d = new CtbSpectrumDisplay(f.host->Window(), 800, 400);
  d->SetFont(UiFont());
  ASSERT_TRUE(d->SetBandwidth(2048000, 0, 2048000));
  std::unique_ptr<DisplayImage> image(d->RenderPlot());
  ASSERT_NE(image, nullptr);
  const SIZE s = Measure("-180");
  DIBSECTION ds = {};
  ASSERT_EQ(GetObjectA(image->bitmap, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBmih.biWidth, s.cx + 4 + 400 + 2);
  EXPECT_EQ(ds.dsBmih.biHeight, s.cy + s.cy / 2 + 354);
  EXPECT_EQ(ds.dsBmih.biBitCount, 4);
  EXPECT_EQ(image->colour_count, 5u);
}

TEST(Export, SpectrumSavedAsBmpThroughTheDialogReadsBackAsComputed) {
  Fixture f;
  auto* d = new CtbSpectrumDisplay(f.host->Window(), 800, 400);
  d->SetFont(UiFont());
  ASSERT_TRUE(d->SetBandwidth(2048000, 0, 2048000));
  auto* t = new CtbSpectrumTrace(d);
  d->AddTrace(t);
  // One value per kilohertz: bin 1000 stands at -20 dB over a floor of -120 dB.
  std::vector<float> v(2048, -120);
  v[1000] = -20;
  t->SetData(v.data(), 2048);
  std::unique_ptr<DisplayImage> image(d->RenderPlot());
  ASSERT_NE(image, nullptr);
  const std::string file = export_folder() + "spectrum_export.bmp";
  DeleteFileA(file.c_str());
  // The folder and the extension are global and outlive a test, so both are set here. The empty
  // extension should preselect BMP, and the save should write the ones used back, as the last two
  // checks require.
  strcpy(AppContext.image_folder, export_folder().c_str());
  AppContext.image_extension[0] = 0;
  {
    SaveDialogDriver driver("spectrum_export", 0);
    ExportDisplayImage(image.get(), d, "Spectrum");
    driver.Join();
    ASSERT_TRUE(driver.found) << "the Save dialog did not open";
    EXPECT_EQ(driver.initial_type, 0) << "BMP first";
    EXPECT_EQ(driver.initial_name, "Spectrum");
  }
  const SIZE s = Measure("-180");
  // With a trace the plot has a column per value, 2048, and is 350 rows high.
  const int left = s.cx + 4, top = s.cy / 2, bottom = top + 350, w = 2048;
  const Identified id = identify(file);
  EXPECT_EQ(id.width, left + w + 2);
  EXPECT_EQ(id.height, s.cy + s.cy / 2 + 354);
  // Python reads the header as a second reader.
  const std::string header = python_output(
      "import struct, sys\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "print(*struct.unpack_from('<2sIIIIiiHHIIIIII', b, 0)[3:])\n",
      file);
  // The script drops the signature, the file size and the reserved field, so the numbers begin
  // with the offset of the pixels.
  std::istringstream h(header);
  long offset, size, width, height, planes, bits, compression, image_size, xr, yr, used, important;
  h >> offset >> size >> width >> height >> planes >> bits >> compression >> image_size >> xr >> yr >> used >> important;
  // 14 bytes of file header and 40 of info header, then six colours of 4 bytes: 78.
  EXPECT_EQ(offset, 54 + 4 * 5 + 4) << header;
  EXPECT_EQ(bits, 4);
  EXPECT_EQ(used, 6) << "five fixed entries and one trace";
  // Rows are filled up to whole 32-bit words: 2082 pixels are 8328 bits, so 261 words or 1044
  // bytes.
  EXPECT_EQ(image_size, height * (((4 * width + 31) / 32) * 4));
  // Pixels: background, and the trace at the tone's column and level.
  EXPECT_EQ(magick_pixel(file, 2, 2), COLORREF(0x100000));
  const double ppx = double(w - 1) / 2048000, ppdb = 349.0 / 140;
  // The tone at 1,000,000 Hz lies 999.5 columns into the plot, and -20 dB is 120 dB above the
  // floor, 299 rows above the bottom. The loop below allows a column on either side for rounding.
  const int x = int((1000 * 1000.0) * ppx + left);
  const int y = int(bottom - (-20 + 140) * ppdb + 0.5);
  bool found = false;
  for (int dx = -1; dx <= 1 && !found; ++dx) found = magick_pixel(file, x + dx, y) == COLORREF(0xFFFFFF);
  EXPECT_TRUE(found) << "trace at " << x << "," << y << ": " << Hex(magick_pixel(file, x, y));
  EXPECT_EQ(std::string(AppContext.image_extension), ".bmp");
  EXPECT_EQ(std::string(AppContext.image_folder), export_folder());
}

TEST(Export, WaterfallSavedAsPngAndJpegAfterSwitchingTheType) {
  const int png = encoder_index(".png"), jpeg = encoder_index(".jpeg");
  // The encoders come from the system, so a missing one skips the test and does not fail it.
  if (png < 0 || jpeg < 0) HALVEX_SKIP_MISSING_TOOL("the system lists no PNG or JPEG encoder");
  Fixture f;
  auto* w = new CtbWaterfall(f.host->Window());
  w->SetFont(UiFont());
  w->ResetHistory();
  w->SetBounds(0, 0, 700, 360);
  w->SetVisible(true);
  ASSERT_TRUE(w->SetBandwidth(100000, 0, 100000));
  // Ten rows: -75 dB (index 128) in the lower half of the bins, -150 dB (index 0, saved as
  // 3) in the upper half.
  std::vector<float> row(100, -75);
  for (int i = 50; i < 100; ++i) row[size_t(i)] = -150;
  for (int i = 0; i < 10; ++i) w->AddSpectrum(row.data(), 100);
  std::unique_ptr<DisplayImage> image(w->RenderPlot());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->colour_count, 256u);
  const SIZE s = Measure("-180");
  char duration[32];
  // 253 rows times 0.05 make 12.65, printed as "13". The measured width of this text is part of
  // the picture's width.
  snprintf(duration, sizeof duration, "%.0f", 253 * 0.05);
  const int L = s.cx + 15, n = 100, top = s.cy / 2;
  const int width = n + L + Measure(duration).cx + 7, height = s.cy + 253 + s.cy / 2 + 4;
  for (const char* ext : {".png", ".jpeg"}) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("waterfall_export");
    const std::string file = export_folder() + name + ext;
    // A file left by an earlier pass or run would otherwise pass for the new one.
    DeleteFileA(file.c_str());
    strcpy(AppContext.image_folder, export_folder().c_str());
    {
      // Typed without an extension: the chosen type gives it.
      SaveDialogDriver driver(name, ext[1] == 'p' ? png : jpeg);
      ExportDisplayImage(image.get(), w, "Waterfall");
      driver.Join();
      ASSERT_TRUE(driver.found);
    }
    ASSERT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "no " << file;
    const Identified id = identify(file);
    EXPECT_EQ(id.width, width);
    EXPECT_EQ(id.height, height);
    const bool lossless = ext[1] == 'p';
    // PNG must give the exact colour back; JPEG changes pixels, so it may be off by 24 in a
    // channel.
    auto close_to = [&](COLORREF got, COLORREF want) {
      const int tol = lossless ? 0 : 24;
      return abs(int(GetRValue(got)) - int(GetRValue(want))) <= tol &&
             abs(int(GetGValue(got)) - int(GetGValue(want))) <= tol &&
             abs(int(GetBValue(got)) - int(GetBValue(want))) <= tol;
    };
    // The newest row on the top line of the plot (direction 0).
    const COLORREF grey128 = RGB(128, 128, 128), grey3 = RGB(3, 3, 3);
    // Columns 20 and 80 lie in the lower and the upper half of the 100 bins. Row 2 is among the
    // ten rows added, row 100 far below them.
    EXPECT_TRUE(close_to(magick_pixel(file, L + 20, top + 2), grey128)) << Hex(magick_pixel(file, L + 20, top + 2));
    EXPECT_TRUE(close_to(magick_pixel(file, L + 80, top + 2), grey3)) << "index 0 is saved as 3";
    EXPECT_TRUE(close_to(magick_pixel(file, L + 20, top + 100), w->GetTextBackColor()))
        << "rows without data stay background";
    EXPECT_EQ(std::string(AppContext.image_extension), ext);
    if (lossless) {
      EXPECT_EQ(id.depth, 8);
    }
  }
}

// The offset is 14 + 40 bytes of headers and 256 colours of 4 bytes: 54 + 1024 = 1078. The script
// works out the row length from the file's length, so missing padding would show in it.
TEST(Export, AnEightBitBmpHasItsPixelsAt1078AndRowsPaddedToFourBytes) {
  Fixture f;
  auto* w = new CtbWaterfall(f.host->Window());
  w->SetFont(UiFont());
  w->SetVisible(true);
  std::vector<float> row(99, -30);
  w->AddSpectrum(row.data(), 99);
  std::unique_ptr<DisplayImage> image(w->RenderPlot());
  ASSERT_NE(image, nullptr);
  const std::string file = export_folder() + "waterfall_direct.bmp";
  ASSERT_TRUE(WriteBitmapFile(image.get(), nullptr, file.c_str()));
  const std::string out = python_output(
      "import struct, sys\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "o, = struct.unpack_from('<I', b, 10)\n"
      "w, h = struct.unpack_from('<ii', b, 18)\n"
      "print(o, w, h, len(b), (len(b) - o) // h)\n",
      file);
  std::istringstream in(out);
  long offset, width, height, length, stride;
  in >> offset >> width >> height >> length >> stride;
  EXPECT_EQ(offset, 1078) << out;
  // A width of 150, for example, gives rows of 152 bytes.
  EXPECT_EQ(stride, (width + 3) / 4 * 4) << "rows padded to multiples of 4";
  EXPECT_EQ(length, 1078 + height * stride);
}

TEST(Export, ATopDownSectionIsWrittenWithItsMagnitude) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 10;
  // A negative height makes the section top-down. The size and the height read back below must
  // come from 7, not from -7.
  info.bmiHeader.biHeight = -7;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  DisplayImage image(dib, 0, nullptr);
  const std::string file = export_folder() + "top_down.bmp";
  ASSERT_TRUE(WriteBitmapFile(&image, nullptr, file.c_str()));
  WIN32_FILE_ATTRIBUTE_DATA a = {};
  ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &a));
  // Pixels of 32 bits have no colour table here: 54 + 7 x 40 = 334 bytes.
  EXPECT_EQ(a.nFileSizeLow, 54u + 7 * 40) << "seven rows of 40 bytes";
  const Identified id = identify(file);
  EXPECT_EQ(id.width, 10);
  EXPECT_EQ(id.height, 7);
}

TEST(Export, AFileThatCannotBeCreatedIsReportedAndNothingWritten) {
  Fixture f;
  auto* d = new CtbSpectrumDisplay(f.host->Window(), 400, 300);
  std::unique_ptr<DisplayImage> image(d->RenderPlot());
  ASSERT_NE(image, nullptr);
  const std::string file = export_folder() + "no such folder\\x.bmp";
  // Made before the write, which waits in the message box until the reader closes it.
  MessageBoxReader box;
  EXPECT_FALSE(WriteBitmapFile(image.get(), d, file.c_str()));
  ui::Pump(100);
  // A result of 0 from rfind with start 0 means that the text begins with this sentence.
  EXPECT_EQ(box.text.rfind("Failed to create file.\n", 0), 0u) << box.text;
  // Code 3 is ERROR_PATH_NOT_FOUND: the folder in the path does not exist.
  EXPECT_NE(box.text.find("(0x00000003)"), std::string::npos) << "the path error's code: " << box.text;
}

TEST(Export, RememberedFolderAndFormatChooseTheDialogsStart) {
  const int jpeg = encoder_index(".jpeg");
  if (jpeg < 0) HALVEX_SKIP_MISSING_TOOL("the system lists no JPEG encoder");
  Fixture f;
  auto* d = new CtbSpectrumDisplay(f.host->Window(), 400, 300);
  std::unique_ptr<DisplayImage> image(d->RenderPlot());
  const std::string pictures = export_folder() + "pictures\\";
  CreateDirectoryA(pictures.c_str(), nullptr);
  // The folder to fall back on, both for a remembered folder that is gone and for an empty one.
  AppContext.pictures_folder = TmyString(pictures.c_str());
  struct Case {
    const char* what;
    const char* folder;
    const char* extension;
    int type;
    std::string saved_in;
  } cases[] = {
      {"a folder that is gone starts in the pictures folder; .jpeg preselects JPEG",
       "Z:\\no\\such\\folder", ".jpeg", jpeg, pictures},
      {"an extension no encoder offers preselects BMP", "", ".tiff", 0, pictures},
  };
  for (const Case& c : cases) {
    strcpy(AppContext.image_folder, c.folder);
    strcpy(AppContext.image_extension, c.extension);
    const std::string expected = c.saved_in + "Spectrum" + (c.type == 0 ? ".bmp" : ".jpeg");
    DeleteFileA(expected.c_str());
    // No name and no type: the driver only presses OK, so the file's place and extension show what
    // the dialog started with.
    SaveDialogDriver driver("", -1);
    ExportDisplayImage(image.get(), d, "Spectrum");
    driver.Join();
    ASSERT_TRUE(driver.found) << c.what;
    EXPECT_EQ(driver.initial_type, c.type) << c.what;
    EXPECT_NE(GetFileAttributesA(expected.c_str()), INVALID_FILE_ATTRIBUTES) << c.what << ": " << expected;
  }
  // The context outlives the test, so the folder is emptied again for those that follow.
  AppContext.pictures_folder = TmyString("");
}
