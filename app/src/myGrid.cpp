/*
 * Keeps a table of cells, draws it, scrolls it and edits it in place. Row 0 and column 0 may be
 * fixed headers, and CellRect and CellFromPoint convert between cells and client pixels with the
 * scroll offsets. Texts live in rows when holds_texts is set; otherwise a DrawCellEvent handler
 * can supply them. Input moves the current cell through SetCurrentCell, which opens an editor in
 * editable columns; when the editor loses the focus its text is written back, and a posted message
 * deletes it later. Changes of size, font or column width pass through UpdateScrollBars, which
 * ends in OnScrolled.
 */
#include "myGrid.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "myModal.h"
#include "myPaint.h"

namespace {
constexpr int kSelectionColour = 9;
constexpr int kHeaderTextColour = 10;
}  // namespace

// ---- construction and geometry -------------------------------------------------------

TmyStringGrid::TmyStringGrid(TmyControl* parent_control, int x, int y, int width, int height, uint32_t columns,
                             uint32_t row_total, int column_default, int, bool with_header_row, int, bool with_texts)
    : TmyControl(parent_control, x, y, width, height),
      rows(new TmyTypeList<TmyStringList>),
      default_width(column_default),
      header_row(with_header_row),
      editable_columns(kGridMaxColumns, 0, kGridMaxColumns - 1),
      checkbox_columns(kGridMaxColumns, 0, kGridMaxColumns - 1),
      holds_texts(with_texts) {
  RegisterType(this, 24, "StringGrid");
  SetState(kStateTabStop, true);
  // Slots 9 and 10 hold the selection and header text colours, so the set has to be enlarged
  // before SetValue writes them further down.
  appearance.Enlarge(11);
  // All kGridMaxColumns entries get a start value, so columns added later already have an
  // alignment; the low two bits of 0x44 are clear, which DrawCell takes as centred.
  for (uint32_t i = 0; i < kGridMaxColumns; ++i) column_widths[i] = default_width, column_alignments[i] = 0x44;
  minimum_column_width = 2 * GetFrameSize();
  resize_cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_SIZEWE));
  horizontal_bar = new Tmy_ScrollBar(this, false, 20, 20);
  vertical_bar = new Tmy_ScrollBar(this, true, 20, 20);
  horizontal_bar->ScrollEvent.Bind<&TmyStringGrid::OnBarScrolled>(this);
  vertical_bar->ScrollEvent.Bind<&TmyStringGrid::OnBarScrolled>(this);
  row_height = MeasureRowHeight("abiyqtlexW10", false);
  TmyStyle::SetValue(&appearance, kSelectionColour, 0xAA6666, false);
  TmyStyle::SetValue(&appearance, kHeaderTextColour, GetStyleValue(kStyleTextColor), false);
  SetSize(row_total, columns);
  OnSize();
}

TmyStringGrid::~TmyStringGrid() {
  delete rows;
  rows = nullptr;
}

