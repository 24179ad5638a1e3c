// The string grid under real input: the cell records an owner paints from, sorting by the
// header, check boxes, the in-place editor, and the table's size and scrolling rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "src/myGrid.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

namespace {

// Collects the records passed to DrawCellEvent, keyed by column and then row. A cell painted twice
// keeps its last record, so a test clears the map before the repaint it wants to examine.
struct Painted {
  std::map<std::pair<int, int>, TmyGridCellPaint> cells;  // (column, row)
  void On(TmyControl*, TmyGridCellPaint* p) {
    TmyGridCellPaint copy = *p;
    // The text is emptied in the copy, so the map does not go on holding cell strings after the
    // event returns.
    copy.text = TmyString();
    cells[{p->column, p->row}] = copy;
  }
};

// Puts a grid inside a host window for the length of one test. The constructor takes columns
// before rows, while SetCell, GetCell and SetSize take the row first.
struct GridHost {
  ui::Host* host;
  TmyStringGrid* grid;
  GridHost(uint32_t columns, uint32_t rows, bool texts) {
    host = new ui::Host(100, 100, 420, 260);
    grid = new TmyStringGrid(host, 10, 10, 400, 240, columns, rows, 90, 0, true, 0, texts);
    host->Front();
  }
  // Only the host window is destroyed here; the grid is its child and gets no separate delete.
  ~GridHost() { DestroyWindow(host->window); }
  // Takes the column first, like CellRect. The rectangle is relative to the grid, so the centre is
  // converted to the screen coordinates that the mouse helpers expect.
  POINT CellCentre(int column, int row) {
    const RECT r = grid->CellRect(column, row);
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    grid->ClientToScreen(&p, true);
    return p;
  }
};

TEST(Grid, OwnerPaintedCellRecords) {
  GridHost g(4, 6, false);
  Painted painted;
  g.grid->DrawCellEvent.Bind<&Painted::On>(&painted);
  // Two distinct colours show which style entry reaches which cell: the one in slot 9 must come
  // back as the background of selected row 2, the other one in the remaining data rows.
  TmyStyle::SetValue(&g.grid->appearance, 9, int32_t(RGB(1, 2, 3)), false);
  TmyStyle::SetValue(&g.grid->appearance, kStyleTextBackColor, int32_t(RGB(4, 5, 6)), false);
  const POINT cell = g.CellCentre(1, 2);
  ui::Click(cell.x, cell.y);  // focus, current cell (1, 2), selected row 2
  EXPECT_EQ(g.grid->current_column, 1);
  EXPECT_EQ(g.grid->selected_row, 2);
  const POINT header = g.CellCentre(2, 0);
  ui::MouseTo(header.x, header.y);
  ui::Pump(20);
  // The button stays down through the next repaint and the move to another header; the release
  // comes only near the end of the test.
  ui::Button(true, true);
  // Records from before the press would still show the header raised, so only the forced repaint
  // may fill the map. An empty map would let the loop below pass without checking anything, hence
  // the assertion after it.
  painted.cells.clear();
  ui::Painted();
  ASSERT_FALSE(painted.cells.empty());
  for (auto& [key, p] : painted.cells) {
    const auto [c, r] = key;
    SCOPED_TRACE(std::to_string(c) + "," + std::to_string(r));
    // Row 0 is the header. Frame style 3 is expected for the held column 2, and 4 for the other
    // headers.
    if (r == 0) {
      EXPECT_EQ(p.frame_style, c == 2 ? 3 : 4) << "the pressed header sinks";
    } else {
      EXPECT_EQ(p.background, r == 2 ? RGB(1, 2, 3) : RGB(4, 5, 6));
      EXPECT_EQ(p.flags & 1, (c == 1 && r == 2) ? 1u : 0u) << "focus on the current cell only";
    }
  }
  // Dragged out of the pressed header, it rises again; released elsewhere it does not sort.
  const POINT other = g.CellCentre(3, 0);
  ui::MouseTo(other.x, other.y);
  // Cleared again, or the sunken record from the previous repaint could be read back for column 2.
  painted.cells.clear();
  ui::Painted();
  EXPECT_EQ((painted.cells[std::make_pair(2, 0)].frame_style), 4);
  ui::Button(true, false);
  ui::Settle();
  EXPECT_EQ(g.grid->sort_column, -1);
}

TEST(Grid, HeaderClicksSortUpThenDown) {
  GridHost g(2, 5, true);
  g.grid->sortable = TRUE;
  const char* texts[] = {"delta", "alpha", "charlie", "bravo"};
  // Row 0 is the header, so the four texts go to rows 1 to 4 and the index into the array is one
  // lower.
  for (int r = 1; r <= 4; ++r) g.grid->SetCell(r, 0, TmyString(texts[r - 1]));
  // Slot 10 colours the header text and with it the sort arrow; this yellow is what the screenshot
  // is searched for.
  TmyStyle::SetValue(&g.grid->appearance, 10, int32_t(RGB(250, 250, 0)), false);
  auto column = [&] {
    std::vector<std::string> out;
    for (int r = 1; r <= 4; ++r) out.push_back(g.grid->GetCell(r, 0).c_str());
    return out;
  };
  // Repeats the arrow's geometry to find one pixel inside it. With a row height of 20 and a frame
  // of 2, size is (20 - 4) / 2 = 8 and the arrow starts 18 pixels left of the inner right edge.
  // The sample lies in the middle of its widest row: the bottom one, y + 7, when it points up, and
  // the top one, y, when it points down.
  auto arrow_pixel = [&](bool up) -> COLORREF {
    // The arrow sits right of the shortened text rectangle, in the header text colour.
    ui::Painted();
    const RECT r = g.grid->CellRect(0, 0);
    const int frame = g.grid->GetFrameSize(4, g.grid->GetFrameWidth());
    const int rh = g.grid->row_height;
    const int size = (rh - 2 * frame) / 2;
    RECT inner = r;
    InflateRect(&inner, -frame, -frame);
    const int x = inner.right - (rh - frame);
    const int y = inner.top + (inner.bottom - size - inner.top) / 2;
    POINT p = {x + size / 2, up ? y + size - 1 : y};
    g.grid->ClientToScreen(&p, true);
    halvex_test::RootScreenshot shot;
    // Take returns an empty string on success. CLR_INVALID cannot equal an RGB value, so the
    // caller can tell a missing picture from a wrong colour.
    if (!shot.Take(up ? "grid_sorted_up.png" : "grid_sorted_down.png").empty()) return CLR_INVALID;
    return shot.Pixel(p.x, p.y);
  };
  const POINT header = g.CellCentre(0, 0);
  ui::Click(header.x, header.y);
  EXPECT_EQ(column(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  EXPECT_TRUE(g.grid->sort_ascending);
  const COLORREF up = arrow_pixel(true);
  // Waiting past the double-click time makes the next press a second single click rather than the
  // end of a double click.
  ui::Pump(GetDoubleClickTime() + 50);
  ui::Click(header.x, header.y);
  EXPECT_EQ(column(), (std::vector<std::string>{"delta", "charlie", "bravo", "alpha"}));
  EXPECT_FALSE(g.grid->sort_ascending);
  const COLORREF down = arrow_pixel(false);
  // The skip comes after both sort orders have been checked, so a machine without screenshots
  // still tests the sorting.
  if (up == CLR_INVALID || down == CLR_INVALID) HALVEX_SKIP_MISSING_TOOL("no screenshot of the display");
  EXPECT_EQ(up, RGB(250, 250, 0));
  EXPECT_EQ(down, RGB(250, 250, 0));
}

// A checked cell holds the text "!" and an unchecked one an empty text; the event carries the same
// state as 1 or 0.
TEST(Grid, CheckBoxTogglesOnlyInItsSquare) {
  GridHost g(3, 4, true);
  g.grid->checkbox_columns.Set(1);
  std::vector<int> states;
  struct Rec {
    std::vector<int>* s;
    void On(TmyControl*, int, int, int state) { s->push_back(state); }
  } rec{&states};
  g.grid->CheckEvent.Bind<&Rec::On>(&rec);
  const POINT centre = g.CellCentre(1, 2);
  ui::Click(centre.x, centre.y);
  EXPECT_STREQ(g.grid->GetCell(2, 1).c_str(), "!");
  ui::Pump(GetDoubleClickTime() + 50);
  const RECT r = g.grid->CellRect(1, 2);
  POINT edge = {r.left + 3, (r.top + r.bottom) / 2};  // in the cell, outside the square
  g.grid->ClientToScreen(&edge, true);
  ui::Click(edge.x, edge.y);
  EXPECT_STREQ(g.grid->GetCell(2, 1).c_str(), "!");
  ui::Pump(GetDoubleClickTime() + 50);
  ui::Click(centre.x, centre.y);
  EXPECT_STREQ(g.grid->GetCell(2, 1).c_str(), "");
  // Three clicks but two events: the one beside the square must not report a state either.
  EXPECT_EQ(states, (std::vector<int>{1, 0}));
}

TEST(Grid, InPlaceEditorCommitsOnLeaving) {
  GridHost g(3, 4, true);
  g.grid->editable_columns.Set(1);
  g.grid->SetCell(1, 1, TmyString("old"));
  const POINT cell = g.CellCentre(1, 1);
  ui::Click(cell.x, cell.y);
  // The editor appears and takes the focus while messages are handled, so typing has to wait for
  // both.
  ui::PumpUntil([&] { return g.grid->editor && g.grid->editor->HasFocus(); });
  ASSERT_NE(g.grid->editor, nullptr);
  EXPECT_STREQ(g.grid->editor->GetText().c_str(), "old");
  ui::TypeText(L"new");  // the whole text was selected when the editor took the focus
  const POINT other = g.CellCentre(2, 3);
  // Column 2 is not among the editable columns, so this click takes the focus from the editor
  // without opening another, and the pointer can be expected to be null afterwards.
  ui::Click(other.x, other.y);
  ui::Settle();
  EXPECT_STREQ(g.grid->GetCell(1, 1).c_str(), "new");
  EXPECT_EQ(g.grid->editor, nullptr);
}

TEST(Grid, SizesRowsAndScrolling) {
  GridHost g(3, 6, true);
  TmyStringGrid* grid = g.grid;
  grid->SetCell(5, 2, TmyString("kept"));
  grid->DeleteRow(100);  // not there: nothing changes
  EXPECT_EQ(grid->row_count, 6u);
  // With six rows the highest index is 5; a row past the end selects nothing instead of the
  // nearest row.
  grid->SetSelectedRow(10);
  EXPECT_EQ(grid->selected_row, -1);
  grid->SetCurrentCell(2, 1);
  // A press below the last row clears the selection and the current cell, and that is all.
  POINT below = {50, grid->row_height * 7 + 5};
  grid->ClientToScreen(&below, true);
  ui::Click(below.x, below.y);
  EXPECT_EQ(grid->current_row, -1);
  EXPECT_EQ(grid->selected_row, -1);
  EXPECT_EQ(grid->row_count, 6u);
  EXPECT_FALSE(grid->SetColumnWidth(0, 1000001));
  // A width of 0 is accepted but raised to the larger of the minimum width and two frames, whereas
  // 1000001 above is refused outright.
  EXPECT_TRUE(grid->SetColumnWidth(0, 0));
  EXPECT_EQ(grid->column_widths[0], std::max(grid->minimum_column_width, 2 * grid->GetFrameSize()));
  // Rows come first here: growing to 8 rows and 4 columns keeps the old texts and gives new cells
  // an empty one.
  grid->SetSize(8, 4);
  EXPECT_STREQ(grid->GetCell(5, 2).c_str(), "kept");
  EXPECT_STREQ(grid->GetCell(7, 3).c_str(), "");
  // Out-of-range sizes are brought to the nearest limit: no rows become 1, and 2000 columns become
  // 1024.
  grid->SetSize(0, 2000);
  EXPECT_EQ(grid->row_count, 1u);
  EXPECT_EQ(grid->column_count, 1024u);
  // The wheel puts a row edge at the top.
  grid->SetSize(40, 3);
  const int rh = grid->row_height;
  // Worked with a row height of 20: from 25, one notch up gives 5 and then 0, one notch down gives
  // 45 and then 40. From 0, a notch up gives -20, held at 0. From 61, two notches down give 101
  // and then 100.
  struct Case {
    int64_t from;
    int notches;
  } cases[] = {{25, 1}, {25, -1}, {0, 1}, {3 * int64_t(rh) + 1, -2}};
  for (const Case& c : cases) {
    grid->vertical_bar->SetPosition(c.from);
    // The start is read back from the bar, so the expectation holds even if the bar adjusted the
    // position it was given.
    const int64_t start = grid->vertical_bar->position;
    // The handler is called directly with a plain notch count in the high word, not a multiple of
    // WHEEL_DELTA.
    grid->OnMouseWheel(MAKEWPARAM(0, c.notches), grid);
    int64_t want = start - c.notches * rh;
    want -= want % rh;
    // The last valid position is the maximum less one page, so that the final page stays filled.
    want = std::max<int64_t>(0, std::min(want, grid->vertical_bar->maximum - grid->vertical_bar->page));
    EXPECT_EQ(grid->vertical_bar->position, want) << c.from << " " << c.notches;
  }
}

}  // namespace
