/*
 * Runs windows modally and drives two timed helpers, the tool tip and the hover monitor. RunModal
 * disables the thread's other windows, records the window on the modal stack and enters ModalLoop,
 * which dispatches messages until EndModal stores a non-zero result. Both helpers are created on
 * first use, kept in Application, and work with timer 1 of their own window. They hold plain
 * pointers to controls, so a control has to be withdrawn through ForgetControl or Forget before it
 * is destroyed.
 */
#include "myModal.h"

#include <vector>

#include "myApplication.h"
#include "myLabel.h"

// Holds the window handles of the running modal loops, innermost last. It is created at the first
// call.
TmyList& ModalStack() {
  static TmyList stack;
  return stack;
}

namespace {
// The control's rectangle on the screen, edges included.
bool cursor_inside(TmyControl* control, const POINT& cursor, bool client) {
  POINT corner = {0, 0};
  control->ClientToScreen(&corner, client);
  const int w = control->bounds.right - control->bounds.left;
  const int h = control->bounds.bottom - control->bounds.top;
  return cursor.x >= corner.x && cursor.x <= corner.x + w && cursor.y >= corner.y &&
         cursor.y <= corner.y + h;
}

struct disable_context {
  HWND owner;
  HWND self;
  std::vector<HWND>* disabled;
};

BOOL CALLBACK disable_other(HWND w, LPARAM context) {
  auto* c = reinterpret_cast<disable_context*>(context);
  // Only windows that were enabled are recorded, so RunModal later re-enables just those. A nested
  // modal window therefore leaves alone what the outer one disabled. The owner is skipped because
  // ModalLoop saves and restores its state itself.
  if (w != c->owner && w != c->self && IsWindowEnabled(w) && IsWindowVisible(w)) {
    c->disabled->push_back(w);
    EnableWindow(w, FALSE);
  }
  return TRUE;
}
}  // namespace

// ---- modal loops ---------------------------------------------------------------------

