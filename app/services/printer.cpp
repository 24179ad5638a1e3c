/*
 * Draws a framed page around a plot and prints it or renders it as a preview bitmap on a thread of
 * the job's own. Callers leave a request in a pending field under the lock and post a thread
 * message; the print thread takes the field and does the work. SelectPrinter must come first,
 * because CreatePrinterDC opens the device context and computes the page metrics in inches that
 * RenderPreview and Print both need. Both draw through RenderHeader, which lays out header, footer
 * and label and passes the remaining rectangle to the content's Render. Results return through the
 * two callbacks, called on the print thread.
 */
#include "services/printer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "receiver/thread_join.h"
#include "services/app_context.h"
#include "services/product.h"
#include "services/translation.h"

// The index is the colour id and also the name of the stored registry value, so reordering entries
// would give saved colours to other items. Colours are COLORREF values, blue in the high byte:
// 0x0080F0 is red F0, green 80, blue 00, an orange.
const PrintColorItem kPrintColorItems[kPrintColorCount] = {
    {TextId{1469, "Label"}, 0x000000},           {TextId{1475, "Graph"}, 0x000000},
    {TextId{1476, "Spectrum"}, 0x00E0E0},        {TextId{1477, "Current spectrum"}, 0xD0F0F0},
    {TextId{1478, "Averaged spectrum"}, 0x00E0E0}, {TextId{1479, "Max spectrum"}, 0x0080F0},
    {TextId{1480, "Min spectrum"}, 0xF08080},    {TextId{1481, "Peak spectrum"}, 0x0080F0},
    {TextId{1482, "Threshold"}, 0xE00000},       {TextId{1483, "Channel level"}, 0x0040F0},
    {TextId{1484, "Marker"}, 0xF08080},          {TextId{1485, "Exclusion"}, 0xE0E0E0},
};

namespace {

const wchar_t kColorsKey[] = L"Software\\Corvalen\\Halvex\\UI\\Printing\\Colors";

// One print at a time in the process: the abort procedure finds its job here.
std::atomic<TPrinter*> printing_job{nullptr};

// Holds the critical section for a scope, so an early return also releases it. The same thread may
// enter again, which lets a callback made under the lock call GetColor or GetLabel.
class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Locked() { LeaveCriticalSection(cs_); }

 private:
  CRITICAL_SECTION* cs_;
};

HFONT MakeFont(int height, int weight) {
  // A negative height asks for the character height without internal leading; a positive one would
  // mean the whole cell and give smaller letters.
  return CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "Arial");
}

SIZE TextSize(HDC dc, const std::string& text) {
  SIZE s = {};
  GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &s);
  return s;
}

// The frequency text of the framework, for a value rounded as the header wants it.
std::string RoundedFrequencyText(double hz) {
  // Up to 1000 Hz the value is kept to the nearest hertz, above that to the nearest 100: 12345.4
  // becomes 12345, then 12395 / 100 * 100 = 12300.
  int64_t whole = int64_t(hz + 0.5);
  if (whole > 1000) whole = (whole + 50) / 100 * 100;
  return FormatFrequency(whole).c_str();
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Longer results are cut to 511 characters and the terminator.
  char text[512];
  snprintf(text, sizeof(text), format, args...);
  return text;
}

// A 32-bit top-down DIB section, filled white, selected into a new memory DC.
HBITMAP MakePage(int width, int height, HDC* memory_dc, HGDIOBJ* previous, uint32_t** pixels) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The negative height puts the top row first in memory; a positive one would store the page
  // bottom-up.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  *memory_dc = bitmap != nullptr ? CreateCompatibleDC(screen) : nullptr;
  ReleaseDC(nullptr, screen);
  if (bitmap == nullptr) return nullptr;
  // On failure nothing is left to release. On success the caller must select `previous` back,
  // delete the DC and then own or delete the bitmap.
  if (*memory_dc == nullptr) {
    DeleteObject(bitmap);
    return nullptr;
  }
  *previous = SelectObject(*memory_dc, bitmap);
  HGDIOBJ old_brush = SelectObject(*memory_dc, GetStockObject(WHITE_BRUSH));
  // A new DC starts with a black pen, which would leave a black outline on the page, so the pen is
  // made white as well as the brush.
  HGDIOBJ old_pen = SelectObject(*memory_dc, GetStockObject(WHITE_PEN));
  Rectangle(*memory_dc, 0, 0, width + 1, height + 1);
  SelectObject(*memory_dc, old_brush);
  SelectObject(*memory_dc, old_pen);
  if (pixels != nullptr) *pixels = static_cast<uint32_t*>(bits);
  return bitmap;
}

}  // namespace

