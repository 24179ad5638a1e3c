// Pieces shared by the pop-ups that run their own message loop (drop-down lists and the
// volume slider): a window class of their own, and a loop that survives the pop-up being
// destroyed while it dispatches.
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
