/*
 * Runs a print job from setup to finish: a modal setup window chooses printer, orientation, label
 * and colours and shows a preview, then a second modal window starts the print, animates while it
 * runs and returns a result code. Both windows drive one shared TPrinter and one TPrintContent,
 * which they borrow; RunPrintSetupAndProgress owns them and decides when they are freed. The job
 * answers through callbacks that merely post messages, so the follow-up work happens in each
 * window's WndProc. Changes in setup reach the job at once, while printer name and orientation are
 * stored in the registry when Print is chosen.
 */
#include "shell/print_windows.h"

#include <commdlg.h>
#include <mmsystem.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "controls/ctb_registry.h"
#include "services/app_context.h"
#include "services/translation.h"
#include "shell/file_dialogs.h"
#include "shell/ui_settings.h"
#include "src/myLabel.h"

namespace {

const char* T(uint32_t number, const char* english) { return TranslatedText(number, english); }

constexpr UINT_PTR kNoticeTimer = 1;   // hides "Generating preview..."
constexpr UINT_PTR kPreviewTimer = 2;  // a preview 250 ms after the last change
// Timer ids belong to a window, so sharing the value 1 with kNoticeTimer causes no clash: each id
// is used in a different window class.
constexpr UINT_PTR kStartTimer = 1;    // the progress window starts the print

Tmy_Label* Caption(TmyControl* parent, const char* text, int x, int y, int w) {
  auto* l = new Tmy_Label(TmyString(text), parent, x, y, w, 19);
  l->text_alignment = 0x41;
  return l;
}

// The colour chooser's hook: a change of its red, green or blue field reaches the item at
// once, before the chooser closes.
TPrintSetupWindow* choosing = nullptr;

// The hook gets no object pointer, so it finds its window through the choosing global. An empty
// field makes GetDlgItemInt report failure and a value such as 300 fails the range test, so
// half-typed input is skipped until the three fields form a valid colour.
UINT_PTR CALLBACK ChooserHook(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_COMMAND && choosing != nullptr && LOWORD(wparam) >= 703 && LOWORD(wparam) <= 708) {
    BOOL ok_r = FALSE, ok_g = FALSE, ok_b = FALSE;
    UINT r = GetDlgItemInt(dialog, 706, &ok_r, FALSE);
    UINT g = GetDlgItemInt(dialog, 707, &ok_g, FALSE);
    UINT b = GetDlgItemInt(dialog, 708, &ok_b, FALSE);
    if (ok_r && ok_g && ok_b && r < 256 && g < 256 && b < 256) choosing->ApplyColour(RGB(r, g, b));
  }
  // Zero lets the dialog go on with its own handling of the message.
  return 0;
}

TPrintProgressWindow* animated = nullptr;

// Multimedia timer callbacks run on a thread of their own, with the window handle passed in as
// user data. SendNotifyMessageA does not wait for a window of another thread; a waiting send could
// deadlock with the destructor, where the synchronous timeKillEvent waits for this callback.
void CALLBACK AnimationTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  SendNotifyMessageA(reinterpret_cast<HWND>(user), kMsgAnimate, 0, 0);
}

}  // namespace

// ---- setup window ----------------------------------------------------------------------

