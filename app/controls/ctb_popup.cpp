#include "controls/ctb_popup.h"

void RebindToClass(TmyComponent* component, const char* class_name, UINT class_style,
                   DWORD ex_style, DWORD style) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA existing = {};
  const bool registered = GetClassInfoA(module, class_name, &existing) != FALSE;
  if (registered && existing.lpfnWndProc != DefWindowProcA) UnregisterClassA(class_name, module);
  if (!registered || existing.lpfnWndProc != DefWindowProcA) {
    WNDCLASSA wc = {};
    wc.style = class_style;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = class_name;
    RegisterClassA(&wc);
  }
  // The first window gets its own procedure back, so its destruction reaches no object.
  if (HWND first = component->window) {
    SetWindowLongA(first, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(component->previous_proc)));
    component->window = nullptr;
    DestroyWindow(first);
  }
  HWND w = CreateWindowExA(ex_style, class_name, "", style, 0, 0, 100, 100, nullptr, nullptr,
                           module, nullptr);
  if (!w) return;
  component->previous_proc =
      reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(GetWindowLongA(w, GWL_WNDPROC)));
  component->window = w;
  if (component->thunk)
    SetWindowLongA(w, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(component->thunk)));
  component->UpdateBoundsFromWindow();
}

RECT ScreenRectOf(TmyControl* control) {
  POINT corner = {0, 0};
  control->ClientToScreen(&corner, true);
  return {corner.x, corner.y, corner.x + control->GetWidth(), corner.y + control->GetHeight()};
}
