/*
 * Runs the library's attach and detach as the process loads and unloads it; a failed attach fails
 * the load.
 */
#include <windows.h>

#include "device/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return halvex_library_attach(module) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      halvex_library_detach();
      return TRUE;
    default:
      return TRUE;
  }
}
