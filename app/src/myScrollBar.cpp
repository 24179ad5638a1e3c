/*
 * Implements two scroll bars, one windowless and one with its own window, on a shared state that
 * holds the range, page, position, two arrows and a thumb. Arrow presses, thumb drags and presses
 * on the track each become a change in position that goes through StorePosition, which limits it,
 * lays out the parts and reports it. A press on the track also starts a timer that repeats the
 * paging. The buttons must exist before the layout can run, so both constructors make them first
 * and set the range afterwards.
 */
#include "myScrollBar.h"

#include <algorithm>

#include "myPaint.h"

namespace {

int extent(TmyControl* c, bool vertical) { return vertical ? c->GetHeight() : c->GetWidth(); }

// The order matters, since each limit uses the one fixed before it. For 0 to 100 with a page of
// 120 and a position of 30, the page becomes 100 and the position 0. Afterwards the position lies
// between min and max - page.
void normalise(int64_t min, int64_t* max, int64_t* page, int64_t* position) {
  if (*max < min) *max = min;
  if (*page > *max - min) *page = *max - min;
  if (*position < min) *position = min;
  if (*position > *max - *page) *position = *max - *page;
}

// Places arrows and thumb; offset is the distance of the position from the track's start
// in range units, already mirrored for a windowed reversed bar.
void layout(TmyControl* bar, bool vertical, Tmy_Btn2* first, Tmy_Btn2* second, Tmy_Btn2* thumb,
            int64_t min, int64_t max, int64_t page, int64_t offset, bool mirror, int min_thumb) {
  const int64_t range = max - min;
  RECT c;
  bar->GetClientRect(&c);
  // The arrows are squares as long as the shorter side of the client area.
  const int s = std::min(c.right - c.left, c.bottom - c.top);
  first->SetBounds(c.left, c.top, s, s);
  if (vertical) {
    second->SetBounds(c.left, c.bottom - s, s, s);
    thumb->Resize(s, thumb->GetHeight());
  } else {
    second->SetBounds(c.right - s, c.top, s, s);
    thumb->Resize(thumb->GetWidth(), s);
  }
  // With nothing to scroll, or with the bar disabled, the thumb disappears and the arrows go dead.
  // Leaving here also keeps free_range below from being 0, which would divide by zero.
  if (range == page || !bar->IsEnabled()) {
    thumb->SetVisible(false);
    first->SetEnabled(false);
    second->SetEnabled(false);
    return;
  }
  first->SetEnabled(true);
  second->SetEnabled(true);
  thumb->SetVisible(true);
  const int along = vertical ? c.bottom - c.top : c.right - c.left;
  int u = along - extent(first, vertical) - extent(second, vertical);
  // The cast turns a negative length into a huge number, so one test catches both cases.
  if (uint32_t(u) > 10000) u = min_thumb;  // negative or absurd: a short track
  // The thumb takes the same share of the track as the page takes of the range: 200 pixels with a
  // page of 10 out of 100 give 20.
  int t = range != 0 ? int(int64_t(u) * page / range) : min_thumb;
  const int fs = bar->GetFrameSize();
  // The thumb must at least have room for its frame on both sides, and never falls below the
  // minimum length.
  if (t < 2 * fs) t = 2 * fs;
  t = std::max(t, min_thumb);
  const int64_t free_range = range - page;
  // Maps the offset to the pixels the thumb can travel, with half the divisor added for rounding.
  // An offset of 30 out of 90 with 180 free pixels gives 60.
  int o = int((offset * (u - t) + free_range / 2) / free_range);
  // Measures from the other end instead: 200 - 60 - 20 puts the thumb at 120.
  if (mirror) o = u - o - t;
  if (vertical) {
    if (thumb->GetHeight() != t) thumb->Resize(s, t);
    const int y = c.top + first->GetHeight() + o;
    if (thumb->bounds.left != c.left || thumb->bounds.top != y) thumb->Move(c.left, y);
  } else {
    if (thumb->GetWidth() != t) thumb->Resize(t, s);
    const int x = c.left + first->GetWidth() + o;
    if (thumb->bounds.left != x || thumb->bounds.top != c.top) thumb->Move(x, c.top);
  }
}

// -amount before the thumb, +amount after it, 0 over it.
int64_t track_delta(bool vertical, Tmy_Btn2* thumb, int px, int py, int64_t amount, bool reversed) {
  const int p = vertical ? py : px;
  const int lead = vertical ? thumb->bounds.top : thumb->bounds.left;
  const int trail = vertical ? thumb->bounds.bottom : thumb->bounds.right;
  int64_t d = p < lead ? -amount : p > trail ? amount : 0;
  // On a reversed bar the side before the thumb holds the higher values, so the sign flips.
  return reversed ? -d : d;
}

// The inherited look: the groove between the arrows and, for the windowless bar, the band.
void paint_groove(HDC dc, TmyControl* bar, bool vertical, Tmy_Btn2* first, Tmy_Btn2* second, bool windowless,
                  int64_t min, int64_t max, int64_t mark_start, int64_t mark_end) {
  FillSolidRect(dc, {0, 0, bar->GetWidth(), bar->GetHeight()}, bar->GetBackColor());
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  const COLORREF old_colour = SetDCPenColor(dc, bar->IsEnabled() ? bar->GetTextColor() : bar->GetDisabledTextColor());
  const int across = vertical ? bar->GetWidth() : bar->GetHeight();
  // The two groove lines lie on either side of the middle: a thickness of 17 puts them at 6 and
  // 10, with 7 to 9 free for the band.
  const int l1 = across / 2 - 2, l2 = across - across / 2 + 1;
  const int from = vertical ? first->bounds.bottom : first->bounds.right;
  const int to = vertical ? second->bounds.top : second->bounds.left;
  auto line = [&](int at, int a, int b) {
    if (vertical) {
      MoveToEx(dc, at, a, nullptr);
      LineTo(dc, at, b);
    } else {
      MoveToEx(dc, a, at, nullptr);
      LineTo(dc, b, at);
    }
  };
  // The windowless bar leaves out a groove line that would fall outside its own thickness.
  const bool first_inside = l1 >= 0 && l1 < across, second_inside = l2 >= 0 && l2 < across;
  if (!windowless || (across > 3 && first_inside)) line(l1, from, to);
  if (!windowless || second_inside) line(l2, from, to);
  if (windowless && mark_start != mark_end && min != max) {
    const int64_t span = to - from;
    // Scales the marks to the track: a mark of 25 in 0 to 100 on 180 pixels lies 45 pixels after
    // the first arrow.
    int p1 = from + int((mark_start - min) * span / (max - min));
    int p2 = from + int((mark_end - min) * span / (max - min));
    // Marks that fall on the same pixel would give an empty line, so the band is made at least one
    // pixel long.
    if (p2 == p1) ++p2;
    for (int at = l1 + 1; at <= l2 - 1; ++at) line(at, p1, p2);
  }
  SetDCPenColor(dc, old_colour);
  SelectObject(dc, old_pen);
}

}  // namespace

