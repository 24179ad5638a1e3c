// The simulated I/O manager: device objects and stacks, IRPs with their stack locations,
// completion routines and cancellation, remove locks, device interfaces, the plug-and-play
// and power managers for one card, and handles with CREATE, device control by the three
// buffer methods, CancelIo, CLEANUP and CLOSE.
#include "sim_internal.h"

#include <stdio.h>
#include <string.h>

#include <list>
#include <map>
#include <memory>
#include <thread>

using namespace sim;
using namespace sim::detail;

namespace {

// The pages of a request's buffer are locked while its MDL is the I/O manager's.
constexpr CSHORT mdl_pages_locked = 0x0002;

struct file;

// The I/O manager's record of one IRP, alive until both the sender and the IRP let go.
struct request {
  PIRP irp = nullptr;
  // One reference belongs to the sender and one is dropped by finish(). Cancellation adds another
  // for as long as it holds the pointer outside io_lock.
  std::atomic<int> references{2};
  bool power = false;
  bool started_next_power = false;
  // Set under the request's lock, which the waiting sender needs, but atomic because the
  // cancellation paths read it without that lock.
  std::atomic<bool> completed{false};
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  // Whether the pending mark travelled up to the top of the stack. It decides if the result goes
  // to the overlapped record or to the call's return value.
  bool pending_returned = false;
  // A handle's request.
  file* owner = nullptr;
  // CancelIo applies to the requests of the calling thread only, so the issuing thread is
  // remembered.
  DWORD thread = 0;
  ULONG method = 0;
  UCHAR major = 0;
  ULONG code = 0;
  void* user_output = nullptr;
  ULONG output_length = 0;
  OVERLAPPED* overlapped = nullptr;
  // Run by finish() before the waiting sender is woken, so copied results are in place when the
  // sender goes on.
  std::function<void(request*)> done;
  // For a sender that waits.
  std::mutex lock;
  std::condition_variable finished;
};

// The simulator's own data for one device object, reached through SimDevice. The device object is
// freed only when it is deleted, no file refers to it and no work item is outstanding; whichever
// event comes last does the freeing.
struct device_record {
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  bool deleted = false;
  long file_references = 0;
  long work_items = 0;  // queued or running: they keep the device object, as its references do
  // The last device power state the driver announced through PoSetPowerState.
  DEVICE_POWER_STATE reported = PowerDeviceUnspecified;
};

struct file {
  HANDLE handle;
  PDEVICE_OBJECT device;
  // Embedded here, and its address goes into the IRPs, so the record must not move while the
  // handle is in use.
  FILE_OBJECT object{};
  bool closing = false;  // the handle is being closed: no new request starts on it
  // The flags are set in the order closing, cleanup_sent, close_sent, close_done. CLOSE is sent
  // only after CLEANUP has come back and the list of requests is empty.
  bool cleanup_sent = false;
  bool close_sent = false;
  bool close_done = false;  // the CLOSE has come back from the driver
  // May contain null entries: device_control reserves a place before it has built the request,
  // which already holds back the CLOSE.
  std::list<request*> requests;
};

struct interface_record {
  PDEVICE_OBJECT pdo;
  std::wstring link;  // \??\...
  bool enabled = false;
};

std::mutex io_lock;  // files, interfaces, device records
// Records stay here after CLOSE until reset_io, so closed() can still answer for an old handle.
std::map<HANDLE, std::unique_ptr<file>> files;
uintptr_t next_file_handle = 0x5004;
std::vector<interface_record> interfaces;
// A multiset, because several holders may use the same tag at once and each release must remove
// just one of them.
std::map<PVOID, std::multiset<PVOID>> remove_lock_holders;
// How often each control code finished with each status. Only requests made on a handle are
// counted.
std::map<std::pair<ULONG, NTSTATUS>, long> completions;  // under io_lock
machine* the_machine = nullptr;
KSPIN_LOCK cancel_lock = 0;
std::function<void(ULONG)> dispatch_hook;  // under io_lock

device_record* record_of(PDEVICE_OBJECT d) { return static_cast<device_record*>(d->SimDevice); }

// Called with io_lock held. The device extension lives in the same allocation, so a DPC object
// inside it would vanish while still queued; that is what the check looks for.
void free_device(PDEVICE_OBJECT d) {
  if (dpc_queued_within(d, d->Size)) violation("device object freed with one of its DPCs queued");
  delete record_of(d);
  free(d);
  --counters.devices;
}

// The IRP and its record are freed together by whoever drops the last reference. After calling
// this, a caller must treat both pointers as gone.
void release_request(request* r) {
  if (--r->references == 0) {
    free(r->irp);
    delete r;
  }
}

PIRP allocate_irp(CCHAR stack_count, request* r) {
  // The stack locations follow the IRP in the same block, so a single free releases both.
  const size_t size = sizeof(IRP) + size_t(stack_count) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(calloc(1, size));
  irp->StackCount = stack_count;
  // The IRP starts one place above the top driver. With two locations it begins at 3, the top
  // driver gets 2 and the bus driver gets 1.
  irp->CurrentLocation = CHAR(stack_count + 1);
  auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  irp->Tail.Overlay.CurrentStackLocation = stack + stack_count;
  irp->SimRequest = r;
  // The status that comes back if no driver handles the request; bus_pnp leaves it untouched for
  // minor functions it does not know.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  r->irp = irp;
  ++counters.irps;
  return irp;
}

// The caller holds io_lock, since attaching and detaching change the links followed here.
PDEVICE_OBJECT top_of(PDEVICE_OBJECT d) {
  while (d->AttachedDevice) d = d->AttachedDevice;
  return d;
}

PDEVICE_OBJECT top_locked(PDEVICE_OBJECT d) {
  std::lock_guard<std::mutex> hold(io_lock);
  return top_of(d);
}

void send_close(file* f);

// The I/O manager's completion: results to the sender, buffers freed, CLOSE when the handle
// has nothing left outstanding.
void finish(PIRP irp) {
  // The order matters: results are copied out, the buffers are handed back, the request leaves its
  // file's list, and only then is the sender woken. The IRP's own reference goes last.
  auto* r = static_cast<request*>(irp->SimRequest);
  r->status = irp->IoStatus.Status;
  r->information = irp->IoStatus.Information;
  r->pending_returned = irp->PendingReturned;
  if (r->power && !r->started_next_power)
    violation("power request completed without PoStartNextPowerIrp");
  // Called without io_lock or the request's lock, because it may run the driver's own completion
  // code.
  if (r->done) r->done(r);
  --counters.irps;
  file* close_now = nullptr;
  if (r->owner) {
    std::lock_guard<std::mutex> hold(io_lock);
    ++completions[{r->code, r->status}];
    r->owner->requests.remove(r);
    // This was the last request of a handle whose CLEANUP is over, so the CLOSE is now due.
    // close() makes the same test under the same lock for the case where nothing was outstanding.
    if (r->owner->cleanup_sent && !r->owner->close_sent && r->owner->requests.empty())
      close_now = r->owner;
  }
  {
    std::lock_guard<std::mutex> hold(r->lock);
    // Set under the lock, so a sender that has just tested the flag cannot miss the signal.
    r->completed = true;
    r->finished.notify_all();
  }
  release_request(r);
  // send_close waits for the driver, which is not possible here, as completion may run at dispatch
  // level. The worker thread does it instead.
  if (close_now) post([close_now] { send_close(close_now); });
}

NTSTATUS wait_for(request* r) {
  std::unique_lock<std::mutex> hold(r->lock);
  r->finished.wait(hold, [r] { return r->completed.load(); });
  return r->status;
}

// Sends an IRP the manager made to the top of a device's stack; returns the final status.
NTSTATUS send_and_wait(PDEVICE_OBJECT device, request* r) {
  // The immediate result is ignored: whether the driver completed at once or pended, the final
  // status is read from the record. The sender's reference is used up, so the request must not be
  // touched afterwards.
  IoCallDriver(device, r->irp);
  const NTSTATUS status = wait_for(r);
  release_request(r);
  return status;
}

// Sizes the IRP for the given top device and fills the location that this device will receive. The
// caller adds parameters to that same location before sending.
request* new_request(PDEVICE_OBJECT top, UCHAR major, UCHAR minor) {
  auto* r = new request;
  r->major = major;
  PIRP irp = allocate_irp(top->StackSize, r);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  r->power = major == IRP_MJ_POWER;
  return r;
}

// ---- the bus driver below the card -----------------------------------------------------

NTSTATUS bus_complete(PIRP irp, NTSTATUS status) {
  // The status is passed in and returned separately because the IRP may already be freed once it
  // has been completed.
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS bus_pnp(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Minor functions not listed below complete with the status the IRP arrived with, so what an
  // upper driver stored survives.
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  // In this mode the bus answers later from another thread, which makes the driver above wait
  // properly. Removal is exempt and is answered at once.
  if (the_machine && the_machine->bus_pends && stack->MinorFunction != IRP_MN_REMOVE_DEVICE) {
    // Marked before the job is posted, because the worker may complete the IRP before this
    // function returns.
    IoMarkIrpPending(irp);
    post([irp, status] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      KIRQL irql;
      // Completion at dispatch level exposes completion routines above that would need passive
      // level.
      KeRaiseIrql(DISPATCH_LEVEL, &irql);
      bus_complete(irp, status);
      KeLowerIrql(irql);
    });
    return STATUS_PENDING;
  }
  return bus_complete(irp, status);
}

// Completes at dispatch level, so the completion routines above run there too.
NTSTATUS bus_power(PDEVICE_OBJECT, PIRP irp) {
  PoStartNextPowerIrp(irp);
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  const NTSTATUS status = bus_complete(irp, STATUS_SUCCESS);
  KeLowerIrql(irql);
  return status;
}

// Also used by IofCallDriver when a driver has no dispatch routine for a major function.
NTSTATUS bus_other(PDEVICE_OBJECT, PIRP irp) {
  return bus_complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

DRIVER_OBJECT bus_driver;
DRIVER_EXTENSION bus_extension;

// ---- handles ---------------------------------------------------------------------------

file* file_of(HANDLE h) {
  // The caller holds io_lock. A handle that has been closed is still found, so callers must check
  // the closing flags themselves.
  auto it = files.find(h);
  return it == files.end() ? nullptr : it->second.get();
}

void send_close(file* f) {
  {
    std::lock_guard<std::mutex> hold(io_lock);
    // Tested and set in one locked step, so the CLOSE goes out once even if close() and finish()
    // both get here.
    if (f->close_sent) return;
    f->close_sent = true;
  }
  request* r = new_request(f->device, IRP_MJ_CLOSE, 0);
  IoGetNextIrpStackLocation(r->irp)->FileObject = &f->object;
  send_and_wait(f->device, r);
  // The file's hold on the device ends only now, after the driver has handled the CLOSE. If the
  // device was deleted meanwhile and nothing else holds it, this frees it.
  std::lock_guard<std::mutex> hold(io_lock);
  f->close_done = true;
  device_record* d = record_of(f->device);
  --d->file_references;
  --counters.file_objects;
  if (d->deleted && d->file_references == 0 && d->work_items == 0) free_device(f->device);
}

std::string narrow(const std::wstring& w) {
  std::string s;
  // Keeps the low byte of each character, which is enough for ASCII link names.
  for (wchar_t c : w) s.push_back(char(c));
  return s;
}

bool same_path(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Case is ignored, as in Windows device paths. The casts are needed because tolower is undefined
  // for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

machine* sim::detail::current_machine() { return the_machine; }

// ---- devices ---------------------------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN, PDEVICE_OBJECT* device) {
  require_irql(PASSIVE_LEVEL, "IoCreateDevice");
  // The extension is placed directly behind the device object and starts zeroed, as drivers
  // expect.
  auto* d = static_cast<PDEVICE_OBJECT>(calloc(1, sizeof(DEVICE_OBJECT) + extension_size));
  d->Size = USHORT(sizeof(DEVICE_OBJECT) + extension_size);
  d->DriverObject = driver;
  d->DeviceExtension = extension_size ? d + 1 : nullptr;
  d->DeviceType = type;
  d->Characteristics = characteristics;
  d->Flags = DO_DEVICE_INITIALIZING;
  // A device alone needs one stack location; IoAttachDeviceToDeviceStack raises this when the
  // device joins a stack.
  d->StackSize = 1;
  auto* rec = new device_record;
  rec->device = d;
  d->SimDevice = rec;
  ++counters.devices;
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> hold(io_lock);
  device_record* rec = record_of(device);
  // The driver has to detach before it deletes. Both links are checked, as either would be left
  // pointing at freed memory.
  if (rec->lower) violation("IoDeleteDevice on a device still attached to a lower device");
  if (device->AttachedDevice) violation("IoDeleteDevice on a device with another attached to it");
  // Only marks the device if files or work items still hold it; the last of them to finish frees
  // it.
  rec->deleted = true;
  if (rec->file_references == 0 && rec->work_items == 0) free_device(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  if (the_machine && the_machine->attach_failure != STATUS_SUCCESS) return nullptr;
  std::lock_guard<std::mutex> hold(io_lock);
  // Attaches above whatever is on top now, not necessarily directly above the target, and returns
  // the device that requests must be passed down to.
  PDEVICE_OBJECT top = top_of(target);
  top->AttachedDevice = source;
  // One location more than the stack below: above a bus device of size 1, the new device needs 2.
  source->StackSize = CCHAR(top->StackSize + 1);
  record_of(source)->lower = top;
  return top;
}

// The argument is the lower device, the one IoAttachDeviceToDeviceStack returned. Both directions
// of the link are cleared, which IoDeleteDevice requires.
void IoDetachDevice(PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> hold(io_lock);
  PDEVICE_OBJECT upper = target->AttachedDevice;
  if (!upper) {
    violation("IoDetachDevice on a device nothing is attached to");
    return;
  }
  target->AttachedDevice = nullptr;
  record_of(upper)->lower = nullptr;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG length,
                             PVOID buffer, PULONG result_length) {
  machine* m = the_machine;
  if (!m || device != m->pdo) {
    violation("IoGetDeviceProperty on a device that is not a physical device object");
    return STATUS_INVALID_PARAMETER;
  }
  if (property != DevicePropertyBusTypeGuid) return STATUS_INVALID_PARAMETER;
  if (m->bus_property_status != STATUS_SUCCESS) return m->bus_property_status;
  *result_length = sizeof(GUID);
  // The needed size has been stored by now, so a caller with too small a buffer learns how much to
  // allocate.
  if (length < sizeof(GUID)) return NTSTATUS(0xC0000023);  // buffer too small
  memcpy(buffer, &m->bus_type, sizeof(GUID));
  return STATUS_SUCCESS;
}

// ---- device interfaces ---------------------------------------------------------------------

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* g, PUNICODE_STRING,
                                   PUNICODE_STRING link) {
  machine* m = the_machine;
  if (!m || pdo != m->pdo) {
    violation("IoRegisterDeviceInterface on a device that is not a physical device object");
    return STATUS_INVALID_PARAMETER;
  }
  if (m->interface_failure != STATUS_SUCCESS) return m->interface_failure;
  wchar_t guid[64];
  swprintf(guid, 64, L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g->Data1, g->Data2,
           g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5],
           g->Data4[6], g->Data4[7]);
  const std::wstring text = L"\\??\\" + m->instance + L"#" + guid;
  // The string belongs to the driver, which frees it with RtlFreeUnicodeString. The extra zeroed
  // character ends the text and is counted in MaximumLength but not in Length.
  auto* buffer = static_cast<PWSTR>(calloc(text.size() + 1, sizeof(wchar_t)));
  memcpy(buffer, text.c_str(), text.size() * sizeof(wchar_t));
  link->Buffer = buffer;
  link->Length = USHORT(text.size() * sizeof(wchar_t));
  link->MaximumLength = USHORT(link->Length + sizeof(wchar_t));
  ++counters.strings;
  std::lock_guard<std::mutex> hold(io_lock);
  // Registering the same interface again yields a new string but keeps the one record, along with
  // its enabled state.
  for (auto& i : interfaces)
    if (i.link == text) return STATUS_SUCCESS;
  interfaces.push_back({pdo, text, false});
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable) {
  // Built from the counted length, since a UNICODE_STRING need not end in a null character.
  const std::wstring text(link->Buffer, link->Length / sizeof(wchar_t));
  std::lock_guard<std::mutex> hold(io_lock);
  for (auto& i : interfaces)
    if (i.link == text) {
      i.enabled = enable;
      return STATUS_SUCCESS;
    }
  violation("IoSetDeviceInterfaceState on a link that was never registered");
  return STATUS_INVALID_PARAMETER;
}

void RtlFreeUnicodeString(PUNICODE_STRING s) {
  // A string that has been freed is cleared below, so the live count drops once for each string
  // handed out.
  if (!s->Buffer) return;
  free(s->Buffer);
  s->Buffer = nullptr;
  s->Length = s->MaximumLength = 0;
  --counters.strings;
}

std::vector<std::string> sim::enabled_interfaces() {
  std::lock_guard<std::mutex> hold(io_lock);
  std::vector<std::string> paths;
  // Drops the four-character kernel prefix of the link and puts the Win32 device prefix in its
  // place, the form in which applications open it.
  for (auto& i : interfaces)
    if (i.enabled) paths.push_back("\\\\?\\" + narrow(i.link.substr(4)));
  return paths;
}

// ---- requests ------------------------------------------------------------------------------

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  require_irql_at_most(DISPATCH_LEVEL, "IoCallDriver");
  // Location 1 is the lowest. A driver that forwards an IRP from there has a stack size that does
  // not match its place in the stack.
  if (irp->CurrentLocation <= 1) {
    violation("IoCallDriver with no stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  // Recorded for the way back: IofCompleteRequest reads it to find the device that a completion
  // routine belongs to.
  stack->DeviceObject = device;
  // The CLOSE itself is exempt because send_close sets the flag before sending it.
  if (stack->FileObject && stack->FileObject->SimFile && stack->MajorFunction != IRP_MJ_CLOSE) {
    std::lock_guard<std::mutex> hold(io_lock);
    if (static_cast<file*>(stack->FileObject->SimFile)->close_sent)
      violation("request of major function 0x%x dispatched after the CLOSE of its file object",
                stack->MajorFunction);
  }
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
  if (!dispatch) return bus_other(device, irp);
  return dispatch(device, irp);
}

// Walks the IRP back up from the current location and calls the completion routines on the way. If
// one of them stops the walk, a later call goes on from the location reached by then.
void IofCompleteRequest(PIRP irp, CCHAR) {
  require_irql_at_most(DISPATCH_LEVEL, "IoCompleteRequest");
  if (irp->IoStatus.Status == STATUS_PENDING) violation("IRP completed with STATUS_PENDING");
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST))
    violation("IRP completed with its cancel routine still set");
  auto* r = static_cast<request*>(irp->SimRequest);
  if (r->completed) violation("IRP completed twice");
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  while (irp->CurrentLocation <= irp->StackCount) {
    // Taken from the location being left, so each completion routine sees whether the driver just
    // below it pended the IRP.
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // A completion routine is stored in the lower driver's location but belongs to the driver
    // above, so it gets that driver's device. Above the top location there is only the sender,
    // hence null.
    PDEVICE_OBJECT upper = irp->CurrentLocation <= irp->StackCount
                               ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                               : nullptr;
    const NTSTATUS status = irp->IoStatus.Status;
    // Success and error are exclusive, but the cancel flag can trigger the call on its own,
    // whatever the status.
    const bool call = stack->CompletionRoutine &&
                      ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                       (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
    if (call) {
      // The driver has taken the IRP back and may have reused or freed it, so nothing here may
      // touch it again.
      if (stack->CompletionRoutine(upper, irp, stack->Context) == STATUS_MORE_PROCESSING_REQUIRED)
        return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // Without a completion routine the pending mark is carried up here. A routine that does run
      // has to carry it up itself. At the top there is no further location to mark.
      IoMarkIrpPending(irp);
    }
    ++stack;
  }
  finish(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&cancel_lock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&cancel_lock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Cancel is set before the routine is taken. A driver that sets its cancel routine and then
  // checks Cancel therefore either sees the flag or has its routine called.
  __atomic_store_n(&irp->Cancel, BOOLEAN(TRUE), __ATOMIC_SEQ_CST);
  // The exchange decides who cancels: whichever side receives the non-null routine owns the IRP.
  // Null means that no routine was set or the driver has already taken it back.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine needs this value, since it is the one that must release the cancel lock and
  // restore the IRQL.
  irp->CancelIrql = irql;
  // The routine may complete the IRP, which can free it, so the code below looks only at the lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  // Other threads take the lock meanwhile: the word is read as they write it, atomically.
  if (__atomic_load_n(&cancel_lock, __ATOMIC_SEQ_CST) == ((ULONG_PTR(GetCurrentThreadId()) << 1) | 1)) {
    // The lock word holds the owner's thread id shifted left by one with the low bit set: thread 5
    // is stored as 11. A match means that this thread still holds the lock, and it is released so
    // that later cancels do not hang.
    violation("cancel routine returned holding the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

// ---- remove locks ----------------------------------------------------------------------------

void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG tag, ULONG, ULONG) {
  lock->Removed = 0;
  // The initial count of one stands for the device itself and is given up in
  // IoReleaseRemoveLockAndWait.
  lock->IoCount = 1;
  lock->Tag = tag;
  KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
  std::lock_guard<std::mutex> hold(io_lock);
  // Memory of an earlier device may be used again at the same address, so any old holders are
  // dropped.
  remove_lock_holders[lock].clear();
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag) {
  // Counted before Removed is tested. In the other order, the remover could see a zero count and
  // go on while this caller was being let in.
  InterlockedIncrement(&lock->IoCount);
  if (__atomic_load_n(&lock->Removed, __ATOMIC_SEQ_CST)) {
    // Undoing the count may bring it to zero, and then the remover is waiting for this signal.
    if (InterlockedDecrement(&lock->IoCount) == 0) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
    return STATUS_DELETE_PENDING;
  }
  std::lock_guard<std::mutex> hold(io_lock);
  remove_lock_holders[lock].insert(tag);
  return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag) {
  {
    std::lock_guard<std::mutex> hold(io_lock);
    auto& holders = remove_lock_holders[lock];
    auto it = holders.find(tag);
    if (it == holders.end())
      violation("remove lock released for a tag that does not hold it");
    else
      holders.erase(it);
  }
  if (InterlockedDecrement(&lock->IoCount) == 0) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
}

void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag) {
  require_irql(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
  // New acquisitions are refused from here on, so the count can only settle downwards.
  __atomic_store_n(&lock->Removed, 1, __ATOMIC_SEQ_CST);
  IoReleaseRemoveLock(lock, tag);
  // Gives up the initial count after the caller's own. With one other holder the count goes 3, 2,
  // 1 and this waits until that holder releases; with none it goes 2, 1, 0 and there is nothing to
  // wait for.
  if (InterlockedDecrement(&lock->IoCount) > 0)
    KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
  std::lock_guard<std::mutex> hold(io_lock);
  if (!remove_lock_holders[lock].empty()) violation("remove lock still held after the wait");
  remove_lock_holders.erase(lock);
}

// ---- power -------------------------------------------------------------------------------------

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IofCallDriver(device, irp); }

void PoStartNextPowerIrp(PIRP irp) {
  auto* r = static_cast<request*>(irp->SimRequest);
  if (!r->power) violation("PoStartNextPowerIrp on a request that is not a power request");
  // Checked by finish(), which reports a power request that completes without it.
  r->started_next_power = true;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
  std::lock_guard<std::mutex> hold(io_lock);
  device_record* rec = record_of(device);
  POWER_STATE old;
  // The previous state is returned for both types, but only a device power state replaces it.
  old.DeviceState = rec->reported;
  if (type == DevicePowerState) rec->reported = state.DeviceState;
  return old;
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* out) {
  require_irql_at_most(DISPATCH_LEVEL, "PoRequestPowerIrp");
  // The request goes to the top of the stack, so it passes through the driver that asked for it.
  PDEVICE_OBJECT top = top_locked(device);
  request* r = new_request(top, IRP_MJ_POWER, minor);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(r->irp);
  next->Parameters.Power.Type = DevicePowerState;
  next->Parameters.Power.State = state;
  // The driver's completion gets a copy of the status block, and runs at whatever level the IRP is
  // completed.
  r->done = [device, minor, state, completion, context](request* q) {
    IO_STATUS_BLOCK io = q->irp->IoStatus;
    completion(device, minor, state, context, &io);
  };
  // Stored before the IRP is sent, so the caller's variable is filled by the time the completion
  // can run.
  if (out) *out = r->irp;
  // The power manager sends it from its own thread.
  post([top, r] {
    // Nobody waits for this request, so the sender's reference is dropped right after the send;
    // the one held for the IRP keeps the record alive until completion.
    IoCallDriver(top, r->irp);
    release_request(r);
  });
  return STATUS_PENDING;
}

// ---- work items ------------------------------------------------------------------------------

struct _IO_WORKITEM {
  PDEVICE_OBJECT device;
  // True from queueing until the worker picks the item up, not until the routine ends. Under
  // io_lock.
  bool queued = false;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  require_irql_at_most(DISPATCH_LEVEL, "IoAllocateWorkItem");
  auto* item = new _IO_WORKITEM{device};
  ++counters.work_items;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  require_irql_at_most(DISPATCH_LEVEL, "IoQueueWorkItem");
  {
    std::lock_guard<std::mutex> hold(io_lock);
    if (item->queued) violation("IoQueueWorkItem of a work item that is already queued");
    item->queued = true;
    // Holds the device object until the routine has returned, even if the driver deletes the
    // device meanwhile.
    ++record_of(item->device)->work_items;
  }
  // A system worker thread of its own, at passive level.
  std::thread([item, routine, context] {
    // Copied now, because the routine may free the item and it must not be read after the call.
    PDEVICE_OBJECT device = item->device;
    {
      std::lock_guard<std::mutex> hold(io_lock);
      // Cleared before the routine runs, so the routine may queue its item again or free it.
      item->queued = false;
    }
    routine(device, context);
    // A routine that leaves its thread at a raised IRQL or with a lock held would spoil a shared
    // system thread, so the leftovers are reported.
    thread_state& me = self();
    if (me.irql != PASSIVE_LEVEL || me.spin_locks || me.mutexes || me.critical_region)
      violation("work item returned at IRQL %u with %d spin locks, %d mutexes, %d critical regions",
                me.irql, me.spin_locks, me.mutexes, me.critical_region);
    std::lock_guard<std::mutex> hold(io_lock);
    device_record* d = record_of(device);
    if (--d->work_items == 0 && d->deleted && d->file_references == 0) free_device(device);
  }).detach();
}

void IoFreeWorkItem(PIO_WORKITEM item) {
  {
    std::lock_guard<std::mutex> hold(io_lock);
    if (item->queued) violation("IoFreeWorkItem of a work item that is still queued");
  }
  delete item;
  --counters.work_items;
}

// ---- the machine ---------------------------------------------------------------------------------

machine::machine() {
  // {C8EBDFB0-B510-11D0-80E5-00A0C92542E3}
  bus_type = {0xC8EBDFB0, 0xB510, 0x11D0, {0x80, 0xE5, 0x00, 0xA0, 0xC9, 0x25, 0x42, 0xE3}};
  // The bus driver objects are global, so each new machine starts them afresh and becomes the
  // current one.
  bus_driver = {};
  bus_extension = {};
  bus_driver.DriverExtension = &bus_extension;
  bus_driver.MajorFunction[IRP_MJ_PNP] = bus_pnp;
  bus_driver.MajorFunction[IRP_MJ_POWER] = bus_power;
  the_machine = this;
  // IoCreateDevice insists on passive level, so the level is lowered for the call and then
  // restored for a creator that runs at a higher one.
  KIRQL irql = self().irql;
  self().irql = PASSIVE_LEVEL;
  IoCreateDevice(&bus_driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
  self().irql = irql;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
}

machine::~machine() {
  if (pdo->AttachedDevice) violation("card removed from the machine with the driver still attached");
  {
    std::lock_guard<std::mutex> hold(io_lock);
    // Freed directly, without IoDeleteDevice, since the bus device belongs to the machine and not
    // to the driver. The lock is held because free_device expects it.
    free_device(pdo);
  }
  if (driver) {
    delete driver->DriverExtension;
    delete driver;
  }
  // A newer machine may already have taken its place and must stay current.
  if (the_machine == this) the_machine = nullptr;
}

NTSTATUS machine::load(driver_entry_fn entry) {
  // The machine owns the driver object and its extension until its destructor. Both start zeroed,
  // so the entry routine has to fill in the dispatch table and AddDevice.
  driver = new DRIVER_OBJECT{};
  driver->DriverExtension = new DRIVER_EXTENSION{};
  driver->DriverExtension->DriverObject = driver;
  UNICODE_STRING path{};
  return entry(driver, &path);
}

// Needs a successful load() first, because the entry routine sets the AddDevice pointer.
NTSTATUS machine::add_device() { return driver->DriverExtension->AddDevice(driver, pdo); }

// The device attached directly above the bus device, which is null before add_device and after the
// driver has detached.
PDEVICE_OBJECT machine::fdo() const { return pdo->AttachedDevice; }

void* machine::extension() const { return pdo->AttachedDevice ? pdo->AttachedDevice->DeviceExtension : nullptr; }

bool machine::removed() const { return pdo->AttachedDevice == nullptr; }

DEVICE_POWER_STATE machine::reported_power() const {
  std::lock_guard<std::mutex> hold(io_lock);
  return pdo->AttachedDevice ? record_of(pdo->AttachedDevice)->reported : PowerDeviceUnspecified;
}

NTSTATUS machine::pnp(UCHAR minor) {
  PDEVICE_OBJECT top = top_locked(pdo);
  request* r = new_request(top, IRP_MJ_PNP, minor);
  std::vector<uint8_t> list;
  if (minor == IRP_MN_START_DEVICE && !no_resource_list) {
    const size_t n = resources.size();
    // One descriptor is part of the structure, so n of them add n - 1; the condition keeps an
    // empty list from subtracting one. The vector is local, which is enough because send_and_wait
    // returns only after the IRP has completed.
    list.resize(sizeof(CM_RESOURCE_LIST) + (n ? n - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    auto* l = reinterpret_cast<PCM_RESOURCE_LIST>(list.data());
    l->Count = 1;
    l->List[0].InterfaceType = PCIBus;
    l->List[0].PartialResourceList.Version = 1;
    l->List[0].PartialResourceList.Revision = 1;
    l->List[0].PartialResourceList.Count = ULONG(n);
    // The descriptors run past the declared one-element array.
    if (n) memcpy(reinterpret_cast<uint8_t*>(l->List[0].PartialResourceList.PartialDescriptors),
                  resources.data(), n * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(r->irp);
    next->Parameters.StartDevice.AllocatedResources = l;
    // Raw and translated resources are the same list here.
    next->Parameters.StartDevice.AllocatedResourcesTranslated = l;
  }
  const NTSTATUS status = send_and_wait(top, r);
  // While a removal is pending, open() refuses new handles. Cancelling the removal, removing the
  // device or starting it ends that state; a refused query does not begin it.
  if (minor == IRP_MN_QUERY_REMOVE_DEVICE && NT_SUCCESS(status)) remove_pending_ = true;
  if (minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_REMOVE_DEVICE ||
      minor == IRP_MN_START_DEVICE)
    remove_pending_ = false;
  return status;
}

NTSTATUS machine::set_system_power(SYSTEM_POWER_STATE state) {
  PDEVICE_OBJECT top = top_locked(pdo);
  request* r = new_request(top, IRP_MJ_POWER, IRP_MN_SET_POWER);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(r->irp);
  next->Parameters.Power.Type = SystemPowerState;
  next->Parameters.Power.State.SystemState = state;
  // Only the system request is sent from here. A device power request comes about when the driver
  // calls PoRequestPowerIrp.
  return send_and_wait(top, r);
}

// ---- handles --------------------------------------------------------------------------------------

NTSTATUS sim::open(const char* path, HANDLE* handle) {
  PDEVICE_OBJECT device = nullptr;
  if (the_machine && the_machine->remove_pending()) return STATUS_DELETE_PENDING;
  {
    // The open holds the device object from the moment it finds it.
    std::lock_guard<std::mutex> hold(io_lock);
    for (auto& i : interfaces)
      if (i.enabled && same_path("\\\\?\\" + narrow(i.link.substr(4)), path)) device = top_of(i.pdo);
    // Without this count the driver could delete the device between the search and the CREATE.
    if (device) ++record_of(device)->file_references;
  }
  if (!device) return NTSTATUS(0xC0000034);  // object name not found
  auto f = std::make_unique<file>();
  f->device = device;
  f->object.DeviceObject = device;
  // Lets IofCallDriver get from the file object back to this record and notice requests that come
  // after the CLOSE.
  f->object.SimFile = f.get();
  request* r = new_request(device, IRP_MJ_CREATE, 0);
  IoGetNextIrpStackLocation(r->irp)->FileObject = &f->object;
  const NTSTATUS status = send_and_wait(device, r);
  std::lock_guard<std::mutex> hold(io_lock);
  if (!NT_SUCCESS(status)) {
    // A refused CREATE leaves no handle, so neither CLEANUP nor CLOSE follows. The device is
    // released here, and freed if it was deleted in the meantime.
    device_record* d = record_of(device);
    --d->file_references;
    if (d->deleted && d->file_references == 0 && d->work_items == 0) free_device(device);
    return status;
  }
  f->handle = reinterpret_cast<HANDLE>(next_file_handle);
  next_file_handle += 4;
  *handle = f->handle;
  files[f->handle] = std::move(f);
  ++counters.file_objects;
  return STATUS_SUCCESS;
}

// Builds the IRP as the I/O manager would, dispatches it, and reports in one of three ways: pended
// is set, the call waits because there is no overlapped record, or the request is already
// complete.
NTSTATUS sim::device_control(HANDLE handle, ULONG code, const void* input, ULONG input_length,
                             void* output, ULONG output_length, OVERLAPPED* overlapped,
                             bool* pended, ULONG_PTR* information) {
  *pended = false;
  if (information) *information = 0;
  file* f;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    f = file_of(handle);
    if (!f || f->closing) return NTSTATUS(0xC0000008);  // invalid handle
    // The request holds the file object from here: its CLOSE waits for it.
    f->requests.push_back(nullptr);
  }
  request* r = new_request(f->device, IRP_MJ_DEVICE_CONTROL, 0);
  PIRP irp = r->irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = &f->object;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = input_length;
  next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
  r->owner = f;
  r->code = code;
  r->thread = GetCurrentThreadId();
  // The low two bits of a control code select the buffer method; zero is buffered.
  r->method = code & 3;
  r->user_output = output;
  r->output_length = output_length;
  r->overlapped = overlapped;
  irp->UserBuffer = output;
  irp->RequestorMode = UserMode;

  // Buffered requests use one system buffer for both directions, so it must hold the larger: 16
  // bytes in and 64 out need 64. For the other methods it carries only the input.
  const ULONG system_length =
      r->method == 0 ? (input_length > output_length ? input_length : output_length) : input_length;
  if (system_length) {
    irp->AssociatedIrp.SystemBuffer = system_allocate(system_length);
    if (input && input_length) memcpy(irp->AssociatedIrp.SystemBuffer, input, input_length);
  }
  if (r->method != 0 && output && output_length) {
    auto* mdl = static_cast<PMDL>(calloc(1, sizeof(MDL)));
    const uintptr_t va = reinterpret_cast<uintptr_t>(output);
    // The MDL describes the caller's buffer as a page base and an offset: with 4 KiB pages,
    // 0x12345 becomes base 0x12000 and offset 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(va & ~uintptr_t(PAGE_SIZE - 1));
    mdl->ByteOffset = ULONG(va & (PAGE_SIZE - 1));
    mdl->ByteCount = output_length;
    mdl->MdlFlags = mdl_pages_locked;
    irp->MdlAddress = mdl;
    ++counters.mdls;
  }
  if (overlapped) {
    // Set before the dispatch, since the request may complete on another thread before the
    // driver's call returns.
    overlapped->Internal = ULONG_PTR(STATUS_PENDING);
    overlapped->InternalHigh = 0;
  }
  r->done = [](request* q) {
    PIRP i = q->irp;
    const bool ok = NT_SUCCESS(q->status);
    if (q->method == 0 && i->AssociatedIrp.SystemBuffer && q->user_output && ok) {
      if (q->information > q->output_length)
        violation("request completed with information %llu beyond its %lu-byte output",
                  (unsigned long long)q->information, q->output_length);
      // A driver that claims more than the output length is reported above, and the copy is cut to
      // what the caller's buffer holds.
      const size_t n = q->information < q->output_length ? q->information : q->output_length;
      memcpy(q->user_output, i->AssociatedIrp.SystemBuffer, n);
    }
    if (i->AssociatedIrp.SystemBuffer) ExFreePool(i->AssociatedIrp.SystemBuffer);
    // The MDL is freed only if the IRP still points to it, so a driver that frees the MDL itself
    // has to clear MdlAddress.
    if (i->MdlAddress) {
      free(i->MdlAddress);
      --counters.mdls;
    }
    // A pending request reports through its overlapped record; one that completed inside
    // the call reports through the call's result.
    if (q->overlapped && q->pending_returned) {
      q->overlapped->Internal = ULONG_PTR(ULONG(q->status));
      q->overlapped->InternalHigh = q->information;
      // The event comes last, so a thread that wakes on it finds the final status and length.
      if (q->overlapped->hEvent) SetEvent(q->overlapped->hEvent);
    }
  };
  std::function<void(ULONG)> hook;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    // Takes the first null place, not necessarily the one reserved above. Reserved places are
    // interchangeable, as only their number holds back the CLOSE.
    for (request*& slot : f->requests)
      if (!slot) {
        slot = r;
        break;
      }
    hook = dispatch_hook;
  }
  // Runs when the request is already listed but not yet dispatched, and without io_lock, so a test
  // can close the handle or cancel in that gap.
  if (hook) hook(code);
  const NTSTATUS status = IoCallDriver(f->device, irp);
  if (status == STATUS_PENDING) {
    if (!overlapped) {
      // A handle without overlapped I/O: the call returns with the request's outcome.
      const NTSTATUS final_status = wait_for(r);
      if (information) *information = r->information;
      release_request(r);
      return final_status;
    }
    *pended = true;
    // After this the record may be gone. The outcome reaches the caller through the overlapped
    // record, which must stay valid until then.
    release_request(r);
    return STATUS_PENDING;
  }
  // The sender's reference is still held, so the record can be read after completion. The checks
  // cover a lost request, a pending mark without a pending return, and two differing statuses.
  if (!r->completed) violation("dispatch returned %08lx without completing or pending the request", status);
  else if (r->pending_returned) violation("request marked pending but dispatch returned %08lx", status);
  else if (r->status != status) violation("dispatch returned %08lx for a request completed with %08lx", status, r->status);
  if (information) *information = r->information;
  // A request that succeeded at once also fills the overlapped record and signals its event, so
  // callers that always wait on the event work.
  if (overlapped && NT_SUCCESS(status)) {
    overlapped->Internal = ULONG_PTR(ULONG(status));
    overlapped->InternalHigh = r->information;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  release_request(r);
  return status;
}

void sim::cancel(HANDLE handle) {
  std::vector<request*> mine;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    file* f = file_of(handle);
    if (!f) return;
    const DWORD me = GetCurrentThreadId();
    // Skips reserved places, requests of other threads and those already finished.
    for (request* r : f->requests)
      if (r && r->thread == me && !r->completed) {
        // Keeps the IRP alive after io_lock is dropped. The cancelling itself has to happen
        // without that lock, because a cancel routine may complete the IRP and finish() takes the
        // lock.
        ++r->references;
        mine.push_back(r);
      }
  }
  for (request* r : mine) {
    if (!r->completed) IoCancelIrp(r->irp);
    release_request(r);
  }
}

void sim::close(HANDLE handle) {
  file* f;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    f = file_of(handle);
    // A second close of the same handle does nothing. Once the flag is set, device_control also
    // refuses the handle.
    if (!f || f->closing) return;
    f->closing = true;
  }
  request* r = new_request(f->device, IRP_MJ_CLEANUP, 0);
  IoGetNextIrpStackLocation(r->irp)->FileObject = &f->object;
  send_and_wait(f->device, r);
  bool close_now;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    // Set only after the driver has returned from CLEANUP. From here either this function or
    // finish() sees an empty list and sends the CLOSE, so a request still outstanding delays it.
    f->cleanup_sent = true;
    close_now = f->requests.empty();
  }
  if (close_now) send_close(f);
}

// Models what happens to a thread's requests when the thread ends: all are cancelled, across every
// handle, and then awaited. Returns false if one is still outstanding at the deadline.
bool sim::end_thread_requests(int milliseconds) {
  std::vector<request*> mine;
  {
    std::lock_guard<std::mutex> hold(io_lock);
    const DWORD me = GetCurrentThreadId();
    for (auto& entry : files)
      for (request* r : entry.second->requests)
        if (r && r->thread == me && !r->completed) {
          ++r->references;
          mine.push_back(r);
        }
  }
  for (request* r : mine)
    if (!r->completed) IoCancelIrp(r->irp);
  bool all = true;
  // One deadline for all the requests together, so the total wait does not grow with their number.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (request* r : mine) {
    {
      std::unique_lock<std::mutex> hold(r->lock);
      if (!r->finished.wait_until(hold, end, [r] { return r->completed.load(); })) all = false;
    }
    release_request(r);
  }
  return all;
}

void sim::before_dispatch(std::function<void(ULONG code)> hook) {
  std::lock_guard<std::mutex> hold(io_lock);
  dispatch_hook = std::move(hook);
}

void MmUnlockPages(PMDL mdl) {
  require_irql_at_most(DISPATCH_LEVEL, "MmUnlockPages");
  if (!(mdl->MdlFlags & mdl_pages_locked)) violation("MmUnlockPages of an MDL whose pages are not locked");
  // IoFreeMdl checks for this flag, so a driver that frees an MDL has to unlock its pages first.
  mdl->MdlFlags = CSHORT(mdl->MdlFlags & ~mdl_pages_locked);
}

void IoFreeMdl(PMDL mdl) {
  require_irql_at_most(DISPATCH_LEVEL, "IoFreeMdl");
  if (mdl->MdlFlags & mdl_pages_locked) violation("IoFreeMdl of an MDL whose pages are still locked");
  free(mdl);
  --counters.mdls;
}

bool sim::closed(HANDLE handle) {
  std::lock_guard<std::mutex> hold(io_lock);
  file* f = file_of(handle);
  // True only after the driver has completed the CLOSE, which can be later than the return of
  // close() while requests are outstanding.
  return f && f->close_done;
}

long sim::completed(ULONG code, NTSTATUS status) {
  std::lock_guard<std::mutex> hold(io_lock);
  auto it = completions.find({code, status});
  return it == completions.end() ? 0 : it->second;
}

int sim::outstanding(HANDLE handle) {
  std::lock_guard<std::mutex> hold(io_lock);
  file* f = file_of(handle);
  // Includes places reserved by a device_control call that has not yet dispatched its request.
  return f ? int(f->requests.size()) : 0;
}

void sim::detail::reset_io() {
  std::lock_guard<std::mutex> hold(io_lock);
  dispatch_hook = nullptr;
  interfaces.clear();
  remove_lock_holders.clear();
  completions.clear();
  // File records of closed handles; an open one would be a test that forgot its handle.
  for (auto it = files.begin(); it != files.end();) {
    // An erased record takes its file object with it, so nothing may refer to a closed handle
    // after the reset. Handles whose CLOSE was not sent stay in the table.
    if (it->second->close_sent)
      it = files.erase(it);
    else
      ++it;
  }
}