// ---- content ---------------------------------------------------------------------------

TPrintContent::TPrintContent() {
  // The time is taken when the content is created, so a page printed later still shows the moment
  // of the snapshot.
  SYSTEMTIME now;
  if (AppContext.utc) GetSystemTime(&now);
  else GetLocalTime(&now);
  char date[64] = {}, time[32] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, date, sizeof(date));
  FormatTimeA(time, now);
  date_line.Format(AppContext.utc ? "%s  %s UTC" : "%s  %s", date, time);
  color_ids.push_back(0);
}

TPrintContent::~TPrintContent() = default;

void TPrintContent::AddColorId(int32_t id) {
  // The search keeps ids unique while preserving the order in which they were first added.
  if (std::find(color_ids.begin(), color_ids.end(), id) == color_ids.end()) color_ids.push_back(id);
}

void TPrintContent::RenderHeader(TPrinter* job, HDC dc, int a, int b) {
  // Margins are in inches from the corner of the printable area, so one layout serves screen and
  // printer: a left margin of 0.25 gives 24 dots at 96 dpi and 150 at 600.
  int left = int(job->left_margin * a + 0.5), top = int(job->top_margin * b + 0.5);
  int right = int(job->right_limit * a + 0.5), bottom = int(job->bottom_limit * b + 0.5);
  // Type sizes follow the vertical resolution: 3 mm is 71 dots at 600 dpi and 11 at 96. The
  // minimum of 2 keeps the height from reaching zero, which would select a default size.
  HFONT text_font = MakeFont(std::max(2, MillimetresToDots(b, 3)), FW_NORMAL);
  HFONT label_font = MakeFont(std::max(2, MillimetresToDots(b, 5)), FW_BOLD);
  int gap = MillimetresToDots(b, 1);
  HPEN pen = CreatePen(PS_SOLID, MillimetresToDots(b, 0.2), RGB(0, 0, 0));
  HGDIOBJ old_font = SelectObject(dc, text_font);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old_colour = ::SetTextColor(dc, RGB(0, 0, 0));
  // With TA_NOUPDATECP, TextOutA uses the coordinates passed to it and not the current position
  // that MoveToEx sets for the rules.
  UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);

  std::string header = std::string(kProductTitle) + (title.IsEmpty() ? "" : " ") + title.c_str();
  if (resolution_bandwidth != 0)
    header += ", " + Format(TranslatedText(1446, "RBW %s"), RoundedFrequencyText(resolution_bandwidth).c_str());
  if (step > 0) header += ", " + Format(TranslatedText(1447, "STEP %s"), RoundedFrequencyText(step).c_str());
  if (averaging_time != 0) header += ", " + Format(TranslatedText(1448, "AVG %.1f s"), averaging_time);
  if (frequency_valid)
    header += ", " + Format(TranslatedText(1449, "FREQUENCY %.6f MHz"), double(frequency) * 1e-6);
  if (bandwidth != 0) header += ", " + Format(TranslatedText(1450, "BW %.3f kHz"), double(bandwidth) * 0.001);
  if (!mode.IsEmpty()) header += ", " + Format(TranslatedText(1451, "MODE %s"), mode.c_str());
  // The header's text height also sets the height of the footer band, so both must use the same
  // font.
  int th = TextSize(dc, header).cy;
  TextOutA(dc, left, top, header.c_str(), int(header.size()));
  SIZE date = TextSize(dc, date_line.c_str());
  TextOutA(dc, right - date.cx, top, date_line.c_str(), int(date_line.Length()));
  MoveToEx(dc, left, top + th, nullptr);
  // LineTo leaves out its end point, so the extra dot brings the rule up to the right limit.
  LineTo(dc, right + 1, top + th);
  int running_top = top + th + gap;

  std::string footer = Format(TranslatedText(1452, "VERSION"));
  // The last two numbers are joined without a point: 1, 2, 3 prints as 1.23.
  footer = Format("%s %u.%u%u", footer.c_str(), AppContext.version[0], AppContext.version[1],
                  AppContext.version[2]);
  if (!serial_number.IsEmpty()) footer += ", " + Format(TranslatedText(1453, "S/N %s"), serial_number.c_str());
  if (hf_attenuator != 0) footer += ", " + Format(TranslatedText(1454, "HF ATTENUATOR %d dB"), hf_attenuator);
  if (preamplifier) footer += std::string(", ") + TranslatedText(1455, "PREAMPLIFIER");
  if (adc_clipping) footer += std::string(", ") + TranslatedText(1456, "ADC CLIPPING");
  int footer_y = bottom - th;
  TextOutA(dc, left, footer_y, footer.c_str(), int(footer.size()));
  SIZE web = TextSize(dc, kProductWebAddress);
  TextOutA(dc, right - web.cx, footer_y, kProductWebAddress, int(strlen(kProductWebAddress)));
  MoveToEx(dc, left, footer_y, nullptr);
  LineTo(dc, right + 1, footer_y);
  int running_bottom = footer_y - gap;

  ::SetTextColor(dc, job->GetColor(0));
  TmyString text = job->GetLabel();
  // A space still measures one line high, so the band above the plot is kept when there is no
  // label.
  if (text.IsEmpty()) text = TmyString(" ");
  SelectObject(dc, label_font);
  RECT box = {left, running_top + 2 * gap, right, running_top + 2 * gap};
  // This pass only measures. It sets box.bottom for the wrapped text and may change the width, so
  // left and right are restored before the drawing pass; otherwise the text would be centred in
  // the wrong box.
  DrawTextA(dc, text.c_str(), -1, &box, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_CALCRECT);
  box.left = left;
  box.right = right;
  DrawTextA(dc, text.c_str(), -1, &box, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
  running_top = box.bottom;

  // The DC gets its old state back before the fonts and pen are deleted, since a GDI object must
  // not be deleted while selected. Render therefore starts with the caller's settings.
  SetTextAlign(dc, old_align);
  ::SetTextColor(dc, old_colour);
  SetBkMode(dc, old_mode);
  SelectObject(dc, old_font);
  SelectObject(dc, old_pen);
  DeleteObject(text_font);
  DeleteObject(label_font);
  DeleteObject(pen);
  Render(job, dc, a, b, left, running_top, right, running_bottom);
}