// ---- shared by both bars -------------------------------------------------------------

void TmyScrollState::MakeParts(TmyControl* bar) {
  RECT c;
  bar->GetClientRect(&c);
  const int s = std::min(c.right - c.left, c.bottom - c.top);
  first_arrow = new Tmy_Btn2(TmyString(), bar, c.left, c.top, s, s);
  if (vertical) {
    second_arrow = new Tmy_Btn2(TmyString(), bar, c.left, c.bottom - s, s, s);
    thumb = new Tmy_Btn2(TmyString(), bar, c.left, c.top + s, s, s);
    first_arrow->glyph_code = kGlyphTriangleUp;
    second_arrow->glyph_code = kGlyphTriangleDown;
  } else {
    second_arrow = new Tmy_Btn2(TmyString(), bar, c.right - s, c.top, s, s);
    thumb = new Tmy_Btn2(TmyString(), bar, c.left + s, c.top, s, s);
    first_arrow->glyph_code = kGlyphTriangleLeft;
    second_arrow->glyph_code = kGlyphTriangleRight;
  }
  first_arrow->Invalidate();
  second_arrow->Invalidate();
  // One appearance record for the three buttons.
  first_arrow->appearance.Unshare();
  second_arrow->appearance.ShareFrom(&first_arrow->appearance);
  thumb->appearance.ShareFrom(&first_arrow->appearance);
  // The thumb is worked through its mouse move and mouse up events, not through presses as the
  // arrows are.
  thumb->pressable = FALSE;
  thumb->Invalidate();
}

