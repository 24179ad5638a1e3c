// The kernel the driver is built against: the mingw-w64 DDK for Dravikx64.sys, or the
// project's simulated kernel when the same sources are compiled into the driver tests.
// Nothing else in the driver knows which one it has.
#pragma once

#ifdef DRAVIK_SIMULATED_KERNEL
#include "sim_wdm.h"
#else
// The DDK's inline bit-test helpers clash with those of <intrin.h> in C++: include that
// first and park the DDK's under other names.
#include <intrin.h>
#define InterlockedBitTestAndSet dravik_ddk_InterlockedBitTestAndSet
#define InterlockedBitTestAndReset dravik_ddk_InterlockedBitTestAndReset
#include <ntddk.h>
#undef InterlockedBitTestAndSet
#undef InterlockedBitTestAndReset
#ifndef MdlMappingNoExecute
#define MdlMappingNoExecute 0x40000000
#endif
#endif

// The I/O manager sets an IRP's cancel flag on another processor while the driver looks at
// it: it is read as the atomic it is.
inline bool IrpCancelled(PIRP irp) { return __atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) != FALSE; }
