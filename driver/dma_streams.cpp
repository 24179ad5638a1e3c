// The card's DMA streams: six channels, each engine with two slots whose descriptor tables
// list the physical pieces of one client buffer, a cancel-safe queue for the requests that
// wait for a slot, the interrupt routine that collects completion bits and the DPC that
// completes the requests and refills the slots.
#include "driver/dravik_driver.h"
#include "driver/card_registers.h"

namespace {

constexpr ULONG max_transfer = 0xA00000;  // 10 MiB
constexpr ULONG interrupt_acknowledge_keep = 0xC;
constexpr ULONG status_configuration_event = 1u << 1;
constexpr ULONG status_serial_bus = 1u << 0;

// The request's driver context: extension, stream channel, scatter/gather list.
device_extension*& context_extension(PIRP irp) {
  return reinterpret_cast<device_extension*&>(irp->Tail.Overlay.DriverContext[0]);
}
stream_channel*& context_channel(PIRP irp) {
  return reinterpret_cast<stream_channel*&>(irp->Tail.Overlay.DriverContext[1]);
}
PSCATTER_GATHER_LIST& context_list(PIRP irp) {
  return reinterpret_cast<PSCATTER_GATHER_LIST&>(irp->Tail.Overlay.DriverContext[2]);
}

ULONG transfer_length(PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

ULONG slot_register(const dma_engine* engine, ULONG slot) {
  const ULONG base = engine->input ? window_a::in_slot_table : window_a::out_slot_table;
  return base + 8 * (2 * engine->engine + slot);
}

ULONG done_bits(const dma_engine* engine) { return 3u << (2 * engine->engine); }

// How many scatter/gather elements a table holds besides its end entry.
ULONG table_capacity(const device_extension* ext) {
  if (!ext->wide_descriptors) return ext->descriptor_table_bytes / 8 - 1;
  return ext->descriptor_table_bytes / dravik::table_page_bytes * dravik::wide_entries_per_page - 1;
}

void write32(PUCHAR at, ULONG value) {
  for (int i = 0; i < 4; ++i) at[i] = UCHAR(value >> (8 * i));
}

// Entry k of a 12-byte table: 341 entries per 4 KiB page, the page's last 4 bytes unused.
PUCHAR wide_entry(PUCHAR table, ULONG k) {
  return table + (k / dravik::wide_entries_per_page) * dravik::table_page_bytes +
         (k % dravik::wide_entries_per_page) * 12;
}

// What the adapter's list routine is given for a request: a record of its own, so that a
// stop can end the request while the list is still to come (the adapter waits for map
// registers that another channel may hold, and cannot be asked to stop waiting).
struct list_wait {
  LIST_ENTRY link;  // in the channel's `waiting` while the request is still attached
  device_extension* ext;
  stream_channel* channel;
  PIRP irp;  // null once the request was ended without its list
  PMDL mdl;  // the ended request's buffer: the adapter may read it until the list comes
};

// An ended request's buffer, kept from the I/O manager until its list was put back.
void FreeEndedBuffer(PMDL mdl) {
  while (mdl) {
    PMDL next = mdl->Next;
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
}

// The request's list is there (at once, or later when map registers came free, from any
// processor at dispatch level): into a free slot, into the queue, or refused. Nothing waits
// for the list: a channel stops while one is still to come and ends its request, and the
// list then goes straight back.
void ScatterGatherReady(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context) {
  auto* wait = static_cast<list_wait*>(context);
  device_extension* ext = wait->ext;
  stream_channel* channel = wait->channel;
  dma_engine* engine = &ext->engines[channel->index];
  KIRQL irql;
  KeAcquireSpinLock(&channel->lock, &irql);
  PIRP irp = wait->irp;
  if (!irp) {
    KeReleaseSpinLock(&channel->lock, irql);
    PMDL mdl = wait->mdl;
    ExFreePoolWithTag(wait, dravik::pool_tag);
    ext->dma_adapter->DmaOperations->PutScatterGatherList(ext->dma_adapter, list,
                                                          channel->input ? FALSE : TRUE);
    FreeEndedBuffer(mdl);
    DropListReference(ext);
    return;
  }
  RemoveEntryList(&wait->link);
  context_list(irp) = list;
  NTSTATUS refusal = STATUS_SUCCESS;
  if (!channel->running.load()) {
    refusal = STATUS_CANCELLED;
  } else {
    ULONG slot = 2;
    if (!engine->slot[0].request) {
      if (!engine->slot[1].request) engine->current = 0;
      slot = 0;
    } else if (!engine->slot[1].request) {
      slot = 1;
    }
    if (slot < 2) {
      // A list that no table can hold is refused.
      if (!ProgramDmaSlot(ext, irp, engine, slot)) refusal = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      EnqueueStreamRequest(channel, irp);
    }
  }
  KeReleaseSpinLock(&channel->lock, irql);
  ExFreePoolWithTag(wait, dravik::pool_tag);
  if (refusal != STATUS_SUCCESS) CompleteStreamIrp(irp, refusal, 0);
}

// Ends the requests of a stopped channel whose lists are still to come; each list goes
// back when it comes.
void EndWaitingRequests(stream_channel* channel) {
  LIST_ENTRY ended;
  InitializeListHead(&ended);
  KIRQL irql;
  KeAcquireSpinLock(&channel->lock, &irql);
  while (!IsListEmpty(&channel->waiting)) {
    auto* wait = CONTAINING_RECORD(RemoveHeadList(&channel->waiting), list_wait, link);
    PIRP irp = wait->irp;
    wait->irp = nullptr;
    wait->mdl = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    InsertTailList(&ended, &irp->Tail.Overlay.ListEntry);
  }
  KeReleaseSpinLock(&channel->lock, irql);
  while (!IsListEmpty(&ended)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&ended), IRP, Tail.Overlay.ListEntry);
    CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
  }
}

// Completes a request that a slot cannot take, and takes queued ones until one fits.
void ProgramNextQueued(device_extension* ext, stream_channel* channel, dma_engine* engine,
                       ULONG slot) {
  while (PIRP next = DequeueStreamRequest(channel)) {
    if (ProgramDmaSlot(ext, next, engine, slot)) return;
    CompleteStreamIrp(next, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
}

}  // namespace

// ---- channels -------------------------------------------------------------------------

void InitStreamChannel(stream_channel* channel, ULONG index, bool input) {
  channel->index = index;
  channel->input = input;
  channel->running.store(FALSE);
  channel->data_rate = 0;
  ExInitializeResourceLite(&channel->resource);
  InitializeListHead(&channel->queue);
  InitializeListHead(&channel->waiting);
  KeInitializeSpinLock(&channel->lock);
}

void DeleteChannelResources(device_extension* ext) {
  for (stream_channel& c : ext->channels) ExDeleteResourceLite(&c.resource);
}

ULONG EnableEngine(device_extension* ext, dma_engine* engine) {
  const KIRQL old = KeAcquireInterruptSpinLock(ext->interrupt);
  const ULONG bit = 1u << engine->engine;
  ULONG readback;
  if (engine->input) {
    ext->in_engine_enables |= bit;
    WriteRegisterA(ext, window_a::in_engine_enables, ext->in_engine_enables);
    ext->in_done_mask.fetch_or(done_bits(engine));
    readback = ReadRegisterA(ext, window_a::in_engine_enables);
  } else {
    ext->out_engine_enables |= bit;
    WriteRegisterA(ext, window_a::out_engine_enables, ext->out_engine_enables);
    ext->out_done_mask.fetch_or(done_bits(engine));
    readback = ReadRegisterA(ext, window_a::out_engine_enables);
  }
  KeReleaseInterruptSpinLock(ext->interrupt, old);
  return readback;
}

ULONG DisableEngine(device_extension* ext, dma_engine* engine) {
  const KIRQL old = KeAcquireInterruptSpinLock(ext->interrupt);
  const ULONG bit = 1u << engine->engine;
  ULONG readback;
  if (engine->input) {
    ext->in_engine_enables &= ~bit;
    WriteRegisterA(ext, window_a::in_engine_enables, ext->in_engine_enables);
    ext->in_done_mask.fetch_and(~done_bits(engine));
    ext->in_done_pending.fetch_and(~done_bits(engine));
    readback = ReadRegisterA(ext, window_a::in_engine_enables);
  } else {
    ext->out_engine_enables &= ~bit;
    WriteRegisterA(ext, window_a::out_engine_enables, ext->out_engine_enables);
    ext->out_done_mask.fetch_and(~done_bits(engine));
    ext->out_done_pending.fetch_and(~done_bits(engine));
    readback = ReadRegisterA(ext, window_a::out_engine_enables);
  }
  KeReleaseInterruptSpinLock(ext->interrupt, old);
  return readback;
}

NTSTATUS StartChannel(device_extension* ext, stream_channel* channel) {
  dma_engine* engine = &ext->engines[channel->index];
  const ULONG reset = engine->input ? 1u << (16 + engine->engine) : 1u << engine->engine;
  WriteRegisterA(ext, window_a::engine_reset, reset);
  engine->current = 0;
  PDMA_OPERATIONS dma = ext->dma_adapter->DmaOperations;
  for (ULONG s = 0; s < 2; ++s) {
    PHYSICAL_ADDRESS logical;
    logical.QuadPart = 0;
    PVOID table =
        dma->AllocateCommonBuffer(ext->dma_adapter, ext->descriptor_table_bytes, &logical, FALSE);
    if (!table) {
      if (s == 1) {
        PHYSICAL_ADDRESS first;
        first.QuadPart = LONGLONG(engine->slot[0].table_logical);
        dma->FreeCommonBuffer(ext->dma_adapter, ext->descriptor_table_bytes, first,
                              engine->slot[0].table, FALSE);
        engine->slot[0].table = nullptr;
        engine->slot[0].table_logical = 0;
      }
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    engine->slot[s].table = table;
    engine->slot[s].table_logical = ULONG64(logical.QuadPart);
  }
  EnableEngine(ext, engine);
  channel->running.store(TRUE);
  return STATUS_SUCCESS;
}

void StopChannel(device_extension* ext, stream_channel* channel) {
  dma_engine* engine = &ext->engines[channel->index];
  KIRQL irql;
  // Waits for every transfer that is being queued on this channel to leave the queueing.
  KeEnterCriticalRegion();
  ExAcquireResourceExclusiveLite(&channel->resource, TRUE);
  KeAcquireSpinLock(&channel->lock, &irql);
  channel->running.store(FALSE);
  KeReleaseSpinLock(&channel->lock, irql);
  ExReleaseResourceLite(&channel->resource);
  KeLeaveCriticalRegion();

  DisableEngine(ext, engine);
  // A DPC that took this engine's bits before they were cleared ends first: else it would
  // apply them to the slots of the channel's next start.
  KeAcquireSpinLock(&ext->dpc_lock, &irql);
  KeReleaseSpinLock(&ext->dpc_lock, irql);

  PIRP taken[2];
  KeAcquireSpinLock(&channel->lock, &irql);
  for (ULONG s = 0; s < 2; ++s) {
    taken[s] = engine->slot[s].request;
    engine->slot[s].request = nullptr;
  }
  KeReleaseSpinLock(&channel->lock, irql);
  for (PIRP irp : taken)
    if (irp) CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
  FlushStreamQueue(channel);
  EndWaitingRequests(channel);

  PDMA_OPERATIONS dma = ext->dma_adapter ? ext->dma_adapter->DmaOperations : nullptr;
  for (dma_slot& slot : engine->slot) {
    if (slot.table && dma) {
      PHYSICAL_ADDRESS logical;
      logical.QuadPart = LONGLONG(slot.table_logical);
      dma->FreeCommonBuffer(ext->dma_adapter, ext->descriptor_table_bytes, logical, slot.table,
                            FALSE);
    }
    slot.table = nullptr;
    slot.table_logical = 0;
  }
}

// ---- requests --------------------------------------------------------------------------

NTSTATUS IoctlStreamTransfer(device_extension* ext, PIRP irp, ULONG index) {
  stream_channel* channel = &ext->channels[index];
  KeEnterCriticalRegion();
  ExAcquireResourceSharedLite(&channel->resource, TRUE);
  if (!channel->running.load()) {
    ExReleaseResourceLite(&channel->resource);
    KeLeaveCriticalRegion();
    CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    return STATUS_UNSUCCESSFUL;
  }
  IoMarkIrpPending(irp);
  context_extension(irp) = ext;
  context_channel(irp) = channel;
  context_list(irp) = nullptr;
  const NTSTATUS status = ext->ops.QueueStreamRequest(ext, index, irp);
  ExReleaseResourceLite(&channel->resource);
  KeLeaveCriticalRegion();
  // Marked pending, so a refusal is a completion and the caller still sees STATUS_PENDING.
  if (!NT_SUCCESS(status)) CompleteStreamIrp(irp, status, 0);
  return STATUS_PENDING;
}

NTSTATUS QueueStreamRequest(device_extension* ext, ULONG index, PIRP irp) {
  stream_channel* channel = &ext->channels[index];
  PMDL mdl = irp->MdlAddress;
  const ULONG length = transfer_length(irp);
  if (!mdl || MmGetMdlByteOffset(mdl) != 0 || length == 0 || length > max_transfer ||
      (length & 0xFF) != 0)
    return STATUS_INVALID_PARAMETER;

  auto* wait = static_cast<list_wait*>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(list_wait), dravik::pool_tag));
  if (!wait) return STATUS_INSUFFICIENT_RESOURCES;
  wait->ext = ext;
  wait->channel = channel;
  wait->irp = irp;
  wait->mdl = nullptr;
  // Counted before the channel's resource is let go, so a release of the hardware after
  // the channel's stop still waits for this list.
  TakeListReference(ext);
  KIRQL irql;
  KeAcquireSpinLock(&channel->lock, &irql);
  InsertTailList(&channel->waiting, &wait->link);
  KeReleaseSpinLock(&channel->lock, irql);
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  const NTSTATUS status = ext->dma_adapter->DmaOperations->GetScatterGatherList(
      ext->dma_adapter, ext->fdo, mdl, MmGetMdlVirtualAddress(mdl), length, ScatterGatherReady,
      wait, channel->input ? FALSE : TRUE);
  KeLowerIrql(irql);
  if (!NT_SUCCESS(status)) {
    // No list comes; the channel cannot have stopped meanwhile (its resource is held).
    KeAcquireSpinLock(&channel->lock, &irql);
    RemoveEntryList(&wait->link);
    KeReleaseSpinLock(&channel->lock, irql);
    ExFreePoolWithTag(wait, dravik::pool_tag);
    DropListReference(ext);
  }
  return status;
}

bool ProgramDmaSlot(device_extension* ext, PIRP irp, dma_engine* engine, ULONG s) {
  PSCATTER_GATHER_LIST list = context_list(irp);
  if (!list || list->NumberOfElements == 0 || list->NumberOfElements > table_capacity(ext))
    return false;
  dma_slot& slot = engine->slot[s];
  slot.request = irp;
  auto* table = static_cast<PUCHAR>(slot.table);
  const ULONG n = list->NumberOfElements;
  if (ext->wide_descriptors) {
    for (ULONG k = 0; k <= n; ++k) {
      PUCHAR entry = wide_entry(table, k);
      const ULONG64 address = k < n ? ULONG64(list->Elements[k].Address.QuadPart) : 0;
      const ULONG words = k < n ? list->Elements[k].Length / 4 : 0;
      write32(entry, ULONG(address));
      write32(entry + 4, ULONG(address >> 32));
      write32(entry + 8, words);
    }
  } else {
    for (ULONG k = 0; k <= n; ++k) {
      PUCHAR entry = table + 8 * k;
      write32(entry, k < n ? ULONG(list->Elements[k].Address.QuadPart) : 0);
      write32(entry + 4, k < n ? list->Elements[k].Length / 4 : 0);
    }
  }
  // Writing the low half hands the slot to the card, so the high half goes first.
  const ULONG reg = slot_register(engine, s);
  if (ext->wide_descriptors) WriteRegisterA(ext, reg + 4, ULONG(slot.table_logical >> 32));
  WriteRegisterA(ext, reg, ULONG(slot.table_logical));
  return true;
}

void CompleteStreamIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  device_extension* ext = context_extension(irp);
  ext->ops.ReleaseScatterGather(ext, irp);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void ReleaseScatterGather(device_extension* ext, PIRP irp) {
  PSCATTER_GATHER_LIST list = context_list(irp);
  if (!list) return;
  context_list(irp) = nullptr;
  KIRQL irql = KeGetCurrentIrql();
  const bool raise = irql < DISPATCH_LEVEL;
  if (raise) KeRaiseIrql(DISPATCH_LEVEL, &irql);
  ext->dma_adapter->DmaOperations->PutScatterGatherList(ext->dma_adapter, list,
                                                        context_channel(irp)->input ? FALSE : TRUE);
  DropListReference(ext);
  if (raise) KeLowerIrql(irql);
}

void TakeListReference(device_extension* ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->lists_lock, &irql);
  ++ext->lists_out;
  KeReleaseSpinLock(&ext->lists_lock, irql);
}

