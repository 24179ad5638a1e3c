/*
 * Lists the receivers the enumerator finds as a grid of serial numbers and opens the chosen one,
 * or the demo receiver, on the CtbReceiver passed in. The constructor, a five-second timer and the
 * Refresh button all go through Refresh, which merges a new enumeration into entries, switches
 * between the list page and the no-receiver notice and restores the selection. Grid row n stands
 * for entries[n - 1], with row 0 as the header. The window ends with 1 once a receiver is open and
 * with 2 on Cancel; a failed open shows a message and leaves it up. The link on the notice page
 * opens a second modal window with help text.
 */
#include "shell/select_receiver.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "controls/ctb_grid_panel.h"
#include "receiver/receiver.h"
#include "services/app_context.h"
#include "services/product.h"
#include "services/translation.h"
#include "src/myEdit.h"
#include "src/myGrid.h"
#include "src/myLabel.h"

namespace {

const char* T(uint32_t number, const char* english) { return TranslatedText(number, english); }

constexpr int kWidth = 300, kHeight = 260;

// Alignment of labels: 0x11 left and top; the low nibble is horizontal, the high vertical
// (1 near, 2 far, 4 centre).
constexpr uint32_t kCentred = 0x44;
// Low nibble 1 puts the text at the left, high nibble 4 in the vertical centre.
constexpr uint32_t kLeftMiddle = 0x41;

// Zero for both w and h asks for a label that fits its text. Its caption is set before the
// function returns, so callers can read Bounds().right at once to place the next label on the same
// line.
Tmy_Label* TextLabel(TmyControl* parent, const char* text, int x, int y, int w, int h, uint32_t align) {
  // Sized labels start empty: a caption equal to the one held is not measured again.
  auto* l = new Tmy_Label(TmyString(w == 0 && h == 0 ? "" : text), parent, x, y, w, h);
  l->text_alignment = align;
  if (w == 0 && h == 0) {
    l->SetCaption(TmyString(text), true);
    l->Move(x, y);
  }
  return l;
}

// Compares at most eight characters and ignores case, so "ab12cd34" matches "AB12CD34". The limit
// matters because serials are kept as eight bytes, and a full one need not be followed by a zero
// in the enumerator's record.
bool SameSerial(const char* a, const char* b) { return _strnicmp(a, b, 8) == 0; }

}  // namespace