// With frame_rule off the control's frame is added above and below the text. With it on, a grid
// without a header row adds just two pixels for cell frames, or none: a text of 13 with a frame of
// 2 gives 17 with a header, 15 with cell frames and 13 without.
int TmyStringGrid::MeasureRowHeight(const char* sample, bool frame_rule) {
  int h = 0;
  if (HDC dc = GetDC()) {
    const HFONT f = GetFont();
    HGDIOBJ old = f != kParentFont ? SelectObject(dc, f) : nullptr;
    SIZE size;
    GetTextExtentPointA(dc, sample, int(strlen(sample)), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(dc);
    h = size.cy;
  }
  if (!frame_rule) return h + 2 * GetFrameSize();
  if (header_row) return h + 2 * GetFrameSize();
  return h + (cell_frames ? 2 : 0);
}

// Sums the widths before column, ignoring scrolling; passing column_count gives the width of the
// whole content, and widths of 50 and 80 give 0, 50 and 130.
int TmyStringGrid::ColumnX(int column) const {
  int x = 0;
  for (int c = 0; c < column && c < int(kGridMaxColumns); ++c) x += column_widths[c];
  return x;
}

int TmyStringGrid::VisibleWidth() const {
  return const_cast<TmyStringGrid*>(this)->GetWidth() - vertical_bar->GetWidth();
}
int TmyStringGrid::VisibleHeight() const {
  return const_cast<TmyStringGrid*>(this)->GetHeight() - horizontal_bar->GetHeight();
}

RECT TmyStringGrid::CellRect(int column, int row) const {
  if (column < 0 || row < 0 || uint32_t(column) >= column_count || uint32_t(row) >= row_count) return {0, 0, 0, 0};
  RECT r = {ColumnX(column), row * row_height, ColumnX(column + 1), row * row_height + row_height};
  const bool in_header_row = header_row && row == 0;
  if (!in_header_row) OffsetRect(&r, 0, -ScrollY());
  if (!(header_column && column == 0)) OffsetRect(&r, -ScrollX(), 0);
  // A row cut off above is moved up once more by a row height, so that scrolling by its top brings
  // it in below the header and not behind it. With rows of 20 and a scroll of 30, row 1 goes from
  // -10 to -30; SetSelectedRow then scrolls to 0, where the row starts at 20.
  if (header_row && !in_header_row && r.top < 0) OffsetRect(&r, 0, -row_height);
  return r;
}

POINT TmyStringGrid::CellFromPoint(int x, int y, bool keep) const {
  POINT cell;
  const int rh = row_height > 0 ? row_height : 1;
  cell.y = (header_row && y < row_height) ? 0 : (y + ScrollY()) / rh;
  if (header_column && x < column_widths[0]) {
    cell.x = 0;
  } else {
    // Takes widths off until the rest turns negative: with widths of 50 and 80 and no scrolling, x
    // = 60 leaves 10, then -70, so column 1. Past the last column the result stays column_count.
    int a = x + ScrollX();
    cell.x = int(column_count);
    for (uint32_t c = 0; c < column_count; ++c) {
      a -= column_widths[c];
      if (a < 0) {
        cell.x = int(c);
        break;
      }
    }
  }
  // With keep set, a point outside keeps its out-of-range index, which OnLButtonDown needs to tell
  // a click below the last row and OnPaint to limit its loops.
  if (!keep) {
    if (cell.x >= int(column_count)) cell.x = -1;
    if (cell.y >= int(row_count)) cell.y = -1;
  }
  return cell;
}

// ---- contents ------------------------------------------------------------------------

void TmyStringGrid::SetSize(uint32_t new_rows, uint32_t new_columns) {
  new_columns = std::min(new_columns, kGridMaxColumns);
  if (header_column && new_columns < 1) new_columns = 1;
  if (header_row && new_rows < 1) new_rows = 1;
  if (holds_texts) {
    while (rows->Count() < new_rows) rows->InsertAt(new TmyStringList(16, 1024), -1);
    for (uint32_t r = 0; r < rows->Count(); ++r) {
      TmyStringList* cells = rows->At(int(r));
      while (cells->Count() < new_columns) cells->InsertString(TmyString(), -1);
      while (cells->Count() > new_columns) cells->RemoveAt(int(cells->Count()) - 1);
    }
    // DeleteRow refuses rows at or past row_count and counts it down itself, so the count must
    // match the list before the surplus rows go.
    row_count = rows->Count();
    while (rows->Count() > new_rows) DeleteRow(int(rows->Count()) - 1);
  }
  for (uint32_t c = column_count; c < new_columns; ++c) column_widths[c] = default_width;
  row_count = new_rows;
  column_count = new_columns;
  if (current_row >= int(new_rows)) current_row = header_row ? 1 : 0;
  if (current_column >= int(new_columns)) current_column = header_column ? 1 : 0;
  int selected = selected_row;
  // A selection past the end moves to the last row, or to none when just the header is left:
  // shrinking to 5 rows turns 7 into 4, while shrinking to 1 with a header gives -1.
  if (selected >= int(new_rows)) selected = int(new_rows) - 1 < (header_row ? 1 : 0) ? -1 : int(new_rows) - 1;
  SetSelectedRow(selected);
  UpdateScrollBars();
  Invalidate();
}

TmyString TmyStringGrid::GetCell(int row, int column) const {
  if (!holds_texts || row < 0 || column < 0 || uint32_t(row) >= row_count || uint32_t(column) >= column_count)
    return TmyString();
  const TmyStringList* cells = rows->At(row);
  return cells ? cells->String(column) : TmyString();
}

// A grid that holds no texts stores nothing but still repaints the cell and returns true, so a
// caller that keeps the data itself can use this call to refresh a cell.
bool TmyStringGrid::SetCell(int row, int column, TmyString text) {
  if (row < 0 || column < 0 || uint32_t(row) >= row_count || uint32_t(column) >= column_count) return false;
  if (holds_texts) {
    if (TmyStringList* cells = rows->At(row)) {
      cells->RemoveAt(column);
      cells->InsertString(text, column);
    }
  }
  InvalidateCell(row, column);
  return true;
}

void TmyStringGrid::DeleteRow(int row) {
  // A row that is not there changes nothing.
  if (row < 0 || uint32_t(row) >= row_count) return;
  if (holds_texts && uint32_t(row) < rows->Count()) rows->RemoveAt(row);
  --row_count;
  // A selection before the end keeps its index and so may now mark the row that moved up; one past
  // the end goes to the last row or to -1. SelectionEvent is not raised here.
  if (selected_row >= int(row_count)) {
    const int last = int(row_count) - 1;
    selected_row = last < (header_row ? 1 : 0) ? -1 : last;
  }
  UpdateScrollBars();
  Invalidate();
}

void TmyStringGrid::SwapRows(int a, int b) {
  if (!holds_texts || uint32_t(a) >= rows->Count() || uint32_t(b) >= rows->Count()) return;
  // The list entries change places, so a row's texts and the value from SetRowData travel
  // together.
  std::swap(rows->Items()[a], rows->Items()[b]);
}

int TmyStringGrid::CompareRows(void* grid, int a, int b) {
  auto* g = static_cast<TmyStringGrid*>(grid);
  const TmyString ta = g->GetCell(a, g->sort_column), tb = g->GetCell(b, g->sort_column);
  // Digits compare as characters, so 10 comes before 9; the sort is told just whether a is
  // greater, and equal rows give 0.
  return strcmp(ta.c_str(), tb.c_str()) > 0;  // byte strings, unsigned
}

void TmyStringGrid::SwapRowItems(void* grid, int a, int b) { static_cast<TmyStringGrid*>(grid)->SwapRows(a, b); }

void TmyStringGrid::SortRows(int last, int first) {
  QuickSort(this, CompareRows, SwapRowItems, last, first, sort_ascending != FALSE);
  Invalidate();
}

void TmyStringGrid::SetRowData(int row, uint32_t value) {
  if (holds_texts && row >= 0 && uint32_t(row) < rows->Count()) rows->At(row)->reserved = value;
}

void TmyStringGrid::SetColumnFormat(int column, uint32_t alignment) {
  if (column >= 0 && uint32_t(column) < column_count) column_alignments[column] = alignment;
}

void TmyStringGrid::SetColumnResize(bool flag) { column_resizing = flag; }

void TmyStringGrid::SetCellFrames(bool flag) {
  cell_frames = flag;
  Invalidate();
}

void TmyStringGrid::SetShowFocus(bool flag) {
  show_focus = flag;
  Invalidate();
}

void TmyStringGrid::SetNoHighlight(bool flag) {
  no_highlight = flag;
  Invalidate();
}

void TmyStringGrid::SetRowSelect(bool flag) {
  row_select = flag;
  if (flag) SetSelectedRow(current_row);
}

void TmyStringGrid::SetFitToWidth(bool flag) {
  fit_to_width = flag;
  if (!flag) return;
  SetColumnWidth(0, column_widths[0]);
  UpdateScrollBars();
  OnSize();
}

void TmyStringGrid::SetSortColumn(int column) {
  if (sort_column >= 0) InvalidateCell(0, sort_column);
  sort_column = column;
  if (column >= 0) InvalidateCell(0, column);
}

void TmyStringGrid::SetSortAscending(bool flag) {
  sort_ascending = flag;
  if (sort_column >= 0) InvalidateCell(0, sort_column);
}

// ---- scrolling -----------------------------------------------------------------------

void TmyStringGrid::OnBarScrolled(TmyControl*) { OnScrolled(); }

void TmyStringGrid::UpdateScrollBars() {
  if (!horizontal_bar || !vertical_bar) return;
  // A fitted grid has no use for the horizontal bar, and its height must be zero before
  // VisibleHeight is used for the vertical page below.
  if (fit_to_width && horizontal_bar->GetHeight() != 0) horizontal_bar->Resize(horizontal_bar->GetWidth(), 0);
  horizontal_bar->SetRange(0, ColumnX(int(column_count)), std::max(0, VisibleWidth()), horizontal_bar->position, 0, 0);
  vertical_bar->SetRange(0, int64_t(row_count) * row_height, std::max(0, VisibleHeight()), vertical_bar->position, 0, 0);
  OnScrolled();
}

void TmyStringGrid::OnSize() {
  if (!horizontal_bar || !vertical_bar) return;
  const int w = GetWidth(), h = GetHeight();
  horizontal_bar->Move(0, h - horizontal_bar->GetHeight());
  horizontal_bar->Resize(w - vertical_bar->GetWidth(), horizontal_bar->GetHeight());
  vertical_bar->Move(w - vertical_bar->GetWidth(), 0);
  vertical_bar->Resize(vertical_bar->GetWidth(), h - horizontal_bar->GetHeight());
  UpdateScrollBars();
  // The last column takes what is left: with 300 visible pixels and a start at 220 it gets 80,
  // unless that is under the minimum width.
  if (fit_to_width && column_count)
    SetColumnWidth(int(column_count) - 1, std::max(0, VisibleWidth() - ColumnX(int(column_count) - 1)));
}

void TmyStringGrid::OnScrolled() {
  Invalidate();
  if (editor) {
    const RECT r = CellRect(current_column, current_row);
    int x = r.left, y = r.top;
    if (header_row) {
      // An editor would cover the header, so one less than half a row from the top is moved out of
      // sight and one nearer to its place is held at the header's edge: with rows of 20, y = 6
      // becomes -20 and y = 14 becomes 20.
      if (y < row_height / 2)
        y = -row_height;  // under the header: hidden
      else if (y < row_height)
        y = row_height;
    }
    if (header_column) {
      if (x < column_widths[0] / 2)
        x = -column_widths[0];
      else if (x < column_widths[0])
        x = column_widths[0];
    }
    editor->Move(x, y);
  }
  last_scroll_x = ScrollX(), last_scroll_y = ScrollY();
}

void TmyStringGrid::ScrollToCurrent() {
  if (current_column == -1 || current_row == -1) return;
  const int W = VisibleWidth(), H = VisibleHeight();
  const int hh = header_row ? row_height : 0, ww = header_column ? column_widths[0] : 0;
  const RECT r = CellRect(current_column, current_row);
  if (r.bottom > H) vertical_bar->SetPosition(vertical_bar->position + (r.bottom - H));
  if (r.top < hh) vertical_bar->SetPosition(vertical_bar->position - (hh - r.top));
  // A column that starts within 10 pixels of the left edge is left alone even if its right end is
  // cut off, as aligning that end would push the start out of view.
  if (r.right > W && r.left > ww + 10) horizontal_bar->SetPosition(horizontal_bar->position + (r.right - W));
  if (r.left < ww && r.right < W - 10) horizontal_bar->SetPosition(horizontal_bar->position - (ww - r.left));
}

bool TmyStringGrid::SetColumnWidth(int column, int width) {
  if (column < 0 || uint32_t(column) >= column_count) return false;
  auto allowed = [&](int* w) {
    *w = std::max(std::max(*w, 2 * GetFrameSize()), minimum_column_width);
    return *w <= 1000000;
  };
  if (!allowed(&width)) return false;
  if (ColumnWidthChangingEvent.IsSet()) {
    ColumnWidthChangingEvent(this, column, &width);
    // The handler gets the width by pointer and may have changed it, so the limits are applied
    // again.
    if (!allowed(&width)) return false;
  }
  if (width == column_widths[column]) return true;
  int left = ColumnX(column);
  if (!(header_column && column == 0)) left -= ScrollX();
  InvalidateRect({left, 0, VisibleWidth(), GetHeight()});
  column_widths[column] = width;
  const int last = int(column_count) - 1;
  if (fit_to_width && column != last) {
    int spare = VisibleWidth() - ColumnX(last);
    if (spare < 0) {
      // The other columns may not push the last one out: with 300 visible and three columns of
      // 100, widening the first to 250 puts the last at 350, so 50 is taken back and the last is
      // asked for 0, which its own call raises to the minimum. That call goes no deeper, because
      // its column is the last.
      column_widths[column] = std::max(column_widths[column] + spare, 0);
      spare = 0;
    }
    if (spare != column_widths[last]) SetColumnWidth(last, spare);
  }
  UpdateScrollBars();
  ColumnWidthEvent(this, column);
  return true;
}

// ---- selection, current cell, editor -------------------------------------------------

void TmyStringGrid::InvalidateCell(int row, int column) { InvalidateRect(CellRect(column, row)); }

void TmyStringGrid::InvalidateRowBand(int row) {
  const RECT r = CellRect(0, row);
  InvalidateRect({0, r.top, GetWidth(), r.bottom});
}

// Raises SelectionEvent on every call, also when the row stays the same, so a handler that calls
// back here would recurse.
void TmyStringGrid::SetSelectedRow(int row) {
  if (row >= int(row_count)) row = -1;
  if (selected_row >= 0) InvalidateRowBand(selected_row);
  selected_row = row;
  if (row != -1) {
    const RECT r = CellRect(0, row);
    if (r.top < 0) vertical_bar->SetPosition(vertical_bar->position + r.top);
    if (r.bottom > vertical_bar->page) vertical_bar->SetPosition(vertical_bar->position + (r.bottom - vertical_bar->page));
    InvalidateRowBand(row);
  }
  SelectionEvent(this);
}

void TmyStringGrid::CloseEditor() {
  if (!editor) return;
  // Deleted when the message arrives: the editor may be in one of its own handlers now.
  PostControlMessage(LPARAM(this), 0, WPARAM(editor));
  // Cleared at once, so that a late focus event from the old editor fails the control != editor
  // test in OnEditorFocus and a new editor can be made.
  editor = nullptr;
}

void TmyStringGrid::SetCurrentCell(int row, int column) {
  // A current cell with no editor goes on, which is how control message 1 reopens the editor on
  // the same cell.
  if (row == current_row && column == current_column && editor) return;
  const bool valid = current_row >= 0 && current_column >= 0;
  if (valid) {
    // Taking the focus back makes the old editor commit through OnEditorFocus, which writes to
    // current_row and current_column; this has to happen before they change below. CloseEditor
    // then finds nothing left to do.
    if (editor) {
      if (editor->GetFrame() && ::GetFocus() == editor->GetFrame()->window && editor->TestState(kStateFocusPath))
        SetFocus();
      CloseEditor();
    }
    InvalidateCell(current_row, current_column);
  }
  current_row = row, current_column = column;
  if (row >= 0 && column >= 0) InvalidateCell(row, column);
  if (row_select) SetSelectedRow(current_row);
  // Scrolled first, so the rectangle for the new editor is taken at its final place.
  ScrollToCurrent();
  if (column >= 0 && editable_columns.Test(uint32_t(column)) && row >= 0) {
    const RECT r = CellRect(column, row);
    editor = new Tmy_Edit(this, r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (holds_texts) editor->SetText(GetCell(row, column));
    // The handler gets the address of the pointer and may put another control there or clear it,
    // hence the test after the call.
    EditorEvent(this, &editor);
    if (editor) {
      editor->SetVisible(true);
      editor->FocusEvent.Bind<&TmyStringGrid::OnEditorFocus>(this);
      editor->SetFocus();
    }
  }
  CurrentCellEvent(this);
}

void TmyStringGrid::OnEditorFocus(TmyControl* control, bool gained) {
  if (gained || control != editor) return;
  // An edit is committed when its editor loses the focus.
  if (holds_texts) SetCell(current_row, current_column, editor->GetText());
  CloseEditor();
}

void TmyStringGrid::EndEdit(bool commit) {
  if (!editor) return;
  // Without stored texts there is nowhere to write, so the editor is just closed; with them,
  // dropping the focus runs OnEditorFocus, which clears editor, and the test below covers the case
  // where it did not.
  if (commit && holds_texts) {
    ::SetFocus(nullptr);  // commits through the editor's focus handler
    SetFocus();
  }
  if (editor) CloseEditor();
}

void TmyStringGrid::OnControlMessage(uint32_t code, WPARAM value) {
  if (code == 0) {
    auto* doomed = reinterpret_cast<TmyControl*>(value);
    // The control may have been deleted before the message arrives, so the pointer is looked up
    // among the descendants before it is used.
    if (doomed && HasDescendant(doomed)) delete doomed;
  } else if (code == 1) {
    SetCurrentCell(current_row, current_column);
  }
}

void TmyStringGrid::OnFocus(bool gained) {
  FocusEvent(this, gained);
  if (!show_focus) return;
  InvalidateCell(current_row, current_column);
  // Posted, since SetCurrentCell may create an editor and give it the focus, which has to wait
  // until this focus change is over.
  if (gained) PostControlMessage(LPARAM(this), 1, 0);
}

void TmyStringGrid::ParentEnableChanged(bool parent_enabled) {
  TmyControl::ParentEnableChanged(parent_enabled);
  if (!parent_enabled) EndEdit(false);
}

void TmyStringGrid::OnEnableStateChanged() {
  if (!IsEnabled()) EndEdit(false);
}

void TmyStringGrid::SetFont(HFONT value) {
  TmyControl::SetFont(value);
  if (!horizontal_bar) return;  // still being built
  row_height = MeasureRowHeight("abcdexW10", true);
  UpdateScrollBars();
}

void TmyStringGrid::SetStyleValue(int index, int32_t value) {
  TmyStyle::SetValue(&appearance, index, value, true);
  // Frame sizes are part of the row height, so SetFont runs with the same font just to measure
  // again.
  if (index == kStyleFrameWidth || index == kStyleFrameStyle || index == -1) SetFont(font);
  if (index == kSelectionColour && selected_row >= 0) InvalidateRowBand(selected_row);
  if (index == kHeaderTextColour && header_row) InvalidateRowBand(0);
}

// ---- input ---------------------------------------------------------------------------

void TmyStringGrid::OnKeyDown(uint32_t key, uint32_t flags) {
  const int first_row = header_row ? 1 : 0;
  const int n = row_height > 0 ? int(vertical_bar->page / row_height) : 0;
  switch (key) {
    case VK_SPACE:
      SetSelectedRow(current_row);
      ScrollToCurrent();
      break;
    case VK_PRIOR: {
      int r = current_row - n;
      if (r < first_row) r = first_row;
      SetCurrentCell(r, current_column);
      break;
    }
    case VK_NEXT:
      SetCurrentCell(std::min(current_row + n, int(row_count) - 1), current_column);
      break;
    case VK_END:
      SetCurrentCell(int(row_count) - 1, current_column);
      break;
    case VK_HOME:
      SetCurrentCell(first_row, current_column);
      break;
    case VK_LEFT:
      // Stops at column 1 with a header column and at column 0 without; VK_UP applies the same
      // rule to rows.
      if (!(current_column <= 1 && (header_column || current_column == 0)))
        SetCurrentCell(current_row, current_column - 1);
      break;
    case VK_UP:
      if (!(current_row <= 1 && (header_row || current_row == 0))) SetCurrentCell(current_row - 1, current_column);
      break;
    case VK_RIGHT:
      if (current_column < int(column_count) - 1) SetCurrentCell(current_row, current_column + 1);
      break;
    case VK_DOWN:
      if (current_row < int(row_count) - 1) SetCurrentCell(current_row + 1, current_column);
      break;
    default:
      break;
  }
  TmyControl::OnKeyDown(key, flags);
}

void TmyStringGrid::OnMouseWheel(WPARAM wparam, TmyControl*) {
  const int notches = int16_t(HIWORD(wparam));
  const int64_t rh = row_height > 0 ? row_height : 1;
  int64_t p = vertical_bar->position - notches * rh;
  p -= p % rh;  // a row edge at the top
  vertical_bar->SetPosition(p);
}

void TmyStringGrid::OnDoubleClick(int x, int y) {
  if (header_row && y <= row_height) return;
  DoubleClickEvent(this, x, y);
}

void TmyStringGrid::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  const POINT cell = CellFromPoint(x, y, true);
  if (cell.y >= int(row_count)) {
    // Below the last row: nothing is selected or current any more, and that is all.
    SetSelectedRow(-1);
    SetCurrentCell(-1, -1);
    return;
  }
  if (header_column && x < column_widths[0] && y > row_height) {
    const int r = (y + ScrollY()) / std::max(row_height, 1);
    SetSelectedRow(r);
    SetCurrentCell(r, 1);
  }
  if (header_row && cell.y == 0) {
    // OnMouseMove shows the resize cursor over a column edge and clears it elsewhere, so a cursor
    // here means a resize is starting and the header is not to be pressed.
    if (!GetCursor()) {
      pressed_header = cell.x;
      pressed_inside = TRUE;
      InvalidateCell(0, cell.x);
    }
    return;
  }
  if (!(header_column && cell.x == 0)) {
    // Kept for OnLButtonUp, which raises CellClickEvent when the button comes up over the same
    // cell.
    down_cell_column = cell.x, down_cell_row = cell.y;
    SetCurrentCell(cell.y, cell.x);
    if (selected_row != current_row) SetSelectedRow(current_row);
  }
  if (cell.x >= 0 && uint32_t(cell.x) < column_count && checkbox_columns.Test(uint32_t(cell.x)) &&
      !(header_row && cell.y == 0)) {
    const int width = column_widths[cell.x];
    const int dx = x - (ColumnX(cell.x) - ScrollX());
    // The box reacts in a band as wide as the row is high, centred in the column: width 100 and
    // height 20 accept 40 to 60.
    if ((width - row_height) / 2 <= dx && dx <= (width + row_height) / 2) {
      if (holds_texts) {
        const TmyString text = GetCell(cell.y, cell.x);
        // The state is bit 0 of the first character: the exclamation mark is 0x21 and counts as
        // on, an empty text as off.
        const bool on = text.Length() && (text.c_str()[0] & 1);
        SetCell(cell.y, cell.x, TmyString(on ? "" : "!"));
        CheckEvent(this, cell.y, cell.x, on ? 0 : 1);
      } else {
        CheckEvent(this, cell.y, cell.x, 0);
      }
    }
  }
}

void TmyStringGrid::OnMouseMove(uint32_t keys, int x, int y) {
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
  if (pressed_header >= 0) {
    const POINT cell = CellFromPoint(x, y, true);
    const BOOL inside = cell.x == pressed_header && cell.y == 0;
    if (inside != pressed_inside) {
      pressed_inside = inside;
      InvalidateCell(0, pressed_header);
    }
    return;
  }
  if (resizing_column >= 0) {
    if (!(keys & MK_LBUTTON)) {
      resizing_column = -1;
      return;
    }
    int xp = std::max(x, 0);
    if (header_column && resizing_column != 0) xp = std::max(xp, column_widths[0]);
    // Measured from where the drag began and not from the last move: a column of 80 grabbed at 200
    // is 110 wide at 230.
    int width = drag_start_width + xp - drag_start_x;
    width = std::max(std::max(width, 2 * GetFrameSize()), minimum_column_width);
    SetColumnWidth(resizing_column, width);
    return;
  }
  if (column_resizing && y <= row_height) {
    int a = x;
    // Edges after the first column scroll, so the offset is added; near the first column's own
    // edge x is used as it is.
    if (x > column_widths[0] + 5) a += ScrollX();
    for (uint32_t i = 0; i < column_count; ++i) {
      a -= column_widths[i];
      if (abs(a) < 5) {
        SetCursor(resize_cursor);
        // The resize starts on a move with the button down, not on the press itself; clearing the
        // down cell keeps the release from counting as a click.
        if (keys & MK_LBUTTON) {
          resizing_column = int(i);
          drag_start_x = x;
          drag_start_width = column_widths[i];
          down_cell_column = down_cell_row = -1;
        } else {
          resizing_column = -1;
        }
        return;
      }
    }
  }
  SetCursor(nullptr);
}

void TmyStringGrid::OnLButtonUp(uint32_t keys, int x, int y) {
  const POINT cell = CellFromPoint(x, y, true);
  if (cell.x == down_cell_column && cell.y == down_cell_row) CellClickEvent(this, cell.y, cell.x);
  if (pressed_header >= 0 && cell.x == pressed_header && cell.y == 0) {
    InvalidateCell(0, cell.x);
    OnColumnClick(cell.x);
  } else if (pressed_header >= 0) {
    InvalidateCell(0, pressed_header);
  }
  pressed_header = -1;
  MouseUpEvent(this, keys, x, y);
}

void TmyStringGrid::OnColumnClick(int column) {
  if (sort_column >= 0) InvalidateCell(0, sort_column);
  if (sortable) {
    // Another column starts ascending, the same one flips the order. The rows move before
    // ColumnClickEvent, so its handler finds them sorted.
    sort_ascending = column != sort_column ? TRUE : !sort_ascending;
    SetSortColumn(column);
    if (holds_texts) SortRows(int(row_count) - 1, header_row ? 1 : 0);
  }
  ColumnClickEvent(this, column);
}

// ---- painting ------------------------------------------------------------------------

void TmyStringGrid::OnPaint(HDC dc) {
  RECT clip;
  GetClipBox(dc, &clip);
  clip.left = std::max<LONG>(clip.left, 0), clip.top = std::max<LONG>(clip.top, 0);
  clip.right = std::min<LONG>(clip.right, GetWidth()), clip.bottom = std::min<LONG>(clip.bottom, GetHeight());
  if (clip.right == 0 && clip.bottom == 0) return;
  const int h = ScrollX(), v = ScrollY(), rh = row_height;
  // The band limits with the fixed row and column treated as scrolling ones.
  const BOOL keep_row = header_row, keep_column = header_column;
  // With the header flags on, CellFromPoint would answer 0 for points over the headers. With them
  // off it gives the cell scrolled beneath: with rows of 20 and a scroll of 100, the top pixel is
  // in row 5.
  header_row = header_column = FALSE;
  const POINT c0 = CellFromPoint(clip.left, clip.top, true);
  const POINT c1 = CellFromPoint(clip.right - 1, clip.bottom - 1, true);
  header_row = keep_row, header_column = keep_column;
  const int last_row = row_count ? std::min(int(c1.y), int(row_count) - 1) : 0;
  const int last_column = column_count ? std::min(int(c1.x), int(column_count) - 1) : 0;
  int first_row = std::min(std::max(int(c0.y), 0), last_row);
  int first_column = std::min(std::max(int(c0.x), 0), last_column);
  // The parts are drawn front to back: corner, header row, header column, cells. Each is then cut
  // out of the clip region, so scrolled cells cannot paint over the headers and the final fill
  // does not wipe out the cells.
  if (header_row && header_column && clip.top < rh && clip.left < column_widths[0]) {
    DrawCell(dc, 0, 0);
    ExcludeClipRect(dc, 0, 0, column_widths[0], rh);
  }
  if (header_row && clip.top < rh && row_count && column_count) {
    for (int c = first_column; c <= last_column; ++c) DrawCell(dc, c, 0);
    ExcludeClipRect(dc, 0, 0, ColumnX(int(column_count)) - h, rh);
  }
  if (header_column && clip.left < column_widths[0] && row_count && column_count) {
    for (int r = first_row; r <= last_row; ++r) DrawCell(dc, 0, r);
    ExcludeClipRect(dc, 0, header_row ? rh : 0, column_widths[0], rh * int(row_count) - v);
  }
  if (header_row && first_row == 0) first_row = 1;
  if (header_column && first_column == 0) first_column = 1;
  if (row_count && column_count) {
    for (int r = first_row; r <= last_row; ++r)
      for (int c = first_column; c <= last_column; ++c) DrawCell(dc, c, r);
    ExcludeClipRect(dc, ColumnX(first_column) - h, first_row * rh - v,
                    std::min(ColumnX(last_column + 1) - h, VisibleWidth()),
                    std::min((last_row + 1) * rh - v, VisibleHeight()));
  }
  FillSolidRect(dc, {0, 0, GetWidth(), GetHeight()}, GetBackColor());
  // The cells are still cut out of the clip region, so a handler that draws here reaches just the
  // space around them.
  PaintEvent(this, dc);
}

void TmyStringGrid::DrawCell(HDC dc, int c, int r) {
  TmyGridCellPaint cell = {};
  cell.dc = dc, cell.column = c, cell.row = r;
  const int h = ScrollX(), v = ScrollY(), rh = row_height;
  const bool header_row_cell = header_row && r == 0;
  const bool header_column_cell = !header_row_cell && header_column && c == 0;
  const int width = (c >= 0 && uint32_t(c) < kGridMaxColumns) ? column_widths[c] : default_width;
  if (header_row_cell) {
    cell.left = ColumnX(c) - ((header_column && c == 0) ? 0 : h);
    cell.right = cell.left + width, cell.top = 0, cell.bottom = rh;
    cell.frame_style = (!no_highlight && c == pressed_header && pressed_inside) ? 3 : 4;
    cell.frame_width = GetFrameWidth();
    cell.background = GetBackColor();
    cell.text_colour = COLORREF(GetStyleValue(kHeaderTextColour));
  } else if (header_column_cell) {
    cell.left = 0, cell.right = column_widths[0], cell.top = r * rh - v, cell.bottom = cell.top + rh;
    cell.frame_style = (!no_highlight && r == selected_row) ? 3 : 4;
    cell.frame_width = GetFrameWidth();
    cell.background = GetBackColor();
    cell.text_colour = COLORREF(GetStyleValue(kHeaderTextColour));
    if (checkbox_columns.Test(0)) cell.flags |= 2;
  } else {
    cell.left = ColumnX(c) - h, cell.right = cell.left + width, cell.top = r * rh - v, cell.bottom = cell.top + rh;
    cell.frame_style = cell_frames ? (editable_columns.Test(uint32_t(c)) ? 1 : 5) : 0;
    cell.frame_width = 1;
    cell.background = GetTextBackColor();
    cell.text_colour = GetTextColor();
    if (c >= 0 && checkbox_columns.Test(uint32_t(c))) cell.flags |= 2;
  }
  RECT rect = {cell.left, cell.top, cell.right, cell.bottom};
  // Cells cut out of the clip region stop here, before their text is fetched or DrawCellEvent is
  // raised.
  if (!RectVisible(dc, &rect)) return;
  if (!no_highlight && r == selected_row && !header_column_cell) cell.background = COLORREF(GetStyleValue(kSelectionColour));
  if (holds_texts) cell.text = GetCell(r, c);
  if (!no_highlight && HasFocus() && c == current_column && r == current_row && show_focus) cell.flags |= 1;
  const HFONT f = GetFont();
  cell.font = f == kParentFont ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : f;
  cell.alignment = (c >= 0 && uint32_t(c) < kGridMaxColumns) ? column_alignments[c] : 0x44;
  if (uint32_t(c) >= column_count || uint32_t(r) >= row_count) {
    cell.background = GetTextBackColor();
    cell.frame_style = 0, cell.frame_width = 0;
  }
  if (!IsEnabled()) cell.text_colour = GetDisabledTextColor();
  // The record is filled with the defaults first, so a handler can change single fields or draw
  // the cell itself and set handled; rect is read back afterwards for that reason.
  DrawCellEvent(this, &cell);
  if (cell.handled) return;
  rect = {cell.left, cell.top, cell.right, cell.bottom};
  DrawFrame(dc, &rect, cell.frame_style, cell.frame_width);
  FillSolidRect(dc, rect, cell.background);
  if (cell.flags & 1) ::DrawFocusRect(dc, &rect);
  const COLORREF old_colour = ::SetTextColor(dc, cell.text_colour);
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(dc, cell.font);
  UINT format = DT_CENTER;
  switch (cell.alignment & 3) {
    case 1:
      format = DT_LEFT;
      rect.left += 2;
      break;
    case 2:
      format = DT_RIGHT;
      rect.right -= 2;
      break;
    default:
      break;
  }
  const int frame = GetFrameSize(cell.frame_style, cell.frame_width);
  const bool sort_header = header_row_cell && c == sort_column;
  // Keeps the text clear of the sort triangle, which is placed at the new right edge: a row of 20
  // with a frame of 2 gives up 18 pixels for a triangle of 8.
  if (sort_header) rect.right -= rh - frame;
  if (header_row_cell || header_column_cell || !(cell.flags & 2)) {
    if (cell.text_override)
      DrawTextA(dc, cell.text_override, -1, &rect, format | DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER);
    else
      DrawTextA(dc, cell.text.c_str(), int(cell.text.Length()), &rect,
                format | DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER);
  } else {
    // Bits 0, 1 and 2 of the first character mean checked, pushed and inactive, and a handler can
    // pass them in text_override, which wins over the stored text.
    const uint8_t state = uint8_t(cell.text_override ? cell.text_override[0] : (cell.text.Length() ? cell.text.c_str()[0] : 0));
    UINT flags = DFCS_BUTTONCHECK;
    if (state & 1) flags |= DFCS_CHECKED;
    if (state & 2) flags |= DFCS_PUSHED;
    if (state & 4) flags |= DFCS_INACTIVE;
    RECT box = rect;
    InflateRect(&box, -frame, -frame);
    DrawFrameControl(dc, &box, DFC_BUTTON, flags);
  }
  if (sort_header) {
    const int size = (rh - 2 * frame) / 2;
    POINT at = {rect.right, rect.top + (rect.bottom - size - rect.top) / 2};
    ::DrawGlyph(dc, &at, size, sort_ascending ? kGlyphTriangleUp : kGlyphTriangleDown,
                COLORREF(GetStyleValue(kHeaderTextColour)));
  }
  SelectObject(dc, old_font);
  SetBkMode(dc, old_mode);
  ::SetTextColor(dc, old_colour);
}
