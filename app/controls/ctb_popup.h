// Pieces shared by the pop-ups that run their own message loop (drop-down lists and the
// volume slider): a window class of their own, a loop that survives the pop-up being
// destroyed while it dispatches, the capture it holds, and its fading.
#pragma once
#include <windows.h>

#include "src/myComponents.h"

// Gives the component a window of the named class (registered with DefWindowProcA as its
// procedure, replacing a class of that name with another procedure) and destroys the
// window it was built with. The component's thunk becomes the new window's procedure.
void RebindToClass(TmyComponent* component, const char* class_name, UINT class_style,
                   DWORD ex_style, DWORD style);

// Raised by a pop-up's destructor, so the loop that runs inside it knows it is gone.
struct PopupLife {
  bool alive = true;
};

// The screen rectangle of a windowless or windowed control.
RECT ScreenRectOf(TmyControl* control);

class CtbPopupWindow : public TmyComponent {
 public:
  CtbPopupWindow();
  ~CtbPopupWindow() override;

  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Closing from outside: the loop ends at its next message.
  void Close();

  int capture_counter = 0;
  uint8_t inside = 0, closing = 0;
  int alpha = 255, fade_step = 0;
  int minimum_alpha = 255;

 protected:
  static constexpr UINT kFadeTimer = 1;
  // Runs the pop-up's own message loop: key-downs and the wheel go to the pop-up, key-ups
  // are swallowed, everything else is dispatched. Ends on WM_QUIT (posted again for the
  // loop outside), a failed GetMessageA, a handled WM_CLOSE or the closing flag. False when
  // the pop-up was destroyed meanwhile (touch nothing of it then); true when it is still
  // there, and Finish ends it.
  bool RunLoop();
  void Finish();
  virtual void OnLoopKey(WPARAM key) = 0;
  virtual void OnLoopWheel(int notches) = 0;
  virtual bool KeepRunning() { return true; }
  virtual void Paint(HDC dc) = 0;
  // The capture went for good (the pop-up closes).
  virtual void OnCaptureLost() {}
  // Towards 255 when the pointer came in, towards the minimum when it left; 20 ms steps.
  void StartFade(bool in);
  // The fade timer's step; true when it stopped at a bound.
  bool FadeStep();

 private:
  PopupLife* life_ = nullptr;
};
