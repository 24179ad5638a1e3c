// The card's supply: switched on by the client, off at close, removal, sleep and overheat;
// the temperature thread that watches it while a handle is open; the overheat notification.
#include "driver/dravik_driver.h"
#include "driver/card_registers.h"

namespace {

constexpr LONGLONG poll_period = 25000000;  // 2.5 s in 100 ns units
constexpr ULONG hot_limit = dravik::overheat_temperature;
// An overheat needs 24 hot readings in a row, about a minute at one reading every 2.5 s; a single
// cooler reading starts the count again.
constexpr ULONG hot_readings = 24;
constexpr KPRIORITY monitor_priority = 16;

}  // namespace

// May be called with hw_mutex already held, as the monitor thread does, because a kernel mutex can
// be taken again by its owner. The order of the checks counts: a sleeping system or device refuses
// both directions, asking for the present state succeeds without touching the card, and only
// switching on needs mapped windows and a present card, so a removal that has cleared present can
// still switch off.
NTSTATUS SetPowerState(device_extension* ext, bool on) {
  LockHardware(ext);
  NTSTATUS status = STATUS_SUCCESS;
  if (ext->system_power.load() > PowerSystemWorking || ext->device_power.load() > PowerDeviceD0) {
    status = STATUS_POWER_STATE_INVALID;
  } else if (bool(ext->powered) == on) {
    status = STATUS_SUCCESS;
  } else if (on && !WindowsMapped(ext)) {
    status = STATUS_DEVICE_REMOVED;
  } else if (on && !ext->present.load()) {
    status = STATUS_DELETE_PENDING;
  } else if (!on) {
    SwitchCardOff(ext);
  } else {
    status = ext->ops.SetHardwarePower(ext, TRUE);
    if (NT_SUCCESS(status)) {
      ext->powered = TRUE;
      ext->overheated = FALSE;
    }
  }
  UnlockHardware(ext);
  return status;
}

// The caller holds hw_mutex. DispatchPower comes here directly because it has already stored the
// sleep state, for which SetPowerState would refuse. The streams stop while the supply is still
// on, since stopping them writes card registers.
void SwitchCardOff(device_extension* ext) {
  if (!ext->powered) return;
  StopAllChannels(ext);
  ext->ops.SetHardwarePower(ext, FALSE);
  ext->powered = FALSE;
  ext->configured.store(FALSE);
}

void StopAllChannels(device_extension* ext) {
  LockHardware(ext);
  ext->ops.SnapshotStop(ext);
  ext->ops.DdcChannelStop(ext, 0);
  ext->ops.DdcChannelStop(ext, 1);
  ext->ops.DuplexStop(ext);
  ext->ops.DacStop(ext);
  UnlockHardware(ext);
}

NTSTATUS SetHardwarePower(device_extension* ext, BOOLEAN on) {
  if (on) {
    SetBitsB(ext, window_b::gpio_out, gpio::card_supply);
    // With a board controller the supply has 300 microseconds to report good; otherwise it is
    // switched off again and the error keeps SetPowerState from setting powered.
    if (ext->controller_present) {
      BusyWait(300);
      if (!(ReadRegisterB(ext, window_b::gpio_in) & gpio::in_supply_good)) {
        ClearBitsB(ext, window_b::gpio_out, gpio::card_supply);
        return STATUS_UNEXPECTED_IO_ERROR;
      }
    }
    return STATUS_SUCCESS;
  }
  DisableBoardInterrupts(ext, 0xFFFFFFFF);
  WriteRegisterB(ext, window_b::logic_mask, 0x800);
  PowerDownConfiguration(ext);
  ClearBitsB(ext, window_b::gpio_out, gpio::card_supply);
  KeRemoveQueueDpc(&ext->stream_dpc);
  SleepMilliseconds(20);
  return STATUS_SUCCESS;
}

// Both writes are built from one reading, so the other bits of board_control stay as found: 0xF123
// becomes 0x3123 and, once logic_start is low, 0x0123.
void PowerDownConfiguration(device_extension* ext) {
  const ULONG v = ReadRegisterB(ext, window_b::board_control);
  WriteRegisterB(ext, window_b::board_control, v & ~0xC000u);
  ReadRegisterB(ext, window_b::board_control);
  ClearBitsB(ext, window_b::gpio_out, gpio::logic_start);
  WriteRegisterB(ext, window_b::board_control, v & ~0xF000u);
  ReadRegisterB(ext, window_b::board_control);
  WriteRegisterB(ext, window_b::config_lines, 0);
  BusyWait(50);
  WriteRegisterB(ext, window_b::config_lines, 4);
  ReadRegisterB(ext, window_b::config_status);
  BusyWait(40);
}

// ---- temperature thread ------------------------------------------------------------------

