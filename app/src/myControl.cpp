/*
 * Implements the behaviour shared by controls in a tree, whether they own a window or live inside
 * an ancestor's. Input is routed downwards: presses and moves by position or mouse capture, keys,
 * text and the wheel along the children marked kStateFocusPath, until the last control raises its
 * event. Bounds are relative to the parent, so coordinates shift at each level. Changes of size,
 * alignment or visibility lead to Realign, which may cascade through SetBounds and OnSize. Enabled
 * state, font and inherited look are pushed from parent to child.
 */
#include "myControl.h"

#include <stdlib.h>

#include <vector>

#include "myApplication.h"
#include "myComponents.h"
#include "myModal.h"
#include "myPaint.h"
#include "myThunk.h"

// The modifiers as they were when the message being handled was sent (GetKeyState follows
// the thread's queue), not as they are now: a busy thread handles a key or a click after
// its modifiers may already be let go.
uint32_t GetKeyModifiers() {
  // The result is a bit set, so Shift and Ctrl held together give 2 | 4 = 6.
  uint32_t m = 0;
  if (GetKeyState(VK_MENU) & 0x8000) m |= 1;
  if (GetKeyState(VK_SHIFT) & 0x8000) m |= 2;
  if (GetKeyState(VK_CONTROL) & 0x8000) m |= 4;
  return m;
}

TmyComponent* ControlFromHwnd(HWND window) {
  if (!window) return nullptr;
  // The window procedure installed in the window serves as the key: ControlByThunk maps its
  // address to a control. The cast yields null for a control that is not a TmyComponent, so
  // callers must test the result.
  const auto proc = reinterpret_cast<const void*>(GetWindowLongA(window, GWL_WNDPROC));
  return dynamic_cast<TmyComponent*>(ControlByThunk(proc));
}

// ---- construction and the tree -------------------------------------------------------

TmyControl::TmyControl(TmyControl* parent_control, int x, int y, int width, int height)
    : appearance(parent_control ? &parent_control->appearance : nullptr),
      parent(parent_control),
      state(8, 0, 8) {
  RegisterType(this, 1, "Control");
  appearance.SetOwner(this);
  SetState(kStateForwardKeys, true);
  // ParentEnableChanged only reports later changes, so a control created under a disabled parent
  // has to pick up that state here.
  if (parent && !parent->IsEnabled()) SetState(kStateParentDisabled, true);
  if (parent && parent->TestState(kStateInheritedLook)) SetInheritedLook(true);
  bounds = {x, y, x + width, y + height};
  if (!parent) {
    font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    debug_flags = Application.debug_flags;
  } else {
    cursor = parent->GetCursor();
    debug_flags = parent->debug_flags;
    // The parent pointer is already set, so GetFont can climb to the inherited font and the text
    // height is measured before the control joins the child list.
    SetFont(kParentFont);
    parent->AddChild(this);
  }
}

TmyControl::~TmyControl() {
  if (Application.tool_tip) Application.tool_tip->ForgetControl(this);
  TmyStyleBatch::Forget(this);
  // Must come before the control leaves its parent, because invalidation needs the parent chain
  // and the bounds to find the area to repaint.
  Invalidate();
  // Each child's destructor calls RemoveChild on this control, which moves first_child on to the
  // next sibling; that is what advances the loop. The parent therefore owns its children, and they
  // must be allocated with new.
  while (first_child) {
    TmyControl* child = first_child;
    delete child;
    // A child always unlinks itself; this only guards against one that did not.
    if (first_child == child) first_child = child->next_sibling;
  }
  if (parent) parent->RemoveChild(this);
  if (Application.hover_monitor) Application.hover_monitor->Forget(this);
  delete anchors;
  anchors = nullptr;
  DestroyEvent(this);
  if (timer_thunk) FreeWndProcThunk(timer_thunk);
  timer_thunk = nullptr;
}

void TmyControl::SetState(uint32_t bit, bool on) {
  if (on)
    state.Set(bit);
  else
    state.Clear(bit);
}

