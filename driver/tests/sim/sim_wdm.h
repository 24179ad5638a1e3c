// The simulated kernel as the driver's sources see it: the WDM types, constants and
// routines the driver uses, with the names and meanings the driver relies on, laid out and
// implemented by this project (sim_kernel.cpp, sim_io.cpp, sim_dma.cpp). The driver tests
// compile the driver's own sources against it. The user-mode basics (integer types, GUID,
// LIST_ENTRY, LARGE_INTEGER) come from <windows.h>, or on a POSIX host from our own
// host_win32.h; everything of the kernel is here.
#pragma once
#ifdef _WIN32
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#else
#include "host_win32.h"
#endif
#include <stddef.h>
#include <stdint.h>

// ---- status values ---------------------------------------------------------------------

// The few user-mode macros of <windows.h> that are spelled with status names
// (WAIT_OBJECT_0, EXCEPTION_ACCESS_VIOLATION, ...).
#ifndef STATUS_WAIT_0
#define STATUS_WAIT_0 ((DWORD)0x00000000L)
#define STATUS_ABANDONED_WAIT_0 ((DWORD)0x00000080L)
#define STATUS_USER_APC ((DWORD)0x000000C0L)
#define STATUS_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define STATUS_STACK_OVERFLOW ((DWORD)0xC00000FDL)
#endif

typedef LONG NTSTATUS;
// The test is on the sign bit, so 0xC000000D and the warning 0x80000011 count as failures while
// STATUS_PENDING (0x103) and STATUS_TIMEOUT (0x102) pass. Code that must tell a finished request
// or a satisfied wait from these two has to compare the value itself.
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// Typed constants replace macros so that comparisons with an NTSTATUS stay signed on both sides. A
// name that is still a macro would be expanded inside the declaration and break it, hence the
// #undef lines before the first use; a new status that <windows.h> also defines needs one too.
#define SIM_STATUS(name, value) \
  inline constexpr NTSTATUS name = NTSTATUS(value)
// <windows.h> may have come first and defined some of these as DWORD macros.
#undef STATUS_SUCCESS
#undef STATUS_TIMEOUT
#undef STATUS_PENDING
#undef STATUS_DEVICE_BUSY
#undef STATUS_UNSUCCESSFUL
#undef STATUS_INVALID_PARAMETER
#undef STATUS_INVALID_DEVICE_REQUEST
#undef STATUS_DELETE_PENDING
#undef STATUS_INSUFFICIENT_RESOURCES
#undef STATUS_DEVICE_NOT_READY
#undef STATUS_IO_TIMEOUT
#undef STATUS_NOT_SUPPORTED
#undef STATUS_UNEXPECTED_IO_ERROR
#undef STATUS_CANCELLED
#undef STATUS_DEVICE_REMOVED
#undef STATUS_POWER_STATE_INVALID
#undef STATUS_MORE_PROCESSING_REQUIRED
#undef STATUS_CONTINUE_COMPLETION
SIM_STATUS(STATUS_SUCCESS, 0x00000000);
SIM_STATUS(STATUS_TIMEOUT, 0x00000102);
SIM_STATUS(STATUS_PENDING, 0x00000103);
SIM_STATUS(STATUS_DEVICE_BUSY, 0x80000011);
SIM_STATUS(STATUS_UNSUCCESSFUL, 0xC0000001);
SIM_STATUS(STATUS_INVALID_PARAMETER, 0xC000000D);
SIM_STATUS(STATUS_INVALID_DEVICE_REQUEST, 0xC0000010);
SIM_STATUS(STATUS_DELETE_PENDING, 0xC0000056);
SIM_STATUS(STATUS_INSUFFICIENT_RESOURCES, 0xC000009A);
SIM_STATUS(STATUS_DEVICE_NOT_READY, 0xC00000A3);
SIM_STATUS(STATUS_IO_TIMEOUT, 0xC00000B5);
SIM_STATUS(STATUS_NOT_SUPPORTED, 0xC00000BB);
SIM_STATUS(STATUS_UNEXPECTED_IO_ERROR, 0xC00000E9);
SIM_STATUS(STATUS_CANCELLED, 0xC0000120);
SIM_STATUS(STATUS_DEVICE_REMOVED, 0xC00002B6);
SIM_STATUS(STATUS_POWER_STATE_INVALID, 0xC00002D3);
SIM_STATUS(STATUS_MORE_PROCESSING_REQUIRED, 0xC0000016);
// Same value as STATUS_SUCCESS, so a completion routine may return either to let completion go on
// to the next driver up. STATUS_MORE_PROCESSING_REQUIRED is the value that stops it.
SIM_STATUS(STATUS_CONTINUE_COMPLETION, 0x00000000);
#undef SIM_STATUS

