// The program body until the application shell replaces it: the main window on its own.
#include <windows.h>

#include "src/myApplication.h"
#include "src/myComponents.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  auto* main_window = new TmyComponent("Corvalen Halvex", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, -1,
                                       -1, 800, 600, nullptr);
  Application.main_component = main_window;
  RunMessageLoop();
  return 0;
}