void TmyScrollState::StorePosition(int64_t value) {
  // The lower limit is applied second, so the minimum wins if the page is larger than the range.
  if (value > maximum - page) value = maximum - page;
  if (value < minimum) value = minimum;
  if (value == position) return;
  // Stored before the layout and the notice, so both already work with the new value. An unchanged
  // position causes neither.
  position = value;
  LayoutParts();
  PositionChanged();
}

int64_t TmyScrollState::StorePage(int64_t value) {
  if (value > maximum - minimum) value = maximum - minimum;
  page = value;
  // If the position still fits, only the layout changes. Otherwise StorePosition pulls it back and
  // does the layout itself: with a maximum of 100 and a position of 80, a page of 30 moves it to
  // 70.
  if (position + value <= maximum)
    LayoutParts();
  else
    StorePosition(maximum - value);
  return value;
}

// One arrow step: finer with Shift (/10) and Ctrl (/100); the first arrow goes back.
int64_t TmyScrollState::ArrowDelta(TmyControl* arrow) const {
  const uint32_t keys = GetKeyModifiers();
  int64_t step = line_step;
  // Both keys together divide by 1000. The division is whole, so a step of 5 with Shift becomes 0.
  if (keys & 2) step /= 10;
  if (keys & 4) step /= 100;
  // The comparison works as an exclusive or: the first arrow goes back on a normal bar, and the
  // second one does on a reversed bar.
  return (arrow == first_arrow) != (reversed != FALSE) ? -step : step;
}

bool TmyScrollState::DragValue(TmyControl* bar, uint32_t keys, int x, int y, int64_t* value) {
  // While the button is up, each move just records where the thumb would be grabbed, so the last
  // one before the press is the reference for the drag.
  if (!(keys & MK_LBUTTON)) {
    grab_x = x, grab_y = y;
    return false;
  }
  RECT c;
  bar->GetClientRect(&c);
  const int along = vertical ? c.bottom - c.top : c.right - c.left;
  // The pixels the thumb can travel. On a 220 pixel bar with arrows and a thumb of 20 each that is
  // 160, so with 80 units free a drag of 10 pixels gives 5.
  int f = along - 2 * extent(first_arrow, vertical) - extent(thumb, vertical);
  if (f == 0) f = 1;
  *value = (maximum - page - minimum) * (vertical ? y - grab_y : x - grab_x) / f;
  return true;
}

// A new frame changes the client area, so the thumb is first fitted to its thickness and then
// placed along the track again. Before the parts exist there is nothing to do.
void TmyScrollState::AfterFrameChange(TmyControl* bar) {
  if (!thumb) return;
  RECT c;
  bar->GetClientRect(&c);
  if (vertical)
    thumb->SetBounds(c.left, thumb->bounds.top, c.right - c.left, thumb->GetHeight());
  else
    thumb->SetBounds(thumb->bounds.left, c.top, thumb->GetWidth(), c.bottom - c.top);
  LayoutParts();
}

void TmyScrollState::SetArrowColour(COLORREF colour) {
  // Both arrows are made together in MakeParts, so testing one is enough.
  if (!first_arrow) return;
  for (Tmy_Btn2* b : {first_arrow, second_arrow}) {
    b->glyph_colour = colour;
    b->glyph_down_colour = colour;
    b->Invalidate();
  }
}

// ---- Tmy_ScrollBar -------------------------------------------------------------------