// ---- basic kernel types ----------------------------------------------------------------

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef LONG KPRIORITY;
typedef ULONG_PTR KAFFINITY;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef PHYSICAL_ADDRESS* PPHYSICAL_ADDRESS;
typedef CCHAR KPROCESSOR_MODE;
typedef short CSHORT;
typedef ULONG DEVICE_TYPE;

// Levels are ordered numbers, so code may compare them: a routine that may block or touch paged
// memory needs a level below DISPATCH_LEVEL.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

// Both lengths count bytes, not characters, and Length leaves out any terminator. L"abc" has
// Length 6 and, with room for its terminator, MaximumLength 8. Buffer need not end in a null.
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

inline constexpr ULONG PAGE_SIZE = 0x1000;
// Must stay the base-two logarithm of PAGE_SIZE: 1 << 12 is 0x1000. Address 0x12345 then lies in
// page 0x12 at offset 0x345.
inline constexpr ULONG PAGE_SHIFT = 12;

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
enum KWAIT_REASON { Executive = 0 };
// A notification event stays signaled until it is cleared and releases all its waiters; a
// synchronization event releases one waiter and resets itself. The values match the first two
// codes of DISPATCHER_HEADER::Type.
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
#ifndef MdlMappingNoExecute
// A flag to be or'ed into a page priority. It lies far above the bits of the values 0, 16 and 32,
// so both parts can be read back.
#define MdlMappingNoExecute 0x40000000
#endif
enum INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, Isa = 1, PCIBus = 5 };
enum DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth };
enum DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed };
enum DEVICE_REGISTRY_PROPERTY { DevicePropertyBusTypeGuid = 13 };
enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };
// SYSTEM_POWER_STATE, DEVICE_POWER_STATE and POWER_ACTION are <windows.h>'s, with the
// kernel's values.
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
// The union carries no tag; the POWER_STATE_TYPE passed beside it tells which member holds.
// Reading the wrong one goes unnoticed, since PowerSystemWorking and PowerDeviceD0 are both 1.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

// ---- list helpers ------------------------------------------------------------------------

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
// The lists are circular and the head is a link like the others, so an empty list is a head that
// points to itself. None of these helpers locks; callers must serialize access to a shared list.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Returns TRUE when the list is empty afterwards: with A as the sole entry, both its neighbors are
// the head, so next == prev. With A and B, removing A gives next = B and prev = head, hence FALSE.
// The entry keeps its old links, so removing it again without initializing or reinserting it would
// damage the list.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink, prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list this returns the head itself, not null. Check IsListEmpty first, under the same
// lock, or the head will be taken for an entry.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
// Needs no special case for an empty list: last is then the head, and the final two stores make
// both head links point to the entry. The old tail must be read before head->Blink is overwritten.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}

// ---- dispatcher objects, locks, DPCs --------------------------------------------------

typedef struct _DISPATCHER_HEADER {
  UCHAR Type;  // 0 notification event, 1 synchronization event, 2 mutex, 6 thread
  UCHAR Reserved[3];
  volatile LONG SignalState;
} DISPATCHER_HEADER;