void TmyControl::AddChild(TmyControl* child) {
  if (!child) return;
  {
    // Invalidation from other threads walks the child lists under this lock.
    TmyLock lock(ComponentInvalidate);
    if (!first_child) {
      first_child = child;
      child->next_sibling = nullptr;
      return;
    }
    TmyControl* last = first_child;
    for (;;) {
      // Adding a child that is already listed changes nothing. Without this test the list would be
      // linked into a ring and every walk over it would hang.
      if (last == child) return;  // the last entry is checked too
      if (!last->next_sibling) break;
      last = last->next_sibling;
    }
    last->next_sibling = child;
    child->next_sibling = nullptr;
  }
  child->Invalidate();
  OnChildAdded(child);
}

void TmyControl::RemoveChild(TmyControl* child) {
  if (!child) return;
  // Taken under the same lock as AddChild, so a walk on another thread never sees a half-changed
  // list. A child that is not in the list is ignored, and an unlinked one has its next_sibling
  // cleared so that it carries no stale link.
  TmyLock lock(ComponentInvalidate);
  if (first_child == child) {
    first_child = child->next_sibling;
    child->next_sibling = nullptr;
    return;
  }
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c->next_sibling == child) {
      c->next_sibling = child->next_sibling;
      child->next_sibling = nullptr;
      return;
    }
  }
}

// Null means that the focus path ends here, which the key, character, text and wheel routing take
// as the sign to handle the input in this control.
TmyControl* TmyControl::FocusedChild() const {
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (c->TestState(kStateFocusPath)) return c;
  return nullptr;
}

// Searches the whole subtree depth first; the control itself does not count as its own descendant.
bool TmyControl::HasDescendant(const TmyControl* control) const {
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (c == control || c->HasDescendant(control)) return true;
  return false;
}

// The point is in this control's coordinates. Where children overlap, the earliest in the list
// wins. Disabled and hidden children are passed over, so a click on one reaches a sibling beneath
// it or this control. PtInRect leaves out the right and bottom edges, so adjoining children never
// both match.
TmyControl* TmyControl::ChildAt(int x, int y, bool deep) {
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    const POINT p = {x, y};
    if (!PtInRect(&c->bounds, p) || !c->IsEnabled() || c->TestState(kStateHidden)) continue;
    if (deep) {
      // The child's origin is subtracted before descending: a point at (50, 40) over a child
      // placed at (30, 30) is looked up as (20, 10). If nothing deeper matches, the child itself
      // is the answer.
      if (TmyControl* inner = c->ChildAt(x - c->bounds.left, y - c->bounds.top, true)) return inner;
    }
    return c;
  }
  return nullptr;
}

HFONT TmyControl::GetFont() {
  for (TmyControl* c = this; c; c = c->parent)
    if (c->font != kParentFont) return c->font;
  return kParentFont;
}

// ---- enabled state and visibility ----------------------------------------------------

void TmyControl::EnableChanged(bool enabled) {
  SetState(kStateDisabled, !enabled);
  // A captured child would otherwise go on receiving moves and releases through a disabled
  // control.
  if (!enabled) mouse_capture = nullptr;
  OnEnableStateChanged();
  Invalidate();
  if (GetFrame() != this) {
    // The effective state is passed on, not the argument: a control enabled under a disabled
    // parent is still disabled for its children. A control that is its own frame does not descend
    // here.
    const bool now = IsEnabled();
    for (TmyControl* c = first_child; c; c = c->next_sibling) c->ParentEnableChanged(now);
  }
}

void TmyControl::ParentEnableChanged(bool parent_enabled) {
  // Stops the descent where nothing changes. A child disabled in its own right reports false
  // before and after, so its subtree returns here at once.
  if (TestState(kStateParentDisabled) == !parent_enabled) return;
  SetState(kStateParentDisabled, !parent_enabled);
  const bool now = IsEnabled();
  for (TmyControl* c = first_child; c; c = c->next_sibling) c->ParentEnableChanged(now);
  Invalidate();
  OnEnableStateChanged();
}

void TmyControl::SetEnabled(bool enabled) {
  if (TestState(kStateDisabled) == !enabled) return;
  EnableChanged(enabled);
  Invalidate();
}

bool TmyControl::IsEnabled() {
  // The two bits are kept apart so that enabling a parent again does not enable a child that was
  // disabled by itself.
  return !TestState(kStateDisabled) && !TestState(kStateParentDisabled);
}

bool TmyControl::IsVisible() {
  // The whole chain of ancestors must be visible. With no parent the answer is false, so a
  // top-level class has to override this, as TmyComponent does.
  return parent && parent->IsVisible() && !TestState(kStateHidden);
}

