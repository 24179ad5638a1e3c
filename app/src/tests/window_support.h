// Real windows and real input for framework tests: SendInput for the mouse and keyboard,
// a message pump, and controls that record what reaches them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "src/myComponents.h"

namespace ui {

inline void Pump(int ms, HACCEL accelerators = nullptr, HWND accelerator_window = nullptr) {
  const DWORD until = GetTickCount() + DWORD(ms);
  MSG m;
  do {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(int(m.wParam));  // left for the test to find
        return;
      }
      if (accelerators && TranslateAcceleratorA(accelerator_window, accelerators, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    Sleep(2);
  } while (GetTickCount() < until);
}

// Dispatches one waiting message; false when none waits (or a quit was found and put back).
inline bool PumpOne() {
  MSG m;
  if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) return false;
  if (m.message == WM_QUIT) {
    PostQuitMessage(int(m.wParam));  // left for the test to find
    return false;
  }
  TranslateMessage(&m);
  DispatchMessageA(&m);
  return true;
}

// Pumps until done() holds, asking after every message, so a watcher sees each state the
// program passes through even when the machine hands out time in large slices.
// The deadline is generous: it only bounds a fault, and a loaded machine is slow.
template <class Done>
bool PumpUntil(Done done, int timeout_ms = 20000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > DWORD(timeout_ms)) return false;
    if (!PumpOne()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
  return true;
}

// Pumps until no input waits for this thread any more (under load the display hands input
// over late), at most for the given time.
inline void Settle(int max_ms = 600) {
  const DWORD until = GetTickCount() + DWORD(max_ms);
  int quiet = 0;
  while (quiet < 3 && GetTickCount() < until) {
    Pump(10);
    quiet = HIWORD(GetQueueStatus(QS_INPUT | QS_POSTMESSAGE)) ? 0 : quiet + 1;
  }
}

// Pumps until nothing waits for this thread, paints included, at three looks in a row (at
// most for the given time): the windows show what they painted, since Wine puts painted
// windows on the display when the thread goes idle. For a picture of the screen.
inline void Painted(int max_ms = 10000) {
  const DWORD start = GetTickCount();
  int quiet = 0;
  while (quiet < 3 && GetTickCount() - start < DWORD(max_ms)) {
    Pump(10);
    quiet = HIWORD(GetQueueStatus(QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_PAINT)) ? 0 : quiet + 1;
  }
}

// Waits until the display has handed this thread every event it made so far, and the thread
// has handled them. The display sends its own view of the keyboard (no key held) with the
// pointer entering a window and with the focus; arriving late, it would let go of a
// modifier key the test holds. Asking Wine for the pointer makes it ask the display, whose
// answer comes after every event made before; Wine asks only when the pointer has not
// moved for 100 ms, hence the wait without pumping.
inline void SyncDisplay() {
  Settle();
  Sleep(150);
  POINT p;
  GetCursorPos(&p);
  Settle();
}

inline void Send(INPUT in) { SendInput(1, &in, sizeof in); }

// Mouse input at a point of the screen, in the absolute units SendInput takes.
inline void MouseAt(int x, int y, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = LONG((int64_t(x) * 65536 + w - 1) / w);
  in.mi.dy = LONG((int64_t(y) * 65536 + h - 1) / h);
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  Send(in);
}

inline void MouseTo(int x, int y) { MouseAt(x, y, 0); }

inline DWORD ButtonFlag(bool left, bool down) {
  return left ? (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP) : (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
}

// Moves the pointer and waits until the system has it there and the thread's input queue is
// empty, so a loaded machine does not hand the next press to an earlier position.
inline void PointerTo(POINT p) {
  POINT now;
  GetCursorPos(&now);
  if (now.x == p.x && now.y == p.y) {
    // A pointer that does not move tells a new window nothing: it moves off and back.
    MouseTo(p.x + 3, p.y + 3);
    Pump(20);
  }
  MouseTo(p.x, p.y);
  PumpUntil(
      [&] {
        POINT c;
        GetCursorPos(&c);
        return c.x == p.x && c.y == p.y && GetQueueStatus(QS_INPUT) == 0;
      },
      1000);
}

inline void Button(bool left, bool down) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = ButtonFlag(left, down);
  Send(in);
}

// A press or release that carries its place, as the display's own button events do. One
// without it lands where the system last had the pointer, and a window's thread that handles
// the display's entering event late puts the pointer back to where it entered: a click given
// at once after a move, as on a window just shown, then lands at the earlier place.
inline void ButtonAt(POINT p, bool left, bool down) { MouseAt(p.x, p.y, ButtonFlag(left, down)); }

inline void Click(int x, int y) {
  MouseTo(x, y);
  Pump(20);
  Button(true, true);
  Pump(20);
  Button(true, false);
  Settle();
}

inline void Key(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  Send(in);
}

// A character by itself, as a keyboard of any layout would type it.
inline void TypeChar(wchar_t c) {
  INPUT in[2] = {};
  for (int i = 0; i < 2; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wScan = c;
    in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
  }
  SendInput(2, in, sizeof(INPUT));
  Settle();
}

inline void TypeText(const wchar_t* text) {
  for (; *text; ++text) TypeChar(*text);
}

// Holds the given modifier keys around one key press, letting them go only once the key
// has been handled (HeldAround sends them all at once); no event of the display may come
// between.
inline void Chord(const std::vector<WORD>& modifiers, WORD vk) {
  if (!modifiers.empty()) SyncDisplay();
  for (WORD m : modifiers) Key(m, true);
  Key(vk, true);
  Key(vk, false);
  Settle();
  for (WORD m : modifiers) Key(m, false);
  Settle();
}

inline void Tap(WORD vk) { Chord({}, vk); }

inline INPUT KeyInput(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return in;
}

inline INPUT MoveInput(int x, int y) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = LONG((int64_t(x) * 65536 + w - 1) / w);
  in.mi.dy = LONG((int64_t(y) * 65536 + h - 1) / h);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return in;
}

