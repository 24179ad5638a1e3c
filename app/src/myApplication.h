// The framework's process-wide state: one application object built during static
// initialisation (after the "ComponentInvalidate" lock and TraceClock) and destroyed during
// static teardown. It reads the trace switches, creates the type registry, opens the trace
// log, reserves the thunk space, registers the window class and creates the profiler.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "myList.h"
#include "myObject.h"
#include "myString.h"

class TmyComponent;
class TmyFile;
class TmyHoveringMonitor;
class TmyProfiler;
class TmyToolTip;

inline constexpr uint32_t kThunkSlotCount = 5041;

class TmyApplication : public TmyObject {
 public:
  TmyApplication();
  ~TmyApplication() override;
  TmyApplication(const TmyApplication&) = delete;
  TmyApplication& operator=(const TmyApplication&) = delete;

  TmyProfiler* profiler = nullptr;
  TmyHoveringMonitor* hover_monitor = nullptr;
  TmyFile* log_file = nullptr;
  ATOM window_class = 0;
  uint8_t* thunk_space = nullptr;
  TmySet thunk_slots;
  uint32_t highest_thunk = 0;
  // The window whose closing ends the program; set by the program before its loop runs.
  TmyComponent* main_component = nullptr;
  HINSTANCE module = nullptr;
  TmyToolTip* tool_tip = nullptr;
  // Set once the program is to end, until no nested loop is left: a nested loop that took
  // the WM_QUIT posts it again as it ends, so the loop outside ends as well.
  bool quit_requested = false;
  int quit_code = 0;
  // Menus, dialogs and message boxes the UI thread runs inside its loop, and the windows
  // of those that have one of ours (a close to such a window ends its loop).
  int nested_loops = 0;
  // Those of them held by a TmyNestedLoop (all but the menu bar's, which is counted from
  // its messages): a caller below holds their windows, so nothing may destroy them first.
  int nested_runs = 0;
  std::vector<HWND> nested_windows;

 private:
  void ReadSwitches();
  void OpenLog();
  void WriteMemoryMap();
};

extern TmyApplication Application;

// Shared by the message loop and the modal loops.
extern MSG SharedMessage;

// Written by the TmyComponent constructor just before CreateWindowExA, consumed by the
// class's window procedure on the window's first message.
extern thread_local TmyComponent* ComponentUnderConstruction;

int GetArgumentCount();
TmyString GetArgument(int index);
// Stores the next token of text in out and returns the rest of the text.
const char* NextArgument(const char* text, TmyString* out);
inline constexpr uint32_t kMaxArgumentLength = 4095;
TmyString GetDocumentsFolder();
// GetMessageA's last result: 0 after WM_QUIT, -1 after a failure.
int RunMessageLoop();
// Posts WM_QUIT and remembers it for the nested loops that may take it.
void RequestQuit(int code);

// Held for the length of a nested loop (a menu, a dialog, a message box) on the UI thread.
class TmyNestedLoop {
 public:
  explicit TmyNestedLoop(HWND loop_window = nullptr);
  ~TmyNestedLoop();
  TmyNestedLoop(const TmyNestedLoop&) = delete;
  TmyNestedLoop& operator=(const TmyNestedLoop&) = delete;

 private:
  HWND window_;
};

// DebugPrint's way into the log file, when the application holds one.
void WriteTraceLog(const char* line, uint32_t length);