void TmyControl::VisibilityChanged(bool visible) {
  if (alignment && parent) parent->Realign();
  for (TmyControl* c = first_child; c; c = c->next_sibling) c->VisibilityChanged(visible);
}

void TmyControl::SetVisible(bool visible) {
  if (visible != TestState(kStateHidden)) return;  // already so
  if (visible) {
    // The hidden bit is cleared before the repaint request when showing, and set only after it
    // when hiding, so IsVisible does not yet count this control as hidden during either request.
    SetState(kStateHidden, false);
    InvalidateRect({0, 0, GetWidth(), GetHeight()});
    VisibilityChanged(true);
  } else {
    InvalidateRect({0, 0, GetWidth(), GetHeight()});
    VisibilityChanged(false);
    SetState(kStateHidden, true);
  }
  // Needed although VisibilityChanged has realigned the parent already: on hiding, that pass ran
  // while the bit was still clear and kept the control's room reserved. Only this pass hands the
  // room to the siblings.
  if (alignment && parent) parent->Realign();
}

void TmyControl::SetTransparent(bool on) {
  SetState(kStateTransparent, on);
  Invalidate();
}

void TmyControl::SetInheritedLook(bool on) {
  SetState(kStateInheritedLook, on);
  Invalidate();
  for (TmyControl* c = first_child; c; c = c->next_sibling) c->SetInheritedLook(on);
}

// ---- events --------------------------------------------------------------------------

void TmyControl::InputText(TmyWideString text) {
  if (TmyControl* c = FocusedChild())
    c->InputText(text);
  else
    OnInputText(text);
}

void TmyControl::OnInputText(TmyWideString) {}
void TmyControl::OnPaint(HDC dc) { PaintEvent(this, dc); }
void TmyControl::OnLButtonUp(uint32_t keys, int x, int y) { MouseUpEvent(this, keys, x, y); }

void TmyControl::OnRButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  RightDownEvent(this, keys, x, y);
}

void TmyControl::OnRButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  RightUpEvent(this, keys, x, y);
}

void TmyControl::OnMouseMove(uint32_t keys, int x, int y) {
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
}

void TmyControl::OnDoubleClick(int x, int y) { DoubleClickEvent(this, x, y); }

void TmyControl::OnKeyDown(uint32_t key, uint32_t flags) {
  KeyDownEvent(this, key, flags);
  if (TestState(kStateForwardKeys))
    if (TmyComponent* frame = GetFrame()) frame->OnChildKeyDown(this, &key, flags);
}

void TmyControl::OnKeyUp(uint32_t key, uint32_t flags) { KeyUpEvent(this, key, flags); }
void TmyControl::OnChar(TmyCharRecord* record, uint32_t flags) { CharEvent(this, record, flags); }

void TmyControl::OnSize() {
  // Children are laid out before ResizeEvent, so its handlers see their new positions. Realigning
  // the parent may place this control again, but SetBounds returns early once the bounds no longer
  // change, and that ends the recursion.
  Realign();
  if (alignment && parent) parent->Realign();
  ResizeEvent(this);
}

void TmyControl::OnMove() {}
void TmyControl::OnEnableStateChanged() {}
void TmyControl::OnLButtonDown(uint32_t keys, int x, int y) { MouseDownEvent(this, keys, x, y); }
void TmyControl::OnHover() { HoverEvent(this); }
void TmyControl::AdjustBounds(int*, int*, int*, int*) {}
void TmyControl::OnChildAdded(TmyControl*) {}

void TmyControl::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  ChildKeyDownEvent(reporter, key, flags);
}

void TmyControl::OnFocus(bool gained) { FocusEvent(this, gained); }
void TmyControl::OnTimer(uint32_t timer_id) { TimerEvent(this, timer_id); }
void TmyControl::OnControlMessage(uint32_t, WPARAM) {}

// ---- routing -------------------------------------------------------------------------