TPrintSetupWindow::TPrintSetupWindow(HWND owner, TPrinter* print_job, TPrintContent* print_content)
    : CtbFrameWindow(T(1460, "Print"), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                     WS_EX_WINDOWEDGE | WS_EX_NOPARENTNOTIFY | WS_EX_DLGMODALFRAME, -1, -1, 700, 400, owner),
      job(print_job),
      content(print_content) {
  // Rows are placed from the top, 22 pixels apart, and many positions are read from the bounds of
  // controls made earlier, so the order of creation matters.
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);
  int y = 20;
  name_caption = Caption(this, T(1461, "Printer name"), 20, y, 90);
  printer_combo = new CtbComboBox(window, 113, y, 300);
  properties = new CtbButton(TmyString(T(1462, "Properties")), this, printer_combo->Bounds().right + 17, y, 65, 19);
  const int value_x = printer_combo->Left(), value_w = printer_combo->GetWidth() + 14;
  y += 22;
  type_caption = Caption(this, T(1463, "Printer type"), 20, y, 90);
  type_value = Caption(this, "", value_x, y, value_w);
  y += 22;
  port_caption = Caption(this, T(1464, "Printer port"), 20, y, 90);
  port_value = Caption(this, "", value_x, y, value_w);
  y += 22;
  orientation_caption = Caption(this, T(1465, "Paper orientation"), 20, y, 90);
  orientation = new CtbComboBox(window, value_x, y, 110);
  orientation->items.InsertString(TmyString((std::string(" ") + T(1466, "Portrait")).c_str()), -1);
  orientation->items.InsertString(TmyString((std::string(" ") + T(1467, "Landscape")).c_str()), -1);
  to_file = new CtbCheckBox(this, TmyString(T(1468, "Print to file")), port_value->Bounds().right - 150, y, 150);
  y += 22;
  label_caption = Caption(this, T(1469, "Label"), 20, y, 90);
  label_edit = new CtbEdit(window, value_x, y, value_w);
  SendMessageA(label_edit->window, EM_LIMITTEXT, 1024, 0);
  // The preview is a square starting at x = 40 and ending 20 pixels short of the Properties
  // button's right edge. If the combo box spans 113 to 413, the button spans 430 to 495 and the
  // square's side is 435.
  const int side = properties->Bounds().right - 60;
  preview_panel = new CtbPanel("", window, 40, label_edit->Bounds().bottom + 20, side, side, WS_CHILD | WS_VISIBLE);
  generating = Caption(this, T(1471, "Generating preview..."), preview_panel->Bounds().right + 10,
                       preview_panel->Top(), 112);
  generating->SetVisible(false);
  const int bottom_y = preview_panel->Bounds().bottom + 20;
  colour_caption = Caption(this, T(1470, "Color"), 20, bottom_y, 35);
  colour_items = new CtbComboBox(window, colour_caption->Bounds().right + 3, bottom_y, 120);
  swatch = new CtbPanel("", window, colour_items->Bounds().right + 17, bottom_y, 38, 19, WS_CHILD | WS_VISIBLE);
  swatch->SetFrameWidth(1);
  swatch->SetFrameStyle(6);
  swatch->SetCursor(LoadCursorA(nullptr, IDC_HAND));
  cancel = new CtbButton(TmyString(T(1, "Cancel")), this, properties->Left(), bottom_y, 65, 19);
  print = new CtbButton(TmyString(T(1472, "Print")), this, cancel->Left() - 68, bottom_y, 65, 19);
  for (CtbButton* b : {properties, cancel, print}) ColorSchemeManager().RegisterButton(b);
  ColorSchemeManager().RegisterCheckBox(to_file);
  ColorSchemeManager().RegisterEdit(label_edit);
  ColorSchemeManager().RegisterPanel(preview_panel);
  for (CtbComboBox* c : {printer_combo, orientation, colour_items}) ApplyComboBoxColors(c);

  // The orientation setting; anything but 0 and 1 is landscape.
  uint32_t stored = 1;
  CtbRegKey settings;
  settings.Open(HKEY_CURRENT_USER, kPrintingKey, false, KEY_READ);
  if (!ReadDword(settings.Handle(), L"Orientation", &stored) || stored > 1) stored = 1;
  orientation->SetItemIndex(int(stored));

  // CurrentColourItem uses the selected position directly as an index into color_ids, so the combo
  // box must keep the ids' order and gain no extra rows.
  for (int32_t id : content->color_ids)
    colour_items->items.InsertString(TmyString(" ").ConcatString(job->GetColorName(id)), -1);
  if (content->color_ids.empty()) {
    colour_caption->SetVisible(false);
    colour_items->SetVisible(false);
    swatch->SetVisible(false);
  } else {
    colour_items->SetItemIndex(0);
  }

  // Handlers are bound after the first selections are made, so those selections cannot trigger
  // them. Later changes made by code are wrapped in the loading flag instead.
  printer_combo->SelectionChangedEvent.Bind<&TPrintSetupWindow::OnPrinterSelected>(this);
  orientation->SelectionChangedEvent.Bind<&TPrintSetupWindow::OnOrientation>(this);
  label_edit->ChangeEvent.Bind<&TPrintSetupWindow::OnLabelChange>(this);
  colour_items->SelectionChangedEvent.Bind<&TPrintSetupWindow::OnColourItem>(this);
  swatch->MouseUpEvent.Bind<&TPrintSetupWindow::OnSwatchClick>(this);
  swatch->PaintEvent.Bind<&TPrintSetupWindow::OnSwatchPaint>(this);
  preview_panel->PaintEvent.Bind<&TPrintSetupWindow::OnPreviewPaint>(this);
  properties->ClickEvent.Bind<&TPrintSetupWindow::OnPropertiesClick>(this);
  print->ClickEvent.Bind<&TPrintSetupWindow::OnPrintClick>(this);
  cancel->ClickEvent.Bind<&TPrintSetupWindow::OnCancelClick>(this);

  int right = 0, bottom = 0;
  for (TmyControl* c = FirstChild(); c != nullptr; c = c->NextSibling())
    right = std::max(right, int(c->Bounds().right)), bottom = std::max(bottom, int(c->Bounds().bottom));
  // These six were created with the window handle as their parent instead of this object, so they
  // are measured by name as well as by the walk over children.
  for (TmyControl* c : std::initializer_list<TmyControl*>{printer_combo, orientation, label_edit, preview_panel,
                                                          colour_items, swatch})
    right = std::max(right, int(c->Bounds().right)), bottom = std::max(bottom, int(c->Bounds().bottom));
  SetClientSize(right + 20, bottom + 20);
  CenterOnMonitor();
  // The callback has to be in place before LoadPrinters, which can reach job->SelectPrinter
  // through ApplyPrinter. Drawing first gives the panel a bitmap to paint from in the meantime.
  job->SetSetupCallback(this);
  DrawPreview();
  LoadPrinters();
}

