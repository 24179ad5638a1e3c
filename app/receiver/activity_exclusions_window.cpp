/*
 * Shows the exclusion list of one range in a sortable grid and lets the user add, edit, delete,
 * enable and disable entries. The window holds only pointers to records the list owns, in its own
 * display order, and rebuilds them whenever the list notifies it. Buttons, double click, Escape
 * and the context menu all lead into one button handler, which changes the list and then reports a
 * failed save. New and Edit run a second modal window on a temporary record, and the list is
 * touched only after that window was accepted. Grid row 0 is the heading, so row n shows the n-th
 * pointer.
 */
#include "activity_exclusions_window.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/translation.h"
#include "src/myLabel.h"
#include "src/myStyle.h"

namespace {

constexpr int kButtonWidth = 65, kButtonHeight = 19;
// DrawCell compares a column's alignment with these again to put the sort triangle on the side
// away from the text.
constexpr uint32_t kLeftAligned = 65, kRightAligned = 66;
constexpr int kSelectionColourValue = 9;
// Toggle buttons are groups of one that may be left unchecked.
constexpr uint32_t kEnableGroup = 0x45584C, kEnabledGroup = 0x45584D;

// Null until an edit window has been destroyed. One placement serves the edit windows of all
// ranges.
WINDOWPLACEMENT* edit_placement = nullptr;

// The weights add up to 1, so the result stays within 0 to 255. Pure blue gives 28 and counts as
// dark in Contrast, pure green gives 150 and counts as light.
uint32_t Luminance(COLORREF c) {
  return uint32_t(0.3 * GetRValue(c) + 0.59 * GetGValue(c) + 0.11 * GetBValue(c));
}

// White over dark colours, black over light ones, blended in by `weight`.
COLORREF Contrast(COLORREF base, uint32_t weight) {
  return BlendColor(Luminance(base) < 128 ? RGB(255, 255, 255) : RGB(0, 0, 0), base, weight);
}

// An opaque text call with no characters paints just the rectangle in the background colour, so no
// brush has to be created and freed for each cell.
void Fill(HDC dc, const RECT& r, COLORREF c) {
  const COLORREF old = SetBkColor(dc, c);
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  SetBkColor(dc, old);
}

// The rectangle is taken by value, so the 3-pixel margins do not reach the caller. The text must
// be zero-terminated because its length is passed as -1. DT_NOPREFIX keeps an ampersand in a
// description visible instead of turning it into an underline.
void Text(HDC dc, RECT r, const wchar_t* text, UINT align, COLORREF colour) {
  r.left += 3;
  r.right -= 3;
  SetBkMode(dc, TRANSPARENT);
  const COLORREF old = SetTextColor(dc, colour);
  DrawTextW(dc, text, -1, &r, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  SetTextColor(dc, old);
}

// Six decimals show every single hertz: 101500000 becomes "101.500000 MHz". _snwprintf adds no
// terminator when the buffer fills up, hence the explicit zero.
std::wstring MegaHertz(uint64_t hz) {
  wchar_t buf[48];
  _snwprintf(buf, 48, L"%.6f MHz", double(hz) / 1e6);
  buf[47] = 0;
  return buf;
}

// Converts from the system's ANSI code page; null counts as empty text. Passing 255 for a zeroed
// buffer of 256 leaves the last element zero, so the result is terminated in any case.
std::wstring Wide(const char* text) {
  wchar_t buf[256] = {};
  MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, buf, 255);
  return buf;
}

void MakeToggle(CtbButton* b, uint32_t group, bool on) {
  b->group = group;
  b->SetAllowNoneChecked(true);
  b->SetChecked(on ? 1 : 0, false);
}

// A column outside 0 to 3 gives null, and SortRows then leaves the rows in the order they have.
PointerOrder OrderOfColumn(int column) {
  switch (column) {
    case 0: return CompareExclusionsByEnabled;
    case 1: return CompareExclusionsByFrom;
    case 2: return CompareExclusionsByTo;
    case 3: return CompareExclusionsByDescription;
    default: return nullptr;
  }
}

}  // namespace