Tmy_ScrollBar::Tmy_ScrollBar(TmyControl* parent_control, bool is_vertical, int width, int height)
    : Tmy_Panel(parent_control, width, height), TmyScrollState(is_vertical) {
  RegisterType(this, 6, "ScrollBar");
  MakeParts(this);
  first_arrow->PressEvent.Bind<&Tmy_ScrollBar::OnArrowPress>(this);
  second_arrow->PressEvent.Bind<&Tmy_ScrollBar::OnArrowPress>(this);
  thumb->MouseMoveEvent.Bind<&Tmy_ScrollBar::OnThumbMove>(this);
  thumb->MouseUpEvent.Bind<&Tmy_ScrollBar::OnThumbUp>(this);
  SetRange(0, 100, 10, 0, 0, 0);
  UpdateLayout();  // the stored values already equal these: lay out all the same
  alignment = 0;
  if (parent) parent->Realign();
  if (HasInheritedLook()) SetInheritedLook(true);
}

Tmy_ScrollBar::~Tmy_ScrollBar() { StopTimer(); }

void Tmy_ScrollBar::StopTimer() {
  // The timer belongs to the thread and not to a window, hence the null handle; -1 means that none
  // is running.
  if (timer != -1) KillTimer(nullptr, UINT_PTR(timer));
  timer = -1;
}

void Tmy_ScrollBar::OnScroll() { ScrollEvent(this); }

void Tmy_ScrollBar::SetRange(int64_t min, int64_t max, int64_t new_page, int64_t new_position,
                             int64_t new_mark_start, int64_t new_mark_end) {
  normalise(min, &max, &new_page, &new_position);
  // A mark of 0 counts as not set and is left alone, even if it lies outside the range.
  if (new_mark_start && new_mark_start < min) new_mark_start = min;
  if (new_mark_end && new_mark_end > max) new_mark_end = max;
  if (min == minimum && max == maximum && new_page == page && new_position == position &&
      new_mark_start == mark_start && new_mark_end == mark_end)
    return;
  minimum = min, maximum = max, page = new_page;
  mark_start = new_mark_start, mark_end = new_mark_end;
  // A new range also resets the paging step to the page size.
  paging_amount = page;
  if (new_position != position) {
    // The handler runs with the new range and position already stored, but before the thumb has
    // been moved.
    position = new_position;
    OnScroll();
  }
  UpdateLayout();
  Invalidate();
}

void Tmy_ScrollBar::SetPosition(int64_t value) { StorePosition(value); }
void Tmy_ScrollBar::SetPage(int64_t value) { paging_amount = StorePage(value); }

void Tmy_ScrollBar::SetMarkedRange(int64_t start, int64_t end) {
  if (start < minimum) start = minimum;
  if (end > maximum) end = maximum;
  if (start == mark_start && end == mark_end) return;
  mark_start = start, mark_end = end;
  Invalidate();
}

void Tmy_ScrollBar::UpdateLayout() {
  // Lets size or state changes that arrive before MakeParts pass without effect.
  if (!thumb) return;
  layout(this, vertical, first_arrow, second_arrow, thumb, minimum, maximum, page, position - minimum,
         reversed != FALSE, minimum_thumb);
}

void Tmy_ScrollBar::OnArrowPress(TmyControl* arrow) {
  SetPosition(position + ArrowDelta(arrow));
  // Raised after each press, even if the position was already at its limit and did not change.
  UserScrollEvent(this);
}

void Tmy_ScrollBar::OnThumbMove(TmyControl*, uint32_t keys, int x, int y) {
  int64_t v;
  if (!DragValue(this, keys, x, y, &v)) return;
  // A negative line step and a reversed bar each turn the direction round, and together they
  // cancel out.
  if (line_step < 0) v = -v;
  if (reversed) v = -v;
  SetPosition(position + v);
}

void Tmy_ScrollBar::OnThumbUp(TmyControl*, uint32_t, int, int) { UserScrollEvent(this); }