// ---- the job ---------------------------------------------------------------------------

TPrinter::TPrinter() {
  InitializeCriticalSection(&lock);
  for (int i = 0; i < kPrintColorCount; ++i) {
    colors[i] = kPrintColorItems[i].colour;
    names[i] = TmyString(TranslatedText(kPrintColorItems[i].name));
  }
  // The defaults are already in place, so stored values just override them. ReadColors writes the
  // map without the lock, which is fine here because the print thread does not exist yet.
  ReadColors();
  start_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread = CreateThread(nullptr, 0, ThreadProc, this, 0, &thread_id);
  // PostThreadMessage fails until the target thread has a message queue. Waiting for the thread's
  // signal makes requests possible as soon as the constructor returns.
  if (thread != nullptr) WaitForSingleObject(start_event, INFINITE);
  CloseHandle(start_event);
  start_event = nullptr;
}

bool TPrinter::Shutdown() {
  if (thread == nullptr) return true;
  // The flag makes AbortProc end a print in progress, and WM_QUIT then ends the message loop.
  // Requests posted earlier are still taken from the queue first.
  stop.store(1);
  PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
  // On a timeout the handle is kept, so Shutdown can be called again; the destructor would then
  // wait without a limit.
  if (!JoinThreadWithin(thread, kThreadStopLimitMs, "print")) return false;
  CloseHandle(thread);
  thread = nullptr;
  return true;
}

TPrinter::~TPrinter() {
  // Owners that may give up call Shutdown first and keep the job when it fails.
  if (thread != nullptr) {
    stop.store(1);
    PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
    // The thread uses the members until it ends, so the lock, the settings and the preview may be
    // released only after this wait.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
  }
  DeleteCriticalSection(&lock);
  free(pending_devmode);
  if (preview != nullptr) DeleteObject(preview);
}