// Null before the first edit window has closed. Afterwards the pointer stays the same, while its
// contents change with each later close.
const WINDOWPLACEMENT* LastExclusionEditPlacement() { return edit_placement; }

// ---- the list window ---------------------------------------------------------------------

CtbActivityExclusionsWindow::CtbActivityExclusionsWindow(CtbActivityExclusions* exclusions,
                                                         TmyComponent* owner)
    : CtbFrameWindow(TranslatedText(220, "Exclusions"), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME, -1, -1, 504, 240, owner ? owner->window : nullptr),
      list(exclusions) {
  HFONT font = AppContext.ui_font ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), TRUE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);

  grid = new CtbStringGrid(this, 4, 4, 492, 212, 4, 1, 100, 0, true, 0, true);
  grid->SetRowSelect(true);
  grid->SetFitToWidth(true);
  grid->sortable = TRUE;
  // The initial order, From ascending, is the one in which the list itself is kept.
  grid->SetSortColumn(1);
  grid->SetSortAscending(true);
  grid->SetShowFocus(false);
  const int widths[3] = {30, 100, 100};
  for (int c = 0; c < 3; ++c) grid->SetColumnWidth(c, widths[c]);
  // The description takes what the other three leave: 492 - (30 + 100 + 100) = 262 pixels.
  grid->SetColumnWidth(3, 492 - 230);
  for (int c = 0; c < 4; ++c) grid->SetColumnFormat(c, c < 3 ? kRightAligned : kLeftAligned);
  grid->SetForwardKeys(true);
  grid->DrawCellEvent.Bind<&CtbActivityExclusionsWindow::DrawCell>(this);
  grid->ColumnClickEvent.Bind<&CtbActivityExclusionsWindow::OnSortChanged>(this);
  grid->SelectionEvent.Bind<&CtbActivityExclusionsWindow::OnSelectionChanged>(this);
  grid->DoubleClickEvent.Bind<&CtbActivityExclusionsWindow::OnGridDoubleClick>(this);
  grid->MouseDownEvent.Bind<&CtbActivityExclusionsWindow::OnGridMouseDown>(this);
  grid->MouseUpEvent.Bind<&CtbActivityExclusionsWindow::OnGridMouseUp>(this);
  grid->RightDownEvent.Bind<&CtbActivityExclusionsWindow::OnGridRightDown>(this);
  grid->RightUpEvent.Bind<&CtbActivityExclusionsWindow::OnGridRightUp>(this);
  ColorSchemeManager().RegisterStringGrid(grid);

  const char* heading_texts[4] = {TranslatedText(824, "En"), TranslatedText(820, "From"),
                                  TranslatedText(821, "To"), TranslatedText(802, "Description")};
  for (int c = 0; c < 4; ++c) {
    // The leading space of the description heading matches the one DrawCell puts before each
    // description, so both start at the same position.
    std::wstring w = (c == 3 ? L" " : L"") + Wide(heading_texts[c]);
    wcsncpy(headings[c], w.c_str(), 255);
  }

  const int y = 4 + 212 + 4;
  // All five buttons share one handler, which tells them apart by the sender pointer.
  auto button = [&](TextId text, int x) {
    auto* b = new CtbButton(TmyString(TranslatedText(text)), this, x, y, kButtonWidth, kButtonHeight);
    b->ClickEvent.Bind<&CtbActivityExclusionsWindow::OnButton>(this);
    ColorSchemeManager().RegisterButton(b);
    return b;
  };
  newButton = button(TextId{221, "New"}, 4);
  editButton = button(TextId{222, "Edit"}, 4 + kButtonWidth + 3);
  deleteButton = button(TextId{223, "Delete"}, 4 + 2 * (kButtonWidth + 3));
  // The extra 80 pixels set the switch for the whole list apart from the three buttons that work
  // on single records: it starts at 285, while Delete ends at 205.
  enableButton = button(TextId{224, "Enable"}, 4 + 3 * kButtonWidth + 2 * 3 + 80);
  closeButton = button(TextId{2, "Close"}, 500 - 4 - kButtonWidth);
  MakeToggle(enableButton, kEnableGroup, list && list->IsEnabled());

  menu = new TmyPopupMenu();
  menuEdit = menu->menu_part->InsertItem(TranslatedText(782, "Edit"), -1);
  menuNew = menu->menu_part->InsertItem(TranslatedText(931, "New"), -1);
  menuEnabled = menu->menu_part->InsertItem(TranslatedText(822, "Enabled"), -1);
  menuDelete = menu->menu_part->InsertItem(TranslatedText(783, "Delete"), -1);

  SetClientSize(500, 4 + 212 + 27);
  FillRows();
  UpdateButtons();
  // Registered only once grid, buttons and rows exist, because a notification goes straight into
  // FillRows, which uses the grid unchecked.
  if (list) list->AddCallback(this);
  ShowWindow(window, SW_SHOWNORMAL);
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2000));
  if (icon) SendMessageA(window, WM_SETICON, ICON_BIG, LPARAM(icon));
}

