/*
 * Finds which instruction extensions the processor can execute and passes the flags to the
 * selectors of the kernel tables. CPUID bits become candidate flags, and the candidates in bits 0
 * to 4 are then confirmed by running one instruction each under a guard. The guard works through
 * one shared state: the caller installs and arms a vectored handler, the assembly stub stores its
 * stack pointer, and the handler sends a faulting thread to the stub's exit. CPUID itself is
 * probed first, because the later reads execute it unguarded.
 */
#include "dsp/dsp_cpu.h"

#include <windows.h>
#include <cpuid.h>

#include <cstring>

#include "dsp/convert_kernels.h"
#include "dsp/fft_kernels.h"
#include "dsp/fft_tables.h"
#include "dsp/fir_f32.h"

#if !defined(__i386__)
#error "The signal analysis library belongs to the 32-bit application"
#endif

uint32_t DspCpuFeatures = 0;

// The guarded call saves the callee-saved registers and its stack pointer, then calls the
// probe. When the probe faults, the vectored handler resumes the thread at the landing with
// that stack pointer, which restores the registers and returns 0. mingw's g++ has no __try,
// and jumping out of a handler with longjmp would leave the dispatcher's frames behind.
extern "C" int halvex_guarded_call(void (*probe)(), uint32_t* savedEsp);
// Not a function to call: only its address is used, as the EIP the handler sets.
extern "C" void halvex_guarded_landing();
extern "C" void halvex_probe_cpuid();
extern "C" void halvex_probe_mmx();
extern "C" void halvex_probe_sse();
extern "C" void halvex_probe_sse2();
extern "C" void halvex_probe_sse3();
extern "C" void halvex_probe_ssse3();

// Four pushes and the return address put the arguments 20 and 24 bytes above ESP. ESP is stored
// after the pushes and before the call, so at the landing the four pops match again and anything
// the probe pushed, such as EBX around CPUID, is dropped. EMMS leaves the x87 registers usable
// after the MMX probe.
asm(R"(
    .text
    .globl _halvex_guarded_call
    .globl _halvex_guarded_landing
_halvex_guarded_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl %esp, (%ecx)
    call *%eax
    movl $1, %eax
    jmp 1f
_halvex_guarded_landing:
    xorl %eax, %eax
1:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _halvex_probe_cpuid
_halvex_probe_cpuid:
    pushl %ebx
    xorl %eax, %eax
    cpuid
    popl %ebx
    ret
    .globl _halvex_probe_mmx
_halvex_probe_mmx:
    pxor %mm0, %mm0
    emms
    ret
    .globl _halvex_probe_sse
_halvex_probe_sse:
    xorps %xmm0, %xmm0
    ret
    .globl _halvex_probe_sse2
_halvex_probe_sse2:
    xorpd %xmm0, %xmm0
    ret
    .globl _halvex_probe_sse3
_halvex_probe_sse3:
    haddpd %xmm0, %xmm0
    ret
    .globl _halvex_probe_ssse3
_halvex_probe_ssse3:
    phaddsw %xmm0, %xmm0
    ret
)");

