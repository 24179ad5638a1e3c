// The two windows that drive a print job: the setup window (printer, properties,
// orientation, print to file, label, colours and a live preview) and the progress window
// (a small animation and Abort while the print thread works).
#pragma once
#include <windows.h>
#include <winspool.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_frame_window.h"
#include "services/printer.h"

class CtbButton;
class CtbCheckBox;
class CtbComboBox;
class CtbEdit;
class CtbPanel;
class Tmy_Label;

// Window messages the print thread's callbacks post to the windows.
inline constexpr UINT kMsgPrinterChanged = WM_APP + 1000;  // setup: request a preview
inline constexpr UINT kMsgPreviewReady = WM_APP + 1001;    // setup: draw the preview
inline constexpr UINT kMsgPrintFinished = WM_APP + 1000;   // progress: wParam result
inline constexpr UINT kMsgAnimate = WM_APP + 1001;         // progress: next animation step

inline constexpr wchar_t kPrintingKey[] = L"Software\\Corvalen\\Halvex\\UI\\Printing";
inline constexpr wchar_t kColorDialogKey[] = L"Software\\Corvalen\\Halvex\\UI\\ColorDialog";

class TPrintSetupWindow : public CtbFrameWindow, public TPrinterSetupCallback {
 public:
  TPrintSetupWindow(HWND owner, TPrinter* job, TPrintContent* content);
  ~TPrintSetupWindow() override;

  void OnTimer(uint32_t timer_id) override;
  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // The print thread's notices: they only post to the window.
  void OnPrinterChanged() override;
  void OnPreviewReady() override;

  void LoadPrinters();
  void ApplyPrinter();
  void RequestPreview();
  void DrawPreview();
  void ShowProperties();
  void ChooseColour();
  void ApplyColour(COLORREF colour);
  bool Landscape() const;

  uint32_t printer_count = 0;
  std::vector<BYTE> printer_buffer;  // PRINTER_INFO_2A records and their strings
  PRINTER_INFO_2A* selected = nullptr;
  // The selected printer's DEVMODE, sized as the driver asks for it.
  std::vector<BYTE> devmode;
  TPrinter* job;
  TPrintContent* content;
  Tmy_Label* name_caption = nullptr;
  CtbComboBox* printer_combo = nullptr;
  CtbButton* properties = nullptr;
  Tmy_Label* type_caption = nullptr;
  Tmy_Label* type_value = nullptr;
  Tmy_Label* port_caption = nullptr;
  Tmy_Label* port_value = nullptr;
  CtbCheckBox* to_file = nullptr;
  Tmy_Label* orientation_caption = nullptr;
  CtbComboBox* orientation = nullptr;
  Tmy_Label* label_caption = nullptr;
  CtbEdit* label_edit = nullptr;
  CtbPanel* preview_panel = nullptr;
  Tmy_Label* colour_caption = nullptr;
  CtbComboBox* colour_items = nullptr;
  CtbPanel* swatch = nullptr;
  Tmy_Label* generating = nullptr;
  CtbButton* cancel = nullptr;
  CtbButton* print = nullptr;
  HBITMAP preview_bitmap = nullptr;
  HDC preview_dc = nullptr;
  bool loading = false;

 private:
  void OnPrinterSelected(TmyControl* sender);
  void OnOrientation(TmyControl* sender);
  void OnLabelChange(TmyControl* sender);
  void OnColourItem(TmyControl* sender);
  void OnSwatchClick(TmyControl* sender, uint32_t keys, int x, int y);
  void OnPropertiesClick(TmyControl* sender);
  void OnPrintClick(TmyControl* sender);
  void OnCancelClick(TmyControl* sender);
  void OnPreviewPaint(TmyControl* sender, HDC dc);
  void OnSwatchPaint(TmyControl* sender, HDC dc);
  void UpdateEnabled();
  int32_t CurrentColourItem() const;
};

class TPrintProgressWindow : public CtbFrameWindow, public TPrinterCallback {
 public:
  TPrintProgressWindow(HWND owner, TPrinter* job, TPrintContent* content);
  ~TPrintProgressWindow() override;

  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void OnPrintFinished(int32_t result) override;
  bool GetFileName(TmyString* path) override;

  TPrinter* job;
  TPrintContent* content;
  CtbButton* abort = nullptr;
  CtbPanel* animation = nullptr;
  int32_t position = 0;
  int32_t step = 1;
  UINT timer_id = 0;
  int32_t result_code = 0;

 private:
  void OnAbort(TmyControl* sender);
  void OnAnimationPaint(TmyControl* sender, HDC dc);
};

// Prints a display's content through the setup and progress windows over `owner`; takes
// the content. The program installs it as the print job runner.
void RunPrintSetupAndProgress(HWND owner, TPrintContent* content);