// Unregistering comes first, so that no notification can reach the window while its members are
// being torn down. Clearing the rows frees no record, as those belong to the list.
CtbActivityExclusionsWindow::~CtbActivityExclusionsWindow() {
  if (list) list->RemoveCallback(this);
  delete menu;
  menu = nullptr;
  rows.clear();
}

// Row 1 maps to the first pointer. The heading, a selection of -1 and the empty area below the
// last record all give null, which callers use as "no record".
ActivityExclusion* CtbActivityExclusionsWindow::RecordOfRow(int row) const {
  return row >= 1 && size_t(row) <= rows.size() ? rows[size_t(row) - 1] : nullptr;
}

// Compares addresses and never reads the record, so it may be asked about one that the list has
// already freed; the answer is then -1, the value for no selection.
int CtbActivityExclusionsWindow::RowOfRecord(const ActivityExclusion* record) const {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == record) return int(i) + 1;
  return -1;
}

ActivityExclusion* CtbActivityExclusionsWindow::SelectedRecord() const {
  return grid ? RecordOfRow(grid->selected_row) : nullptr;
}

void CtbActivityExclusionsWindow::FillRows() {
  // Taken before the rows are cleared, since the selection is a row number that means something
  // only together with the old rows. The record may be gone by now, so the pointer is good for
  // comparison only.
  ActivityExclusion* keep = SelectedRecord();
  // Resizing the grid and moving the selection can raise selection events while grid and rows do
  // not match yet. The flag keeps those from updating the buttons; SortRows does it once at the
  // end.
  filling_ = true;
  rows.clear();
  if (list)
    for (uint32_t i = 0; i < list->Count(); ++i) rows.push_back(list->Item(i));
  // One row more than there are records, for the heading.
  grid->SetSize(uint32_t(rows.size()) + 1, 4);
  // The record selected before stays selected where it went; a removed one leaves none.
  grid->SetSelectedRow(keep ? RowOfRecord(keep) : -1);
  filling_ = false;
  SortRows();
}

// Reorders only this window's pointers; the list keeps its own order. As the grid remembers a row
// number and not a record, the selection has to be moved along: if the record in row 3 sorts to
// the front, row 1 becomes selected.
void CtbActivityExclusionsWindow::SortRows() {
  ActivityExclusion* keep = SelectedRecord();
  PointerOrder order = OrderOfColumn(grid->sort_column);
  if (order && rows.size() >= 2) {
    void** items = reinterpret_cast<void**>(rows.data());
    if (grid->sort_ascending)
      QuickSortPointers(0, int(rows.size()) - 1, items, order);
    else
      QuickSortPointersDescending(0, int(rows.size()) - 1, items, order);
  }
  if (keep) grid->SetSelectedRow(RowOfRecord(keep));
  grid->Invalidate();
  UpdateButtons();
}

