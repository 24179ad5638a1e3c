// A real printer for printing tests: Wine's PostScript driver with a generic A4 PPD of our
// own in the driver folder, printing to "FILE:", and ghostscript to render what it wrote.
#pragma once
#include <windows.h>
#include <winspool.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/native_tool.h"

namespace print_test {

// InstallPrinter registers the printer under this name and DefaultDevMode opens it by the same
// name; the setup window test also looks for it in the combo box and in the stored PrinterName.
inline constexpr char kPrinterName[] = "Halvex Test Printer";
inline constexpr char kDriverName[] = "Halvex Generic PostScript";

// A4 at 300 dpi with a quarter-inch imageable margin: the printable area begins 75 dots in.
inline const char kGenericPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"HALVEXT.PPD\"\n"
    "*Manufacturer: \"Generic\"\n*Product: \"(Generic PostScript)\"\n"
    "*ModelName: \"Generic PostScript Printer\"\n*ShortNickName: \"Generic PostScript\"\n"
    "*NickName: \"Generic PostScript Printer\"\n*PSVersion: \"(3010) 0\"\n*LanguageLevel: \"3\"\n"
    "*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
    "*TTRasterizer: Type42\n*DefaultResolution: 300dpi\n"
    "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"18 18 577 824\"\n"
    "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n*DefaultFont: Courier\n";

// The order matters: the PPD is on disk before the driver that names it is registered, and the
// driver is registered before the printer that refers to it by kDriverName.
inline bool InstallPrinter() {
  char folder[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder),
                                  sizeof(folder), &needed))
    return false;
  std::string ppd = std::string(folder) + "\\halvex_generic.ppd";
  FILE* f = fopen(ppd.c_str(), "wb");
  if (f == nullptr) return false;
  fputs(kGenericPpd, f);
  fclose(f);
  DRIVER_INFO_3A driver = {};
  driver.cVersion = 3;
  driver.pName = const_cast<char*>(kDriverName);
  driver.pDriverPath = const_cast<char*>("wineps.drv");
  // The driver's data file is the PPD just written, given by its full path; ppd must stay alive
  // until AddPrinterDriverA returns.
  driver.pDataFile = &ppd[0];
  driver.pConfigFile = const_cast<char*>("wineps.drv");
  if (!AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver))) return false;
  PRINTER_INFO_2A info = {};
  info.pPrinterName = const_cast<char*>(kPrinterName);
  info.pPortName = const_cast<char*>("FILE:");
  info.pDriverName = const_cast<char*>(kDriverName);
  info.pPrintProcessor = const_cast<char*>("WinPrint");
  info.pDatatype = const_cast<char*>("RAW");
  HANDLE printer = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  // A printer left from an earlier call counts as installed, so calling this twice still returns
  // true.
  if (printer == nullptr) return GetLastError() == ERROR_PRINTER_ALREADY_EXISTS;
  ClosePrinter(printer);
  return true;
}

// Deletes every local printer and connection it can open, not just the test printer, because the
// test without printers needs an empty list. The driver and its PPD stay installed.
inline void RemovePrinters() {
  DWORD needed = 0, count = 0;
  // This first call has no buffer and serves only to learn the size in needed.
  EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
  // The extra byte keeps the buffer non-empty when there are no printers and needed is 0.
  std::vector<BYTE> buffer(needed + 1);
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed,
                     &needed, &count))
    return;
  auto* list = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
  std::vector<std::string> names;
  for (DWORD i = 0; i < count; ++i) names.push_back(list[i].pPrinterName);
  for (const std::string& name : names) {
    HANDLE printer = nullptr;
    // DeletePrinter needs administrative access, which a handle opened with null defaults may not
    // carry.
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterA(const_cast<char*>(name.c_str()), &printer, &defaults)) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
  }
}

// The printer's own DEVMODE, sized as the driver asks.
inline std::vector<BYTE> DefaultDevMode(short orientation, short colour) {
  HANDLE printer = nullptr;
  std::vector<BYTE> dm;
  // An empty vector tells the caller that the printer could not be opened.
  if (!OpenPrinterA(const_cast<char*>(kPrinterName), &printer, nullptr)) return dm;
  // With mode 0 the call returns the byte count, which covers the driver's private data behind the
  // public DEVMODEA, so sizeof(DEVMODEA) would be too small.
  LONG size = DocumentPropertiesA(nullptr, printer, const_cast<char*>(kPrinterName), nullptr, nullptr, 0);
  if (size > 0) {
    dm.resize(size_t(size));
    auto* d = reinterpret_cast<DEVMODEA*>(dm.data());
    DocumentPropertiesA(nullptr, printer, const_cast<char*>(kPrinterName), d, nullptr, DM_OUT_BUFFER);
    d->dmOrientation = orientation;
    d->dmColor = colour;
    // A driver heeds only the members whose bits are set in dmFields.
    d->dmFields |= DM_ORIENTATION | DM_COLOR;
  }
  ClosePrinter(printer);
  return dm;
}

// A page rendered by ghostscript as 8-bit grey, top row first.
struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Points outside the page count as not dark, so a failed, empty page is never dark. With width
  // 100, point (5, 2) reads pixels[205].
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && pixels[size_t(y) * size_t(width) + size_t(x)] < 128;
  }
};

// Returns a page of size 0 on failure; log receives the output of ghostscript either way and must
// not be null. At 72 dpi a pixel is one point, so A4 gives about 595 x 842.
inline Page RenderPostScript(const std::string& ps_path, int dpi, std::string* log) {
  Page page;
  std::string pgm = ps_path + ".pgm";
  halvex_test::NativeResult r = halvex_test::RunNative(
      "/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r" + std::to_string(dpi) +
      " -sOutputFile=" + halvex_test::ShellQuote(halvex_test::UnixPath(pgm)) + " " +
      halvex_test::ShellQuote(halvex_test::UnixPath(ps_path)));
  *log = r.output;
  if (!r.ran || r.exit_code != 0) return page;
  std::string data = halvex_test::ReadWholeFile(pgm);
  // "P5", width, height and the maximum value, with '#' comment lines between; then one
  // byte per pixel after a single white space.
  size_t at = 0;
  // Leaves at on the white space that ends the token, not behind it; at the end of the data the
  // token is empty.
  auto next_token = [&](std::string* token) {
    for (;;) {
      while (at < data.size() && isspace(static_cast<unsigned char>(data[at]))) ++at;
      if (at < data.size() && data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
        // Goes round again, since more white space or another comment may follow.
        continue;
      }
      break;
    }
    size_t start = at;
    while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) ++at;
    *token = data.substr(start, at - start);
  };
  std::string magic, w, h, maxval;
  // The comma operator runs these left to right, which the header's order requires; maxval is read
  // only to move past it.
  next_token(&magic), next_token(&w), next_token(&h), next_token(&maxval);
  if (magic != "P5") return page;
  page.width = atoi(w.c_str());
  page.height = atoi(h.c_str());
  // Skips exactly one byte, because a pixel may itself have the value of a white space. For "P5\n2
  // 2\n255\n" at is 10, start is 11 and n is 4, so the file needs 15 bytes.
  size_t start = at + 1;
  size_t n = size_t(page.width) * size_t(page.height);
  if (data.size() < start + n) {
    // The size goes back to 0 so that Dark does not index the empty pixels.
    page.width = page.height = 0;
    return page;
  }
  page.pixels.assign(data.begin() + long(start), data.begin() + long(start + n));
  return page;
}

}  // namespace print_test