// The event is set once the lock is let go: the waiter may free the extension as soon as it
// sees the count at zero.
void DropListReference(device_extension* ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->lists_lock, &irql);
  const bool idle = --ext->lists_out == 0;
  KeReleaseSpinLock(&ext->lists_lock, irql);
  if (idle) KeSetEvent(&ext->lists_idle, IO_NO_INCREMENT, FALSE);
}

// Every request whose list is out is completed by a channel's stop, its cancel routine, its
// slot or its refusal, none of which needs what the caller holds. The count decides; the
// event only wakes the wait.
void WaitForListsBack(device_extension* ext) {
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->lists_lock, &irql);
    const bool idle = ext->lists_out == 0;
    if (!idle) KeClearEvent(&ext->lists_idle);
    KeReleaseSpinLock(&ext->lists_lock, irql);
    if (idle) return;
    KeWaitForSingleObject(&ext->lists_idle, Executive, KernelMode, FALSE, nullptr);
  }
}

// ---- cancel-safe queue (the channel's lock held unless said otherwise) ------------------

void EnqueueStreamRequest(stream_channel* channel, PIRP irp) {
  InsertTailList(&channel->queue, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, StreamCancelRoutine);
  if (!IrpCancelled(irp)) return;
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  if (IoSetCancelRoutine(irp, nullptr))
    CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
  else
    InitializeListHead(&irp->Tail.Overlay.ListEntry);  // for the running cancel routine
}