// Builds the controls of both pages first and fills the list last, because Refresh already uses
// the grid, the labels and the OK button.
CtbSelectReceiverWindow::CtbSelectReceiverWindow(HWND owner, CtbReceiver* rx)
    : CtbFrameWindow(kProductTitle, WS_POPUPWINDOW | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE | WS_EX_APPWINDOW, -1,
                     -1, kWidth, kHeight, owner),
      receiver(rx) {
  // No window could be made: nothing is built on it, and the creator deletes the object.
  if (window == nullptr) return;
  SetClientSize(kWidth, kHeight);
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  // The negative height asks for 11-pixel characters, and the TRUE is the underline flag. The
  // window owns this font and deletes it in the destructor.
  link_font = CreateFontA(-11, 0, 0, 0, FW_DONTCARE, FALSE, TRUE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
  const int W = kWidth, H = kHeight;
  notice[0] = TextLabel(this, T(10, "No Dravik receiver has been found."), 0, 20, W, 14, kCentred);
  notice[1] = TextLabel(this, T(11, "This may mean that either no Draviki receiver is"), 0, 50, W, 14, kCentred);
  notice[2] = TextLabel(this, T(12, "fitted to the computer, or its Windows driver was not"), 0, 65, W, 14, kCentred);
  notice[3] = TextLabel(this, T(13, "loaded in time before this application was executed."), 0, 80, W, 14, kCentred);
  std::string more = std::string(T(14, "For more information, click")) + " ";
  more_information = TextLabel(this, more.c_str(), 25, 110, 0, 0, 0x11);
  // Made by hand rather than with TextLabel: the underlined font has to be in place before the
  // caption is measured, or the full stop after it would be placed by the width of another font.
  link = new Tmy_Label(TmyString(), this, more_information->Bounds().right, 110, 0, 0);
  link->SetFont(link_font);
  link->SetCaption(TmyString(T(15, "here")), true);
  link->Move(more_information->Bounds().right, 110);
  // A system cursor loaded this way is shared and must not be destroyed.
  link->SetCursor(LoadCursorA(nullptr, IDC_HAND));
  link->MouseDownEvent.Bind<&CtbSelectReceiverWindow::OnLinkDown>(this);
  link->MouseUpEvent.Bind<&CtbSelectReceiverWindow::OnLinkUp>(this);
  full_stop = TextLabel(this, ".", link->Bounds().right, 110, 0, 0, 0x11);
  demo_line[0] = TextLabel(this, T(16, "In demo mode, there will be a simulated signal"), 25, 140, 0, 0, 0x11);
  demo_line[1] = TextLabel(this, T(17, "at 1 MHz, with an AM-modulated 1 kHz tone."), 25, 155, 0, 0, 0x11);
  // As wide as the grid below it, which leaves the row to the title: 140 pixels held the
  // German title only to its "w".
  title = TextLabel(this, T(25, "Select receiver to open"), 20, 20, W - 40, 19, kLeftMiddle);
  // From here on the grid has one header row and one column. Refresh changes only the row count;
  // OnDrawCell takes the serials straight from entries.
  grid = new CtbStringGrid(this, 20, 40, W - 41, H - 119, 1, 1, W - 45, 0, true, 0, true);
  grid->SetCell(0, 0, TmyString("Serial No."));
  grid->SelectionEvent.Bind<&CtbSelectReceiverWindow::OnGridSelection>(this);
  grid->DoubleClickEvent.Bind<&CtbSelectReceiverWindow::OnGridDoubleClick>(this);
  grid->DrawCellEvent.Bind<&CtbSelectReceiverWindow::OnDrawCell>(this);
  // Eight pixels of the right margin widen Cancel for the German "Abbrechen".
  cancel = new CtbButton(TmyString(T(1, "Cancel")), this, W - 70, H - 39, 58, 19);
  // The buttons are laid out from right to left with gaps of 3 pixels: Cancel starts at 300 - 70 =
  // 230, OK at 177, demo at 74 and Refresh at 21. A wider button therefore means moving the
  // offsets of those to its left.
  ok = new CtbButton(TmyString(T(0, "OK")), this, cancel->Left() - 53, H - 39, 50, 19);
  demo = new CtbButton(TmyString(T(18, "Run in demo mode")), this, ok->Left() - 103, H - 39, 100, 19);
  refresh = new CtbButton(TmyString(T(4, "Refresh")), this, demo->Left() - 53, H - 39, 50, 19);
  cancel->ClickEvent.Bind<&CtbSelectReceiverWindow::OnCancelClick>(this);
  ok->ClickEvent.Bind<&CtbSelectReceiverWindow::OnOkClick>(this);
  demo->ClickEvent.Bind<&CtbSelectReceiverWindow::OnDemoClick>(this);
  refresh->ClickEvent.Bind<&CtbSelectReceiverWindow::OnRefreshClick>(this);
  ColorSchemeManager().RegisterStringGrid(grid);
  for (CtbButton* b : {ok, cancel, demo, refresh}) ColorSchemeManager().RegisterButton(b);
  ColorSchemeManager().RegisterComponent(this);
  ShowListPage(false);
  ok->SetEnabled(false);

  // If the entry point is missing or the call fails, enumerator stays null. Refresh then counts no
  // devices and the notice page remains, with demo mode still on offer.
  ReceiverApiCreateInstanceFn create = ReceiverApiEntry();
  void* object = nullptr;
  if (create != nullptr && create(halvex_id_device_enumerator, &object))
    enumerator = static_cast<IHalvexDeviceEnumerator*>(object);
  Refresh(false);
  CenterOnMonitor();
  SendMessageA(window, WM_SETICON, ICON_BIG,
               LPARAM(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2000))));
  SetTimer(kSelectRefreshTimer, kSelectRefreshMs);
}