int TmyComponent::RunModal(HWND owner) {
  if (!window) return 0;
  // Without an explicit owner, the window of the parent component takes that role.
  if (!owner)
    if (auto* p = dynamic_cast<TmyComponent*>(parent)) owner = p->window;
  std::vector<HWND> disabled;
  disable_context context = {owner, window, &disabled};
  EnumThreadWindows(GetCurrentThreadId(), disable_other, LPARAM(&context));
  ModalStack().InsertAt(window, -1);
  int result = 0;
  {
    TmyNestedLoop loop(window);
    result = ModalLoop(owner);
  }
  // A close still queued for the window came for this loop; handed on later, it would
  // destroy the window and its object under the caller that holds it.
  MSG stale;
  while (PeekMessageA(&stale, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    // The system hands out a WM_QUIT whatever the filter: it stays for the loop outside.
    if (stale.message == WM_QUIT) {
      // PM_REMOVE has already taken the quit request off the queue, so it must be posted again.
      PostQuitMessage(int(stale.wParam));
      break;
    }
  }
  // Removes the last entry, which is this window's as long as nested loops have removed theirs
  // before returning.
  ModalStack().RemoveAt(int(ModalStack().Count()) - 1);
  // Comes before the owner is activated; the owner itself was enabled again when ModalLoop
  // finished.
  for (HWND w : disabled) EnableWindow(w, TRUE);
  if (owner) {
    SetActiveWindow(owner);
    SetForegroundWindow(owner);
  }
  return result;
}

int TmyComponent::ModalLoop(HWND owner) {
  // A result left from an earlier run would end the loop at once.
  modal_result = 0;
  modal_flag = 1;
  bool owner_was_enabled = true;
  auto* parent_component = dynamic_cast<TmyComponent*>(parent);
  if (owner) {
    // Remembered so that an owner already disabled, for instance by an outer modal loop, stays
    // disabled afterwards.
    owner_was_enabled = IsWindowEnabled(owner) != FALSE;
    EnableWindow(owner, FALSE);
  } else if (parent_component) {
    owner = parent_component->window;
    owner_was_enabled = parent_component->IsEnabled();
    parent_component->SetEnabled(false);
  }
  SetState(kStateParentDisabled, false);
  SetVisible(true);
  // Position, size and order stay as they are; without SWP_NOACTIVATE the call activates the
  // window.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  auto finish = [&](int result) {
    if (owner) {
      // The owner is enabled before this window is hidden. A disabled owner could not take the
      // activation, and the system might bring another program's window to the front.
      EnableWindow(owner, owner_was_enabled);
      SetForegroundWindow(owner);
    }
    SetVisible(false);
    modal_flag = 0;
    return result;
  };
  for (;;) {
    // Checked before waiting, so a result set by the handler just dispatched ends the loop without
    // another message.
    if (modal_result != 0) return finish(modal_result);
    const int got = GetMessageA(&SharedMessage, nullptr, 0, 0);
    if (got == -1) return finish(0);  // the queue failed: the loop cannot go on
    if (got == 0) {
      // A quit request ends this loop and is handed on to the loop outside.
      PostQuitMessage(int(SharedMessage.wParam));
      return finish(0);
    }
    if (!modal_flag) return 0;  // a nested loop on this component ended meanwhile
    if (SharedMessage.message == WM_CLOSE) {
      bool ancestor = false;
      for (TmyControl* c = parent; c && !ancestor; c = c->parent)
        ancestor = c->window && c->window == SharedMessage.hwnd;
      if (ancestor) {
        // This loop ends first (its window closes with -1), the ancestor afterwards.
        PostMessageA(SharedMessage.hwnd, WM_CLOSE, SharedMessage.wParam, SharedMessage.lParam);
        // With A for the ancestor's close and W for this one, the queue becomes A, W; taking A
        // again gives W, A, W. The first W then reaches this window, and RunModal removes the
        // spare one.
        PostMessageA(window, WM_CLOSE, 0, 0);
        continue;
      }
    }
    TranslateMessage(&SharedMessage);
    DispatchMessageA(&SharedMessage);
  }
}

// Walks from this control up through its parents to the nearest component with a running loop, so
// a control deep inside a dialog can end it. Returns false if there is none. A value of 0 does not
// end the loop, which waits for a non-zero result.
bool TmyComponent::EndModal(int value) {
  for (TmyControl* c = this; c; c = c->GetParent()) {
    auto* component = dynamic_cast<TmyComponent*>(c);
    if (!component || !component->modal_flag) continue;
    component->modal_result = value;
    // An empty message wakes GetMessage, which could otherwise wait on while the result is already
    // set.
    PostMessageA(component->window, WM_NULL, 0, 0);
    return true;
  }
  return false;
}

// ---- tool tip ------------------------------------------------------------------------