// The header is the first member, so a pointer to the event is also a pointer to its header.
// KeWaitForSingleObject takes an untyped pointer, and Type is what tells the kinds of object
// apart.
typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KMUTEX {
  DISPATCHER_HEADER Header;
  DWORD OwnerThread;  // the Windows thread id of the owner, 0 when free
  // The owner may acquire the mutex again without blocking, and must release it as many times as
  // it acquired it before another thread can have it.
  LONG Recursion;
} KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _ERESOURCE {
  LONG Initialized;
  DWORD ExclusiveOwner;
  LONG ExclusiveCount;
  LONG SharedTotal;
  // Shared holders are recorded by thread, with a count because one thread may acquire the
  // resource several times. The table has room for 16 different threads at once.
  struct {
    DWORD Thread;
    LONG Count;
  } Sharers[16];
} ERESOURCE, *PERESOURCE;

struct _KDPC;
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC* dpc, PVOID context, PVOID argument1,
                                   PVOID argument2);
typedef struct _KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  // A DPC object can be in the queue once. While it is queued, another KeInsertQueueDpc returns
  // FALSE and its two arguments are dropped, so the deferred routine must look for all outstanding
  // work rather than assume one run per interrupt.
  volatile LONG Inserted;
} KDPC, *PKDPC, *PRKDPC;

struct _KINTERRUPT;
typedef struct _KINTERRUPT* PKINTERRUPT;
// The result tells whether the device raised the interrupt. On a shared level-triggered line,
// FALSE lets the next handler be asked, so a routine must not claim an interrupt that its device
// did not raise.
typedef BOOLEAN (*PKSERVICE_ROUTINE)(PKINTERRUPT interrupt, PVOID context);

struct _KTHREAD;
typedef struct _KTHREAD* PKTHREAD;
// The same type as PKTHREAD here, so a thread object obtained by reference can go to
// KeSetPriorityThread without a cast.
typedef struct _KTHREAD* PETHREAD;
typedef void (*PKSTART_ROUTINE)(PVOID context);
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _CLIENT_ID* PCLIENT_ID;
typedef struct _OBJECT_HANDLE_INFORMATION* POBJECT_HANDLE_INFORMATION;

#ifndef OBJ_KERNEL_HANDLE
#define OBJ_KERNEL_HANDLE 0x00000200L
#endif
typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
// The do/while makes the macro one statement, usable in an unbraced if. The argument p is
// evaluated six times, so it must have no side effects. The root directory comes before the
// security descriptor in the arguments, and both are often null, so a swap is easy to miss.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = nullptr;      \
  } while (0)

// ---- I/O manager records ---------------------------------------------------------------

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
// Equal to IRP_MJ_PNP, the highest major code, and itself a valid index. Dispatch tables therefore
// need one entry more than this value, 28 in all.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
// Minor codes have meaning only together with their major code: 0x02 is a remove under IRP_MJ_PNP
// but a set-power under IRP_MJ_POWER, and 0x03 is likewise shared. Test MajorFunction first.
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// This flag and DO_DIRECT_IO choose the buffering of reads and writes. A device-control request
// takes its method from the low two bits of its control code instead.
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
// Set on a new device object. An AddDevice routine clears it once the device is attached and its
// extension is ready to receive requests.
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

// These bits share the Control byte of a stack location: one marks the request as pending, the
// other three choose the outcomes for which the completion routine is called.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;
inline constexpr CCHAR IO_NO_INCREMENT = 0;

struct _IRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;

// A dispatch routine that returns STATUS_PENDING must have marked the IRP pending, and one that
// marked it must return STATUS_PENDING. If the two disagree, the I/O manager finishes the request
// wrongly.
typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT device, PIRP irp);
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
typedef void (*PDRIVER_UNLOAD)(PDRIVER_OBJECT driver);
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
// Called with the cancel spin lock held. The routine must release it with the level saved in
// irp->CancelIrql before it completes the request.
typedef void (*PDRIVER_CANCEL)(PDEVICE_OBJECT device, PIRP irp);

typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  // For a buffered device-control request this is the number of bytes copied back to the caller,
  // so it must not exceed what the driver wrote to the system buffer, nor the output length.
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// Describes one virtually contiguous buffer as a page-aligned base, an offset into that page and a
// length. A buffer at 0x12345 has StartVa 0x12000 and ByteOffset 0x345.
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page aligned
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;   // the driver's own, as for any device that is no file system
  PVOID FsContext2;
  PVOID SimFile;     // the simulated I/O manager's record of the handle
} FILE_OBJECT, *PFILE_OBJECT;

// Work items: a routine run later at passive level in a system worker thread.
struct _IO_WORKITEM;
typedef struct _IO_WORKITEM* PIO_WORKITEM;
typedef void (*PIO_WORKITEM_ROUTINE)(PDEVICE_OBJECT device, PVOID context);
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };

// Resource lists of a start request.
inline constexpr UCHAR CmResourceTypeNull = 0;
inline constexpr UCHAR CmResourceTypePort = 1;
inline constexpr UCHAR CmResourceTypeInterrupt = 2;
inline constexpr UCHAR CmResourceTypeMemory = 3;
inline constexpr UCHAR CmResourceShareDeviceExclusive = 1;
inline constexpr UCHAR CmResourceShareShared = 3;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;

// Type selects the valid member of u, so it must be checked before a range or an interrupt is
// read.
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
  } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct _CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  // The first of Count descriptors laid out one after the other. A list with Count 3 needs room
  // for two more than sizeof covers, and Count bounds the walk, not the declared size of 1.
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
  ULONG Count;
  // Each element ends in a list of variable length. With more than one partial descriptor in the
  // first element, List[1] does not address the second one; it has to be found by stepping past
  // the descriptors.
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      // The caller's own input pointer for a METHOD_NEITHER request. It has not been checked and
      // is meaningful in the caller's address space alone.
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      // The same resources as in AllocatedResources, in the same order, but as the processor sees
      // them. Mapping registers and connecting the interrupt take their values from here.
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      // An untyped view of the same storage as the members above, for requests that have no
      // structure of their own here.
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above in the location of the driver below, so this routine and its Context
  // belong to the caller of the device that owns the location.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    // One buffer serves as both input and output of a buffered request. Writing output overwrites
    // the input, so copy the input fields still needed before the first write.
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  // Tells a completion routine that a lower driver marked the request pending. A routine that lets
  // completion continue must then call IoMarkIrpPending, so that the mark reaches the driver
  // above.
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  volatile BOOLEAN Cancel;
  KIRQL CancelIrql;
  // The pointer itself is volatile, not what it points to, because a cancelling thread can
  // exchange it while the driver does. Change it through IoSetCancelRoutine.
  PDRIVER_CANCEL volatile CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      // Scratch space for the driver that currently holds the request, as is ListEntry for its
      // queue. Neither keeps its content once the request is passed on.
      PVOID DriverContext[4];
      PETHREAD Thread;
      LIST_ENTRY ListEntry;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  PVOID SimRequest;  // the simulated I/O manager's record of the request
};

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG Flags;
  PDRIVER_EXTENSION DriverExtension;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  // Points upward, to the device attached on top of this one. The device below is known to the
  // upper driver from the result of IoAttachDeviceToDeviceStack.
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // The number of stack locations a request sent to this device needs: one for itself and one for
  // each device below. Too small a value would let a request run past its first location.
  CCHAR StackSize;
  PVOID SimDevice;  // the simulated kernel's record of the device
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}
// Locations are used from the highest address down, so the next lower driver's is one before the
// current. Nothing checks that one is left; the lowest driver must not call this.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Cancels out the step down that IoCallDriver makes: CurrentLocation 2 becomes 3 and then 2 again,
// so the lower driver gets this driver's own location. Do not set a completion routine after this
// call, since the "next" location is then the current one and the routine of the driver above
// would be overwritten.
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  // The copied routine belongs to the driver above; left in place, it would run once for each of
  // the two locations. Clearing Control likewise keeps old pending and invoke bits from going
  // down.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
