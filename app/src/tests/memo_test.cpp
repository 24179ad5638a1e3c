// The system edit behind the framework: the memo's lines and scroll bar, and the single-line
// field painted by the framework while unfocused, read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "src/myEdit.h"
#include "src/myScrollBar.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

namespace {

TEST(Memo, LinesAppendAndTheScrollBar) {
  auto* host = new ui::Host(100, 100, 300, 200);
  auto* memo = new TmyMemo(host->window, 0, 0, 260, 120, 0);
  ASSERT_NE(memo->window, nullptr);
  RECT r;
  GetWindowRect(memo->window, &r);
  POINT origin = {0, 0};
  ClientToScreen(host->window, &origin);
  EXPECT_EQ(r.left - origin.x, 10);  // always at (10, 10) in its parent
  memo->AppendText(TmyString("a"));
  // AppendText ends its text with a line break, which leaves an empty second line; AppendChars
  // below adds none and stays at one line.
  EXPECT_EQ(memo->GetLineCount(), 2);
  memo->SetAllText("");
  memo->AppendChars("a");
  EXPECT_EQ(memo->GetLineCount(), 1);
  memo->SetAllText("first\r\n\r\nthird line");
  // Lines count from 0, and the blank line between the two texts has a number of its own.
  EXPECT_STREQ(memo->GetLine(2).c_str(), "third line");
  EXPECT_STREQ(memo->GetLine(1).c_str(), "");
  char small[4] = {'x', 'x', 'x', 'x'};
  // A buffer of one byte has no room for a character beside the terminator, so nothing is written
  // and the x stays. With four bytes, three characters and the terminator fit, giving "thi".
  EXPECT_EQ(memo->GetLineBuffer(2, small, 1), 0);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(memo->GetLineBuffer(2, small, 4), 3);
  EXPECT_STREQ(small, "thi");
  memo->ReplaceLine(0, TmyString("FIRST"));
  EXPECT_STREQ(memo->GetLine(0).c_str(), "FIRST");
  std::string many;
  // Forty lines are more than the memo can show at once, so there is something to scroll. The
  // final line break adds an empty line, which the bar's maximum includes.
  for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\r\n";
  memo->SetAllText(many.c_str());
  memo->ShowScrollBar(true, RGB(255, 0, 0));
  TmyScrollBar* bar = memo->GetScrollBar();
  ASSERT_NE(bar, nullptr);
  memo->ShowScrollBar(true, RGB(0, 255, 0));
  EXPECT_EQ(memo->GetScrollBar(), bar) << "a second show only recolours";
  EXPECT_EQ(bar->first_arrow->glyph_colour, RGB(0, 255, 0));
  EXPECT_EQ(bar->maximum, memo->GetLineCount());
  // One notch toward the user scrolls one line down, and the bar follows.
  SendMessageA(memo->window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  ui::Settle();
  EXPECT_EQ(SendMessageA(memo->window, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  // The bar's position is the index of the first visible line, so both must read 1.
  EXPECT_EQ(bar->position, 1);
  memo->ShowScrollBar(false, 0);
  // Hiding removes the bar rather than only making it invisible, so the pointer taken earlier must
  // not be used from here on.
  EXPECT_EQ(memo->GetScrollBar(), nullptr);
  DestroyWindow(host->window);
}

TEST(Edit, UnfocusedFieldIsPaintedByTheFramework) {
  auto* host = new ui::Host(100, 100, 300, 80);
  auto* field = new TmyEdit(host->window, 20, 20, 200, 19,
                            WS_CHILD | WS_VISIBLE | WS_DLGFRAME | WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT);
  // Strong, unusual colours let the pixel search below tell text from background by exact
  // comparison.
  field->SetTextBackColor(RGB(0, 0, 60));
  field->SetTextColor(RGB(255, 255, 0));
  field->SetText(TmyString("42"));
  field->SetSuffix(TmyString("kHz"));
  host->Front();
  ui::Painted();
  EXPECT_GT(field->GetSuffixWidth(), 0);
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("edit_unfocused.png");
  // Take returns the reason when no picture could be made, and the test is skipped with it.
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  // Right-aligned: the yellow text ends near the right edge of the formatting rectangle.
  RECT format;
  // The edit reports its formatting rectangle in client coordinates, so the window's origin on the
  // screen is added before pixels are read.
  SendMessageA(field->window, EM_GETRECT, 0, LPARAM(&format));
  POINT o = {0, 0};
  ClientToScreen(field->window, &o);
  // Start values no match can leave in place: if no yellow pixel is found, rightmost stays at -1
  // and the assertion stops the test before the position checks.
  int rightmost = -1, leftmost = 10000;
  for (int x = o.x + format.left; x < o.x + format.right; ++x)
    for (int y = o.y + format.top; y < o.y + format.bottom; ++y)
      if (shot.Pixel(x, y) == RGB(255, 255, 0)) rightmost = std::max(rightmost, x), leftmost = std::min(leftmost, x);
  ASSERT_GE(rightmost, 0);
  // For a rectangle from 0 to 200, the text must reach at least 196 and begin beyond 100. The few
  // pixels of tolerance allow for the space a glyph leaves at its edge.
  EXPECT_GE(rightmost, o.x + format.right - 4);
  EXPECT_GT(leftmost, o.x + format.left + (format.right - format.left) / 2);
  // Two pixels from the left edge lies well away from right-aligned text, so this point must show
  // the background.
  EXPECT_EQ(shot.Pixel(o.x + format.left + 2, o.y + (format.top + format.bottom) / 2), RGB(0, 0, 60));
  DestroyWindow(host->window);
}

TEST(Edit, NoEditWindowMeansNoWindowAndNothingDone) {
  // A parent that is gone: neither the component's window nor the edit window can be made.
  HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  auto* field = new TmyEdit(gone, 0, 0, 50, 19, WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(field->window, nullptr);
  field->SetSuffix(TmyString("Hz"));
  // Without an edit window there is nowhere to keep the read-only state, so the setter does
  // nothing and the query answers 0.
  field->SetReadOnly(true);
  EXPECT_EQ(field->IsReadOnly(), 0u);
  EXPECT_STREQ(field->GetText().c_str(), "");
  // Deleted directly, since there is no window to destroy as in the other tests.
  delete field;
  auto* memo = new TmyMemo(gone, 0, 0, 50, 50, 0);
  EXPECT_EQ(memo->window, nullptr);
  memo->AppendText(TmyString("x"));
  memo->ShowScrollBar(true, 0);
  EXPECT_EQ(memo->GetScrollBar(), nullptr);
  // An existing but empty edit would report one line; 0 shows that there is none to ask.
  EXPECT_EQ(memo->GetLineCount(), 0);
  delete memo;
}

}  // namespace