inline INPUT ButtonInput(bool left, bool down) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = left ? (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP)
                       : (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
  return in;
}

// The modifiers held around the given events, all in one input stream and all handed over
// before the thread looks at any: as quick hands type while the program is busy, so by the
// time the key is handled every modifier is up again.
inline void HeldAround(const std::vector<WORD>& modifiers, const std::vector<INPUT>& events) {
  std::vector<INPUT> all;
  for (WORD m : modifiers) all.push_back(KeyInput(m, true));
  all.insert(all.end(), events.begin(), events.end());
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) all.push_back(KeyInput(*m, false));
  SendInput(UINT(all.size()), all.data(), sizeof(INPUT));
  Sleep(200);  // busy: nothing is handled until every event has come
  Settle();
}

// Foreground with the keyboard focus, and staying so: the display hands focus events of
// windows closed just before over late, so the window counts as foreground only when it
// still is after every such event has been handled.
inline void Foreground(HWND window) {
  for (int i = 0; i < 20; ++i) {
    if (GetForegroundWindow() != window || ::GetFocus() != window) {
      SetForegroundWindow(window);
      SetActiveWindow(window);
      ::SetFocus(window);
    }
    SyncDisplay();
    if (GetForegroundWindow() == window && ::GetFocus() == window) return;
  }
}

// A top-level host without a frame, so its client area starts at its corner.
class Host : public TmyComponent {
 public:
  Host(int x, int y, int w, int h, const char* title = "host")
      : TmyComponent(title, WS_POPUP | WS_VISIBLE, 0, x, y, w, h, nullptr) {
    SetBackColor(RGB(20, 20, 60));
  }
  void Front() { Foreground(window); }
};

// Events of a control as text: "name down", "name up", "name dbl", "name focus+".
class Probe : public TmyControl {
 public:
  Probe(TmyControl* parent, const char* name, int x, int y, int w, int h, std::vector<std::string>* log,
        COLORREF colour = RGB(120, 120, 120))
      : TmyControl(parent, x, y, w, h), name_(name), log_(log) {
    SetBackColor(colour);
  }
  void OnPaint(HDC dc) override {
    RECT r = {0, 0, GetWidth(), GetHeight()};
    HBRUSH b = CreateSolidBrush(GetBackColor());
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  void OnLButtonDown(uint32_t, int, int) override { Add("down"); }
  void OnLButtonUp(uint32_t, int, int) override { Add("up"); }
  void OnDoubleClick(int, int) override { Add("dbl"); }
  void OnFocus(bool gained) override { Add(gained ? "focus+" : "focus-"); }
  void OnHover() override { Add("hover"); }
  void Add(const char* what) { log_->push_back(name_ + " " + what); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

inline POINT ScreenCentre(TmyControl* c) {
  POINT p = {c->GetWidth() / 2, c->GetHeight() / 2};
  c->ClientToScreen(&p, true);
  return p;
}

}  // namespace ui