TPrintSetupWindow::~TPrintSetupWindow() {
  KillTimer(window, kNoticeTimer);
  KillTimer(window, kPreviewTimer);
  // The bitmap is still selected into preview_dc, and GDI does not delete a bitmap that is
  // selected into a DC, so the DC goes first.
  if (preview_dc != nullptr) DeleteDC(preview_dc);
  if (preview_bitmap != nullptr) DeleteObject(preview_bitmap);
}

// Posting returns to the job at once and moves the work to the thread that owns this window,
// whichever thread the job calls from. WndProc turns this message into RequestPreview and the next
// one into DrawPreview.
void TPrintSetupWindow::OnPrinterChanged() { PostMessageA(window, kMsgPrinterChanged, 0, 0); }
void TPrintSetupWindow::OnPreviewReady() { PostMessageA(window, kMsgPreviewReady, 0, 0); }

// Relies on the order in which the constructor inserts the items: 0 is portrait, 1 is landscape.
// No selection counts as portrait.
bool TPrintSetupWindow::Landscape() const { return orientation->selected_index == 1; }

// Fills the combo box and picks a printer. The records and the strings they point to live in
// printer_buffer, and selected points into it, so resizing or clearing the buffer invalidates
// selected; that is why it is reset here. The loading flag keeps OnPrinterSelected quiet while the
// list is rebuilt.
void TPrintSetupWindow::LoadPrinters() {
  loading = true;
  printer_buffer.clear();
  printer_count = 0;
  selected = nullptr;
  printer_combo->items.Clear();
  DWORD needed = 0, count = 0;
  // The first call has no buffer and just reports the bytes needed; the second fills the buffer.
  // If the second fails, the count drops to zero and the list is treated as empty.
  EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed > 0) {
    printer_buffer.resize(needed);
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, printer_buffer.data(), needed,
                       &needed, &count))
      count = 0;
  }
  printer_count = count;
  if (printer_count == 0) {
    printer_combo->items.InsertString(TmyString(T(1473, "No printer")), -1);
    printer_combo->SetItemIndex(0);
    loading = false;
    ApplyPrinter();
    return;
  }
  auto* list = reinterpret_cast<PRINTER_INFO_2A*>(printer_buffer.data());
  // Swapping whole records is enough because their string pointers still lead into the same
  // buffer. Sorting must come before selected is set and before the rows are inserted, since a
  // combo box row and its record share one index.
  for (uint32_t i = 0; i + 1 < printer_count; ++i)
    for (uint32_t j = i + 1; j < printer_count; ++j)
      if (lstrcmpiA(list[i].pPrinterName, list[j].pPrinterName) > 0) std::swap(list[i], list[j]);
  char wanted[1025] = {}, default_name[1024] = {};
  CtbRegKey settings;
  if (settings.Open(HKEY_CURRENT_USER, kPrintingKey, false, KEY_READ))
    settings.ReadString(L"PrinterName", wanted, 1024, "");
  DWORD size = sizeof(default_name);
  if (!GetDefaultPrinterA(default_name, &size)) default_name[0] = 0;
  // The choice falls from the stored name to the default printer to the first row. With printers
  // A, B and C, default B and a stored name X that is no longer there, the first search leaves
  // index at -1 and the second finds B at 1. With neither a stored name nor a default, row 0 is
  // taken.
  if (wanted[0] == 0 && default_name[0] != 0) strcpy(wanted, default_name);
  int index = -1;
  for (uint32_t i = 0; i < printer_count; ++i) {
    printer_combo->items.InsertString(TmyString(" ").Concat(list[i].pPrinterName), -1);
    if (index < 0 && wanted[0] != 0 && lstrcmpiA(list[i].pPrinterName, wanted) == 0) index = int(i);
  }
  if (index < 0 && wanted[0] == 0) index = 0;
  if (index < 0)
    for (uint32_t i = 0; i < printer_count && index < 0; ++i)
      if (default_name[0] != 0 && lstrcmpiA(list[i].pPrinterName, default_name) == 0) index = int(i);
  if (index < 0) index = 0;
  selected = &list[index];
  printer_combo->SetItemIndex(index);
  loading = false;
  ApplyPrinter();
}