namespace {

// One guarded call at a time in the process; the handler acts only for the thread that
// made it and passes every other exception on.
struct GuardState {
  CRITICAL_SECTION lock;
  volatile DWORD thread = 0;
  uint32_t savedEsp = 0;
  volatile LONG active = 0;
  GuardState() { InitializeCriticalSection(&lock); }
};

GuardState& Guard() {
  // Never destroyed: a probe may run from a static destructor of another module.
  static GuardState* state = new GuardState;
  return *state;
}

// Accepts any exception code on the guarded thread. Clearing active before resuming lets a second
// fault, after the landing, pass on to the other handlers.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  GuardState& g = Guard();
  if (!g.active || g.thread != GetCurrentThreadId()) return EXCEPTION_CONTINUE_SEARCH;
  g.active = 0;
  info->ContextRecord->Esp = g.savedEsp;
  info->ContextRecord->Eip = reinterpret_cast<DWORD>(&halvex_guarded_landing);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// A probe must not call RunGuarded itself: the critical section admits its own thread again, and
// the inner call would overwrite savedEsp and disarm the outer one. The frames of a faulting probe
// are dropped without unwinding, so its destructors do not run.
bool RunGuarded(void (*probe)()) {
  GuardState& g = Guard();
  EnterCriticalSection(&g.lock);
  void* handler = AddVectoredExceptionHandler(1, GuardHandler);
  bool ok = false;
  // Without a handler the probe is not run at all, and the result stays false.
  if (handler) {
    g.thread = GetCurrentThreadId();
    g.active = 1;
    ok = halvex_guarded_call(probe, &g.savedEsp) != 0;
    g.active = 0;
    g.thread = 0;
    RemoveVectoredExceptionHandler(handler);
  }
  LeaveCriticalSection(&g.lock);
  return ok;
}

bool IsCpuidSupported() { return RunGuarded(&halvex_probe_cpuid); }

// Takes a single bit: a combination such as kCpuMMX | kCpuSSE = 3 matches no case and returns true
// untested.
bool TestCpuFeature(uint32_t flag) {
  switch (flag) {
    case kCpuMMX: return RunGuarded(&halvex_probe_mmx);
    case kCpuSSE: return RunGuarded(&halvex_probe_sse);
    case kCpuSSE2: return RunGuarded(&halvex_probe_sse2);
    case kCpuSSE3: return RunGuarded(&halvex_probe_sse3);
    case kCpuSSSE3: return RunGuarded(&halvex_probe_ssse3);
    default: return true;
  }
}

uint32_t CpuFeaturesFromCpuid(const CpuidValues& v) {
  // Function 1 was not read in this case, so there are no feature bits to judge.
  if (v.maxStandard == 0) return 0;
  uint32_t f = 0;
  const uint32_t edx = v.leaf1Edx, ecx = v.leaf1Ecx;
  if (edx & (1u << 23)) f |= kCpuMMX;
  if (edx & (1u << 25)) f |= kCpuSSE;
  if (edx & (1u << 26)) f |= kCpuSSE2;
  if (ecx & (1u << 0)) f |= kCpuSSE3;
  if (ecx & (1u << 9)) f |= kCpuSSSE3;
  if (ecx & (1u << 19)) f |= kCpuSSE41;
  if (v.extEdx & (1u << 31)) f |= kCpu3DNow;
  if (v.extEdx & (1u << 30)) f |= kCpu3DNowExt;
  // The vendor field has no terminating zero, hence the comparison of exactly 12 bytes.
  if (std::memcmp(v.vendor, "AuthenticAMD", 12) == 0) {
    if (v.extEdx & (1u << 22)) f |= kCpuMMXExt;
    if (v.extEcx & (1u << 6)) f |= kCpuSSE4A;
    if (v.extEcx & (1u << 11)) f |= kCpuXOP;
  } else if (std::memcmp(v.vendor, "GenuineIntel", 12) == 0) {
    if (ecx & (1u << 20)) f |= kCpuSSE42;
    if (ecx & (1u << 28)) f |= kCpuAVX;
  } else if (std::memcmp(v.vendor, "CyrixInstead", 12) == 0) {
    if (v.extEdx & (1u << 24)) f |= kCpuMMXExt;
  }
  return f;
}

// Each bit is judged alone: 0x27 with a failing SSE2 test becomes 0x23. A higher extension can
// therefore stay set when a lower one is cleared, and a selector has to check both.
uint32_t ConfirmCpuFeatures(uint32_t flags, bool (*test)(uint32_t flag)) {
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t flag = 1u << bit;
    if ((flags & flag) && !test(flag)) flags &= ~flag;
  }
  return flags;
}

CpuidValues ReadCpuid() {
  CpuidValues v{};
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  v.maxStandard = a;
  // The vendor text comes in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
  std::memcpy(v.vendor + 0, &b, 4);
  std::memcpy(v.vendor + 4, &d, 4);
  std::memcpy(v.vendor + 8, &c, 4);
  if (v.maxStandard == 0) return v;
  __cpuid(1, a, b, c, d);
  v.leaf1Ecx = c;
  v.leaf1Edx = d;
  __cpuid(0x80000000u, a, b, c, d);
  // EAX holds the highest extended function; below 0x80000001 the extended fields keep the zeros
  // from the initialisation.
  if (a >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    v.extEcx = c;
    v.extEdx = d;
  }
  return v;
}

uint32_t GetCpuFeatures() {
  if (!IsCpuidSupported()) return 0;
  return ConfirmCpuFeatures(CpuFeaturesFromCpuid(ReadCpuid()), &TestCpuFeature);
}

void InitDsp() {
  const uint32_t flags = GetCpuFeatures();
  DspCpuFeatures = flags;
  InitDspTables();
  InitConvertKernels(flags);
  InitFIRKernels(flags);
  InitFIR2CHKernels(flags);
  InitFFTKernels(flags);
}