void TPrinter::ReadColors() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kColorsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (int i = 0; i < kPrintColorCount; ++i) {
    wchar_t name[8];
    swprintf(name, 8, L"%u", unsigned(i));
    DWORD type = 0, value = 0, size = sizeof(value);
    // Anything but a four-byte REG_DWORD leaves the colour as it was, so a missing or mistyped
    // value falls back to the default.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value))
      colors[i] = value;
  }
  RegCloseKey(key);
}

bool TPrinter::WriteColors() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kColorsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (int i = 0; i < kPrintColorCount; ++i) {
    wchar_t name[8];
    swprintf(name, 8, L"%u", unsigned(i));
    DWORD value = GetColor(i);
    // A failed value does not stop the loop: the remaining colours are still written and the
    // result is false.
    ok &= RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof(value)) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

void TPrinter::SelectPrinter(const char* name, const DEVMODEA* devmode) {
  {
    Locked l(&lock);
    free(pending_devmode);
    pending_devmode = nullptr;
    if (devmode != nullptr) {
      // A driver's private data follows the public structure, so both sizes are copied: 156 + 1000
      // gives 1156 bytes. The copy lets the caller release its own block at once; the print thread
      // frees this one after opening the printer.
      size_t size = size_t(devmode->dmSize) + devmode->dmDriverExtra;
      pending_devmode = static_cast<DEVMODEA*>(malloc(size));
      if (pending_devmode != nullptr) memcpy(pending_devmode, devmode, size);
    }
    pending_name = TmyString(name != nullptr ? name : "");
  }
  PostThreadMessageA(thread_id, kPrintOpenPrinter, 0, 0);
}

void TPrinter::RequestPreview(TPrintContent* content) {
  {
    Locked l(&lock);
    // Just the pointer is stored and the content is not deleted here, so the caller must keep it
    // alive while the thread may still render it.
    pending_preview = content;
    if (preview != nullptr) DeleteObject(preview);
    // TakePreview returns null from here until the thread stores another page.
    preview = nullptr;
  }
  PostThreadMessageA(thread_id, kPrintRenderPreview, 0, 0);
}

void TPrinter::StartPrint(TPrintContent* content) {
  // A stop left from an earlier job would abort the new one at the first check.
  stop.store(0);
  document_name = TmyString();
  document_name.Format("%s %s", kProductTitle, content != nullptr ? content->title.c_str() : "");
  if (print_to_file.load()) {
    TmyString path;
    TPrinterCallback* callback = progress_callback;
    // The file name is asked for on the caller's thread. If it is refused, the job ends with
    // result 0 and nothing is posted.
    if (callback == nullptr || !callback->GetFileName(&path)) {
      if (callback != nullptr) callback->OnPrintFinished(0);
      return;
    }
    output_path = path;
  }
  // From here until Print picks up the content, IsStopped returns true, so a preview whose Render
  // polls it can give way to the print.
  print_pending.store(1);
  {
    Locked l(&lock);
    pending_print = content;
  }
  PostThreadMessageA(thread_id, kPrintPrint, 0, 0);
}

COLORREF TPrinter::GetColor(int32_t id) {
  Locked l(&lock);
  auto it = colors.find(id);
  // An unknown id gives 0, which is black.
  return it != colors.end() ? it->second : 0;
}

void TPrinter::SetColor(int32_t id, COLORREF colour) {
  Locked l(&lock);
  colors[id] = colour;
}

TmyString TPrinter::GetColorName(int32_t id) {
  // The names are filled in before the thread starts and not changed by this class afterwards, so
  // no lock is taken.
  auto it = names.find(id);
  return it != names.end() ? it->second : TmyString("Unknown");
}

void TPrinter::SetSetupCallback(TPrinterSetupCallback* callback) {
  // The thread calls the setup callback while holding this lock. Clearing the pointer therefore
  // waits for a call in progress, and the object may be destroyed once this returns.
  Locked l(&lock);
  setup_callback = callback;
}

void TPrinter::SetProgressCallback(TPrinterCallback* callback) {
  Locked l(&lock);
  progress_callback = callback;
}

void TPrinter::SetLabel(const TmyString& text) {
  Locked l(&lock);
  label = text;
}

TmyString TPrinter::GetLabel() {
  Locked l(&lock);
  return label;
}

