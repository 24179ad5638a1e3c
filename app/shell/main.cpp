// Halvex.exe: the windowed program. The framework reads the command line itself; the body
// ends with 0 in every case.
#include <windows.h>

#include "shell/app_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return AppMain(); }