void TmyControl::DispatchMouse(uint32_t code, uint32_t keys, int x, int y) {
  // Keeps the low 16 bits and restores the sign, since a captured pointer can lie left of or above
  // the control: 0xFFFB becomes -5.
  x = int16_t(x), y = int16_t(y);
  auto forward = [&](TmyControl* child) {
    child->DispatchMouse(code, keys, x - child->bounds.left, y - child->bounds.top);
  };
  // The wheel follows the focus, not the pointer, hence the zero coordinates. Here keys holds the
  // whole message parameter, from which OnMouseWheel takes the delta.
  if (code == kMouseWheel) {
    if (TmyControl* c = FocusedChild())
      c->DispatchMouse(kMouseWheel, keys, 0, 0);
    else
      OnMouseWheel(keys, this);
    return;
  }
  // Bit 0x8000 marks a release, and the low twelve bits tell which button: 1 for left, 2 for
  // right.
  if (code & 0x8000) {
    const uint32_t button = code & 0xFFF;
    TmyControl* target;
    if ((button == 1 || button == 2) && mouse_capture) {
      target = mouse_capture;
      // The capture lasts until both buttons are up. If left and right are held and left is
      // released, keys still holds MK_RBUTTON and later moves stay with the same child. The target
      // was read first, so this release still reaches it.
      if ((keys & (MK_LBUTTON | MK_RBUTTON)) == 0) mouse_capture = nullptr;
    } else {
      target = ChildAt(x, y, false);
    }
    if (target && target != this) {
      forward(target);
      return;
    }
    if (button == 1) {
      const DWORD now = GetTickCount();
      // A double click is found at the second release, within the system's time and distance. The
      // distance test is strict: with a limit of 4, an offset of 3 counts and 4 does not. The
      // unsigned subtraction stays right when the tick count wraps, and a last time of 0 means no
      // earlier click.
      const bool double_click = last_click_time != 0 && now - last_click_time <= GetDoubleClickTime() &&
                                abs(x - last_click_x) < GetSystemMetrics(SM_CXDOUBLECLK) &&
                                abs(y - last_click_y) < GetSystemMetrics(SM_CYDOUBLECLK);
      last_click_time = now;
      last_click_x = x, last_click_y = y;
      OnLButtonUp(keys, x, y);
      if (double_click) OnDoubleClick(x, y);
    } else if (button == 2) {
      OnRButtonUp(keys, x, y);
    }
    return;
  }
  if (code != kMouseMove) {
    TmyControl* target = ChildAt(x, y, false);
    if (!target) target = this;
    // Each level on the way down records its own target, possibly itself, so that moves and
    // releases retrace the same path even after the pointer has left the child.
    if (code == kMouseLeftDown || code == kMouseRightDown) mouse_capture = target;
    if (target != this) {
      forward(target);
      return;
    }
    if (code == kMouseLeftDown || code == kMouseRightDown) {
      // Climbs to the nearest tab stop, or the frame if there is none. It takes the focus unless
      // it already stands at the end of the path; if a child of it holds the focus, the focus
      // moves up to it. This happens before the button handler runs.
      TmyControl* c = this;
      while (c && !c->TestState(kStateTabStop) && c != c->GetFrame()) c = c->parent;
      if (c && (!c->TestState(kStateFocusPath) || c->FocusedChild())) c->SetFocus();
    }
    if (code == kMouseLeftDown) OnLButtonDown(keys, x, y);
    if (code == kMouseRightDown) OnRButtonDown(keys, x, y);
    return;
  }
  // With a capture set, a drag keeps going to the pressed child, with coordinates that may lie
  // outside it.
  TmyControl* target = mouse_capture ? mouse_capture : ChildAt(x, y, false);
  if (target && target != this) {
    forward(target);
    return;
  }
  OnMouseMove(keys, x, y);
  if (hint_id) TmyToolTip::Instance()->Activate(hint_id);
}

void TmyControl::DispatchKeyDown(uint32_t key, uint32_t flags) {
  if (TmyControl* c = FocusedChild())
    c->DispatchKeyDown(key, flags);
  else
    OnKeyDown(key, flags);
}

void TmyControl::DispatchKeyUp(uint32_t key, uint32_t flags) {
  if (TmyControl* c = FocusedChild())
    c->DispatchKeyUp(key, flags);
  else
    OnKeyUp(key, flags);
}