void Tmy_ScrollBar::TrackStep() {
  // Uses the last known pointer place, so repeated steps stop moving the bar once the thumb has
  // reached the pointer and the change is 0.
  SetPosition(position + track_delta(vertical, thumb, pointer_x, pointer_y, paging_amount, reversed != FALSE));
  UserScrollEvent(this);
}

void Tmy_ScrollBar::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  pointer_x = x, pointer_y = y;
  StopTimer();
  // The first repeat waits 500 ms and later ones follow at 100 ms, so a short press pages once.
  timer = int32_t(StartTimer(500));
  TrackStep();
}

void Tmy_ScrollBar::OnMouseMove(uint32_t keys, int x, int y) {
  TmyControl::OnMouseMove(keys, x, y);
  // Keeps the paging aimed at the pointer while it is dragged along the track.
  if (keys & MK_LBUTTON) pointer_x = x, pointer_y = y;
}

void Tmy_ScrollBar::OnTimer(uint32_t timer_id) {
  if (timer == -1 || timer_id != uint32_t(timer)) return;
  StopTimer();
  // Paging goes on only while the bar still holds the press.
  if (parent && parent->mouse_capture == this) timer = int32_t(StartTimer(100));
  TrackStep();
}

void Tmy_ScrollBar::OnLButtonUp(uint32_t keys, int x, int y) {
  StopTimer();
  MouseUpEvent(this, keys, x, y);
}

void Tmy_ScrollBar::OnSize() { UpdateLayout(); }
void Tmy_ScrollBar::OnEnableStateChanged() { UpdateLayout(); }

void Tmy_ScrollBar::SetTextColor(COLORREF colour) {
  TmyStyle::SetValue(&appearance, kStyleTextColor, int32_t(colour), true);
  SetArrowColour(colour);
}

void Tmy_ScrollBar::SetFrameWidth(int width) {
  TmyControl::SetFrameWidth(width);
  AfterFrameChange(this);
}

void Tmy_ScrollBar::SetFrameStyle(int style) {
  TmyControl::SetFrameStyle(style);
  AfterFrameChange(this);
}

void Tmy_ScrollBar::OnPaint(HDC dc) {
  if (!HasInheritedLook()) {
    Tmy_Panel::OnPaint(dc);
    return;
  }
  paint_groove(dc, this, vertical, first_arrow, second_arrow, true, minimum, maximum, mark_start, mark_end);
  PaintEvent(this, dc);
}

// ---- TmyScrollBar --------------------------------------------------------------------

