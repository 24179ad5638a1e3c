// Printing: a print job with its own thread that opens the printer, renders preview
// bitmaps of the page and prints it, driven by thread messages from the setup and
// progress windows and answering through two callback interfaces. What is printed is a
// snapshot of a display: the page frame is drawn here, the plot by the content.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <vector>

#include "services/translation.h"
#include "src/myString.h"

class TPrinter;

// Thread messages of the print thread.
enum : UINT {
  kPrintOpenPrinter = WM_APP + 1000,    // 33768
  kPrintRenderPreview = WM_APP + 1001,  // 33769
  kPrintPrint = WM_APP + 1002,          // 33770
};

inline constexpr int kPrintColorCount = 12;
// Large printouts are drawn into a bitmap first.
inline constexpr int kPrintBitmapPoints = 200000;

class TPrintContent {
 public:
  TPrintContent();
  virtual int GetPointCount() = 0;
  virtual ~TPrintContent();
  // The plot, inside the rectangle the frame leaves; a and b are dots per inch.
  virtual void Render(TPrinter* job, HDC dc, int a, int b, int left, int top, int right,
                      int bottom) = 0;

  // The page frame (header, footer, label) and then Render.
  void RenderHeader(TPrinter* job, HDC dc, int a, int b);
  void AddColorId(int32_t id);

  TmyString date_line;
  TmyString title;
  TmyString serial_number;
  double resolution_bandwidth = 0;  // Hz; 0 = not shown
  int32_t hf_attenuator = 0;        // dB; 0 = not shown
  uint8_t preamplifier = 0;
  uint8_t adc_clipping = 0;
  uint8_t frequency_valid = 0;
  uint64_t frequency = 0;           // Hz
  int32_t bandwidth = 0;            // Hz; 0 = not shown
  TmyString mode;
  double averaging_time = 0;        // s; 0 = not shown
  int32_t step = 0;                 // Hz; 0 or less = not shown
  std::vector<int32_t> color_ids;   // offered in this order; 0 (Label) first
};

class TPrinterCallback {
 public:
  virtual void OnPrintFinished(int32_t result) = 0;
  virtual bool GetFileName(TmyString* path) = 0;

 protected:
  ~TPrinterCallback() = default;
};

class TPrinterSetupCallback {
 public:
  virtual void OnPrinterChanged() = 0;
  virtual void OnPreviewReady() = 0;

 protected:
  ~TPrinterSetupCallback() = default;
};

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  // Ends the print thread, waiting at most the stop limit. False (traced) when it did not
  // end: the job and what it prints must then be left alive, not deleted.
  bool Shutdown();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  void ReadColors();
  bool WriteColors();
  void SelectPrinter(const char* name, const DEVMODEA* devmode);
  void RequestPreview(TPrintContent* content);
  void StartPrint(TPrintContent* content);
  COLORREF GetColor(int32_t id);
  void SetColor(int32_t id, COLORREF colour);
  TmyString GetColorName(int32_t id);
  bool IsStopped() const { return stop.load() != 0 || print_pending.load() != 0; }
  void Stop() { stop.store(1); }

  void SetSetupCallback(TPrinterSetupCallback* callback);
  void SetProgressCallback(TPrinterCallback* callback);
  void SetLabel(const TmyString& text);
  TmyString GetLabel();
  // The preview bitmap, now the caller's; null when none is ready.
  HBITMAP TakePreview();
  void SetPrintToFile(bool on) { print_to_file.store(on ? 1 : 0); }

  // Page metrics, valid while dc_ready is set (written by the print thread).
  DEVMODEA* pending_devmode = nullptr;
  TmyString pending_name;
  TmyString label;
  std::atomic<uint8_t> dc_ready{0};
  double left_margin = 0, top_margin = 0, right_limit = 0, bottom_limit = 0;  // inches
  int32_t dpi_x = 0, dpi_y = 0;
  double paper_width = 0, paper_height = 0;
  double offset_x = 0, offset_y = 0;
  double paper_aspect = 1;
  uint8_t colour_printer = 0;
  std::atomic<uint8_t> print_to_file{0};
  HDC printer_dc = nullptr;
  CRITICAL_SECTION lock;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  HANDLE start_event = nullptr;
  TPrinterSetupCallback* setup_callback = nullptr;
  TPrinterCallback* progress_callback = nullptr;
  HBITMAP preview = nullptr;
  // A preview still queued when the print starts never takes the print's content.
  TPrintContent* pending_preview = nullptr;
  TPrintContent* pending_print = nullptr;
  std::atomic<uint8_t> stop{0};
  std::atomic<uint8_t> print_pending{0};
  TmyString document_name;
  TmyString output_path;
  int32_t result_code = 0;
  std::map<int32_t, COLORREF> colors;
  std::map<int32_t, TmyString> names;

 private:
  static DWORD WINAPI ThreadProc(void* self);
  static BOOL CALLBACK AbortProc(HDC dc, int code);
  void CreatePrinterDC();
  void RenderPreview();
  void Print();
  void Finish(int32_t result);
};

// Default colour of each print colour item and its text number.
struct PrintColorItem {
  TextId name;
  COLORREF colour;
};
extern const PrintColorItem kPrintColorItems[kPrintColorCount];

// int(dots_per_inch * mm / 25.4 + 0.5).
inline int MillimetresToDots(int dots_per_inch, double mm) {
  return int(dots_per_inch * mm / 25.4 + 0.5);
}

// Prints through the program's setup and progress windows over `owner`; takes the content.
// The windows sit above this room, so the program installs them at start-up; a host that
// installed none drops the content.
using TPrintJobRunner = void (*)(HWND owner, TPrintContent* content);
void SetPrintJobRunner(TPrintJobRunner runner);
void RunPrintJob(HWND owner, TPrintContent* content);