// Builds a DEVMODE for the selected printer and hands it to the job, then refreshes the labels and
// enabled states. With no selection it blanks the labels and disables the printer controls. If the
// printer cannot be opened or the driver reports no size, devmode stays empty and SelectPrinter is
// not called.
void TPrintSetupWindow::ApplyPrinter() {
  if (selected != nullptr) {
    HANDLE printer = nullptr;
    devmode.clear();
    if (OpenPrinterA(selected->pPrinterName, &printer, nullptr)) {
      // As large as the driver asks for, whatever the spooler's copy holds.
      LONG size = DocumentPropertiesA(window, printer, selected->pPrinterName, nullptr, nullptr, 0);
      if (size > 0) {
        devmode.assign(size_t(size), 0);
        auto* dm = reinterpret_cast<DEVMODEA*>(devmode.data());
        if (selected->pDevMode != nullptr) {
          // A DEVMODE is its public part plus the driver's private bytes. The copy is limited to
          // the buffer, and whatever it does not reach stays zero: if the driver asks for 500
          // bytes and the spooler's copy holds 356, the last 144 are zero.
          size_t have = size_t(selected->pDevMode->dmSize) + selected->pDevMode->dmDriverExtra;
          memcpy(dm, selected->pDevMode, std::min(have, devmode.size()));
        } else {
          DocumentPropertiesA(window, printer, selected->pPrinterName, dm, nullptr, DM_OUT_BUFFER);
        }
      }
      ClosePrinter(printer);
    }
    if (!devmode.empty()) {
      auto* dm = reinterpret_cast<DEVMODEA*>(devmode.data());
      // The window's current orientation replaces the one in the printer's settings, so the user's
      // choice carries over from one printer to the next.
      dm->dmOrientation = Landscape() ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      job->SelectPrinter(selected->pPrinterName, dm);
      if (dm->dmFields & DM_ORIENTATION) {
        // The combo box is set from the DEVMODE after SelectPrinter has had it. Without the
        // loading flag this change could run OnOrientation and select the printer a second time.
        loading = true;
        orientation->SetItemIndex(dm->dmOrientation == DMORIENT_PORTRAIT ? 0 : 1);
        loading = false;
      }
    }
    type_value->SetCaption(TmyString(" ").Concat(selected->pDriverName != nullptr ? selected->pDriverName : ""), false);
    port_value->SetCaption(TmyString(" ").Concat(selected->pPortName != nullptr ? selected->pPortName : ""), false);
  } else {
    type_value->SetCaption(TmyString(""), false);
    port_value->SetCaption(TmyString(""), false);
  }
  UpdateEnabled();
}

// Orientation needs a DEVMODE whose dmFields includes DM_ORIENTATION, so it can be disabled while
// the other printer controls are enabled. Cancel stays enabled even with no printer.
void TPrintSetupWindow::UpdateEnabled() {
  const bool on = selected != nullptr;
  const auto* dm = devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEA*>(devmode.data());
  const bool has_orientation = on && dm != nullptr && (dm->dmFields & DM_ORIENTATION);
  for (TmyControl* c : std::initializer_list<TmyControl*>{name_caption, printer_combo, properties, type_caption,
                                                          type_value, port_caption, port_value, to_file, print})
    c->SetEnabled(on);
  orientation_caption->SetEnabled(has_orientation);
  orientation->SetEnabled(has_orientation);
  cancel->SetEnabled(true);
}

void TPrintSetupWindow::OnPrinterSelected(TmyControl*) {
  // With no printers the combo box still has its "No printer" row at index 0, which has no record
  // behind it; the count test keeps that row from being used as one.
  if (loading || printer_count == 0) return;
  int index = printer_combo->selected_index;
  if (index < 0 || uint32_t(index) >= printer_count) return;
  selected = &reinterpret_cast<PRINTER_INFO_2A*>(printer_buffer.data())[index];
  ApplyPrinter();
}

// Updates the existing DEVMODE in place, so settings made in the property sheet survive a change
// of orientation. No preview is requested here; that follows when the job calls OnPrinterChanged.
void TPrintSetupWindow::OnOrientation(TmyControl*) {
  if (loading || selected == nullptr || devmode.empty()) return;
  auto* dm = reinterpret_cast<DEVMODEA*>(devmode.data());
  dm->dmOrientation = Landscape() ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  job->SelectPrinter(selected->pPrinterName, dm);
}

void TPrintSetupWindow::OnLabelChange(TmyControl*) {
  job->SetLabel(label_edit->GetText());
  // Each change sets the same timer again, so a run of keystrokes leads to one preview after the
  // last of them. RequestPreview stops the timer.
  SetTimer(kPreviewTimer, 250);
}