// Rebuilds everything, since the notification does not say which record was added, changed or
// removed. The button follows the list's own state, so a change made elsewhere shows here too.
void CtbActivityExclusionsWindow::OnExclusionsChanged(CtbActivityExclusions*) {
  FillRows();
  if (enableButton && list) enableButton->SetChecked(list->IsEnabled() ? 1 : 0, false);
}

// Edit and Delete need a record to work on. The context menu copies its item states from these
// buttons, so they must be current before it opens.
void CtbActivityExclusionsWindow::UpdateButtons() {
  const bool selected = SelectedRecord() != nullptr;
  if (editButton) editButton->SetEnabled(selected);
  if (deleteButton) deleteButton->SetEnabled(selected);
}

void CtbActivityExclusionsWindow::OnSelectionChanged(TmyControl*) {
  if (!filling_) UpdateButtons();
}

void CtbActivityExclusionsWindow::OnSortChanged(TmyControl*, int) { SortRows(); }

// To be called right after a change to the list, because it looks at the result of the last save
// only. It informs the user and does not take the change back.
void CtbActivityExclusionsWindow::ReportSaveFailure() {
  if (!list || list->LastSaveError() == 0) return;
  const TmyString text = FormatSystemError(list->LastSaveError(), TranslatedText(138, "Failed to write file."));
  ShowMessageBoxFor(this, text.c_str(), TranslatedText(6, "Error"), MB_OK | MB_ICONERROR);
}

void CtbActivityExclusionsWindow::ToggleRecord(ActivityExclusion* record) {
  if (!record || !list) return;
  list->SetItemEnabled(record, !record->enabled);
  // Looked up after the change, because a notification may have refilled and reordered the rows.
  // Only the check mark's cell needs repainting.
  const int row = RowOfRecord(record);
  if (row > 0) grid->InvalidateCell(row, 0);
  ReportSaveFailure();
}

// The sender serves as the command: Escape, double click and the context menu pass the matching
// button, so they get the same checks, questions and error reports as a real click.
void CtbActivityExclusionsWindow::OnButton(TmyControl* sender) {
  if (!list) return;
  if (sender == closeButton) {
    EndModal(1);
  } else if (sender == newButton) {
    // Starting values for a new entry: 100 to 101 MHz for the range with index 1, 1 to 1.1 MHz for
    // the others.
    const bool fm = list->range && list->range->index == 1;
    ActivityExclusion r = {};
    r.enabled = 1;
    r.from = fm ? 100000000 : 1000000;
    r.to = fm ? 101000000 : 1100000;
    if (!CtbActivityExclusionEditWindow::ShowModal(this, &r, TranslatedText(825, "New Exclusion"), list->range))
      return;
    ActivityExclusion* stored = list->Add(&r);
    if (!stored) return;  // no memory: nothing added
    // Uses the pointer returned by Add, not the local record. The lookup finds it only if the
    // notification has put it into the rows by now; otherwise the selection is cleared.
    grid->SetSelectedRow(RowOfRecord(stored));
    SortRows();
    ReportSaveFailure();
  } else if (sender == editButton) {
    ActivityExclusion* stored = SelectedRecord();
    if (!stored) return;
    // The edit window works on a copy. Cancelling thus leaves the stored record alone, and
    // IsExcluded, which may run on another thread, does not meet a half-edited one; the change
    // itself goes through Replace.
    ActivityExclusion copy = *stored;
    if (!CtbActivityExclusionEditWindow::ShowModal(this, &copy, TranslatedText(826, "Edit Exclusion"), list->range))
      return;
    list->Replace(stored, &copy);
    // The edit may have changed the value the rows are sorted by.
    SortRows();
    ReportSaveFailure();
  } else if (sender == deleteButton) {
    ActivityExclusion* stored = SelectedRecord();
    if (!stored) return;
    // Only Yes deletes; No, Cancel and closing the box all keep the record.
    if (ShowMessageBoxFor(this, TranslatedText(827, "Are you sure you want to delete selected exclusion?"),
                          TranslatedText(8, "Confirm"), MB_YESNOCANCEL | MB_ICONQUESTION) != IDYES)
      return;
    // The pointer must not be used after this call.
    list->Remove(stored);
    ReportSaveFailure();
  } else if (sender == enableButton) {
    list->SetEnabled(enableButton->checked ? 1 : 0);
    ReportSaveFailure();
  }
}

void CtbActivityExclusionsWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key && *key == VK_ESCAPE) {
    OnButton(closeButton);
    return;
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

void CtbActivityExclusionsWindow::OnGridDoubleClick(TmyControl*, int, int) { OnButton(editButton); }

// Remembers the cell for OnGridMouseUp, which acts only if the button is released over the same
// one.
void CtbActivityExclusionsWindow::OnGridMouseDown(TmyControl*, uint32_t, int x, int y) {
  const POINT cell = grid->CellFromPoint(x, y, true);
  pressedColumn = cell.x;
  pressedRow = cell.y;
}

void CtbActivityExclusionsWindow::OnGridMouseUp(TmyControl*, uint32_t, int x, int y) {
  const POINT cell = grid->CellFromPoint(x, y, true);
  const bool same = cell.x == pressedColumn && cell.y == pressedRow;
  // Forgotten after every release, so one press can toggle at most once. A release outside the
  // first column or over the heading changes nothing: the column test or the null record stops it.
  pressedColumn = pressedRow = -1;
  if (same && cell.x == 0) ToggleRecord(RecordOfRow(cell.y));
}

// Selects the record under the pointer, or clears the selection below the last row. The menu waits
// for the release; the capture keeps mouse input coming to this window if the pointer leaves it
// meanwhile. A press on the heading sets no flag, so its release is ignored.
void CtbActivityExclusionsWindow::OnGridRightDown(TmyControl*, uint32_t, int x, int y) {
  const POINT cell = grid->CellFromPoint(x, y, true);
  if (cell.y == 0) return;  // the heading
  grid->SetSelectedRow(RecordOfRow(cell.y) ? cell.y : -1);
  SetCapture(window);
  right_captured_ = true;
}

void CtbActivityExclusionsWindow::OnGridRightUp(TmyControl*, uint32_t, int x, int y) {
  if (!right_captured_) return;
  // Flag and capture are given up before the menu opens, since Show returns only when the menu is
  // finished.
  right_captured_ = false;
  ReleaseCapture();
  const POINT cell = grid->CellFromPoint(x, y, true);
  // Releasing over another row than the one pressed cancels the menu.
  if (cell.y < 1 || cell.y != grid->selected_row) return;
  ActivityExclusion* selected = SelectedRecord();
  const UINT off = MFS_DISABLED | MFS_GRAYED;
  // Edit is the default item, in line with what a double click does.
  menuEdit.SetState((editButton->IsEnabled() ? 0 : off) | MFS_DEFAULT);
  menuNew.SetState(newButton->IsEnabled() ? 0 : off);
  menuDelete.SetState(deleteButton->IsEnabled() ? 0 : off);
  menuEnabled.SetState((selected ? 0 : off) | (selected && selected->enabled ? MFS_CHECKED : 0));
  POINT at;
  GetCursorPos(&at);
  const TmyMenuItems chosen = menu->Show(at.x, at.y);
  // Zero means the menu was dismissed without a choice.
  if (chosen.id == 0) return;
  if (chosen.Compare(menuEdit)) OnButton(editButton);
  else if (chosen.Compare(menuNew)) OnButton(newButton);
  else if (chosen.Compare(menuDelete)) OnButton(deleteButton);
  else if (chosen.Compare(menuEnabled)) ToggleRecord(SelectedRecord());
}

// Paints the whole cell itself, heading and records alike. The device context is shared with the
// other cells, so the font is put back on both ways out, and each pen or brush is deselected
// before it is deleted.
void CtbActivityExclusionsWindow::DrawCell(TmyControl*, TmyGridCellPaint* cell) {
  cell->handled = TRUE;
  HDC dc = cell->dc;
  const RECT r = {cell->left, cell->top, cell->right, cell->bottom};
  HGDIOBJ old_font = SelectObject(dc, cell->font);
  if (cell->row == 0) {
    const COLORREF back = cell->background, text = cell->text_colour;
    Fill(dc, r, back);
    // A one-pixel divider at the right edge, in a tone that stands out from the heading colour.
    // The rectangle's right edge is exclusive, hence the -1.
    HPEN pen = CreatePen(PS_SOLID, 1, Contrast(back, 32));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    MoveToEx(dc, r.right - 1, r.top, nullptr);
    LineTo(dc, r.right - 1, r.bottom);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    const UINT align = cell->column == 0 ? DT_RIGHT : cell->column == 3 ? DT_LEFT : DT_CENTER;
    if (cell->column >= 0 && cell->column < 4) Text(dc, r, headings[cell->column], align, text);
    if (cell->column == grid->sort_column) {
      // A small filled triangle: apex up for ascending.
      const bool left_aligned = grid->column_alignments[cell->column] == kLeftAligned;
      // The triangle's centre lies 10 pixels from the right edge over left-aligned columns and 6
      // from the left edge over right-aligned ones, where it keeps clear of the text.
      const int cx = left_aligned ? r.right - 10 : r.left + 3 + 3;
      const int cy = (r.top + r.bottom) / 2 - 2;
      POINT p[3];
      // Vertical coordinates grow downwards, so the smaller value is the upper point.
      if (grid->sort_ascending) {
        p[0] = {cx - 3, cy + 1}, p[1] = {cx + 3, cy + 1}, p[2] = {cx, cy - 2};
      } else {
        p[0] = {cx - 3, cy - 1}, p[1] = {cx + 3, cy - 1}, p[2] = {cx, cy + 2};
      }
      HBRUSH brush = CreateSolidBrush(text);
      HPEN edge = CreatePen(PS_SOLID, 1, text);
      HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, edge);
      Polygon(dc, p, 3);
      SelectObject(dc, ob);
      SelectObject(dc, op);
      DeleteObject(brush);
      DeleteObject(edge);
    }
    SelectObject(dc, old_font);
    return;
  }
  const COLORREF base = COLORREF(grid->GetStyleValue(kStyleBackColor));
  // Even rows get a slight tint, odd ones the plain background; the selection colour replaces
  // either.
  COLORREF back = (cell->row % 2) ? base : Contrast(base, 16);
  if (cell->row == grid->selected_row) back = COLORREF(grid->GetStyleValue(kSelectionColourValue));
  const COLORREF text = grid->IsEnabled() ? COLORREF(grid->GetStyleValue(kStyleTextColor))
                                          : COLORREF(grid->GetStyleValue(kStyleDisabledTextColor));
  Fill(dc, r, back);
  // Null for rows without a record, which then get only their background.
  const ActivityExclusion* e = RecordOfRow(cell->row);
  if (e) {
    switch (cell->column) {
      case 0:
        if (e->enabled) {
          // A check mark in a 13-pixel square at the right end, inset by 2.
          const int x0 = r.right - 13 + 2, y0 = (r.top + r.bottom - 13) / 2 + 2, s = 13 - 4;
          // With a cell from 0 to 19 vertically and a right edge of 30, the mark runs from (19,9)
          // down to (23,14) and up to (28,5).
          HPEN pen = CreatePen(PS_SOLID, 2, text);
          HGDIOBJ old_pen = SelectObject(dc, pen);
          MoveToEx(dc, x0, y0 + s / 2, nullptr);
          LineTo(dc, x0 + s / 2, y0 + s);
          LineTo(dc, x0 + s, y0);
          SelectObject(dc, old_pen);
          DeleteObject(pen);
        }
        break;
      case 1: Text(dc, r, MegaHertz(e->from).c_str(), DT_RIGHT, text); break;
      case 2: Text(dc, r, MegaHertz(e->to).c_str(), DT_RIGHT, text); break;
      case 3: {
        // Room for the leading space and the 64 characters of the record. The last element is the
        // record's own terminator and is set again, so drawing stops there whatever the record
        // holds. Copying also avoids passing on a pointer into the packed structure, where the
        // text starts at the odd offset 17.
        wchar_t d[65] = L" ";
        memcpy(d + 1, e->description, sizeof(e->description));
        d[64] = 0;
        Text(dc, r, d, DT_LEFT, text);
        break;
      }
      default: break;
    }
  }
  if (cell->column == 3) {
    // The rest of the row belongs to the row, and nothing paints over it.
    const RECT rest = {r.right, r.top, grid->GetWidth(), r.bottom};
    if (rest.right > rest.left) {
      Fill(dc, rest, back);
      // Unlike the font, this clip stays in force on the device context after the call.
      ExcludeClipRect(dc, rest.left, rest.top, rest.right, rest.bottom);
    }
  }
  SelectObject(dc, old_font);
}

