#include <windows.h>

#include "mlvwave.h"

namespace mlv {
extern HINSTANCE g_module;
}

// Keeps the export's definition in the link: it lives in the core library.
__attribute__((used)) static MlvWaveCreateInstanceFn const g_export = &CreateInstance;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) mlv::g_module = module;
  return TRUE;
}
