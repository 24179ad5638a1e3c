// Entry point, device creation, start and release of the hardware, plug and play, power,
// and create, cleanup and close with their rule of one open handle per card.
#include "driver/dravik_driver.h"
#include "driver/card_registers.h"

namespace {

// {C8EBDFB0-B510-11D0-80E5-00A0C92542E3}
const GUID pci_bus_type = {0xC8EBDFB0, 0xB510, 0x11D0, {0x80, 0xE5, 0x00, 0xA0, 0xC9, 0x25, 0x42, 0xE3}};
// {190A458A-ADB8-4767-9604-99C4469B4028}
const GUID interface_class = {dravik::interface_guid.data1, dravik::interface_guid.data2,
                              dravik::interface_guid.data3,
                              {dravik::interface_guid.data4[0], dravik::interface_guid.data4[1],
                               dravik::interface_guid.data4[2], dravik::interface_guid.data4[3],
                               dravik::interface_guid.data4[4], dravik::interface_guid.data4[5],
                               dravik::interface_guid.data4[6], dravik::interface_guid.data4[7]}};

constexpr ULONG max_dma_transfer = 0x7FFFFFFF;
constexpr ULONG64 four_gib = 0x100000000ull;
constexpr USHORT newer_revision = 0x305;
constexpr USHORT aux_port_revision = 0x200;
constexpr UCHAR revision_command = 0x5B;

// The system request's own record while its device request runs; the work item brings the
// board up at passive level when the device comes back to D0.
struct power_context {
  // Made in SystemPowerCompletion, one for each system request that asks for a device request, and
  // freed in FinishSystemPower. The work item is allocated along with it, so that the completion
  // at dispatch level has nothing left that could fail.
  device_extension* ext;
  PIRP system_irp;
  PIO_WORKITEM bring_up;
  NTSTATUS status;
};

// Stops the completion here, so the request still belongs to ForwardIrpAndWait after the lower
// drivers are done with it. The context is that routine's event.
NTSTATUS ForwardCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// For requests that need no work after the lower drivers. The remove lock is held across the call,
// because the lower device must stay attached while it runs; the request itself may be gone by
// then and serves only as the lock's tag.
NTSTATUS PassDown(device_extension* ext, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  const NTSTATUS status = IoCallDriver(ext->lower_device, irp);
  IoReleaseRemoveLock(&ext->remove_lock, irp);
  return status;
}

void SetPnpState(device_extension* ext, ULONG state) {
  // Remembers one earlier state, which is enough for a cancelled query to go back to. States that
  // cannot be cancelled are stored directly, without this routine.
  ext->previous_pnp_state = ext->pnp_state;
  ext->pnp_state = state;
}

void ReportDevicePower(device_extension* ext, DEVICE_POWER_STATE state) {
  POWER_STATE power;
  power.DeviceState = state;
  PoSetPowerState(ext->fdo, DevicePowerState, power);
}

// The list of ranges ends with an entry whose base and size are both zero, and the caller has to
// free it. A range that ends exactly at 4 GiB does not count as above. When the list cannot be had
// the answer is false, and GetAdapter then gives up its second try.
bool MemoryAbove4GiB() {
  PPHYSICAL_MEMORY_RANGE ranges = MmGetPhysicalMemoryRanges();
  if (!ranges) return false;
  bool above = false;
  for (PPHYSICAL_MEMORY_RANGE r = ranges; r->BaseAddress.QuadPart || r->NumberOfBytes.QuadPart; ++r)
    if (ULONG64(r->BaseAddress.QuadPart) + ULONG64(r->NumberOfBytes.QuadPart) > four_gib)
      above = true;
  ExFreePool(ranges);
  return above;
}

void PutAdapter(device_extension* ext) {
  if (!ext->dma_adapter) return;
  ext->dma_adapter->DmaOperations->PutDmaAdapter(ext->dma_adapter);
  ext->dma_adapter = nullptr;
}

// Asks for a 32-bit adapter first and keeps it, with narrow descriptors, if it offers enough map
// registers. If not, the adapter is given back and a 64-bit one is tried with wide descriptors,
// but only on a machine with memory above 4 GiB. The result decides both the descriptor format,
// which DetectOptionMode writes to the card, and the table size, so this must come before either
// is used.
NTSTATUS GetAdapter(device_extension* ext) {
  DEVICE_DESCRIPTION description;
  RtlZeroMemory(&description, sizeof(description));
  description.Version = DEVICE_DESCRIPTION_VERSION2;
  description.Master = TRUE;
  description.ScatterGather = TRUE;
  description.Dma32BitAddresses = TRUE;
  description.InterfaceType = PCIBus;
  description.MaximumLength = max_dma_transfer;
  ULONG map_registers = 0;
  ext->dma_adapter = IoGetDmaAdapter(ext->pdo, &description, &map_registers);
  if (!ext->dma_adapter) return STATUS_INSUFFICIENT_RESOURCES;
  if (map_registers >= dravik::required_map_registers) {
    ext->wide_descriptors = FALSE;
    ext->descriptor_table_bytes = dravik::narrow_table_bytes;
    return STATUS_SUCCESS;
  }
  PutAdapter(ext);
  if (!MemoryAbove4GiB()) return STATUS_INSUFFICIENT_RESOURCES;
  description.Dma32BitAddresses = FALSE;
  description.Dma64BitAddresses = TRUE;
  map_registers = 0;
  ext->dma_adapter = IoGetDmaAdapter(ext->pdo, &description, &map_registers);
  if (!ext->dma_adapter) return STATUS_INSUFFICIENT_RESOURCES;
  if (map_registers < dravik::required_map_registers) {
    PutAdapter(ext);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ext->wide_descriptors = TRUE;
  ext->descriptor_table_bytes = dravik::wide_table_bytes;
  return STATUS_SUCCESS;
}

void DisconnectInterrupt(device_extension* ext) {
  if (!ext->interrupt) return;
  IO_DISCONNECT_INTERRUPT_PARAMETERS parameters;
  RtlZeroMemory(&parameters, sizeof(parameters));
  parameters.Version = CONNECT_FULLY_SPECIFIED;
  parameters.ConnectionContext.InterruptObject = ext->interrupt;
  IoDisconnectInterruptEx(&parameters);
  // Cleared so that a second call does nothing, and so that the interrupt enables are from now on
  // changed without the lock of an object that is gone.
  ext->interrupt = nullptr;
}

// Works with one window, both or none mapped, as a start can fail between the two. The pointers go
// to null because WindowsMapped, and with it every hardware guard, tests them.
void UnmapWindows(device_extension* ext) {
  if (ext->window_a) MmUnmapIoSpace(ext->window_a, ext->window_a_length);
  if (ext->window_b) MmUnmapIoSpace(ext->window_b, ext->window_b_length);
  ext->window_a = ext->window_b = nullptr;
  ext->window_a_length = ext->window_b_length = 0;
}

// Undoes a start that failed part way.
NTSTATUS StartFailed(device_extension* ext, NTSTATUS status) {
  PutAdapter(ext);
  DisconnectInterrupt(ext);
  UnmapWindows(ext);
  return status;
}

// The lower byte comes first: the bytes 0x05 0x03 read as 0x305.
USHORT read16(const UCHAR* at) { return USHORT(at[0] | at[1] << 8); }

}  // namespace

void CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Every create, cleanup, close and plug and play request passes here first. On false the request
// is already completed and must not be touched; on true the caller owes a release of the remove
// lock.
bool EnterRequest(device_extension* ext, PIRP irp, NTSTATUS* status) {
  *status = IoAcquireRemoveLock(&ext->remove_lock, irp);
  if (NT_SUCCESS(*status)) return true;
  CompleteRequest(irp, *status, 0);
  return false;
}

void LockOpen(device_extension* ext) {
  KeWaitForSingleObject(&ext->open_mutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockOpen(device_extension* ext) { KeReleaseMutex(&ext->open_mutex, FALSE); }

// ---- create, cleanup, close ------------------------------------------------------------

namespace {

void ClearOpen(device_extension* ext) {
  LockOpen(ext);
  ext->open.store(0);
  UnlockOpen(ext);
}


// Completes first and lets go of the remove lock afterwards, so a removal cannot delete the device
// while the completion is under way. The request pointer is then only the lock's tag.
NTSTATUS LeaveRequest(device_extension* ext, PIRP irp, NTSTATUS status) {
  CompleteRequest(irp, status, 0);
  IoReleaseRemoveLock(&ext->remove_lock, irp);
  return status;
}

}  // namespace

// The mark a handle's file object gets at its cleanup: requests that reach the driver after
// it (sent on another thread before the handle went) are refused.
static char cleanup_mark;

// The address of the static variable is the mark, so its content does not matter. A request
// without a file object counts as not cleaned up.
bool FileCleanedUp(PFILE_OBJECT file) {
  return file && __atomic_load_n(&file->FsContext, __ATOMIC_SEQ_CST) == &cleanup_mark;
}

// ---- hardware guards -----------------------------------------------------------------------

bool WindowsMapped(const device_extension* ext) { return ext->window_a && ext->window_b; }

// The mutex may be taken again by the thread that owns it, and each call needs its own unlock. It
// waits, so it must not be called at dispatch level or with a spin lock held.
void LockHardware(device_extension* ext) {
  KeWaitForSingleObject(&ext->hw_mutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockHardware(device_extension* ext) { KeReleaseMutex(&ext->hw_mutex, FALSE); }

// On success the caller holds hw_mutex and must unlock it; on failure the mutex has already been
// released. The windows are tested after the lock is taken, because ReleaseHardware unmaps them
// under the same mutex.
NTSTATUS AcquireHardware(device_extension* ext) {
  LockHardware(ext);
  if (WindowsMapped(ext)) return STATUS_SUCCESS;
  UnlockHardware(ext);
  return STATUS_DEVICE_REMOVED;
}

// A lighter guard than hw_mutex: any number of holders share it, and it only keeps the windows
// mapped. It does not order register accesses between them. The critical region is needed because
// a thread holding such a resource must not be suspended. On failure both are already undone.
NTSTATUS AcquireWindows(device_extension* ext) {
  KeEnterCriticalRegion();
  ExAcquireResourceSharedLite(&ext->windows_guard, TRUE);
  if (WindowsMapped(ext)) return STATUS_SUCCESS;
  ReleaseWindows(ext);
  return STATUS_DEVICE_REMOVED;
}

void ReleaseWindows(device_extension* ext) {
  ExReleaseResourceLite(&ext->windows_guard);
  KeLeaveCriticalRegion();
}

// ---- entry and device creation ---------------------------------------------------------

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = DriverUnload;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = AddDevice;
  return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT) {}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  GUID bus;
  ULONG length = 0;
  const NTSTATUS status =
      IoGetDeviceProperty(pdo, DevicePropertyBusTypeGuid, sizeof(bus), &bus, &length);
  if (!NT_SUCCESS(status)) return status;
  // RtlCompareMemory returns the number of equal bytes, so only the full size of a GUID means a
  // match. A device on another bus is refused.
  if (RtlCompareMemory(&bus, &pci_bus_type, sizeof(GUID)) != sizeof(GUID))
    return STATUS_UNSUCCESSFUL;
  return CreateAndAttachDevice(driver, pdo);
}

NTSTATUS CreateDeviceObject(ULONG extension_size, PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo,
                            PDEVICE_OBJECT* result) {
  PDEVICE_OBJECT fdo = nullptr;
  const NTSTATUS status =
      IoCreateDevice(driver, extension_size, nullptr, FILE_DEVICE_UNKNOWN, 0, TRUE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  device_extension* ext = extension_of(fdo);
  RtlZeroMemory(ext, extension_size);
  ext->driver_object = driver;
  ext->pdo = pdo;
  ext->fdo = fdo;
  // With DO_POWER_PAGABLE the power requests arrive at passive level, which DispatchPower needs
  // because it waits for hw_mutex.
  fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  // The extension was just zeroed, so started and open are 0 and a create is refused until the
  // first start succeeds. The power states must be set by hand, as the checks in SetPowerState
  // work on them.
  ext->present.store(1);
  ext->system_power.store(PowerSystemWorking);
  ext->device_power.store(PowerDeviceD0);
  IoInitializeRemoveLock(&ext->remove_lock, dravik::pool_tag, 0, 0);
  KeInitializeMutex(&ext->open_mutex, 0);
  KeInitializeMutex(&ext->hw_mutex, 0);
  KeInitializeMutex(&ext->aux_mutex, 0);
  KeInitializeEvent(&ext->monitor_stop, NotificationEvent, FALSE);
  KeInitializeSpinLock(&ext->notification_lock);
  for (ULONG k = 0; k < dravik::stream_channel_count; ++k)
    InitStreamChannel(&ext->channels[k], k, k < dravik::input_engine_count);
  ExInitializeResourceLite(&ext->windows_guard);
  KeInitializeSpinLock(&ext->lists_lock);
  KeInitializeSpinLock(&ext->dpc_lock);
  KeInitializeEvent(&ext->lists_idle, NotificationEvent, TRUE);
  *result = fdo;
  return STATUS_SUCCESS;
}

NTSTATUS CreateAndAttachDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo;
  NTSTATUS status = CreateDeviceObject(sizeof(device_extension), driver, pdo, &fdo);
  if (!NT_SUCCESS(status)) return status;
  device_extension* ext = extension_of(fdo);
  ext->device_kind = dravik::device_kind_card;
  FillHardwareOps(&ext->ops);
  for (ULONG k = 0; k < dravik::stream_channel_count; ++k) {
    // The channels with the lowest numbers are inputs and the rest outputs, and the engine number
    // starts again from zero for the outputs. The first output channel is therefore output engine
    // 0.
    dma_engine& e = ext->engines[k];
    e.input = k < dravik::input_engine_count;
    e.engine = e.input ? k : k - dravik::input_engine_count;
  }
  KeInitializeDpc(&ext->stream_dpc, StreamDpc, ext);

  auto discard = [](device_extension* e) {
    // The resources sit on the system's list until deleted.
    DeleteChannelResources(e);
    ExDeleteResourceLite(&e->windows_guard);
    IoDeleteDevice(e->fdo);
  };
  // From here on a failure must undo the steps in reverse: detach if attached, then delete the
  // channel resources, the guard and the device. The guard has to leave the system's list before
  // the device goes, because its memory is part of the device extension.
  ext->lower_device = IoAttachDeviceToDeviceStack(fdo, pdo);
  if (!ext->lower_device) {
    discard(ext);
    return STATUS_DEVICE_REMOVED;
  }
  status = IoRegisterDeviceInterface(pdo, &interface_class, nullptr, &ext->interface_link);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(ext->lower_device);
    discard(ext);
    return status;
  }
  // Until this flag is cleared the system lets nobody open or attach to the device, so it is the
  // last step.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// ---- start and release -----------------------------------------------------------------

NTSTATUS StartDevice(device_extension* ext, PIO_STACK_LOCATION start) {
  // The caller must have sent the start down first, so that the bus has the card enabled. The
  // order here is fixed: map the windows, reset and probe the board, get the adapter, connect the
  // interrupt, and then read the EEPROM. Each failure after the first mapping goes through
  // StartFailed, which copes with steps not yet done.
  PCM_RESOURCE_LIST resources = start->Parameters.StartDevice.AllocatedResourcesTranslated;
  if (!resources || resources->Count == 0) return STATUS_INSUFFICIENT_RESOURCES;

  bool have_interrupt = false;
  ULONG vector = 0;
  KIRQL level = 0;
  KAFFINITY affinity = 0;
  KINTERRUPT_MODE mode = LevelSensitive;
  BOOLEAN shared = FALSE;
  ULONG memory = 0;
  PCM_PARTIAL_RESOURCE_LIST list = &resources->List[0].PartialResourceList;
  // The descriptors run past the declared one-element array: walk them by pointer.
  PCM_PARTIAL_RESOURCE_DESCRIPTOR first = list->PartialDescriptors;
  for (ULONG i = 0; i < list->Count; ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR d = first + i;
    if (d->Type == CmResourceTypeMemory) {
      ++memory;
      // The first memory resource is window A and the third is window B; the second and any later
      // ones are counted but not mapped.
      if (memory != 1 && memory != 3) continue;
      PVOID mapped = MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
      if (!mapped) return StartFailed(ext, STATUS_INSUFFICIENT_RESOURCES);
      if (memory == 1) {
        ext->window_a = static_cast<PUCHAR>(mapped);
        ext->window_a_length = d->u.Memory.Length;
      } else {
        ext->window_b = static_cast<PUCHAR>(mapped);
        ext->window_b_length = d->u.Memory.Length;
      }
    } else if (d->Type == CmResourceTypeInterrupt) {
      have_interrupt = true;
      vector = d->u.Interrupt.Vector;
      level = KIRQL(d->u.Interrupt.Level);
      affinity = d->u.Interrupt.Affinity;
      mode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
      shared = d->ShareDisposition == CmResourceShareShared;
    }
  }
  // Both windows must be there before the board is touched.
  if (!have_interrupt || !WindowsMapped(ext)) return StartFailed(ext, STATUS_INSUFFICIENT_RESOURCES);

  BoardReset(ext);
  if (ProbeBoardController(ext)) {
    ext->controller_present = TRUE;
    const UCHAR c = SendControllerCommand(ext, revision_command);
    // The answer has three bits of major and four bits of minor revision: 0x35 gives 0x30 << 4 =
    // 0x300, or 5 = 0x305, which is just enough for newer_hardware.
    ext->hardware_revision = USHORT((c & 0x70) << 4 | (c & 0x0F));
    ext->newer_hardware = ext->hardware_revision >= newer_revision;
    FinishControllerSetup(ext);
  } else {
    ext->controller_present = FALSE;
    ext->hardware_revision = 0;
    ext->newer_hardware = FALSE;
  }

  NTSTATUS status = GetAdapter(ext);
  if (!NT_SUCCESS(status)) return StartFailed(ext, status);

  IO_CONNECT_INTERRUPT_PARAMETERS connect;
  RtlZeroMemory(&connect, sizeof(connect));
  connect.Version = CONNECT_FULLY_SPECIFIED;
  connect.FullySpecified.PhysicalDeviceObject = ext->pdo;
  connect.FullySpecified.InterruptObject = &ext->interrupt;
  // The interrupt can fire as soon as the connect succeeds, also for another device on a shared
  // line, so the windows are mapped and the board is reset with its interrupts off before this
  // point.
  connect.FullySpecified.ServiceRoutine = InterruptService;
  connect.FullySpecified.ServiceContext = ext;
  connect.FullySpecified.SynchronizeIrql = level;
  connect.FullySpecified.ShareVector = shared;
  connect.FullySpecified.Vector = vector;
  connect.FullySpecified.Irql = level;
  connect.FullySpecified.InterruptMode = mode;
  connect.FullySpecified.ProcessorEnableMask = affinity;
  status = IoConnectInterruptEx(&connect);
  if (!NT_SUCCESS(status)) {
    ext->interrupt = nullptr;
    return StartFailed(ext, status);
  }

  status = ext->ops.ReadEeprom(ext, 0, ext->eeprom, dravik::eeprom_size);
  if (!NT_SUCCESS(status)) return StartFailed(ext, status);
  // The serial number at byte 8 decides whether the stored image is used at all; if it is not
  // valid the default image replaces it. The revision the controller reported is then put over
  // bytes 4 and 5, lower byte first, so 0x305 is stored as 0x05 0x03. This changes the copy in
  // memory only.
  if (!SerialNumberValid(reinterpret_cast<const char*>(ext->eeprom + 8))) UseDefaultEepromImage(ext);
  if (ext->controller_present) {
    ext->eeprom[4] = UCHAR(ext->hardware_revision);
    ext->eeprom[5] = UCHAR(ext->hardware_revision >> 8);
  }
  RtlCopyMemory(ext->serial, ext->eeprom + 8, dravik::serial_length);
  ext->serial_end = 0;
  // Taken from the image chosen above, so it must follow the check of the serial number.
  // AuxPortEnable, AuxPortWrite and the other port routines rely on this flag.
  if (read16(ext->eeprom + 2) >= aux_port_revision) {
    ext->aux_port_present = TRUE;
    WriteRegisterB(ext, window_b::aux_control, 3);
    ReadRegisterB(ext, window_b::aux_status_0);
  } else {
    ext->aux_port_present = FALSE;
  }
  return STATUS_SUCCESS;
}

NTSTATUS StopDevice(device_extension* ext) {
  ext->ops.ReleaseHardware(ext);
  return STATUS_SUCCESS;
}

// Under hw_mutex and the windows guard, so no request is between its check of the windows
// and its register access.
void ReleaseHardware(device_extension* ext) {
  // hw_mutex comes before the windows guard; taking them the other way round elsewhere could
  // deadlock. The exclusive hold waits until all shared holders have left. The call can be made
  // after a failed or missing start, since the steps below skip what is not there.
  LockHardware(ext);
  KeEnterCriticalRegion();
  ExAcquireResourceExclusiveLite(&ext->windows_guard, TRUE);
  // The DPC takes the interrupt's spin lock: the card raises nothing more, the DPCs queued
  // or running end, and only then does the interrupt object go.
  if (ext->interrupt && WindowsMapped(ext)) DisableBoardInterrupts(ext, 0xFFFFFFFF);
  KeFlushQueuedDpcs();
  DisconnectInterrupt(ext);
  // A request completed outside its channel's lock may still hold a list of the adapter.
  WaitForListsBack(ext);
  PutAdapter(ext);
  UnmapWindows(ext);
  ExReleaseResourceLite(&ext->windows_guard);
  KeLeaveCriticalRegion();
  UnlockHardware(ext);
}

// ---- plug and play ---------------------------------------------------------------------

NTSTATUS ForwardIrpAndWait(PDEVICE_OBJECT lower, PIRP irp) {
  // The event lives on this stack, so the routine may not return before the completion has
  // signalled it, which is why the wait has no timeout. Afterwards the request is back in the
  // caller's hands, and the caller must complete it. For a request that was pending, the final
  // status is read from the request itself.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, ForwardCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// The off path of a removal: card off, streams and notification ended, monitor stopped.
static void ShutDownForRemoval(device_extension* ext) {
  // Under the open mutex a create either finished its check before the flags fell or sees them
  // cleared and is refused. The mutex is released before the monitor is stopped, so that it is not
  // held during the wait for the thread.
  LockOpen(ext);
  ext->present.store(0);
  ext->started.store(0);
  UnlockOpen(ext);
  SetPowerState(ext, false);
  CompletePendingNotification(ext, STATUS_CANCELLED);
  StopMonitorThread(ext);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  NTSTATUS status;
  if (!EnterRequest(ext, irp, &status)) return status;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // A start is handled on the way up: the bus driver has to set the card up before its
      // registers can be reached. A stop or removal is handled on the way down, before the bus
      // takes the resources away.
      status = ForwardIrpAndWait(ext->lower_device, irp);
      if (NT_SUCCESS(status)) {
        ext->device_power.store(PowerDeviceD0);
        ReportDevicePower(ext, PowerDeviceD0);
        status = ext->ops.StartDevice(ext, stack);
        if (NT_SUCCESS(status)) {
          IoSetDeviceInterfaceState(&ext->interface_link, TRUE);
          LockOpen(ext);
          ext->started.store(1);
          UnlockOpen(ext);
          SetPnpState(ext, pnp_started);
        }
      }
      break;

    case IRP_MN_QUERY_REMOVE_DEVICE:
      SetPnpState(ext, pnp_remove_pending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ext, irp);

    case IRP_MN_REMOVE_DEVICE: {
      // Without a surprise removal before it the card may still be on, a handle open and
      // a notification pending: end all of that before waiting for the lock's holders.
      ShutDownForRemoval(ext);
      // Waits until every other holder of the remove lock has let go and makes later tries to take
      // it fail. From here no request uses the extension, so its parts can be deleted.
      IoReleaseRemoveLockAndWait(&ext->remove_lock, irp);
      // A create that was under way at the shutdown may have started the thread since.
      StopMonitorThread(ext);
      IoSetDeviceInterfaceState(&ext->interface_link, FALSE);
      // After a surprise removal the hardware has already been released and is not released a
      // second time.
      if (!ext->hardware_released.load()) ext->ops.ReleaseHardware(ext);
      DeleteChannelResources(ext);
      ExDeleteResourceLite(&ext->windows_guard);
      ext->pnp_state = pnp_deleted;
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      // The lower drivers must see the removal while this device is still attached; detaching and
      // deleting come after. The interface name is freed before the device because it is kept in
      // the extension.
      status = IoCallDriver(ext->lower_device, irp);
      IoDetachDevice(ext->lower_device);
      RtlFreeUnicodeString(&ext->interface_link);
      IoDeleteDevice(ext->fdo);
      return status;
    }

    case IRP_MN_CANCEL_REMOVE_DEVICE:
      status = ForwardIrpAndWait(ext->lower_device, irp);
      if (NT_SUCCESS(status) && ext->pnp_state == pnp_remove_pending)
        ext->pnp_state = ext->previous_pnp_state;
      break;

    case IRP_MN_STOP_DEVICE:
      ext->ops.StopDevice(ext);
      ext->pnp_state = pnp_stopped;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ext, irp);

    case IRP_MN_QUERY_STOP_DEVICE: {
      LockOpen(ext);
      // The look at open and the clearing of started are one step under the open mutex, so no
      // create can slip in between. An open handle refuses the stop, and nothing has been changed
      // then.
      const bool busy = ext->open.load();
      if (!busy) {
        ext->started.store(0);
        SetPnpState(ext, pnp_stop_pending);
      }
      UnlockOpen(ext);
      if (busy) {
        status = STATUS_DEVICE_BUSY;
        break;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ext, irp);
    }

    case IRP_MN_CANCEL_STOP_DEVICE:
      status = ForwardIrpAndWait(ext->lower_device, irp);
      if (NT_SUCCESS(status)) {
        LockOpen(ext);
        ext->started.store(1);
        UnlockOpen(ext);
        // Only a query this driver agreed to has changed the state, so only then is the earlier
        // state put back.
        if (ext->pnp_state == pnp_stop_pending) ext->pnp_state = ext->previous_pnp_state;
      }
      break;

    case IRP_MN_QUERY_CAPABILITIES:
      status = ForwardIrpAndWait(ext->lower_device, irp);
      break;

    case IRP_MN_SURPRISE_REMOVAL:
      LockOpen(ext);
      ext->present.store(0);
      ext->started.store(0);
      UnlockOpen(ext);
      // Switches off while the windows are still mapped, because the off path writes registers.
      // With powered then clear, a monitor thread that is still running leaves the card alone
      // after the windows are gone.
      SetPowerState(ext, false);
      ext->pnp_state = pnp_surprise_removed;
      ext->ops.ReleaseHardware(ext);
      ext->hardware_released.store(1);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ext, irp);

    default:
      return PassDown(ext, irp);
  }
  // The information field is passed on as the lower drivers left it, since some requests carry
  // their result there.
  CompleteRequest(irp, status, irp->IoStatus.Information);
  IoReleaseRemoveLock(&ext->remove_lock, irp);
  return status;
}

// ---- power -----------------------------------------------------------------------------

// The system request completes with its device request's status.
static void FinishSystemPower(power_context* ctx) {
  // Both pointers are copied out first because the context is freed below. The remove lock, taken
  // in DispatchPower, goes last, as it is what keeps the extension alive until the work item and
  // the context are freed.
  device_extension* ext = ctx->ext;
  PIRP system_irp = ctx->system_irp;
  system_irp->IoStatus.Status = ctx->status;
  PoStartNextPowerIrp(system_irp);
  IoCompleteRequest(system_irp, IO_NO_INCREMENT);
  IoFreeWorkItem(ctx->bring_up);
  ExFreePoolWithTag(ctx, dravik::pool_tag);
  IoReleaseRemoveLock(&ext->remove_lock, system_irp);
}

// The board reset busy-waits for milliseconds and changes registers a request may be using,
// so it runs at passive level under hw_mutex.
static void BringUpAfterWake(PDEVICE_OBJECT, PVOID context) {
  auto* ctx = static_cast<power_context*>(context);
  device_extension* ext = ctx->ext;
  LockHardware(ext);
  // device_power stays away from D0 until the reset is done, and SetPowerState refuses meanwhile,
  // so the card cannot be switched on between the wake and the end of the bring-up.
  if (ext->device_power.load() != PowerDeviceD0) {
    // A removed card has no windows left to bring up.
    if (WindowsMapped(ext)) ext->ops.ResetHardware(ext, TRUE);
    ext->device_power.store(PowerDeviceD0);
    ReportDevicePower(ext, PowerDeviceD0);
  }
  UnlockHardware(ext);
  FinishSystemPower(ctx);
}

// May run at dispatch level, wherever the bus driver completes the device request.
static void DevicePowerCompletion(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context,
                                  PIO_STATUS_BLOCK io_status) {
  auto* ctx = static_cast<power_context*>(context);
  ctx->status = io_status->Status;
  // Only a successful return to D0 from a lower state needs the board reset, which cannot run at
  // this level, so it goes to the work item and the system request stays open until then. Going to
  // sleep, a failure, or a card that was in D0 all along finishes at once.
  if (NT_SUCCESS(io_status->Status) && state.DeviceState == PowerDeviceD0 &&
      ctx->ext->device_power.load() != PowerDeviceD0) {
    IoQueueWorkItem(ctx->bring_up, BringUpAfterWake, DelayedWorkQueue, ctx);
    return;
  }
  FinishSystemPower(ctx);
}

static NTSTATUS SystemPowerCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* ext = static_cast<device_extension*>(context);
  // DispatchPower returned STATUS_PENDING, so the pending mark must be carried on when a lower
  // driver left the request pending.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  NTSTATUS status = irp->IoStatus.Status;
  if (!NT_SUCCESS(status)) {
    PoStartNextPowerIrp(irp);
    IoReleaseRemoveLock(&ext->remove_lock, irp);
    return STATUS_CONTINUE_COMPLETION;
  }
  const SYSTEM_POWER_STATE system_state =
      IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
  auto* ctx = static_cast<power_context*>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(power_context), dravik::pool_tag));
  // Both allocations succeed or neither is kept, so the rest needs to test only the context.
  PIO_WORKITEM item = ctx ? IoAllocateWorkItem(ext->fdo) : nullptr;
  if (ctx && !item) {
    ExFreePoolWithTag(ctx, dravik::pool_tag);
    ctx = nullptr;
  }
  if (ctx) {
    ctx->ext = ext;
    ctx->system_irp = irp;
    ctx->bring_up = item;
    ctx->status = STATUS_SUCCESS;
    POWER_STATE device_state;
    // The working state maps to D0 and every other system state to D3.
    device_state.DeviceState = system_state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    status = PoRequestPowerIrp(ext->lower_device, IRP_MN_SET_POWER, device_state,
                               DevicePowerCompletion, ctx, nullptr);
    // The device request now owns the context, and the system request is held back until
    // DevicePowerCompletion or the work item finishes it. The context must not be touched after
    // this point, as the completion may already have freed it. When the request was refused,
    // everything is undone here and the system request completes with the error.
    if (NT_SUCCESS(status)) return STATUS_MORE_PROCESSING_REQUIRED;
    IoFreeWorkItem(item);
    ExFreePoolWithTag(ctx, dravik::pool_tag);
  } else {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoReleaseRemoveLock(&ext->remove_lock, irp);
  return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  if (!NT_SUCCESS(IoAcquireRemoveLock(&ext->remove_lock, irp))) {
    PoStartNextPowerIrp(irp);
    CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    return STATUS_DELETE_PENDING;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Only a system set-power request on a started card is handled below. Queries pass straight
  // through, and so do device requests, including the one SystemPowerCompletion asks for, which
  // travels down the stack through this driver.
  if (stack->MinorFunction != IRP_MN_SET_POWER || stack->Parameters.Power.Type != SystemPowerState ||
      ext->pnp_state == pnp_not_started) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = PoCallDriver(ext->lower_device, irp);
    IoReleaseRemoveLock(&ext->remove_lock, irp);
    return status;
  }
  const SYSTEM_POWER_STATE state = stack->Parameters.Power.State.SystemState;
  LockHardware(ext);
  // Stored under hw_mutex, so a switch-on either finishes before the sleep, and is undone below,
  // or sees the new state and is refused. On a wake only this value changes here; device_power
  // follows after the bring-up.
  ext->system_power.store(state);
  if (state > PowerSystemWorking) {
    // The sleeping card loses its FPGA and its streams: take the whole off path, and tell the
    // client through its notification (success, no overheat) so it follows.
    if (ext->powered) {
      SwitchCardOff(ext);
      CompletePendingNotification(ext, STATUS_SUCCESS);
    }
    if (ext->device_power.load() == PowerDeviceD0) {
      ext->device_power.store(PowerDeviceD3);
      ReportDevicePower(ext, PowerDeviceD3);
    }
  }
  UnlockHardware(ext);
  // The request is finished later, by a completion routine or a work item, so it must be marked
  // before it goes down, and STATUS_PENDING returned whatever the lower drivers answer.
  IoMarkIrpPending(irp);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SystemPowerCompletion, ext, TRUE, TRUE, TRUE);
  PoCallDriver(ext->lower_device, irp);
  return STATUS_PENDING;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  NTSTATUS status;
  if (!EnterRequest(ext, irp, &status)) return status;
  LockOpen(ext);
  // Checked and claimed under the open mutex, so of two creates at once one gets the card and the
  // other STATUS_DEVICE_BUSY. The monitor thread is started after the mutex is released; if that
  // fails the claim is taken back and the card can be opened again.
  if (ext->open.load())
    status = STATUS_DEVICE_BUSY;
  else if (!ext->present.load())
    status = STATUS_DELETE_PENDING;
  else if (!ext->started.load())
    status = STATUS_DEVICE_NOT_READY;  // before start, and between query-stop and a new start
  else
    ext->open.store(1);
  UnlockOpen(ext);
  if (NT_SUCCESS(status)) {
    status = StartMonitorThread(ext);
    if (!NT_SUCCESS(status)) {
      ClearOpen(ext);
    }
  }
  return LeaveRequest(ext, irp, status);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  NTSTATUS status;
  if (!EnterRequest(ext, irp, &status)) return status;
  // A request under way at the cleanup may have switched the card on again after it.
  SetPowerState(ext, false);
  // The card counts as open until the close and not just the cleanup, so a new handle cannot be
  // created while requests of the old one may still be using the card.
  ClearOpen(ext);
  return LeaveRequest(ext, irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  NTSTATUS status;
  if (!EnterRequest(ext, irp, &status)) return status;
  // Marked under the notification lock, so a notification request either pends before the
  // mark (and is completed below) or sees it.
  if (PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->notification_lock, &irql);
    __atomic_store_n(&file->FsContext, static_cast<PVOID>(&cleanup_mark), __ATOMIC_SEQ_CST);
    KeReleaseSpinLock(&ext->notification_lock, irql);
  }
  // This also switches the card off. It comes before the notification is cancelled, so the monitor
  // thread has ended and cannot complete the same request for an overheat afterwards.
  StopMonitorThread(ext);
  // The close waits for every request of the handle, so a notification left pending here
  // would keep the card open for good.
  CompletePendingNotification(ext, STATUS_CANCELLED);
  return LeaveRequest(ext, irp, STATUS_SUCCESS);
}