void TPrintSetupWindow::ShowProperties() {
  if (selected == nullptr || devmode.empty()) return;
  auto* dm = reinterpret_cast<DEVMODEA*>(devmode.data());
  PRINTER_DEFAULTSA defaults = {nullptr, dm, PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  DWORD error = 0;
  if (OpenPrinterA(selected->pPrinterName, &printer, &defaults)) {
    // The sheet writes to a separate buffer, so cancelling it leaves devmode as it was.
    std::vector<BYTE> edited(devmode.size());
    LONG r = DocumentPropertiesA(window, printer, selected->pPrinterName, reinterpret_cast<DEVMODEA*>(edited.data()),
                                 dm, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    if (r == IDOK) {
      devmode = edited;
      // The pointer is taken again because assigning to the vector may replace its storage.
      dm = reinterpret_cast<DEVMODEA*>(devmode.data());
      if (dm->dmFields & DM_ORIENTATION) {
        loading = true;
        orientation->SetItemIndex(dm->dmOrientation == DMORIENT_PORTRAIT ? 0 : 1);
        loading = false;
      }
      job->SelectPrinter(selected->pPrinterName, dm);
      UpdateEnabled();
    } else if (r < 0) {
      // The error is read before ClosePrinter, which could overwrite it.
      error = GetLastError();
    }
    ClosePrinter(printer);
    // Zero or more covers both OK and Cancel in the sheet; a negative result goes on to the
    // message box.
    if (r >= 0) return;
  } else {
    error = GetLastError();
  }
  ShowMessageBoxFor(this, FormatSystemError(error, T(1474, "Failed to open printer configuration property sheet.")).c_str(),
                    T(6, "Error"), MB_ICONERROR);
}

void TPrintSetupWindow::OnPropertiesClick(TmyControl*) { ShowProperties(); }

// Returns -1 when nothing valid is selected, which ApplyColour and ChooseColour take as nothing to
// do.
int32_t TPrintSetupWindow::CurrentColourItem() const {
  int index = colour_items->selected_index;
  return index >= 0 && size_t(index) < content->color_ids.size() ? content->color_ids[size_t(index)] : -1;
}

void TPrintSetupWindow::OnColourItem(TmyControl*) { swatch->Invalidate(); }

void TPrintSetupWindow::OnSwatchPaint(TmyControl* sender, HDC dc) {
  RECT r;
  sender->GetClientRect(&r);
  HBRUSH b = CreateSolidBrush(job->GetColor(CurrentColourItem()));
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Called from the chooser's hook while the dialog is open and from ChooseColour once it closes. An
// unchanged colour returns early, so repeated notifications do not keep restarting the preview
// timer. Calling job->WriteColors is left to ChooseColour.
void TPrintSetupWindow::ApplyColour(COLORREF colour) {
  const int32_t id = CurrentColourItem();
  if (id < 0 || job->GetColor(id) == colour) return;
  job->SetColor(id, colour);
  SetTimer(kPreviewTimer, 250);
  swatch->Invalidate();
}

void TPrintSetupWindow::ChooseColour() {
  const int32_t id = CurrentColourItem();
  if (id < 0) return;
  // ChooseColorA requires an array of sixteen custom colours; entries stay black when the registry
  // holds none.
  COLORREF custom[16] = {};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kColorDialogKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = sizeof(custom);
    RegQueryValueExW(key, L"CustomColors", nullptr, &type, reinterpret_cast<BYTE*>(custom), &size);
    RegCloseKey(key);
  }
  // The hook can change the job's colour while the dialog is open, so the starting colour is kept
  // for Cancel to restore.
  const COLORREF before = job->GetColor(id);
  CHOOSECOLORA cc = {};
  cc.lStructSize = sizeof(cc);
  cc.hwndOwner = window;
  cc.rgbResult = before;
  cc.lpCustColors = custom;
  cc.Flags = CC_ANYCOLOR | CC_ENABLEHOOK | CC_FULLOPEN | CC_RGBINIT;
  cc.lpfnHook = ChooserHook;
  choosing = this;
  CtbModalScope* scope = CtbModalScope::Begin(window);
  BOOL ok = ChooseColorA(&cc);
  CtbModalScope::End(scope);
  choosing = nullptr;
  // This runs after OK and Cancel alike, so custom colours defined in a cancelled dialog are kept.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kColorDialogKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExW(key, L"CustomColors", 0, REG_BINARY, reinterpret_cast<const BYTE*>(custom), sizeof(custom));
    RegCloseKey(key);
  }
  if (ok) {
    ApplyColour(cc.rgbResult);
    job->WriteColors();
  } else {
    // Undoes what the hook applied; if the colour never changed, the call does nothing.
    ApplyColour(before);
  }
}

void TPrintSetupWindow::OnSwatchClick(TmyControl*, uint32_t, int, int) { ChooseColour(); }

// Window timers repeat, so the preview timer is stopped first, or it would ask for a new preview
// every 250 ms. With no printer selected the sheet is cleared directly, without involving the job.
void TPrintSetupWindow::RequestPreview() {
  KillTimer(window, kPreviewTimer);
  if (selected == nullptr) {
    DrawPreview();
    return;
  }
  generating->SetVisible(true);
  // A notice timer left from an earlier DrawPreview would hide the new notice too soon.
  // UpdateWindow then paints the notice before the job is asked for the preview.
  KillTimer(window, kNoticeTimer);
  UpdateWindow(window);
  job->RequestPreview(content);
}

// Redraws the off-screen picture that OnPreviewPaint copies to the panel. The bitmap is made once
// at the panel's size on the first call, so the panel must not be resized afterwards.
void TPrintSetupWindow::DrawPreview() {
  const int w = preview_panel->GetWidth(), h = preview_panel->GetHeight();
  if (preview_bitmap == nullptr) {
    HDC screen = ::GetDC(nullptr);
    preview_dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen DC because a new memory DC holds a monochrome bitmap, and
    // one compatible with it would be monochrome too.
    preview_bitmap = CreateCompatibleBitmap(screen, w, h);
    ::ReleaseDC(nullptr, screen);
    SelectObject(preview_dc, preview_bitmap);
    SetStretchBltMode(preview_dc, HALFTONE);
    // Windows requires the brush origin to be set again after switching to HALFTONE.
    SetBrushOrgEx(preview_dc, 0, 0, nullptr);
  }
  RECT all = {0, 0, w, h};
  HBRUSH back = CreateSolidBrush(GetBackColor());
  FillRect(preview_dc, &all, back);
  DeleteObject(back);
  // The aspect is width over height, with a square sheet until the job supplies a positive value.
  // The longer side fills the panel less one pixel at each end for the frame. In a 435 pixel panel
  // an aspect of 1.414 gives 433 by 306, placed at 1, 64.
  const double r = job->paper_aspect > 0 ? job->paper_aspect : 1;
  int pw, ph;
  if (r > 1) pw = w - 2, ph = int((w - 2) / r + 0.5);
  else ph = h - 2, pw = int((h - 2) * r + 0.5);
  const int left = (w - pw) / 2, top = (h - ph) / 2;
  if (selected != nullptr) {
    // The bitmap returned by TakePreview belongs to this method, which deselects and deletes it
    // after scaling. If there is none, the frame is drawn around an empty sheet.
    HBITMAP page = job->TakePreview();
    if (page != nullptr) {
      BITMAP info = {};
      GetObjectA(page, sizeof(info), &info);
      HDC source = CreateCompatibleDC(preview_dc);
      HGDIOBJ old = SelectObject(source, page);
      StretchBlt(preview_dc, left, top, pw, ph, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
      DeleteObject(page);
    }
    HGDIOBJ old_pen = SelectObject(preview_dc, GetStockObject(BLACK_PEN));
    // The null brush stops Rectangle from filling over the preview just copied.
    HGDIOBJ old_brush = SelectObject(preview_dc, GetStockObject(NULL_BRUSH));
    Rectangle(preview_dc, left - 1, top - 1, left + pw + 1, top + ph + 1);
    SelectObject(preview_dc, old_pen);
    SelectObject(preview_dc, old_brush);
  }
  preview_panel->Invalidate();
  preview_panel->Update();
  // The notice stays for 300 ms after drawing, so it remains visible briefly even when a preview
  // is quick.
  SetTimer(kNoticeTimer, 300);
}

void TPrintSetupWindow::OnPreviewPaint(TmyControl* sender, HDC dc) {
  if (preview_dc != nullptr) BitBlt(dc, 0, 0, sender->GetWidth(), sender->GetHeight(), preview_dc, 0, 0, SRCCOPY);
}

void TPrintSetupWindow::OnTimer(uint32_t timer_id) {
  if (timer_id == kPreviewTimer) {
    RequestPreview();
  } else if (timer_id == kNoticeTimer) {
    KillTimer(window, kNoticeTimer);
    generating->SetVisible(false);
  } else {
    CtbFrameWindow::OnTimer(timer_id);
  }
}

LRESULT TPrintSetupWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgPrinterChanged) {
    RequestPreview();
    return 0;
  }
  if (message == kMsgPreviewReady) {
    DrawPreview();
    return 0;
  }
  return CtbFrameWindow::WndProc(message, wparam, lparam);
}

