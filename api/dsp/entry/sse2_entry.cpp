// Compiled without SSE: this unit runs before anything may rely on it.
#include "dsp/entry/sse2_entry.h"

#include <cpuid.h>

// The runtime's own DLL entry, which runs the constructors and then DllMain.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved);

const char sse2_required_message[] =
    "This 32-bit build needs a processor with SSE2; the library is not loaded.\r\n";

namespace {

uint32_t processor_leaf1_edx() {
  unsigned a, b, c, d;
  // A processor without CPUID or without leaf 1 has no SSE2 either.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return d;
}

constexpr uint32_t edx_sse2 = 1u << 26;

void report_refusal(HINSTANCE module) {
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written;
  if (length && length < MAX_PATH) {
    OutputDebugStringA(name);
    OutputDebugStringA(": ");
    if (err && err != INVALID_HANDLE_VALUE) {
      WriteFile(err, name, length, &written, nullptr);
      WriteFile(err, ": ", 2, &written, nullptr);
    }
  }
  OutputDebugStringA(sse2_required_message);
  if (err && err != INVALID_HANDLE_VALUE)
    WriteFile(err, sse2_required_message, DWORD(sizeof(sse2_required_message) - 1), &written, nullptr);
}

}  // namespace

leaf1_edx_fn read_leaf1_edx = processor_leaf1_edx;

extern "C" BOOL WINAPI halvex_sse2_entry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH && !(read_leaf1_edx() & edx_sse2)) {
    report_refusal(module);
    return FALSE;
  }
  return DllMainCRTStartup(module, reason, reserved);
}