// ---- the edit window ---------------------------------------------------------------------

CtbActivityExclusionEditWindow::CtbActivityExclusionEditWindow(TmyComponent* parent,
                                                               ActivityExclusion* edited,
                                                               const char* caption,
                                                               CtbReceiverRange* range)
    : CtbFrameWindow(caption ? caption : "", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME, -1, -1, 295, 155, parent ? parent->window : nullptr),
      record(edited) {
  HFONT font = AppContext.ui_font ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(font), TRUE);
  SetFont(font);
  ColorSchemeManager().RegisterComponent(this);
  // Both fields are limited to the range's span, centre plus and minus half the bandwidth. Signed
  // values are needed, as the lower edge can fall below zero: centre 1000000 and bandwidth 3000000
  // would give -500000, which is raised to 0, with 2500000 on top. Without a range anything from 0
  // up is allowed.
  const int64_t centre = range ? int64_t(range->centerFrequency) : 0;
  const int64_t half = range ? int64_t(range->bandwidth / 2) : 0;
  const int64_t lo = std::max<int64_t>(0, centre - half), hi = range ? centre + half : INT64_MAX;

  const int label_x = 15, edit_x = 15 + 55 + 3, pitch = 24;
  auto label = [&](TextId text, int y) {
    new Tmy_Label(TmyString(TranslatedText(text)), this, label_x, y, 55, 19);
  };
  label(TextId{802, "Description"}, 15);
  description = new CtbEdit(window, edit_x, 15, 200);
  // 63 characters and the terminator fill the 64 elements of the record.
  SendMessageA(description->window, EM_LIMITTEXT, 63, 0);
  ColorSchemeManager().RegisterEdit(description);
  char text[256] = {};
  wchar_t wide[64];
  // Copied out because the packed record does not align its text. The forced zero ends the
  // conversion, which runs up to the terminator; 63 characters fit the 256 bytes even at three
  // bytes each.
  memcpy(wide, record->description, sizeof(wide));
  wide[63] = 0;
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text), nullptr, nullptr);
  description->SetTextChars(text);

  label(TextId{820, "From"}, 15 + pitch);
  from = new CtbFrequencyEdit(window, edit_x, 15 + pitch, 116, int64_t(record->from), lo, hi);
  ColorSchemeManager().RegisterFrequencyEdit(from);
  label(TextId{821, "To"}, 15 + 2 * pitch);
  to = new CtbFrequencyEdit(window, edit_x, 15 + 2 * pitch, 116, int64_t(record->to), lo, hi);
  ColorSchemeManager().RegisterFrequencyEdit(to);

  // Rows start at 15, 39 and 63, so the buttons land at 63 + 19 + 20 = 102.
  const int y = 15 + 2 * pitch + 19 + 20;
  auto button = [&](TextId text, int x) {
    auto* b = new CtbButton(TmyString(TranslatedText(text)), this, x, y, kButtonWidth, kButtonHeight);
    b->ClickEvent.Bind<&CtbActivityExclusionEditWindow::OnButton>(this);
    ColorSchemeManager().RegisterButton(b);
    return b;
  };
  enabledButton = button(TextId{822, "Enabled"}, label_x);
  MakeToggle(enabledButton, kEnabledGroup, record->enabled != 0);
  const int cancel_x = edit_x + 200 - kButtonWidth;
  cancelButton = button(TextId{1, "Cancel"}, cancel_x);
  okButton = button(TextId{0, "OK"}, cancel_x - 3 - kButtonWidth);
  SetClientSize(cancel_x + kButtonWidth + 15, y + kButtonHeight + 15);
  if (edit_placement) {
    // A copy, so that forcing the normal state does not alter the saved placement. A window closed
    // while minimised thus opens normally; the call both positions and shows it.
    WINDOWPLACEMENT p = *edit_placement;
    p.showCmd = SW_SHOWNORMAL;
    SetWindowPlacement(window, &p);
  } else {
    ShowWindow(window, SW_SHOWNORMAL);
  }
  ::SetFocus(description->window);
}

