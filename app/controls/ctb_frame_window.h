// Top-level windows of the application and their modal runs. A stack of the windows that
// own a modal loop or a system dialog makes sure that activating any other window of the
// application brings the innermost modal window (or its enabled pop-up) back to the front.
// Message boxes go through the same stack. UI thread only.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_component.h"
#include "src/myApplication.h"
#include "src/myString.h"

// Posted to a frame window to raise the window in lParam.
inline constexpr UINT kMsgModalReactivate = 0x9A0A;

// The windows that own a modal loop or a system dialog, innermost last.
class ModalWindowStack {
 public:
  static void Push(HWND window);
  static void Pop();
  // Null when empty.
  static HWND Top();
  static size_t Size();
};

// One modal episode: the windows of the thread it disabled and the owner that stays
// enabled and is activated again at the end.
class CtbModalScope {
 public:
  // Disables the thread's other enabled windows and pushes the owner (null too).
  static CtbModalScope* Begin(HWND owner);
  // Pops, enables the disabled windows again in order, activates the owner, frees the scope.
  static void End(CtbModalScope* scope);
  static BOOL CALLBACK DisableWindowProc(HWND window, LPARAM scope);

  // Pops and enables again without activating anything; frees the scope.
  static void Finish(CtbModalScope* scope);

  std::vector<HWND> disabled;
  HWND owner = nullptr;
  // The episode's loop (the system's dialog or box, or ours) is a nested loop of the thread.
  TmyNestedLoop loop;
};

class CtbFrameWindow : public CtbComponent {
 public:
  CtbFrameWindow(const char* window_name, DWORD style, DWORD ex_style, int x, int y, int width,
                 int height, HWND parent);
  ~CtbFrameWindow() override;

  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Runs the window modally over every other window of the thread and returns the result
  // given to EndModal (1 OK, 2 cancel; -1 when the window was closed).
  int ShowModal();
  // Button handler of simple frame windows: ends the modal loop with 1.
  void OnOK(TmyControl* sender);
};

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT flags);
// The root window of the control's window is the owner; none for a null control.
int ShowMessageBoxFor(TmyControl* control, const char* text, const char* caption, UINT flags);

// "text\nsystem text\nError code: (0x%08X)" for a code the system knows, else the text.
TmyString FormatSystemError(DWORD code, const char* text);