// Enter and Escape act as Print and Cancel. The key is cleared after the click has ended the modal
// loop, which works because the window is deleted later, by RunPrintSetupAndProgress.
void TPrintSetupWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key != nullptr && (*key == VK_RETURN || *key == VK_ESCAPE)) {
    (*key == VK_RETURN ? print : cancel)->OnClick();
    *key = 0;
    return;
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

// The registry is written here and not on each change, so Cancel leaves the stored choice alone.
// If the key cannot be opened, printing still goes ahead. The 1 passed to EndModal is what
// RunPrintSetupAndProgress tests for; Cancel passes 2.
void TPrintSetupWindow::OnPrintClick(TmyControl*) {
  job->SetPrintToFile(to_file->checked != 0);
  CtbRegKey settings;
  if (settings.Open(HKEY_CURRENT_USER, kPrintingKey, true)) {
    DWORD value = DWORD(std::max(0, orientation->selected_index));
    RegSetValueExW(settings.Handle(), L"Orientation", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
    if (selected != nullptr) settings.WriteString(L"PrinterName", selected->pPrinterName);
  }
  EndModal(1);
}

void TPrintSetupWindow::OnCancelClick(TmyControl*) { EndModal(2); }

// ---- progress window ---------------------------------------------------------------------

TPrintProgressWindow::TPrintProgressWindow(HWND owner, TPrinter* print_job, TPrintContent* print_content)
    : CtbFrameWindow(T(1490, "Printing..."), WS_POPUP | WS_CAPTION,
                     WS_EX_WINDOWEDGE | WS_EX_NOPARENTNOTIFY | WS_EX_DLGMODALFRAME, -1, -1, 300, 150, owner),
      job(print_job),
      content(print_content) {
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);
  // The text takes the content's title; a translation may or may not show it.
  const TextId printing = TextId{1491, "Printing..."};
  const char* loaded = LoadedText(1491);
  // The text is used as a format with one string argument, so a translation is accepted when it
  // has a single %s or no conversion at all. "Printing %s" shows the title, whereas one containing
  // %d would misread the argument and is replaced by the English text.
  const char* format = loaded != nullptr && (SameConversions(loaded, "%s") || SameConversions(loaded, ""))
                           ? loaded
                           : printing.english;
  TmyString text;
  text.Format(format, content->title.c_str());
  auto* label = new Tmy_Label(TmyString(), this, 20, 20, 0, 0);
  // The caption is set before the rest is laid out, because the panel, the button and the window
  // size are derived from the label's bounds.
  label->SetCaption(text, true);
  label->Move(20, 20);
  animation = new CtbPanel("", window, 40, label->Bounds().bottom + 15, 118, 10, WS_CHILD | WS_VISIBLE);
  animation->PaintEvent.Bind<&TPrintProgressWindow::OnAnimationPaint>(this);
  ColorSchemeManager().RegisterPanel(animation);
  abort = new CtbButton(TmyString(T(1492, "Abort")), this, animation->Bounds().right - 45,
                        animation->Bounds().bottom + 20, 65, 19);
  abort->ClickEvent.Bind<&TPrintProgressWindow::OnAbort>(this);
  ColorSchemeManager().RegisterButton(abort);
  int right = std::max({int(label->Bounds().right), int(animation->Bounds().right), int(abort->Bounds().right)});
  SetClientSize(right + 20, abort->Bounds().bottom + 20);
  CenterOnMonitor();
  job->SetProgressCallback(this);
  animated = this;
  // Started last, when the window and panel that a tick touches exist. TIME_KILL_SYNCHRONOUS
  // guarantees that no callback runs after timeKillEvent returns.
  timer_id = timeSetEvent(40, 0, AnimationTick, DWORD_PTR(window), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
}

// The timer is stopped while the window still exists, and the job's callback is cleared so that it
// cannot call a deleted object.
TPrintProgressWindow::~TPrintProgressWindow() {
  if (timer_id != 0) timeKillEvent(timer_id);
  timer_id = 0;
  if (animated == this) animated = nullptr;
  job->SetProgressCallback(nullptr);
}

// The result travels in wparam and is cast back to int32_t in WndProc, so negative codes survive
// the trip.
void TPrintProgressWindow::OnPrintFinished(int32_t result) {
  PostMessageA(window, kMsgPrintFinished, WPARAM(result), 0);
}

// Leaves *path untouched and returns false when the dialog is cancelled.
bool TPrintProgressWindow::GetFileName(TmyString* path) {
  char file[260] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = window;
  // The filter list must end in two nulls: one is written out and the literal's own terminator
  // supplies the other.
  ofn.lpstrFilter = "Printer files (*.prn)\0*.prn\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrTitle = T(1494, "Print To File...");
  ofn.lpstrDefExt = "prn";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLESIZING;
  CtbModalScope* scope = CtbModalScope::Begin(window);
  BOOL ok = SaveFileDialogSeam(&ofn);
  CtbModalScope::End(scope);
  ::InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  if (!ok) return false;
  *path = TmyString(file);
  return true;
}

void TPrintProgressWindow::OnTimer(uint32_t id) {
  if (id == kStartTimer) {
    // Stopped first because the timer repeats, and StartPrint must run once.
    KillTimer(window, kStartTimer);
    job->StartPrint(content);
    return;
  }
  CtbFrameWindow::OnTimer(id);
}

LRESULT TPrintProgressWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgPrintFinished) {
    result_code = int32_t(wparam);
    // Zero is grouped with the two cancellation codes as an outcome that needs no message.
    // ERROR_CANCELLED ends the loop with 1 and stays silent, while an access-denied code ends it
    // with 2 and leads to an error box.
    const bool cancelled = result_code == 0 || result_code == ERROR_PRINT_CANCELLED || result_code == ERROR_CANCELLED;
    EndModal(cancelled ? 1 : 2);
    return 0;
  }
  if (message == kMsgAnimate) {
    // Moves the highlight back and forth over cells 0 to 9 without pausing at the ends: from 9 it
    // goes to 8, and from 0 to 1. A full cycle is 18 ticks, or 720 ms at 40 ms each.
    position += step;
    if (position < 0) position = 1, step = 1;
    else if (position >= 10) position = 8, step = -1;
    animation->Invalidate();
    return 0;
  }
  return CtbFrameWindow::WndProc(message, wparam, lparam);
}