PIRP DequeueStreamRequest(stream_channel* channel) {
  while (!IsListEmpty(&channel->queue)) {
    PLIST_ENTRY entry = RemoveHeadList(&channel->queue);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (!IoSetCancelRoutine(irp, nullptr)) {
      InitializeListHead(entry);  // its cancel routine runs and unlinks nothing
      continue;
    }
    if (IrpCancelled(irp)) {
      CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
      continue;
    }
    return irp;
  }
  return nullptr;
}

// Takes the channel's lock itself and drops it around each completion.
void FlushStreamQueue(stream_channel* channel) {
  KIRQL irql;
  KeAcquireSpinLock(&channel->lock, &irql);
  while (!IsListEmpty(&channel->queue)) {
    PLIST_ENTRY entry = RemoveHeadList(&channel->queue);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (!IoSetCancelRoutine(irp, nullptr)) {
      InitializeListHead(entry);
      continue;
    }
    KeReleaseSpinLock(&channel->lock, irql);
    CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
    KeAcquireSpinLock(&channel->lock, &irql);
  }
  KeReleaseSpinLock(&channel->lock, irql);
}

void StreamCancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  stream_channel* channel = context_channel(irp);
  KIRQL irql;
  KeAcquireSpinLock(&channel->lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&channel->lock, irql);
  CompleteStreamIrp(irp, STATUS_CANCELLED, 0);
}