HBITMAP TPrinter::TakePreview() {
  Locked l(&lock);
  HBITMAP taken = preview;
  // Clearing the field hands over ownership; otherwise the next preview or the destructor would
  // delete the caller's bitmap.
  preview = nullptr;
  return taken;
}

DWORD WINAPI TPrinter::ThreadProc(void* argument) {
  auto* self = static_cast<TPrinter*>(argument);
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists now
  SetEvent(self->start_event);
  // The loop ends on WM_QUIT, where GetMessageA returns 0, and also on its error value -1.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    // Requests posted to the thread carry no window handle. Messages with one belong to windows
    // living on this thread and go to their own procedures.
    if (msg.hwnd == nullptr) {
      switch (msg.message) {
        case kPrintOpenPrinter: self->CreatePrinterDC(); break;
        case kPrintRenderPreview: self->RenderPreview(); break;
        case kPrintPrint: self->Print(); break;
        default: break;
      }
    } else {
      DispatchMessageA(&msg);
    }
  }
  // The printer DC is created, used and deleted on this thread, so it needs no lock.
  if (self->printer_dc != nullptr) DeleteDC(self->printer_dc);
  self->printer_dc = nullptr;
  return 0;
}

void TPrinter::CreatePrinterDC() {
  DEVMODEA* devmode = nullptr;
  TmyString name;
  {
    Locked l(&lock);
    devmode = pending_devmode;
    pending_devmode = nullptr;
    name = pending_name;
    pending_name = TmyString();
    // The metrics are about to be replaced, so they count as invalid until they are all written
    // again.
    dc_ready.store(0);
  }
  if (devmode == nullptr) return;
  colour_printer = devmode->dmColor == DMCOLOR_COLOR;
  if (printer_dc != nullptr) DeleteDC(printer_dc);
  printer_dc = CreateDCA("", name.c_str(), nullptr, devmode);
  free(devmode);
  if (printer_dc != nullptr) {
    SetMapMode(printer_dc, MM_TEXT);
    int dx = GetDeviceCaps(printer_dc, LOGPIXELSX), dy = GetDeviceCaps(printer_dc, LOGPIXELSY);
    int off_x = GetDeviceCaps(printer_dc, PHYSICALOFFSETX), off_y = GetDeviceCaps(printer_dc, PHYSICALOFFSETY);
    int phys_w = GetDeviceCaps(printer_dc, PHYSICALWIDTH), phys_h = GetDeviceCaps(printer_dc, PHYSICALHEIGHT);
    int horz = GetDeviceCaps(printer_dc, HORZRES), vert = GetDeviceCaps(printer_dc, VERTRES);
    if (dx > 0 && dy > 0 && phys_w > 0 && phys_h > 0) {
      // The factor is 1 / 2.54, so these are the dots in one centimetre: 236 at 600 dpi.
      int cm_x = int(dx * 0.3937007874015748 + 0.5), cm_y = int(dy * 0.3937007874015748 + 0.5);
      dpi_x = dx;
      dpi_y = dy;
      offset_x = double(off_x) / dx;
      offset_y = double(off_y) / dy;
      // The aim is a one-centimetre margin from the paper edge, less what the device already
      // leaves. With an offset of 100 dots at 600 dpi that is (236 - 100) / 600 = 0.227 inch; an
      // offset above one centimetre gives 0.
      left_margin = off_x < cm_x ? double(cm_x - off_x) / dx : 0;
      top_margin = off_y < cm_y ? double(cm_y - off_y) / dy : 0;
      // The right limit is also measured from the printable corner. On paper 4960 dots wide with
      // 4760 printable, 100 + 4760 passes 4960 - 236, so the limit is (4724 - 100) / 600 = 7.71
      // inches; otherwise the printable width applies.
      right_limit = off_x + horz > phys_w - cm_x ? double(phys_w - cm_x - off_x) / dx : double(horz) / dx;
      bottom_limit = off_y + vert > phys_h - cm_y ? double(phys_h - cm_y - off_y) / dy : double(vert) / dy;
      paper_width = double(phys_w) / dx;
      paper_height = double(phys_h) / dy;
      paper_aspect = paper_width / paper_height;
      // Set last, so a reader that sees the flag finds complete metrics.
      dc_ready.store(1);
    }
  }
  Locked l(&lock);
  // This is also called when the printer could not be opened, with dc_ready still 0. The lock is
  // held, so the callback must not wait for another thread that needs it.
  if (setup_callback != nullptr) setup_callback->OnPrinterChanged();
}