// Does not close the window; that happens when the job reports through OnPrintFinished.
void TPrintProgressWindow::OnAbort(TmyControl*) { job->Stop(); }

void TPrintProgressWindow::OnAnimationPaint(TmyControl* sender, HDC dc) {
  const COLORREF text = GetTextColor(), back = GetBackColor();
  RECT all;
  sender->GetClientRect(&all);
  HBRUSH fill = CreateSolidBrush(back);
  FillRect(dc, &all, fill);
  DeleteObject(fill);
  // Ten cells of 10 pixels, each starting 12 after the last, take 9 * 12 + 10 = 118 pixels,
  // centred in the panel.
  const int origin_x = (sender->GetWidth() - 118) / 2, origin_y = (sender->GetHeight() - 10) / 2;
  for (int i = 0; i < 10; ++i) {
    int inset = 2, weight = 80;
    if (i == position) inset = 0, weight = 255;
    else if (i == position - step) inset = 1, weight = 160;
    HBRUSH b = CreateSolidBrush(BlendColor(text, back, uint32_t(weight)));
    HGDIOBJ old_brush = SelectObject(dc, b);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    const int x = origin_x + i * 12;
    // With a null pen GDI draws shapes one pixel smaller, which the + 1 makes up for. An inset of
    // 2 leaves a dot 6 pixels wide.
    RoundRect(dc, x + inset, origin_y + inset, x + 10 - inset + 1, origin_y + 10 - inset + 1, 4, 4);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(b);
  }
}

