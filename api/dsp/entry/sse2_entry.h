// The 32-bit build runs SSE2 code everywhere (-msse2 -mfpmath=sse), so on a processor
// without SSE2 it would fault at its first floating-point operation. Each 32-bit DLL of the
// project starts at halvex_sse2_entry instead of the runtime's entry: it runs before the
// runtime's start-up and the library's constructors (which may already use SSE2) and
// refuses the load on such a processor with a message, then hands over to the runtime.
#pragma once
#include <windows.h>
#include <stdint.h>

// EDX of CPUID leaf 1 (0 without CPUID or the leaf): the processor's own by default;
// tests put their own reading in.
using leaf1_edx_fn = uint32_t (*)();
extern leaf1_edx_fn read_leaf1_edx;

// What a refused load reports, on the debugger output and on standard error.
extern const char sse2_required_message[];

extern "C" BOOL WINAPI halvex_sse2_entry(HINSTANCE module, DWORD reason, LPVOID reserved);