NTSTATUS StartMonitorThread(device_extension* ext) {
  // The event stays signalled after the last stop, so it is cleared before the new thread exists;
  // otherwise the thread would end at its first wait.
  KeClearEvent(&ext->monitor_stop);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, MonitorThread, ext);
  if (!NT_SUCCESS(status)) return status;
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) {
    // Without its object the thread cannot be waited for: stop it and fail the open.
    KeSetEvent(&ext->monitor_stop, IO_NO_INCREMENT, FALSE);
    return status;
  }
  KeSetPriorityThread(static_cast<PKTHREAD>(thread), monitor_priority);
  __atomic_store_n(&ext->monitor_thread, thread, __ATOMIC_SEQ_CST);
  return STATUS_SUCCESS;
}

// Must not be called with hw_mutex held: the thread may be waiting for that mutex to finish its
// pass, and the wait below would never end. Only the caller that takes the pointer out waits and
// drops the reference.
void StopMonitorThread(device_extension* ext) {
  SetPowerState(ext, false);
  // A cleanup and a removal may stop it at once: one of them takes the thread.
  PVOID thread = __atomic_exchange_n(&ext->monitor_thread, nullptr, __ATOMIC_SEQ_CST);
  if (!thread) return;
  KeSetEvent(&ext->monitor_stop, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
}

void MonitorThread(PVOID context) {
  auto* ext = static_cast<device_extension*>(context);
  ULONG hot = 0;
  for (;;) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -poll_period;
    if (KeWaitForSingleObject(&ext->monitor_stop, Executive, KernelMode, FALSE, &timeout) ==
        STATUS_SUCCESS)
      break;
    LockHardware(ext);
    if (!ext->powered) {
      hot = 0;
    } else {
      ULONG temperature = 0;
      ext->ops.ReadTemperature(ext, &temperature);
      if (temperature < hot_limit) {
        hot = 0;
      } else if (++hot == hot_readings) {
        SetPowerState(ext, false);
        // Set after the switch-off and before the notification completes, so a client woken by it
        // already finds the overheat mark. The next successful switch-on clears it.
        ext->overheated = TRUE;
        CompletePendingNotification(ext, STATUS_SUCCESS);
        hot = 0;
      }
    }
    UnlockHardware(ext);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---- notification ------------------------------------------------------------------------

void CompletePendingNotification(device_extension* ext, NTSTATUS status) {
  // The request is only unhooked under the spin lock and completed after its release, because
  // completion can run other code. If the cancel routine has already been taken by a cancellation,
  // NotificationCancelRoutine completes the request instead.
  PIRP owned = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&ext->notification_lock, &irql);
  if (PIRP irp = ext->pending_notification) {
    // Whoever takes the cancel routine back completes the request.
    if (IoSetCancelRoutine(irp, nullptr)) owned = irp;
    ext->pending_notification = nullptr;
  }
  KeReleaseSpinLock(&ext->notification_lock, irql);
  if (owned) CompleteRequest(owned, status, 0);
}

NTSTATUS IoctlWaitNotification(device_extension* ext, PIRP irp) {
  irp->IoStatus.Information = 0;
  LockHardware(ext);
  KIRQL irql;
  KeAcquireSpinLock(&ext->notification_lock, &irql);
  // Checked again under the lock the cleanup marks its file object under.
  const NTSTATUS refusal = FileCleanedUp(IoGetCurrentIrpStackLocation(irp)->FileObject)
                               ? STATUS_DELETE_PENDING
                           : ext->pending_notification ? dravik::status_notification_pending
                                                       : STATUS_SUCCESS;
  if (refusal != STATUS_SUCCESS) {
    KeReleaseSpinLock(&ext->notification_lock, irql);
    UnlockHardware(ext);
    CompleteRequest(irp, refusal, 0);
    return refusal;
  }
  IoMarkIrpPending(irp);
  ext->pending_notification = irp;
  IoSetCancelRoutine(irp, NotificationCancelRoutine);
  bool cancelled = false;
  // A cancel that came before the routine was set has found nothing to call, so it is looked for
  // here. Getting the routine back means this thread completes the request; getting null means the
  // cancel routine is already running and will. Either way the request was marked pending, so
  // STATUS_PENDING is returned.
  if (IrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr)) {
    ext->pending_notification = nullptr;
    cancelled = true;
  }
  KeReleaseSpinLock(&ext->notification_lock, irql);
  UnlockHardware(ext);
  if (cancelled) CompleteRequest(irp, STATUS_CANCELLED, 0);
  return STATUS_PENDING;
}

void NotificationCancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  device_extension* ext = extension_of(device);
  KIRQL irql;
  KeAcquireSpinLock(&ext->notification_lock, &irql);
  if (ext->pending_notification == irp) ext->pending_notification = nullptr;
  KeReleaseSpinLock(&ext->notification_lock, irql);
  CompleteRequest(irp, STATUS_CANCELLED, 0);
}