void TPrinter::RenderPreview() {
  TPrintContent* content = nullptr;
  {
    Locked l(&lock);
    content = pending_preview;
    // Taking the pointer merges queued requests: after two quick calls the first message renders
    // the newer content and the second finds null.
    pending_preview = nullptr;
  }
  if (content == nullptr) return;
  HDC screen = GetDC(nullptr);
  int sx = GetDeviceCaps(screen, LOGPIXELSX), sy = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The bitmap shows the whole sheet at screen resolution: 8.27 inches at 96 dpi gives 794 pixels.
  // Before a printer is known the size is 0, which is raised to 1.
  int w = std::max(1, int(paper_width * sx + 0.5)), h = std::max(1, int(paper_height * sy + 0.5));
  int ox = int(offset_x * sx + 0.5), oy = int(offset_y * sy + 0.5);
  HDC memory = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* pixels = nullptr;
  HBITMAP page = MakePage(w, h, &memory, &previous, &pixels);
  if (page == nullptr) return;
  if (printer_dc != nullptr && dc_ready.load()) {
    POINT old;
    // Drawing coordinates start at the printable corner, so the origin moves in by the unprintable
    // strip to place the frame as on paper.
    SetViewportOrgEx(memory, ox, oy, &old);
    content->RenderHeader(this, memory, sx, sy);
    SetViewportOrgEx(memory, old.x, old.y, nullptr);
  }
  // GDI may still hold batched drawing calls; they must be finished before the pixels are read
  // directly.
  GdiFlush();
  if (!colour_printer) {
    for (int i = 0; i < w * h; ++i) {
      uint32_t p = pixels[i];
      uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // The weights add up to 1000, so white stays 255, while pure red becomes 299 * 255 / 1000 =
      // 76.
      uint32_t grey = (299 * r + 587 * g + 114 * b) / 1000;
      pixels[i] = (p & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
    }
  }
  // A bitmap can be selected into just one DC at a time, so it is released before it is handed on.
  SelectObject(memory, previous);
  DeleteDC(memory);
  Locked l(&lock);
  if (preview != nullptr) DeleteObject(preview);
  preview = page;
  if (setup_callback != nullptr) setup_callback->OnPreviewReady();
}

BOOL CALLBACK TPrinter::AbortProc(HDC, int code) {
  // GDI passes no user pointer to an abort procedure, hence the process-wide job pointer.
  TPrinter* job = printing_job.load();
  if (job == nullptr) return TRUE;
  // A stop requested by the user returns before any code is stored, so a cancelled job reports 0.
  if (job->stop.load()) return FALSE;
  if (code == 0) return TRUE;
  job->stop.store(1);
  if (code == SP_OUTOFDISK) job->result_code = ERROR_DISK_FULL;
  else if (code == SP_OUTOFMEMORY) job->result_code = ERROR_NOT_ENOUGH_MEMORY;
  return FALSE;
}

void TPrinter::Finish(int32_t result) {
  TPrinterCallback* callback = nullptr;
  {
    Locked l(&lock);
    // The pointer is copied so that the callback runs without the lock and may wait for other
    // threads. The callback object must stay alive until that call returns.
    callback = progress_callback;
  }
  printing_job.store(nullptr);
  if (callback != nullptr) callback->OnPrintFinished(result);
}

void TPrinter::Print() {
  TPrintContent* content = nullptr;
  {
    Locked l(&lock);
    content = pending_print;
    pending_print = nullptr;
    // Cleared before any drawing; otherwise IsStopped would be true for this job's own Render.
    print_pending.store(0);
  }
  // Every print request is answered, so the progress window always closes.
  if (content == nullptr) {
    Finish(ERROR_INVALID_DATA);
    return;
  }
  // A failed call that leaves no code of its own still reports a failure.
  auto failure = [] {
    DWORD code = GetLastError();
    return int32_t(code != 0 ? code : ERROR_GEN_FAILURE);
  };
  result_code = 0;
  printing_job.store(this);
  DOCINFOA doc = {};
  doc.cbSize = sizeof(doc);
  doc.lpszDocName = document_name.c_str();
  doc.lpszOutput = print_to_file.load() ? output_path.c_str() : nullptr;
  if (printer_dc == nullptr) {
    Finish(ERROR_INVALID_HANDLE);
    return;
  }
  // The abort procedure has to be installed before StartDocA.
  SetAbortProc(printer_dc, AbortProc);
  // Clearing the last error keeps a code left by an earlier call from being reported for this one.
  SetLastError(0);
  if (StartDocA(printer_dc, &doc) <= 0) {
    Finish(failure());
    return;
  }
  SetLastError(0);
  if (StartPage(printer_dc) <= 0) {
    // The code is read before AbortDoc, which may overwrite it.
    int32_t code = failure();
    AbortDoc(printer_dc);
    Finish(code);
    return;
  }
  bool direct = true;
  int caps = GetDeviceCaps(printer_dc, RASTERCAPS);
  // Contents with more than 200000 points are drawn into memory and sent as one image if the
  // device accepts bitmaps; others are drawn on the printer directly.
  if (content->GetPointCount() > kPrintBitmapPoints && (caps & RC_BITBLT)) {
    int rx = 0, ry = 0;
    // Up to 600 dpi the bitmap matches the device dot for dot. A 1200 dpi device gets a 600 dpi
    // bitmap stretched to twice the size, but only if it can stretch; otherwise rx stays 0 and the
    // page is drawn directly.
    if (dpi_x <= 600 && dpi_y <= 600) rx = dpi_x, ry = dpi_y;
    else if (caps & RC_STRETCHBLT) rx = std::min(dpi_x, 600), ry = std::min(dpi_y, 600);
    if (rx > 0) {
      int w = int((right_limit - left_margin) * rx), h = int((bottom_limit - top_margin) * ry);
      HDC memory = nullptr;
      HGDIOBJ previous = nullptr;
      HBITMAP page = w > 0 && h > 0 ? MakePage(w, h, &memory, &previous, nullptr) : nullptr;
      if (page != nullptr) {
        // Cleared only once the bitmap exists, so a failed allocation falls back to direct
        // drawing.
        direct = false;
        // The bitmap covers just the area inside the margins, so the origin moves back by them:
        // 0.25 inch at 600 dpi shifts by -150 and brings the frame's corner to pixel 0.
        SetViewportOrgEx(memory, -int(rx * left_margin), -int(ry * top_margin), nullptr);
        content->RenderHeader(this, memory, rx, ry);
        SetViewportOrgEx(memory, 0, 0, nullptr);
        GdiFlush();
        if (!stop.load()) {
          int x = int(dpi_x * left_margin), y = int(dpi_y * top_margin);
          if (rx == dpi_x && ry == dpi_y) {
            BitBlt(printer_dc, x, y, w, h, memory, 0, 0, SRCCOPY);
          } else {
            SetStretchBltMode(printer_dc, HALFTONE);
            // HALFTONE mode requires the brush origin to be set again, or the brush pattern may be
            // misaligned.
            SetBrushOrgEx(printer_dc, 0, 0, nullptr);
            StretchBlt(printer_dc, x, y, int((right_limit - left_margin) * dpi_x),
                       int((bottom_limit - top_margin) * dpi_y), memory, 0, 0, w, h, SRCCOPY);
          }
        }
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(page);
      }
    }
  }
  if (direct) content->RenderHeader(this, printer_dc, dpi_x, dpi_y);
  // Read after drawing, since AbortProc may have stored a code in the meantime. A stopped job
  // reports this value, which is 0 unless such a code was stored.
  int32_t result = result_code;
  if (stop.load()) {
    AbortDoc(printer_dc);
  } else {
    SetLastError(0);
    if (EndPage(printer_dc) <= 0) {
      result = failure();
      AbortDoc(printer_dc);
    } else {
      SetLastError(0);
      if (EndDoc(printer_dc) <= 0) {
        result = failure();
        AbortDoc(printer_dc);
      }
    }
  }
  Finish(result);
}

namespace {
// No lock guards this pointer, so it must be installed before another thread can call RunPrintJob.
TPrintJobRunner print_job_runner = nullptr;
}  // namespace

void SetPrintJobRunner(TPrintJobRunner runner) { print_job_runner = runner; }

void RunPrintJob(HWND owner, TPrintContent* content) {
  if (print_job_runner != nullptr)
    print_job_runner(owner, content);
  else
    delete content;
}