// Gives back what the window holds itself: the timer, the enumerator reference and the link font.
// The receiver belongs to the caller and is left as it is.
CtbSelectReceiverWindow::~CtbSelectReceiverWindow() {
  KillTimer(window, kSelectRefreshTimer);
  entries.clear();
  if (enumerator != nullptr) enumerator->Release();
  enumerator = nullptr;
  if (link_font != nullptr) DeleteObject(link_font);
}

// Swaps the notice labels for the title and grid. The four buttons are on both pages, so demo mode
// and Refresh can be used in either state.
void CtbSelectReceiverWindow::ShowListPage(bool list) {
  list_page = list;
  for (Tmy_Label* l : notice) l->SetVisible(!list);
  for (Tmy_Label* l : {more_information, link, full_stop, demo_line[0], demo_line[1]}) l->SetVisible(!list);
  title->SetVisible(list);
  grid->SetVisible(list);
}

// Maps the grid row to an index into entries. With three entries, row 3 gives 2, while the header
// row 0, row 4 and -1 all give -1.
int CtbSelectReceiverWindow::SelectedEntry() const {
  int row = grid->selected_row;
  return row >= 1 && row <= int(entries.size()) ? row - 1 : -1;
}

void CtbSelectReceiverWindow::UpdateOk() { ok->SetEnabled(SelectedEntry() >= 0); }

// Brings entries, grid, page and OK button in line with the current enumeration. Only the timer
// passes ageing as true, so pressing Refresh adds new cards but drops none, however often it is
// pressed.
void CtbSelectReceiverWindow::Refresh(bool ageing) {
  // The selection is remembered by serial number, since removing an entry shifts the rows below
  // it. The ninth byte stays zero, and an empty string means that nothing was selected.
  char remembered[9] = {};
  int selected = SelectedEntry();
  if (selected >= 0) memcpy(remembered, entries[size_t(selected)].serial, 8);
  if (enumerator != nullptr) enumerator->Enumerate();
  if (ageing) {
    // A card seen at the last tick has age 2. If it is missing at the next one it falls to 1 and
    // stays; at the second miss it reaches 0 and is removed, so one failed enumeration does not
    // make a row vanish. Walking backwards keeps the indexes still to be visited valid after an
    // erase.
    for (size_t i = entries.size(); i-- > 0;)
      if (--entries[i].age <= 0) entries.erase(entries.begin() + long(i));
  }
  const uint32_t count = enumerator != nullptr ? enumerator->GetCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    device_info info = {};
    if (!enumerator->GetDeviceInfo(i, &info)) continue;
    bool known = false;
    for (Entry& e : entries)
      if (SameSerial(e.serial, info.serial)) {
        // Seen again: the age returns to 2, and the path is renewed because it may differ from the
        // one stored earlier.
        e.age = 2;
        memcpy(e.path, info.path, sizeof(e.path));
        known = true;
      }
    if (known) continue;
    // The first card found replaces the notice with the list.
    if (entries.empty()) ShowListPage(true);
    // Zeroing the entry leaves a terminator after the eight serial bytes copied next.
    Entry e = {};
    memcpy(e.serial, info.serial, 8);
    memcpy(e.path, info.path, sizeof(e.path));
    e.path[sizeof(e.path) - 1] = 0;
    e.age = 2;
    entries.push_back(e);
    PostMessageA(window, kMsgSelectRows, 0, 0);
  }
  // One row more than there are entries, for the header.
  grid->SetSize(uint32_t(entries.size()) + 1, 1);
  if (entries.empty()) {
    ShowListPage(false);
    grid->SetSelectedRow(-1);
    ok->SetEnabled(false);
    return;
  }
  int row = -1;
  if (remembered[0] != 0)
    for (size_t i = 0; i < entries.size(); ++i)
      if (SameSerial(entries[i].serial, remembered)) {
        row = int(i) + 1;
        break;
      }
  // The remembered card gets its new row: if it was in row 3 and the card in row 1 has gone, it is
  // now in row 2. If it has gone itself, row is still -1 and the selection is cleared. UpdateOk
  // must come afterwards, as it reads the grid's selected row.
  grid->SetSelectedRow(row);
  UpdateOk();
  grid->Invalidate();
}