// Call this after IoCopyCurrentIrpStackLocationToNext, which clears the fields set here. With all
// three conditions TRUE, Control becomes 0x20 | 0x40 | 0x80 = 0xE0.
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN on_success, BOOLEAN on_error, BOOLEAN on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (on_error) next->Control |= SL_INVOKE_ON_ERROR;
  if (on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
// Mark the request before it is queued or handed to code that may complete it. After that another
// thread may have finished it, and the location must not be touched.
inline void IoMarkIrpPending(PIRP irp) {
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Returns the routine that was set before, in one atomic step. When a driver clears the routine
// and gets null back although it had set one, cancellation has already taken it; the cancel
// routine then owns the request, and the driver must not complete it too.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&irp->CancelRoutine), reinterpret_cast<PVOID>(routine)));
}

// ---- DMA ---------------------------------------------------------------------------------

inline constexpr ULONG DEVICE_DESCRIPTION_VERSION = 0;
inline constexpr ULONG DEVICE_DESCRIPTION_VERSION1 = 1;
inline constexpr ULONG DEVICE_DESCRIPTION_VERSION2 = 2;

// Zero the whole structure before filling it, so that fields the driver does not set, the reserved
// one included, are 0.
typedef struct _DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

typedef struct _SCATTER_GATHER_ELEMENT {
  PHYSICAL_ADDRESS Address;
  ULONG Length;
  ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

typedef struct _SCATTER_GATHER_LIST {
  ULONG NumberOfElements;
  ULONG_PTR Reserved;
  // The first of NumberOfElements pieces, each contiguous in device addresses. A transfer of
  // 0x2000 bytes at page offset 0x800 touches three pages (0x800, 0x1000 and 0x800 bytes), so it
  // may need three elements though it is two pages long.
  SCATTER_GATHER_ELEMENT Elements[1];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;

struct _DMA_ADAPTER;
typedef struct _DMA_ADAPTER* PDMA_ADAPTER;
// Receives the list, which stays valid until PutScatterGatherList. It may run before
// GetScatterGatherList returns, so all the state it uses must be set up before that call.
typedef void (*PDRIVER_LIST_CONTROL)(PDEVICE_OBJECT device, PIRP irp,
                                     PSCATTER_GATHER_LIST list, PVOID context);
typedef struct _DMA_OPERATIONS {
  ULONG Size;
  void (*PutDmaAdapter)(PDMA_ADAPTER adapter);
  // Gives two addresses of the same memory: the result for the processor, and logical_address for
  // the device. Keep both with the length and cache setting, since FreeCommonBuffer needs all
  // four.
  PVOID (*AllocateCommonBuffer)(PDMA_ADAPTER adapter, ULONG length,
                                PPHYSICAL_ADDRESS logical_address, BOOLEAN cache_enabled);
  void (*FreeCommonBuffer)(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logical_address,
                           PVOID virtual_address, BOOLEAN cache_enabled);
  NTSTATUS (*GetScatterGatherList)(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL mdl,
                                   PVOID current_va, ULONG length,
                                   PDRIVER_LIST_CONTROL execution_routine, PVOID context,
                                   BOOLEAN write_to_device);
  // Pass the same direction as to GetScatterGatherList. Do this before the data of a read is used
  // or the request is completed, as it may flush data to its final place.
  void (*PutScatterGatherList)(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list,
                               BOOLEAN write_to_device);
} DMA_OPERATIONS, *PDMA_OPERATIONS;

typedef struct _DMA_ADAPTER {
  USHORT Version;
  USHORT Size;
  PDMA_OPERATIONS DmaOperations;
} DMA_ADAPTER;

typedef struct _PHYSICAL_MEMORY_RANGE {
  PHYSICAL_ADDRESS BaseAddress;
  LARGE_INTEGER NumberOfBytes;
} PHYSICAL_MEMORY_RANGE, *PPHYSICAL_MEMORY_RANGE;

// ---- interrupts --------------------------------------------------------------------------

inline constexpr ULONG CONNECT_FULLY_SPECIFIED = 1;

typedef struct _IO_CONNECT_INTERRUPT_FULLY_SPECIFIED_PARAMETERS {
  PDEVICE_OBJECT PhysicalDeviceObject;
  // An output: the address of the driver's variable that receives the interrupt object, needed
  // later for disconnecting.
  PKINTERRUPT* InterruptObject;
  PKSERVICE_ROUTINE ServiceRoutine;
  PVOID ServiceContext;
  PKSPIN_LOCK SpinLock;
  KIRQL SynchronizeIrql;
  BOOLEAN FloatingSave;
  BOOLEAN ShareVector;
  ULONG Vector;
  KIRQL Irql;
  KINTERRUPT_MODE InterruptMode;
  KAFFINITY ProcessorEnableMask;
  USHORT Group;
} IO_CONNECT_INTERRUPT_FULLY_SPECIFIED_PARAMETERS;

typedef struct _IO_CONNECT_INTERRUPT_PARAMETERS {
  ULONG Version;
  union {
    IO_CONNECT_INTERRUPT_FULLY_SPECIFIED_PARAMETERS FullySpecified;
  };
} IO_CONNECT_INTERRUPT_PARAMETERS, *PIO_CONNECT_INTERRUPT_PARAMETERS;

typedef struct _IO_DISCONNECT_INTERRUPT_PARAMETERS {
  // Must match the version used to connect, as it tells which member of the union is read.
  ULONG Version;
  union {
    PVOID Generic;
    PKINTERRUPT InterruptObject;
  } ConnectionContext;
} IO_DISCONNECT_INTERRUPT_PARAMETERS, *PIO_DISCONNECT_INTERRUPT_PARAMETERS;

// ---- remove lock -------------------------------------------------------------------------

typedef struct _IO_REMOVE_LOCK {
  volatile LONG Removed;
  volatile LONG IoCount;
  KEVENT RemoveEvent;
  ULONG Tag;
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;

typedef void (*PREQUEST_POWER_COMPLETE)(PDEVICE_OBJECT device, UCHAR minor_function,
                                        POWER_STATE state, PVOID context,
                                        PIO_STATUS_BLOCK io_status);

// ---- routines ------------------------------------------------------------------------------

// IRQL and time.
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql);
// Pass the level that KeRaiseIrql saved, not a fixed one, and undo nested raises in reverse order.
void KeLowerIrql(KIRQL new_irql);
void KeStallExecutionProcessor(ULONG microseconds);
// Intervals count units of 100 ns. A negative value is relative and a positive one an absolute
// time, so one millisecond of delay is -10000.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
void KeQuerySystemTime(PLARGE_INTEGER time);

// Dispatcher objects and locks.
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PRKEVENT event);
void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
// A null timeout waits without limit, and one that points to zero tests the object without
// blocking. An expired wait returns STATUS_TIMEOUT, which NT_SUCCESS accepts.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql);
// For callers already at DISPATCH_LEVEL, such as a DPC. The level is neither raised nor saved, so
// the release must be the matching FromDpcLevel routine.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
// Enclose the acquire and release of an ERESOURCE in a critical region, so that the thread cannot
// be suspended while it holds the resource and blocks the others.
void KeEnterCriticalRegion();
void KeLeaveCriticalRegion();
NTSTATUS ExInitializeResourceLite(PERESOURCE resource);
NTSTATUS ExDeleteResourceLite(PERESOURCE resource);
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait);
BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait);
void ExReleaseResourceLite(PERESOURCE resource);
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2);
// Takes a queued DPC out but does not wait for one that is already running. KeFlushQueuedDpcs
// covers that case before memory used by the routine is freed.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
void KeFlushQueuedDpcs();