void TmyControl::DispatchChar(TmyCharRecord* record, uint32_t flags) {
  if (TmyControl* c = FocusedChild()) {
    c->DispatchChar(record, flags);
    return;
  }
  if (record->character == 9) {
    const bool forward = (GetKeyState(VK_SHIFT) & 0x8000) == 0;
    if (TmyComponent* frame = GetFrame()) {
      if (!FocusNext(frame, forward)) {
        // Past the last tab stop: clear the path and start again from the first.
        frame->FocusChanged(nullptr);
        FocusNext(frame, forward);
      }
    }
    // Zero marks the character as used: a record with a zero character is not handed to OnChar.
    record->character = 0;
  } else if (record->character) {
    OnChar(record, flags);
  }
}

int TmyControl::FocusNext(TmyControl* c, bool forward) {
  if (!c) return 0;
  // A control already on the focus path is not chosen again, so the search moves beyond the
  // current one. A tab stop is tried before its children in both directions.
  if (!c->TestState(kStateFocusPath) && c->TestState(kStateTabStop) &&
      !c->TestState(kStateHidden) && c->IsEnabled()) {
    c->SetFocus();
    return 1;
  }
  // The child list is linked forwards only; the copy allows walking it backwards.
  std::vector<TmyControl*> children;
  for (TmyControl* ch = c->first_child; ch; ch = ch->next_sibling) children.push_back(ch);
  if (children.empty()) return 0;
  int start = -1;
  // The search resumes inside the focused child, then goes on to its siblings. With children A, B
  // and C and B on the path, going forward looks within B, then at C, and never returns to A; a
  // result of 0 leaves wrapping to the caller.
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i]->TestState(kStateFocusPath)) {
      start = int(i);
      break;
    }
  if (forward) {
    for (size_t i = start < 0 ? 0 : size_t(start); i < children.size(); ++i)
      if (!children[i]->TestState(kStateHidden) && FocusNext(children[i], true)) return 1;
  } else {
    for (int i = start < 0 ? int(children.size()) - 1 : start; i >= 0; --i)
      if (!children[i]->TestState(kStateHidden) && FocusNext(children[i], false)) return 1;
  }
  return 0;
}

void TmyControl::SetFocus() {
  if (!IsVisible() || !IsEnabled()) return;
  TmyControl* w = this;
  while (w && !w->window) w = w->parent;
  if (w) {
    // Set before the system call, because ::SetFocus sends its messages before it returns and
    // their handlers may already ask for the focus path.
    w->SetState(kStateFocusPath, true);
    ::SetFocus(w->window);
  }
  FocusChanged(this);
}

void TmyControl::FocusChanged(TmyControl* target) {
  // A null target takes the path away, this control as target makes it the end, and a child as
  // target makes it a link. If A has the focus and its sibling B takes it, B marks itself and
  // calls the parent, which clears A and so reports the loss; only then does B get OnFocus(true).
  SetState(kStateFocusPath, target != nullptr);
  bool any = false;
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c != target && c->TestState(kStateFocusPath)) {
      c->FocusChanged(nullptr);
      any = true;
    }
  }
  if (target) {
    // The path runs from the frame down; a frame does not mark its owner.
    if (parent && GetFrame() != this) parent->FocusChanged(this);
    if (target == this) OnFocus(true);
  } else if (!any) {
    // Only the control at the end of the old path reports a loss; one that had a marked child was
    // merely a link.
    OnFocus(false);
  }
}

bool TmyControl::HasFocus() {
  const bool own = TestState(kStateFocusPath);
  // True for every control along the path, not just its end, provided that the topmost ancestor
  // has the focus too.
  return parent ? parent->HasFocus() && own : own;
}

void TmyControl::SetForwardKeys(bool on) { SetState(kStateForwardKeys, on); }
bool TmyControl::GetForwardKeys() { return TestState(kStateForwardKeys); }

void TmyControl::OnMouseWheel(WPARAM wparam, TmyControl* sender) {
  // The signed high word is the delta, so 0xFF88 means -120. The event climbs from parent to
  // parent until a handler clears pass_on, and sender stays the control where it started.
  const int delta = int16_t(HIWORD(wparam));
  const uint32_t keys = LOWORD(wparam);
  int pass_on = 1;
  MouseWheelEvent(sender, delta, keys, &pass_on);
  if (pass_on && parent) parent->OnMouseWheel(wparam, sender);
}

// ---- geometry ------------------------------------------------------------------------

void TmyControl::GetWindowOffset(POINT* point) {
  if (parent) parent->GetWindowOffset(point);
  point->x += bounds.left;
  point->y += bounds.top;
}

