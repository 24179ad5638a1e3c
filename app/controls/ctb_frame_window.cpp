/*
 * Runs windows and message boxes modally and keeps the activation on the innermost one. Begin
 * disables the thread's other windows and puts the owner on a shared stack; Finish undoes both.
 * While the stack holds an entry, a frame window that is activated without being on top posts
 * itself a message that raises the top window or its innermost enabled pop-up. Scopes must end in
 * the reverse order of their start, because Pop removes whatever is last.
 */
#include "controls/ctb_frame_window.h"

#include "services/translation.h"

namespace {
std::vector<HWND>& Stack() {
  static std::vector<HWND> stack;
  return stack;
}

struct PopupSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindEnabledPopup(HWND w, LPARAM context) {
  auto* s = reinterpret_cast<PopupSearch*>(context);
  if (w == s->owner || GetWindow(w, GW_OWNER) != s->owner) return TRUE;
  if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
  s->found = w;
  return FALSE;
}

// The enabled pop-up the window owns, else the window itself. Wine answers
// GW_ENABLEDPOPUP with null, so the thread's windows are searched in Z order then.
HWND EnabledPopup(HWND window) {
  if (HWND popup = GetWindow(window, GW_ENABLEDPOPUP)) return popup;
  PopupSearch s = {window, nullptr};
  EnumThreadWindows(GetWindowThreadProcessId(window, nullptr), FindEnabledPopup, LPARAM(&s));
  return s.found ? s.found : window;
}
}  // namespace

// ---- modal stack and scopes -----------------------------------------------------------

void ModalWindowStack::Push(HWND window) { Stack().push_back(window); }

void ModalWindowStack::Pop() {
  if (!Stack().empty()) Stack().pop_back();
}

HWND ModalWindowStack::Top() { return Stack().empty() ? nullptr : Stack().back(); }
size_t ModalWindowStack::Size() { return Stack().size(); }

BOOL CALLBACK CtbModalScope::DisableWindowProc(HWND window, LPARAM context) {
  auto* scope = reinterpret_cast<CtbModalScope*>(context);
  // A window that is disabled already is not recorded, so ending this scope cannot enable one that
  // an outer scope still holds disabled.
  if (!IsWindowEnabled(window) || window == scope->owner) return TRUE;
  scope->disabled.push_back(window);
  EnableWindow(window, FALSE);
  return TRUE;
}

CtbModalScope* CtbModalScope::Begin(HWND owner) {
  auto* scope = new CtbModalScope;
  scope->owner = owner;
  EnumThreadWindows(GetCurrentThreadId(), &CtbModalScope::DisableWindowProc, LPARAM(scope));
  ModalWindowStack::Push(owner);
  return scope;
}

void CtbModalScope::Finish(CtbModalScope* scope) {
  ModalWindowStack::Pop();
  for (HWND w : scope->disabled) EnableWindow(w, TRUE);
  delete scope;
}

void CtbModalScope::End(CtbModalScope* scope) {
  // Copied first, because Finish frees the scope.
  const HWND owner = scope->owner;
  Finish(scope);
  if (owner) {
    SetForegroundWindow(owner);
    SetActiveWindow(owner);
  }
}

// ---- frame windows --------------------------------------------------------------------

CtbFrameWindow::CtbFrameWindow(const char* window_name, DWORD style, DWORD ex_style, int x,
                               int y, int width, int height, HWND parent)
    : CtbComponent(window_name, style, ex_style, x, y, width, height, parent) {}

CtbFrameWindow::~CtbFrameWindow() = default;

LRESULT CtbFrameWindow::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgModalReactivate) {
    HWND target = reinterpret_cast<HWND>(lparam);
    SetForegroundWindow(target);
    SetActiveWindow(target);
  }
  // Copied because the base handler may run code that ends this object; nothing after it reads a
  // member.
  const HWND self = window;
  const LRESULT result = TmyComponent::WndProc(message, wparam, lparam);
  if (message == WM_ACTIVATE && (LOWORD(wparam) == WA_ACTIVE || LOWORD(wparam) == WA_CLICKACTIVE) &&
      ModalWindowStack::Size() != 0 && ModalWindowStack::Top() != self) {
    // The innermost enabled pop-up of the innermost modal window; the walk ends where
    // there is no further pop-up (the window itself or none).
    HWND target = ModalWindowStack::Top();
    // If modal window M owns dialog D and D owns box B, target goes from M to D to B. B has no
    // enabled pop-up, so EnabledPopup returns B itself and the loop stops.
    for (HWND next = target ? EnabledPopup(target) : nullptr; next && next != target;
         next = EnabledPopup(target))
      target = next;
    // Posted rather than done at once, because the activation is still in progress while
    // WM_ACTIVATE is handled.
    PostMessageA(self, kMsgModalReactivate, 0, LPARAM(target));
  }
  return result;
}

int CtbFrameWindow::ShowModal() {
  TmyControl* p = GetParent();
  const HWND parent_window = p ? p->Window() : nullptr;
  // One push for the episode: the scope pushes this window.
  CtbModalScope* scope = CtbModalScope::Begin(window);
  const int result = RunModal(parent_window);
  CtbModalScope::Finish(scope);
  // The parent can take the activation only now: Finish has enabled it again and taken this window
  // off the stack, so WndProc no longer sends the activation back here.
  if (parent_window) {
    SetForegroundWindow(parent_window);
    SetActiveWindow(parent_window);
  }
  return result;
}

void CtbFrameWindow::OnOK(TmyControl*) { EndModal(1); }

// ---- message boxes and system errors --------------------------------------------------

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  CtbModalScope* scope = CtbModalScope::Begin(owner);
  const int result = MessageBoxA(owner, text, caption, flags);
  CtbModalScope::End(scope);
  return result;
}

int ShowMessageBoxFor(TmyControl* control, const char* text, const char* caption, UINT flags) {
  HWND owner = nullptr;
  if (control) {
    for (TmyControl* c = control; c && !owner; c = c->GetParent()) owner = c->Window();
    // EnumThreadWindows lists no child windows, so DisableWindowProc would not recognise a child
    // as the owner and would disable the top-level window around it.
    if (owner) owner = GetAncestor(owner, GA_ROOT);
  }
  return ShowMessageBox(owner, text, caption, flags);
}

TmyString FormatSystemError(DWORD code, const char* text) {
  char* system_text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of a buffer it allocates in system_text,
  // hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0x400, reinterpret_cast<char*>(&system_text), 0, nullptr);
  TmyString result;
  if (n && system_text) {
    TmyString described(system_text);
    // System messages usually end with a line break, which would leave an empty line above the
    // error code.
    described.Trim();
    result.Format("%s\n%s\n%s (0x%08X)", text ? text : "", described.c_str(),
                  TranslatedText(1160, "Error code:"), unsigned(code));
    LocalFree(system_text);
  } else {
    result = TmyString(text ? text : "");
    result.Trim();
  }
  return result;
}