TmyToolTip::TmyToolTip()
    : TmyComponent("", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 10, 10, nullptr) {
  RegisterType(this, 70, "ToolTip");
  SetBackColor(0xEEFFFF);
  SetTextColor(0);
  SetFrameWidth(1);
  if (GetFrameStyle() != 1) SetFrameStyle(1);
  label = new Tmy_Label(TmyString(), this, 0, 0, 0, 0);
  label->appearance.ShareFrom(&appearance);
  SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TmyToolTip::~TmyToolTip() {
  if (window) KillTimer(window, 1);
}

TmyToolTip* TmyToolTip::Instance() {
  if (!Application.tool_tip) Application.tool_tip = new TmyToolTip;
  return Application.tool_tip;
}

int TmyToolTip::AddHint(TmyControl* control, TmyString text) {
  const int at = hints.InsertAt(new TmyHintStruct{control, text}, -1);
  if (at < 0) return 0;
  if (control) control->hint_id = at + 1;
  // Hint numbers are the list index plus one: the first hint is 1, and 0 is left to mean no hint
  // or a full list.
  return at + 1;
}

void TmyToolTip::Hide() {
  if (window && IsWindowVisible(window))
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
}

void TmyToolTip::Activate(int hint) {
  // Repeated calls with the current hint change nothing, so they do not restart the delay. Another
  // number stops the timer and hides the tip; 0 does only that.
  if (hint != current_hint) {
    if (current_hint) {
      KillTimer(window, 1);
      Hide();
    }
    current_hint = 0;
  }
  if (hint != 0 && current_hint == 0) {
    current_hint = hint;
    SetTimer(1, 1000);
  }
}

void TmyToolTip::OnTimer(uint32_t timer_id) {
  if (timer_id != 1 || !current_hint) {
    TmyComponent::OnTimer(timer_id);
    return;
  }
  // Turns the hint number back into a list index.
  TmyHintStruct* entry = hints.At(current_hint - 1);
  POINT cursor;
  GetCursorPos(&cursor);
  if (entry && entry->control && !entry->text.IsEmpty() && cursor_inside(entry->control, cursor, true)) {
    label->SetCaption(entry->text, true);
    FitToChildren(0, 0);
    if (!IsWindowVisible(window)) {
      // Needs the height FitToChildren has just set. The tip sits above the cursor: at y 500 with
      // a height of 20, its top is at 480.
      Move(cursor.x, cursor.y - (bounds.bottom - bounds.top));
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    }
    return;  // refreshed every second while the cursor stays
  }
  // Reached when the cursor has left, the text is empty or the control is gone. With current_hint
  // at 0, the same hint can be activated afresh.
  KillTimer(window, 1);
  Hide();
  current_hint = 0;
}

void TmyToolTip::ForgetControl(TmyControl* control) {
  for (uint32_t i = 0; i < hints.Count(); ++i) {
    TmyHintStruct* e = hints.At(int(i));
    // The scan goes on after a match, because a control may have been given several hints.
    if (e->control != control) continue;
    if (current_hint == int(i) + 1) {
      KillTimer(window, 1);
      Hide();
      current_hint = 0;
    }
    e->control = nullptr;  // numbers of other hints stay valid
  }
}

// ---- hover monitor -------------------------------------------------------------------

TmyHoveringMonitor::TmyHoveringMonitor()
    : TmyComponent("myHoverMonitor", 0, WS_EX_LEFT, 0, 0, 0, 0, nullptr) {
  RegisterType(this, 33, "HoverMonitor");
}

TmyHoveringMonitor::~TmyHoveringMonitor() {
  if (window) KillTimer(window, 1);
}

LRESULT TmyHoveringMonitor::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  // A tick that arrives too early leaves the timer running for the next one.
  if (message == WM_TIMER && wparam == 1 && candidate && GetTickCount() - start_tick > delay_ms) {
    // Cleared before the call, so the handler may start tracking again.
    TmyControl* c = candidate;
    candidate = nullptr;
    KillTimer(window, 1);
    POINT cursor;
    GetCursorPos(&cursor);
    // The hover counts only if the cursor is still over the control when the delay is over.
    if (cursor_inside(c, cursor, false)) c->OnHover();
  }
  return TmyComponent::WndProc(message, wparam, lparam);
}

// Ends tracking only if it concerns this control, so another control's countdown goes on.
void TmyHoveringMonitor::Forget(TmyControl* control) {
  if (candidate != control) return;
  if (window) KillTimer(window, 1);
  candidate = nullptr;
}

void StartHoverTracking(TmyControl* control) {
  if (!Application.hover_monitor) Application.hover_monitor = new TmyHoveringMonitor;
  TmyHoveringMonitor* m = Application.hover_monitor;
  // Repeated calls for the same control let its countdown run on; a different control starts a new
  // one.
  if (m->candidate == control) return;
  if (m->candidate) KillTimer(m->window, 1);
  m->candidate = control;
  m->start_tick = GetTickCount();
  m->SetTimer(1, m->delay_ms);
}
