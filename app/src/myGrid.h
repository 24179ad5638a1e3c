// The windowless table: up to 1,024 columns, rows of one height, a fixed header row and
// column, a current cell and a selected row, sorting by a header click, resizable columns,
// check-box columns, an in-place editor and two scroll bars that scroll by pixels. Cells
// are painted through a record that the owner may change or take over.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myControl.h"
#include "myList.h"
#include "myScrollBar.h"
#include "my_Edit.h"

// Both per-column arrays in the grid, widths and alignments, have this fixed length, so a column
// index has to stay below it. Each grid carries 1,024 x 2 x 4 = 8,192 bytes for them, whatever its
// column count.
inline constexpr uint32_t kGridMaxColumns = 1024;

// Everything about one cell being painted; 17 fields of 32 bits.
struct TmyGridCellPaint {
  HDC dc;
  int32_t column;
  int32_t row;
  BOOL handled;
  int32_t frame_style;
  int32_t frame_width;
  int32_t left, top, right, bottom;
  uint32_t flags;  // bit 0 focus rectangle, bit 1 check box
  uint32_t alignment;
  COLORREF background;
  COLORREF text_colour;
  HFONT font;
  TmyString text;
  // A bare pointer that the record does not free, so the characters must stay alive until the
  // painting that uses them ends.
  const char* text_override;
};
// The sum holds only if the two handles, the string object and the text pointer take 4 bytes each,
// as in a 32-bit build; 8-byte pointers stop compilation here.
static_assert(sizeof(TmyGridCellPaint) == 17 * 4);

class TmyStringGrid : public TmyControl {
 public:
  TmyStringGrid(TmyControl* parent, int x, int y, int width, int height, uint32_t columns, uint32_t rows,
                int default_width, int ignored, bool header_row, int ignored2, bool holds_texts);
  ~TmyStringGrid() override;

  void ParentEnableChanged(bool parent_enabled) override;
  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void OnKeyDown(uint32_t key, uint32_t flags) override;
  void OnSize() override;
  void OnEnableStateChanged() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnFocus(bool gained) override;
  void OnControlMessage(uint32_t code, WPARAM value) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;
  void SetFont(HFONT font) override;
  void SetStyleValue(int index, int32_t value) override;

  virtual void OnScrolled();
  virtual void DrawCell(HDC dc, int column, int row);
  virtual void OnColumnClick(int column);
  virtual void UpdateScrollBars();
  virtual void ScrollToCurrent();
  virtual void InvalidateCell(int row, int column);
  virtual void DeleteRow(int row);
  virtual bool SetColumnWidth(int column, int width);
  virtual void SetNoHighlight(bool flag);
  virtual void SetFitToWidth(bool flag);
  // The upper bound comes first, in the same order as high and low in QuickSort. Both are signed,
  // so an empty table can be expressed as a last row of -1.
  virtual void SortRows(int last, int first);
  virtual void SetSize(uint32_t rows, uint32_t columns);
  virtual bool SetCell(int row, int column, TmyString text);
  virtual void SetColumnResize(bool flag);
  virtual void SetSelectedRow(int row);
  virtual void SetCurrentCell(int row, int column);
  virtual void SetCellFrames(bool flag);
  virtual void SetColumnFormat(int column, uint32_t alignment);
  virtual void SetRowSelect(bool flag);
  virtual void SetRowData(int row, uint32_t value);
  virtual void SwapRows(int a, int b);
  virtual void SetSortColumn(int column);
  virtual void SetSortAscending(bool flag);
  virtual void SetShowFocus(bool flag);
  virtual void EndEdit(bool commit);

  TmyString GetCell(int row, int column) const;
  // Argument order differs between methods: column then row here and in DrawCell, but row then
  // column in GetCell, SetCell, InvalidateCell and SetCurrentCell. All are ints, so the compiler
  // accepts a swapped pair.
  RECT CellRect(int column, int row) const;
  POINT CellFromPoint(int x, int y, bool keep) const;  // x: column, y: row
  int ColumnX(int column) const;
  int VisibleWidth() const;
  int VisibleHeight() const;
  // Reads through the bar without a null test, so this and ScrollY need their bars to exist first.
  int ScrollX() const { return int(horizontal_bar->position); }
  int ScrollY() const { return int(vertical_bar->position); }

  Tmy_ScrollBar* horizontal_bar = nullptr;
  Tmy_ScrollBar* vertical_bar = nullptr;
  TmyTypeList<TmyStringList>* rows;
  int32_t column_widths[kGridMaxColumns];
  int32_t default_width;
  int32_t row_height = 0;
  // Unsigned, while cell indexes are signed. In a direct comparison an index of -1 turns into
  // 4,294,967,295 and counts as past the end, and row_count - 1 with no rows wraps to that same
  // value.
  uint32_t row_count = 0;
  uint32_t column_count = 0;
  int32_t current_column = -1, current_row = -1;
  BOOL header_column = FALSE;
  BOOL header_row;
  BOOL cell_frames = FALSE;
  BOOL show_focus = TRUE;
  TmySet editable_columns;
  TmySet checkbox_columns;
  int32_t last_scroll_x = 0, last_scroll_y = 0;
  HCURSOR resize_cursor;
  BOOL column_resizing = FALSE;
  int32_t pressed_header = -1;
  BOOL pressed_inside = FALSE;
  int32_t sort_column = -1;
  BOOL sort_ascending = FALSE;
  int32_t resizing_column = -1;
  int32_t drag_start_width = 0, drag_start_x = 0;
  int32_t selected_row = -1;
  uint32_t column_alignments[kGridMaxColumns];
  BOOL row_select = TRUE;
  BOOL holds_texts;
  BOOL no_highlight = FALSE;
  int32_t down_cell_column = -1, down_cell_row = -1;
  BOOL fit_to_width = FALSE;
  int32_t minimum_column_width = 0;
  BOOL sortable = FALSE;
  Tmy_Edit* editor = nullptr;

  TmyCallback<TmyControl*> CurrentCellEvent;
  TmyCallback<TmyControl*> SelectionEvent;
  // The handler gets the record by pointer, so what it writes there is visible to the code that
  // raised the event.
  TmyCallback<TmyControl*, TmyGridCellPaint*> DrawCellEvent;
  TmyCallback<TmyControl*, int, int> CellClickEvent;
  TmyCallback<TmyControl*, int> ColumnClickEvent;
  TmyCallback<TmyControl*, int> ColumnWidthEvent;
  // The int pointer lets a handler write a value back to the caller; ColumnWidthEvent passes its
  // int by value and cannot.
  TmyCallback<TmyControl*, int, int*> ColumnWidthChangingEvent;
  TmyCallback<TmyControl*, int, int, int> CheckEvent;
  TmyCallback<TmyControl*, Tmy_Edit**> EditorEvent;

 private:
  void OnBarScrolled(TmyControl* bar);
  void OnEditorFocus(TmyControl* control, bool gained);
  int MeasureRowHeight(const char* sample, bool frame_rule);
  void InvalidateRowBand(int row);
  void CloseEditor();
  // Static, with the grid as an untyped first argument, because QuickSort calls back with a
  // context and two indexes. A nonzero result must mean that a goes before b; equal rows must give
  // zero.
  static int CompareRows(void* grid, int a, int b);
  // QuickSort follows its pivot by index across swaps, so the two rows must have changed places
  // completely when this returns.
  static void SwapRowItems(void* grid, int a, int b);
};