// ---- interrupt and DPC ------------------------------------------------------------------

BOOLEAN InterruptService(PKINTERRUPT, PVOID context) {
  auto* ext = static_cast<device_extension*>(context);
  if (ext->device_power.load() != PowerDeviceD0) return FALSE;
  // A card that is gone reads all ones: the shared line is another device's.
  const ULONG raised = ReadRegisterB(ext, window_b::interrupt_status);
  if (raised == 0xFFFFFFFF) return FALSE;
  const ULONG status = raised & ReadRegisterB(ext, window_b::interrupt_enables);
  if (!status) return FALSE;
  if (status & status_configuration_event) ReadRegisterB(ext, window_b::config_events);
  if (status & status_serial_bus) ReadRegisterB(ext, window_b::eeprom_status);
  if (status & card_logic_interrupt) {
    const ULONG logic = ReadRegisterB(ext, window_b::logic_status);
    if (ext->configured.load() && (logic & logic_dma_pending)) {
      ext->out_done_pending.fetch_or(ReadRegisterA(ext, window_a::out_done_status) &
                                     ext->out_done_mask.load());
      ext->in_done_pending.fetch_or(ReadRegisterA(ext, window_a::in_done_status) &
                                    ext->in_done_mask.load());
      KeInsertQueueDpc(&ext->stream_dpc, nullptr, nullptr);
    }
  }
  WriteRegisterB(ext, window_b::interrupt_status, status & ~interrupt_acknowledge_keep);
  ReadRegisterB(ext, window_b::interrupt_status);
  return TRUE;
}

void StreamDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* ext = static_cast<device_extension*>(context);
  // One run at a time, each taking the bits that came before it: bits taken by a second
  // run ahead of the first would find the slot they complete not yet expected.
  KeAcquireSpinLockAtDpcLevel(&ext->dpc_lock);
  const KIRQL old = KeAcquireInterruptSpinLock(ext->interrupt);
  const ULONG in_done = ext->in_done_pending.exchange(0);
  const ULONG out_done = ext->out_done_pending.exchange(0);
  KeReleaseInterruptSpinLock(ext->interrupt, old);

  for (ULONG k = 0; k < dravik::stream_channel_count; ++k) {
    dma_engine* engine = &ext->engines[k];
    const ULONG word = engine->input ? in_done : out_done;
    const ULONG bits = (word >> (2 * engine->engine)) & 3;
    if (!bits) continue;
    stream_channel* channel = &ext->channels[k];
    KeAcquireSpinLockAtDpcLevel(&channel->lock);
    if (channel->running.load()) {
      // At most both slots per run: the one expected next, then the other if it is done.
      for (int pass = 0; pass < 2; ++pass) {
        if (!(bits & (1u << engine->current))) break;
        CompleteDmaSlot(ext, channel, engine);
        const ULONG other = engine->current ^ 1;
        if (!engine->slot[other].request) break;
        engine->current = other;
      }
    }
    KeReleaseSpinLockFromDpcLevel(&channel->lock);
  }
  KeReleaseSpinLockFromDpcLevel(&ext->dpc_lock);
}

void CompleteDmaSlot(device_extension* ext, stream_channel* channel, dma_engine* engine) {
  dma_slot& slot = engine->slot[engine->current];
  PIRP irp = slot.request;
  if (!irp) return;
  slot.request = nullptr;
  CompleteStreamIrp(irp, STATUS_SUCCESS, transfer_length(irp));
  ProgramNextQueued(ext, channel, engine, engine->current);
}