// Climbs until an override answers, as in TmyComponent. A tree without one gives null, so callers
// have to test for it.
TmyComponent* TmyControl::GetFrame() { return parent ? parent->GetFrame() : nullptr; }
TmyControl* TmyControl::GetParent() { return parent; }

void TmyControl::Update() {
  if (parent) parent->Update();
}

int TmyControl::GetHeight() { return bounds.bottom - bounds.top; }
int TmyControl::GetWidth() { return bounds.right - bounds.left; }

void TmyControl::FitToChildren(int margin_x, int margin_y) {
  int right = 0, bottom = 0;
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c->TestState(kStateHidden)) continue;
    if (c->bounds.right > right) right = c->bounds.right;
    if (c->bounds.bottom > bottom) bottom = c->bounds.bottom;
  }
  // Only the far edges count, so space left of and above the children is kept. Children reaching
  // to 120 and 90 with margins of 8 give 128 by 98; with no visible child the margins alone are
  // the size.
  Resize(margin_x + right, margin_y + bottom);
}

void TmyControl::ClientToScreen(POINT* point, bool) {
  point->x += bounds.left;
  point->y += bounds.top;
  if (parent) parent->ClientToScreen(point, true);
}

void TmyControl::InvalidateParentUnion(const RECT& a, const RECT& b, bool exclusive) {
  if (!parent) return;
  HRGN ra = CreateRectRgnIndirect(&a);
  HRGN rb = CreateRectRgnIndirect(&b);
  CombineRgn(ra, ra, rb, exclusive ? RGN_XOR : RGN_OR);
  // The region still belongs to this method and is deleted below, so InvalidateRegion must not
  // keep the handle.
  parent->InvalidateRegion(ra);
  DeleteObject(rb);
  DeleteObject(ra);
}

void TmyControl::SetBounds(int x, int y, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  AdjustBounds(&x, &y, &width, &height);
  const int ow = GetWidth(), oh = GetHeight();
  // This early return is what lets nested Realign and OnSize calls come to rest.
  if (x == bounds.left && y == bounds.top && width == ow && height == oh) return;
  const bool resized = width != ow || height != oh;
  const bool moved = x != bounds.left || y != bounds.top;
  const RECT old_rect = bounds;
  const RECT new_rect = {x, y, x + width, y + height};
  if (moved) {
    // The new bounds are stored before invalidation and before OnMove and OnSize, so everything
    // called from here reads the new geometry.
    bounds = new_rect;
    InvalidateParentUnion(old_rect, new_rect, false);
    OnMove();
  } else {
    // The strips that appear or disappear, plus the band where the frame was or will be.
    const int fw = GetFrameSize();
    RECT o = old_rect, n = new_rect;
    // With a frame of 2, growing from 100 to 120 shortens the old rectangle to 98, and the
    // exclusive union leaves 98 to 120: the old frame edge and the new strip. Shrinking from 100
    // to 80 leaves 78 to 100.
    if (width > ow) o.right -= fw;
    if (width < ow) n.right -= fw;
    if (height > oh) o.bottom -= fw;
    if (height < oh) n.bottom -= fw;
    bounds = new_rect;
    InvalidateParentUnion(o, n, true);
  }
  if (resized) OnSize();
}

int TmyControl::Move(int x, int y) {
  SetBounds(x, y, GetWidth(), GetHeight());
  return 1;
}

int TmyControl::Resize(int width, int height) {
  SetBounds(bounds.left, bounds.top, width, height);
  return 1;
}

void TmyControl::SetAlign(int value) {
  alignment = value;
  if (parent) parent->Realign();
}

void TmyControl::SetCursor(HCURSOR value) { cursor = value; }
HCURSOR TmyControl::GetCursor() { return cursor; }

int TmyControl::GetFrameSize(int style, int width) const {
  return FrameSizeOf(style == -1 ? GetFrameStyle() : style, width == -1 ? GetFrameWidth() : width);
}

void TmyControl::GetClientRect(RECT* rect) {
  const int s = GetFrameSize();
  const int w = GetWidth(), h = GetHeight();
  *rect = {0, 0, w, h};
  // The frame is taken off both sides, so a width of 100 with a frame of 2 gives 2 to 98. An axis
  // shorter than the frame keeps its full span.
  if (w >= s) rect->left = s, rect->right = w - s;
  if (h >= s) rect->top = s, rect->bottom = h - s;
}