// Threads and objects.
NTSTATUS PsCreateSystemThread(PHANDLE handle, ULONG access, POBJECT_ATTRIBUTES attributes,
                              HANDLE process, PCLIENT_ID client, PKSTART_ROUTINE start,
                              PVOID context);
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS status);
// Turns a thread's handle into an object pointer that can be waited on. The reference it adds
// outlives ZwClose and needs its own ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION information);
LONG_PTR ObfDereferenceObject(PVOID object);
#define ObDereferenceObject(object) ObfDereferenceObject(object)
NTSTATUS ZwClose(HANDLE handle);
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);

// Pool.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// Devices, requests, plug and play, power.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
// Returns the device that was on top before, to which requests are then forwarded, or null on
// failure. IoDetachDevice takes this returned device, not the one that was attached.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property,
                             ULONG length, PVOID buffer, PULONG result_length);
// Allocates the buffer of link. It is used to enable and disable the interface and must finally be
// released with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* interface_class,
                                   PUNICODE_STRING reference, PUNICODE_STRING link);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable);
void RtlFreeUnicodeString(PUNICODE_STRING string);
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
// Set IoStatus before this call and do not touch the IRP after it, because the request may already
// be freed. Save the status in a local variable if the dispatch routine has to return it.
void IofCompleteRequest(PIRP irp, CCHAR boost);
#define IoCallDriver(device, irp) IofCallDriver(device, irp)
#define IoCompleteRequest(irp, boost) IofCompleteRequest(irp, boost)
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);
BOOLEAN IoCancelIrp(PIRP irp);
void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG tag, ULONG max_minutes, ULONG high_water);
NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag);
void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag);
// Makes later acquires fail, drops the caller's own acquisition and waits for the others. The
// caller must hold the lock once, and must release nothing afterwards; device state may be torn
// down when this returns.
void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag);
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor_function, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irp);