TmyScrollBar::TmyScrollBar(HWND parent_window, bool is_vertical, int width, int height, int align)
    : TmyPanel("", parent_window, 0, 0, width, height, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
      TmyScrollState(is_vertical) {
  field_fill = FALSE;
  Invalidate();
  RegisterType(this, 93, "_ScrollBar");
  MakeParts(this);
  first_arrow->PressEvent.Bind<&TmyScrollBar::OnArrowPress>(this);
  second_arrow->PressEvent.Bind<&TmyScrollBar::OnArrowPress>(this);
  thumb->MouseMoveEvent.Bind<&TmyScrollBar::OnThumbMove>(this);
  thumb->MouseUpEvent.Bind<&TmyScrollBar::OnThumbUp>(this);
  SetRange(0, 100, 10, 0);
  UpdateLayout();
  alignment = align;
  if (parent) parent->Realign();
  if (HasInheritedLook()) SetInheritedLook(true);
}

TmyScrollBar::~TmyScrollBar() {
  // This timer is tied to the window, so it only has to be stopped while the window still exists.
  if (window) KillTimer(window, timer_id);
}

void TmyScrollBar::OnScroll() { ScrollEvent(this); }

void TmyScrollBar::SetRange(int64_t min, int64_t max, int64_t new_page, int64_t new_position) {
  normalise(min, &max, &new_page, &new_position);
  if (min == minimum && max == maximum && new_page == page && new_position == position) return;
  minimum = min, maximum = max, page = new_page;
  if (new_position != position) {
    position = new_position;
    OnScroll();
  }
  UpdateLayout();
}

void TmyScrollBar::SetPosition(int64_t value) { StorePosition(value); }
void TmyScrollBar::SetPage(int64_t value) { StorePage(value); }

void TmyScrollBar::UpdateLayout() {
  if (!thumb) return;
  // This bar mirrors the offset in range units before the layout, which is why it passes false for
  // mirror. For a maximum of 100, a page of 10 and a position of 30, the offset is 60.
  const int64_t offset = reversed ? maximum - page - position : position - minimum;
  layout(this, vertical, first_arrow, second_arrow, thumb, minimum, maximum, page, offset, false, minimum_thumb);
}

void TmyScrollBar::OnArrowPress(TmyControl* arrow) { SetPosition(position + ArrowDelta(arrow)); }

void TmyScrollBar::OnThumbMove(TmyControl*, uint32_t keys, int x, int y) {
  int64_t v;
  if (!DragValue(this, keys, x, y, &v)) return;
  // Whole line steps; a step whose low 32 bits are 0 has no grid to round to.
  const int64_t m = std::abs(int64_t(int32_t(uint32_t(line_step))));
  // Adding half a step before cutting off the remainder rounds to the nearest step: with a step of
  // 10, 27 gives 30 and 24 gives 20.
  if (m != 0) v = (v + m / 2) - ((v + m / 2) % m);
  if (line_step < 0) v = -v;
  if (reversed) v = -v;
  SetPosition(position + v);
}

// Reports the position once more on release, whether or not it changed since the last move.
void TmyScrollBar::OnThumbUp(TmyControl*, uint32_t, int, int) { OnScroll(); }

void TmyScrollBar::TrackStep() {
  // Pages by the page itself, as this bar keeps no separate paging amount.
  SetPosition(position + track_delta(vertical, thumb, pointer_x, pointer_y, page, reversed != FALSE));
}

void TmyScrollBar::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  pointer_x = x, pointer_y = y;
  SetTimer(timer_id, 500);
  TrackStep();
}

void TmyScrollBar::OnMouseMove(uint32_t keys, int x, int y) {
  TmyControl::OnMouseMove(keys, x, y);
  if (keys & MK_LBUTTON) pointer_x = x, pointer_y = y;
}

void TmyScrollBar::OnTimer(uint32_t id) {
  if (id != timer_id) return;
  KillTimer(window, timer_id);
  // Replaces the first long delay with the short one, and the paging goes on until the button is
  // released.
  SetTimer(timer_id, 100);
  TrackStep();
}

void TmyScrollBar::OnLButtonUp(uint32_t keys, int x, int y) {
  if (window) KillTimer(window, timer_id);
  MouseUpEvent(this, keys, x, y);
}

void TmyScrollBar::OnSize() { UpdateLayout(); }
void TmyScrollBar::OnEnableStateChanged() { UpdateLayout(); }

void TmyScrollBar::SetTextColor(COLORREF colour) {
  TmyStyle::SetValue(&appearance, kStyleTextColor, int32_t(colour), true);
  SetArrowColour(colour);
}

void TmyScrollBar::SetFrameWidth(int width) {
  TmyComponent::SetFrameWidth(width);
  AfterFrameChange(this);
}

void TmyScrollBar::SetFrameStyle(int style) {
  if (style == GetFrameStyle()) return;
  TmyComponent::SetFrameStyle(style);
  AfterFrameChange(this);
}

void TmyScrollBar::OnPaint(HDC dc) {
  if (!HasInheritedLook()) {
    TmyPanel::OnPaint(dc);
    return;
  }
  // Equal marks mean no band, so the range values are not used here.
  paint_groove(dc, this, vertical, first_arrow, second_arrow, false, 0, 0, 0, 0);
  PaintEvent(this, dc);
  // If the window had another procedure before, it gets the paint message as well, with the DC as
  // its first parameter.
  if (previous_proc != DefWindowProcA) CallPrevious(WM_PAINT, WPARAM(dc), 0);
}