namespace {
// One axis of an anchored child: its near and far distances against the client span lo..hi.
void anchor_axis(int32_t near_side, int32_t far_side, int lo, int hi, int* position, int* size) {
  if (near_side == kAnchorCentre) {
    *position = (hi - *size - lo) / 2;
  } else if (far_side != kAnchorNone) {
    // With only the far side set, the child keeps its size and follows that edge: span 0 to 200,
    // size 50 and distance 10 give position 140. With near 20 as well, the position stays and the
    // size becomes 170. A near side alone changes nothing.
    if (near_side == kAnchorNone)
      *position = hi - far_side - *size;
    else
      *size = hi - far_side - near_side - lo;
  }
}
}  // namespace

// The passes run in a fixed order, each taking its share of r: outer top and bottom, left and
// right, inner top and bottom, then the client children, which all get what is left. In a 200 by
// 100 area, a top child of height 20 and a left child of width 50 leave 150 by 80 at (50, 20).
void TmyControl::Realign() {
  RECT r;
  GetClientRect(&r);
  int deferred = 0;
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (c->alignment || (c->window && c->anchors)) ++deferred;
  HDWP batch = deferred ? BeginDeferWindowPos(deferred) : nullptr;
  auto place = [&](TmyControl* c, int x, int y, int w, int h, UINT flags) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (c->window) {
      // DeferWindowPos may return a different handle, which must be used from then on, or null on
      // failure, after which the batch must not be touched. Windows therefore move together at the
      // end, while windowless children move at once.
      if (batch) batch = DeferWindowPos(batch, c->window, nullptr, x, y, w, h, flags);
    } else {
      c->SetBounds(x, y, w, h);
    }
  };
  const UINT plain = SWP_NOACTIVATE | SWP_NOZORDER;
  auto vertical = [&](int top_kind, int bottom_kind) {
    for (TmyControl* c = first_child; c; c = c->next_sibling) {
      // Hidden children are still placed, but take no room from the others.
      const bool counts = !c->TestState(kStateHidden);
      const int h = c->bounds.bottom - c->bounds.top;
      if (c->alignment == top_kind) {
        place(c, r.left, r.top, r.right - r.left, h, plain);
        if (counts) r.top += h;
      } else if (c->alignment == bottom_kind) {
        place(c, r.left, r.bottom - h, r.right - r.left, h, plain);
        if (counts) r.bottom -= h;
      }
    }
  };
  vertical(kAlignTop, kAlignBottom);
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    const bool counts = !c->TestState(kStateHidden);
    const int w = c->bounds.right - c->bounds.left;
    if (c->alignment == kAlignLeft) {
      place(c, r.left, r.top, w, r.bottom - r.top, plain);
      if (counts) r.left += w;
    } else if (c->alignment == kAlignRight) {
      place(c, r.right - w, r.top, w, r.bottom - r.top, plain);
      if (counts) r.right -= w;
    }
  }
  vertical(kAlignInnerTop, kAlignInnerBottom);
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (c->alignment == kAlignClient) place(c, r.left, r.top, r.right - r.left, r.bottom - r.top, plain);
  RECT cr;
  // Read afresh because the passes above have used up r; anchored children are measured against
  // the full client area.
  GetClientRect(&cr);
  for (TmyControl* c = first_child; c; c = c->next_sibling) {
    if (c->alignment || !c->anchors) continue;
    const TmyAnchors& a = *c->anchors;
    int x = c->bounds.left, y = c->bounds.top;
    int w = c->bounds.right - c->bounds.left, h = c->bounds.bottom - c->bounds.top;
    anchor_axis(a.left, a.right, cr.left, cr.right, &x, &w);
    anchor_axis(a.top, a.bottom, cr.top, cr.bottom, &y, &h);
    place(c, x, y, w, h, SWP_FRAMECHANGED | SWP_NOZORDER);
  }
  if (batch) EndDeferWindowPos(batch);
}

// ---- font, timer, text ---------------------------------------------------------------