// Work items.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue,
                     PVOID context);
// The item must not be queued at this point. The work routine itself may free it, as it has left
// the queue before the routine runs.
void IoFreeWorkItem(PIO_WORKITEM item);

// Memory, MDLs, register windows, DMA, interrupts.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID address, SIZE_T length);
// Returns null when the pages cannot be mapped, so the result needs a check before use.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);
// The I/O manager's MDL of a request, taken over by the driver: unlocked and freed by it.
void MmUnlockPages(PMDL mdl);
// Unlock the pages first: afterwards the MDL that describes them is gone.
void IoFreeMdl(PMDL mdl);
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
// Rebuilds the buffer's original address, 0x12000 + 0x345 = 0x12345 in the example above. It
// belongs to the requesting process; here it serves to mark a position in the MDL, while kernel
// access goes through MmGetSystemAddressForMdlSafe.
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return static_cast<PCHAR>(mdl->StartVa) + mdl->ByteOffset;
}
// The result is an array that ends with an all-zero entry; the caller frees it with ExFreePool.
PPHYSICAL_MEMORY_RANGE MmGetPhysicalMemoryRanges();
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT pdo, PDEVICE_DESCRIPTION description,
                             PULONG map_registers);
NTSTATUS IoConnectInterruptEx(PIO_CONNECT_INTERRUPT_PARAMETERS parameters);
// Once this returns the service routine is no longer running, so the state it uses may be
// released. Stop the device from raising interrupts before the call.
void IoDisconnectInterruptEx(PIO_DISCONNECT_INTERRUPT_PARAMETERS parameters);
// Keeps the service routine out while state shared with it is changed; an ordinary spin lock stays
// at DISPATCH_LEVEL, where the interrupt can still come in.
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT interrupt);
void KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL old_irql);
ULONG READ_REGISTER_ULONG(volatile ULONG* address);
void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value);