CtbActivityExclusionEditWindow::~CtbActivityExclusionEditWindow() {
  // Kept for the rest of the run: the next edit window opens where this one was closed.
  if (window) {
    if (!edit_placement) edit_placement = new WINDOWPLACEMENT;
    // GetWindowPlacement needs the length set beforehand. This body runs before the base class is
    // destroyed, while the window handle can still be queried.
    edit_placement->length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(window, edit_placement);
  }
}

// Enter accepts and Escape cancels, except while a frequency field has the focus: there both keys
// go to the base handler and do not close the window from here.
void CtbActivityExclusionEditWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  const HWND focus = ::GetFocus();
  const bool in_frequency = focus && (focus == from->window || focus == to->window);
  if (key && !in_frequency) {
    if (*key == VK_RETURN) {
      OnButton(okButton);
      return;
    }
    if (*key == VK_ESCAPE) {
      EndModal(2);
      return;
    }
  }
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

void CtbActivityExclusionEditWindow::OnButton(TmyControl* sender) {
  if (sender == cancelButton) {
    EndModal(2);
    return;
  }
  // A click on the Enabled toggle ends here; its state is read only when OK is pressed.
  if (sender != okButton) return;
  // Equal values pass and exclude a single frequency. On a wrong order nothing has been written
  // yet, and the window stays open with the input intact.
  if (from->value > to->value) {
    ShowMessageBoxFor(this, TranslatedText(1080, "From frequency has to be less than or equal to To frequency."),
                      TranslatedText(9, "Information"), MB_OK | MB_ICONINFORMATION);
    return;
  }
  char text[256] = {};
  description->GetTextBuffer(text, sizeof(text));
  // Zeroed so that all 64 characters copied to the record are defined and nothing of a longer
  // earlier description remains behind the terminator.
  wchar_t wide[64] = {};
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
  memcpy(record->description, wide, sizeof(wide));
  record->from = uint64_t(from->value);
  record->to = uint64_t(to->value);
  record->enabled = enabledButton->checked ? 1 : 0;
  // 1 means accepted and 2 cancelled; ShowModal turns only 1 into true.
  EndModal(1);
}

// Returns true when the record was filled in by OK; in other cases it is unchanged. The record
// must outlive the call, as the window writes straight into it.
bool CtbActivityExclusionEditWindow::ShowModal(TmyComponent* parent, ActivityExclusion* record,
                                               const char* caption, CtbReceiverRange* range) {
  if (!record) return false;
  auto* w = new CtbActivityExclusionEditWindow(parent, record, caption, range);
  // Qualified because this class's static ShowModal hides the inherited one. Deleting the window
  // afterwards also saves its placement for the next.
  const int result = w->CtbFrameWindow::ShowModal();
  delete w;
  return result == 1;
}