void TmyControl::SetFont(HFONT value) {
  font = value;
  const HFONT effective = GetFont();
  if (HDC dc = GetDC()) {
    HGDIOBJ old = effective != kParentFont ? SelectObject(dc, effective) : nullptr;
    TEXTMETRICA tm;
    if (GetTextMetricsA(dc, &tm)) text_height = tm.tmHeight;
    // The old font goes back before the device context is released, so that the font is not left
    // selected in it.
    if (old) SelectObject(dc, old);
    ReleaseDC(dc);
  }
  // A child with a font of its own is skipped together with its subtree, since its descendants
  // inherit from it and not from here.
  for (TmyControl* c = first_child; c; c = c->next_sibling)
    if (c->font == kParentFont) c->SetFont(kParentFont);
  Invalidate();
}

UINT_PTR TmyControl::StartTimer(uint32_t interval_ms) {
  // Created on first use and shared by all later timers of this control; the destructor frees it.
  if (!timer_thunk) timer_thunk = AllocWndProcThunk(reinterpret_cast<void*>(&TimerTrampoline), this);
  if (!timer_thunk) return 0;
  // Without a window the system picks the timer's identifier, so the caller needs the returned
  // value to stop the timer; 0 means failure.
  return ::SetTimer(nullptr, 0, interval_ms, reinterpret_cast<TIMERPROC>(timer_thunk));
}

BOOL TmyControl::GetTextExtent(TmyString text, SIZE* size, HFONT with_font, HDC dc) {
  const bool own_dc = dc == nullptr;
  HGDIOBJ old = nullptr;
  if (own_dc) {
    dc = GetDC();
    if (!dc) return FALSE;
    HFONT f = with_font;
    if (!f) f = GetFont() != kParentFont ? GetFont() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    old = SelectObject(dc, f);
  } else if (with_font) {
    // In a context supplied by the caller, the font already selected there is used unless
    // with_font is given.
    old = SelectObject(dc, with_font);
  }
  const bool empty = text.Length() == 0;
  // An empty text is measured as one letter to obtain the line height, and its width is then set
  // to 0.
  const BOOL ok = GetTextExtentPoint32A(dc, empty ? "X" : text.c_str(), empty ? 1 : int(text.Length()), size);
  if (empty) size->cx = 0;
  if (old) SelectObject(dc, old);
  if (own_dc) ReleaseDC(dc);
  return ok;
}

void TmyControl::PostControlMessage(LPARAM target, uint32_t code, WPARAM wparam) {
  TmyComponent* frame = GetFrame();
  // The code travels in the message number and the target in lparam. Codes 0 to 1638 fit between
  // kMsgControlFirst and kMsgControlLast. Without a frame window nothing is posted, and the caller
  // is not told.
  if (frame && frame->window) PostMessageA(frame->window, kMsgControlFirst + code, wparam, target);
}

// ---- appearance setters --------------------------------------------------------------

void TmyControl::SetStyleValue(int index, int32_t value) {
  TmyStyle::SetValue(&appearance, index, value, true);
}
void TmyControl::SetTextBackColor(COLORREF c) { TmyStyle::SetValue(&appearance, kStyleTextBackColor, int32_t(c), true); }
void TmyControl::SetTextColor(COLORREF c) { TmyStyle::SetValue(&appearance, kStyleTextColor, int32_t(c), true); }
void TmyControl::SetDisabledTextColor(COLORREF c) {
  TmyStyle::SetValue(&appearance, kStyleDisabledTextColor, int32_t(c), true);
}
void TmyControl::SetFrameWidth(int w) { TmyStyle::SetValue(&appearance, kStyleFrameWidth, w, true); }
void TmyControl::SetFrameStyle(int s) { TmyStyle::SetValue(&appearance, kStyleFrameStyle, s, true); }
void TmyControl::SetBackColor(COLORREF c) { TmyStyle::SetValue(&appearance, kStyleBackColor, int32_t(c), true); }
void TmyControl::SetFrameShade(int amount) {
  // Compared and stored as a byte.
  if ((GetStyleValue(kStyleFrameShade) & 0xFF) == (amount & 0xFF)) return;
  // Only the low byte is kept, so 300 is stored as 44.
  TmyStyle::SetValue(&appearance, kStyleFrameShade, amount & 0xFF, true);
}

// Goes by the effective state, so a control under a disabled parent also shows the disabled
// colour.
COLORREF TmyControl::StateTextColor() { return IsEnabled() ? GetTextColor() : GetDisabledTextColor(); }