void CtbSelectReceiverWindow::OnTimer(uint32_t timer_id) {
  if (timer_id == kSelectRefreshTimer) Refresh(true);
}

// Handles the message Refresh posts for a new entry. The row count is taken from entries when the
// message arrives, so it fits even if the list has changed since.
LRESULT CtbSelectReceiverWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgSelectRows) {
    grid->SetSize(uint32_t(entries.size()) + 1, 1);
    return 0;
  }
  return CtbFrameWindow::WndProc(message, wparam, lparam);
}

void CtbSelectReceiverWindow::OnGridSelection(TmyControl*) { UpdateOk(); }

void CtbSelectReceiverWindow::OnGridDoubleClick(TmyControl*, int, int) { OpenSelected(); }

// Paints the whole cell itself, background included. A row beyond the entries gets the background
// only.
void CtbSelectReceiverWindow::OnDrawCell(TmyControl*, TmyGridCellPaint* cell) {
  cell->handled = TRUE;
  HDC dc = cell->dc;
  RECT r = {cell->left, cell->top, cell->right, cell->bottom};
  HBRUSH brush = CreateSolidBrush(cell->background);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  const char* text = nullptr;
  char serial[9] = {};
  if (cell->row == 0) {
    text = "Serial No.";
    const COLORREF c = cell->background;
    // Weighted brightness from 0 to 255 picks the separator's base colour: a background of RGB(40,
    // 40, 40) gives 40 and takes white, RGB(200, 200, 200) gives 200 and takes black.
    const double luminance = 0.3 * GetRValue(c) + 0.59 * GetGValue(c) + 0.11 * GetBValue(c);
    HPEN pen = CreatePen(PS_SOLID, 1, BlendColor(luminance < 128 ? RGB(255, 255, 255) : RGB(0, 0, 0), c, 32));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, r.right - 1, r.top, nullptr);
    LineTo(dc, r.right - 1, r.bottom + 1);
    // The old pen goes back first, because GDI objects must not be deleted while selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(pen);
  } else if (cell->row >= 1 && cell->row <= int(entries.size())) {
    memcpy(serial, entries[size_t(cell->row - 1)].serial, 8);
    text = serial;
  }
  if (text == nullptr) return;
  RECT t = {r.left + 3, r.top, r.right - 3, r.bottom};
  HGDIOBJ old_font = cell->font != nullptr ? SelectObject(dc, cell->font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, cell->text_colour);
  DrawTextA(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (old_font != nullptr) SelectObject(dc, old_font);
}

// Shared by the OK button and a double click; the latter can arrive with no entry selected, hence
// the check. On failure the window stays open for another choice.
void CtbSelectReceiverWindow::OpenSelected() {
  int selected = SelectedEntry();
  if (selected < 0) return;
  const Entry& e = entries[size_t(selected)];
  if (receiver->Open(e.path)) {
    EndModal(1);
    return;
  }
  char serial[9] = {};
  memcpy(serial, e.serial, 8);
  TmyString text;
  text.Format(T(900, "Failed to open Dravik receiver [%s]."), serial);
  ShowMessageBoxFor(this, text.c_str(), T(6, "Error"), MB_ICONERROR);
}