// ---- printing ----------------------------------------------------------------------------

void RunPrintSetupAndProgress(HWND owner_window, TPrintContent* content) {
  // Takes ownership of content and creates the job. Both are freed when Shutdown reports success;
  // otherwise they are deliberately left allocated, because the print thread may still be using
  // them.
  auto* job = new TPrinter;
  auto* setup = new TPrintSetupWindow(owner_window, job, content);
  const int chosen = setup->ShowModal();
  // The setup window's destructor does not clear this callback, so it must be cleared before the
  // delete, or the job could call a deleted window.
  job->SetSetupCallback(nullptr);
  delete setup;
  if (chosen != 1) {
    // A print thread that does not end keeps its job and content (traced).
    if (job->Shutdown()) {
      delete job;
      delete content;
    }
    return;
  }
  auto* progress = new TPrintProgressWindow(owner_window, job, content);
  // The id must equal kStartTimer. The delay lets the modal loop show the window before StartPrint
  // is called.
  progress->SetTimer(1, 250);
  const int result = progress->ShowModal();
  // The code is copied out because the window holding it is deleted on the next line.
  const int32_t code = progress->result_code;
  delete progress;
  if (job->Shutdown()) {
    delete job;
    delete content;
  }
  if (result != 1 && code != 0) {
    HWND root = owner_window != nullptr ? GetAncestor(owner_window, GA_ROOT) : nullptr;
    ShowMessageBox(root, FormatSystemError(DWORD(code), T(1493, "Printing failed")).c_str(), T(6, "Error"),
                   MB_ICONERROR);
  }
}