void CtbSelectReceiverWindow::RunDemo() {
  // A null path asks for the demo receiver, where OpenSelected passes a device path.
  if (receiver->Open(nullptr)) {
    EndModal(1);
    return;
  }
  // The card's text serves the demo receiver too, its serial number given as the demo's:
  // shown as it stands, its "[%s]" would reach the operator.
  const char* loaded = LoadedText(900);
  TmyString text("Failed to open Dravik demo receiver.");
  // A loaded text is used as a format only if it takes exactly one string, so "[%s]" becomes
  // "[DEMO]". One without conversions is shown as it is, and with any other the English default
  // stays, since the arguments would not fit the format.
  if (loaded != nullptr && SameConversions(loaded, "%s"))
    text.Format(loaded, "DEMO");
  else if (loaded != nullptr && SameConversions(loaded, ""))
    text = TmyString(loaded);
  ShowMessageBoxFor(this, text.c_str(), T(6, "Error"), MB_ICONERROR);
}

void CtbSelectReceiverWindow::OnOkClick(TmyControl*) { OpenSelected(); }
void CtbSelectReceiverWindow::OnCancelClick(TmyControl*) { EndModal(2); }
void CtbSelectReceiverWindow::OnDemoClick(TmyControl*) { RunDemo(); }
void CtbSelectReceiverWindow::OnRefreshClick(TmyControl*) { Refresh(false); }

void CtbSelectReceiverWindow::OnLinkDown(TmyControl*, uint32_t, int, int) { link_pressed = true; }

// Counts as a click only if the press began on the link and the release falls inside it. The flag
// is cleared before the test, so a later stray release cannot open the help.
void CtbSelectReceiverWindow::OnLinkUp(TmyControl* sender, uint32_t, int x, int y) {
  const bool was_pressed = link_pressed;
  link_pressed = false;
  if (!was_pressed || x < 0 || y < 0 || x >= sender->GetWidth() || y >= sender->GetHeight()) return;
  auto* help = new CtbNoReceiverHelpWindow(window);
  help->RunModal(window);
  delete help;
}

// ---- help window -----------------------------------------------------------------------

CtbNoReceiverHelpWindow::CtbNoReceiverHelpWindow(HWND owner)
    : CtbFrameWindow(kProductTitle, WS_POPUPWINDOW | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE, -1, -1, 450, 490, owner) {
  const int W = 450, H = 490;
  SetClientSize(W, H);
  HFONT font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), FALSE);
  SetFont(font);
  memo = new TmyMemo(window, 10, 10, W - 20, H - 50, WS_VSCROLL);
  memo->SetFont(font);
  // An edit control breaks lines at a carriage return and line feed pair, so the blank lines
  // between paragraphs need "\r\n" twice.
  std::string text = std::string(T(30,
                                   "If you have no Draviki receiver fitted to the computer and only wish to run the "
                                   "software in demo mode, then simply click on the \"Run in demo mode\" button. The "
                                   "application will run and behave almost the same as if a real receiver was "
                                   "connected, but of course there will be no received signals. However, there will "
                                   "be a simulated signal at 1 MHz, with an AM-modulated 1 kHz tone.")) +
                     "\r\n\r\n" +
                     T(31, "If you have a receiver connected, please refer to the installation and "
                           "troubleshooting sections in the Draviki User's Manual.") +
                     "\r\n\r\n";
  memo->SetAllText(text.c_str());
  memo->SetReadOnly(true);
  ApplyMemoColors(memo);
  // Centred below the memo: x is (450 - 70) / 2 = 190, and the memo ends at 450, so the button
  // spans 460 to 479 of the 490 pixels.
  close = new CtbButton(TmyString(T(2, "Close")), this, (W - 70) / 2, memo->Bounds().bottom + 10, 70, 19);
  close->ClickEvent.Bind<&CtbFrameWindow::OnOK>(static_cast<CtbFrameWindow*>(this));
  ColorSchemeManager().RegisterButton(close);
  ColorSchemeManager().RegisterComponent(this);
  CenterOnMonitor();
}

CtbNoReceiverHelpWindow::~CtbNoReceiverHelpWindow() = default;

// Escape does the same as the Close button, whichever child has the focus. The key is zeroed to
// mark it as used, and the base class does not see it.
void CtbNoReceiverHelpWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key != nullptr && *key == VK_ESCAPE) {
    close->OnClick();
    *key = 0;
    return;
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}
